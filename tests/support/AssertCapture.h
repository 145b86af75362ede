#pragma once
// Records the assertions that fail while it is alive, in place of the default handler.

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vtest {

struct CapturedAssert
{
    int32_t category;
    std::string categoryName;
    std::string expression;
    std::string file;
    int32_t line;
    std::string message;
    int32_t answer; // the action in force when the handler ran
};

class AssertCapture
{
public:
    AssertCapture();
    ~AssertCapture();
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    // What the handler does: the action it leaves for the location (-1 keeps the one in force)
    // and whether it asks for a break.
    void setReply(int32_t answer, bool breakResult)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_replyAnswer = answer;
        m_replyBreak = breakResult;
    }

    std::vector<CapturedAssert> asserts() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_asserts;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_asserts.size();
    }
    // Failed assertions whose expression equals the text.
    size_t countExpression(const std::string& expression) const;
    // Failed assertions whose message contains the text.
    size_t countMessage(const std::string& fragment) const;
    void clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_asserts.clear();
    }

private:
    static bool handler(int32_t* answer, const char* expression, int32_t categoryId, const char* categoryName,
                        const char* file, int32_t line, const char* message);

    mutable std::mutex m_lock;
    std::vector<CapturedAssert> m_asserts;
    int32_t m_replyAnswer = -1;
    bool m_replyBreak = false;
    Vantu::AssertHandler m_previous;
    AssertCapture* m_outer;
};

} // namespace vtest
