/*
 * Checks how memory requests and frees find their heap. MemoryMgr keeps a small table of custom
 * heaps, and findHeap maps an address to the heap whose range holds it, or to the default heap.
 * FakeHeap stands in for a custom heap and counts calls, so a test can see where a block came from
 * and where it went back. The MemoryMgrTest fixture works on the singleton's table, which outlives
 * a test and so must be emptied after it. The remaining tests cover the global operators, the
 * aligned system allocators and the container allocators.
 */
#include "engine_cpp/1-memory/Memory.h"
#include "engine_cpp/1-memory/MemoryMgr.h"
#include "extern/EASTL/VantuConfig.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

using Vantu::MemoryHeap;
using Vantu::MemoryMgr;

// A heap over a fixed arena, counting its calls. Blocks are carved from the arena in order.
class FakeHeap : public MemoryHeap
{
public:
    explicit FakeHeap(const char* name, size_t size = 4096) : m_name(name), m_size(size)
    {
        // The base is 64-byte aligned, so aligning an offset in alloc also aligns the address, for
        // alignments up to 64. aligned_alloc expects a size that is a multiple of the alignment;
        // 4096 and 1 << 16 both are.
        m_arena = static_cast<unsigned char*>(std::aligned_alloc(64, size));
    }
    // A heap claiming an explicit range, for the overlap cases.
    FakeHeap(const char* name, uintptr_t begin, uintptr_t end) : m_name(name), m_fixed{begin, end} {}
    ~FakeHeap() override { std::free(m_arena); }

    void* alloc(uint64_t size, uint64_t alignment, const char*, int32_t line) override
    {
        // Counted before the failure checks, so allocs is the number of requests, not of blocks
        // handed out.
        ++allocs;
        lastLine = line;
        if (failAlloc || !m_arena)
            return nullptr;
        // Rounds the offset up to the alignment, which must be a power of two: offset 5 with
        // alignment 16 gives (5 + 15) & ~15 = 16.
        m_used = (m_used + alignment - 1) & ~(alignment - 1);
        if (m_used + size > m_size)
            return nullptr;
        void* p = m_arena + m_used;
        m_used += size;
        return p;
    }
    void* realloc(void*, uint64_t, uint64_t, const char*, int32_t) override { return nullptr; }
    void free(void* block, const char*, int32_t) override
    {
        // Only counts. The space is not reused, so an arena must be large enough for the sum of
        // the blocks a test requests. Null is left out so that frees can be compared with allocs.
        if (block)
            ++frees;
    }
    Range getRange() override
    {
        // A heap built from an explicit range has no arena. It reports the claimed addresses,
        // which are never read or written, and its alloc returns null.
        if (!m_arena)
            return m_fixed;
        return {reinterpret_cast<uintptr_t>(m_arena), reinterpret_cast<uintptr_t>(m_arena) + m_size};
    }
    const char* getName() override { return m_name; }

    int allocs = 0;
    int frees = 0;
    int lastLine = 0;
    bool failAlloc = false;

private:
    const char* m_name;
    size_t m_size = 0;
    unsigned char* m_arena = nullptr;
    size_t m_used = 0;
    Range m_fixed{};
};

// Registers heaps for one test and always leaves the table empty behind it.
class MemoryMgrTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        MemoryMgr* mgr = MemoryMgr::getSingleton();
        // unregisterHeap fills the hole with the last entry, so removing index 0 until the count
        // is 0 reaches the whole table.
        while (mgr->getCustomHeapCount() > 0)
            mgr->unregisterHeap(mgr->getCustomHeap(0));
    }
    MemoryMgr* mgr = MemoryMgr::getSingleton();
    vtest::AssertCapture asserts;
};

TEST(GlobalOperators, ReplaceTheLibraryOnes)
{
    // The program's operator new must be the engine's, not libstdc++'s.
    void* (*plainNew)(size_t) = &::operator new;
    // dladdr finds the loaded module that contains an address and returns 0 if there is none. The
    // typed pointer above selects the plain size_t overload.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(plainNew), &info), 0);
    EXPECT_EQ(std::strstr(info.dli_fname, "libstdc++"), nullptr) << info.dli_fname;
}

