/*
 * Checks the Lua text form of reflected objects: WriteLua turns an object into a script, and
 * ReadLua runs a script and copies its tables into an object. Both walk the same reflect() method,
 * so one list of fields sets the keys, their order in the text and what is looked up on reading.
 * Most tests write and read back through luaText and readLua. The others feed hand-written scripts
 * to pin conversions, ranges, limits and error reports.
 */
#include "highlevel_cpp/1-reflect/ReadLua.h"
#include "highlevel_cpp/1-reflect/WriteLua.h"

#include "ReflectFixture.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace {

using Vantu::ReadLua;
using Vantu::Reflective;
using Vantu::WriteLua;
using vtest::Tree;

struct Category : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Category>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Category", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    int32_t id = 0;
    std::string name;
    std::string action;
    void reflect(Vantu::ReflectiveFunctor& f)
    {
        f.reflect(id, "id");
        f.reflect(name, "name");
        f.reflect(action, "action");
    }
};

// The vector is written as a table whose elements have no keys, one nested table for each
// Category.
struct Config : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Config>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Config", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    std::vector<Category> categories;
    void reflect(Vantu::ReflectiveFunctor& f) { f.reflect(categories, "categories"); }
};

// The object is taken by non-const reference because reflect() is not const, even though writing
// only reads the fields.
template <class T>
std::string luaText(T& object, const char* name)
{
    WriteLua writer;
    writer.visitStruct(object, name, nullptr);
    return writer.getText();
}

// Passes no classes set, so objects that are created by their type name can't be read through this
// helper. The error argument is optional and receives the message of a script that failed.
template <class T>
bool readLua(const std::string& text, T& object, const char* name, std::string* error = nullptr)
{
    return ReadLua::readObjectFromString(text.c_str(), object, name, nullptr, false, error);
}

TEST(WriteLua, ConfigExampleIsWrittenExactly)
{
    Config config;
    // The empty braces initialise the Reflective base, which comes first in aggregate
    // initialisation; the remaining values follow the order of the fields.
    config.categories = {Category{{}, 0, "Engine", "ASK"}, Category{{}, 2, "Engine Data", "IGNORE"}};
    // Named fields end with a comma even when they are last, while the last element of an array
    // does not. There is no newline after the final brace. Any change here changes every file the
    // writer produces.
    const std::string expected = "config =\n"
                                 "{\n"
                                 "\tcategories =\n"
                                 "\t{\n"
                                 "\t\t{\n"
                                 "\t\t\tid = 0,\n"
                                 "\t\t\tname = \"Engine\",\n"
                                 "\t\t\taction = \"ASK\",\n"
                                 "\t\t},\n"
                                 "\t\t{\n"
                                 "\t\t\tid = 2,\n"
                                 "\t\t\tname = \"Engine Data\",\n"
                                 "\t\t\taction = \"IGNORE\",\n"
                                 "\t\t}\n"
                                 "\t},\n"
                                 "}";
    EXPECT_EQ(luaText(config, "config"), expected);

    Config back;
    ASSERT_TRUE(readLua(expected, back, "config"));
    ASSERT_EQ(back.categories.size(), 2u);
    EXPECT_EQ(back.categories[1].name, "Engine Data");
    EXPECT_EQ(back.categories[1].id, 2);
}

TEST(WriteLua, TreeMatchesItsGoldenFileAndReadsBack)
{
    Tree tree = vtest::makeTree();
    const std::string text = luaText(tree, "tree");
    const std::string golden = vtest::sourceDir() + "/tests/highlevel_cpp/1-reflect/golden/tree.lua";
    // With the variable set, the golden file is rewritten just before it is read, so the
    // comparison below then passes for whatever was written. Look at the difference in the file
    // before keeping it.
    if (getenv("VANTU_UPDATE_GOLDEN"))
        std::ofstream(golden, std::ios::binary) << text;
    // Opened in binary mode so that line endings are compared as they are stored.
    std::ifstream in(golden, std::ios::binary);
    EXPECT_EQ(text, std::string((std::istreambuf_iterator<char>(in)), {}));

    vtest::AssertCapture capture; // the 64-bit reads assert that they may lose values
    Tree back;
    std::string error;
    ASSERT_TRUE(readLua(text, back, "tree", &error)) << error;
    EXPECT_TRUE(back.sameAs(tree)) << text;
    EXPECT_EQ(capture.countExpression("0"), 2u);
}

