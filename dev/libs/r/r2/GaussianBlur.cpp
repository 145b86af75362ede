/*
 * Blurs a tile, a captured node or a texture in up to two passes, horizontal before vertical.
 * blurNode and blurTexture turn their input into a tile and hand it to apply, unless neither size
 * is positive, in which case they return it unblurred. apply pads the source if asked, runs the
 * passes the sizes call for and keeps a copy of the outcome in lastResult. Captures, passes and
 * tiles are members reused from call to call.
 */
#include "r2/GaussianBlur.h"

#include "r2/BlurPass.h"
#include "r2/Capture.h"
#include "r2/Lib.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace r2 {
// Defined here, like the destructor, because the header only forward-declares Capture and BlurPass
// and unique_ptr needs the complete types.
GaussianBlur::GaussianBlur()
    : capture(std::make_unique<Capture>()), paddedCapture(std::make_unique<Capture>()),
      passH(std::make_unique<BlurPass>()), passV(std::make_unique<BlurPass>())
{
}

GaussianBlur::~GaussianBlur()
{
    passthroughTile.clear();
    textureTile.clear();
    lastResult.clear();
}

GaussianBlur* GaussianBlur::instance()
{
    // Created on the first call and never deleted here, so the destructor does not run for it at
    // exit.
    static GaussianBlur* const blur = new GaussianBlur();
    return blur;
}

Tile* GaussianBlur::apply(const Tile* tile, const Ctrl& ctrl)
{
    lastCtrl = ctrl;
    if (!tile)
        return nullptr;
    if (ctrl.size.x == 0.0f && ctrl.size.y == 0.0f)
    {
        lastResult.clear();
        lastResult.copy(*tile);
        passthroughTile.clear();
        passthroughTile.copy(*tile);
        return &passthroughTile;
    }
    // One pad serves both axes, so the larger tap count decides: 9 and 5 give 9.
    double m = std::max(blurTaps(ctrl.size.y), blurTaps(ctrl.size.x));
    const Tile* source = tile;
    if (ctrl.doPad)
    {
        const int32_t pad = RenderBuffer::surfaceSize(std::ceil(m));
        paddedCapture->captureTile(tile, {}, pad);
        source = paddedCapture->getTile();
    }
    else
        m = 0.0;
    cpad = m;

    BlurPass* result = nullptr;
    if (ctrl.size.y <= 0.0f)
    {
        passH->blur(source, ctrl.size.x, ctrl.offsetScale.x, ctrl.texFilter, true);
        result = passH.get();
    }
    else if (ctrl.size.x <= 0.0f)
    {
        passV->blur(source, ctrl.size.y, ctrl.offsetScale.y, ctrl.texFilter, false);
        result = passV.get();
    }
    else
    {
        passH->blur(source, ctrl.size.x, ctrl.offsetScale.x, ctrl.texFilter, true);
        // Reads the horizontal pass's output, so passH has to run first.
        passV->blur(passH->getTile(), ctrl.size.y, ctrl.offsetScale.y, ctrl.texFilter, false);
        result = passV.get();
    }
    lastResult.clear();
    lastResult.copy(*result->getTile());
    return result->getCurrentTile();
}

Tile* GaussianBlur::blurNode(Node* node, const Ctrl& ctrl)
{
    lastCtrl = ctrl;
    Tile* captured = capture->captureNode(node, 0);
    if (!captured || (ctrl.size.x <= 0.0f && ctrl.size.y <= 0.0f))
        return captured;
    return apply(capture->getTile(), ctrl);
}

Tile* GaussianBlur::blurTexture(Vantu::Texture* texture, const Ctrl& ctrl)
{
    lastCtrl = ctrl;
    if (ctrl.size.x <= 0.0f && ctrl.size.y <= 0.0f)
    {
        capture->fallbackTile.clear();
        capture->fallbackTile.setScaledTexture(texture);
        capture->dirty = true;
        return &capture->fallbackTile;
    }
    // This tile is rebuilt per call and has to outlive the apply call that reads it.
    textureTile.clear();
    textureTile.setScaledTexture(texture);
    return apply(&textureTile, ctrl);
}

void GaussianBlur::im()
{
    if (!ImGui::CollapsingHeader("gblur"))
        return;
    ImGui::Text("cpad %f", cpad);
    ImGui::Text("capture");
    // Both captures draw the same widgets, as do both passes; the pushed IDs keep their ImGui
    // state apart.
    ImGui::PushID("capture");
    capture->im();
    ImGui::PopID();
    ImGui::Text("paddedCapture");
    ImGui::PushID("paddedCapture");
    paddedCapture->im();
    ImGui::PopID();
    ImGui::Text("kH");
    ImGui::PushID("kH");
    passH->im();
    ImGui::PopID();
    ImGui::Text("kV");
    ImGui::PushID("kV");
    passV->im();
    ImGui::PopID();
    if (ImGui::CollapsingHeader("Last Ctrl"))
        lastCtrl.im();
}

} // namespace r2
