/*
 * Hands drawing requests and state queries to m_target, the graphic being wrapped, and keeps no
 * copy of what passes through. Requests that return nothing are dropped when m_target is null, and
 * queries then answer a fixed fallback, so a caller can use a wrapper that has no target without
 * testing for it first. The target is reached through the Graphic interface, so it may itself be a
 * wrapper and requests can run down a chain. No method here calls another one on this object, so a
 * subclass that overrides one method intercepts that request and no other.
 */
#include "engine_cpp/1-graphics/GraphicWrapper.h"

namespace Vantu {

void GraphicWrapper::setClearOnReset(bool clear)
{
    if (m_target)
        m_target->setClearOnReset(clear);
}

void GraphicWrapper::setFlagB(bool flag)
{
    if (m_target)
        m_target->setFlagB(flag);
}

void GraphicWrapper::clear(const Color& clearColor, bool color, bool depth, bool stencil)
{
    if (m_target)
        m_target->clear(clearColor, color, depth, stencil);
}

void GraphicWrapper::hook5()
{
    if (m_target)
        m_target->hook5();
}

void GraphicWrapper::hook6()
{
    if (m_target)
        m_target->hook6();
}

// begin and end each test the target on their own, so the pair stays matched only while m_target
// does not change between the two calls.
void GraphicWrapper::begin()
{
    if (m_target)
        m_target->begin();
}

void GraphicWrapper::end()
{
    if (m_target)
        m_target->end();
}

void GraphicWrapper::drawArrays(uint8_t kind, uint32_t instances)
{
    if (m_target)
        m_target->drawArrays(kind, instances);
}

// The vertex pointer and both counts are handed on as they are. Nothing is copied or checked here,
// so the data must meet whatever the target asks of it.
void GraphicWrapper::drawVertices(uint8_t kind, const void* vertices, uint32_t count, uint32_t instances)
{
    if (m_target)
        m_target->drawVertices(kind, vertices, count, instances);
}

bool GraphicWrapper::getFlagC()
{
    // The fallback is true, unlike isAdditive, which falls back to false. A setFlagC(false) made
    // without a target does not change this answer.
    return m_target ? m_target->getFlagC() : true;
}

void GraphicWrapper::setFlagC(bool flag)
{
    if (m_target)
        m_target->setFlagC(flag);
}

void GraphicWrapper::hook14()
{
    if (m_target)
        m_target->hook14();
}

float GraphicWrapper::getRed()
{
    // 1.0 is the neutral factor for a colour channel: multiplying by it changes nothing. The other
    // channel queries fall back the same way.
    return m_target ? m_target->getRed() : 1.0f;
}

float GraphicWrapper::getBlue()
{
    return m_target ? m_target->getBlue() : 1.0f;
}

float GraphicWrapper::getGreen()
{
    return m_target ? m_target->getGreen() : 1.0f;
}

float GraphicWrapper::getAlpha()
{
    return m_target ? m_target->getAlpha() : 1.0f;
}

Color GraphicWrapper::getColor()
{
    // The fallback is whatever Color's default constructor gives. It agrees with the 1.0 of the
    // single-channel queries only while that constructor gives white.
    return m_target ? m_target->getColor() : Color();
}

void GraphicWrapper::setUserData(uint64_t data)
{
    if (m_target)
        m_target->setUserData(data);
}

uint64_t GraphicWrapper::getUserData()
{
    // Zero is also a value a target may hold, so a caller that must tell the two cases apart has
    // to look at getTarget.
    return m_target ? m_target->getUserData() : 0;
}

int32_t GraphicWrapper::getStateTag()
{
    return m_target ? m_target->getStateTag() : 0;
}

void GraphicWrapper::setStateTag(int32_t tag)
{
    if (m_target)
        m_target->setStateTag(tag);
}

void GraphicWrapper::multiplyAlpha(float f)
{
    if (m_target)
        m_target->multiplyAlpha(f);
}

void GraphicWrapper::setAlpha(float alpha)
{
    if (m_target)
        m_target->setAlpha(alpha);
}

void GraphicWrapper::multiplyColor(float r, float g, float b)
{
    if (m_target)
        m_target->multiplyColor(r, g, b);
}

// Without a target the colour is lost, not kept for later: after setColor(0.5f, 0.0f, 0.0f),
// getRed still answers 1.0.
void GraphicWrapper::setColor(float r, float g, float b)
{
    if (m_target)
        m_target->setColor(r, g, b);
}

bool GraphicWrapper::isAdditive()
{
    return m_target ? m_target->isAdditive() : false;
}

void GraphicWrapper::setAdditive(bool additive)
{
    if (m_target)
        m_target->setAdditive(additive);
}

void GraphicWrapper::setBlendMode(TransparencyType mode)
{
    if (m_target)
        m_target->setBlendMode(mode);
}

void GraphicWrapper::applyBlendMode()
{
    if (m_target)
        m_target->applyBlendMode();
}

// As with begin and end, a push and its pop must meet the same m_target, or one graphic is left
// with a push too many and another with a pop too many.
void GraphicWrapper::pushState()
{
    if (m_target)
        m_target->pushState();
}

void GraphicWrapper::popState()
{
    if (m_target)
        m_target->popState();
}

void GraphicWrapper::translate(float x, float y, float z)
{
    if (m_target)
        m_target->translate(x, y, z);
}

void GraphicWrapper::scale(float x, float y, float z)
{
    if (m_target)
        m_target->scale(x, y, z);
}

void GraphicWrapper::rotateX(float degrees)
{
    if (m_target)
        m_target->rotateX(degrees);
}

void GraphicWrapper::rotateY(float degrees)
{
    if (m_target)
        m_target->rotateY(degrees);
}

void GraphicWrapper::rotateZ(float degrees)
{
    if (m_target)
        m_target->rotateZ(degrees);
}

void GraphicWrapper::multMatrix(const Matrix44& m)
{
    if (m_target)
        m_target->multMatrix(m);
}

void GraphicWrapper::loadMatrix(const Matrix44& m)
{
    if (m_target)
        m_target->loadMatrix(m);
}

void GraphicWrapper::setProjection(const Matrix44& m)
{
    if (m_target)
        m_target->setProjection(m);
}

Matrix44 GraphicWrapper::getModelView()
{
    // The matrix is returned by value, so changing the result does not change the target's own
    // matrix.
    return m_target ? m_target->getModelView() : Matrix44::identity;
}

Matrix44 GraphicWrapper::getProjection()
{
    return m_target ? m_target->getProjection() : Matrix44::identity;
}

Matrix44 GraphicWrapper::getViewInverse()
{
    return m_target ? m_target->getViewInverse() : Matrix44::identity;
}

Matrix44 GraphicWrapper::getViewInverseRotation()
{
    return m_target ? m_target->getViewInverseRotation() : Matrix44::identity;
}

void GraphicWrapper::captureViewInverse()
{
    if (m_target)
        m_target->captureViewInverse();
}

void GraphicWrapper::removeRotation()
{
    if (m_target)
        m_target->removeRotation();
}

void GraphicWrapper::rotate(const Vector3& degrees)
{
    if (m_target)
        m_target->rotate(degrees);
}

void GraphicWrapper::drawImage(float x, float y, float w, float h, Texture* texture, float srcX, float srcY, float z)
{
    if (m_target)
        m_target->drawImage(x, y, w, h, texture, srcX, srcY, z);
}

void GraphicWrapper::drawTexturedRect(float x, float y, float w, float h, Texture* texture, float srcX0, float srcY0,
                                      float srcX1, float srcY1, float z)
{
    if (m_target)
        m_target->drawTexturedRect(x, y, w, h, texture, srcX0, srcY0, srcX1, srcY1, z);
}

void GraphicWrapper::drawBound(uint8_t kind)
{
    if (m_target)
        m_target->drawBound(kind);
}

void GraphicWrapper::drawIndexed32(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint32_t* indices,
                                   uint32_t indexCount)
{
    if (m_target)
        m_target->drawIndexed32(kind, vertices, vertexCount, indices, indexCount);
}

void GraphicWrapper::drawIndexed16(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                                   uint32_t indexCount)
{
    if (m_target)
        m_target->drawIndexed16(kind, vertices, vertexCount, indices, indexCount);
}

bool GraphicWrapper::isPointInLocalRect(float x, float y, float left, float top, float right, float bottom)
{
    // Without a target no point counts as inside, even one within the given bounds.
    return m_target ? m_target->isPointInLocalRect(x, y, left, top, right, bottom) : false;
}

void GraphicWrapper::fillRect(float x, float y, float w, float h, float z)
{
    if (m_target)
        m_target->fillRect(x, y, w, h, z);
}

Vector3 GraphicWrapper::transformPoint(float x, float y, float z)
{
    // The fallback returns the point unchanged, which matches the identity that the matrix queries
    // answer without a target.
    return m_target ? m_target->transformPoint(x, y, z) : Vector3(x, y, z);
}

void GraphicWrapper::drawArrays(uint8_t kind)
{
    // Goes straight to the target's two-argument draw, not through this object's own. A subclass
    // that overrides only the two-argument form therefore does not see these calls and must
    // override this one as well.
    if (m_target)
        m_target->drawArrays(kind, 1);
}

void GraphicWrapper::drawVertices(uint8_t kind, const void* vertices, uint32_t count)
{
    // Bypasses this object's four-argument draw in the same way.
    if (m_target)
        m_target->drawVertices(kind, vertices, count, 1);
}

} // namespace Vantu
