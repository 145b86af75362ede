// Dear ImGui's checks in Debian's prebuilt library are the C library's assert. The link wraps
// __assert_fail (see Classes/CMakeLists.txt): a failure inside Dear ImGui, its library or its
// inline header code, is reported through the engine assertion first, then the process aborts as
// the library expects (it does not go on after a failed check). Every other assert is the C
// library's own.

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstdlib>
#include <cstring>

extern "C" [[noreturn]] void __real___assert_fail(const char* assertion, const char* file, unsigned int line,
                                                  const char* function);

namespace {

bool isDearImGuiSource(const char* file)
{
    if (!file)
        return false;
    const char* name = std::strrchr(file, '/');
    name = name ? name + 1 : file;
    return std::strncmp(name, "imgui", 5) == 0;
}

} // namespace

extern "C" [[noreturn]] void __wrap___assert_fail(const char* assertion, const char* file, unsigned int line,
                                                  const char* function)
{
    if (!isDearImGuiSource(file))
        __real___assert_fail(assertion, file, line, function);
    Vantu::assertFailed(-1, assertion, file, static_cast<int32_t>(line));
    std::abort();
}
