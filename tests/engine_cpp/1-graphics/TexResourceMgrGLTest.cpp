// Textures through their manager on a real context: decoded, uploaded and read back, shared by
// path whatever its case, replaced by the fallback when the file cannot be had, and rebuilt in
// place when the file changes.

#include "engine_cpp/1-graphics/TexResourceMgr.h"

#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"
#include "support/AssertCapture.h"
#include "support/TextureFixtures.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using namespace Vantu;
using vtest::Bytes;

// Runs the texture manager against real files in a directory of its own. Each test writes images
// there, acquires them by relative path and reads the pixels back from the graphics context.
class TexResourceMgrTest : public vtest::OGLTest
{
protected:
    void SetUp() override
    {
        OGLTest::SetUp();
        // The base SetUp may fail or skip, and either one only returns from that function.
        // Returning here leaves m_root empty, which TearDown relies on.
        if (HasFatalFailure() || IsSkipped())
            return;
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        // glGetTextureImage, used by readBack, became core in OpenGL 4.5. The version is folded
        // into one number, so 4.5 gives 45 and 4.3 gives 43, which skips.
        if (major * 10 + minor < 45)
            GTEST_SKIP() << "read-back needs OpenGL 4.5";
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        m_root = std::filesystem::temp_directory_path().string() + "/vantu-textures-" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(m_root + "Textures");
        m_files.init();
        m_files.setBasePath(m_root);
    }
    void TearDown() override
    {
        // An empty m_root means SetUp stopped early, so there is no directory to remove and no
        // texture to account for.
        if (!m_root.empty())
        {
            // Each test must have given back its textures by now; a forgotten release shows up
            // here.
            EXPECT_EQ(TexResourceMgr::getSingleton()->getResourceCount(), 0u);
            std::filesystem::remove_all(m_root);
        }
        OGLTest::TearDown();
    }

    // Expects four bytes per pixel, row by row, so rgba must hold w * h * 4 bytes.
    void writePng(const std::string& relative, const Bytes& rgba, unsigned w, unsigned h)
    {
        const Bytes png = vtest::encodePng(rgba, w, h, vtest::kPngRGBA, 8);
        std::ofstream(m_root + relative, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }

    // Returns level 0 as four bytes per pixel whatever format the texture is stored in. The
    // context must be current on the calling thread.
    static Bytes readBack(const Texture* t)
    {
        const OGLTexture* o = static_cast<const OGLTexture*>(t);
        Bytes out(size_t(t->getWidth()) * t->getHeight() * 4);
        // Rows are packed without padding. Under an alignment of 8, a row of 3 pixels would take
        // 16 bytes instead of 12 and overrun the size computed above.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTextureImage(o->getGLName(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
        return out;
    }

    static Bytes solid(unsigned pixels, Bytes rgba)
    {
        Bytes out;
        for (unsigned i = 0; i < pixels; ++i)
            out.insert(out.end(), rgba.begin(), rgba.end());
        return out;
    }

    std::string m_root;
    WinFileMgr m_files;
    WinTextureLoader m_loader;
};

TEST_F(TexResourceMgrTest, DecodedFileIsUploadedAndSharedByPathWhateverItsCase)
{
    // Four different colours with four different alphas. The blue pixel has alpha 0, so
    // multiplying colour by alpha on the way would turn it black and fail the read-back.
    const Bytes pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40};
    writePng("Textures/Hero.PNG", pixels, 2, 2);
    vtest::AssertCapture capture;
    // The backslash has to become a slash, and the file has to be opened with the case given,
    // while the resource name used for sharing is in lower case.
    Texture* t = Texture::acquireLoaded("Textures\\Hero.PNG");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getStatus(), 0u);
    EXPECT_EQ(t->getResourceName(), "textures/hero.png");
    EXPECT_EQ(t->getWidth(), 2);
    EXPECT_EQ(t->getFormat(), TextureFormat::RGBA8);
    EXPECT_EQ(readBack(t), pixels);
    // Another spelling finds the same texture instead of decoding again.
    Texture* again = Texture::acquireLoaded("TEXTURES/hero.png");
    EXPECT_EQ(again, t);
    // Two acquires make two uses. One is given back by pointer and the other by path, in yet
    // another spelling, and TearDown then expects no texture left.
    EXPECT_EQ(TexResourceMgr::getSingleton()->getUseCount(t->getResourceId()), 2u);
    EXPECT_EQ(capture.count(), 0u);
    Texture::releaseAndUnuse(again);
    Texture::releaseAndUnuseByPath("textures\\HERO.png");
}

