#include "engine_cpp/1-texts/Str.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

using Vantu::Str;
using Vantu::Str16;
using Vantu::Str256;
using Vantu::Str64;

struct Storage
{
    bool local;
    int32_t capacity;
    bool owned;
    std::string text;
};

Storage storageOf(const Str& s)
{
    return {s.isUsingLocalBuf(), s.capacity(), s.isOwned(), s.c_str()};
}

void expectStorage(const Str& s, const Storage& want, const char* what)
{
    const Storage got = storageOf(s);
    EXPECT_EQ(got.local, want.local) << what;
    EXPECT_EQ(got.capacity, want.capacity) << what;
    EXPECT_EQ(got.owned, want.owned) << what;
    EXPECT_EQ(got.text, want.text) << what;
}

TEST(StrTest, StorageMovesBetweenSharedEmptyInlineAndHeap)
{
    const std::string t300(300, 'x');

    Str plain;
    expectStorage(plain, {false, 0, false, ""}, "default plain");

    Str256 big;
    expectStorage(big, {true, 256, true, ""}, "fresh Str256");
    big.set(t300.c_str());
    expectStorage(big, {false, 301, true, t300}, "Str256 with 300 characters");
    big.set("short");
    expectStorage(big, {false, 301, true, "short"}, "set reuses the block");
    big.shrinkToFit();
    expectStorage(big, {false, 6, true, "short"}, "shrunk");
    big.clear();
    expectStorage(big, {true, 256, true, ""}, "clear goes back inline");

    Str withText("abc");
    withText.set(static_cast<const char*>(nullptr));
    expectStorage(withText, {false, 0, false, ""}, "set(null) on a plain Str");
    EXPECT_EQ(withText.c_str(), plain.c_str()) << "both on the shared empty text";

    Str256 source;
    source.set("abc");
    Str copy(source);
    expectStorage(copy, {false, 4, true, "abc"}, "a copy of a Str256 is a heap copy");

    Str256 chars;
    chars.appendChar('a');
    expectStorage(chars, {true, 256, true, "a"}, "appendChar on an empty Str256");

    Str fromStd(std::string("hello"));
    expectStorage(fromStd, {false, 6, true, "hello"}, "from a standard string");
    EXPECT_EQ(fromStd.cpp_str(), "hello");
}

TEST(StrTest, InlineTextsGrowOntoTheHeapOneStepAtATime)
{
    Str16 s;
    std::string want;
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_EQ(s.appendChar(static_cast<char>('a' + i % 26)), 1);
        want.push_back(static_cast<char>('a' + i % 26));
        ASSERT_EQ(s.c_str(), want);
        if (want.size() < 16)
        {
            EXPECT_TRUE(s.isUsingLocalBuf()) << want.size();
            EXPECT_EQ(s.capacity(), 16);
        }
        else
        {
            // Each append reserves exactly what it needs.
            EXPECT_FALSE(s.isUsingLocalBuf()) << want.size();
            EXPECT_EQ(s.capacity(), static_cast<int32_t>(want.size() + 1));
        }
    }
    // A heap block shrunk below the inline size stays on the heap; the next growth that fits the
    // inline buffer goes back there.
    s.set("ab");
    s.shrinkToFit();
    EXPECT_EQ(s.capacity(), 3);
    EXPECT_EQ(s.append("cdef"), 4);
    EXPECT_TRUE(s.isUsingLocalBuf());
    EXPECT_STREQ(s.c_str(), "abcdef");
}

TEST(StrTest, ReserveKeepsOrDiscardsTheText)
{
    Str s;
    ASSERT_TRUE(s.reserve(100));
    // The block belongs to the text: the destructor frees it (left unowned it would leak).
    EXPECT_TRUE(s.isOwned());
    EXPECT_EQ(s.capacity(), 100);
    EXPECT_STREQ(s.c_str(), "");
    s.set("keep");
    ASSERT_TRUE(s.reserve(200));
    EXPECT_STREQ(s.c_str(), "keep");
    ASSERT_TRUE(s.reserveDiscard(300));
    EXPECT_EQ(s.capacity(), 300);
    EXPECT_STREQ(s.c_str(), "") << "stays terminated";
}

TEST(StrTest, AppendFromAPosition)
{
    Str s("abcdef");
    EXPECT_EQ(s.appendFrom(3, "xyz"), 3);
    EXPECT_STREQ(s.c_str(), "abcxyz");
    const char* part = "12345";
    EXPECT_EQ(s.append(part, part + 2), 2);
    EXPECT_STREQ(s.c_str(), "abcxyz12");
    EXPECT_EQ(s.appendCharFrom(0, 'Q'), 1);
    EXPECT_STREQ(s.c_str(), "Q");

    // Past the end would leave unset bytes in the text: reported and clamped to the end.
    vtest::AssertCapture capture;
    EXPECT_EQ(s.appendFrom(10, "z"), 1);
    EXPECT_STREQ(s.c_str(), "Qz");
    EXPECT_EQ(capture.countExpression("pos <= length()"), 1u);
}

