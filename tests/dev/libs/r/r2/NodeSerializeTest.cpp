// Node trees as JSON records: a tree of every kind the factory makes, each with a filter of every
// type, written, read into a fresh root and written again byte for byte; each kind as a root read
// into its own kind; the merge rules by uid and name; components; the skip flags; and a table of
// hostile records (false counts, unknown types, out-of-range enums, paths out of the data folder,
// ownership flags, a root duplicate, deep nesting) read without harm under ASan.

#include "r2/NodeSerialize.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Batch.h"
#include "r2/Bitmap.h"
#include "r2/EarlyDepthScene.h"
#include "r2/Filter.h"
#include "r2/Graphics.h"
#include "r2/Interact.h"
#include "r2/NodeAgent.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "r2/VertexArray.h"
#include "r2/filter/Bloom.h"
#include "r2/filter/Blur.h"
#include "r2/filter/ColorMatrix.h"
#include "r2/filter/Glow.h"
#include "r3/Graphics3D.h"
#include "r3/Node3D.h"
#include "r3/Sprite3D.h"
#include "rd/ABatchElem.h"
#include "rd/ABitmap.h"
#include "rd/Slice3.h"
#include "rd/Slice9.h"
#include "rs/Timer.h"
#include "ri18n/RichText.h"
#include "rs/Trace.h"
#include "rui/Scissor.h"

#include "dev/libs/r/r2/BatchSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::Node;

// Writing and reading go through the same serialize call, with a writer or a reader as the
// visitor. The true asks for the spaced layout, which is why the tests look for a space after the
// colon in these texts and for none in those written with false.
std::string writeRecord(Node& root)
{
    Vantu::JWriter writer;
    root.serialize(writer, nullptr);
    std::string text;
    EXPECT_TRUE(writer.toString(text, true));
    return text;
}

// Reads into the node given, merging with what it already holds. False means only that the text
// did not parse: a record with wrong values still returns true, so callers must check the node
// itself.
bool readRecord(Node& root, const std::string& text)
{
    Vantu::JsonDocument doc;
    if (!Vantu::parseJson(doc, text))
        return false;
    Vantu::JReader reader(doc);
    root.serialize(reader, nullptr);
    return true;
}

// Agents of a kind registered once per process (the registry has no removal).
void registerTestAgent()
{
    // The initialiser of a function's static runs once, on the first call, so later tests that
    // call this do not register the type again.
    static const bool registered = [] {
        r2::NodeAgent::registerType("test::Prefab", [] {
            auto* a = new r2::NodeAgent();
            // The same string as the registered one, so that the name a record stores leads back
            // to this maker.
            a->typeName = "test::Prefab";
            return a;
        });
        return true;
    }();
    (void)registered;
}

class NodeSerializeTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        // Saved before it is replaced. The new hook captures this fixture, so it must not stay
        // installed once the fixture has ended.
        m_traceBefore = rs::traceHook;
        // A null text is kept as an empty string, since building a std::string from null is
        // undefined.
        rs::traceHook = [this](const char* text) { m_traces.emplace_back(text ? text : ""); };
    }
    void TearDown() override
    {
        rs::traceHook = m_traceBefore;
        // Some tests install their own resolver. It is global, so the default is put back here
        // even when such a test stopped at a failed assertion.
        r2::customTypeResolver = r2::defaultCustomTypeResolver;
        BatchFixture::TearDown();
    }
    // Looks for a part of a text in everything traced since SetUp. GoogleTest makes a new fixture
    // for each test, so no traces carry over.
    bool traced(const std::string& part) const
    {
        for (const std::string& t : m_traces)
        {
            if (t.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::vector<std::string> m_traces;
    std::function<void(const char*)> m_traceBefore;
};

// Returns the node with its own type, so that the caller can go on to set fields the base class
// lacks. The parent holds the node from here on.
template <class T>
T* add(Node& parent, T* node, const char* name)
{
    node->setName(name);
    parent.addChild(node);
    return node;
}

// One node of every kind the factory makes, and a filter of every type on the way.
void buildEveryKind(Node& root)
{
    root.setName("root");
    root.vars.setFloat("speed", 2.5f);
    root.addTag("level");
    registerTestAgent();
    // Were the type not registered, the root would simply have no agent here, and the agent count
    // checked after reading would fail.
    if (r2::NodeAgent* agent = r2::NodeAgent::create("test::Prefab"))
    {
        agent->data.setInt("hits", 3);
        root.addAgent(agent);
    }

    Node* plain = add(root, new Node(), "plain");
    plain->setPos(1.5, -2.25, 0.5);
    plain->setRotation(0.75);
    plain->setScale(2.0, 0.5);
    plain->alpha = 0.5;
    // The order of the children matters for the filters: Base, Layer, Blur, Glow, Bloom,
    // ColorMatrix and Copy are given out in the order of their numbers, and the round-trip test
    // expects exactly 1 to 7 when it walks the children. Moving a node or swapping two filters
    // breaks that list.
    plain->filter = r2::makeFilter(r2::FT_Base);

    auto* text = add(root, new r2::Text(static_cast<rd::Font*>(nullptr), "hello", nullptr), "text");
    text->bgColor = r::Color(0.25f, 0.5f, 0.75f, 1.0f);
    text->blockAlign = 2;
    text->italicBend = 3;
    text->dropShadow = r2::Text::DropShadow{1.0f, 2.0f, r::Color(0.0f, 0.0f, 0.0f, 0.5f)};
    text->outline = r2::Text::Outline{1.0f, r::Color(1.0f, 0.0f, 0.0f, 1.0f)};
    text->colors.push_back(r2::Text::ColorRun{0, 2, r::Color(0.0f, 1.0f, 0.0f, 1.0f), false});
    text->filter = r2::makeFilter(r2::FT_Layer);

    auto* batch = add(root, new r2::Batch(), "batch");
    batch->blendAdd();
    batch->filter = r2::makeFilter(r2::FT_Blur);

    auto* graphics = add(root, new r2::Graphics(), "graphics");
    graphics->drawRect(0.0f, 0.0f, 4.0f, 3.0f);
    graphics->filter = r2::makeFilter(r2::FT_Glow);

    auto* area = add(root, new r2::Interact(16.0f, 8.0f), "area");
    area->filter = r2::makeFilter(r2::FT_Bloom);

    auto* scene = add(root, new r2::Scene(), "scene");
    scene->doClear = false;
    // 0.1, 0.2 and 0.3 have no exact binary form, so the two texts agree only if floats are
    // written with enough digits to come back as the same value.
    scene->clearColor = r::Color(0.1f, 0.2f, 0.3f, 1.0f);
    scene->filter = r2::makeFilter(r2::FT_ColorMatrix);

    add(root, new r2::Scissor(), "scissor");

    auto* bitmap = add(root, new r2::Bitmap(), "bitmap");
    bitmap->vars.setColor(r2::kBitmapColorKey, r::Color(1.0f, 1.0f, 1.0f, 1.0f));
    bitmap->color = r::Color(0.5f, 0.25f, 1.0f, 1.0f);
    bitmap->copyTile(r2::GpuObjects::whiteTile);
    bitmap->filter = r2::makeFilter(r2::FT_Copy);

    auto* sprite = add(root, new r2::Bitmap(), "uber");
    sprite->useUber();
    sprite->setShaderValue("uAmount", 0.25f);
    // Sets bits 0 and 2 with a gap between them. Reading masks the flags to the known bits, so a
    // value outside the mask would not come back.
    sprite->shaderFlags = 0x5;
    // No rebuilding rule applies: the stored rectangle is read back as it is (a texture is not:
    // its name is written for the reader's information only).
    sprite->tile->setPos(4, 8);
    // The six numbers of position, size and pivot all differ, so two fields swapped between
    // writing and reading would show in the text.
    sprite->tile->setSize(16, 12);
    sprite->tile->setPivot(-2, -3);

    auto* anim = add(root, new rd::ABitmap(), "anim");
    anim->flippedX = true;
    anim->player.frameRate = 12.0;

    // The temporary Desc ends with this statement, so the slice can read it only inside its
    // constructor. The same holds for the Slice9 below.
    auto* slice3 = add(root, new rd::Slice3(nullptr, std::make_unique<rd::Slice3::Desc>().get()), "slice3");
    slice3->setTargetWidth(12);
    auto* slice9 = add(root, new rd::Slice9(nullptr, std::make_unique<rd::Slice9::Desc>().get()), "slice9");
    slice9->setMargins(-1, -1, 1, -1);

    auto* vertices = add(root, new r2::VertexArray(), "vertices");
    // Gives the vertices (0,0), (1,2) and (2,4). They differ from each other, so a changed order
    // would alter the second text.
    for (int i = 0; i < 3; ++i)
        vertices->addVertex({float(i), float(i * 2), 0.0f, r::Color(1.0f, 0.5f, 0.25f, 1.0f), 0.5f, 0.25f});

    add(root, new ri18n::RichText(), "rich");

    auto* g3 = add(root, new r3::Graphics3D(), "g3d");
    g3->addTriangle(0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    g3->setScaleZ(3.0);
    g3->setRotX(0.5);
    g3->setRotY(-0.25);

    // Nested children keep their order and parents.
    Node* inner = add(*plain, new Node(), "inner");
    // Two levels below "plain", so the reader has to recurse, and lookups by type must walk the
    // whole tree and not just the root's children.
    add(*inner, new r2::Graphics(), "deep");
}

TEST_F(NodeSerializeTest, EveryKindAndFilterReadsBackAndWritesTheSameText)
{
    Node root;
    buildEveryKind(root);
    const std::string first = writeRecord(root);
    // The key really ends in a space. Records written by hand further down must spell it the same
    // way, or their filter would not be found.
    ASSERT_NE(first.find("\"hasFilter \": true"), std::string::npos);

    Node back;
    ASSERT_TRUE(readRecord(back, first));
    const std::string second = writeRecord(back);
    // The uids are part of the text, so this also proves that the second tree took over the stored
    // ones, although the first tree still lives and holds the same numbers.
    EXPECT_EQ(first, second);

    ASSERT_EQ(back.children.size(), root.children.size());
    for (size_t i = 0; i < root.children.size(); ++i)
    {
        EXPECT_EQ(back.children[i]->getType(), root.children[i]->getType()) << root.children[i]->name.c_str();
        EXPECT_STREQ(back.children[i]->name.c_str(), root.children[i]->name.c_str());
        EXPECT_EQ(back.children[i]->uid, root.children[i]->uid);
        const r2::Filter* f = root.children[i]->filter;
        const r2::Filter* g = back.children[i]->filter;
        // Stops the test when only one side has a filter, so that the type comparison below cannot
        // read through null.
        ASSERT_EQ(f == nullptr, g == nullptr) << root.children[i]->name.c_str();
        if (f)
        {
            EXPECT_EQ(g->type, f->type);
        }
    }
    // Every filter type made it, Copy (7) included.
    std::vector<int32_t> types;
    for (Node* c : back.children)
        if (c->filter)
            types.push_back(c->filter->type);
    EXPECT_EQ(types, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));

    // The walk has no early exit, so the check on found keeps the first match when several nodes
    // report the same type.
    auto byType = [&](int32_t type) {
        Node* found = nullptr;
        back.traverse([&](Node* n) {
            if (!found && n->getType() == type)
                found = n;
        });
        return found;
    };
    // Kinds can report another kind's id, so the class is checked by the cast and not taken from
    // the id alone.
    auto* vertices = dynamic_cast<r2::VertexArray*>(byType(r2::NT_VertexArray));
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(vertices->vertices.size(), 3u);
    auto* g3 = dynamic_cast<r3::Graphics3D*>(byType(r2::NT_Graphics3D));
    ASSERT_NE(g3, nullptr);
    EXPECT_DOUBLE_EQ(g3->scaleZ, 3.0);
    EXPECT_DOUBLE_EQ(g3->rotX, 0.5);
    EXPECT_EQ(g3->triangles.size(), 1u);
    ASSERT_NE(back.agents, nullptr);
    ASSERT_EQ(back.agents->getNodeAgents().size(), 1u);
    EXPECT_EQ(back.agents->getNodeAgents()[0]->data.getInt("hits", 0), 3);
    // The agent must point to the new root, not to the node it was written from.
    EXPECT_EQ(back.agents->getNodeAgents()[0]->node, &back);
    EXPECT_FLOAT_EQ(back.vars.getFloat("speed", 0.0f), 2.5f);
}

// Kinds that report another kind's id still round-trip as a root, which keeps its own kind.
TEST_F(NodeSerializeTest, EachKindAsARootReadsIntoItsOwnKind)
{
    // The maker runs twice for each case, once for the written node and once for the one read
    // into, but fill touches only the first. Equal texts therefore mean that the changed settings
    // came out of the record.
    struct Case
    {
        const char* what;
        std::function<Node*()> make;
        std::function<void(Node&)> fill;
    };
    const std::vector<Case> cases = {
        {"early-depth scene", [] { return new r2::EarlyDepthScene(); },
         [](Node& n) { static_cast<r2::EarlyDepthScene&>(n).skipBasic = true; }},
        {"sprite", [] { return new r2::Sprite(); },
         [](Node& n) {
             auto& s = static_cast<r2::Sprite&>(n);
             s.depthWrite = true;
             s.zTop = 2.5f;
             s.texFilterLinear();
         }},
        {"3d node", [] { return new r3::Node3D(); }, [](Node& n) { static_cast<r3::Node3D&>(n).setRotY(1.25); }},
        {"interact", [] { return new r2::Interact(4.0f, 5.0f); },
         [](Node& n) { static_cast<r2::Interact&>(n).enabled = false; }},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Node> a(c.make());
        a->setName(c.what);
        c.fill(*a);
        const std::string first = writeRecord(*a);
        std::unique_ptr<Node> b(c.make());
        ASSERT_TRUE(readRecord(*b, first));
        EXPECT_EQ(writeRecord(*b), first) << c.what;
    }
}

// A 3D sprite reports the 3D node's id and keeps no settings of its own in a record, so under
// a parent it reads back as a plain 3D node with the same transform.
TEST_F(NodeSerializeTest, ThreeDimensionalSpritesReadBackAsThreeDimensionalNodes)
{
    Node root;
    auto* sprite = new r3::Sprite3D(&root);
    sprite->setRotX(0.75);
    sprite->setScaleZ(2.0);
    EXPECT_EQ(sprite->getType(), r2::NT_Node3D);
    Node back;
    ASSERT_TRUE(readRecord(back, writeRecord(root)));
    ASSERT_EQ(back.children.size(), 1u);
    Node* child = back.children[0];
    // The reader picks the class from the stored type id alone, and that id names the plain 3D
    // node.
    EXPECT_EQ(dynamic_cast<r3::Sprite3D*>(child), nullptr);
    auto* node3d = dynamic_cast<r3::Node3D*>(child);
    ASSERT_NE(node3d, nullptr);
    EXPECT_DOUBLE_EQ(node3d->rotX, 0.75);
    EXPECT_DOUBLE_EQ(node3d->scaleZ, 2.0);
}

TEST_F(NodeSerializeTest, SkipFlagsLeaveOutWhatTheySay)
{
    Node root;
    root.setName("root");
    add(root, new Node(), "kept");
    // The flag is set after the node has joined its parent, which is enough because it is looked
    // at only when the record is written.
    add(root, new Node(), "utility")->nodeFlags |= r2::NF_Utility;
    add(root, new Node(), "skipped")->nodeFlags |= r2::NF_SkipSerialization;
    const std::string text = writeRecord(root);
    // The stored count covers the children that were written, 1 here, not the 3 the root holds.
    EXPECT_NE(text.find("\"nbChildren\": 1"), std::string::npos);
    EXPECT_EQ(text.find("utility"), std::string::npos);
    EXPECT_EQ(text.find("skipped"), std::string::npos);
    EXPECT_EQ(text.find("\"ct\""), std::string::npos);

    Node leaf;
    const std::string leafText = writeRecord(leaf);
    EXPECT_NE(leafText.find("\"nbChildren\": 0"), std::string::npos);
    // A node without children still writes its count of 0 but leaves out the array.
    EXPECT_EQ(leafText.find("\"children\""), std::string::npos);

    Node closed;
    closed.nodeFlags |= r2::NF_SkipChildSerial;
    add(closed, new Node(), "hidden");
    registerTestAgent();
    closed.addAgent(r2::NodeAgent::create("test::Prefab"));
    const std::string closedText = writeRecord(closed);
    // Unlike the leaf above, a node that skips its children writes no count at all. Its agents are
    // not children and are still written.
    EXPECT_EQ(closedText.find("nbChildren"), std::string::npos);
    EXPECT_NE(closedText.find("test::Prefab"), std::string::npos);
}

TEST_F(NodeSerializeTest, MergeRulesByUidAndName)
{
    Node root;
    root.setUniqueName("root");
    Node* same = add(root, new Node(), "same");
    Node* other = add(root, new Node(), "other");
    // Both uids are copied now because reading destroys "same", after which its pointer must not
    // be followed.
    const uint64_t sameUid = same->uid;
    const uint64_t otherUid = other->uid;
    const std::string text = "{\"children\": [{\"name\": \"" + std::string(same->name.c_str()) +
                             "\", \"uid\": " + std::to_string(sameUid) +
                             "}, {\"name\": \"renamed\", \"uid\": " + std::to_string(otherUid) +
                             "}, {\"name\": \"root\", \"uid\": " + std::to_string(root.uid) + "}]}";
    ASSERT_TRUE(readRecord(root, text));
    // The duplicate is replaced; the renamed one and the root's double get fresh uids; the root
    // lives on (ASan would see it otherwise).
    ASSERT_EQ(root.children.size(), 4u);
    // Two children less the replaced one plus three read make four. "other" moves up to index 0
    // and the three from the record follow in their order.
    EXPECT_EQ(root.children[0], other);
    // A match in both name and uid is a replacement, so the new node takes over the uid. A match
    // in uid alone, as for "renamed", keeps the existing node and gives the new one another uid.
    EXPECT_EQ(root.children[1]->uid, sameUid);
    EXPECT_STREQ(root.children[2]->name.c_str(), "renamed");
    EXPECT_NE(root.children[2]->uid, otherUid);
    EXPECT_STREQ(root.children[3]->name.c_str(), "root");
    EXPECT_NE(root.children[3]->uid, root.uid);
    // The record names no root: an absent name reads as empty.
    EXPECT_STREQ(root.name.c_str(), "");
}

TEST_F(NodeSerializeTest, StoredUidsRaiseTheCounterUnlessRefused)
{
    Node root;
    // Well past the last uid handed out, so no living node can hold it.
    const uint64_t far = rs::lastUID() + 1000;
    ASSERT_TRUE(readRecord(root, "{\"children\": [{\"uid\": " + std::to_string(far) +
                                     "}, {\"uid\": 0}, {\"uid\": 18446744073709551615}]}"));
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0]->uid, far);
    // Accepting a stored uid moves the counter past it. Otherwise the counter would reach that
    // number later and give it out a second time.
    EXPECT_GT(getUID(), far);
    EXPECT_NE(root.children[1]->uid, 0u);
    // 18446744073709551615 is the largest 64-bit value. Had the counter followed it, the next step
    // would wrap to 0, so such a uid is refused and a fresh one is given.
    EXPECT_LT(root.children[2]->uid, r2::kMaxStoredUid);
    EXPECT_LT(rs::lastUID(), r2::kMaxStoredUid);
}

