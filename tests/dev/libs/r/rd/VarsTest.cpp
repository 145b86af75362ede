// Named value sets: entry order, the getters' conversions, tags, bulk operations and equality.

#include "rd/Vars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using rd::Anon;
using rd::Vars;

// The defaults of 1 make a fallback recognisable, because the colour stored in the tests holds no
// 1.
struct TestColor
{
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;
};

// Returns the names in the order in which the set visits its entries, which lets tests compare
// order as well as content.
std::vector<std::string> keys(const Vars& v)
{
    std::vector<std::string> out;
    v.visitConst([&](const Anon* n) { out.push_back(n->name); });
    return out;
}

TEST(VarsTest, FirstKeyStaysFirstAndTheRestAreOrdered)
{
    Vars v;
    v.setInt("b", 1);
    v.setInt("a", 2);
    v.setInt("c", 3);
    // "b" was set first and stays in front although "a" sorts before it; only the entries behind
    // the first are sorted.
    EXPECT_EQ(keys(v), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v.byteSize(), 8 + 3 * 8);
    // A null key or a null string stores nothing and returns null, so the later lookup of "s"
    // finds no entry.
    EXPECT_EQ(v.setInt(nullptr, 1), nullptr);
    EXPECT_EQ(v.setString("s", nullptr), nullptr);
    EXPECT_FALSE(v.has("s"));
}

TEST(VarsTest, GetterConversions)
{
    Vars v;
    v.setFloat("f", 1.5f);
    v.setInt("i", 256);
    v.setInt("one", 1);
    v.setDouble("d", 12.0);
    v.setString("s", "False");
    v.setUInt64("u", 5);
    v.head->find("u");
    Anon* i64 = v.getOrCreate("l");
    i64->setInt64(0x100000007LL);
    const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    v.setColorFloats("col", color);
    v.setVec2("v2", 3.0f, 4.0f);

    // A float is rounded, not cut: 1.5 gives 2. A double is not converted at all by getInt, so the
    // next line gets the fallback -1, although getFloat does read the same entry.
    EXPECT_EQ(v.getInt("f", -1), 2);
    EXPECT_EQ(v.getInt("d", -1), -1);
    // Only the low 32 bits survive: 0x100000007 becomes 7.
    EXPECT_EQ(v.getInt("l", -1), 7);
    EXPECT_EQ(v.getFloat("i", 0.0f), 256.0f);
    EXPECT_EQ(v.getFloat("d", 0.0f), 12.0f);
    EXPECT_EQ(v.getDouble("f", 0.0), 1.5);
    EXPECT_FALSE(v.getBool("s", true));
    // 256 is 0x100, whose low byte is zero, and it reads as false, while 1 reads as true. Do not
    // use getBool as a test for a non-zero int.
    EXPECT_FALSE(v.getBool("i", true));
    EXPECT_TRUE(v.getBool("one", false));
    // An entry that exists but holds no string gives "" and not the fallback; the fallback is for
    // missing keys. A null fallback also becomes "", so the result can be used as a C string in
    // each of these cases.
    EXPECT_STREQ(v.getString("i", "def"), "");
    EXPECT_STREQ(v.getString("missing", "def"), "def");
    EXPECT_STREQ(v.getString("missing", nullptr), "");
    EXPECT_STREQ(v.getStr("s").c_str(), "False");
    EXPECT_EQ(v.getUInt64("u", 0), 5u);
    // getUInt64 does not widen an int entry and returns the fallback 9, whereas getUInt reads the
    // same entry as 256.
    EXPECT_EQ(v.getUInt64("i", 9), 9u);
    EXPECT_EQ(v.getUInt("i", 0), 256u);

    const TestColor c = v.getColor("col", TestColor{});
    EXPECT_EQ(c.b, 0.3f);
    EXPECT_EQ(v.getColor("f", TestColor{}).r, 1.0f);
    // A colour counts as a two-vector (it is a float array); an int or a float does not.
    ASSERT_TRUE(v.getVec2("col").has_value());
    EXPECT_EQ(v.getVec2("col")->y, 0.2f);
    EXPECT_FALSE(v.getVec2("f").has_value());
    EXPECT_FALSE(v.getVec2("i").has_value());
    EXPECT_EQ(v.getVec2("v2")->x, 3.0f);
    EXPECT_FALSE(v.getVec3("v2").has_value());
}

