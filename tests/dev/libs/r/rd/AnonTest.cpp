// Value nodes: ownership of heap blocks (checked by ASan and LSan), text forms, the tree
// operations and the pool's take-back.

#include "rd/Anon.h"
#include "rd/Pools.h"
#include "support/AnonChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

using rd::Anon;

using vtest::chainNames;

// Frees a tree made by a test.
struct TreeGuard
{
    Anon* root;
    // Runs also when an ASSERT leaves the test early. The root is fixed at construction, so the
    // guard fits tests whose head stays the same; those whose head can change free the tree
    // themselves.
    ~TreeGuard() { Anon::freeTree(root); }
};

TEST(AnonTest, OwnershipSequences)
{
    {
        // A setter frees the old block and resets the sub-kind.
        Anon* a = Anon::make("s")->setString("hello");
        // A sub-kind that does not belong to a text, planted so that its reset to 0 can be seen.
        a->subKind = rd::kAnonSubVec3;
        a->setFloat(2.0f);
        EXPECT_EQ(a->kind, rd::kAnonFloat);
        EXPECT_EQ(a->subKind, 0);
        // A float needs no heap block, so the owned flag has to go together with the text.
        EXPECT_EQ(a->flags & rd::kAnonOwned, 0u);
        Anon::freeTree(a);
    }
    {
        // update keeps the sub-kind.
        Anon* a = Anon::makeFloat(1.0f, "f");
        a->subKind = 3;
        a->updateFloat(4.0f);
        EXPECT_EQ(a->subKind, 3);
        EXPECT_EQ(a->getFloat(), 4.0f);
        Anon::freeTree(a);
    }
    {
        // A clone owns its own copy of the text.
        Anon* a = Anon::make("s")->setString("text");
        Anon* c = a->clone();
        EXPECT_NE(c->getString(), a->getString());
        // release returns the node that takes this one's place in the chain; a node without
        // sibling or children leaves nothing, hence null.
        EXPECT_EQ(a->release(), nullptr);
        EXPECT_STREQ(c->getString(), "text");
        Anon::freeTree(c);
    }
    {
        // A borrowed block is never freed, reallocated or written by reserve/clone.
        float floats[3] = {1.0f, 2.0f, 3.0f};
        Anon* a = Anon::make("ref")->setFloatArrayRef(floats, 3);
        Anon* c = a->clone();
        // Unlike the owned text above, a borrowed block is shared by the clone, so the array has
        // to outlive the node and its clones.
        EXPECT_EQ(c->payload.p, floats);
        a->reserve(64);
        EXPECT_NE(a->payload.p, floats);
        EXPECT_EQ(a->size, 64);
        EXPECT_EQ(static_cast<float*>(a->payload.p)[2], 3.0f);
        // 64 bytes are 16 floats. The first 12 bytes are the three copied values; index 15, the
        // last float, reads as zero, so the added room is cleared.
        EXPECT_EQ(static_cast<float*>(a->payload.p)[15], 0.0f);
        EXPECT_NE(a->flags & rd::kAnonOwned, 0u);
        Anon::freeTree(a);
        Anon::freeTree(c);
        EXPECT_EQ(floats[0], 1.0f);
    }
    {
        // Self-assignment and a setter fed from the node's own text.
        Anon* a = Anon::make("s")->setString("same");
        a->assign(*a);
        EXPECT_STREQ(a->getString(), "same");
        // The source is the very block being replaced, so the setter has to be done reading it
        // before it frees or overwrites it.
        a->setString(a->getString());
        EXPECT_STREQ(a->getString(), "same");
        a->assignText("a longer text than before");
        EXPECT_STREQ(a->getString(), "a longer text than before");
        a->assignText("short");
        EXPECT_STREQ(a->getString(), "short");
        // The size is that of the block, not of the text: 25 characters and a terminator made 26
        // bytes, and the 6 bytes of "short" were written into the same room.
        EXPECT_EQ(a->size, 26);
        Anon::freeTree(a);
    }
    {
        // Moving takes the block; the source owns nothing.
        Anon source("x");
        source.setBlob("abc", 3);
        // Both nodes are on the stack and both destructors run, so the source has to end up void
        // and null or the block would be freed twice.
        Anon moved(std::move(source));
        EXPECT_EQ(moved.kind, rd::kAnonBlob);
        EXPECT_EQ(source.kind, rd::kAnonVoid);
        EXPECT_EQ(source.payload.p, nullptr);
        EXPECT_EQ(memcmp(moved.getBlob(), "abc", 3), 0);
    }
    {
        // A string node without room for text reads as empty.
        Anon a("s");
        // The kind is set by hand and no text is given, so both readers have to manage without a
        // block.
        a.kind = rd::kAnonString;
        EXPECT_EQ(a.getStdString(), "");
        EXPECT_STREQ(a.getStr().c_str(), "");
    }
}

