/*
 * Lets a thread other than the render thread hand over GPU work: one function places a fence and
 * flushes, the other queues a wait on the GPU and deletes the fence.
 */
#include "shared/opengl/1-graphics/OGLFence.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "shared/opengl/1-graphics/OGLCalls.h"

namespace Vantu {

void fenceOffRenderThread(GLsync& fence)
{
    if (GraphicContext::IsRenderThread())
        return;
    if (fence)
        ogl::DeleteSync(fence);
    fence = ogl::FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    ogl::Flush();
}

void waitAndDropFence(GLsync& fence)
{
    if (!fence)
        return;
    ogl::WaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    ogl::DeleteSync(fence);
    fence = nullptr;
}

} // namespace Vantu