TEST_F(NodeSerializeTest, TypesWithoutAnEntryGoToTheResolver)
{
    Node root;
    // Ten entries give seven children: 99 and 10 have no maker and the default resolver makes
    // nothing for them, and the bare 5 is not an object. The empty object counts as type 0, a
    // plain node.
    ASSERT_TRUE(readRecord(root, R"({"children": [{"type": 99}, {"type": 10}, {"type": 13}, {"type": 14},
        {"type": 129}, {"type": 15}, {}, 5, {"type": 12}, {"type": 64}]})"));
    std::vector<int32_t> types;
    for (Node* c : root.children)
        types.push_back(c->getType());
    // 64 is the button, which joins the factory through the seam below.
    EXPECT_EQ(types, (std::vector<int32_t>{13, 14, 129, 15, 0, 12, 64}));
    EXPECT_TRUE(traced("default custom type resolver used"));

    // The seam later kinds join by: a registered maker answers its id.
    constexpr r2::NodeType kUnused = r2::NodeType(88);
    r2::registerNodeType(kUnused, [] { return new r2::Graphics(); });
    Node other;
    ASSERT_TRUE(readRecord(other, R"({"children": [{"type": 88}]})"));
    // Taken out before the assertions, because a failed ASSERT returns at once and would leave the
    // maker in the registry for later tests.
    r2::unregisterNodeType(kUnused);
    ASSERT_EQ(other.children.size(), 1u);
    // The stored 88 only selects the maker. The node then reports the type of what was made.
    EXPECT_EQ(other.children[0]->getType(), r2::NT_Graphics);

    // Returning null leaves an entry out, so this resolver makes nodes for 77 only. TearDown puts
    // the default one back.
    r2::customTypeResolver = [](r2::NodeType type) { return type == 77 ? new Node() : nullptr; };
    Node third;
    ASSERT_TRUE(readRecord(third, R"({"children": [{"type": 77, "name": "custom"}]})"));
    ASSERT_EQ(third.children.size(), 1u);
    EXPECT_STREQ(third.children[0]->name.c_str(), "custom");
}

