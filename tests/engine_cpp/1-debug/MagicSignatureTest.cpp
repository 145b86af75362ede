/*
 * Checks the signature word that MagicSignature keeps in an object: the values its check returns,
 * what its destructor prints and stamps, and the values that end the process. Tests that look at a
 * dead object build it with placement new in a local buffer and call the destructor by hand, so
 * the bytes can still be read afterwards. Checks meant to be fatal run in the child process of a
 * death test, which leaves the parent's object untouched.
 */
#include "engine_cpp/1-debug/MagicSignature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <unistd.h>

namespace {

using Vantu::MagicSignature;

struct Guarded : MagicSignature
{
    int payload = 7;
};

uint32_t wordAt(const void* storage)
{
    uint32_t w;
    memcpy(&w, storage, sizeof(w));
    return w;
}

TEST(MagicSignatureTest, ValidWordsPassTheCheck)
{
    Guarded g;
    EXPECT_EQ(g.m_magicSignature, 0xCAFEBABEu);
    EXPECT_EQ(g.check(), 0xCAFEBABEu);
    g.m_magicSignature = 0xCAFEBABBu;
    EXPECT_EQ(g.check(), 0xCAFEBABBu);
    g.m_magicSignature = 0xCAFEBABEu;
    EXPECT_EQ(sizeof(MagicSignature), 4u);
}

// Without a debugger the requested break says so and the destructor goes on to stamp the word.
TEST(MagicSignatureTest, ARequestedBreakPrintsAndStillStamps)
{
    alignas(Guarded) unsigned char storage[sizeof(Guarded)];
    Guarded* g = new (storage) Guarded;
    g->m_magicSignature = 0xCAFEBABBu;
    testing::internal::CaptureStdout();
    g->~Guarded();
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MagicSignature: Instance @ "), std::string::npos) << out;
    EXPECT_NE(out.find(" requested breakpoint. Value = CAFEBABB\n"), std::string::npos) << out;
    // The signature base lies at the start of Guarded, so the first four bytes of the buffer are
    // its word.
    EXPECT_EQ(wordAt(storage), 0xDEADBEEFu);
}

void setWord(Guarded& g, uint32_t value)
{
    memcpy(&g.m_magicSignature, &value, sizeof(value));
}

TEST(MagicSignatureDeathTest, InvalidWordsEndTheProcess)
{
    struct Case
    {
        uint32_t word;
        const char* output;
    };
    const Case cases[] = {
        {0xDEADBEEFu, "FATAL\\(m_magicSignature == VALID\\) Invalid data! Instance has been deleted\\."},
        {0xDDDDDDDDu, "FATAL\\(m_magicSignature == VALID\\) Invalid data! Instance has been deleted\\."},
        {0x12345678u, "FATAL\\(m_magicSignature == VALID\\) Invalid data!\n"},
    };
    for (const Case& c : cases)
    {
        Guarded g;
        setWord(g, c.word);
        EXPECT_DEATH(g.check(), c.output) << std::hex << c.word;
        // The fatal check ran in a child process, so g still holds the bad word here. Its
        // destructor runs at the end of this pass and must find a valid one.
        setWord(g, 0xCAFEBABEu);
    }
}

TEST(MagicSignatureDeathTest, CheckingADestroyedObjectIsFatal)
{
    alignas(Guarded) unsigned char storage[sizeof(Guarded)];
    Guarded* g = new (storage) Guarded;
    g->~Guarded();
    EXPECT_DEATH(
        {
            // The line goes to standard output; repeat it on standard error for the match.
            fflush(stdout);
            dup2(2, 1);
            g->check();
        },
        "invalid data\\. Value = DEADBEEF\n(.|\n)*Instance has been deleted\\.");
}

} // namespace