TEST(WriteLua, FloatsNamesAndStringsReadBackAsWritten)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // Numbers use few digits but enough to give back the same float: 0.1f is "0.1", while
    // 1.2345678f needs eight digits. Negative zero keeps its ".0" because Lua reads "-0" as an
    // integer, which has no negative zero. Infinity and NaN have no literal in Lua, so they are
    // written as divisions, which Lua's "/" does in floating point.
    const Case cases[] = {{0.5f, "0.5"},
                          {1e8f, "1e+08"},
                          {0.1f, "0.1"},
                          {1.2345678f, "1.2345678"},
                          {-0.0f, "-0.0"},
                          {std::numeric_limits<float>::max(), "3.4028235e+38"},
                          {std::numeric_limits<float>::infinity(), "1/0"},
                          {-std::numeric_limits<float>::infinity(), "-1/0"},
                          {std::numeric_limits<float>::quiet_NaN(), "0/0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WriteLua::formatFloat(c.value), c.text);
        vtest::Inner inner;
        inner.weight = c.value;
        vtest::Inner back;
        ASSERT_TRUE(readLua(luaText(inner, "inner"), back, "inner"));
        // NaN is not equal to itself, so it needs its own check. The other values are compared by
        // their bytes, since == would treat -0.0 and 0.0 as equal and hide a lost sign.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(back.weight));
        else
            EXPECT_EQ(std::memcmp(&back.weight, &c.value, sizeof(float)), 0);
    }
    // The second argument tells whether the name stands at the top level. Inside a table a
    // bracketed string is a valid key, but a statement can't begin with one, so a global that is
    // not an identifier is reached through _ENV. "end" needs this because it is a keyword.
    EXPECT_EQ(WriteLua::luaName("date.day", false), "[\"date.day\"]");
    EXPECT_EQ(WriteLua::luaName("end", true), "_ENV[\"end\"]");
    EXPECT_EQ(WriteLua::luaName("nbScores", false), "nbScores");
}

// Field names that can't be written as plain Lua identifiers: one with a dot, one that is a
// keyword and one with a space.
struct Dotted : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Dotted>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Dotted", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    int32_t day = 0;
    int32_t end = 0;
    std::string text;
    void reflect(Vantu::ReflectiveFunctor& f)
    {
        f.reflect(day, "date.day");
        f.reflect(end, "end");
        f.reflect(text, "a b");
    }
};

TEST(WriteLua, NamesThatAreNotIdentifiersReadBack)
{
    Dotted d;
    d.day = 5;
    d.end = 6;
    // The length 8 is given explicitly (3 + 1 + 4), because construction from the literal alone
    // would stop at the zero byte.
    d.text = std::string("nul\0byte", 8);
    Dotted back;
    // At the top level too.
    ASSERT_TRUE(readLua(luaText(d, "date.x"), back, "date.x"));
    EXPECT_EQ(back.day, 5);
    EXPECT_EQ(back.end, 6);
    EXPECT_EQ(back.text, d.text);
}

// The integers start at -7, outside the range 0 to 10, so a field that was never read can be told
// from one that was clamped. The range applies to values being read, not to the default already
// there.
struct Ranged : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Ranged>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Ranged", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    static inline const Reflective::AttributeList kRange{Reflective::Attribute::intRange(0, 10)};
    static inline const Reflective::AttributeList kFloatRange{Reflective::Attribute::floatRange(-1.0f, 1.0f)};
    int32_t ranged = -7;
    int32_t plain = -7;
    float clamped = 0.0f;
    bool flag = false;
    std::string text = "keep";
    Vantu::StringHash hash;
    std::vector<int32_t> list = {1, 2};
    void reflect(Vantu::ReflectiveFunctor& f)
    {
        f.reflect(ranged, "ranged", &kRange);
        f.reflect(plain, "plain");
        f.reflect(clamped, "clamped", &kFloatRange);
        f.reflect(flag, "flag");
        f.reflect(text, "text");
        f.reflect(hash, "hash");
        f.reflect(list, "list");
    }
};