// A tree holding one bitmap with a vars entry naming a file.
std::string bitmapRecord(const char* key, const char* path)
{
    // Written by the real writer, so the path stands exactly where the reader looks for it in a
    // genuine record.
    Node root;
    auto* bitmap = new r2::Bitmap();
    bitmap->vars.setString(key, path);
    root.addChild(bitmap);
    return writeRecord(root);
}

TEST_F(NodeSerializeTest, HostileRecordsAreReadWithoutHarm)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::function<void(Node&)> check;
    };
    const std::vector<Case> cases = {
        {"false child count", R"({"nbChildren": 4294967295, "children": [{"name": "a"}]})",
         [](Node& n) { EXPECT_EQ(n.children.size(), 1u); }},
        {"filter type 65536", R"({"hasFilter ": true, "filterType": 65536, "filter": {}})",
         [](Node& n) { EXPECT_EQ(n.filter, nullptr); }},
        {"filter type 0", R"({"hasFilter ": true, "filterType": 0})", [](Node& n) { EXPECT_EQ(n.filter, nullptr); }},
        {"copy filter", R"({"hasFilter ": true, "filterType": 7, "filter": {"mode": 0}})",
         [](Node& n) {
             // Mode 0 is within range and is kept as Static, whereas the mode of 9 two cases
             // further down falls back to Dynamic.
             ASSERT_NE(n.filter, nullptr);
             EXPECT_EQ(n.filter->type, r2::FT_Copy);
             EXPECT_EQ(n.filter->mode, r2::FM_Static);
         }},
        {"filter object missing", R"({"hasFilter ": true, "filterType": 3, "children": [{"name": "after"}]})",
         [](Node& n) {
             // The missing filter object must not end the reading of the node: its children come
             // later and still have to arrive.
             ASSERT_EQ(n.children.size(), 1u);
             EXPECT_STREQ(n.children[0]->name.c_str(), "after");
         }},
        {"filter mode out of range", R"({"hasFilter ": true, "filterType": 1, "filter": {"mode": 9, "texFilter": -4}})",
         [](Node& n) {
             ASSERT_NE(n.filter, nullptr);
             EXPECT_EQ(n.filter->mode, r2::FM_Dynamic);
             EXPECT_EQ(n.filter->texFilter, r2::TF_NEAREST);
         }},
        {"ownership flags", R"({"nodeFlags": 72, "children": [{"nodeFlags": 4168}]})",
         [](Node& n) {
             // 72 is 64 + 8, and the child's 4168 is 4096 + 72. The pool bits describe how a node
             // was allocated, which a record cannot know, so they are dropped on reading and the
             // child keeps only NF_Culled.
             EXPECT_EQ(n.nodeFlags & (r2::NF_InPool | r2::NF_OrigFromPool), 0u);
             ASSERT_EQ(n.children.size(), 1u);
             EXPECT_EQ(n.children[0]->nodeFlags, uint32_t(r2::NF_Culled));
         }},
        {"sprite enums",
         R"({"children": [{"type": 7, "blendmode": 99, "texFiltering": -1, "shader": 7, "shaderFlags": 4294967295}]})",
         [](Node& n) {
             // Each enum out of range falls back to its own default. The shader flags are not
             // refused but cut down: 4294967295 has all 32 bits set, and only those in the mask
             // remain.
             ASSERT_EQ(n.children.size(), 1u);
             auto* b = dynamic_cast<r2::Bitmap*>(n.children[0]);
             ASSERT_NE(b, nullptr);
             EXPECT_EQ(b->blendmode, Vantu::TT_ALPHA);
             EXPECT_EQ(b->texFiltering, r2::TF_INHERIT);
             EXPECT_EQ(b->shader, r2::SF_BASIC);
             EXPECT_EQ(b->shaderFlags, uint32_t(r2::kShaderFlagsMask));
         }},
        {"image path above the data folder", bitmapRecord(r2::kBitmapPathKey, "../../etc/passwd"),
         [](Node& n) {
             ASSERT_EQ(n.children.size(), 1u);
             auto* b = dynamic_cast<r2::Bitmap*>(n.children[0]);
             ASSERT_NE(b, nullptr);
             // The refused path costs the bitmap its texture, not its tile, so code that reads the
             // tile still finds one.
             ASSERT_NE(b->tile, nullptr);
             EXPECT_EQ(b->tile->texture, nullptr);
         }},
        {"absolute image path", bitmapRecord(r2::kBitmapPathKey, "/etc/passwd"),
         [](Node& n) {
             ASSERT_EQ(n.children.size(), 1u);
             EXPECT_EQ(static_cast<r2::Bitmap*>(n.children[0])->tile->texture, nullptr);
         }},
        {"tile library above the data folder", bitmapRecord("lib", "../atlas.xml"),
         [](Node& n) {
             ASSERT_EQ(n.children.size(), 1u);
             EXPECT_EQ(static_cast<r2::Bitmap*>(n.children[0])->tile->texture, nullptr);
         }},
        {"absolute library path", R"({"children": [{"type": 8, "libName": "/etc/atlas.xml", "groupName": "walk"}]})",
         [](Node& n) {
             ASSERT_EQ(n.children.size(), 1u);
             auto* a = dynamic_cast<rd::ABitmap*>(n.children[0]);
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->lib, nullptr);
             // The failed lookup is noted in the node's own vars with the path as it was stored,
             // so the node tells which library it lacks.
             EXPECT_STREQ(a->vars.getString("WARNING", ""), "Cannot find back library /etc/atlas.xml");
         }},
        {"short triangle and vertex arrays",
         R"({"children": [{"type": 3, "nbTri": 4294967295, "triangles": [{}]}, {"type": 15, "nbVerts": 4294967295, "vertices": [{}, {}]}]})",
         [](Node& n) {
             // Both counts claim 4294967295 entries. The lists take their length from the arrays,
             // 1 and 2, so a false count neither reserves memory nor reads past the end.
             ASSERT_EQ(n.children.size(), 2u);
             EXPECT_EQ(static_cast<r2::Graphics*>(n.children[0])->triangles.size(), 1u);
             EXPECT_EQ(static_cast<r2::VertexArray*>(n.children[1])->vertices.size(), 2u);
         }},
        {"components of unknown kinds",
         R"({"ct": {"cmpTypes": ["nobody::Knows", 5]}, "cv": {"cmpVars": [{"hasData": false}]}})",
         [](Node& n) {
             // The agent holder is made as soon as the record has components, even when none of
             // them can be created: neither the unknown name nor the number 5 yields an agent.
             ASSERT_NE(n.agents, nullptr);
             EXPECT_TRUE(n.agents->getNodeAgents().empty());
         }},
        {"a camera scale of 0", R"({"children": [{"type": 5, "cameraScale": {"x": 2, "y": 2, "z": 0}}]})",
         [](Node& n) {
             // A z of 0 refuses the whole vector. Were only z replaced, x would have become 2.
             ASSERT_EQ(n.children.size(), 1u);
             const Vantu::Vector3 kept = static_cast<r2::Scene*>(n.children[0])->cameraScale;
             EXPECT_EQ(kept.x, 1.0f) << "the scene keeps its own scale";
             EXPECT_NE(kept.z, 0.0f);
         }},
        {"wrong kinds of values", R"({"name": 5, "x": "far", "visible": 1, "children": {"type": 2}})",
         [](Node& n) {
             // A value of the wrong kind counts as absent: the number gives an empty name, the
             // string leaves x at 0, and an object in place of the children array gives no
             // children.
             EXPECT_STREQ(n.name.c_str(), "");
             EXPECT_EQ(n.x, 0.0);
             EXPECT_TRUE(n.visible);
             EXPECT_TRUE(n.children.empty());
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Node root;
        ASSERT_TRUE(readRecord(root, c.text));
        // An ASSERT that fails inside the lambda returns only from the lambda, so the remaining
        // cases still run. Each root is destroyed at the end of its turn, which puts its clean-up
        // under ASan too.
        c.check(root);
    }
}

