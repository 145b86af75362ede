/*
 * Checks shader descriptions and their slot-name tables: hashing, equality, file names, copying
 * and reflection. The expected hashes come from the ref functions below, which start from the
 * path, fold in one value per define and share no code with the engine. Tests that provoke engine
 * checks hold an AssertCapture and count its reports, mostly by the text of the failed expression.
 * Slot tables are sized from the global g_GraphicContextSettings when they are constructed, so a
 * test assigns the settings first, and the fixture puts the old ones back.
 */
#include "engine_cpp/1-graphics/ShaderDescription.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-texts/Str.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Vantu::ShaderDescription;
using Vantu::ShaderProgramDescription;
using Vantu::ShaderSlotNames;
using Vantu::StringHash;

// Written apart from the engine's helpers, so the formula itself is pinned.
uint32_t refDjb2Path(const std::string& s)
{
    // An empty path hashes to 0 and not to the seed 5381; the file name cases with no text before
    // the extension depend on this.
    if (s.empty())
        return 0;
    uint32_t h = 5381;
    for (char c : s)
    {
        // Only ASCII capitals are lowered, and a backslash counts as a slash, so both spellings of
        // a path give one hash.
        char l = (c >= 'A' && c <= 'Z') ? char(c + 32) : c == '\\' ? '/' : c;
        // The cast through int8_t sign-extends bytes from 0x80 up on every platform, whether or
        // not plain char is signed: 0xE9 is added as 0xFFFFFFE9.
        h = h * 33u + uint32_t(int32_t(int8_t(l)));
    }
    return h;
}
// Nothing is folded here, so define names that differ only in case hash differently, and an empty
// string gives the seed.
uint32_t refDjb2(const std::string& s)
{
    uint32_t h = 5381;
    for (char c : s)
        h = h * 33u + uint32_t(int32_t(int8_t(c)));
    return h;
}
// Mixes a 32-bit word into h one byte at a time, lowest byte first, as FNV-1a does: xor, then
// multiply by the prime. Swapping the two arguments gives another result, so the order of folding
// counts.
uint32_t refFold(uint32_t h, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        h = (h ^ ((w >> (8 * i)) & 0xFF)) * 16777619u;
    return h;
}
// Expected hash of a description that has the default version. The version takes no part here,
// although HashAndEquality shows that setting 330 does change the engine's hash.
uint32_t refHash(const std::string& path, const std::vector<std::pair<std::string, int32_t>>& defines)
{
    // The set sorts the define hashes by value and drops equal ones, which makes the result
    // independent of the order in which the defines were added.
    std::set<uint32_t> set;
    for (const auto& d : defines)
        set.insert(refFold(refDjb2(d.first), uint32_t(d.second)));
    uint32_t h = refDjb2Path(path);
    for (uint32_t v : set)
        h = refFold(h, v);
    return h;
}

// Sets the defines in list order and leaves the version at its default, as refHash requires.
ShaderDescription make(const char* path, std::initializer_list<std::pair<const char*, int32_t>> defines)
{
    ShaderDescription d;
    d.setPath(path);
    for (const auto& def : defines)
        d.setDefine(def.first, def.second);
    return d;
}

