// The shader library without a GPU: the defines of a flag word, the per-draw uniforms against a
// program of plain parameters, and the whole-file text helpers.

#include "r2/Lib.h"

#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "rd/Vars.h"
#include "rs/Timer.h"
#include "rs/Trace.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Copies the C strings into std::string so that the comparisons below are by text. Two vectors of
// const char* would compare addresses, and equal names stored in different places would differ.
Names names(const std::vector<const char*>& list)
{
    return Names(list.begin(), list.end());
}

// The same two vectors serve every call here, so getShaderDefines has to empty them before it
// fills them: the loop would otherwise still find HAS_GLITCH from the first call.
TEST(ShaderLib, DefinesOfAFlagWordInEachStagesOrder)
{
    std::vector<const char*> vs, fs;
    r2::getShaderDefines(0x200, vs, fs);
    EXPECT_EQ(names(vs), Names{});
    EXPECT_EQ(names(fs), Names{"HAS_GLITCH"});

    // Words that name nothing: 0x40000 and 0x80000 are options that count only together with
    // 0x20000, and 0xFF800000 holds bits 23 to 31, above the last define at bit 22.
    for (uint32_t orphan : {0x40000u, 0x80000u, 0xFF800000u, 0u})
    {
        r2::getShaderDefines(orphan, vs, fs);
        EXPECT_TRUE(vs.empty() && fs.empty()) << std::hex << orphan;
    }

    // The expected order is that of the define list, not of the bits: HAS_DISSOLVE comes from
    // 0x20000, bit 17, yet stands fifteenth. The vertex stage gets eight of the names in the same
    // relative order.
    r2::getShaderDefines(0xFFFFFFFFu, vs, fs);
    EXPECT_EQ(names(vs), (Names{"VERTEX_COLOR", "UNIFORM_COLOR", "TEXTURE", "PREMUL_ALPHA", "KILL_ALPHA",
                                "TEXTURE_ALPHA_ONLY", "HAS_FXAA", "HAS_DITHERING"}));
    // Every one of the 23 bits reaches the fragment stage.
    EXPECT_EQ(names(fs), (Names{"VERTEX_COLOR",      "UNIFORM_COLOR",      "TEXTURE",        "PREMUL_ALPHA",
                                "KILL_ALPHA",        "TEXTURE_ALPHA_ONLY", "HAS_GBLUR",      "HAS_BLOOM",
                                "HAS_RGB_OFFSET",    "HAS_GLITCH",         "HAS_DISPLACE",   "HAS_COLOR_MATRIX",
                                "HAS_COLOR_ADD",     "HAS_FXAA",           "HAS_DISSOLVE",   "DISSOLVE_USE_TEXTURE",
                                "RENDER_NOISE",      "HAS_DITHERING",      "HAS_DISTORTION", "HAS_CHROMATIC_ABERRATION",
                                "HAS_BLOOM_PYRAMID", "HAS_VIGNETTE",       "HAS_RENDER_RES"}));
    // With every bit set this is the longest list a flag word can give, so a new define that
    // outgrows the room in a ShaderDescription fails here first.
    EXPECT_LE(fs.size(), Vantu::ShaderDescription::MAX_DEFINES);

    // The counterpart of the orphans above: once 0x20000 is present, the option bit 0x40000 yields
    // its own define.
    r2::getShaderDefines(0x20000 | 0x40000, vs, fs);
    EXPECT_EQ(names(fs), (Names{"HAS_DISSOLVE", "RENDER_NOISE"}));
}

// Numbers outside the families give null instead of an index past a table, and family 0 has no
// cache, while 1 and 2 each keep their own so that equal flag words cannot collide.
TEST(ShaderLib, FamiliesAndFiltersByNumber)
{
    EXPECT_EQ(r2::getShader(3, 0), nullptr);
    EXPECT_EQ(r2::getShader(-1, 0), nullptr);
    EXPECT_EQ(r2::getProgramCache(0), nullptr);
    EXPECT_NE(r2::getProgramCache(1), r2::getProgramCache(2));
    EXPECT_STREQ(r2::kShaderFamilyNames[r2::SF_MSDF], "MSDF");
    EXPECT_EQ(r2::texFilterBits(r2::TF_LINEAR), 0u);
    EXPECT_EQ(r2::texFilterBits(r2::TF_ANISOTROPIC), 0xA00u);
    EXPECT_EQ(r2::texFilterBits(r2::TF_INHERIT), 0x1500u);
}

// A parameter over a buffer of its own, read back by the test.
class PlainParam : public Vantu::ShaderParam
{
public:
    // The buffer holds element size times count bytes, 16 for one SP_FLOAT4, and starts as 0xCD so
    // that a test can tell untouched bytes from written zeros. The base class writes through the
    // registered pointer, so m_bytes must not be resized afterwards.
    PlainParam(const char* name, int32_t type, uint16_t count)
        : ShaderParam(name, type, count, nullptr), m_bytes(size_t(getElementSize(type)) * count, 0xCD)
    {
        addDataBuffer(m_bytes.data());
    }
    // There is no context to send to; the values stay in m_bytes, where floats() and ints() read
    // them.
    void upload() override {}
    const float* floats() const { return reinterpret_cast<const float*>(m_bytes.data()); }
    const int32_t* ints() const { return reinterpret_cast<const int32_t*>(m_bytes.data()); }
    std::vector<uint8_t> m_bytes;
};

