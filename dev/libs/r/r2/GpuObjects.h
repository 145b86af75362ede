#pragma once
// The few GPU objects the whole 2D library shares: the depth states that the drawables select
// per render pass and the blend state of the depth-only pass. Created by r2::init, released by
// r2::releaseShaders. Main thread only.

#include "engine_cpp/1-graphics/GraphicStateIdx.h"

namespace r2 {

class GpuObjects
{
public:
    // Registers the states; a second call changes nothing.
    static void init();
    static void release();
    static bool isInitialised() { return initialised; }

    static inline bool initialised = false;
    // No depth state: depth test off, no depth writes.
    static inline Vantu::DepthStateIdx depthNone;
    static inline Vantu::DepthStateIdx depthTestLEqual;
    static inline Vantu::DepthStateIdx depthWriteLEqual;
    static inline Vantu::DepthStateIdx depthWriteAlways;
    static inline Vantu::DepthStateIdx depthTestEqual;
    static inline Vantu::DepthStateIdx depthTestGreater;
    // The default blend description with no colour writes: passes that lay down depth only.
    static inline Vantu::BlendStateIdx blendNoColorWrite;
};

} // namespace r2