TEST_F(NodeSerializeTest, DeepNestingStopsAtTheDepthLimit)
{
    constexpr int kLevels = 100000;
    std::string text;
    // Each level adds 13 characters to open and 2 to close, 15 in all, so 16 per level also leaves
    // room for the innermost object.
    text.reserve(size_t(kLevels) * 16);
    for (int i = 0; i < kLevels; ++i)
        text += "{\"children\":[";
    text += "{}";
    for (int i = 0; i < kLevels; ++i)
        text += "]}";
    Node root;
    // The parser has to accept all 100000 levels. The limit belongs to the node reader, which
    // stops going deeper and does not fail the record.
    ASSERT_TRUE(readRecord(root, text));
    int depth = 0;
    // Counts steps down from the root, so the root itself is level 0 and exactly kMaxPrefabDepth
    // nodes hang below it in a chain.
    for (Node* n = &root; !n->children.empty(); n = n->children[0])
        ++depth;
    EXPECT_EQ(depth, r2::kMaxPrefabDepth);
    EXPECT_TRUE(traced("levels skipped"));
}

TEST_F(NodeSerializeTest, BatchElementsKeepTheirOwnTileOwnership)
{
    r2::BatchElem written;
    written.name.set("elem");
    written.x = 3.0f;
    written.blend = Vantu::TT_ADD;
    written.ownsTile = true;
    Vantu::JWriter writer;
    written.serialize(writer, "elem");
    std::string text;
    ASSERT_TRUE(writer.toString(text, false));

    r2::BatchElem read;
    // The opposite of what was written. Whether an element owns its tile depends on how it got
    // that tile, so the reader's own value must survive while the other fields are taken over.
    read.ownsTile = false;
    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    Vantu::JReader reader(doc);
    read.serialize(reader, "elem");
    EXPECT_FLOAT_EQ(read.x, 3.0f);
    EXPECT_EQ(read.blend, Vantu::TT_ADD);
    EXPECT_FALSE(read.ownsTile);
    EXPECT_EQ(read.uid, written.uid);

    rd::ABatchElem animated;
    animated.group.set("walk");
    animated.usePivot = true;
    animated.pivotX = 0.5f;
    Vantu::JWriter w2;
    animated.serialize(w2, nullptr);
    std::string animatedText;
    ASSERT_TRUE(w2.toString(animatedText, false));
    EXPECT_NE(animatedText.find("\"group\":\"walk\""), std::string::npos);
    // The animated element writes its player along with its group and pivot.
    EXPECT_NE(animatedText.find("\"player\""), std::string::npos);
}

