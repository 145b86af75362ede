// Shader and program reloads with background work queued: the rebuild waits for it, and a load
// that the work carried out meanwhile is compiled again from the current files.

#include "engine_cpp/1-graphics/Shader.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "shared/opengl/1-graphics/OGLShader.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"

#include "support/TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace Vantu;
namespace fs = std::filesystem;

const char* kVertex = "in vec2 aPosition;\nin vec4 aColor;\nout vec4 vColor;\n"
                      "void main() { vColor = aColor; gl_Position = vec4(aPosition, 0.0, 1.0); }\n";
const char* kFragment = "in vec4 vColor;\nout vec4 oColor;\nvoid main() { oColor = vColor; }\n";

// Work that takes a while and says when it has ended.
struct SlowWork
{
    // Atomic because a worker thread writes it while the test's thread reads it.
    std::atomic<bool> done{false};

    // A static function taking a void pointer, the form both the loading thread and the job
    // manager accept. The SlowWork passed as self must stay alive until the work has run.
    static void run(void* self)
    {
        // Long enough that a reload which does not wait would find done still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        static_cast<SlowWork*>(self)->done = true;
    }
};

// Gives each test a graphics context and a directory of its own with two valid shader files,
// reached through a file manager whose base path is that directory.
class ShaderReloadGLTest : public vtest::OGLTest
{
protected:
    void SetUp() override
    {
        vtest::OGLTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked for here before going on.
        if (HasFatalFailure())
            return;
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the path, which keeps the tests from editing each other's
        // shaders. Anything left by an earlier run is removed first.
        m_root = vtest::tempRoot() + "/shader-reload-" + info->name() + "/";
        fs::remove_all(m_root);
        fs::create_directories(m_root + "shaders");
        m_files.init();
        m_files.setBasePath(m_root);
        write("shaders/reload_vs.glsl", kVertex);
        write("shaders/reload_fs.glsl", kFragment);
    }

    void TearDown() override
    {
        // Pending deletions and the leak checks come before the base TearDown, while the backend
        // is still there to use. A test that forgets a release or unuse fails on the counts.
        m_backend->DeletePendingObjects();
        EXPECT_EQ(ShaderProgResMgr::getSingleton()->getResourceCount(), 0u);
        for (uint8_t stage = 0; stage < kNumShaderStages; ++stage)
            EXPECT_EQ(ShaderResMgr::getSingleton(stage)->getResourceCount(), 0u);
        vtest::OGLTest::TearDown();
        fs::remove_all(m_root);
    }

    void write(const std::string& relative, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before a reload can read it.
        std::ofstream(m_root + relative, std::ios::binary) << text;
    }

    std::string m_root;
    WinFileMgr m_files;
};

TEST_F(ShaderReloadGLTest, AReloadWaitsForTheLoadingThreadAndCompilesTheLoadItRan)
{
    ShaderDescription description;
    description.setPath("shaders/reload_vs.glsl");
    Shader* shader = Shader::acquireUsed(0, description);
    ASSERT_NE(shader, nullptr);
    ShaderResMgr* mgr = ShaderResMgr::getSingleton(0);
    const uint32_t id = shader->getResourceId();
    // The shader is in use but has not been loaded yet; the queued request below is what raises
    // this count.
    ASSERT_EQ(mgr->getLoadCount(id), 0u);

    // A load of the shader queued on the loading thread behind slow work.
    SlowWork work;
    LoadingThread thread(-1, 0, 3, true);
    // Queued before the load request, so the load cannot be reached until the slow work is over.
    thread.addCallbackTask(&SlowWork::run, &work);
    const SyncCounterID request = mgr->asyncRequest(ASYNC_REQUEST_LOAD, ASYNC_MODE_LOADING_THREAD, nullptr, shader);
    ASSERT_NE(request, INVALID_SYNC_COUNTER_ID);

    // The added comment line changes the file but not the shader, so the new source still
    // compiles.
    write("shaders/reload_vs.glsl", std::string("// edited\n") + kVertex);
    // The count was 0 when this call began and is 1 once the queued load has run. A reload going
    // by the count at its start would miss that the shader is now loaded.
    EXPECT_TRUE(mgr->reloadResource(id));
    EXPECT_TRUE(work.done.load()) << "the reload went on before the queued work had run";
    EXPECT_EQ(mgr->getResource(id), shader) << "rebuilt in place";
    EXPECT_EQ(mgr->getLoadCount(id), 1u);
    EXPECT_TRUE(shader->isLoaded()) << "the load counted during the wait is compiled again";
    EXPECT_EQ(shader->getStatus(), 0u);

    EXPECT_EQ(mgr->getAsyncResult(request), shader);
    thread.stop();
    // Release gives up the load and unuse gives up the use. The pointer is still read in between,
    // so unuse has to come last.
    Shader::release(shader);
    EXPECT_FALSE(shader->isLoaded());
    Shader::unuse(shader);
}

TEST_F(ShaderReloadGLTest, AProgramReloadFlushesTheJobManager)
{
    ShaderProgramDescription description;
    description.getShaderDescription(0).setPath("shaders/reload_vs.glsl");
    description.getShaderDescription(1).setPath("shaders/reload_fs.glsl");
    for (uint32_t stage = 0; stage < 2; ++stage)
        description.getShaderDescription(stage).setShaderVersion("330");
    // Acquired before the job manager exists, so the program is built without any queued work and
    // starts with status 0.
    ShaderProgram* program = ShaderProgram::acquireLoaded(description);
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->getStatus(), 0u);

    JobMgr::Settings settings;
    settings.m_numThreads = 2;
    settings.m_numFibers_SmallStack = 8;
    settings.m_numFibers_BigStack = 2;
    JobMgr jobMgr(settings);
    SlowWork work;
    JobDecl job;
    job.m_entryPoint = &SlowWork::run;
    job.m_data = &work;
    // The job is only queued here. Nothing in the test waits for it, so a true done flag after the
    // reload shows that the reload did the waiting.
    jobMgr.runJobs(&job, 1, 2);

    ShaderProgResMgr* mgr = ShaderProgResMgr::getSingleton();
    EXPECT_TRUE(mgr->reloadResource(program->getResourceId()));
    EXPECT_TRUE(work.done.load()) << "the reload went on before the queued job had run";
    // The same pointer comes back, so holders of the program need not fetch it again after a
    // reload.
    EXPECT_EQ(mgr->getResource(program->getResourceId()), program);
    EXPECT_EQ(program->getStatus(), 0u);
    m_backend->DeletePendingObjects(); // the trial program
    ShaderProgram::release(program);
}

} // namespace
