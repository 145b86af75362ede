/*
 * Places nodes against the sides or centre of a canvas, computes transforms that fit one size into
 * another, and keeps docked nodes in place as the screen changes. A scale update has a fixed
 * order: applyScale writes the canvas scale, resizeSig runs the docked placements, which divide
 * the screen by that new scale, and the children are told last. m_docked holds the handlers hooked
 * on the canvas and on each docked node, and forget takes them back together. Placing and
 * signalling can run handlers that end a node or the canvas, so guards are tested before either is
 * used again.
 */
#include "rui/Canvas.h"

#include "extern/imgui/4-menus/imgui_user.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/NodeWatch.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

namespace rui {

bool Canvas::verbose = false;

namespace {

constexpr int32_t kDefaultRefWidth = 1920;
constexpr int32_t kDefaultRefHeight = 1080;

Vantu::Vector2 screenSize()
{
    return Vantu::Vector2(static_cast<float>(rs::getScreenWidth()), static_cast<float>(rs::getScreenHeight()));
}

void markMoved(r2::Node* node)
{
    node->trsDirty = true;
}

uintptr_t addressOf(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace

// ---- Placement ----------------------------------------------------------------------------

r2::Node* placeNode(r2::Node* node, IContainer* container, int32_t flags, float margin)
{
    if (!node)
        return nullptr;
    if (!container)
    {
        traceWarning("no canvas to hook");
        return node;
    }
    // Measuring may rebuild the node, and a rebuild's handler end it (or the container).
    const r2::Node::LifeGuard guard(*node);
    const Vantu::Vector2 r = container->getRefSize();
    const Vantu::Vector2 a = container->getActualSize();
    const double h = node->height();
    const double w = node->width();
    // The container is not read past this point: the sizes are already copied, so it does not
    // matter if it went away while the node was measured.
    if (guard.ended())
        return nullptr;
    // Both bits together mean centred, so this test comes before the single bits. With a reference
    // height of 1080 and a node 100 high, centred gives 540 - 50 = 490, and bottom with margin 20
    // gives 960. Centring ignores the margin.
    if ((flags & kDockVertical) == kDockVertical)
        node->y = r.y * 0.5 - h * 0.5;
    else
    {
        if (flags & DF_Bottom)
            node->y = r.y - h - margin;
        if (flags & DF_Top)
            node->y = margin;
    }
    if ((flags & kDockHorizontal) == kDockHorizontal)
        node->x = a.x * 0.5 - w * 0.5;
    else
    {
        if (flags & DF_Right)
            node->x = a.x - w - margin;
        if (flags & DF_Left)
            node->x = margin;
    }
    markMoved(node);
    return node;
}

r2::Node* placeNode(r2::Node* node, IContainer* container, int32_t flags, const Vantu::Vector2& o)
{
    if (!node)
        return nullptr;
    if (!container)
    {
        traceWarning("no canvas to hook");
        return node;
    }
    // Measuring may rebuild the node, and a rebuild's handler end it (or the container).
    const r2::Node::LifeGuard guard(*node);
    const Vantu::Vector2 r = container->getRefSize();
    const Vantu::Vector2 a = container->getActualSize();
    const double h = node->height();
    const double w = node->width();
    if (guard.ended())
        return nullptr;
    // Unlike the margin overload, centring here shifts by the offset. A node 101 high in 1080 with
    // offset 0 lands at 489.5, which is cut to 489. Top and left take the offset as given,
    // fraction included.
    if ((flags & kDockVertical) == kDockVertical)
        node->y = std::trunc(r.y * 0.5 - h * 0.5 + o.y);
    else
    {
        if (flags & DF_Bottom)
            node->y = std::trunc(r.y - h - o.y);
        if (flags & DF_Top)
            node->y = o.y;
    }
    if ((flags & kDockHorizontal) == kDockHorizontal)
        node->x = std::trunc(a.x * 0.5 - w * 0.5 + o.x);
    else
    {
        if (flags & DF_Right)
            node->x = std::trunc(a.x - w - o.x);
        if (flags & DF_Left)
            node->x = o.x;
    }
    markMoved(node);
    return node;
}

// ---- Fitting ------------------------------------------------------------------------------

namespace {

// Writes position as well as scale, so a fit replaces whatever placement the node had. The null
// test here serves all the fit functions.
void setFit(r2::Node* node, double px, double py, double sx, double sy)
{
    if (!node)
        return;
    node->x = px;
    node->y = py;
    node->scaleX = sx;
    node->scaleY = sy;
    node->trsDirty = true;
}

// Whether both sizes can be divided by.
bool usable(const Vantu::Vector2& r, const Vantu::Vector2& s)
{
    return r.x > 0.0f && r.y > 0.0f && s.x > 0.0f && s.y > 0.0f;
}

} // namespace

// Takes the smaller of the two ratios, so the whole of r stays visible, and centres the rest. For
// 1920 by 1080 in 1280 by 1024, r is the wider shape, so c = 1280 / 1920 = 0.667, x is 0 and y is
// 512 - 360 = 152.
void fitContain(const Vantu::Vector2& r, const Vantu::Vector2& s, r2::Node* node)
{
    if (!usable(r, s))
        return;
    const double c = (r.x / r.y >= s.x / s.y) ? s.x / r.x : s.y / r.y;
    setFit(node, s.x / 2.0 - r.x / 2.0 * c, s.y / 2.0 - r.y / 2.0 * c, c, c);
}

// Takes the larger ratio, so s is filled and r overhangs on one axis. With the same sizes c = 1024
// / 1080 = 0.948, y is 0 and x is about -270, half of the overhang.
void fitCover(const Vantu::Vector2& r, const Vantu::Vector2& s, r2::Node* node)
{
    if (!usable(r, s))
        return;
    const double c = (r.x / r.y >= s.x / s.y) ? s.y / r.y : s.x / r.x;
    setFit(node, s.x / 2.0 - r.x / 2.0 * c, s.y / 2.0 - r.y / 2.0 * c, c, c);
}

// Each axis gets its own factor, so the proportions of r are not kept.
void fitStretch(const Vantu::Vector2& r, const Vantu::Vector2& s, r2::Node* node)
{
    if (!usable(r, s))
        return;
    setFit(node, 0.0, 0.0, s.x / r.x, s.y / r.y);
}

void fitNone(r2::Node* node)
{
    setFit(node, 0.0, 0.0, 1.0, 1.0);
}

void fitScale(double k, r2::Node* node)
{
    setFit(node, 0.0, 0.0, k, k);
}

void fitHeight(const Vantu::Vector2& r, const Vantu::Vector2& s, r2::Node* node)
{
    // The widths play no part in the result, so only the heights have to be positive. A screen
    // height of 1440 over 1080 gives a scale of 1.333 on both axes.
    if (r.y <= 0.0f || s.y <= 0.0f)
        return;
    const float k = s.y / r.y;
    setFit(node, 0.0, 0.0, k, k);
}

// ---- Life ---------------------------------------------------------------------------------

Canvas::Canvas(r2::Node* p) : Node(p)
{
    m_docked.max_load_factor(1.0f);
    // The scale update with this class's own reference size.
    if (applyScale() && resizeSig.trigger())
        Node::onResize(screenSize());
    setName("Canvas");
}

Canvas::~Canvas()
{
    // The walk clears the docked bit throughout the subtree, in the table or not; forgetAll then
    // releases docked nodes that live elsewhere. m_alive goes last and has no other owner, so the
    // weak pointers held by the node handlers expire here.
    beginDeletion();
    traverse([this](r2::Node* n) { undock(n); });
    forgetAll();
    m_alive.reset();
}

void Canvas::dispose()
{
    // Every docked node is let go whole (bit and handlers), those outside the subtree too.
    forgetAll();
    // The table is empty by now, so a formerly docked node that ends during the base disposal no
    // longer calls back into the canvas.
    Node::dispose();
}

// Leaving the child list does not undock a node: docking does not depend on parentage, and the
// entry stays until undock, dispose, destruction or the node's own end.
void Canvas::onChildRemoved(r2::Node*) {}

// ---- Scale --------------------------------------------------------------------------------

bool Canvas::applyScale()
{
    const Vantu::Vector2 ref = getRefSize();
    const Vantu::Vector2 screen = screenSize();
    // A minimised window or a broken reference: the last transform stays.
    if (ref.y <= 0.0f || screen.y <= 0.0f)
        return false;
    fitHeight(ref, screen, this);
    return true;
}

void Canvas::onResize(const Vantu::Vector2& size)
{
    if (!enabled)
        return;
    if (!applyScale())
        return;
    // A handler may destroy the canvas; nothing of it is touched then.
    const LifeGuard guard(*this);
    // The scale must already be written here, because the placements read getActualSize, which
    // divides by it.
    resizeSig.trigger();
    if (guard.ended())
        return;
    Node::onResize(size);
}

void Canvas::refresh()
{
    // When the canvas is disabled, or a height is not positive, it is left with this reset
    // transform.
    resetTransform();
    if (enabled)
        onResize(screenSize());
}

Vantu::Vector2 Canvas::getRefSize()
{
    return Vantu::Vector2(static_cast<float>(fallbackRefSize[0]), static_cast<float>(fallbackRefSize[1]));
}

Vantu::Vector2 Canvas::getActualSize()
{
    const Vantu::Vector2 s = screenSize();
    float sx = getScaleX();
    float sy = getScaleY();
    // A zero scale counts as 1, which keeps the division finite. A 2560 by 1440 screen at scale
    // 1.333 gives 1920 by 1080 units.
    if (sx == 0.0f)
        sx = 1.0f;
    if (sy == 0.0f)
        sy = 1.0f;
    return Vantu::Vector2(s.x / sx, s.y / sy);
}

Vantu::Vector2 Canvas::getCanvasSize()
{
    // Width comes from the screen and height from the reference, the same pair of measures that
    // docking uses for its two axes.
    return Vantu::Vector2(getActualSize().x, getRefSize().y);
}

Vantu::Vector2 Canvas::getCenter()
{
    return Vantu::Vector2(getActualSize().x * 0.5f, getRefSize().y * 0.5f);
}

Vantu::Vector2 Canvas::getPointerPos()
{
    // Only the scale is undone, not a position, which fits a canvas at 0, 0 where fitHeight puts
    // it.
    return Vantu::Vector2(static_cast<float>(rs::mouseX / scaleX), static_cast<float>(rs::mouseY / scaleY));
}

rd::SignalHandler* Canvas::addResizeHandler(std::function<void()> handler)
{
    if (!handler)
    {
        traceWarning("rui::Canvas::addResizeHandler: an empty handler was refused");
        return nullptr;
    }
    // The first run may end the canvas: nothing is added to it then.
    const LifeGuard guard(*this);
    handler();
    if (guard.ended())
        return nullptr;
    // Added only after the first run, so a resizeSig fired from within that run does not call this
    // handler.
    return resizeSig.add(std::move(handler));
}

// ---- Docking ------------------------------------------------------------------------------

r2::Node* Canvas::dock(r2::Node* node, int32_t flags, float margin)
{
    return dockWith(node, [this, flags, margin](r2::Node* n) { placeNode(n, this, flags, margin); });
}

r2::Node* Canvas::dock(r2::Node* node, int32_t flags, const Vantu::Vector2& offset)
{
    return dockWith(node, [this, flags, offset](r2::Node* n) { placeNode(n, this, flags, offset); });
}

r2::Node* Canvas::place(r2::Node* node, int32_t flags, const Vantu::Vector2& offset)
{
    return placeNode(node, this, flags, offset);
}

r2::Node* Canvas::dockWith(r2::Node* node, const std::function<void(r2::Node*)>& placeIt)
{
    if (!node)
        return nullptr;
    // Docking again replaces the old entry. Without this step the assignment to m_docked below
    // would lose the old handlers, and the previous placement would keep running on each resize.
    if (isDocked(node))
        undock(node);
    if (verbose)
        std::printf("docking 0x%" PRIxPTR " %s\n", addressOf(node), node->name.c_str());
    // Measuring the node may rebuild it, and a rebuild's handler end the node or the canvas.
    const LifeGuard guard(*this);
    const r2::NodeWatch nodeWatch(node);
    placeIt(node);
    if (guard.ended() || !nodeWatch.get())
        return nullptr;
    // The bit is set only after placing succeeded, so a failed dock leaves neither a bit nor a
    // table entry.
    node->nodeFlags |= r2::NF_Docked;

    Docked d;
    // The entry is looked up first: the handler never reaches a node that left the table.
    d.placement = resizeSig.add([this, node, placeIt]() {
        if (m_docked.count(node))
            placeIt(node);
    });
    // The node may die first (destroyed, or deleted outright) or outlive the canvas.
    const std::weak_ptr<bool> alive = m_alive;
    auto undockOnEnd = [this, node, alive]() {
        // This test must come before any use of the captured canvas pointer, which dangles once
        // the canvas is gone.
        if (alive.expired())
            return;
        node->nodeFlags &= ~r2::NF_Docked;
        if (verbose)
            std::printf("undocking 0x%" PRIxPTR " %s \n", addressOf(node), node->name.c_str());
        forget(node, true);
    };
    // One closure serves both signals. Whichever fires first calls forget, which removes the
    // handlers from both.
    d.onDestroy = node->onDestroy.addOnceWatcher(undockOnEnd);
    d.onDelete = node->onDelete.addOnceWatcher(undockOnEnd);
    m_docked[node] = d;
    return node;
}

void Canvas::forget(r2::Node* node, bool)
{
    auto it = m_docked.find(node);
    // A node outside the table is not dereferenced here, and a second call for the same node does
    // nothing.
    if (it == m_docked.end())
        return;
    // Copied because the erase destroys the entry. Erasing comes before the handlers are removed,
    // so a placement still due to run looks the node up and finds nothing.
    const Docked d = it->second;
    m_docked.erase(it);
    node->nodeFlags &= ~r2::NF_Docked;
    resizeSig.remove(d.placement);
    // The handler running now (if any) is skipped by its signal and freed by it.
    node->onDestroy.remove(d.onDestroy);
    node->onDelete.remove(d.onDelete);
}

void Canvas::forgetAll()
{
    // The keys are collected first because forget erases from m_docked, which would invalidate an
    // iterator over it.
    std::vector<r2::Node*> nodes;
    nodes.reserve(m_docked.size());
    for (const auto& entry : m_docked)
        nodes.push_back(entry.first);
    for (r2::Node* n : nodes)
        forget(n, false);
}

void Canvas::undock(r2::Node* node)
{
    if (!node)
        return;
    // The bit is cleared even for a node that is not in the table, so the pointer must refer to a
    // live node.
    node->nodeFlags &= ~r2::NF_Docked;
    forget(node, false);
}

void Canvas::updateDocked(r2::Node* node)
{
    auto it = m_docked.find(node);
    if (it == m_docked.end())
        return;
    // Runs the same closure as the resize signal, for this one node and without a scale update.
    rd::SignalHandler* h = it->second.placement;
    if (h && h->callback)
        h->callback();
}

void Canvas::printDocked()
{
    std::printf("*** Docked list ***");
    for (const auto& entry : m_docked)
        std::printf("0x%" PRIxPTR " %s\n", addressOf(entry.first), entry.first->name.c_str());
}

// ---- Inspector and record -----------------------------------------------------------------

void Canvas::im()
{
    if (ImGui::TreeNode("Canvas"))
    {
        // An edit changes getRefSize at once, but the scale follows only at the next scale update.
        ImGui::DragInt2("Fallback Ref size", fallbackRefSize, 1.0f, 0, 0, "%d");
        ImGuiUser::ValueVector2("actual ref size", getRefSize(), false, "%.2f");
        ImGuiUser::ValueVector2("actual size", getActualSize(), false, "%.2f");
        ImGui::TreePop();
    }
    Node::im();
}

void Canvas::serialize(Vantu::JReflect& visitor, const char* key)
{
    // Begin and end always pair: a reader enters even a missing object.
    const bool inObject = key != nullptr;
    if (inObject)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Node::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        if (inObject)
            visitor.endObject(key, false);
        return;
    }
    visitor.visitBool(enabled, "enabled");
    visitor.visitVector2i(fallbackRefSize[0], fallbackRefSize[1], "fallbackRefSize");
    // One bad component replaces both, so 1280 by 0 becomes the full default pair. Writing stores
    // the values as they are.
    if (visitor.isReading() && (fallbackRefSize[0] <= 0 || fallbackRefSize[1] <= 0))
    {
        traceWarning("rui::Canvas: a non-positive reference size was replaced by 1920 by 1080");
        fallbackRefSize[0] = kDefaultRefWidth;
        fallbackRefSize[1] = kDefaultRefHeight;
    }
    if (inObject)
        visitor.endObject(key, false);
}

} // namespace rui
