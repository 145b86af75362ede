// GPU profiler markers through OpenGL timestamp queries, read back under the test display.

#include "engine_cpp/1-time/Profiler.h"
#include "shared/opengl/1-time/OGLProfilerThreadInfo.h"
#include "support/AssertCapture.h"
#include "support/GLFixture.h"

#include <GL/glew.h>

namespace {

using namespace Vantu;

// Adds nothing to the base fixture except a suite name. One test drives the query ring directly,
// the other goes through Profiler and its scopes.
class OGLProfilerGLTest : public vtest::GLTest
{
};

// Runs ten frames through a ring set up for four and checks which ones can be read. Results arrive
// frames later, so the marker slots are kept in vectors indexed by frame.
TEST_F(OGLProfilerGLTest, ReadsBackFinishedFramesWithNonNegativeTimes)
{
    vtest::AssertCapture asserts;
    const uint32_t n = 4;
    OGLGpuThreadInfo gpu;
    gpu.init(n, 16);
    ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());
    std::vector<int32_t> outers, inners;
    for (uint32_t frame = 0; frame < 10; ++frame)
    {
        // Frame 0 takes its markers straight after init(), so beginFrame() is called from frame 1
        // on.
        if (frame > 0)
        {
            gpu.beginFrame(frame);
            ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError()) << frame;
        }
        if (frame <= n)
        {
            EXPECT_EQ(0, gpu.getNextFrameToRead()) << "nothing is read back before more than N frames";
        }
        outers.push_back(gpu.beginMarker("outer", 0, nullptr));
        inners.push_back(gpu.beginMarker("inner", 0, nullptr));
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        gpu.endMarker("outer", 0, nullptr); // closes "inner" without an end
        // Waiting for the GPU makes the query results available, so the outcome does not depend on
        // its speed.
        glFinish();
    }
    gpu.beginFrame(10);
    const uint32_t next = static_cast<uint32_t>(gpu.getNextFrameToRead());
    EXPECT_GT(next, n);
    uint32_t ready = 0;
    for (uint32_t frame = 0; frame <= 10; ++frame)
    {
        // Frames that are not readable are passed over; the count checked after the loop makes
        // sure that at least one was tested.
        if (!gpu.isFrameReady(frame))
            continue;
        ++ready;
        EXPECT_LT(frame, 9u) << "a frame is ready only once the next frame's start was read";
        const int32_t outer = outers[frame];
        EXPECT_EQ(outer, gpu.getFirstMarker(frame));
        EXPECT_GE(gpu.getEventDuration(outer), 0);
        EXPECT_EQ(-1, gpu.getEventDuration(inners[frame])) << "an unissued end is not read";
        EXPECT_GT(gpu.getFrameDuration(frame), 0);
        // Placed on the CPU timeline: after the frame's start (100 ns counter resolution).
        EXPECT_GE(gpu.getEventStart(frame, outer), -100);
    }
    EXPECT_GT(ready, 0u);
    // After release() a late marker must be refused with -1 and must not cause an OpenGL error.
    gpu.release();
    EXPECT_EQ(0u, gpu.getCapacity());
    EXPECT_EQ(-1, gpu.beginMarker("after release", 0, nullptr));
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
    EXPECT_EQ(0u, asserts.count());
}

TEST_F(OGLProfilerGLTest, ProfilerGpuScopesOverTwelveFrames)
{
    vtest::AssertCapture asserts;
    Profiler profiler;
    profiler.startRecording(8, 0, 64, 64);
    for (int frame = 0; frame < 12; ++frame)
    {
        // Ending the previous frame first puts the scope below into the new one. The inner block
        // closes the scope before glFinish(), so its end query is waited for too.
        profiler.endFrame();
        {
            Profiling::GpuScope scope("ImGui", nullptr, 0);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glFinish();
        ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());
    }
    profiler.endFrame();
    Profiling::GpuThreadInfo* gpu = profiler.getGpuThreadInfo();
    EXPECT_STREQ("GPU", gpu->getName());
    // Read-back lags behind: the frame two back must be ready and the current one must not. The
    // frame between them is left unchecked.
    const uint32_t last = profiler.getFrame();
    EXPECT_TRUE(gpu->isFrameReady(last - 2));
    EXPECT_FALSE(gpu->isFrameReady(last));
    const int32_t slot = gpu->getFirstMarker(last - 2);
    ASSERT_GE(slot, 0);
    EXPECT_STREQ("ImGui", gpu->getMarkerName(slot));
    EXPECT_GE(gpu->getEventDuration(slot), 0);
    profiler.stopRecording();
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
    EXPECT_EQ(0u, asserts.count());
}

} // namespace
