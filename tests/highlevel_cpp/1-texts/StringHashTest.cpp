#include "highlevel_cpp/1-texts/StringHash.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vantu::StringHash;
using Vantu::StringHashRegistry;

// Values computed at build time equal the run-time ones (resource ids and cache file names are
// made from both).
constexpr uint32_t kBuildTimeA = StringHash::hash("a");
constexpr uint32_t kBuildTimeUniform = StringHash::hash("vsTexture0");
constexpr uint32_t kBuildTimePath = StringHash::hashPath("Shaders\\Basic.VS");
static_assert(kBuildTimeA == 177670u);
static_assert(StringHash::hash("") == 0u && StringHash::hashPath("") == 0u);
static_assert(StringHash::hashFrom(5381u, "") == 5381u);
static_assert(StringHash::hash("\xE9") == 5381u * 33u - 23u, "a byte of 0xE9 counts as -23");
static_assert(StringHash::hash("Ez") == StringHash::hash("FY"));
static_assert(Vantu::fnv1a32("a", 1) == 0xE40C292Cu);
static_assert(Vantu::hashFNV1a64("a", 1) == 0xAF63DC4C8601EC8Cull);

TEST(StringHashTest, HashValues)
{
    struct Case
    {
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {{"", 0u}, {"a", 177670u}, {"\xE9", 177550u}, {"Ez", 5862308u}, {"FY", 5862308u}};
    for (const Case& c : cases)
    {
        const char* volatile text = c.text; // computed at run time
        EXPECT_EQ(StringHash::hash(text), c.value) << c.text;
    }
    const char* volatile uniform = "vsTexture0";
    EXPECT_EQ(StringHash::hash(uniform), kBuildTimeUniform);
    const char* volatile path = "Shaders\\Basic.VS";
    EXPECT_EQ(StringHash::hashPath(path), kBuildTimePath);
    EXPECT_EQ(kBuildTimePath, StringHash::hash("shaders/basic.vs"));

    EXPECT_EQ(StringHash::hashFrom(5381u, "a"), 177670u);
    EXPECT_EQ(StringHash::hashFrom(5381u, ""), 5381u);
    EXPECT_EQ(StringHash::hashPath("A\\b"), StringHash::hash("a/b"));

    EXPECT_EQ(Vantu::fnv1a32("", 0, Vantu::kFNV1a32Basis), 0x811C9DC5u);
    EXPECT_EQ(Vantu::fnv1a32("foobar", 6), 0xBF9CF968u);
    EXPECT_EQ(Vantu::hashFNV1a64("foobar", 6), 0x85944171F73967E8ull);
    const void* p = reinterpret_cast<const void*>(uintptr_t{0x0123456789ABCDEFull});
    const unsigned char bytes[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(Vantu::fnv1a32Pointer(p), Vantu::fnv1a32(bytes, 8));
}

TEST(StringHashTest, ConstructionRegistersTheText)
{
    EXPECT_EQ(StringHash().getValue(), 0u);
    const StringHash h("StringHashTest.name");
    EXPECT_EQ(h.getValue(), StringHash::hash("StringHashTest.name"));
    EXPECT_STREQ(StringHash::getText(h.getValue()), "StringHashTest.name");
    EXPECT_EQ(StringHash(std::string("StringHashTest.name")), h);

    // 0 stands for none: never registered, and its text is "".
    StringHash::registerString(0, "zero");
    EXPECT_STREQ(StringHash::getText(0), "");
    EXPECT_STREQ(StringHash::getText(StringHash::hash("StringHashTest.never registered")), "");

    const StringHash fromPath = StringHash::fromPath("A\\b");
    EXPECT_EQ(fromPath.getValue(), StringHash::hashPath("A\\b"));
    EXPECT_STREQ(StringHash::getText(fromPath.getValue()), "a/b");

    // Longer than the inline copy: the normalised text all the same.
    std::string longPath = "Data\\";
    for (int i = 0; i < 20; ++i)
        longPath += "Folder" + std::to_string(i) + "\\";
    longPath += "File.PNG";
    ASSERT_GT(longPath.size(), 127u);
    std::string normal = longPath;
    std::transform(normal.begin(), normal.end(), normal.begin(), [](char c) {
        return c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    });
    const StringHash longHash = StringHash::fromPath(longPath.c_str());
    EXPECT_EQ(longHash.getValue(), StringHash::hash(normal.c_str()));
    EXPECT_EQ(std::string(StringHash::getText(longHash.getValue())), normal);
}

// "Ez" and "FY" share a djb2 value. The second text is reported at each of its registrations and
// the first one stays.
TEST(StringHashTest, CollisionsAreReportedOncePerRegistration)
{
    vtest::AssertCapture capture;
    const StringHash first("Ez");
    const StringHash again("Ez");
    EXPECT_EQ(capture.count(), 0u);

    const StringHash second("FY");
    EXPECT_EQ(second, first);
    ASSERT_EQ(capture.count(), 1u);
    const vtest::CapturedAssert a = capture.asserts()[0];
    EXPECT_EQ(a.category, 1);
    EXPECT_EQ(a.categoryName, "Engine Important");
    EXPECT_EQ(a.expression, "strcmp(foundStr, _str) == 0");
    EXPECT_EQ(a.message, "STRING HASH COLLISON! between \"Ez\" and \"FY\" (hash = 5862308)\n");
    EXPECT_STREQ(StringHash::getText(first.getValue()), "Ez");

    const StringHash third("FY");
    EXPECT_EQ(capture.count(), 2u);

    // The same from a thread whose caches are empty: the registry still knows "Ez".
    std::thread([] { StringHash::registerString(5862308u, "FY"); }).join();
    EXPECT_EQ(capture.count(), 3u);
    EXPECT_STREQ(StringHash::getText(first.getValue()), "Ez");
}

template <int N>
bool levelHolds(const Vantu::StringHashCacheLevel<N>& level, uint32_t key)
{
    for (int i = 0; i < N; ++i)
    {
        if (level.keys[i] == key && level.texts[i])
            return true;
    }
    return false;
}

TEST(StringHashTest, ThreadCachesKeepTheMostRecentlyUsed)
{
    // A fresh thread has fresh caches.
    std::thread([] {
        std::vector<std::string> names;
        std::vector<uint32_t> values;
        for (int i = 0; i < 17; ++i)
        {
            names.push_back("StringHashTest.cache." + std::to_string(i));
            values.push_back(StringHash(names.back()).getValue());
        }
        Vantu::StringHashThreadCache* cache = StringHash::getThreadCache();
        EXPECT_FALSE(levelHolds(cache->small, values[0])) << "the 17th pushed the first out";
        EXPECT_TRUE(levelHolds(cache->large, values[0]));
        for (int i = 1; i < 17; ++i)
            EXPECT_TRUE(levelHolds(cache->small, values[i])) << i;

        EXPECT_EQ(std::string(StringHash::getText(values[0])), names[0]);
        EXPECT_TRUE(levelHolds(cache->small, values[0])) << "back in the small cache";
        EXPECT_FALSE(levelHolds(cache->small, values[1])) << "in place of the least recently used";
        for (int i = 2; i < 17; ++i)
            EXPECT_TRUE(levelHolds(cache->small, values[i])) << i;

        // An unknown value leaves the caches alone.
        const uint32_t unknown = StringHash::hash("StringHashTest.cache.unknown");
        EXPECT_STREQ(StringHash::getText(unknown), "");
        EXPECT_FALSE(levelHolds(cache->small, unknown));
        EXPECT_FALSE(levelHolds(cache->large, unknown));
    }).join();
}

// A registry of the test's own, so the growth points are exact.
TEST(StringHashTest, TheTableStaysAtMostHalfFull)
{
    StringHashRegistry reg;
    EXPECT_EQ(reg.getBucketCount(), 1024u);
    std::vector<std::string> names;
    std::vector<uint32_t> values;
    for (int i = 0; i < 5000; ++i)
    {
        names.push_back("table." + std::to_string(i));
        values.push_back(StringHash::hash(names.back().c_str()));
    }
    for (int i = 0; i < 512; ++i)
        reg.findOrInsert(values[i], names[i].c_str());
    EXPECT_EQ(reg.getCount(), 512u);
    EXPECT_EQ(reg.getBucketCount(), 1024u);
    reg.findOrInsert(values[512], names[512].c_str());
    EXPECT_EQ(reg.getBucketCount(), 2048u) << "the 513th text doubles the table";
    for (int i = 513; i < 5000; ++i)
        reg.findOrInsert(values[i], names[i].c_str());
    EXPECT_EQ(reg.getCount(), 5000u);
    EXPECT_EQ(reg.getBucketCount(), 16384u);
    for (int i = 0; i < 5000; ++i)
    {
        const char* text = reg.find(values[i]);
        ASSERT_NE(text, nullptr) << i;
        EXPECT_EQ(std::string(text), names[i]);
    }
    EXPECT_EQ(reg.find(StringHash::hash("table.none")), nullptr);
    EXPECT_EQ(reg.findOrInsert(0, "zero"), nullptr);
}

// A text larger than a pool chunk is reported, then kept in a block of its own: nothing is
// written past the chunk.
TEST(StringHashTest, ATextLargerThanAChunkGetsABlockOfItsOwn)
{
    vtest::AssertCapture capture;
    StringHashRegistry reg;
    reg.findOrInsert(1u, "small before");
    const std::string big(StringHashRegistry::kChunkCapacity + 10, 'b');
    const char* stored = reg.findOrInsert(2u, big.c_str());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(capture.countExpression("strMemSize <= m_chunkCapacity"), 1u);
    EXPECT_EQ(std::string(stored), big);
    // Found again without a second report, and the chunk being filled goes on being used.
    EXPECT_EQ(reg.findOrInsert(2u, big.c_str()), stored);
    EXPECT_EQ(capture.count(), 1u);
    const char* before = reg.find(1u);
    const char* after = reg.findOrInsert(3u, "small after");
    EXPECT_EQ(after, before + strlen("small before") + 1);
    EXPECT_STREQ(reg.find(1u), "small before");
}

// 8 threads register overlapping names in different orders: every text comes back exactly, the
// same text has the same pointer everywhere, and the texts outlive the threads.
TEST(StringHashTest, EightThreadsShareOneRegistry)
{
    constexpr int kThreads = 8;
    constexpr int kNames = 10000;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i)
        names.push_back("StringHashTest.stress." + std::to_string(i));

    std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(kNames, nullptr));
    std::atomic<int> bad{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            // Each thread covers the names whose index is not t mod 4, from its own start on, so
            // every name is met by several threads at different times.
            for (int k = 0; k < kNames; ++k)
            {
                const int i = (k * 7 + t * 1250) % kNames;
                if (i % 4 == t % 4)
                    continue;
                const StringHash h(names[i]);
                const char* text = StringHash::getText(h.getValue());
                if (strcmp(text, names[i].c_str()) != 0)
                    bad.fetch_add(1);
                seen[t][i] = text;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    EXPECT_EQ(bad.load(), 0);
    for (int i = 0; i < kNames; ++i)
    {
        const char* first = nullptr;
        for (int t = 0; t < kThreads; ++t)
        {
            if (!seen[t][i])
                continue;
            if (!first)
                first = seen[t][i];
            ASSERT_EQ(seen[t][i], first) << "name " << i << " thread " << t;
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(std::string(first), names[i]);
        EXPECT_EQ(StringHash::getText(StringHash::hash(names[i].c_str())), first);
    }
}

} // namespace
