#include "shared/opengl/1-graphics/OGLShaderProgram.h"

#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

namespace Vantu {

OGLShaderProgram::OGLShaderProgram()
{
    for (int8_t& l : m_attributeLocations)
        l = -1;
}

OGLShaderProgram::~OGLShaderProgram()
{
    OGLGraphicContext::ForgetProgram(this);
    if (m_glId)
        ogl::DeleteProgram(m_glId);
    deleteFence();
}

void OGLShaderProgram::createFence()
{
    deleteFence();
    m_fence = ogl::FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    ogl::Flush();
}

void OGLShaderProgram::waitFence()
{
    if (!m_fence)
        return;
    ogl::WaitSync(m_fence, 0, GL_TIMEOUT_IGNORED);
    deleteFence();
}

void OGLShaderProgram::deleteFence()
{
    if (m_fence)
        ogl::DeleteSync(m_fence);
    m_fence = nullptr;
}

} // namespace Vantu
