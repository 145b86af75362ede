/*
 * Builds an OpenGL frame buffer from the attachments that the base class's init stores as colour,
 * depth and stencil, and deletes it again. The constructor binds the new object only while it
 * attaches and checks; the destructor first has the graphic contexts forget the object.
 */
#include "shared/opengl/1-graphics/OGLFrameBuffer.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLTexture.h"

namespace Vantu {

namespace {

void attach(GLenum attachment, const FrameBuffer::Attachment& a)
{
    const OGLTexture* t = static_cast<const OGLTexture*>(a.m_texture);
    // Only a 2D texture is attached by its target; other types give a single layer, chosen by
    // m_layer.
    if (t->getType() == TEXTURE_2D)
        ogl::FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, t->getGLName(), a.m_mipLevel);
    else
        ogl::FramebufferTextureLayer(GL_FRAMEBUFFER, attachment, t->getGLName(), a.m_mipLevel, a.m_layer);
}

} // namespace

OGLFrameBuffer::OGLFrameBuffer(const Attachment* attachments, uint32_t count, bool own)
{
    init(attachments, count, own);

    GLint previous = 0;
    ogl::GetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    ogl::GenFramebuffers(1, &m_name);
    ogl::BindFramebuffer(GL_FRAMEBUFFER, m_name);

    GLenum drawBuffers[kMaxColorAttachments];
    for (uint32_t i = 0; i < m_numColorAttachments; ++i)
    {
        attach(GL_COLOR_ATTACHMENT0 + i, m_colorAttachments[i]);
        drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
    }
    if (m_depthAttachment.m_texture)
    {
        const TextureFormat f = m_depthAttachment.m_texture->getFormat();
        const bool both = f == TextureFormat::D24S8 || f == TextureFormat::D32FS8;
        // A combined format goes to the joint attachment point, else its stencil part would stay
        // unattached.
        attach(both ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, m_depthAttachment);
    }
    // Only a pure stencil format is attached here; combined ones use the joint point above.
    if (m_stencilAttachment.m_texture && m_stencilAttachment.m_texture->getFormat() == TextureFormat::D0S8)
        attach(GL_STENCIL_ATTACHMENT, m_stencilAttachment);
    // Without colour attachments the count is 0, and OpenGL then drops the colour outputs.
    ogl::DrawBuffers(m_numColorAttachments, drawBuffers);

    const GLenum ret = ogl::CheckFramebufferStatus(GL_FRAMEBUFFER);
    m_complete = ret == GL_FRAMEBUFFER_COMPLETE;
    if (!m_complete)
    {
        VANTU_REPORT(-1, "ret == GL_FRAMEBUFFER_COMPLETE", "frame buffer status 0x%x", ret);
    }
    // The render-state cache still believes the earlier binding.
    ogl::BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

OGLFrameBuffer::~OGLFrameBuffer()
{
    OGLGraphicContext::ForgetFrameBuffer(this);
    if (m_name)
        ogl::DeleteFramebuffers(1, &m_name);
}

} // namespace Vantu