TEST(ShaderDescriptionTest, DefinesReplaceIgnoreAndOverflow)
{
    vtest::AssertCapture capture;
    ShaderDescription d;
    EXPECT_STREQ(d.getShaderVersion(), "140");
    d.setDefine("A", 1);
    d.setDefine("B", 2);
    // Setting a name again replaces the value in place: A stays at index 0 and becomes 5. The
    // empty name after it is dropped without a report, hence two defines and no asserts.
    d.setDefine("A", 5);
    d.setDefine("", 9);
    ASSERT_EQ(d.getDefineCount(), 2u);
    EXPECT_STREQ(d.getDefineName(0), "A");
    EXPECT_EQ(d.getDefineValue(0), 5);
    EXPECT_EQ(d.getDefineValue(1), 2);
    EXPECT_EQ(capture.count(), 0u);

    // Two defines plus 31 make 33. The size check fails only when the 33rd is added, so there is
    // exactly one report, and the define is kept all the same.
    for (int i = 0; i < 31; ++i)
        d.setDefine(("D" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(d.getDefineCount(), 33u); // the 33rd stays
    EXPECT_EQ(capture.countExpression("m_defines.size() <= MAX_DEFINES"), 1u);

    EXPECT_STREQ(d.getDefineName(99), ""); // reported, no read past the list
    d.setPath(nullptr);
    d.setShaderVersion(nullptr);
    // Counting by expression keeps the two null-argument reports apart from the one that the bad
    // index above has raised.
    EXPECT_EQ(capture.countExpression("path"), 1u);
    EXPECT_EQ(capture.countExpression("shaderVersion"), 1u);
}

TEST(ShaderDescriptionTest, HashAndEquality)
{
    const ShaderDescription ab = make("shaders/glsl/Blur_vs.glsl", {{"A", 1}, {"B", 2}});
    const ShaderDescription ba = make("shaders/glsl/Blur_vs.glsl", {{"B", 2}, {"A", 1}});
    EXPECT_EQ(ab.computeHash(), ba.computeHash());
    EXPECT_TRUE(ab.equals(ba));
    EXPECT_EQ(ab.computeHash(), refHash("shaders/glsl/Blur_vs.glsl", {{"A", 1}, {"B", 2}}));

    // No define: the path-form hash alone; case and slash kind fold.
    EXPECT_EQ(make("shaders/glsl/Basic_vs.glsl", {}).computeHash(), refDjb2Path("shaders/glsl/Basic_vs.glsl"));
    EXPECT_EQ(make("shaders/glsl/Basic_vs.glsl", {}).computeHash(),
              make("SHADERS\\GLSL\\BASIC_VS.GLSL", {}).computeHash());

    struct Case
    {
        const char* what;
        ShaderDescription other;
    };
    ShaderDescription version = ab;
    version.setShaderVersion("330");
    // Each entry departs from ab in a single property, so a failure names the property that the
    // hash or equals overlooks.
    const Case differ[] = {
        {"value", make("shaders/glsl/Blur_vs.glsl", {{"A", 1}, {"B", 3}})},
        {"folder", make("shaders/other/Blur_vs.glsl", {{"A", 1}, {"B", 2}})},
        {"one define less", make("shaders/glsl/Blur_vs.glsl", {{"A", 1}})},
        {"version", version},
    };
    for (const Case& c : differ)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.other.computeHash(), ab.computeHash());
        EXPECT_FALSE(c.other.equals(ab));
    }

    // Clearing the copy's defines must leave ab as it was, otherwise the two would still compare
    // equal.
    ShaderDescription copy = ab;
    EXPECT_TRUE(copy == ab);
    copy.clearDefines();
    EXPECT_EQ(copy.getDefineCount(), 0u);
    EXPECT_TRUE(copy != ab);
}

TEST(ShaderDescriptionTest, FileNames)
{
    Vantu::Str out;
    ShaderDescription blur = make("shaders/glsl/Blur.txt", {{"X", 1}});
    // Stage 1 gives the suffix _ps, placed after the hash as eight lower-case hex digits. The .cso
    // name below has the hash but no stage.
    blur.makeGlslFileName(1, out);
    char expected[64];
    snprintf(expected, sizeof(expected), "shaders/glsl/Blur_%08x_ps.glsl", blur.computeHash());
    EXPECT_STREQ(out.c_str(), expected);
    blur.makeCsoFileName(out);
    snprintf(expected, sizeof(expected), "shaders/glsl/Blur_%08x.cso", blur.computeHash());
    EXPECT_STREQ(out.c_str(), expected);

    // A path that already ends in .glsl is returned as it stands: no hash and no stage suffix,
    // even though a define is set.
    make("shaders/glsl/Blur.glsl", {{"X", 1}}).makeGlslFileName(0, out);
    EXPECT_STREQ(out.c_str(), "shaders/glsl/Blur.glsl");
    make("shaders/glsl/Blur.txt", {}).makeBnshFileName(out);
    EXPECT_STREQ(out.c_str(), "shaders/glsl/Blur.bnsh");

    // Stage 0 is _vs, 1 is _ps or _fs, 2 is _cs and 3 means no suffix was found. Without the
    // hashed form the hash is that of the text before the extension. The last case shows that a
    // stage suffix is still recognised then but stays in the hashed text: _vs.glsl gives the hash
    // of _vs and stage 0.
    struct ParseCase
    {
        const char* path;
        uint32_t hash;
        uint32_t stage;
    } cases[] = {
        {"x_0000002a_vs.glsl", 0x2A, 0},
        {"x_0000002a_ps.glsl", 0x2A, 1},
        {"x_0000002a_fs.glsl", 0x2A, 1},
        {"x_0000002a_cs.glsl", 0x2A, 2},
        {"dir\\x_0000002a_ps.glsl", 0x2A, 1},
        {"x_0000002a.glsl", 0x2A, 3},
        {"x_zz00002a_vs.glsl", 0, 0}, // reading stops at the first non-digit
        {"shader.glsl", refDjb2Path("shader"), 3},
        // Too short for the hashed form: nothing read before the text.
        {"", 0, 3},
        {"a", refDjb2Path("a"), 3},
        {".glsl", 0, 3},
        {"a.glsl", refDjb2Path("a"), 3},
        {"_vs.glsl", refDjb2Path("_vs"), 0},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        // A heap copy of exactly the text, so a read before it is caught.
        std::unique_ptr<char[]> text(new char[strlen(c.path) + 1]);
        memcpy(text.get(), c.path, strlen(c.path) + 1);
        // No case expects 1 or 9, so an output that parseFileName leaves unwritten shows up as a
        // failure.
        uint32_t hash = 1, stage = 9;
        ShaderDescription::parseFileName(text.get(), &hash, &stage);
        EXPECT_EQ(hash, c.hash);
        EXPECT_EQ(stage, c.stage);
    }

    // Round trip of makeFileName and parseFileName, with stage 3 covering the name without a
    // suffix. Blur.txt has a define, so its name carries the hash that is read back.
    for (uint32_t stage = 0; stage < 4; ++stage)
    {
        blur.makeFileName(stage, "glsl", out);
        uint32_t hash = 0, parsedStage = 9;
        ShaderDescription::parseFileName(out.c_str(), &hash, &parsedStage);
        EXPECT_EQ(hash, blur.computeHash());
        EXPECT_EQ(parsedStage, stage);
    }
}

