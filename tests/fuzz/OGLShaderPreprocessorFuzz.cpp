// The GLSL preprocessor over arbitrary main sources, with a small data folder of include files
// that include each other (chains, repeats and a cycle), reading every byte of every piece.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "shared/opengl/1-graphics/OGLShaderPreprocessor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Prints nothing and returns false whatever the assert reports.
bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

// Writes the include files, then points a new file manager at their folder. It runs once per
// process, through a static in the entry point.
Vantu::WinFileMgr* makeDataFolder()
{
    const char* tmp = getenv("TMPDIR");
    // The process id keeps fuzzers running side by side out of each other's folder. The final
    // slash is needed because file names are appended directly.
    const std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-preprocessor-fuzz-" +
                             std::to_string(getpid()) + "/";
    std::filesystem::create_directories(root + "inc");
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // next step.
    auto put = [&](const char* name, const char* text) { std::ofstream(root + name, std::ios::binary) << text; };
    put("inc/a.glsl", "float a;\n#include <inc/b.glsl>\n");
    put("inc/b.glsl", "float b;\n#include \"inc/A.GLSL\"\n"); // repeat of a, other case
    put("inc/c.glsl", "#include <inc/d.glsl>\nfloat c;");
    put("inc/d.glsl", "#include <inc/c.glsl>\n"); // cycle
    // The literal is split because the f of float is a hex digit and would otherwise be taken into
    // the last escape.
    put("inc/bom.glsl", "\xEF\xBB\xBF"
                        "float bom;\r\n");
    auto* mgr = new Vantu::WinFileMgr();
    mgr->init();
    mgr->setBasePath(root);
    // atexit takes a plain function, so the lambda cannot capture root and asks the singleton for
    // the folder instead.
    std::atexit([] {
        if (Vantu::FileMgr* m = Vantu::FileMgr::getSingleton())
            std::filesystem::remove_all(m->getBasePath());
    });
    return mgr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    static Vantu::WinFileMgr* const files = makeDataFolder();
    (void)quiet;
    (void)files;
    if (size > (1u << 20))
        return 0;

    char* source = new char[size + 1];
    if (size)
        memcpy(source, data, size);
    source[size] = 0;
    auto* p = new Vantu::OGLShaderPreprocessor();
    // The low bit of the first byte picks the version: 'A' (0x41) gives 140, while 'B' (0x42) or
    // an empty input gives 330 core.
    p->setShaderVersion(size && (data[0] & 1) ? "140" : "330 core");
    p->setSourceName("main.glsl");
    p->addDefine("VANTU_GLSL", 1);
    p->addSourceFile(source, size);

    size_t total = 0;
    for (uint32_t i = 0; i < p->getSourceStringCount(); ++i)
    {
        const int32_t length = p->getSourceStringSizes()[i];
        // Checked before the cast, which would turn a negative length into a huge size_t.
        if (length < 0)
            __builtin_trap();
        total += size_t(length);
        const char* piece = p->getSourceStrings()[i];
        // Every byte is read, so a piece reaching outside its text shows under ASan.
        volatile uint8_t sink = 0;
        for (int32_t j = 0; j < length; ++j)
            sink = sink + uint8_t(piece[j]);
    }
    if (total != p->getTotalLength())
        __builtin_trap();
    for (uint32_t i = 0; i < p->getFileCount(); ++i)
    {
        // The length must stay below the limit, which leaves room for the terminator.
        if (strlen(p->getFileName(i)) >= Vantu::OGLShaderPreprocessor::kMaxFileNameLength)
            __builtin_trap();
    }
    p->releaseFiles();
    delete p;
    // Freed last, so pieces that point into the source stay valid while they are read and
    // released.
    delete[] source;
    return 0;
}
