#pragma once
// An OpenGL frame-buffer object over the attachments of the portable frame buffer.

#include "engine_cpp/1-graphics/FrameBuffer.h"

#include <GL/glew.h>

namespace Vantu {

class OGLFrameBuffer : public FrameBuffer
{
public:
    // The frame buffer bound before is bound again afterwards. An incomplete combination is
    // reported and kept.
    OGLFrameBuffer(const Attachment* attachments, uint32_t count, bool own);
    ~OGLFrameBuffer() override;
    OGLFrameBuffer(const OGLFrameBuffer&) = delete;
    OGLFrameBuffer& operator=(const OGLFrameBuffer&) = delete;

    GLuint getGLName() const { return m_name; }
    // Whether OpenGL found the attachments complete.
    bool isComplete() const { return m_complete; }

private:
    GLuint m_name = 0;
    bool m_complete = false;
};

} // namespace Vantu
