#pragma once
// The screen-space root of a user interface. The canvas lays its subtree out in a reference
// resolution (1920 by 1080 units) and scales itself so that the reference height fills the
// screen height; the usable width follows from the screen's aspect ratio. Nodes can be docked
// to it by side flags with a margin or an offset: it places them at once and again after every
// scale update until they are undocked or destroyed. Its resize signal is public.
//
// Docking flags, one axis each: 1 top, 2 bottom, 3 centred vertically; 4 left, 8 right, 12
// centred horizontally; an axis with neither bit is left alone. The vertical axis measures
// against the reference height, the horizontal one against the actual width.
//
// Beyond the plain rules:
// - a docked node may die in any order with its canvas: undocking, disposing or destroying the
//   canvas takes the node's handlers back, and a handler that still fires finds the canvas gone;
// - a scale update is skipped while the reference or screen height is not positive (a minimised
//   window), and a record's non-positive reference size is replaced by the default;
// - an empty resize handler is refused.
// Main thread only.

#include "engine_cpp/1-math/geo_vectors.h"
#include "r2/Node.h"
#include "rd/Sig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace rui {

class IContainer
{
public:
    virtual ~IContainer() = default;
    virtual float getScaleX() = 0;
    virtual float getScaleY() = 0;
    // The size in container units that the layout is designed for.
    virtual Vantu::Vector2 getRefSize() = 0;
    // The screen in container units.
    virtual Vantu::Vector2 getActualSize() = 0;
};

enum DockFlag : int32_t
{
    DF_Top = 1,
    DF_Bottom = 2,
    DF_Left = 4,
    DF_Right = 8,
};
constexpr int32_t kDockVertical = DF_Top | DF_Bottom;
constexpr int32_t kDockHorizontal = DF_Left | DF_Right;

class Canvas : public r2::Node, public IContainer
{
public:
    explicit Canvas(r2::Node* parent = nullptr);
    ~Canvas() override;

    // ---- Node overrides ----
    void dispose() override;
    void onChildRemoved(r2::Node* child) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return r2::NT_Canvas; }
    // The scale update: fit to height, fire the resize signal, then tell the children.
    void onResize(const Vantu::Vector2& size) override;

    // ---- Canvas operations ----
    virtual void refresh();
    virtual Vantu::Vector2 getCanvasSize();
    // Runs the function once now, then after every scale update; null for an empty function,
    // or when that first run ended the canvas.
    virtual rd::SignalHandler* addResizeHandler(std::function<void()> handler);

    // ---- Container ----
    float getScaleX() override { return static_cast<float>(scaleX); }
    float getScaleY() override { return static_cast<float>(scaleY); }
    Vantu::Vector2 getRefSize() override;
    Vantu::Vector2 getActualSize() override;

    // The node, or null when placing it ended the node or the canvas (nothing is docked then).
    r2::Node* dock(r2::Node* node, int32_t flags, float margin = 0.0f);
    // The far-side and centred placements round toward zero; centred adds the offset.
    r2::Node* dock(r2::Node* node, int32_t flags, const Vantu::Vector2& offset);
    r2::Node* dockLeft(r2::Node* node, float margin = 0.0f) { return dock(node, DF_Left | kDockVertical, margin); }
    r2::Node* dockTop(r2::Node* node, float margin = 0.0f) { return dock(node, DF_Top | kDockHorizontal, margin); }
    // Once, without docking.
    r2::Node* place(r2::Node* node, int32_t flags, const Vantu::Vector2& offset);
    void undock(r2::Node* node);
    bool isDocked(r2::Node* node) const { return node && m_docked.count(node) != 0; }
    void updateDocked(r2::Node* node);
    void printDocked();
    Vantu::Vector2 getCenter();
    Vantu::Vector2 getPointerPos();
    float getScaleYf() const { return static_cast<float>(scaleY); }
    size_t dockedCount() const { return m_docked.size(); }

    static bool verbose;

    bool enabled = true;
    // Fired after every scale update: one handler per docked node, then any added ones, in the
    // order they were added.
    rd::Sig resizeSig;
    int32_t fallbackRefSize[2] = {1920, 1080};

private:
    struct Docked
    {
        rd::SignalHandler* placement = nullptr;
        // On the node's onDestroy and onDelete signals.
        rd::SignalHandler* onDestroy = nullptr;
        rd::SignalHandler* onDelete = nullptr;
    };

    r2::Node* dockWith(r2::Node* node, const std::function<void(r2::Node*)>& placeIt);
    // Takes every handler of the entry back and clears the node's bit.
    void forget(r2::Node* node, bool fromNodeSignal);
    void forgetAll();
    // Fit to height; false (nothing changed) while a height is not positive.
    bool applyScale();

    std::unordered_map<r2::Node*, Docked> m_docked;
    // Expires with the canvas: handlers left on other nodes test it first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The node, or null when measuring it ended it.
r2::Node* placeNode(r2::Node* node, IContainer* container, int32_t flags, float margin);
r2::Node* placeNode(r2::Node* node, IContainer* container, int32_t flags, const Vantu::Vector2& offset);

void fitContain(const Vantu::Vector2& ref, const Vantu::Vector2& screen, r2::Node* node);
void fitCover(const Vantu::Vector2& ref, const Vantu::Vector2& screen, r2::Node* node);
void fitStretch(const Vantu::Vector2& ref, const Vantu::Vector2& screen, r2::Node* node);
void fitNone(r2::Node* node);
void fitScale(double k, r2::Node* node);
void fitHeight(const Vantu::Vector2& ref, const Vantu::Vector2& screen, r2::Node* node);

} // namespace rui
