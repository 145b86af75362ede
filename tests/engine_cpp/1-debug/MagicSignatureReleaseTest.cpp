// Built at -O2 (see tests/CMakeLists.txt): the optimiser treats stores made while an object's
// lifetime ends as dead and drops them, so only an optimised build shows whether the
// destruction stamp survives.

#include "engine_cpp/1-debug/MagicSignature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

struct Owner : Vantu::MagicSignature
{
    int32_t value = 3;
};

__attribute__((noinline)) void liveAndDie(void* storage)
{
    Owner* o = new (storage) Owner;
    o->value += 1;
    o->~Owner();
}

TEST(MagicSignatureReleaseTest, TheDestructionStampSurvivesOptimisation)
{
#ifndef __OPTIMIZE__
    GTEST_SKIP() << "only meaningful in an optimised build";
#endif
    alignas(Owner) unsigned char storage[sizeof(Owner)];
    memset(storage, 0, sizeof(storage));
    liveAndDie(storage);
    uint32_t word;
    memcpy(&word, storage, sizeof(word));
    EXPECT_EQ(word, 0xDEADBEEFu);
}

} // namespace
