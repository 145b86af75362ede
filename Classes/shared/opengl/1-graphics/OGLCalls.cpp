/*
 * Holds the recorder's shared pointer and the table of call names, and puts a recorder in place
 * for its lifetime: the constructor installs it, the forwarders then feed it, and the destructor
 * takes it out.
 */
#include "shared/opengl/1-graphics/OGLCalls.h"

#include "engine_cpp/1-debug/VantuAssert.h"

namespace Vantu {

std::atomic<OGLCallRecorder*> OGLCallRecorder::s_current{nullptr};

namespace {

const char* const kCallNames[] = {
#define VANTU_OGL_NAME(ret, name, params, args) "gl" #name,
    VANTU_OGL_CALLS(VANTU_OGL_NAME)
#undef VANTU_OGL_NAME
};
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) == static_cast<size_t>(OGLCall::Count));

} // namespace

OGLCallRecorder::OGLCallRecorder(bool keepLog) : m_thread(std::this_thread::get_id()), m_keepLog(keepLog)
{
    OGLCallRecorder* expected = nullptr;
    const bool installed = s_current.compare_exchange_strong(expected, this);
    VANTU_ASSERT(installed, "another OpenGL call recorder is already recording");
}

OGLCallRecorder::~OGLCallRecorder()
{
    // On failure compare_exchange_strong writes the pointer it found into its first argument,
    // hence the local copy; a recorder that was never installed thus leaves the current one in
    // place.
    OGLCallRecorder* self = this;
    s_current.compare_exchange_strong(self, nullptr);
}

void OGLCallRecorder::reset()
{
    m_total = 0;
    for (uint64_t& c : m_counts)
        c = 0;
    m_log.clear();
}

std::string OGLCallRecorder::describe() const
{
    std::string s;
    for (OGLCall c : m_log)
    {
        if (!s.empty())
            s += ", ";
        s += name(c);
    }
    return s;
}

const char* OGLCallRecorder::name(OGLCall call)
{
    const size_t i = static_cast<size_t>(call);
    return i < static_cast<size_t>(OGLCall::Count) ? kCallNames[i] : "";
}

} // namespace Vantu
