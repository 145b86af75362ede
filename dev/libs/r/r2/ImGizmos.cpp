// Debug gizmos: one-frame marker nodes taken from the pools and drawn by their scene like any
// other node. Each is put on the gizmo list when made (a fading text once its fade is over); the
// list goes back to the pools after the frame's scene render (the exit hook that follows it) or,
// at the latest, at the next frame's enter hook, so a marker requested during the update is drawn
// in that frame's paint.
//
// A list entry keeps the uid the node had when it was made: a gizmo whose parent gave it back
// to its pool earlier, and that the pool has since handed to someone else, is not taken from its
// new owner.

#include "r2/Im.h"

#include "Color.h"
#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Bounds.h"
#include "r2/Graphics.h"
#include "r2/Node.h"
#include "r2/NodeRef.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "rd/TileLib.h"
#include "rd/Tweener.h"
#include "rs/ITweenable.h"
#include "rs/Timer.h"

#include <cmath>

namespace r2::im {

bool gizmoZoomCompensation = true;

namespace {

// Gizmo nodes carry Utility and this editor mark.
constexpr uint32_t kGizmoMark = 0x800;
constexpr uint32_t kGizmoFlags = NF_Utility | kGizmoMark;
// Camera scales closer to 0 than this leave thicknesses as given.
constexpr float kMinCompensatedScale = 1e-6f;
constexpr float kArrowHead = 10.0f;
constexpr double kHighlightNodeHueSpeed = 8.0;
constexpr double kHighlightElemHueSpeed = 32.0;

// Watched: a gizmo may be ended by others before the frame lets it go.
struct NodeEntry
{
    r2::NodeRef<Node> node;
    uint64_t uid;
};
struct ElemEntry
{
    ElemRef<BatchElem> elem;
    uint64_t uid;
};

Vantu::vector<NodeEntry>& nodeList()
{
    static Vantu::vector<NodeEntry>* const list = new Vantu::vector<NodeEntry>();
    return *list;
}

Vantu::vector<ElemEntry>& elemList()
{
    static Vantu::vector<ElemEntry>* const list = new Vantu::vector<ElemEntry>();
    return *list;
}

bool s_sceneRendered = false;

Graphics* makeGraphics(const char* name, Node* parent, uint32_t flags)
{
    Graphics* g = Graphics::fromPool(parent);
    if (name)
        g->setName(name);
    g->nodeFlags |= flags;
    addGizmo(g);
    return g;
}

// Transform reset and shapes cleared: a pooled Graphics may come back with an earlier owner's.
Graphics* makeCleanGraphics(const char* name, Node* parent)
{
    Graphics* g = makeGraphics(name, parent, kGizmoFlags);
    g->resetTransform();
    g->clear();
    return g;
}

bool inScene(Node* parent)
{
    return parent && parent->getScene();
}

} // namespace

float compensatedThickness(float thickness, Node* parent)
{
    if (!gizmoZoomCompensation || !parent)
        return thickness;
    Scene* scene = parent->getScene();
    if (!scene)
        return thickness;
    const float scale = scene->getCameraScale().x;
    if (std::fabs(scale) < kMinCompensatedScale)
        return thickness;
    return thickness / scale;
}

float highlightHue(double now, double degreesPerSecond)
{
    return float(std::fmod(now * degreesPerSecond, 360.0));
}

Graphics* DrawArrow(const Vantu::Vector2& from, const Vantu::Vector2& to, Node* parent)
{
    Graphics* g = makeGraphics("arrow", parent, kGizmoFlags);
    g->drawLine(from.x, from.y, to.x, to.y, compensatedThickness(1.0f, parent));
    g->drawLine(from.x, from.y, to.x, to.y, 1.0f);
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A zero-length arrow has no direction: no head rather than NaN corners.
    if (length <= 0.0f || !std::isfinite(length))
        return g;
    const float ux = dx / length;
    const float uy = dy / length;
    const float h = kArrowHead;
    g->drawLine(to.x, to.y, to.x - h * ux - h * uy, to.y - h * uy + h * ux, 1.0f);
    g->drawLine(to.x, to.y, to.x - h * ux + h * uy, to.y - h * uy - h * ux, 1.0f);
    return g;
}

Graphics* DrawLine(const Vantu::Vector2& from, const Vantu::Vector2& to, float thickness, Node* parent)
{
    Graphics* g = makeGraphics("line", parent, kGizmoFlags);
    g->drawLine(from.x, from.y, to.x, to.y, compensatedThickness(thickness, parent));
    return g;
}

Graphics* DrawLine(const Vantu::Vector2& from, const Vantu::Vector2& to, Node* parent)
{
    return DrawLine(from, to, 1.0f, parent);
}

Graphics* DrawCross(const Vantu::Vector2& pos, float halfSize, float thickness, Node* parent)
{
    if (!parent)
        return nullptr;
    Graphics* g = makeCleanGraphics("cross", parent);
    g->drawCross(pos.x, pos.y, halfSize, thickness);
    return g;
}

Graphics* DrawCross(const Vantu::Vector2& pos, float halfSize, Node* parent)
{
    if (!inScene(parent))
        return nullptr;
    return DrawCross(pos, halfSize, compensatedThickness(2.0f, parent), parent);
}

Graphics* DrawCircle(const Vantu::Vector2& centre, int32_t radius, Node* parent, float thickness, int32_t segments)
{
    if (!parent)
        return nullptr;
    Graphics* g = makeGraphics("circle", parent, NF_Utility);
    g->resetTransform();
    g->clear();
    g->setPos(centre.x, centre.y);
    g->drawCircle(0.0f, 0.0f, float(radius), thickness, segments > 0 ? segments : 0);
    return g;
}

Graphics* DrawLineRect(const Vantu::Vector2& pos, const Vantu::Vector2& size, float thickness, const r::Color& color,
                       Node* parent)
{
    Graphics* g = makeCleanGraphics("lineRect", parent);
    g->setDefaultColor(color);
    g->drawHollowRect(pos, size, thickness);
    return g;
}

Graphics* DrawLineRect(const Vantu::Vector2& pos, const Vantu::Vector2& size, const r::Color& color, Node* parent)
{
    if (!inScene(parent))
        return nullptr;
    return DrawLineRect(pos, size, compensatedThickness(1.0f, parent), color, parent);
}

Graphics* DrawQuad(const Vantu::Vector2& pos, const Vantu::Vector2& size, const r::Color& color, Node* parent)
{
    Graphics* g = makeCleanGraphics("quad", parent);
    g->setDefaultColor(color);
    g->drawRect(pos, size);
    return g;
}

Graphics* DrawBoundsGizmo(const Bounds& box, const r::Color& color, Node* parent, float thickness)
{
    Graphics* g = makeCleanGraphics(nullptr, parent);
    g->setDefaultColor(color);
    g->drawHollowRect(float(box.left()), float(box.top()), float(box.right()), float(box.bottom()), thickness);
    return g;
}

Graphics* HighlightNode(Node* node, const r::Color* color, float thickness)
{
    if (!node)
        return nullptr;
    Scene* scene = node->getScene();
    if (!scene)
        return nullptr;
    Bounds box = node->getBounds(scene);
    if (node == scene)
        box.transform(scene->getMatrix().getInverse());
    const r::Color c = color ? *color
                             : r::Color::fromHSV(highlightHue(rs::Timer::now, kHighlightNodeHueSpeed), 1.0f, 1.0f);
    return DrawBoundsGizmo(box, c, scene, compensatedThickness(thickness, scene));
}

Graphics* HighlightBatchElem(BatchElem* elem, float thickness)
{
    if (!elem || !elem->batch)
        return nullptr;
    Scene* scene = elem->batch->getScene();
    if (!scene)
        return nullptr;
    const Bounds box = elem->getBoundsRelativeTo(scene);
    const r::Color c = r::Color::fromHSV(highlightHue(rs::Timer::now, kHighlightElemHueSpeed), 1.0f, 1.0f);
    return DrawBoundsGizmo(box, c, scene, compensatedThickness(thickness, scene));
}

Graphics* NewGizmo(Node* parent)
{
    Graphics* g = makeGraphics(nullptr, parent, NF_Utility);
    g->resetTransform();
    g->clear();
    return g;
}

Bitmap* DrawTileSprite(Tile* tile, Node* parent)
{
    Bitmap* b = tile ? Bitmap::fromPool(parent) : Bitmap::fromWhite(parent);
    if (tile)
        b->copyTile(tile);
    b->nodeFlags |= kGizmoFlags;
    addGizmo(b);
    return b;
}

Bitmap* DrawLibTile(rd::TileLib* lib, const char* tileName, Node* parent)
{
    Bitmap* b = Bitmap::fromWhite(parent);
    b->nodeFlags |= kGizmoFlags;
    if (lib && tileName && b->tile)
        lib->getTile(tileName, 0, 0.0f, 0.0f, b->tile);
    addGizmo(b);
    return b;
}

r2::Text* DrawText(const char* text, Node* parent)
{
    // The pool resets what it hands out; a null font is the default one, the colour white.
    r2::Text* t = r2::Text::fromPool(nullptr, text ? text : "", parent);
    t->nodeFlags |= kGizmoFlags;
    addGizmo(t);
    return t;
}

r2::Text* DrawFadingText(const char* text, Node* parent, double durationMs)
{
    r2::Text* t = r2::Text::fromPool(nullptr, text ? text : "", parent);
    t->resetTransform();
    t->nodeFlags |= kGizmoFlags;
    rd::Tween* fade = rs::tweener ? rs::tweener->create(t, rs::VAlpha, 0.0, rd::TLinear, durationMs, false) : nullptr;
    if (!fade)
    {
        // Nothing to fade it: it goes with this frame's gizmos rather than never.
        addGizmo(t);
        return t;
    }
    // Given back before the fade ended (with its parent, say): the fade must not go on on the
    // pool's next owner of the text, nor hand that owner's text to the gizmo list.
    t->onDestroy.addWatcher([t]() { rd::Tweener::forgetTarget(t); });
    const uint64_t uid = t->uid;
    fade->onEnd = [t, uid](rs::ITweenable*) {
        if (t->uid == uid && !(t->nodeFlags & NF_InPool))
            addGizmo(t);
    };
    return t;
}

// ---- The lists ----

size_t gizmoCount()
{
    return nodeList().size() + elemList().size();
}

bool isGizmo(const Node* node)
{
    for (const NodeEntry& e : nodeList())
    {
        if (e.node == node)
            return true;
    }
    return false;
}

namespace {

// A render counts only when it came after the first gizmo of the list was made.
void startingList()
{
    if (nodeList().empty() && elemList().empty())
        s_sceneRendered = false;
}

} // namespace

void addGizmo(Node* node)
{
    if (!node)
        return;
    startingList();
    nodeList().push_back({node, node->uid});
}

void addBatchElemGizmo(BatchElem* elem)
{
    if (!elem)
        return;
    startingList();
    elemList().push_back({elem, elem->uid});
}

void keepGizmo(Node* node)
{
    auto& list = nodeList();
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if (it->node == node)
        {
            list.erase(it);
            return;
        }
    }
}

void keepBatchElemGizmo(BatchElem* elem)
{
    auto& list = elemList();
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if (it->elem == elem)
        {
            list.erase(it);
            return;
        }
    }
}

void releaseFrameDrawings()
{
    s_sceneRendered = false;
    // Taken first: giving a node back may run code that draws new gizmos for the next frame.
    Vantu::vector<NodeEntry> nodes;
    nodes.swap(nodeList());
    for (const NodeEntry& e : nodes)
    {
        if (!e.node || (e.node->nodeFlags & NF_InPool) || e.node->uid != e.uid)
            continue;
        e.node->destroy();
    }
    Vantu::vector<ElemEntry> elems;
    elems.swap(elemList());
    for (const ElemEntry& e : elems)
    {
        if (!e.elem || e.elem->isInPool() || e.elem->uid != e.uid)
            continue;
        e.elem->returnToPool();
    }
}

void noteSceneRendered()
{
    s_sceneRendered = true;
}

void enterFrame()
{
    releaseFrameDrawings();
}

void exitFrame()
{
    if (s_sceneRendered)
        releaseFrameDrawings();
}

} // namespace r2::im