TEST(AnonTest, SettersReuseBlocksOfTheSameSize)
{
    Anon* a = Anon::make("c");
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    a->setColor(red);
    void* block = a->payload.p;
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    a->setVec4(blue);
    // A colour and a vec4 are both 4 floats, 16 bytes, so the block stays and its contents and
    // sub-kind change.
    EXPECT_EQ(a->payload.p, block);
    EXPECT_EQ(a->subKind, rd::kAnonSubVec4);
    EXPECT_EQ(static_cast<float*>(a->payload.p)[2], 1.0f);
    // A null source with a count clears the values: index 2 goes from 1.0 to 0.0, while the
    // sub-kind stays vec4.
    a->setFloatArray(nullptr, 4);
    EXPECT_EQ(a->subKind, rd::kAnonSubVec4);
    EXPECT_EQ(static_cast<float*>(a->payload.p)[2], 0.0f);
    Anon::freeTree(a);
}

TEST(AnonTest, TextForms)
{
    struct Case
    {
        int32_t kind;
        int32_t subKind;
        const char* text;
        bool ok;
        int32_t kindAfter;
        int32_t subKindAfter;
        std::string shown;
    };
    // The int64 text lies beyond the 32-bit range, so it would not survive a detour through an
    // int. Float and double are shown with six decimals, and "vrai" counts as true under the bool
    // sub-kind.
    const Case cases[] = {
        {rd::kAnonUInt64, 0, "42", true, rd::kAnonUInt64, 0, "42"},
        {rd::kAnonInt64, 0, "-9000000000", true, rd::kAnonInt64, 0, "-9000000000"},
        {rd::kAnonFloatArray, 0, "1", false, rd::kAnonInt, 0, "7"},
        {rd::kAnonPointer, 0, "1", false, rd::kAnonInt, 0, "7"},
        {rd::kAnonInt, rd::kAnonSubBool, "vrai", true, rd::kAnonInt, rd::kAnonSubBool, "1"},
        {rd::kAnonFloat, 0, "1.5", true, rd::kAnonFloat, 0, "1.500000"},
        {rd::kAnonDouble, 0, "2.25", true, rd::kAnonDouble, 0, "2.250000"},
        {rd::kAnonString, 0, "abc", true, rd::kAnonString, 0, "abc"},
        {rd::kAnonVoid, 0, "x", true, rd::kAnonInt, 0, "7"},
        {42, 0, "x", false, rd::kAnonInt, 0, "7"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Anon a("k");
        // The value 7 tells whether a parse wrote anything: refused kinds leave an int showing
        // "7". Void leaves it too, although it reports success.
        a.setInt(7);
        EXPECT_EQ(a.parseValue(c.kind, c.subKind, c.text), c.ok);
        EXPECT_EQ(a.kind, c.kindAfter);
        EXPECT_EQ(a.subKind, c.subKindAfter);
        EXPECT_EQ(a.toString(), c.shown);
    }
    Anon floats("k");
    const float f[2] = {1.0f, 2.0f};
    floats.setFloats(f, 2);
    EXPECT_EQ(floats.toString(), "<todo>");
    // Only the tag changes; the float block stays in place, and the matching kind is put back
    // before describe.
    floats.kind = 42;
    EXPECT_EQ(floats.toString(), "");
    floats.kind = rd::kAnonFloatArray;
    floats.subKind = 3;
    // The name, then the kind as a number (5 for a float array), then the sub-kind.
    EXPECT_EQ(floats.describe(), "k t:5 tx:3");
}

TEST(AnonTest, OrderedInsertion)
{
    // z sorts last yet stays first: mergeAfter orders what follows the given node and never moves
    // that node, so the guard's root remains the head.
    Anon* z = Anon::make("z");
    TreeGuard guard{z};
    for (const char* n : {"b", "a", "c"})
        Anon::mergeAfter(z, Anon::make(n));
    EXPECT_EQ(chainNames(z), (std::vector<std::string>{"z", "a", "b", "c"}));
    Anon* second = Anon::make("a");
    Anon::mergeAfter(z, second);
    EXPECT_EQ(chainNames(z), (std::vector<std::string>{"z", "a", "a", "b", "c"}));
    // Among equal names the newcomer goes in front of the node already there.
    EXPECT_EQ(z->sibling, second);

    // A chain put in front of a level's head keeps the level ordered.
    Anon* level = Anon::make("m");
    Anon* chain = Anon::make("b");
    chain->sibling = Anon::make("k");
    // Takes the address of the head because the head can change: b and k both sort before m, so
    // level ends up pointing at b.
    Anon::insertOrdered(&level, chain);
    EXPECT_EQ(chainNames(level), (std::vector<std::string>{"b", "k", "m"}));
    EXPECT_TRUE(level->isOrdered());
    Anon::freeTree(level);
}

TEST(AnonTest, FindPrefersTheSiblingSubtree)
{
    Anon* root = Anon::make("root");
    TreeGuard guard{root};
    root->child = Anon::makeInt(1, "x");
    root->sibling = Anon::make("s");
    root->sibling->child = Anon::makeInt(2, "x");
    // Both branches hold an "x", 1 under root and 2 under its sibling. Getting 2 shows that the
    // sibling's subtree is searched before the node's own child.
    EXPECT_EQ(root->find("x")->getInt(), 2);
    EXPECT_EQ(root->find("root"), root);
    EXPECT_EQ(root->find("none"), nullptr);
    // The cast gives the null a type, so the overload for text is chosen; it finds nothing.
    EXPECT_EQ(root->find(static_cast<const char*>(nullptr)), nullptr);
    // Root itself, its child, its sibling and the sibling's child: the count follows both links.
    EXPECT_EQ(root->countNodes(), 4);
    EXPECT_EQ(root->byteSize(), 32);
}

TEST(AnonTest, RemoveNamedTakesTheFirstOnEachBranch)
{
    Anon* a = Anon::make("a");
    Anon::mergeAfter(a, Anon::makeInt(1, "x"));
    Anon::mergeAfter(a, Anon::makeInt(2, "x"));
    // The result is assigned back because the head itself can be the node removed, as happens with
    // "a" below. One call takes one "x" of the two.
    a = a->removeNamed("x");
    EXPECT_EQ(chainNames(a), (std::vector<std::string>{"a", "x"}));
    a = a->removeNamed("a");
    EXPECT_EQ(chainNames(a), (std::vector<std::string>{"x"}));
    Anon::freeTree(a);
}

TEST(AnonTest, ReleaseMergesChildrenIntoTheSiblingLevel)
{
    Anon* node = Anon::make("node");
    Anon* s = Anon::make("S");
    node->sibling = s;
    s->child = Anon::make("m");
    node->child = Anon::make("a");
    node->child->sibling = Anon::make("n");
    // The node's place is taken by its sibling S, and its children a and n are merged by name with
    // S's own child m, giving a, m, n.
    Anon* result = node->release();
    EXPECT_EQ(result, s);
    EXPECT_EQ(chainNames(s->child), (std::vector<std::string>{"a", "m", "n"}));
    Anon::freeTree(result);
}

TEST(AnonTest, TakenBackNodesAreBlank)
{
    Anon* a = Anon::make("k")->setString("value");
    a->child = Anon::makeInt(1, "c");
    a->sibling = Anon::makeInt(2, "s");
    rd::Pools::anon.release(a);
    // Reading the node after its release works because the pool keeps the object. Pooled is its
    // one flag left, so the owned flag went with the text.
    EXPECT_EQ(a->flags, rd::kAnonPooled);
    EXPECT_TRUE(a->name.empty());
    EXPECT_EQ(a->kind, rd::kAnonVoid);
    EXPECT_EQ(a->sibling, nullptr);
    EXPECT_EQ(a->child, nullptr);
}

TEST(AnonTest, PoolListsStayBoundedOverManyCycles)
{
    rd::Pools::init();
    // Compared with its own starting value, so nodes held elsewhere in the process do not matter.
    const size_t active = rd::Pools::anon->active.size();
    for (int i = 0; i < 100000; ++i)
    {
        Anon* a = Anon::make("k")->setString("v");
        Anon::freeTree(a);
    }
    EXPECT_EQ(rd::Pools::anon->active.size(), active);
    // One node is live at a time, so a list growing by one entry a round would be near 100000
    // here.
    EXPECT_LT(rd::Pools::anon->pooled.size(), 1000u);
}

// Long records and deep trees are walked without deep recursion: a small stack suffices.
TEST(AnonTest, LongChainsAndDeepTreesOnASmallStack)
{
    // Written by the worker and read after the join, which orders the two accesses; the gtest
    // checks stay on the main thread.
    bool finished = false;
    auto work = [&] {
        constexpr int kNodes = 200000;
        Anon* head = Anon::make("head");
        Anon* last = head;
        for (int i = 0; i < kNodes; ++i)
        {
            last->sibling = Anon::makeInt(i, "n");
            last = last->sibling;
        }
        // The name searched for sits on the last sibling alone, so find has to get through the
        // whole chain.
        last->name = "end";
        Anon* deep = head;
        for (int i = 0; i < kNodes; ++i)
        {
            deep->child = Anon::makeInt(i, "d");
            deep = deep->child;
        }
        const bool found = head->find("end") == last;
        int visited = 0;
        head->visit([&](Anon*) { ++visited; });
        Anon* copy = head->clone(true);
        // The head, 200000 siblings and 200000 nested children make 400001. Counting the copy also
        // shows that clone(true) takes both links along.
        const bool counted = copy->countNodes() == 2 * kNodes + 1 && visited == 2 * kNodes + 1;
        Anon::freeTree(copy);
        Anon::freeTree(head);
        finished = found && counted;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB is 262144 bytes, little more than one byte for each of the 200000 levels, so a call
    // per node would overflow the stack.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // pthread_create wants a plain function, to which a captureless lambda converts. The capturing
    // one travels as the void pointer and stays alive until the join.
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<decltype(work)*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(finished);
}

TEST(AnonTest, EqualsComparesValuesBitForBit)
{
    Anon a("k");
    Anon b("k");
    // With == a NaN differs from itself and 0.0 equals -0.0; comparing bits gives the opposite
    // answer in both cases.
    a.setFloat(std::nanf(""));
    b.setFloat(std::nanf(""));
    EXPECT_TRUE(a.equals(b));
    b.setFloat(-0.0f);
    a.setFloat(0.0f);
    EXPECT_FALSE(a.equals(b));
    a.setString("x");
    b.setString("x");
    // The two texts sit in separate blocks, so the contents are compared, not the pointers.
    EXPECT_TRUE(a.equals(b));
    b.subKind = 1;
    EXPECT_FALSE(a.equals(b));
}

TEST(AnonTest, AngleAndFractionHelpers)
{
    // One turn is about 6.2831853: -0.5 + 6.2831853 = 5.7831853, and for the signed form 4.0 -
    // 6.2831853 = -2.2831853.
    EXPECT_NEAR(rs::wrapAngle(-0.5f), 5.7831855f, 1e-5f);
    EXPECT_NEAR(rs::wrapAngleSigned(4.0f), -2.2831855f, 1e-5f);
    EXPECT_NEAR(rs::wrapAngle(6.2831855f), 0.0f, 1e-6f);
    EXPECT_TRUE(std::isnan(rs::wrapAngle(std::nanf(""))));
    EXPECT_FALSE(rs::isFractional(2.0, 1e-6));
    EXPECT_TRUE(rs::isFractional(2.5, 1e-6));
    // The value is 1e-7 away from a whole number, within the tolerance of 1e-6, so it counts as
    // whole.
    EXPECT_FALSE(rs::isFractional(1000000.0000001, 1e-6));
}

} // namespace
