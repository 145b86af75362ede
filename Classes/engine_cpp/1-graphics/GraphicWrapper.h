#pragma once
// A graphic that passes its requests on to another graphic; the base of the sprite batcher,
// which intercepts some requests and lets this class forward the rest. Without a target the
// forwarded requests do nothing and the queries answer neutral values (white, identity, false).
// Kept on the wrapper itself: the texture matrix and the scissor copy.

#include "engine_cpp/1-graphics/Graphic.h"

namespace Vantu {

class GraphicWrapper : public Graphic
{
public:
    // Not owned; the wrapper lives no longer than its target.
    explicit GraphicWrapper(Graphic* target) : m_target(target) {}

    Graphic* getTarget() const { return m_target; }

    void setClearOnReset(bool clear) override;
    void setFlagB(bool flag) override;
    void clear(const Color& clearColor, bool color, bool depth, bool stencil) override;
    void hook5() override;
    void hook6() override;
    void begin() override;
    void end() override;
    void drawArrays(uint8_t kind, uint32_t instances) override;
    void drawVertices(uint8_t kind, const void* vertices, uint32_t count, uint32_t instances) override;
    bool getFlagC() override;
    void setFlagC(bool flag) override;
    void hook14() override;
    float getRed() override;
    float getBlue() override;
    float getGreen() override;
    float getAlpha() override;
    Color getColor() override;
    void setUserData(uint64_t data) override;
    uint64_t getUserData() override;
    int32_t getStateTag() override;
    void setStateTag(int32_t tag) override;
    void multiplyAlpha(float f) override;
    void setAlpha(float alpha) override;
    void multiplyColor(float r, float g, float b) override;
    void setColor(float r, float g, float b) override;
    bool isAdditive() override;
    void setAdditive(bool additive) override;
    void setBlendMode(TransparencyType mode) override;
    void applyBlendMode() override;
    void pushState() override;
    void popState() override;
    void translate(float x, float y, float z) override;
    void scale(float x, float y, float z) override;
    void rotateX(float degrees) override;
    void rotateY(float degrees) override;
    void rotateZ(float degrees) override;
    void multMatrix(const Matrix44& m) override;
    void loadMatrix(const Matrix44& m) override;
    void setProjection(const Matrix44& m) override;
    Matrix44 getModelView() override;
    Matrix44 getProjection() override;
    Matrix44 getViewInverse() override;
    Matrix44 getViewInverseRotation() override;
    void captureViewInverse() override;
    void removeRotation() override;
    void rotate(const Vector3& degrees) override;
    void drawImage(float x, float y, float w, float h, Texture* texture, float srcX, float srcY, float z) override;
    void drawTexturedRect(float x, float y, float w, float h, Texture* texture, float srcX0, float srcY0, float srcX1,
                          float srcY1, float z) override;
    void drawBound(uint8_t kind) override;
    void drawIndexed32(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint32_t* indices,
                       uint32_t indexCount) override;
    void drawIndexed16(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                       uint32_t indexCount) override;
    bool isPointInLocalRect(float x, float y, float left, float top, float right, float bottom) override;
    void fillRect(float x, float y, float w, float h, float z) override;
    Vector3 transformPoint(float x, float y, float z) override;

    // The one-instance draws of the target.
    virtual void drawArrays(uint8_t kind);
    virtual void drawVertices(uint8_t kind, const void* vertices, uint32_t count);

protected:
    Graphic* m_target;
};

} // namespace Vantu
