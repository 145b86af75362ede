#pragma once
// A minimal text entry drawn by the engine itself, for moments without a system text box: its
// geometry and masking, and the text drawable it shows its text with.

#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>

namespace Vantu {

class Graphic;

// Each time the field draws: the text (UTF-8), a reset with 0, then the draw.
class RawTextRenderer
{
public:
    virtual ~RawTextRenderer() = default;
    virtual void setText(const char* utf8) = 0;
    virtual void reset(int32_t value) = 0;
    virtual void draw(Graphic* graphic) = 0;
};

class RawTextField
{
public:
    explicit RawTextField(bool masked) : m_masked(masked) {}
    virtual ~RawTextField() = default;
    RawTextField(const RawTextField&) = delete;
    RawTextField& operator=(const RawTextField&) = delete;

    // Owned by the field; 16-bit units.
    virtual const char16_t* getText() = 0;
    // Null gives the empty text.
    virtual void setText(const char16_t* text) = 0;
    virtual void setActive(bool active) = 0;
    virtual void setMasked(bool masked) { m_masked = masked; }
    virtual void setPosition(float x, float y)
    {
        m_x = x;
        m_y = y;
    }
    virtual void setSize(const Vector2& size) { m_size = size; }
    virtual void reservedHook() {}
    virtual bool reservedFlag() { return false; }

    float getX() const { return m_x; }
    float getY() const { return m_y; }
    const Vector2& getSize() const { return m_size; }
    bool isMasked() const { return m_masked; }

protected:
    float m_x = 10.0f;
    float m_y = 10.0f;
    Vector2 m_size = Vector2(200.0f, 50.0f);
    bool m_masked;
};

} // namespace Vantu