class PlainProgram : public Vantu::ShaderProgram
{
public:
    // The count is the room in elements, which matters for array types. The program receives the
    // parameter, and the returned pointer serves the test only for reading back.
    PlainParam* add(const char* name, int32_t type, uint16_t count = 1)
    {
        auto* p = new PlainParam(name, type, count);
        addParam(p);
        return p;
    }
};

class ShaderUniforms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is a global, so it is saved here and put back in TearDown; a fixed 10.0 makes
        // the expected uTime exact.
        m_savedNow = rs::Timer::now;
        rs::Timer::now = 10.0;
        // Reports already given are remembered beyond one test; without this, an earlier test
        // could silence the one a later test counts.
        rs::clearWarned();
    }
    void TearDown() override { rs::Timer::now = m_savedNow; }

    double m_savedNow = 0;
    PlainProgram m_program;
    rd::Vars m_values;
};

TEST_F(ShaderUniforms, TimeTakesTheOffsetAndRenderResTheTarget)
{
    PlainParam* time = m_program.add("uTime", Vantu::SP_FLOAT);
    PlainParam* offset = m_program.add("uTimeOffset", Vantu::SP_FLOAT);
    PlainParam* res = m_program.add("uRenderRes", Vantu::SP_FLOAT2);
    // Null values are allowed: the time then goes in without an offset, and the target size still
    // arrives.
    r2::applyUniforms(&m_program, nullptr, 426, 240);
    EXPECT_FLOAT_EQ(time->floats()[0], 10.0f);
    EXPECT_FLOAT_EQ(res->floats()[0], 426.0f);
    EXPECT_FLOAT_EQ(res->floats()[1], 240.0f);

    // uTime becomes now plus offset, 10.0 + 2.5 = 12.5.
    m_values.setFloat("uTimeOffset", 2.5f);
    r2::applyUniforms(&m_program, &m_values, 1, 1);
    EXPECT_FLOAT_EQ(time->floats()[0], 12.5f);
    EXPECT_FLOAT_EQ(offset->floats()[0], 2.5f) << "the offset also reaches a uniform of its own name";
}

TEST_F(ShaderUniforms, ValuesFeedTheirUniformByTypeAndSize)
{
    float twelve[12];
    for (int i = 0; i < 12; ++i)
        twelve[i] = float(i + 1);
    float sixteen[16];
    for (int i = 0; i < 16; ++i)
        sixteen[i] = float(100 + i);
    const int32_t ints[3] = {7, 8, 9};
    m_values.setFloatArray("uQuads", twelve, 12);
    m_values.setFloatArray("uTriples", twelve, 12);
    m_values.setFloatArray("uLong", twelve, 12);
    m_values.setFloatArray("uMatrix", sixteen, 16);
    m_values.setIntArray("uIndices", ints, 3);
    m_values.setFloat("uOne", 0.25f);

    PlainParam* quads = m_program.add("uQuads", Vantu::SP_FLOAT4_ARRAY, 8);
    PlainParam* triples = m_program.add("uTriples", Vantu::SP_FLOAT3_ARRAY, 8);
    PlainParam* shortArray = m_program.add("uLong", Vantu::SP_FLOAT_ARRAY, 5);
    PlainParam* matrix = m_program.add("uMatrix", Vantu::SP_MAT4);
    PlainParam* indices = m_program.add("uIndices", Vantu::SP_INT3);
    PlainParam* one = m_program.add("uOne", Vantu::SP_FLOAT);
    vtest::AssertCapture asserts;
    r2::applyUniforms(&m_program, &m_values, 1, 1);
    EXPECT_EQ(asserts.count(), 0u);

    // The element count follows from the uniform's type: 12 floats make 12 / 4 = 3 vec4 or 12 / 3
    // = 4 vec3, both below the room of 8.
    EXPECT_EQ(quads->getCurrentElementCount(), 3);
    EXPECT_EQ(triples->getCurrentElementCount(), 4);
    // Triples lie packed: with padding to four floats, the twelfth value would land at index 14
    // instead of 11.
    EXPECT_FLOAT_EQ(triples->floats()[11], 12.0f);
    EXPECT_EQ(shortArray->getCurrentElementCount(), 5) << "clamped to the uniform's room";
    EXPECT_FLOAT_EQ(shortArray->floats()[4], 5.0f);
    // A transposed copy would already show at index 1, with 104 instead of 101.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(matrix->floats()[i], 100.0f + i) << "in order, not transposed";
    EXPECT_EQ(indices->ints()[2], 9);
    EXPECT_FLOAT_EQ(one->floats()[0], 0.25f);
}