// A stand-in for the reflection visitors: reads back what it was given.
struct ReadingFunctor
{
    std::string path;
    Vantu::vector<std::string> defines;
    Vantu::vector<int32_t> values;
    // Field names in the order reflect asked for them; the test compares the whole list, so a
    // reordered or renamed field fails.
    std::vector<std::string> visited;
    // Makes reflect take its loading path, in which the overloads below overwrite the values they
    // are handed.
    bool isReading() const { return true; }
    void reflect(std::string& v, const char* name, const void*)
    {
        visited.push_back(name);
        v = path;
    }
    void reflect(Vantu::vector<std::string>& v, const char* name, const void*)
    {
        visited.push_back(name);
        v = defines;
    }
    void reflect(Vantu::vector<int32_t>& v, const char* name, const void*)
    {
        visited.push_back(name);
        v = values;
    }
};

TEST(ShaderDescriptionTest, ReflectReadKeepsOnlyUsableDefines)
{
    vtest::AssertCapture capture;
    ReadingFunctor f;
    f.path = "shaders/glsl/X_fs.glsl";
    // Six names meet three values. The line break, the empty name, the repeated GOOD and the
    // leading digit are rejected, leaving GOOD and _ok2. GOOD keeps its first value 1, whereas
    // setDefine would have replaced it. _ok2 sits at index 4, past the end of the values.
    f.defines = {"GOOD", "A\nB", "", "GOOD", "_ok2", "9bad"};
    f.values = {1, 2, 3};
    ShaderDescription d;
    d.reflect(f);
    EXPECT_EQ(f.visited, (std::vector<std::string>{"path", "defines", "defineValues"}));
    EXPECT_STREQ(d.getPath(), "shaders/glsl/X_fs.glsl");
    ASSERT_EQ(d.getDefineCount(), 2u);
    EXPECT_STREQ(d.getDefineName(0), "GOOD");
    EXPECT_EQ(d.getDefineValue(0), 1);
    EXPECT_STREQ(d.getDefineName(1), "_ok2");
    EXPECT_EQ(d.getDefineValue(1), 0); // values shorter than the names are filled with 0
    EXPECT_EQ(capture.count(), 4u);
}

TEST(ShaderDescriptionTest, TypeName)
{
    EXPECT_EQ(ShaderDescription::getTypeName().first, 1);
    EXPECT_STREQ(ShaderDescription::getTypeName().second, "Vantu::ShaderDescription");
}

// The tests overwrite a process-wide settings object. Saving it before and restoring it after each
// test keeps one test's slot counts out of the next.
class SlotNamesTest : public testing::Test
{
protected:
    void SetUp() override { m_saved = Vantu::g_GraphicContextSettings; }
    void TearDown() override { Vantu::g_GraphicContextSettings = m_saved; }
    Vantu::GraphicContextSettings m_saved;
};