TEST(GlobalOperators, AlignmentAndZeroSize)
{
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    // Even a request for zero bytes must give a real block, and two that are live at once must
    // have different addresses.
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);

    for (size_t size : {1, 3, 16, 17, 100, 4096})
    {
        std::unique_ptr<char[]> p(new char[size]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.get()) % 16, 0u) << size;
    }
    struct alignas(128) Wide
    {
        char c[8];
    };
    // An alignment of 128 is above the default for new, so this goes through the operator new and
    // delete overloads that take an alignment.
    std::unique_ptr<Wide> w(new Wide);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w.get()) % 128, 0u);
    delete static_cast<int*>(nullptr); // reaches the global heap, which ignores null
}

TEST_F(MemoryMgrTest, RoutesFreesByHalfOpenRange)
{
    FakeHeap heap("Fake");
    ASSERT_TRUE(mgr->registerHeap(&heap));
    const MemoryHeap::Range r = heap.getRange();
    int onStack = 0;
    void* fromMalloc = std::malloc(8);

    // The range includes m_begin and excludes m_end: the byte at m_end - 1 belongs to the heap,
    // while m_end and m_begin - 1 do not. Null, stack and malloc addresses fall through to the
    // default heap.
    struct Case
    {
        const void* address;
        MemoryHeap* expected;
    } cases[] = {
        {nullptr, mgr->getDefaultHeap()},
        {fromMalloc, mgr->getDefaultHeap()},
        {&onStack, mgr->getDefaultHeap()},
        {reinterpret_cast<void*>(r.m_begin), &heap},
        {reinterpret_cast<void*>(r.m_end - 1), &heap},
        {reinterpret_cast<void*>(r.m_end), mgr->getDefaultHeap()},
        {reinterpret_cast<void*>(r.m_begin - 1), mgr->getDefaultHeap()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mgr->findHeap(c.address), c.expected) << c.address;
    std::free(fromMalloc);

    // A block of the custom heap freed through the global delete goes back to it.
    int* p = VANTU_NEW(&heap) int(42);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(heap.contains(p));
    EXPECT_EQ(heap.allocs, 1);
    // delete receives no heap, only the address, so the block finds its way back through the
    // registered range.
    delete p;
    EXPECT_EQ(heap.frees, 1);
    EXPECT_EQ(asserts.count(), 0u);
}

TEST_F(MemoryMgrTest, ConstructorThrowRunsTheMatchingPlacementDelete)
{
    struct Throws
    {
        Throws() { throw std::runtime_error("no"); }
    };
    FakeHeap heap("Fake");
    ASSERT_TRUE(mgr->registerHeap(&heap));
    // When a constructor throws, the language frees the block through the placement delete whose
    // parameters match the placement new. Without such an overload nothing would be freed and
    // frees would stay 0.
    EXPECT_THROW((void)(VANTU_NEW(&heap) Throws()), std::runtime_error);
    EXPECT_EQ(heap.allocs, 1);
    EXPECT_EQ(heap.frees, 1);
}

TEST_F(MemoryMgrTest, NullFromAHeap)
{
    FakeHeap heap("Failing");
    heap.failAlloc = true;
    // The engine placement form is noexcept: the null reaches the caller and nothing is built.
    int* p = VANTU_NEW(&heap) int(7);
    EXPECT_EQ(p, nullptr);
    void* big = ::operator new(1u << 20, std::nothrow);
    EXPECT_NE(big, nullptr);
    ::operator delete(big);
    // No address space can supply half of SIZE_MAX, so the request fails reliably without using up
    // memory.
    EXPECT_EQ(::operator new(SIZE_MAX / 2, std::nothrow), nullptr);
    // The throwing form never returns null.
    EXPECT_THROW((void)::operator new(SIZE_MAX / 2), std::bad_alloc);
}

TEST_F(MemoryMgrTest, RegistrationMisuseIsReportedAndRefused)
{
    // Each element is built in place from its initialiser. A copied FakeHeap would share m_arena
    // with its source, and both destructors would free it.
    FakeHeap heaps[9] = {FakeHeap("H0"), FakeHeap("H1"), FakeHeap("H2"), FakeHeap("H3"), FakeHeap("H4"),
                         FakeHeap("H5"), FakeHeap("H6"), FakeHeap("H7"), FakeHeap("H8")};
    // Begin equals end, so the range holds no address. 100 is 0x64, the value expected in the
    // message below.
    FakeHeap empty("Empty", 100, 100);

    EXPECT_FALSE(mgr->registerHeap(mgr->getDefaultHeap()));
    EXPECT_EQ(asserts.countMessage("Don't register the default MemoryHeap in the custom heaps."), 1u);

    EXPECT_FALSE(mgr->registerHeap(&empty));
    EXPECT_EQ(asserts.countExpression("range.m_end > range.m_begin"), 1u);
    EXPECT_EQ(asserts.countMessage(
                  "MemoryHeap Empty has an invalid range:\n  [0x0000000000000064, 0x0000000000000064]"),
              1u);

    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(mgr->registerHeap(&heaps[i]));
    // The table is already full here, yet the report is about the duplicate. The count of 1 for
    // the capacity check further down shows that this call did not trigger it as well.
    EXPECT_FALSE(mgr->registerHeap(&heaps[0]));
    EXPECT_EQ(asserts.countMessage("MemoryHeap H0 is already registered."), 1u);

    // The ninth is refused and the table stays within its eight entries.
    EXPECT_FALSE(mgr->registerHeap(&heaps[8]));
    EXPECT_EQ(asserts.countExpression("m_customHeapCount < (sizeof(m_customHeaps)/sizeof(*m_customHeaps))"), 1u);
    EXPECT_EQ(mgr->getCustomHeapCount(), 8);
    const MemoryHeap::Range r8 = heaps[8].getRange();
    EXPECT_EQ(mgr->findHeap(reinterpret_cast<void*>(r8.m_begin)), mgr->getDefaultHeap());

    mgr->unregisterHeap(&heaps[8]);
    EXPECT_EQ(asserts.countMessage("MemoryHeap H8 was not registered."), 1u);
    mgr->unregisterHeap(mgr->getDefaultHeap());
    EXPECT_EQ(asserts.countMessage("Don't try to unregister the default MemoryHeap from the custom heaps"), 1u);
}

TEST_F(MemoryMgrTest, OverlapsAreReportedWhateverTheirShape)
{
    FakeHeap base("Base", 0x1000, 0x2000);
    ASSERT_TRUE(mgr->registerHeap(&base));

    // The report lists the heap with the lower begin first: StartsInside at 0x1800 comes after
    // Base at 0x1000, EndsInside at 0x0800 comes before it.
    struct Case
    {
        const char* name;
        uintptr_t begin, end;
        const char* first; // heap named first in the report
    } cases[] = {
        {"StartsInside", 0x1800, 0x2800, "Base"},
        {"EndsInside", 0x0800, 0x1800, "EndsInside"},
        {"Encloses", 0x0800, 0x2800, "Encloses"},
        {"Inside", 0x1200, 0x1400, "Base"},
    };
    for (const Case& c : cases)
    {
        asserts.clear();
        FakeHeap other(c.name, c.begin, c.end);
        mgr->registerHeap(&other);
        const auto reports = asserts.asserts();
        ASSERT_EQ(reports.size(), 1u) << c.name;
        const std::string& msg = reports[0].message;
        EXPECT_EQ(msg.find("MemoryHeaps have overlapping ranges:\n  ["), 0u) << msg;
        EXPECT_NE(msg.find("[0x0000000000001000, 0x0000000000002000] Base"), std::string::npos) << msg;
        // The first "\n  [" ends at index 39, so searching from 40 finds the start of the second
        // range line. The expected name must appear before that.
        EXPECT_LT(msg.find(std::string("] ") + c.first), msg.find("\n  [", 40)) << c.name << ": " << msg;
        // Overlapping heaps stay registered; the earlier entry wins in the common part.
        EXPECT_EQ(mgr->findHeap(reinterpret_cast<void*>(c.begin > 0x1000 ? c.begin : 0x1000)), &base);
        // Left in the table, this heap would dangle after the iteration and could add overlaps to
        // the reports of later cases.
        mgr->unregisterHeap(&other);
    }

    // Starts at 0x2000, exactly where Base ends. Ends are exclusive, so the two share no address.
    FakeHeap adjacent("Adjacent", 0x2000, 0x3000);
    asserts.clear();
    EXPECT_TRUE(mgr->registerHeap(&adjacent));
    EXPECT_EQ(asserts.count(), 0u);
}

TEST_F(MemoryMgrTest, UnregisteringMovesTheLastEntryIntoTheHole)
{
    FakeHeap a("A", 0x1000, 0x2000), b("B", 0x3000, 0x4000), c("C", 0x5000, 0x6000);
    mgr->registerHeap(&a);
    mgr->registerHeap(&b);
    mgr->registerHeap(&c);
    // The table goes from A, B, C to C, B. Order matters to callers because the earlier entry wins
    // where ranges overlap.
    mgr->unregisterHeap(&a);
    EXPECT_EQ(mgr->getCustomHeapCount(), 2);
    EXPECT_EQ(mgr->getCustomHeap(0), &c);
    EXPECT_EQ(mgr->getCustomHeap(1), &b);
    EXPECT_EQ(mgr->getCustomHeap(2), nullptr);
    EXPECT_EQ(mgr->findHeap(reinterpret_cast<void*>(0x1800)), mgr->getDefaultHeap());
    EXPECT_EQ(mgr->findHeap(reinterpret_cast<void*>(0x5800)), &c);
}

TEST(MemoryHeap, NoNestedHeap)
{
    vtest::AssertCapture asserts;
    FakeHeap heap("Fake");
    // Asking must not assert; only fetching the missing nested heap does, which is why the message
    // count below is exactly 1.
    EXPECT_FALSE(heap.hasNestedHeap());
    EXPECT_EQ(heap.getNestedHeap(), nullptr);
    EXPECT_EQ(asserts.countMessage("This heap has no nested heap."), 1u);
}

TEST(SysAllocators, AlignedReallocKeepsContentAndAlignment)
{
    for (size_t alignment : {8u, 16u, 64u, 4096u})
    {
        unsigned char* p = static_cast<unsigned char*>(Vantu::sysAlignedMalloc(1, alignment, __FILE__, __LINE__));
        ASSERT_NE(p, nullptr);
        p[0] = 0x5A;
        // From 1 byte the block grows to 1 MiB, shrinks to 10 bytes and grows to 300.
        const size_t sizes[] = {1u << 20, 10, 300};
        size_t kept = 1;
        for (size_t size : sizes)
        {
            p = static_cast<unsigned char*>(Vantu::sysAlignedRealloc(p, size, alignment, __FILE__, __LINE__));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment << " " << size;
            EXPECT_EQ(p[0], 0x5A);
            // Only the smaller of the old and new sizes survives a realloc. Going from 10 to 300
            // bytes checks indices 1 to 9; index 0 holds its own marker and is checked above.
            for (size_t i = 1; i < kept && i < size; ++i)
                ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7)) << alignment << " " << size << " " << i;
            // Refills the whole block so that the next realloc has known content to preserve.
            for (size_t i = 1; i < size; ++i)
                p[i] = static_cast<unsigned char>(i * 7);
            kept = size;
        }
        Vantu::sysAlignedFree(p, __FILE__, __LINE__);
    }
    Vantu::sysAlignedFree(nullptr, __FILE__, __LINE__);
}

