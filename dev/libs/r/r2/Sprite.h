#pragma once
// The drawable node: a tint, a blend mode, depth behaviour, a texture-filter override, a shader
// family with effect flags and named shader values. It owns the draw sequence every drawable kind
// shares: decide whether to draw in the current pass, set the graphic state, pick a program from
// the shader library, upload the uniforms, emit a quad, restore the state. A plain sprite has no
// tile and draws nothing; its kinds supply the tile or their own geometry.
//
// The render path never throws: a blend mode that a pass cannot draw is reported and skipped.

#include "engine_cpp/1-memory/HeldFn.h"
#include "Color.h"
#include "r2/Lib.h"
#include "r2/Node.h"
#include "rd/Vars.h"

#include "engine_cpp/1-graphics/GraphicEnums.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace Vantu {
class ShaderProgram;
class Texture;
} // namespace Vantu

namespace rd {
class Anon;
}

namespace r2 {

class RenderContext;
class Tile;

// The tween kind of the visibility switch; rs::TVar has no name for it.
constexpr int32_t kTweenVisible = 15;
// Nodes flagged so stay out of the picking pass.
constexpr uint32_t kNotPickedFlags = NF_Utility | NF_EditorProtected | NF_EditorFrozen;
// One quad: a two-triangle strip of x, y, z, u, v.
constexpr uint32_t kQuadFloatsPerVertex = 5;
constexpr uint32_t kQuadVertices = 4;

class Sprite : public Node
{
public:
    using ExtraDrawHook = Vantu::HeldFn<void(Sprite*)>;

    explicit Sprite(Node* parent = nullptr);
    ~Sprite() override;

    // ---- Node operations ----
    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    void dispose() override;
    void reset() override;
    void drawContent(RenderContext* ctx) override;
    bool drawFilterResult(RenderContext* ctx) override;
    Node* clone(Node* target = nullptr) override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    void im() override;

    // ---- The sprite's own virtual operations ----
    virtual void setColor(const r::Color& c) { color = c; }
    // 0xRRGGBB and the alpha given.
    virtual void setColor(int rgb, float alpha);
    // Stores both edges and clears useSimpleZ.
    virtual void setZ(float top, float bottom);
    virtual Vantu::Texture* getTexture(RenderContext* ctx, int index);
    virtual Tile* getTile() { return nullptr; }
    virtual void setupShader(RenderContext* ctx);
    virtual void bindTexture(RenderContext* ctx, Vantu::Texture* texture, int slot);
    virtual bool beginDraw(RenderContext* ctx);
    virtual void drawGeometry(RenderContext* ctx);
    virtual void endDraw(RenderContext* ctx);
    virtual bool isDrawnInPass(RenderContext* ctx);

    // ---- Appearance ----
    void blendAdd() { blendmode = Vantu::TT_ADD; }
    void blendAlpha() { blendmode = Vantu::TT_ALPHA; }
    void blendMultiply() { blendmode = Vantu::TT_MULTIPLY; }
    void blendOpaque() { blendmode = Vantu::TT_OPAQUE; }
    void blendScreen() { blendmode = Vantu::TT_SCREEN; }
    void blendAlphaMultiply() { blendmode = Vantu::TT_ALPHA_MULTIPLY; }
    void texFilterLinear() { texFiltering = TF_LINEAR; }
    void texFilterNearest() { texFiltering = TF_NEAREST; }
    double getEffectiveAlpha() const { return double(color.a) * alpha; }
    // setColor on every sprite of the subtree, root included.
    static void setColorTree(Node* root, const r::Color& c);

    // ---- Shader family and values (a value set switches the sprite to Uber) ----
    void useUber() { shader = SF_UBER; }
    void useBasic() { shader = SF_BASIC; }
    rd::Anon* getShaderValue(const char* name) const { return shaderValues.get(name); }
    rd::Anon* getShaderValue(const std::string& name) const { return shaderValues.get(name); }
    bool hasShaderValue(const char* name) const { return shaderValues.has(name); }
    bool hasShaderValue(const std::string& name) const { return shaderValues.has(name.c_str()); }
    void removeShaderValue(const char* name) { shaderValues.remove(name); }
    void removeShaderValue(const std::string& name) { shaderValues.remove(name.c_str()); }
    void setShaderValue(const char* name, float value);
    void setShaderValue(const std::string& name, float value) { setShaderValue(name.c_str(), value); }
    void setShaderValue(const char* name, const float* values, int count);
    void setShaderValue(const std::string& name, const float* values, int count)
    {
        setShaderValue(name.c_str(), values, count);
    }
    // Always takes the value: copied into an existing entry (the given one is freed), else added.
    void setShaderValue(const char* name, rd::Anon* value);
    void setShaderValue(const std::string& name, rd::Anon* value) { setShaderValue(name.c_str(), value); }
    void replaceShaderValue(const char* name, const float* values, int count);
    void replaceShaderValue(const std::string& name, const float* values, int count)
    {
        replaceShaderValue(name.c_str(), values, count);
    }
    void addShaderValue(rd::Anon* value);
    void addShaderFloat(const std::string& name, float value);
    void addShaderInt(const std::string& name, int value);
    // "uTimeOffset", without touching the family.
    void setTimeOffset(float offset);

    // ---- Drawing steps ----
    // The flag word before the family rules: texture, vertex colour, premultiplied alpha,
    // uniform colour, alpha kill.
    uint32_t getShaderFlags(RenderContext* ctx);
    Vantu::ShaderProgram* pickShader(RenderContext* ctx);
    void applyDepthState(RenderContext* ctx);
    void applyBlendState(RenderContext* ctx);

    // ---- Members ----
    bool depthRead = false;
    bool depthWrite = false;
    bool depthGreater = false;
    bool forceBasicPass = false;
    bool drawnInExtra = false;
    bool killAlpha = false;
    bool useSimpleZ = true;
    int32_t texFiltering = TF_INHERIT;
    float zTop = 0.0f;
    float zBottom = 0.0f;
    r::Color color;
    int32_t blendmode = Vantu::TT_ALPHA;
    std::array<double, 8> customValues{};
    // Not owned.
    Vantu::ShaderProgram* customProgram = nullptr;
    Vantu::ShaderProgram* depthProgram = nullptr;
    Vantu::Texture* secondTexture = nullptr;
    ExtraDrawHook beforeExtraDraw;
    ExtraDrawHook afterExtraDraw;
    int32_t shader = SF_BASIC;
    uint32_t shaderFlags = 0;
    rd::Vars shaderValues;

private:
    // A value is about to change: Basic and MSDF sprites move to Uber.
    void touchShaderValues()
    {
        if (shader != SF_UBER)
            shader = SF_UBER;
    }
    void resetSpriteFields();
    bool premultipliedBlend(RenderContext* ctx);

protected:
    // The draw interface's program when beginDraw started, restored by endDraw (kinds with a
    // beginDraw of their own keep it too).
    Vantu::ShaderProgram* m_programBefore = nullptr;
};

// The depth offsets of a filter result's top and bottom edges across the filter's margin; 0 slope
// when the content has no height (or the node is scaled to nothing).
void filterResultDepth(float zTop, float zBottom, double contentHeight, double scaleY, double pad, double resultHeight,
                       float& outTop, float& outBottom);

} // namespace r2