TEST_F(SlotNamesTest, TablesFollowTheSettings)
{
    vtest::AssertCapture capture;
    Vantu::GraphicContextSettings s;
    s.m_numTextureSlots[0] = 1;
    s.m_numTextureSlots[1] = 8;
    s.m_numTextureSlots[2] = 0;
    s.m_numRWBufferSlots[0] = 1;
    s.m_numRWBufferSlots[2] = 1;
    s.m_numCBufferSlots[1] = 40; // beyond the 32 default names
    // Has to come before names is constructed, because the tables take their sizes from the global
    // at that moment.
    Vantu::g_GraphicContextSettings = s;
    const ShaderSlotNames names;

    EXPECT_EQ(names.getCount(Vantu::kBindVertexAttribute, 0), 13u);
    EXPECT_EQ(names.getCount(Vantu::kBindVertexAttribute, 1), 0u);
    EXPECT_EQ(names.getName(Vantu::kBindVertexAttribute, 0, 3), StringHash("aColor"));
    // The slot exists, as the count is 13, but it has no default name and holds the zero hash. No
    // report is expected for it.
    EXPECT_EQ(names.getName(Vantu::kBindVertexAttribute, 0, 12).getValue(), 0u);
    EXPECT_EQ(names.getCount(Vantu::kBindTexture, 1), 8u);
    // No sampler count was set above: samplers follow the number of texture slots.
    EXPECT_EQ(names.getCount(Vantu::kBindSampler, 1), 8u);
    EXPECT_EQ(names.getCount(Vantu::kBindTexture, 2), 0u);
    EXPECT_EQ(names.getName(Vantu::kBindTexture, 0, 0), StringHash("vsTexture0"));
    EXPECT_EQ(names.getName(Vantu::kBindTexture, 1, 7), StringHash("uTexture7"));
    EXPECT_EQ(names.getName(Vantu::kBindRWBuffer, 2, 0), StringHash("uRWBuffer0"));
    EXPECT_EQ(names.getName(Vantu::kBindCBuffer, 1, 31), StringHash("uCBuffer31"));
    // Slot 35 lies inside the 40-slot table but past the 32 default names, so it reads as an empty
    // name and not as an error.
    EXPECT_EQ(names.getName(Vantu::kBindCBuffer, 1, 35).getValue(), 0u);
    EXPECT_EQ(capture.countExpression("_slot < 32"), 8u); // slots 32 to 39
    // Drops the eight construction reports so that the counts below cover only the out-of-range
    // calls.
    capture.clear();

    // Out of range: reported, no read outside the tables.
    EXPECT_EQ(names.getName(Vantu::kBindTexture, 2, 0).getValue(), 0u);
    // Kinds run from 0 to 5 and stages from 0 to 2, so 6 and 3 are each one past the end. These
    // fail an earlier check, which is why the slot expression below is counted just once.
    EXPECT_EQ(names.getName(6, 0, 0).getValue(), 0u);
    EXPECT_EQ(names.getName(1, 3, 0).getValue(), 0u);
    EXPECT_EQ(ShaderSlotNames::getDefaultName(0, 1, 0).getValue(), 0u);
    EXPECT_EQ(ShaderSlotNames::getDefaultName(1, 1, 32).getValue(), 0u);
    EXPECT_EQ(capture.countExpression("_slot < m_names[_type][_stage].size()"), 1u);
    EXPECT_EQ(capture.countExpression("_slot < 32"), 1u);
}

// The checks report the line that asked for the slot, not a line of their own.
TEST_F(SlotNamesTest, ReportsNameTheCallingLine)
{
    Vantu::g_GraphicContextSettings = Vantu::GraphicContextSettings{}; // no compute-stage textures
    ShaderSlotNames names;
    vtest::AssertCapture capture;
    // Each __LINE__ - 1 must stay directly below the call it refers to. A line inserted between
    // the two, even a comment, makes the expected number wrong.
    EXPECT_EQ(names.getName(Vantu::kBindTexture, 2, 0).getValue(), 0u);
    const int32_t getLine = __LINE__ - 1;
    names.setName(Vantu::kBindTexture, 2, 0, StringHash("uNowhere"));
    const int32_t setLine = __LINE__ - 1;
    EXPECT_EQ(ShaderSlotNames::getDefaultName(Vantu::kNumShaderBindingKinds, 0, 0).getValue(), 0u);
    const int32_t defaultLine = __LINE__ - 1;

    const std::vector<vtest::CapturedAssert> reports = capture.asserts();
    // The reports are compared by position, so they have to arrive in call order: get, set,
    // default name. The last one fails on its kind before any slot is looked at.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].expression, "_slot < m_names[_type][_stage].size()");
    EXPECT_EQ(reports[1].expression, "_slot < m_names[_type][_stage].size()");
    EXPECT_EQ(reports[2].expression, "validList(_type, _stage)");
    const int32_t lines[] = {getLine, setLine, defaultLine};
    for (size_t i = 0; i < reports.size(); ++i)
    {
        EXPECT_EQ(reports[i].line, lines[i]) << reports[i].expression;
        // Searches for the file name within the path, since __FILE__ may include directories that
        // depend on the build.
        EXPECT_NE(reports[i].file.find("ShaderDescriptionTest.cpp"), std::string::npos) << reports[i].file;
    }
}