TEST_F(TexResourceMgrTest, MissingOrUndecodableFileGivesTheFallback)
{
    // Begins with the letters of a DDS file but goes on as text, so the file is found and then
    // fails to decode. The other path has no file at all.
    std::ofstream(m_root + "Textures/Broken.dds", std::ios::binary) << "DDS but not really a DDS file at all";
    for (const char* path : {"Textures/Missing.png", "Textures/Broken.dds"})
    {
        vtest::AssertCapture capture;
        Texture* t = Texture::acquireLoaded(path);
        ASSERT_NE(t, nullptr) << path;
        // The caller still gets a usable texture, never null. The RELEASED status is what tells
        // the 16 x 16 fallback from a loaded image.
        EXPECT_EQ(t->getStatus(), uint32_t(Resource::RELEASED)) << path;
        EXPECT_EQ(t->getWidth(), 16);
        EXPECT_EQ(t->getHeight(), 16);
        EXPECT_EQ(capture.countMessage("Problem loading texture"), 1u) << path;
        // The fallback is all zero, alpha included: 16 * 16 * 4 = 1024 bytes.
        EXPECT_EQ(readBack(t), Bytes(16 * 16 * 4, 0)) << path;
        Texture::releaseAndUnuse(t);
    }
}

TEST_F(TexResourceMgrTest, PathsSharingAnIdGetTextureEachOfTheirOwn)
{
    // djb2: 48 * 33 + 97 == 49 * 33 + 64, so "0a" and "1@" hash alike after the same prefix.
    writePng("Textures/c0a.png", solid(4, {1, 2, 3, 4}), 2, 2);
    // Checks the premise: if the two ids differed, the rest of the test would prove nothing about
    // collisions.
    ASSERT_EQ(TexResourceMgr::getSingleton()->computeResourceId("Textures/c0a.png"),
              TexResourceMgr::getSingleton()->computeResourceId("Textures/c1@.png"));
    Texture* first = Texture::acquireLoaded("Textures/c0a.png");
    ASSERT_NE(first, nullptr);
    vtest::AssertCapture capture;
    // No file exists under this path. A lookup by id alone would hand back the first texture, so
    // receiving a separate fallback shows that the paths are compared too.
    Texture* second = Texture::acquireLoaded("Textures/c1@.png");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->getWidth(), 16);
    EXPECT_EQ(second->getStatus(), uint32_t(Resource::RELEASED));
    EXPECT_EQ(capture.countMessage("Problem loading texture Textures/c1@.png"), 1u);
    // The first texture keeps its pixels although another one with the same id has been created.
    EXPECT_EQ(readBack(first), solid(4, {1, 2, 3, 4}));
    Texture::releaseAndUnuse(second);
    Texture::releaseAndUnuse(first);
}

TEST_F(TexResourceMgrTest, ChangedFileIsReloadedInPlace)
{
    writePng("Textures/Level.png", solid(4, {255, 0, 0, 255}), 2, 2);
    Texture* t = Texture::acquireLoaded("Textures/Level.png");
    ASSERT_NE(t, nullptr);
    // Scale and wrap flags are set on the object and are not stored in the image, so the reload
    // has to carry them over.
    t->setScaleFactor(2.0f);
    t->setWrapFlags(0x14);
    TexResourceMgr* mgr = TexResourceMgr::getSingleton();
    const uint32_t id = t->getResourceId();

    // The new image differs in size as well as colour, so the width alone already tells the new
    // content from the old.
    writePng("Textures/Level.png", solid(16, {0, 0, 255, 255}), 4, 4);
    EXPECT_TRUE(mgr->reloadResource(id));
    // The address must not change, because callers hold plain pointers to the texture.
    EXPECT_EQ(mgr->getResource(id), t);
    EXPECT_EQ(t->getWidth(), 4);
    EXPECT_EQ(readBack(t), solid(16, {0, 0, 255, 255}));
    EXPECT_FLOAT_EQ(t->getScaleFactor(), 2.0f);
    EXPECT_EQ(t->getFlags() & kTextureWrapMask, 0x14u);
    EXPECT_EQ(t->getResourceMgr(), mgr);
    EXPECT_EQ(t->getFilePath(), "Textures/Level.png");
    // A reload is not an acquire: the use count stays at 1, and the single release at the end is
    // enough.
    EXPECT_EQ(mgr->getUseCount(id), 1u);

    // A file that went away leaves the texture as it was.
    std::filesystem::remove(m_root + "Textures/Level.png");
    // With nothing to read, the reload reports failure and keeps the blue 4 x 4 image instead of
    // putting the fallback in its place.
    EXPECT_FALSE(mgr->reloadResource(id));
    EXPECT_EQ(t->getWidth(), 4);
    EXPECT_EQ(readBack(t), solid(16, {0, 0, 255, 255}));
    // No texture has this id, and the answer is a plain false.
    EXPECT_FALSE(mgr->reloadResource(id + 1));
    Texture::releaseAndUnuse(t);
}