TEST(ReadLua, ConversionsAndRanges)
{
    struct Case
    {
        const char* script;
        int32_t ranged;
        int32_t plain;
        float clamped;
        bool flag;
        const char* text;
        uint32_t hash;
        size_t listSize;
    };
    // A number read into a hash is first turned into its text, so 5 hashes as "5".
    const uint32_t hash5 = Vantu::StringHash::hash("5");
    // In the first row 15 is clamped to 10 and 3 to 1.0, and the integer 5 becomes the text "5".
    // In the second, 2.5 has a fraction and 1 is not a boolean, so both fields keep their
    // defaults. The third shows numeric strings converted. A list missing from the table is
    // emptied, unlike the scalars; when r is no table at all, as in the last row, nothing is
    // touched and the two elements remain.
    const Case cases[] = {
        {"r = { ranged = 15, plain = 2.0, clamped = 3, flag = true, text = 5, hash = 5 }", 10, 2, 1.0f, true, "5",
         hash5, 0},
        {"r = { ranged = -3, plain = 2.5, clamped = -0.5, flag = 1, text = '', list = {4, 5, 6} }", 0, -7, -0.5f, false,
         "keep", 0, 3},
        {"r = { ranged = '7', plain = '8' }", 7, 8, 0.0f, false, "keep", 0, 0},
        {"r = 5", -7, -7, 0.0f, false, "keep", 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        Ranged r;
        // Success means that the script ran. It holds even for "r = 5", where there is no table to
        // read from.
        ASSERT_TRUE(readLua(c.script, r, "r"));
        EXPECT_EQ(r.ranged, c.ranged);
        EXPECT_EQ(r.plain, c.plain);
        EXPECT_EQ(r.clamped, c.clamped);
        EXPECT_EQ(r.flag, c.flag);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.hash.getValue(), c.hash);
        EXPECT_EQ(r.list.size(), c.listSize);
    }
    // A chunk that returns a table: fields are found there.
    Ranged fromReturn;
    ASSERT_TRUE(readLua("return { r = { plain = 3 } }", fromReturn, "r"));
    EXPECT_EQ(fromReturn.plain, 3);
}

TEST(ReadLua, NestedVectorsAndEmptyVectorsReadBack)
{
    Tree tree;
    tree.nested = {{}, {1}, {2, 3}};
    tree.inlineFloats = {};
    Tree back;
    // Filled beforehand, so the test shows that an empty vector in the text clears the target and
    // is not skipped.
    back.inlineFloats = {9.0f};
    vtest::AssertCapture capture;
    ASSERT_TRUE(readLua(luaText(tree, "t"), back, "t"));
    EXPECT_EQ(back.nested, tree.nested);
    EXPECT_TRUE(back.inlineFloats.empty());
}

TEST(ReadLua, HostileScriptsAreRefused)
{
    struct Case
    {
        const char* name;
        std::string script;
        const char* errorFragment;
    };
    // The string of 1 << 30 bytes is requested by a single call, so the memory limit has to stop
    // it; counting instructions would not. The precompiled chunk is recognised by its first byte,
    // the escape character that begins Lua's binary signature.
    const Case cases[] = {
        {"syntax", "r = {", "expected"},
        {"runtime", "error('boom')", "boom"},
        {"endless loop", "while true do end", "instruction limit"},
        {"huge string", "local s = string.rep('x', 1 << 30)", "not enough memory"},
        {"growing table", "local t = {} for i = 1, 1e9 do t[i] = i end", ""},
        {"io", "io.open('/tmp/x', 'w')", "io"},
        {"os", "os.execute('true')", "os"},
        {"require", "require('os')", "require"},
        {"precompiled chunk", std::string("\x1bLua\x54\x00", 6), "binary"},
        {"load of a precompiled chunk", "assert(load(string.dump(function() end)))", "binary"},
        {"engine global replaced", "VANTU_LUASCRIPT = 5 loadfile('x.lua')", ""},
    };
    vtest::AssertCapture capture;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ranged r;
        std::string error;
        const bool loaded = readLua(c.script, r, "r", &error);
        // This script is expected to load, so it leaves the loop before the checks for refusal.
        if (std::string(c.name) == "engine global replaced")
        {
            // The loader keeps its own pointer: the missing file is reported, nothing crashes.
            EXPECT_TRUE(loaded);
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_NE(error.find(c.errorFragment), std::string::npos) << error;
        // A refused script leaves the target untouched, here seen by its default value.
        EXPECT_EQ(r.plain, -7);
    }
    // A metatable that raises errors is not followed.
    Ranged r;
    ASSERT_TRUE(readLua("r = setmetatable({}, {__index = function() error('no') end})", r, "r"));
    EXPECT_EQ(r.plain, -7);
    // A sparse table announcing a billion entries allocates only what is there.
    Ranged sparse;
    // The loop sets the keys 4, 8, 16 and so on up to 2^30, so 1 to 4 are filled and 5 is the
    // first gap. Lua's length operator may return any such border, even the largest key, so that
    // length alone must not decide how much is allocated.
    ASSERT_TRUE(readLua("r = { list = { 1, 2, 3 } } for i = 2, 30 do r.list[1 << i] = i end", sparse, "r"));
    EXPECT_LE(sparse.list.size(), 4u);
}

