#pragma once
// The root of a drawable tree: a node that owns a 2D camera (position, zoom, an extra matrix,
// snapping to whole pixels), its own agents, hooks around its update and render, a queue of
// input events dispatched to its interactive nodes top-most first (with focus and hover
// targets), and dependent scenes consulted before or after its own nodes.
//
// Beyond the plain rules:
// - the pair addDep returns stays valid until that dependency is removed; a null scene or the
//   scene itself is ignored (the pair returned is then listed nowhere);
// - a dependent scene that dies leaves every scene that lists it, and removeDep gives a scene
//   back its own input if it had it when addDep took it;
// - resetCamera keeps the default depth scale;
// - pointer events are dropped rather than mapped through a zero size or a zero scale;
// - events queued while processEvents runs wait for the next call; a handler may dispatch
//   events into the scene again (each dispatch walks its own copy of the interactive list);
// - a handler may end the scene it is dispatched in, a dependent scene, or the area being made
//   the focus or the over target: the dispatch stops once its scene ended (which then ends when
//   the dispatch returns), and an area ended meanwhile is never made the focus or the over one.

#include "engine_cpp/1-memory/HeldList.h"
#include "Color.h"
#include "r2/Node.h"
#include "rd/Agent.h"
#include "rs/Framework.h"
#include "rs/InputEvent.h"

#include <deque>
#include <functional>
#include <list>
#include <utility>
#include <vector>

namespace Vantu {
class Graphic;
class Texture;
class FrameBuffer;
} // namespace Vantu

namespace r2 {

class Interact;
class NodeWatch;
class RenderContext;

// The camera's default depth scale: node z in -32768..32768 maps into the clip range.
constexpr float kDefaultCameraScaleZ = -1.0f / 32768.0f;

class Scene : public Node, public rs::IEventListener
{
public:
    using UpdateHook = std::function<void(double)>;
    using GraphicHook = std::function<void(Vantu::Graphic*)>;
    using ContextHook = std::function<void(RenderContext*)>;
    using Dep = std::pair<Scene*, bool>;

    explicit Scene(Node* parent = nullptr);
    ~Scene() override;

    // ---- Node overrides ----
    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    void update(double dt) override;
    void dispose() override;
    double width() override;
    double height() override;
    Scene* getScene() override { return this; }
    // The areas below leave on the way out; those still below this scene come back to it.
    void onExitHierarchy() override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return NT_Scene; }

    // ---- Scene operations ----
    virtual void setupCamera(RenderContext* ctx, int32_t w = -1, int32_t h = -1);
    virtual void render(Vantu::Graphic* graphic);
    // The window position mapped into scene coordinates; false (out holding a copy of in) when
    // the mapping has no inverse (a 0 by 0 window, a scene or camera at scale 0).
    virtual bool transformEvent(rs::InputEvent& out, const rs::InputEvent& in);
    virtual bool handleEvent(rs::InputEvent& event);
    virtual void getViewMatrix(Vantu::Matrix44& out) const;
    void onEvent(rs::InputEvent& event) override;

    rs::InputEvent transformEvent(const rs::InputEvent& in);
    void stopListening();
    bool isListening() const { return m_listening; }
    void syncViewMatrix();
    void drawNodeTo(RenderContext* ctx, Node* node, Vantu::Texture* texture, Vantu::FrameBuffer* fb, int32_t pass);

    // ---- Camera ----
    void setCameraPos(float px, float py);
    Vantu::Vector2 getCameraPos() const { return {cameraPos.x, cameraPos.y}; }
    float& cameraX() { return cameraPos.x; }
    float& cameraY() { return cameraPos.y; }
    void setCameraScale(float sx, float sy);
    void setCameraScale(float s) { setCameraScale(s, s); }
    Vantu::Vector3& getCameraScale() { return cameraScale; }
    float& cameraScaleY() { return cameraScale.y; }
    void setCameraScaleZ(float v) { cameraScale.z = -v; }
    float setDepthRange(float d);
    float getDepthRange() const { return -1.0f / cameraScale.z; }
    void resetCamera();
    static Vantu::Vector2 screenToScene(Scene* scene, const Vantu::Vector2& screen);
    Vantu::Vector2 screenToScene(const Vantu::Vector2& screen) { return screenToScene(this, screen); }

    // ---- Size ----
    void setSceneSize(float w, float h);
    static int32_t getScreenWidth();
    static int32_t getScreenHeight();

    // ---- Events ----
    void processEvents();
    void registerInteractive(Node* node);
    void unregisterInteractive(Node* node);
    // A focus-lost or out handler that moves the target again: its move holds, and each area
    // is told once that it lost the target (the old one is let go before it is told).
    void setFocus(Node* node);
    void setFocusFrom(Node* node, const rs::InputEvent& source);
    void setOver(Node* node);
    static bool isVisibleInHierarchy(Node* node);
    // The other scene gets its events only through this one, before its nodes until the pair's
    // flag is cleared.
    Dep& addDep(Scene* scene);
    void removeDep(Scene* scene);

