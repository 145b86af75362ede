// The shader library with the project's GLSL on a real context: every Basic flag word and every
// Uber and MSDF define compiles and links, programs are built once per flag word and released to
// zero, and a broken source is reported once and not rebuilt at every request.

#include "r2/Lib.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/Shader.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "rs/Timer.h"
#include "shared/opengl/1-graphics/OGLShader.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"
#include "support/TestEnvironment.h"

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
    QuietCompilerErrors() { glDebugMessageControl(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE); }
    ~QuietCompilerErrors() { glDebugMessageControl(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE); }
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
        m_files.setBasePath(vtest::sourceDir() + "/res/");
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
    }

    // A copy of the shaders in a folder of its own, which the test may break.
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
    const std::string root = copyShaders();
    const std::string uberFs = root + "shaders/glsl/Uber_fs.glsl";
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
    fs::remove_all(root);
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

} // namespace
