#pragma once
// What the framework's GL tests share, so that each test file keeps only what it does apart:
// read-back of the window's pixels with a top-left origin, and a current Graphic over either the
// hand-linked basic programs or the framework started over a per-test copy of the real shaders,
// each torn down in the order the back end needs (shaders and states released before the
// context goes).

#include "r2/Lib.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

// 8-bit colour channels of one window pixel.
struct Rgb
{
    int r, g, b;
};

// Reads the window as the framework draws it: logical pixel (x, y), row 0 at the top.
class PixelGLTest : public OGLTest
{
protected:
    static Rgb at(int x, int y)
    {
        const uint32_t p = readPixel(x, kHeight - 1 - y);
        return {int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF)};
    }
    static void expectPixel(int x, int y, Rgb e, const std::string& what, int tolerance = 2)
    {
        const Rgb got = at(x, y);
        EXPECT_NEAR(got.r, e.r, tolerance) << what << " at " << x << ", " << y;
        EXPECT_NEAR(got.g, e.g, tolerance) << what << " at " << x << ", " << y;
        EXPECT_NEAR(got.b, e.b, tolerance) << what << " at " << x << ", " << y;
    }
};

// The framework's fixed-function stand-ins for its shaders: every basic program linked by hand
// and installed, a current Graphic, and no files.
class BasicShaderGLTest : public PixelGLTest
{
protected:
    // Every combination of the four basic-shader flags.
    static constexpr uint32_t kBasicShaderCombinations = 16;

    void SetUp() override
    {
        OGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_devices->setCurrentSize(kWidth, kHeight);
        for (uint32_t flags = 0; flags < kBasicShaderCombinations; ++flags)
        {
            m_basic.push_back(std::make_unique<BasicProgram>(flags));
            Vantu::Graphic::setBasicShader(flags, m_basic.back().get());
        }
        m_graphic = std::make_unique<Vantu::Graphic>();
        Vantu::Graphic::setCurrent(m_graphic.get());
    }
    void TearDown() override
    {
        Vantu::Graphic::setCurrent(nullptr);
        m_graphic.reset();
        Vantu::Graphic::releaseBasicShaders();
        Vantu::Graphic::resetStates();
        m_basic.clear();
        OGLTest::TearDown();
    }

    std::unique_ptr<Vantu::Graphic> m_graphic;
    std::vector<std::unique_ptr<BasicProgram>> m_basic;
};

// The framework started with its real shaders. The root, under the test temporary folder, is
// named after the prefix and the running test so that no two tests share files.
class FrameworkGLTest : public PixelGLTest
{
protected:
    // setsDeviceSize false leaves the device manager's current size as the back-end fixture set it.
    explicit FrameworkGLTest(std::string rootPrefix, bool setsDeviceSize = true)
        : m_rootPrefix(std::move(rootPrefix)), m_setsDeviceSize(setsDeviceSize)
    {
    }

    void SetUp() override
    {
        OGLTest::SetUp();
        if (HasFatalFailure())
            return;
        startFramework();
    }

    void TearDown() override
    {
        if (!m_backend)
        {
            OGLTest::TearDown();
            return;
        }
        Vantu::Graphic::setCurrent(nullptr);
        m_graphic.reset();
        Vantu::Graphic::setShaderProgram(nullptr);
        r2::releaseShaders();
        Vantu::Graphic::resetStates();
        m_backend->DeletePendingObjects();
        OGLTest::TearDown();
        std::filesystem::remove_all(m_root);
    }

    // What SetUp does once the back end is in place; a fixture that installs a back end of its
    // own calls it after doing so.
    void startFramework()
    {
        namespace fs = std::filesystem;
        if (m_setsDeviceSize)
            m_devices->setCurrentSize(kWidth, kHeight);
        m_files.init();
        m_root = tempRoot() + "/" + m_rootPrefix + "-" + testing::UnitTest::GetInstance()->current_test_info()->name() +
                 "/";
        fs::remove_all(m_root);
        fs::create_directories(m_root + "shaders");
        fs::copy(sourceDir() + "/res/shaders/glsl", m_root + "shaders/glsl", fs::copy_options::recursive);
        m_files.setBasePath(m_root);
        fillRoot();
        {
            // Start-up also looks for the default font, which the tests do not have.
            AssertCapture quiet;
            r2::init();
        }
        m_graphic = std::make_unique<Vantu::Graphic>();
        Vantu::Graphic::setCurrent(m_graphic.get());
    }

    // Files a test needs in its root before the framework starts.
    virtual void fillRoot() {}

    Vantu::WinFileMgr m_files;
    Vantu::WinTextureLoader m_loader;
    std::string m_root;
    std::unique_ptr<Vantu::Graphic> m_graphic;

private:
    std::string m_rootPrefix;
    bool m_setsDeviceSize;
};

} // namespace vtest
