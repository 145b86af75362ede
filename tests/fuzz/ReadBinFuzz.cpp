// The binary reflection reader over arbitrary bytes: a tree of every field kind, and the saved
// leaderboards with their version byte.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/2-leaderboards/LeaderBoardMgr.h"
#include "highlevel_cpp/1-files/MemFile.h"
#include "highlevel_cpp/1-reflect/ReadBin.h"
#include "highlevel_cpp/1-reflect/ReflectFixture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A function-local static, so the handler is installed once, on the first input; the comma
    // operator makes the initialiser true.
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    // At most 1048576 bytes, so the cast of size to int32_t below can't overflow.
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    // The extra byte keeps data() non-null for an empty input. The file is still given the size
    // without it.
    bytes.push_back(0);
    Vantu::MemFile file(bytes.data(), static_cast<int32_t>(size));

    Vantu::FileReader treeReader(&file);
    vtest::Tree tree;
    Vantu::ReadBin::deserialize(treeReader, tree);
    // Stopping exactly at the end is fine: only an offset past size traps.
    if (treeReader.getOffset() > size)
        __builtin_trap();

    Vantu::FileReader boardsReader(&file);
    uint8_t version = 0;
    boardsReader.read(version);
    Vantu::LocalScoresData boards;
    if (Vantu::ReadBin::deserialize(boardsReader, boards, Vantu::LeaderBoardMgr::getClassesSet()) &&
        boards.isConsistent())
    {
        // What a consistent file claims must be there.
        for (const auto& b : boards.boards)
        {
            // A negative nbMaxScores would convert to a huge size_t and trap here too.
            if (b->scores.size() != static_cast<size_t>(b->nbMaxScores))
                __builtin_trap();
            // Volatile keeps the compiler from dropping the result as unused.
            volatile int32_t best = b->getLocalPlayerScore().score;
            (void)best;
        }
    }
    return 0;
}
