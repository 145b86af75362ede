#pragma once
// A scene that draws its tree once per render pass: EarlyDepth and DepthEqWrite, where opaque and
// alpha-tested drawables lay down depth and then draw against it, then Basic for everything
// else. The scene only sequences the passes and turns the context's early-depth switch on; each
// drawable decides by itself whether it draws in a pass.

#include "r2/Scene.h"

namespace r2 {

class EarlyDepthScene : public Scene
{
public:
    explicit EarlyDepthScene(Node* parent = nullptr);
    ~EarlyDepthScene() override = default;

    void render(Vantu::Graphic* graphic) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;

    // No Basic pass.
    bool skipBasic = false;
    // No EarlyDepth and DepthEqWrite passes.
    bool skipClip = false;
};

} // namespace r2
