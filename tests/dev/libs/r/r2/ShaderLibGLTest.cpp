// The shader library with the project's GLSL on a real context: every Basic flag word and every
// Uber and MSDF define compiles and links, programs are built once per flag word and released to
// zero, and a broken source is reported once and not rebuilt at every request.

#include "r2/Lib.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/Shader.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "r2/RenderContext.h"
#include "r2/Sprite.h"
#include "rs/Timer.h"
#include "shared/opengl/1-graphics/OGLShader.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"
#include "support/TestEnvironment.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace Vantu;
namespace fs = std::filesystem;

std::string first(const vtest::AssertCapture& asserts)
{
    const auto all = asserts.asserts();
    return all.empty() ? std::string() : all[0].expression + ": " + all[0].message;
}

// The compiler's own reports of the sources a test breaks on purpose are not test failures.
struct QuietCompilerErrors
{
    QuietCompilerErrors()
    {
        glDebugMessageControl(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    }
    ~QuietCompilerErrors()
    {
        glDebugMessageControl(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    }
};

// Reports of the shader classes only (start-up also loads the default font, which tests lack).
size_t shaderReports(const vtest::AssertCapture& asserts)
{
    size_t n = 0;
    for (const vtest::CapturedAssert& a : asserts.asserts())
        n += a.file.find("Shader") != std::string::npos || a.message.find("SHADER") != std::string::npos;
    return n;
}

class ShaderLibGLTest : public vtest::OGLTest
{
protected:
    void SetUp() override
    {
        OGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_files.init();
        // A copy: the program binary cache writes below the data folder.
        m_root = copyShaders();
    }
    void TearDown() override
    {
        if (!m_backend)
        {
            OGLTest::TearDown();
            return;
        }
        r2::releaseShaders();
        m_backend->DeletePendingObjects();
        EXPECT_EQ(ShaderProgResMgr::getSingleton()->getResourceCount(), 0u) << "every program released to zero";
        for (uint8_t stage = 0; stage < kNumShaderStages; ++stage)
            EXPECT_EQ(ShaderResMgr::getSingleton(stage)->getResourceCount(), 0u);
        OGLTest::TearDown();
        fs::remove_all(m_root);
    }

    // A copy of the shaders in a folder of its own, which the test may break; the data folder.
    std::string copyShaders()
    {
        const std::string root = vtest::tempRoot() + "/shaderlib-" +
                                 testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(root);
        fs::create_directories(root + "shaders");
        fs::copy(vtest::sourceDir() + "/res/shaders/glsl", root + "shaders/glsl", fs::copy_options::recursive);
        m_files.setBasePath(root);
        return root;
    }

    WinFileMgr m_files;
    WinTextureLoader m_loader;
    std::string m_root;
};

TEST_F(ShaderLibGLTest, EveryBasicFlagWordLinksAtStartUp)
{
    vtest::AssertCapture asserts;
    r2::init();
    EXPECT_EQ(shaderReports(asserts), 0u) << first(asserts);
    EXPECT_EQ(Graphic::getBasicShaderCount(), 64u);
    for (int flags = 0; flags < 64; ++flags)
    {
        ShaderProgram* p = r2::getShader(r2::SF_BASIC, flags);
        ASSERT_NE(p, nullptr) << flags;
        EXPECT_FALSE(p->isFailed()) << flags;
        // The table holds exactly its own use and load.
        EXPECT_EQ(ResHBase::getUseCount(p), 1u) << flags;
        EXPECT_EQ(ResHBase::getLoadCount(p), 1u) << flags;
    }
    EXPECT_EQ(r2::getShader(r2::SF_BASIC, 64), nullptr);
    EXPECT_EQ(r2::getShader(r2::SF_CUSTOM, 0), nullptr);
    // The draw interface finds the uniform colour it sets on every program that has the flag.
    EXPECT_GE(r2::getShader(r2::SF_BASIC, r2::kShaderUniformColor | r2::kShaderTexture)->getParamIndex("uColor"), 0);
    EXPECT_NE(r2::getFamilyDescription(r2::SF_UBER), nullptr);
    EXPECT_EQ(r2::getProgramCache(r2::SF_UBER)->size(), 0u) << "Uber programs wait for their first request";
}

TEST_F(ShaderLibGLTest, UberProgramsAreBuiltOncePerFlagWordWithTheirDefines)
{
    vtest::AssertCapture asserts;
    ShaderProgram* glitch = r2::getShader(r2::SF_UBER, 0x200);
    ASSERT_NE(glitch, nullptr);
    EXPECT_EQ(r2::getShader(r2::SF_UBER, 0x200), glitch);
    EXPECT_EQ(r2::getShader(r2::SF_UBER, 0x200 | 0x1000000), glitch) << "bits above the table make no program";
    EXPECT_EQ(r2::getProgramCache(r2::SF_UBER)->size(), 1u);
    EXPECT_EQ(ResHBase::getUseCount(glitch), 1u);
    EXPECT_EQ(ResHBase::getLoadCount(glitch), 1u);
    const ShaderDescription& vs = glitch->getShader(0)->getDescription();
    const ShaderDescription& fsd = glitch->getShader(1)->getDescription();
    EXPECT_EQ(vs.getDefineCount(), 0u);
    ASSERT_EQ(fsd.getDefineCount(), 1u);
    EXPECT_STREQ(fsd.getDefineName(0), "HAS_GLITCH");
    EXPECT_STREQ(fsd.getPath(), "shaders/glsl/Uber_fs.glsl");
    EXPECT_EQ(asserts.count(), 0u) << first(asserts);
}

TEST_F(ShaderLibGLTest, EveryUberAndMsdfDefineCompilesAndLinks)
{
    vtest::AssertCapture asserts;
    const uint32_t base = r2::kShaderTexture | r2::kShaderUniformColor;
    std::vector<uint32_t> words;
    for (uint32_t bit = 1; bit <= 0x400000; bit <<= 1)
        words.push_back(base | bit);
    words.push_back(base | 0x20000 | 0x40000 | 0x80000); // dissolve with both of its options
    words.push_back(r2::kShaderFlagsMask & ~r2::kShaderTextureAlphaOnly);
    words.push_back(r2::kShaderFlagsMask);
    words.push_back(0x32); // the picking pass
    words.push_back(0);
    for (uint32_t flags : words)
    {
        ShaderProgram* p = r2::getShader(r2::SF_UBER, int(flags));
        EXPECT_NE(p, nullptr) << std::hex << flags;
    }
    for (uint32_t flags : {0u, 0x4u, 0x6u, 0x7u, 0xFu, 0x16u, 0x32u, 0x6u | 0x800u | 0x200000u})
        EXPECT_NE(r2::getShader(r2::SF_MSDF, int(flags)), nullptr) << std::hex << flags;
    EXPECT_EQ(asserts.count(), 0u) << asserts.count() << " reports, first: " << first(asserts);
    // The effect uniforms are where the effect records write them.
    ShaderProgram* blur = r2::getShader(r2::SF_UBER, int(base | r2::kShaderGBlur));
    for (const char* name : {"uKernel", "uSampleOffsetsXY", "uNbSamples"})
        EXPECT_GE(blur->getParamIndex(name), 0) << name;
    ShaderProgram* vignette = r2::getShader(r2::SF_UBER, int(base | r2::kShaderVignette | r2::kShaderRenderRes));
    for (const char* name : {"uVignetteAmount", "uVignetteColor", "uRenderRes"})
        EXPECT_GE(vignette->getParamIndex(name), 0) << name;
}

TEST_F(ShaderLibGLTest, ABrokenSourceIsReportedOnceAndRetriedOnlyWhenItChanges)
{
    const std::string uberFs = m_root + "shaders/glsl/Uber_fs.glsl";
    std::stringstream good;
    good << std::ifstream(uberFs).rdbuf();
    std::ofstream(uberFs) << "this is not GLSL;\n";

    QuietCompilerErrors quiet;
    vtest::AssertCapture asserts;
    EXPECT_EQ(r2::getShader(r2::SF_UBER, 0x4), nullptr);
    const uint64_t compiles = OGLShader::getCompileCount();
    const uint32_t reports = asserts.count();
    EXPECT_GE(reports, 1u);
    EXPECT_EQ(r2::getProgramCache(r2::SF_UBER)->count(0x4), 0u) << "no entry for a failed build";
    for (int frame = 0; frame < 3; ++frame)
    {
        ++rs::Timer::frameCount;
        EXPECT_EQ(r2::getShader(r2::SF_UBER, 0x4), nullptr);
        EXPECT_EQ(r2::getShader(r2::SF_UBER, 0x4), nullptr);
    }
    EXPECT_EQ(asserts.count(), reports) << "not rebuilt while the source is unchanged";
    EXPECT_EQ(OGLShader::getCompileCount(), compiles);
    m_backend->DeletePendingObjects();
    EXPECT_EQ(ShaderProgResMgr::getSingleton()->getResourceCount(), 0u) << "the failed program was given back";

    // Mended on disk: the next frame builds it.
    std::ofstream(uberFs) << good.str();
    fs::last_write_time(uberFs, fs::last_write_time(uberFs) + std::chrono::seconds(2));
    EXPECT_EQ(r2::getShader(r2::SF_UBER, 0x4), nullptr) << "looked at once per frame";
    ++rs::Timer::frameCount;
    EXPECT_NE(r2::getShader(r2::SF_UBER, 0x4), nullptr);
    EXPECT_EQ(asserts.count(), reports);
}

// A source that cannot be read is said once, with its file and why, however many programs load
// it, until the file changes: at start-up 64 Basic programs read one fragment source.
TEST_F(ShaderLibGLTest, AnUnreadableSourceIsReportedOnceAcrossEveryProgramThatReadsIt)
{
    const std::string basicFs = m_root + "shaders/glsl/Basic_fs.glsl";
    fs::remove(basicFs);
    ASSERT_EQ(mkfifo(basicFs.c_str(), 0600), 0);
    QuietCompilerErrors quiet;
    vtest::AssertCapture asserts;
    testing::internal::CaptureStdout();
    r2::init();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(asserts.countMessage("Failed to load 'shaders/glsl/Basic_fs.glsl': not a regular file"), 1u)
        << first(asserts);
    EXPECT_EQ(asserts.countMessage("Program Link FAILED: 'Basic_vs.glsl - Basic_fs.glsl'"), 1u)
        << "the first program that lacks the stage says so, the others keep it in their logs";
    for (const char* text : {"not a regular file", "Program Link FAILED"})
    {
        size_t printed = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++printed;
        EXPECT_EQ(printed, 1u) << text << "\n" << out;
    }

    // Uber programs of several flag words read one source too; the reason follows the file.
    const std::string uberFs = m_root + "shaders/glsl/Uber_fs.glsl";
    std::stringstream good;
    good << std::ifstream(uberFs).rdbuf();
    fs::remove(uberFs);
    for (int flags : {0x4, 0x6, 0x200})
        EXPECT_EQ(r2::getShader(r2::SF_UBER, flags), nullptr);
    const char* const missing = "Failed to load 'shaders/glsl/Uber_fs.glsl': No such file or directory";
    EXPECT_EQ(asserts.countMessage(missing), 1u) << first(asserts);
    fs::create_directories(uberFs);
    EXPECT_EQ(r2::getShader(r2::SF_UBER, 0x14), nullptr);
    EXPECT_EQ(asserts.countMessage("Failed to load 'shaders/glsl/Uber_fs.glsl': not a regular file"), 1u)
        << "a folder in its place is a change";
    // Mended, read, and broken again: said again.
    m_backend->DeletePendingObjects();
    fs::remove(uberFs);
    std::ofstream(uberFs) << good.str();
    ++rs::Timer::frameCount;
    EXPECT_NE(r2::getShader(r2::SF_UBER, 0x4), nullptr);
    fs::remove(uberFs);
    EXPECT_EQ(r2::getShader(r2::SF_UBER, 0x24), nullptr);
    EXPECT_EQ(asserts.countMessage(missing), 2u);
}

// A sprite left without its program says so once, not at every frame it is drawn.
TEST_F(ShaderLibGLTest, ASpriteWithoutItsProgramSaysSoOnce)
{
    const std::string uberFs = m_root + "shaders/glsl/Uber_fs.glsl";
    std::ofstream(uberFs) << "this is not GLSL;\n";
    QuietCompilerErrors quiet;
    vtest::AssertCapture asserts;
    r2::Sprite a;
    r2::Sprite b;
    a.shader = b.shader = r2::SF_UBER;
    r2::RenderContext ctx;
    ctx.pass = r2::Pass_Basic;
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 4; ++frame)
    {
        ++rs::Timer::frameCount;
        EXPECT_EQ(a.pickShader(&ctx), nullptr);
        EXPECT_EQ(b.pickShader(&ctx), nullptr);
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("no basic shader with such flags"); at != std::string::npos;
         at = out.find("no basic shader with such flags", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out;
}

TEST_F(ShaderLibGLTest, ProgramsLoadedByNameAreTheCallers)
{
    QuietCompilerErrors quiet;
    vtest::AssertCapture asserts;
    ShaderProgram* p = r2::loadShader("Uber", {"TEXTURE", "HAS_GLITCH"});
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->getShader(0)->getDescription().getShaderVersion(), "140");
    EXPECT_EQ(p->getShader(0)->getDescription().getDefineCount(), 2u) << "each define in both stages";
    EXPECT_EQ(ResHBase::getUseCount(p), 1u);
    ShaderProgram::release(p);
    EXPECT_EQ(r2::loadShaderProgram("Missing_vs.glsl", "Missing_fs.glsl", "140", {}), nullptr);
    EXPECT_GE(asserts.count(), 1u) << "the missing file is reported";
}

// Pixels drawn with the library's programs through the draw interface, as sprites draw: one
// strip of four vertices of position and texture coordinates, the program chosen by the caller.
class ShaderPixelsGLTest : public ShaderLibGLTest
{
protected:
    void SetUp() override
    {
        ShaderLibGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_devices->setCurrentSize(kWidth, kHeight);
        r2::init();
        // Left texel red at alpha 0.25, right texel green, opaque.
        m_texture = rgbaTexture(2, 1, {0xFF000040, 0x00FF00FF}, 0x1500);
        m_graphic.begin();
    }
    void TearDown() override
    {
        Graphic::setShaderProgram(nullptr);
        Graphic::setTexture(1, 0, nullptr);
        Graphic::setVertexFormat(0);
        Graphic::resetStates();
        ShaderLibGLTest::TearDown();
    }

    void quad(ShaderProgram* program, float x, float y, float w, float h, float z, Texture* texture)
    {
        ASSERT_NE(program, nullptr);
        Graphic::setVertexFormat(kVertexFormatPosition | kVertexFormatTexcoord0);
        Graphic::setTexture(1, 0, texture);
        Graphic::setShaderProgram(program);
        const float v[4 * 5] = {x, y, z, 0, 0, x + w, y, z, 1, 0, x, y + h, z, 0, 1, x + w, y + h, z, 1, 1};
        m_graphic.drawPrimitives(uint8_t(PrimitiveType::TriangleStrip), 2, v);
        Graphic::setShaderProgram(nullptr);
    }
    static void setColor(ShaderProgram* program, float r, float g, float b, float a)
    {
        const float c[4] = {r, g, b, a};
        ASSERT_NE(program->getParam("uColor"), nullptr);
        program->getParam("uColor")->setFloats(c, 1);
    }
    // 0xRRGGBB of the logical pixel (x, y), top-left origin.
    static uint32_t rgb(int x, int y) { return readPixel(x, kHeight - 1 - y) >> 8; }

    Graphic m_graphic;
    Texture* m_texture = nullptr;
};

TEST_F(ShaderPixelsGLTest, BasicAndUberProgramsDrawTheExpectedPixels)
{
    vtest::AssertCapture asserts;
    m_graphic.setBlendMode(TT_OPAQUE);
    m_graphic.applyBlendMode();
    for (int family : {int(r2::SF_BASIC), int(r2::SF_UBER)})
    {
        const float y = family == r2::SF_BASIC ? 0.0f : 64.0f;
        // Texture alone: both texels as they are (drawn opaque).
        quad(r2::getShader(family, r2::kShaderTexture), 0, y, 64, 16, 0, m_texture);
        EXPECT_EQ(rgb(16, y + 8), 0xFF0000u) << family;
        EXPECT_EQ(rgb(48, y + 8), 0x00FF00u) << family;
        // Uniform colour tints; kill alpha drops the texel at alpha 0.25 only.
        ShaderProgram* tinted = r2::getShader(family,
                                              r2::kShaderTexture | r2::kShaderUniformColor | r2::kShaderKillAlpha);
        setColor(tinted, 1.0f, 0.5f, 1.0f, 1.0f);
        quad(tinted, 0, y + 16, 64, 16, 0, m_texture);
        EXPECT_EQ(rgb(16, y + 24), 0x000000u) << family << ": the cleared background shows through";
        EXPECT_EQ(rgb(48, y + 24) & 0xFF00FFu, 0u) << family;
        EXPECT_NEAR(int(rgb(48, y + 24) >> 8 & 0xFF), 128, 1) << family;
        // Picking: the id colour wherever the texture's alpha passes, the texture's colour unused.
        ShaderProgram* picking = r2::getShader(family, 0x32);
        setColor(picking, 0.2f, 0.4f, 0.6f, 1.0f);
        quad(picking, 0, y + 32, 64, 16, 0, m_texture);
        EXPECT_EQ(rgb(16, y + 40), 0x000000u) << family;
        EXPECT_EQ(rgb(48, y + 40), 0x336699u) << family;
    }
    // A colour matrix swapping red and green (column-major, as the effect records send it).
    ShaderProgram* matrix = r2::getShader(r2::SF_UBER, r2::kShaderTexture | r2::kShaderColorMatrix);
    const float swap[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_NE(matrix->getParam("uColorMatrix"), nullptr);
    matrix->getParam("uColorMatrix")->setMatrix(swap, AL_COLUMN_MAJOR);
    quad(matrix, 0, 128, 64, 16, 0, m_texture);
    EXPECT_EQ(rgb(48, 136), 0xFF0000u);
    EXPECT_EQ(shaderReports(asserts), 0u) << first(asserts);
}

TEST_F(ShaderPixelsGLTest, EveryFamilyPlacesVerticesIdenticallyForTheDepthEqualPass)
{
    // The early-depth pass writes depth with the Basic program; the depth-equal pass draws with
    // another family and must meet every one of those depths exactly, also under a rotation, a
    // scale and a depth that round in the last bit.
    DepthStateDesc write;
    write.m_flags = DepthStateDesc::kDepthWrite;
    write.m_compare = kCompareLessEqual;
    DepthStateDesc equal;
    equal.m_flags = 0;
    equal.m_compare = kCompareEqual;
    const DepthStateIdx writeState = GraphicContext::CreateDepthState(write);
    const DepthStateIdx equalState = GraphicContext::CreateDepthState(equal);
    m_graphic.setBlendMode(TT_OPAQUE);
    m_graphic.applyBlendMode();
    const uint32_t opaqueWhite = 0xFFFFFFFF;
    Texture* white = rgbaTexture(1, 1, {opaqueWhite});

    struct Pass
    {
        int family;
        uint32_t flags;
        float zShift = 0.0f; // the control: a depth off by a little fails the test everywhere
    } const passes[] = {{r2::SF_BASIC, r2::kShaderTexture | r2::kShaderUniformColor, 0.01f},
                        {r2::SF_UBER, r2::kShaderTexture | r2::kShaderUniformColor},
                        {r2::SF_UBER, r2::kShaderTexture | r2::kShaderUniformColor | r2::kShaderColorAdd},
                        {r2::SF_MSDF, r2::kShaderUniformColor},
                        {r2::SF_BASIC, r2::kShaderTexture | r2::kShaderUniformColor}};
    for (const Pass& pass : passes)
    {
        m_graphic.clear(Color(0, 0, 0, 1), true, true, true);
        m_graphic.pushState();
        m_graphic.translate(128.3f, 121.7f, 0.0f);
        m_graphic.rotateZ(17.3f);
        m_graphic.scale(1.37f, 0.91f, 1.0f);
        Graphic::setDepthState(writeState);
        ShaderProgram* early = r2::getShader(r2::SF_BASIC,
                                             r2::kShaderTexture | r2::kShaderUniformColor | r2::kShaderKillAlpha);
        setColor(early, 1, 0, 0, 1);
        quad(early, -60.1f, -50.3f, 120.7f, 100.9f, 0.3337f, white);
        Graphic::setDepthState(equalState);
        ShaderProgram* second = r2::getShader(pass.family, int(pass.flags));
        ASSERT_NE(second, nullptr);
        setColor(second, 0, 1, 0, 1);
        quad(second, -60.1f, -50.3f, 120.7f, 100.9f, 0.3337f + pass.zShift, white);
        m_graphic.popState();
        const std::vector<uint8_t> pixels = readPixels(0, 0, kWidth, kHeight);
        size_t red = 0, green = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            red += pixels[i] > 128;
            green += pixels[i + 1] > 128;
        }
        if (pass.zShift != 0.0f)
        {
            EXPECT_EQ(green, 0u) << "the depth test is in force";
            EXPECT_GT(red, 5000u);
            continue;
        }
        EXPECT_GT(green, 5000u) << pass.family;
        EXPECT_EQ(red, 0u) << "family " << pass.family << " flags 0x" << std::hex << pass.flags
                           << ": pixels whose depth the second program missed";
    }
    Graphic::setDepthState(DepthStateIdx());
}

} // namespace