TEST_F(NodeSerializeTest, RecordVisitorsOfReferencesAndLists)
{
    uint64_t uid = 42;
    r2::NodeType type = r2::NT_Bitmap;
    Vantu::JWriter writer;
    rs::serializeNodeRef(writer, uid, type, "ref");
    std::vector<Node*> nodes = {new r2::Graphics(), new Node()};
    rs::serializeNodeList(writer, nodes, "list");
    std::string text;
    ASSERT_TRUE(writer.toString(text, false));
    // The type is wrapped in an object of its own, so its key appears twice. 7 is the number of
    // NT_Bitmap.
    EXPECT_NE(text.find("\"ref\":{\"uid\":42,\"nodeType\":{\"nodeType\":7}}"), std::string::npos);
    for (Node* n : nodes)
        delete n;

    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    Vantu::JReader reader(doc);
    // Both start with values other than the stored ones, so the checks below fail if reading
    // leaves them alone.
    uint64_t readUid = 0;
    r2::NodeType readType = r2::NT_Node;
    rs::serializeNodeRef(reader, readUid, readType, "ref");
    std::vector<Node*> readNodes;
    rs::serializeNodeList(reader, readNodes, "list");
    EXPECT_EQ(readUid, 42u);
    EXPECT_EQ(readType, r2::NT_Bitmap);
    ASSERT_EQ(readNodes.size(), 2u);
    EXPECT_EQ(readNodes[0]->getType(), r2::NT_Graphics);

    // Read into a list that holds nodes: one of the record's type takes it, one of another type
    // and one past the array's end are destroyed (the leak checker sees any left over).
    Node* const sameType = readNodes[0];
    // The record lists a Graphics and then a plain Node. Slot 0 already holds a Graphics and is
    // reused, slot 1 holds a Graphics where a Node is due and is replaced, and slot 2 lies past
    // the two entries and is removed.
    Node* const otherType = new r2::Graphics();
    Node* const beyond = new Node();
    // The watches must be taken while both nodes live. Afterwards they read null for an ended
    // node, where following the raw pointers would touch freed memory.
    const r2::NodeWatch otherWatch(otherType), beyondWatch(beyond);
    std::vector<Node*> held = {sameType, otherType, beyond};
    // Only the first node read earlier moved into the new list, so the second still has to be
    // freed by hand.
    delete readNodes[1];
    Vantu::JReader again(doc);
    rs::serializeNodeList(again, held, "list");
    ASSERT_EQ(held.size(), 2u);
    // The same address shows that the node was read into in place, so pointers to it held
    // elsewhere stay valid.
    EXPECT_EQ(held[0], sameType);
    ASSERT_NE(held[1], nullptr);
    EXPECT_EQ(held[1]->getType(), r2::NT_Node);
    EXPECT_EQ(otherWatch.get(), nullptr);
    EXPECT_EQ(beyondWatch.get(), nullptr);
    // The list holds plain pointers, so the caller frees whatever reading left in it, the reused
    // node included.
    for (Node* n : held)
        delete n;
}

} // namespace