TEST_F(ShaderUniforms, AValueOfTheWrongKindOrSizeIsReportedOnceAndSkipped)
{
    // Values come from prefab files: a lone float feeding a vec4, a text feeding a float, an
    // integer feeding a float and a short array feeding a matrix are never read past their end.
    m_values.setFloat("uColorAdd", 1.0f);
    m_values.setString("uDissolveProgress", "half");
    m_values.setInt("uPass", 3);
    const float three[3] = {1, 2, 3};
    m_values.setFloatArray("uColorMatrix", three, 3);
    PlainParam* colorAdd = m_program.add("uColorAdd", Vantu::SP_FLOAT4);
    PlainParam* progress = m_program.add("uDissolveProgress", Vantu::SP_FLOAT);
    PlainParam* pass = m_program.add("uPass", Vantu::SP_FLOAT);
    PlainParam* matrix = m_program.add("uColorMatrix", Vantu::SP_MAT4);
    // Sixteen bytes are the four floats of uColorAdd, still holding the fill of PlainParam.
    const std::vector<uint8_t> untouched(16, 0xCD);

    std::vector<std::string> lines;
    rs::traceHook = [&lines](const char* text) { lines.emplace_back(text); };
    vtest::AssertCapture asserts;
    // Two draws with four bad values each would give eight lines if the reports were not
    // remembered.
    r2::applyUniforms(&m_program, &m_values, 1, 1);
    r2::applyUniforms(&m_program, &m_values, 1, 1);
    // The hook refers to the local vector, so it must be cleared before that vector goes out of
    // scope.
    rs::traceHook = nullptr;
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_EQ(lines.size(), 4u) << "one report per value, not per draw";
    EXPECT_EQ(std::vector<uint8_t>(colorAdd->m_bytes.begin(), colorAdd->m_bytes.end()), untouched);
    EXPECT_FALSE(colorAdd->isDirty());
    EXPECT_FALSE(progress->isDirty());
    EXPECT_FALSE(pass->isDirty());
    EXPECT_FALSE(matrix->isDirty());
}

TEST_F(ShaderUniforms, WithoutBoundTexturesTheResolutionsKeepTheirValues)
{
    PlainParam* res0 = m_program.add("uTexResolution0", Vantu::SP_FLOAT2);
    PlainParam* inv1 = m_program.add("uInvTexResolution1", Vantu::SP_FLOAT2);
    r2::applyUniforms(&m_program, nullptr, 1, 1);
    EXPECT_FALSE(res0->isDirty());
    EXPECT_FALSE(inv1->isDirty());
    // A null program is accepted too, and the call simply returns.
    r2::applyUniforms(nullptr, &m_values, 1, 1);
}

class TextFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/r2-text-files/";
        // Clears what an interrupted earlier run may have left, so that missing.txt is really
        // missing.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::string m_root;
    Vantu::WinFileMgr m_files;
};

TEST_F(TextFiles, RoundTripBelowTheDataFolder)
{
    // The zero is appended as a char because a literal containing it would be cut there. All 31
    // bytes must survive, so neither direction may rely on a terminator.
    const std::string text = std::string("line one\nline two\n") + '\0' + "after a zero";
    EXPECT_TRUE(r2::writeTextFile("note.txt", text));
    EXPECT_EQ(r2::readTextFile("note.txt"), text);
    EXPECT_TRUE(r2::writeTextFile("empty.txt", ""));
    // An empty file, a missing one and a null name all read as the empty string; a caller cannot
    // tell them apart by the result.
    EXPECT_EQ(r2::readTextFile("empty.txt"), "");
    EXPECT_EQ(r2::readTextFile("missing.txt"), "");
    EXPECT_EQ(r2::readTextFile(nullptr), "");
}

TEST_F(TextFiles, AFailedCreateOrWriteIsReportedAndFalse)
{
    // The temporary stream closes at the end of the statement, so the file exists before the write
    // below tries to use it as a folder.
    std::ofstream(m_root + "plain") << "a file, not a folder";
    std::vector<std::string> lines;
    rs::traceHook = [&lines](const char* text) { lines.emplace_back(text); };
    vtest::AssertCapture asserts;
    EXPECT_FALSE(r2::writeTextFile("plain/inside.txt", "x")) << "a parent that is no folder";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Error cannot create file! plain/inside.txt"), std::string::npos);

    // A full device accepts the open and refuses the bytes.
    if (std::filesystem::exists("/dev/full"))
    {
        // Only the base path moves to /dev/; TearDown deletes by m_root and so still removes just
        // the test's own folder.
        m_files.setBasePath("/dev/");
        EXPECT_FALSE(r2::writeTextFile("full", std::string(1 << 16, 'x')));
        EXPECT_EQ(lines.size(), 2u);
    }
    rs::traceHook = nullptr;
}

} // namespace
