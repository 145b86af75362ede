#include "r2/EarlyDepthScene.h"

#include "engine_cpp/1-time/Profiler.h"
#include "r2/RenderContext.h"

#include <imgui.h>

namespace r2 {

EarlyDepthScene::EarlyDepthScene(Node* p) : Scene(p) {}

void EarlyDepthScene::render(Vantu::Graphic* graphic)
{
    if (!visible)
        return;
    // A hook may end the scene: the render stops there.
    const LifeGuard guard(*this);
    if (!runPreRenderHooks(graphic))
        return;
    RenderContext ctx(graphic);
    ctx.earlyDepth = true;
    if (!beginContext(ctx))
        return;
    // Read once per frame: a hook may change them for the next one.
    if (!skipClip)
    {
        {
            Vantu::Profiling::Scope event("EarlyDepth pass", 0);
            drawPass(ctx, Pass_EarlyDepth);
        }
        {
            Vantu::Profiling::Scope event("DepthEqWrite pass", 0);
            drawPass(ctx, Pass_DepthEqWrite);
        }
    }
    if (!skipBasic)
    {
        Vantu::Profiling::Scope event("Basic pass", 0);
        drawPass(ctx, Pass_Basic);
    }
    endContext(ctx);
}

} // namespace r2
