/*
 * Sends failed assertions to the newest live capture, which g_current points to. The constructor
 * saves the previous capture and handler and the destructor puts them back, so nested captures
 * must end in reverse order of creation.
 */
#include "support/AssertCapture.h"

#include <atomic>

namespace vtest {

namespace {
std::atomic<AssertCapture*> g_current{nullptr};
}

AssertCapture::AssertCapture()
{
    m_outer = g_current.exchange(this);
    m_previous = Vantu::getAssertHandler().load();
    Vantu::setAssertHandler(&AssertCapture::handler);
}

AssertCapture::~AssertCapture()
{
    Vantu::setAssertHandler(m_previous);
    g_current.store(m_outer);
}

size_t AssertCapture::countExpression(const std::string& expression) const
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const CapturedAssert& a : m_asserts)
        n += a.expression == expression;
    return n;
}

size_t AssertCapture::countMessage(const std::string& fragment) const
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const CapturedAssert& a : m_asserts)
        n += a.message.find(fragment) != std::string::npos;
    return n;
}

bool AssertCapture::handler(int32_t* answer, const char* expression, int32_t categoryId, const char* categoryName,
                            const char* file, int32_t line, const char* message)
{
    AssertCapture* self = g_current.load();
    // With no capture alive, nothing is recorded and no break is asked for.
    if (!self)
        return false;
    std::lock_guard<std::mutex> g(self->m_lock);
    // The answer is copied before a reply can overwrite it.
    self->m_asserts.push_back({categoryId, categoryName ? categoryName : "", expression ? expression : "",
                               file ? file : "", line, message ? message : "", *answer});
    if (self->m_replyAnswer >= 0)
        *answer = self->m_replyAnswer;
    return self->m_replyBreak;
}

} // namespace vtest