TEST_F(SlotNamesTest, HashesAndCopies)
{
    // The slot-name hash, written out.
    const ShaderSlotNames names;
    // The FNV-1a starting value. Names are folded by kind, then stage, then slot, and kind 0 only
    // for stage 0; another order would give another hash.
    uint32_t h = 0x811C9DC5u;
    for (uint32_t kind = 0; kind < 6; ++kind)
        for (uint32_t stage = 0; stage < 3; ++stage)
        {
            if (kind == 0 && stage != 0)
                continue;
            for (uint32_t slot = 0; slot < names.getCount(kind, stage); ++slot)
                h = refFold(h, names.getName(kind, stage, slot).getValue());
        }
    EXPECT_EQ(names.computeHash(), h);

    // Allocated on the heap so that it can be destroyed before its copies are read; a copy sharing
    // its lists would then read freed memory.
    auto original = std::make_unique<ShaderProgramDescription>();
    original->getShaderDescription(0) = make("shaders/glsl/A_vs.glsl", {{"N", 1}});
    original->getShaderDescription(1) = make("shaders/glsl/A_fs.glsl", {});
    original->getSlotNames().setName(Vantu::kBindTexture, 1, 2, StringHash("uAlbedo"));
    // The program hash starts from the slot names and folds in stage 0 and then stage 1. Stage 2
    // was given no description, so it adds nothing.
    const uint32_t expected = refFold(refFold(original->getSlotNames().computeHash(),
                                              original->getShaderDescription(0).computeHash()),
                                      original->getShaderDescription(1).computeHash());
    EXPECT_EQ(original->computeHash(), expected);
    EXPECT_FALSE(original->hasStage(2));

    ShaderProgramDescription copy(*original);
    // Copy construction and assignment are separate code paths, so both are tried, the second on
    // an object that already has tables of its own.
    ShaderProgramDescription assigned;
    assigned = *original;
    original.reset(); // the copies own their lists
    EXPECT_EQ(copy.computeHash(), expected);
    EXPECT_EQ(assigned.getSlotNames().getName(Vantu::kBindTexture, 1, 2), StringHash("uAlbedo"));
    EXPECT_TRUE(copy.equals(assigned));
    assigned.getSlotNames().setName(Vantu::kBindTexture, 1, 2, StringHash("uOther"));
    EXPECT_FALSE(copy.equals(assigned)); // the tables take part in the hash, so in equality
}

} // namespace

#include "highlevel_cpp/1-reflect/ReflectFixture.h"

namespace {

TEST(ShaderDescriptionReflection, BinaryRoundTripKeepsPathAndDefinesButNotTheVersion)
{
    EXPECT_STREQ(ShaderDescription::s_classDesc.getName(), "Vantu::ShaderDescription");

    ShaderDescription d;
    d.setPath("shaders/basic.glsl");
    d.setDefine("TEXTURED", 1);
    d.setDefine("ALPHA_TEST", 3);
    d.setShaderVersion("330");
    const std::string bytes = vtest::writeBinary(d);

    ShaderDescription back;
    // This define must be gone after reading, which shows that loading replaces the list and does
    // not add to it.
    back.setDefine("STALE", 9);
    ASSERT_TRUE(vtest::readBinary(bytes, back));
    EXPECT_STREQ(back.getPath(), "shaders/basic.glsl");
    ASSERT_EQ(back.getDefineCount(), 2u);
    EXPECT_STREQ(back.getDefineName(0), "TEXTURED");
    EXPECT_EQ(back.getDefineValue(1), 3);
    EXPECT_STREQ(back.getShaderVersion(), ShaderDescription::kDefaultShaderVersion) << "the version is not stored";
}

} // namespace