// Texts written into themselves, growing and not growing: the sources are read before the old
// block goes (the formatted writes format whole first).
TEST(StrTest, WritingATextIntoItselfIsSafe)
{
    for (bool grow : {false, true})
    {
        const std::string t = grow ? "0123456789ab" : "ab";
        Str16 inl;
        Str heap;
        for (Str* s : {static_cast<Str*>(&inl), &heap})
        {
            SCOPED_TRACE(std::string(grow ? "growing " : "in place ") + (s == &inl ? "inline" : "heap"));
            // Growing: a 12-character text in a full-size block (inline 16, or a shrunk heap block),
            // which every write below outgrows. In place: 2 characters with room to spare.
            auto reset = [&] {
                s->clear();
                if (s == &heap && !grow)
                    s->set("a long text that leaves the block plenty of room");
                s->set(t.c_str());
                if (s == &heap)
                    s->shrinkToFit();
                if (s == &heap && !grow)
                    s->reserve(64);
            };
            auto grew = [&](const void* before) { return s->c_str() != before; };

            reset();
            const void* before = s->c_str();
            EXPECT_EQ(s->append(s->c_str()), static_cast<int32_t>(t.size()));
            EXPECT_EQ(std::string(s->c_str()), t + t);
            EXPECT_EQ(grew(before), grow);

            reset();
            before = s->c_str();
            EXPECT_EQ(s->setf("%s/%s", s->c_str(), s->c_str()), static_cast<int32_t>(2 * t.size() + 1));
            EXPECT_EQ(std::string(s->c_str()), t + "/" + t);
            EXPECT_EQ(grew(before), grow);

            reset();
            before = s->c_str();
            EXPECT_EQ(s->appendf("%s", s->c_str()), static_cast<int32_t>(t.size()));
            EXPECT_EQ(std::string(s->c_str()), t + t);
            EXPECT_EQ(grew(before), grow);

            reset();
            s->set(s->c_str() + 1);
            EXPECT_EQ(std::string(s->c_str()), t.substr(1));

            reset();
            const int32_t cap = s->capacity();
            EXPECT_EQ(s->setfNoGrow("<%s>", s->c_str()),
                      std::min<int32_t>(static_cast<int32_t>(t.size() + 2), cap - 1));
            EXPECT_EQ(std::string(s->c_str()), ("<" + t + ">").substr(0, cap - 1));
        }
    }

    Str empty;
    empty = empty;
    EXPECT_STREQ(empty.c_str(), "");
    Str256 inl;
    inl.set("self");
    inl = inl;
    EXPECT_STREQ(inl.c_str(), "self");
}

TEST(StrTest, FormatsWithoutGrowing)
{
    Str16 s;
    EXPECT_EQ(s.setfNoGrow("%s", "abcdefghijklmnopqrst"), 15) << "20 characters cut to 15";
    EXPECT_STREQ(s.c_str(), "abcdefghijklmno");
    EXPECT_EQ(s.setfNoGrow("%d", 42), 2);
    EXPECT_STREQ(s.c_str(), "42");

    // A plain Str has no buffer: nothing is written and the shared empty text is never taken as
    // an owned block (the destructor would free a static).
    Str plain;
    EXPECT_EQ(plain.setfNoGrow("%s", "anything"), 0);
    EXPECT_STREQ(plain.c_str(), "");
    EXPECT_EQ(plain.capacity(), 0);
    EXPECT_FALSE(plain.isOwned());

    // A plain Str formats onto the heap with setf.
    EXPECT_EQ(plain.setf("%d-%s", 7, "x"), 3);
    EXPECT_STREQ(plain.c_str(), "7-x");
    EXPECT_EQ(plain.capacity(), 4);
}

int32_t viaSetfv(Str& s, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t r = s.setfv(fmt, args);
    va_end(args);
    return r;
}

int32_t viaAppendfv(Str& s, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t r = s.appendfv(fmt, args);
    va_end(args);
    return r;
}

int32_t viaAppendfFrom(Str& s, uint32_t pos, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t r = s.appendfFrom(pos, fmt, args);
    va_end(args);
    return r;
}

int32_t viaSetfvNoGrow(Str& s, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t r = s.setfvNoGrow(fmt, args);
    va_end(args);
    return r;
}