TEST_F(TexResourceMgrTest, FallbackIsReplacedOnceTheFileAppears)
{
    vtest::AssertCapture capture;
    Texture* t = Texture::acquireLoaded("Textures/Late.png");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getStatus(), uint32_t(Resource::RELEASED));
    // Written only after the acquire has already failed, so the texture starts as the fallback.
    // The reload then fills the same object, and its status goes from RELEASED to 0.
    writePng("Textures/Late.png", solid(4, {9, 8, 7, 6}), 2, 2);
    EXPECT_TRUE(TexResourceMgr::getSingleton()->reloadResource(t->getResourceId()));
    EXPECT_EQ(t->getStatus(), 0u);
    EXPECT_EQ(readBack(t), solid(4, {9, 8, 7, 6}));
    Texture::releaseAndUnuse(t);
}

// Work that takes a while and says when it has ended.
struct TexSlowWork
{
    // Set on a worker thread and read by the test, hence atomic.
    std::atomic<bool> done{false};

    // The object behind self has to live until the work has ended.
    static void run(void* self)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        static_cast<TexSlowWork*>(self)->done = true;
    }
};

TEST_F(TexResourceMgrTest, AReloadWaitsForTheBackgroundWorkQueuedBeforeIt)
{
    writePng("Textures/Busy.png", solid(4, {255, 0, 0, 255}), 2, 2);
    Texture* t = Texture::acquireLoaded("Textures/Busy.png");
    ASSERT_NE(t, nullptr);
    // The file turns green before the loop and stays so. Only the first pass sees the colour
    // change; in the second, the done flag is what shows that the reload waited.
    writePng("Textures/Busy.png", solid(4, {0, 255, 0, 255}), 2, 2);
    for (const bool onLoadingThread : {true, false})
    {
        SCOPED_TRACE(onLoadingThread ? "loading thread" : "job manager");
        // Declared before both owners of threads, so it is destroyed after them and a worker
        // cannot be left writing to a dead object.
        TexSlowWork work;
        // Only one of the two exists in each pass, and it is gone before the next begins, so each
        // kind of background work is tested alone.
        std::unique_ptr<LoadingThread> loadingThread;
        std::unique_ptr<JobMgr> jobMgr;
        if (onLoadingThread)
        {
            loadingThread = std::make_unique<LoadingThread>(-1, 0, 3, true);
            loadingThread->addCallbackTask(&TexSlowWork::run, &work);
        }
        else
        {
            JobMgr::Settings settings;
            settings.m_numThreads = 2;
            settings.m_numFibers_SmallStack = 8;
            settings.m_numFibers_BigStack = 2;
            jobMgr = std::make_unique<JobMgr>(settings);
            JobDecl job;
            job.m_entryPoint = &TexSlowWork::run;
            job.m_data = &work;
            jobMgr->runJobs(&job, 1, 2);
        }
        EXPECT_TRUE(TexResourceMgr::getSingleton()->reloadResource(t->getResourceId()));
        EXPECT_TRUE(work.done.load()) << "the reload went on before the queued work had run";
        EXPECT_EQ(readBack(t), solid(4, {0, 255, 0, 255}));
    }
    Texture::releaseAndUnuse(t);
}

} // namespace