    bool fixedSize = false;
    bool doClear = true;
    r::Color clearColor{0.0f, 0.0f, 0.0f, 1.0f};
    Vantu::Vector3 cameraPos{0.0f, 0.0f, 0.0f};
    Vantu::Vector3 cameraScale{1.0f, 1.0f, kDefaultCameraScaleZ};
    Vantu::Matrix44 cameraMatrix;
    std::vector<Node*> interactives;
    std::vector<Node*> interactiveSnapshot;
    bool areDimensionsOverriden = false;
    float sceneWidth = 0.0f;
    float sceneHeight = 0.0f;
    // Deques: hooks added by a running hook never move the one running.
    Vantu::HeldList<void(double)> preUpdateHooks;
    Vantu::HeldList<void(double)> postUpdateHooks;
    Vantu::HeldList<void(Vantu::Graphic*)> preRenderHooks;
    Vantu::HeldList<void(RenderContext*)> contextHooks;
    Vantu::HeldList<void(RenderContext*)> postClearHooks;
    Vantu::HeldList<void(RenderContext*)> postRenderHooks;
    rd::AgentList agents;
    bool debugEvents = false;
    // Watched: a plain node (never registered) may end while it is the target.
    NodeRef<Node> focus;
    NodeRef<Node> over;
    std::vector<rs::InputEvent> eventQueue;
    std::list<Dep> deps;
    Vantu::Matrix44 projection;
    Vantu::Matrix44 view;

protected:
    // Render steps 1 to 5 and 7 to 8 shared with the early-depth scene. A hook may end the
    // scene: each step then gives false and touches nothing more of it (beginContext has
    // popped the context).
    bool runPreRenderHooks(Vantu::Graphic* graphic);
    bool beginContext(RenderContext& ctx);
    void endContext(RenderContext& ctx);
    void drawPass(RenderContext& ctx, int32_t pass);

private:
    // False when a hook ended the scene (the rest are then not run).
    template <typename Hooks, typename Arg>
    bool runHooks(Hooks& hooks, Arg arg);
    // The dispatch to this scene's own nodes (steps 5 to 7); whether it ends the event.
    bool dispatchToNodes(rs::InputEvent& event, const rs::InputEvent& original, const rs::InputEvent& mapped,
                         bool& handled);
    bool dispatchToDeps(rs::InputEvent& mapped, bool before);
    // A parent's matrix into this scene's space during a pointer dispatch, with an id that
    // changes whenever the matrix does (ids are never reused, in any scene).
    struct ParentMatrix
    {
        const Node* parent = nullptr;
        Vantu::Matrix44 toScene;
        uint64_t id = 0;
        uint64_t pass = 0;
    };
    static constexpr size_t kParentMatrixSlots = 4;
    const ParentMatrix& parentMatrix(Node* parent);
    // A plain area's box in this scene's space, kept by the area's place in the interactive list
    // with what it was found from (the id of the parent-to-scene matrix, the area's transform and
    // size): a dispatch reads these in a row, and touches an area only to compare what it has now.
    struct AreaBox
    {
        Bounds box;
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        double scaleX = 0.0;
        double scaleY = 0.0;
        double rotation = 0.0;
        float width = 0.0f;
        float height = 0.0f;
        // 0 while nothing is kept.
        uint64_t matrixId = 0;

        // Whether the box was found from the area's present transform and size, bit for bit (the
        // box is a function of those bits).
        bool fits(const Interact& area, uint64_t parentMatrixId) const;
        // fits, and the area's matrix is in step with its transform (syncMatrix has nothing to do).
        bool fitsSynced(const Interact& area, uint64_t parentMatrixId) const;
        // The area's box found afresh, and kept with what it was found from.
        void refresh(Interact& area, const ParentMatrix& toScene);
    };
    // What getBounds relative to this scene gives for the node at that place of the walk,
    // without recomputing the box of a plain area whose transform, size and parent matrix are as
    // they were.
    Bounds boundsInScene(Node* node, Interact* area, size_t place);
    // From the place given, the first place of the walk where a pointer event at (px, py) may
    // do anything: past it lie only plain areas whose boxes miss the point and that are not the
    // over target. Their bounds queries' own steps are done on the way.
    size_t skipMissedAreas(const std::vector<Node*>& snapshot, size_t from, double px, double py);
    void sendTo(Node* node, int32_t kind, const rs::InputEvent* source);
    // The focus moves: focus lost to the old one, then focus to node unless it ended meanwhile.
    void moveFocus(Node* node, const rs::InputEvent* source);
    // The watched node lives and, when it is an area, is still one of this scene's.
    bool stillHere(const NodeWatch& watch) const;
    // A node the focus or the pointer may target here: no area, or an area registered here.
    bool canTarget(Node* node) const;
    void forgetDepOwner(Scene* owner);
    void dropDep(Scene* scene);
    Vantu::Matrix44 cameraView() const;

    bool m_listening = false;
    // Moves of the focus and of the over target, counted so that a move knows one started by
    // the handlers it ran.
    uint32_t m_focusMoves = 0;
    uint32_t m_overMoves = 0;
    // Whether this scene listened when another took it as a dependency.
    bool m_listenedBeforeDep = false;
    // Scenes that list this one in their deps.
    std::vector<Scene*> m_depOwners;
    // A copy of interactives being walked; told when the scene dies under the walk.
    struct LiveSnapshot
    {
        std::vector<Node*>* nodes = nullptr;
        bool sceneGone = false;
    };
    // Keeps one listed while its dispatch runs.
    class SnapshotScope;
    // The copies being walked, innermost last.
    std::vector<LiveSnapshot*> m_liveSnapshots;
    // Matrices stay valid for one pass: an event, up to the next handler call.
    ParentMatrix m_parentMatrices[kParentMatrixSlots];
    size_t m_nextParentSlot = 0;
    // The slot found last: the areas of a list mostly share a parent.
    size_t m_lastParentSlot = 0;
    std::vector<AreaBox> m_areaBoxes;
    Vantu::Matrix44 m_sceneInverse;
    uint64_t m_sceneInversePass = 0;
    uint64_t m_boundsPass = 0;
};

} // namespace r2