// The argument list passes through a measure and a format: both must see every argument.
TEST(StrTest, ArgumentListFormsSeeEveryArgument)
{
    const std::string longArg(600, 'L'); // past the stack buffer as well
    for (const std::string& tail : {std::string("end"), longArg})
    {
        Str s;
        const std::string want = "1-2-3 " + tail;
        EXPECT_EQ(viaSetfv(s, "%d-%d-%d %s", 1, 2, 3, tail.c_str()), static_cast<int32_t>(want.size()));
        EXPECT_EQ(std::string(s.c_str()), want);
        EXPECT_EQ(viaAppendfv(s, "|%d,%s", 4, tail.c_str()), static_cast<int32_t>(tail.size() + 3));
        EXPECT_EQ(std::string(s.c_str()), want + "|4," + tail);
        EXPECT_EQ(viaAppendfFrom(s, 5, "%c%d%s", '#', 9, tail.c_str()), static_cast<int32_t>(tail.size() + 2));
        EXPECT_EQ(std::string(s.c_str()), "1-2-3#9" + tail);
    }
    Str64 small;
    EXPECT_EQ(viaSetfvNoGrow(small, "%d:%s", 12, "ab"), 5);
    EXPECT_STREQ(small.c_str(), "12:ab");
}

// The implicit copy of an inline class would copy its stale array over the text just placed in
// its own buffer; copies go through set only.
TEST(StrTest, InlineClassesCopyAndMoveThroughSet)
{
    Str256 b;
    b.set(std::string(300, 'h').c_str()); // to the heap: the inline array keeps old bytes
    b.set("fresh");
    Str256 a;
    a.set("stale stale stale");
    a = b;
    EXPECT_STREQ(a.c_str(), "fresh");
    EXPECT_TRUE(a.isUsingLocalBuf());

    Str256 c(b);
    EXPECT_STREQ(c.c_str(), "fresh");
    EXPECT_TRUE(c.isUsingLocalBuf()) << "points at its own buffer, not b's";

    auto make = [](const char* t) {
        Str256 r;
        r.set(t);
        return r;
    };
    Str256 made = make("returned");
    EXPECT_STREQ(made.c_str(), "returned");
    EXPECT_EQ(made.c_str(), made.localBuf());

    std::vector<Str256> list;
    for (int i = 0; i < 20; ++i)
    {
        Str256 item;
        item.setf("item %d", i);
        list.push_back(std::move(item));
    }
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(std::string(list[i].c_str()), "item " + std::to_string(i));
        EXPECT_EQ(list[i].c_str(), list[i].localBuf());
    }

    Str plainFromInline;
    plainFromInline = a;
    EXPECT_STREQ(plainFromInline.c_str(), "fresh");
    EXPECT_FALSE(plainFromInline.isUsingLocalBuf());
}

// The capacity field holds at most 2^20 - 1 bytes. A write that needs more is refused with an
// assertion and the text stays as it was (a wider size would turn the field negative).
TEST(StrTest, TextsPastThePackedCapacityAreRefusedUnchanged)
{
    const std::string huge(Str::kMaxCapacity, 'H'); // one byte too many with its terminator
    const std::string fits(Str::kMaxCapacity - 1, 'F');

    vtest::AssertCapture capture;
    Str s("before");
    s.set(huge.c_str());
    EXPECT_STREQ(s.c_str(), "before");
    s.set(huge);
    EXPECT_STREQ(s.c_str(), "before");
    EXPECT_EQ(s.setf("%s", huge.c_str()), -1);
    EXPECT_STREQ(s.c_str(), "before");
    EXPECT_EQ(s.append(huge.c_str()), 0);
    EXPECT_STREQ(s.c_str(), "before");
    EXPECT_EQ(s.appendf("%s", huge.c_str()), -1);
    EXPECT_STREQ(s.c_str(), "before");
    EXPECT_FALSE(s.reserve(Str::kMaxCapacity + 1));
    EXPECT_STREQ(s.c_str(), "before");
    EXPECT_EQ(capture.countExpression("size <= Str::kMaxCapacity"), 6u);

    Str fromStd(huge);
    EXPECT_STREQ(fromStd.c_str(), "");
    EXPECT_EQ(capture.countExpression("size <= Str::kMaxCapacity"), 7u);

    // The largest text that fits, then one character more.
    Str edge;
    edge.set(fits.c_str());
    EXPECT_EQ(edge.length(), fits.size());
    EXPECT_EQ(edge.capacity(), static_cast<int32_t>(Str::kMaxCapacity));
    EXPECT_EQ(edge.appendChar('!'), 0);
    EXPECT_EQ(edge.length(), fits.size());
    EXPECT_EQ(capture.countExpression("size <= Str::kMaxCapacity"), 8u);
}

} // namespace
