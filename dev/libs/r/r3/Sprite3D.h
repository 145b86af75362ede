#pragma once
// A 3D node drawn with a program of the engine's basic family (or a custom one), with its own
// depth, blend, colour and texture-filter settings; it draws no geometry of its own. Its kinds
// supply the geometry and the vertex layout they write. Main thread.
//
// It reports the 3D node's type and writes the 3D node's record, so a prefab reads it back as an
// r3::Node3D with the same transform; none of its own settings is stored.

#include "Color.h"
#include "r3/Node3D.h"
#include "rd/Vars.h"

#include "engine_cpp/1-graphics/GraphicEnums.h"

#include <cstdint>
#include <optional>

namespace Vantu {
class ShaderProgram;
class Texture;
} // namespace Vantu

namespace r3 {

class Sprite3D : public Node3D
{
public:
    explicit Sprite3D(r2::Node* parent = nullptr) : Node3D(parent) {}
    ~Sprite3D() override;

    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    void dispose() override;
    void reset() override;
    void drawContent(r2::RenderContext* ctx) override;
    void im() override;

    virtual void setColor(const r::Color& c) { color = c; }
    // 0xRRGGBB and the alpha given.
    virtual void setColor(int rgb, float alpha);
    virtual void setupShader(r2::RenderContext* ctx);
    virtual bool beginDraw(r2::RenderContext* ctx);
    virtual void drawGeometry(r2::RenderContext*) {}
    virtual void endDraw(r2::RenderContext* ctx);
    virtual bool isDrawnInPass(r2::RenderContext* ctx);

    void blendAdd() { blendMode = Vantu::TT_ADD; }
    void blendAlpha() { blendMode = Vantu::TT_ALPHA; }
    void texFilterLinear() { texFilter = 1; }
    void texFilterNearest() { texFilter = 0; }

    // The basic flags of the settings: uniform colour, plus texture and alpha kill when textured,
    // plus vertex colour (2, 3, 22 or 23).
    uint32_t basicShaderFlags() const;
    // The program of the settings' flags, whatever customShader holds; null when none.
    Vantu::ShaderProgram* pickShader(r2::RenderContext* ctx);
    void applyDepthState(r2::RenderContext* ctx);
    void applyBlend(r2::RenderContext* ctx);
    void bindTexture(r2::RenderContext* ctx, Vantu::Texture* texture, int unit);

    rd::Vars shaderValues;
    bool depthRead = false;
    bool depthWrite = false;
    bool depthOnly = false;
    bool textured = false;
    bool vertexColors = false;
    bool normals = false;
    r::Color color;
    int32_t blendMode = Vantu::TT_ALPHA;
    // Not owned.
    Vantu::ShaderProgram* customShader = nullptr;
    int32_t texFilter = 3;

protected:
    // The vertex layout the kind writes; by default the one the flags describe.
    virtual uint32_t vertexFormatFlags() const;
    void imSprite3D();

private:
    Vantu::ShaderProgram* m_programBefore = nullptr;
    // What was last reported, so a draw does not report it again: an unknown blend mode, a
    // program without uColor (compared, never read).
    std::optional<int32_t> m_reportedBlend;
    const Vantu::ShaderProgram* m_reportedNoColor = nullptr;
};

} // namespace r3