TEST(VarsTest, VectorGettersNeverReadThroughInlineValues)
{
    Vars v;
    Anon* zero = v.setInt("z", 0);
    // The entry is still an int, with its value held inline, and only the sub-kind claims a
    // vector. A getter that looked at the sub-kind alone would take the inline 0 for an address.
    zero->subKind = rd::kAnonSubVec2;
    EXPECT_FALSE(v.getVec2i("z").has_value());
    EXPECT_FALSE(v.getVec4i("z").has_value());
    v.setVec2i("p", 5, 6);
    EXPECT_EQ(v.getVec2i("p")->y, 6);
    v.setVec4i("q", 1, 2, 3, 4);
    EXPECT_EQ((*v.getVec4i("q"))[3], 4);
    v.setVec3("v3", Vantu::Vector3{1.0f, 2.0f, 3.0f});
    EXPECT_EQ(v.getVec3("v3")->z, 3.0f);
    EXPECT_EQ(v.getVec3Or("none", Vantu::Vector3{9.0f, 9.0f, 9.0f}).x, 9.0f);
    v.setVec4("v4", 1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(v.getVec4Opt("v4")->w, 4.0f);
}

TEST(VarsTest, SetFromTextChoosesTheKind)
{
    struct Case
    {
        const char* text;
        int32_t kind;
    };
    // Booleans in either case, "0" and the empty text become ints, other numbers become doubles,
    // and the rest stays text.
    const Case cases[] = {
        {"TRUE", rd::kAnonInt},    {"false", rd::kAnonInt},  {"0", rd::kAnonInt}, {"12", rd::kAnonDouble},
        {"-3.5", rd::kAnonDouble}, {"abc", rd::kAnonString}, {"", rd::kAnonInt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Vars v;
        v.setFromText("k", c.text);
        EXPECT_EQ(v.get("k")->kind, c.kind);
    }
    Vars v;
    v.setFromText("k", "12");
    // "12" was stored as a double, which getInt does not convert, so numbers set from text have to
    // be read with getFloat or another getter that accepts doubles.
    EXPECT_EQ(v.getInt("k", -1), -1);
    EXPECT_EQ(v.getFloat("k", 0.0f), 12.0f);
    v.setFromText("t", "TRUE");
    EXPECT_EQ(v.getInt("t", -1), 1);
}

TEST(VarsTest, BlobsAreCopiedIntoTheCallersRoomOnly)
{
    Vars v;
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    v.setBlob("b", bytes, 8);
    uint8_t room[4] = {0, 0, 0, 0};
    int32_t count = 0;
    ASSERT_TRUE(v.getBlob("b", room, 4, &count));
    // The count is the stored size, 8, not the 4 bytes copied, so a caller can tell that its room
    // was too small.
    EXPECT_EQ(count, 8);
    EXPECT_EQ(room[3], 4);
    EXPECT_FALSE(v.getBlob("none", room, 4, &count));
    v.setArray12("a", bytes, 0);
    v.setArray8("e", bytes, 1);
    ASSERT_TRUE(v.getArray8("e").has_value());
    EXPECT_EQ(v.getArray8("e")->count, 1);
    // Eight bytes hold no whole 12-byte element, so the count is 0 but the optional has a value.
    // The array stored with zero elements gives an empty optional instead.
    EXPECT_EQ(v.getArray12("b")->count, 0);
    EXPECT_FALSE(v.getArray12("a").has_value());
}

TEST(VarsTest, Tags)
{
    Vars v;
    v.addTag("a");
    v.addTag("b");
    EXPECT_STREQ(v.getTags().c_str(), "a,b");
    // Tags compare without regard to case, so "A" counts as already present and the list stays as
    // it was.
    v.addTag("A");
    EXPECT_STREQ(v.getTags().c_str(), "a,b");
    v.removeTag("a");
    EXPECT_STREQ(v.getTags().c_str(), "b");

    Vars spaced;
    spaced.setString("_tags", "a, b");
    EXPECT_TRUE(spaced.hasTag("b"));
    // Removal matches as hasTag does.
    spaced.removeTag("B");
    EXPECT_FALSE(spaced.hasTag("b"));
    EXPECT_STREQ(spaced.getTags().c_str(), "a");

    // A legacy list is carried over into "_tags" when it is first written.
    Vars legacy;
    legacy.setString("tags", "old");
    EXPECT_TRUE(legacy.hasTag("old"));
    legacy.addTag("new");
    EXPECT_TRUE(legacy.hasTag("old"));
    EXPECT_TRUE(legacy.hasTag("new"));
    EXPECT_FALSE(Vars().hasTag("x"));
}

TEST(VarsTest, BulkOperations)
{
    Vars other;
    other.setInt("x", 10);
    other.setInt("y", 20);

    Vars empty;
    empty.overwriteFrom(other);
    EXPECT_TRUE(empty.equals(other));

    Vars mine;
    mine.setInt("x", 1);
    mine.setInt("z", 3);
    // "x" is replaced, "y" is added and "z" is kept, which makes three entries.
    mine.overwriteFrom(other);
    EXPECT_EQ(mine.getInt("x", 0), 10);
    EXPECT_EQ(mine.getInt("z", 0), 3);
    EXPECT_EQ(mine.size(), 3);

    Vars named;
    named.setInt("x", 1);
    named.setInt("y", 2);
    named.overwriteNamedFrom(other, {"x"});
    EXPECT_EQ(named.getInt("x", 0), 10);
    EXPECT_EQ(named.getInt("y", 0), 2);
    EXPECT_EQ(named.size(), 2);

    Vars copy;
    copy.setInt("x", 5);
    EXPECT_TRUE(copy.copyEntry("y", other));
    EXPECT_FALSE(copy.copyEntry("none", other));
    Anon* lone = Anon::makeInt(10, "x");
    // addCopy leaves the node with the caller, who must free it. The entry replaces "x" = 5, so
    // the size stays 2.
    copy.addCopy(lone);
    Anon::freeTree(lone);
    EXPECT_EQ(copy.getInt("x", 0), 10);
    EXPECT_EQ(copy.size(), 2);

    // By now both entries equal those of the other set, "x" = 10 and "y" = 20, so nothing is left.
    copy.subtract(other);
    EXPECT_TRUE(copy.isEmpty());

    Vars adjacent;
    adjacent.setInt("a", 0);
    // addAnon does not replace an entry of the same name and takes the node over, so there is no
    // freeTree here. One remove drops just one of the two "k" entries: 3 - 1 = 2.
    adjacent.addAnon(Anon::makeInt(1, "k"));
    adjacent.addAnon(Anon::makeInt(2, "k"));
    adjacent.remove("k");
    EXPECT_EQ(adjacent.size(), 2);

    Vars matching;
    matching.setInt("keep", 1);
    matching.setInt("tmp1", 1);
    matching.setInt("tmp2", 1);
    matching.setInt("TMP3", 1);
    matching.removeMatching("tmp");
    EXPECT_EQ(keys(matching), (std::vector<std::string>{"keep", "TMP3"}));

    Vars counter;
    // A missing key starts from 0, so two calls give 2.
    counter.increment("n");
    counter.increment("n");
    EXPECT_EQ(counter.getInt("n", 0), 2);
    Vars::IntRef ref = counter.intRef("n");
    ref = 7;
    EXPECT_EQ(static_cast<int32_t>(ref), 7);
}

TEST(VarsTest, CopiesAreDeepAndIndependent)
{
    Vars a;
    a.setString("s", "one");
    a.setInt("i", 1);
    Vars b(a);
    b.setString("s", "two");
    EXPECT_STREQ(a.getString("s"), "one");
    Vars c;
    c = b;
    // Self-assignment, and assigning the set's own head below, must not free the tree before it
    // has been copied.
    c = c;
    EXPECT_STREQ(c.getString("s"), "two");
    c.assignTree(c.head);
    EXPECT_STREQ(c.getString("s"), "two");
    Vars moved(std::move(c));
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(moved.size(), 2);
}

TEST(VarsTest, EqualityIsSymmetric)
{
    Vars small;
    small.setInt("x", 1);
    small.setInt("y", 2);
    Vars big(small);
    big.setInt("z", 3);
    EXPECT_FALSE(small.equals(big));
    EXPECT_FALSE(big.equals(small));
    // Read the direction with care: it holds when the argument has all entries of the object it is
    // called on, so the smaller set is the caller.
    EXPECT_TRUE(small.containsAll(big));
    EXPECT_FALSE(big.containsAll(small));
    EXPECT_TRUE(Vars().equals(Vars()));
    EXPECT_FALSE(Vars().equals(small));
    EXPECT_FALSE(small.equals(Vars()));

    // Insertion order does not matter.
    Vars other;
    other.setInt("y", 2);
    other.setInt("x", 1);
    EXPECT_TRUE(small.equals(other));
    EXPECT_TRUE(other.equals(small));
}

TEST(VarsTest, NullKeysAreMissingKeys)
{
    Vars v;
    v.setInt("a", 1);
    EXPECT_EQ(v.get(static_cast<const char*>(nullptr)), nullptr);
    // A null key gives null, but a key that is merely missing gives a void entry, so the result
    // can be used unchecked only when the key is not null.
    EXPECT_EQ(v.getOrEmpty(nullptr), nullptr);
    EXPECT_EQ(v.getOrEmpty("none")->kind, rd::kAnonVoid);
    EXPECT_EQ(v.getInt(nullptr, 4), 4);
    EXPECT_FALSE(v.hasTag(nullptr));
    v.remove(nullptr);
    EXPECT_FALSE(v.copyEntry(nullptr, v));
    EXPECT_EQ(v.size(), 1);
}

} // namespace