TEST(SysAllocators, NonPowerOfTwoAlignmentFallsBackTo16)
{
    vtest::AssertCapture asserts;
    // The size is 32 and the alignment 24. The bad alignment is reported once, and the caller
    // still gets a usable block.
    void* p = Vantu::sysAlignedMalloc(32, 24, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(asserts.count(), 1u);
    Vantu::sysAlignedFree(p, __FILE__, __LINE__);
}

TEST(EngineContainers, AllocateFromTheirHeap)
{
    vtest::AssertCapture asserts;
    FakeHeap heap("Fake", 1 << 16);
    Vantu::StdAllocator<int> alloc(&heap);
    {
        // The inner scope destroys the vector before the counts are compared. The check that
        // allocs is above 0 keeps the comparison from passing as 0 == 0.
        std::vector<int, Vantu::StdAllocator<int>> v(alloc);
        for (int i = 0; i < 100; ++i)
            v.push_back(i);
        EXPECT_TRUE(heap.contains(v.data()));
    }
    EXPECT_GT(heap.allocs, 0);
    EXPECT_EQ(heap.allocs, heap.frees);

    Vantu::vector_map<int, int> map;
    map[3] = 4;
    Vantu::fixed_vector<int, 10> small;
    small.push_back(1);
    EXPECT_EQ(map[3], 4);

    Vantu::EASTLAllocator eastl("name");
    EXPECT_EQ(eastl.getHeap(), MemoryMgr::getGlobalHeap());
    // The third argument is an offset, and a nonzero one is reported. The allocation still
    // succeeds, with the block itself aligned to 64.
    void* aligned = eastl.allocate(100, 64, 8);
    EXPECT_EQ(asserts.countExpression("offset == 0"), 1u);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    eastl.deallocate(aligned, 100);
}

} // namespace