// Derives from VirtualReflective because it is held through a pointer: the virtual getClassDesc()
// gives the class name that is written as "__type__".
struct Shape : public Vantu::VirtualReflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Shape>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Shape", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    int32_t sides = 0;
    const Reflective::ClassDesc* getClassDesc() const override { return &s_classDesc; }
    void reflect(Vantu::ReflectiveFunctor& f) override { f.reflect(sides, "sides"); }
};

struct Drawing : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Drawing>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Drawing", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    std::vector<std::unique_ptr<Shape>> shapes;
    void reflect(Vantu::ReflectiveFunctor& f) { f.reflect(shapes, "shapes"); }
};

TEST(ReadLua, TypedObjectsNeedTheirType)
{
    Drawing drawing;
    drawing.shapes.push_back(std::make_unique<Shape>());
    drawing.shapes[0]->sides = 3;
    const std::string text = luaText(drawing, "drawing");
    EXPECT_NE(text.find("__type__ = \"vtest::Shape\""), std::string::npos) << text;

    // Reading a pointer needs a way from the stored type name to a class, which the set supplies.
    // Shape has to be registered before the read starts.
    Vantu::ClassesSet set;
    set.addClassDesc(&Shape::s_classDesc, nullptr);
    Drawing back;
    ASSERT_TRUE(ReadLua::readObjectFromString(text.c_str(), back, "drawing", &set, false));
    ASSERT_EQ(back.shapes.size(), 1u);
    ASSERT_NE(back.shapes[0], nullptr);
    EXPECT_EQ(back.shapes[0]->sides, 3);

    // Without "__type__", or without a classes set: no object, the path is recorded.
    vtest::AssertCapture capture;
    // Uses the reader directly because the static helper gives no access to the recorded error
    // path.
    ReadLua reader;
    reader.setClassesSet(&set);
    ASSERT_TRUE(reader.loadString("drawing = { shapes = { { sides = 4 }, { sides = 5 } } }", 0, false));
    Drawing missing;
    reader.visitStruct(missing, "drawing", nullptr);
    // Elements that can't be created still take their place as null pointers, so code using the
    // vector must check each entry.
    ASSERT_EQ(missing.shapes.size(), 2u);
    EXPECT_EQ(missing.shapes[0], nullptr);
    EXPECT_EQ(reader.getError(), "The \"__type__\" attribute is missing.");
    // Both elements lack the attribute, and the path names the second, so the latest failure is
    // the one kept.
    EXPECT_EQ(reader.getErrorPath(), "shapes, 2.");
    Drawing noSet;
    EXPECT_TRUE(ReadLua::readObjectFromString(text.c_str(), noSet, "drawing", nullptr, false));
    ASSERT_EQ(noSet.shapes.size(), 1u);
    EXPECT_EQ(noSet.shapes[0], nullptr);
}

TEST(WriteLua, WriteToFileReportsFailures)
{
    Config config;
    config.categories = {Category{{}, 1, "x", "y"}};
    WriteLua writer;
    writer.visitStruct(config, "config", nullptr);
    const std::string text = writer.getText();
    // Eight bytes can't hold the text, and memory handed in by the caller has a fixed size, so the
    // write fails. The MemFile made with 16 below also starts smaller than the text but can grow.
    uint8_t block[8];
    Vantu::MemFile small(block, sizeof(block));
    EXPECT_FALSE(writer.writeToFile(small));
    EXPECT_EQ(writer.getText(), text); // kept for another try
    Vantu::MemFile file(16);
    EXPECT_TRUE(writer.writeToFile(file));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.getContent()), file.getSize()), text);
    // The text is dropped only after a successful write.
    EXPECT_TRUE(writer.getText().empty());
}

} // namespace
