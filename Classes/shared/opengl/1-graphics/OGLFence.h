#pragma once
// Fences of GPU objects made or filled off the render thread.

#include <GL/glew.h>

namespace Vantu {

// Off the render thread: replaces the object's fence by a new one and flushes, so the render
// thread can wait for the work. On the render thread it does nothing.
void fenceOffRenderThread(GLsync& fence);
// Makes the GPU wait for the fence, then drops it.
void waitAndDropFence(GLsync& fence);

} // namespace Vantu
