#include "r2/Scene.h"

#include "r2/Im.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "r2/Interact.h"
#include "r2/NodeWatch.h"
#include "r2/RenderContext.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace r2 {

namespace {

constexpr uint8_t kClearColorAndDepth = 1 | 2;
constexpr const char* kStars = "*******************************";

Vantu::Color toVantu(const r::Color& c)
{
    return Vantu::Color(c.r, c.g, c.b, c.a);
}

void debugLine(bool on, const char* text, const char* detail = nullptr)
{
    if (!on)
        return;
    if (detail)
        trace(formatStr256("%s%s", text, detail).c_str());
    else
        trace(text);
}

// Pointer and focus kinds go through the bounds and acceptance tests.
bool isPointerKind(int32_t kind)
{
    switch (kind)
    {
    case rs::EIK_Push:
    case rs::EIK_Release:
    case rs::EIK_Move:
    case rs::EIK_Over:
    case rs::EIK_Out:
    case rs::EIK_Wheel:
    case rs::EIK_Focus:
    case rs::EIK_FocusLost: return true;
    default: return false;
    }
}

bool stops(const rs::InputEvent& e)
{
    return e.propagationSet && e.propagationStop;
}

} // namespace

// A copy of the interactive list, listed while its dispatch runs; a scene that dies meanwhile
// empties it and marks it, so the walk's end touches nothing of the scene.
class Scene::SnapshotScope
{
public:
    SnapshotScope(Scene& scene, std::vector<Node*>* snapshot) : m_scene(scene)
    {
        m_entry.nodes = snapshot;
        m_scene.m_liveSnapshots.push_back(&m_entry);
    }
    ~SnapshotScope()
    {
        if (!m_entry.sceneGone)
            m_scene.m_liveSnapshots.pop_back();
    }
    SnapshotScope(const SnapshotScope&) = delete;
    SnapshotScope& operator=(const SnapshotScope&) = delete;

private:
    Scene& m_scene;
    LiveSnapshot m_entry;
};

// ---- Life ---------------------------------------------------------------------------------

Scene::Scene(Node* p) : Node(p)
{
    rs::addEventListener(this);
    m_listening = true;
    setName("r2::Scene");
}

Scene::~Scene()
{
    // Its agents and its disposal run handlers: none may end the scene again.
    beginDeletion();
    agents.destroyAll();
    Node::disposeNode();
    stopListening();
    // Leave every scene that lists this one, and every scene this one lists.
    std::vector<Scene*> owners;
    owners.swap(m_depOwners);
    for (Scene* owner : owners)
        owner->dropDep(this);
    for (Dep& d : deps)
        d.first->forgetDepOwner(this);
    deps.clear();
    for (Node* n : interactives)
    {
        if (auto* ia = dynamic_cast<Interact*>(n))
            ia->m_registeredIn = nullptr;
    }
    interactives.clear();
    for (LiveSnapshot* live : m_liveSnapshots)
    {
        std::fill(live->nodes->begin(), live->nodes->end(), nullptr);
        live->sceneGone = true;
    }
    m_liveSnapshots.clear();
}

void Scene::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    agents.destroyAll();
    if (guard.deleted())
        return;
    Node::dispose();
}

void Scene::stopListening()
{
    if (!m_listening)
        return;
    rs::removeEventListener(this);
    m_listening = false;
}

// ---- Frame --------------------------------------------------------------------------------

template <typename Hooks, typename Arg>
bool Scene::runHooks(Hooks& hooks, Arg arg)
{
    // The hooks present when the walk starts; one added meanwhile waits for the next pass. A
    // hook that ends the scene ends the list: the walk then touches nothing more.
    const LifeGuard guard(*this);
    return hooks.walk([&](auto& hook) {
        hook(arg);
        return !guard.ended();
    }) && !guard.ended();
}

void Scene::update(double dt)
{
    // Its agents, hooks and nodes may end the scene.
    const LifeGuard guard(*this);
    syncViewMatrix();
    agents.update(dt);
    if (guard.ended())
        return;
    runHooks(preUpdateHooks, dt);
    if (guard.ended())
        return;
    Node::update(dt);
    if (guard.ended())
        return;
    runHooks(postUpdateHooks, dt);
}

void Scene::syncViewMatrix()
{
    view = Vantu::Matrix44::scaling(cameraScale.x, cameraScale.y, cameraScale.z) *
           Vantu::Matrix44::translation(Vantu::Vector3(-cameraPos.x, -cameraPos.y, -cameraPos.z));
}

Vantu::Matrix44 Scene::cameraView() const
{
    // The position snapped so that it falls on whole screen pixels at the current zoom.
    // A zero scale has no pixels to snap to (and would divide by zero).
    const float tx = cameraScale.x != 0.0f ? -std::round(cameraScale.x * cameraPos.x) / cameraScale.x : -cameraPos.x;
    const float ty = cameraScale.y != 0.0f ? -std::round(cameraScale.y * cameraPos.y) / cameraScale.y : -cameraPos.y;
    const Vantu::Matrix44 t = Vantu::Matrix44::translation(Vantu::Vector3(tx, ty, -cameraPos.z));
    return Vantu::Matrix44::scaling(cameraScale.x, cameraScale.y, cameraScale.z) * t * cameraMatrix;
}

void Scene::getViewMatrix(Vantu::Matrix44& out) const
{
    out = cameraView();
}

void Scene::setupCamera(RenderContext* ctx, int32_t w, int32_t h)
{
    if (w == -1)
        w = getScreenWidth();
    if (h == -1)
        h = getScreenHeight();
    view = cameraView();
    if (!ctx)
        return;
    ctx->setViewMatrix(view);
    ctx->setModelMatrix(Vantu::Matrix44());
    projection = Vantu::Matrix44::ortho(0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f, ctx->depthNear,
                                        ctx->depthFar);
    ctx->setProjectionMatrix(projection);
}

bool Scene::runPreRenderHooks(Vantu::Graphic* graphic)
{
    return runHooks(preRenderHooks, graphic);
}

bool Scene::beginContext(RenderContext& ctx)
{
    ctx.push();
    if (!runHooks(contextHooks, &ctx))
    {
        ctx.pop();
        return false;
    }
    if (doClear)
        ctx.clear(kClearColorAndDepth, toVantu(clearColor), ctx.depthFar, 0);
    if (!runHooks(postClearHooks, &ctx))
    {
        ctx.pop();
        return false;
    }
    return true;
}

void Scene::drawPass(RenderContext& ctx, int32_t pass)
{
    ctx.pass = pass;
    setupCamera(&ctx, -1, -1);
    draw(&ctx);
}

void Scene::endContext(RenderContext& ctx)
{
    // Only the context is touched after the hooks, whatever they ended.
    runHooks(postRenderHooks, &ctx);
    ctx.pop();
    // What debug code drew for this frame has now been shown.
    im::noteSceneRendered();
}

void Scene::render(Vantu::Graphic* graphic)
{
    if (!visible)
        return;
    // A hook may end the scene: the render stops there.
    const LifeGuard guard(*this);
    if (!runPreRenderHooks(graphic))
        return;
    RenderContext ctx(graphic);
    ctx.earlyDepth = false;
    if (!beginContext(ctx))
        return;
    drawPass(ctx, Pass_Basic);
    endContext(ctx);
}

void Scene::drawNodeTo(RenderContext* ctx, Node* node, Vantu::Texture* texture, Vantu::FrameBuffer* fb, int32_t pass)
{
    if (!ctx || !node || !texture || !(texture->getFlags() & Vantu::kTextureRenderTarget))
        return;
    Vantu::FrameBuffer* created = nullptr;
    if (!fb)
    {
        Vantu::Texture* attachments[1] = {texture};
        created = Vantu::GraphicContext::CreateFrameBuffer(attachments, 1, false);
        fb = created;
    }
    // The scene's own camera stays as the frame left it (event mapping reads it).
    const Vantu::Matrix44 savedView = view;
    const Vantu::Matrix44 savedProjection = projection;
    ctx->push();
    ctx->pass = pass;
    ctx->pushFramebuffer(fb);
    setupCamera(ctx, texture->getWidth(), texture->getHeight());
    if (pass == Pass_Picking)
        ctx->clear(kClearColorAndDepth, Vantu::Color(0.0f, 0.0f, 0.0f, 1.0f), ctx->depthFar, 0);
    else if (doClear)
        ctx->clear(kClearColorAndDepth, toVantu(clearColor), ctx->depthFar, 0);
    node->draw(ctx);
    ctx->popFramebuffer();
    if (created)
        Vantu::GraphicContext::DestroyFrameBuffer(created);
    ctx->pop();
    view = savedView;
    projection = savedProjection;
}

// ---- Camera and size ----------------------------------------------------------------------

void Scene::setCameraPos(float px, float py)
{
    cameraPos.x = px;
    cameraPos.y = py;
}

void Scene::setCameraScale(float sx, float sy)
{
    cameraScale.x = sx;
    cameraScale.y = sy;
}

float Scene::setDepthRange(float d)
{
    cameraScale.z = -1.0f / d;
    return cameraScale.z;
}

void Scene::resetCamera()
{
    cameraPos = Vantu::Vector3(0.0f, 0.0f, 0.0f);
    // The default depth scale, not 0: a zero scale would flatten every node to one depth.
    cameraScale = Vantu::Vector3(1.0f, 1.0f, kDefaultCameraScaleZ);
    cameraMatrix = Vantu::Matrix44();
    view = Vantu::Matrix44();
}

Vantu::Vector2 Scene::screenToScene(Scene* scene, const Vantu::Vector2& screen)
{
    if (!scene)
        return screen;
    scene->setupCamera(nullptr, -1, -1);
    const Vantu::Vector3 p = scene->view.getInverse().transformPoint(Vantu::Vector3(screen.x, screen.y, 0.0f));
    return {p.x, p.y};
}

double Scene::width()
{
    return areDimensionsOverriden ? sceneWidth : getScreenWidth();
}

double Scene::height()
{
    return areDimensionsOverriden ? sceneHeight : getScreenHeight();
}

void Scene::setSceneSize(float w, float h)
{
    sceneWidth = w;
    sceneHeight = h;
    areDimensionsOverriden = true;
}

int32_t Scene::getScreenWidth()
{
    return rs::getScreenWidth();
}

int32_t Scene::getScreenHeight()
{
    return rs::getScreenHeight();
}

double Scene::getValue(int32_t var)
{
    switch (var)
    {
    case rs::VCustom0: return cameraPos.x;
    case rs::VCustom1: return cameraPos.y;
    case rs::VCustom2: return cameraPos.z;
    case rs::VCustom3: return cameraScale.x;
    case rs::VCustom4: return cameraScale.y;
    case rs::VCustom5: return cameraScale.z;
    default: return Node::getValue(var);
    }
}

void Scene::setValue(int32_t var, double value)
{
    const float v = static_cast<float>(value);
    switch (var)
    {
    case rs::VCustom0: cameraPos.x = v; break;
    case rs::VCustom1: cameraPos.y = v; break;
    case rs::VCustom2: cameraPos.z = v; break;
    case rs::VCustom3: cameraScale.x = v; break;
    case rs::VCustom4: cameraScale.y = v; break;
    case rs::VCustom5: cameraScale.z = v; break;
    default: Node::setValue(var, value); break;
    }
}

// ---- Events -------------------------------------------------------------------------------

void Scene::onEvent(rs::InputEvent& event)
{
    eventQueue.push_back(event);
}

void Scene::processEvents()
{
    // Events queued by the handlers land in the emptied queue and wait for the next call.
    std::vector<rs::InputEvent> batch;
    batch.swap(eventQueue);
    for (const rs::InputEvent& queued : batch)
    {
        rs::InputEvent e = queued;
        handleEvent(e);
    }
    // Keep the larger storage for the next frame.
    if (eventQueue.empty())
    {
        batch.clear();
        eventQueue.swap(batch);
    }
}

bool Scene::transformEvent(rs::InputEvent& out, const rs::InputEvent& in)
{
    out = in;
    const double displayW = getScreenWidth();
    const double displayH = getScreenHeight();
    if (displayW == 0.0 || displayH == 0.0 || scaleX == 0.0 || scaleY == 0.0)
        return false;
    const double x1 = (in.x - x) * (width() / displayW) / scaleX;
    const double y1 = (in.y - y) * (height() / displayH) / scaleY;
    const Vantu::Matrix44 inverseView = view.getInverse();
    if (!inverseView.hasNaN() && view.determinant() != 0.0f)
    {
        const Vantu::Vector3 p = inverseView.transformPoint(
            Vantu::Vector3(static_cast<float>(x1), static_cast<float>(y1), 0.0f));
        out.x = p.x;
        out.y = p.y;
        return true;
    }
    // A view flattened in depth (a zero z scale) still maps the plane: invert its x/y part.
    const double a = view.m[0], b = view.m[1], c = view.m[4], d = view.m[5];
    const double det = a * d - b * c;
    if (det == 0.0 || !std::isfinite(det))
        return false;
    const double rx = x1 - double(view.m[3]);
    const double ry = y1 - double(view.m[7]);
    out.x = static_cast<float>((d * rx - b * ry) / det);
    out.y = static_cast<float>((a * ry - c * rx) / det);
    return std::isfinite(out.x) && std::isfinite(out.y);
}

rs::InputEvent Scene::transformEvent(const rs::InputEvent& in)
{
    rs::InputEvent out;
    transformEvent(out, in);
    return out;
}

bool Scene::isVisibleInHierarchy(Node* node)
{
    for (Node* n = node; n; n = n->parent)
    {
        if (!n->visible)
            return false;
    }
    return true;
}

void Scene::sendTo(Node* node, int32_t kind, const rs::InputEvent* source)
{
    auto* ia = dynamic_cast<Interact*>(node);
    if (!ia)
        return;
    rs::InputEvent e(kind, -1.0f, -1.0f);
    if (source)
        e.source = source->source;
    ia->handleEvent(e);
}

bool Scene::stillHere(const NodeWatch& watch) const
{
    Node* node = watch.get();
    if (!node)
        return false;
    auto* ia = dynamic_cast<Interact*>(node);
    return !ia || ia->getRegisteredScene() == this;
}

bool Scene::canTarget(Node* node) const
{
    auto* ia = dynamic_cast<Interact*>(node);
    return !ia || ia->getRegisteredScene() == this;
}

void Scene::onExitHierarchy()
{
    const LifeGuard guard(*this);
    Node::onExitHierarchy();
    if (guard.ended())
        return;
    // The scene moves with its subtree: its areas keep their scene, so they register again.
    traverse([](Node* n) {
        if (auto* ia = dynamic_cast<Interact*>(n))
            ia->syncScene();
    });
}

void Scene::moveFocus(Node* node, const rs::InputEvent* source)
{
    // Only an area registered here: its leaving clears the focus.
    if (!canTarget(node))
        return;
    // The handlers may end the scene, the old focus or the new one.
    const LifeGuard guard(*this);
    const uint32_t move = ++m_focusMoves;
    if (focus && focus != node)
    {
        const NodeWatch next(node);
        // Let go first: a move that the handlers start begins with no focus, and holds.
        Node* lost = focus;
        focus = nullptr;
        sendTo(lost, rs::EIK_FocusLost, source);
        if (guard.ended() || m_focusMoves != move)
            return;
        // An area ended meanwhile, or gone from the scene, is not made the focus: its leaving
        // could no longer clear it.
        if (node && !stillHere(next))
        {
            focus = nullptr;
            return;
        }
    }
    focus = node;
    if (node)
        sendTo(node, rs::EIK_Focus, source);
}

void Scene::setFocus(Node* node)
{
    moveFocus(node, nullptr);
}

void Scene::setFocusFrom(Node* node, const rs::InputEvent& source)
{
    moveFocus(node, &source);
}

void Scene::setOver(Node* node)
{
    // As for the focus.
    if (!canTarget(node))
        return;
    const uint32_t move = ++m_overMoves;
    if (over && over != node)
    {
        const LifeGuard guard(*this);
        const NodeWatch next(node);
        // Let go first, as for the focus.
        Node* left = over;
        over = nullptr;
        sendTo(left, rs::EIK_Out, nullptr);
        if (guard.ended() || m_overMoves != move)
            return;
        if (node && !stillHere(next))
        {
            over = nullptr;
            return;
        }
    }
    over = node;
}

namespace {

// The child of ancestor that holds node (node itself when it is a child of ancestor).
Node* branchOf(Node* ancestor, Node* node)
{
    Node* n = node;
    while (n && n->parent != ancestor)
        n = n->parent;
    return n;
}

Node* commonAncestor(Node* a, Node* b)
{
    for (Node* p = a; p; p = p->parent)
    {
        if (p->contains(b))
            return p;
    }
    return nullptr;
}

} // namespace

void Scene::registerInteractive(Node* node)
{
    if (!node || node->getScene() != this ||
        std::find(interactives.begin(), interactives.end(), node) != interactives.end())
        return;
    for (auto it = interactives.begin(); it != interactives.end(); ++it)
    {
        Node* listed = *it;
        Node* ancestor = commonAncestor(listed, node);
        int32_t cL = 0;
        int32_t cN = 0;
        // One holding the other: both indices are the same, so the walk goes on.
        if (ancestor && ancestor != listed && ancestor != node)
        {
            cL = ancestor->getChildIndex(branchOf(ancestor, listed));
            cN = ancestor->getChildIndex(branchOf(ancestor, node));
        }
        if (cL < cN)
        {
            interactives.insert(it, node);
            return;
        }
    }
    interactives.push_back(node);
}

void Scene::unregisterInteractive(Node* node)
{
    if (!node)
        return;
    if (focus == node)
        focus = nullptr;
    if (over == node)
        over = nullptr;
    auto it = std::find(interactives.begin(), interactives.end(), node);
    if (it != interactives.end())
        interactives.erase(it);
    for (LiveSnapshot* live : m_liveSnapshots)
        std::replace(live->nodes->begin(), live->nodes->end(), node, static_cast<Node*>(nullptr));
}

bool Scene::dispatchToDeps(rs::InputEvent& mapped, bool before)
{
    // A dependent scene's handler may end this one too: the walk stops then.
    const LifeGuard guard(*this);
    // Over a copy: a handler may add, remove or destroy dependent scenes.
    boost::container::small_vector<Scene*, 4> targets;
    for (const Dep& d : deps)
    {
        if (d.second == before)
            targets.push_back(d.first);
    }
    for (Scene* s : targets)
    {
        const bool stillListed = std::any_of(deps.begin(), deps.end(),
                                             [s, before](const Dep& d) { return d.first == s && d.second == before; });
        if (!stillListed)
            continue;
        const bool took = s->handleEvent(mapped);
        if (guard.ended())
            return true;
        if (took && stops(mapped))
            return true;
    }
    return false;
}

namespace {

// Ids of parent-to-scene matrices, shared by every scene so that an area that moves to another
// scene never matches an id it kept.
uint64_t g_parentMatrixIds = 0;

// The area kind itself is told by its type alone; a subclass may change how it measures. The
// type records are compared first: they are one object unless the type comes from two modules.
bool isPlainSceneArea(const Node& node)
{
    const std::type_info& type = typeid(node);
    return &type == &typeid(Interact) || type == typeid(Interact);
}

Interact* asArea(Node* node, bool& plain)
{
    plain = isPlainSceneArea(*node);
    return plain ? static_cast<Interact*>(node) : dynamic_cast<Interact*>(node);
}

} // namespace

const Scene::ParentMatrix& Scene::parentMatrix(Node* parent)
{
    ParentMatrix& last = m_parentMatrices[m_lastParentSlot];
    if (last.parent == parent && last.pass == m_boundsPass && last.id != 0)
        return last;
    size_t found = kParentMatrixSlots;
    for (size_t i = 0; i < kParentMatrixSlots; ++i)
    {
        if (m_parentMatrices[i].parent == parent)
        {
            found = i;
            break;
        }
    }
    if (found == kParentMatrixSlots)
    {
        found = m_nextParentSlot;
        m_nextParentSlot = (m_nextParentSlot + 1) % kParentMatrixSlots;
        m_parentMatrices[found].parent = parent;
        m_parentMatrices[found].id = 0;
    }
    m_lastParentSlot = found;
    ParentMatrix* slot = &m_parentMatrices[found];
    if (slot->pass == m_boundsPass && slot->id != 0)
        return *slot;
    // As getMatrixRelativeTo computes it for the parent, the scene's inverse made once a pass.
    if (m_sceneInversePass != m_boundsPass)
    {
        m_sceneInverse = getGlobalMatrix().getInverse();
        m_sceneInversePass = m_boundsPass;
    }
    const Vantu::Matrix44 toScene = m_sceneInverse * parent->getGlobalMatrix();
    if (slot->id == 0 || std::memcmp(toScene.m, slot->toScene.m, sizeof(toScene.m)) != 0)
    {
        slot->toScene = toScene;
        slot->id = ++g_parentMatrixIds;
    }
    slot->pass = m_boundsPass;
    return *slot;
}

namespace {

// Two doubles compared at once; the comparison gives -1 in a lane that differs.
using ScenePair = double __attribute__((vector_size(16)));
using SceneLaneMask = int64_t __attribute__((vector_size(16)));

bool sceneAnyLane(SceneLaneMask m)
{
    return (m[0] | m[1]) != 0;
}

// Areas ahead in the walk whose lines are asked for: an area's loads then overlap those of the
// areas before it instead of following them.
constexpr size_t kAreasAhead = 6;
constexpr size_t kSceneCacheLineBytes = 64;

// The lines a pointer dispatch reads of an area it misses: the node's first ones (up to its
// filter) and the area's own first fields, which follow the node part.
void prefetchSceneArea(const Node* n)
{
    const char* start = reinterpret_cast<const char*>(n);
    const char* end = reinterpret_cast<const char*>(&n->filter + 1);
    for (const char* line = start; line < end; line += kSceneCacheLineBytes)
        __builtin_prefetch(line);
    __builtin_prefetch(start + sizeof(Node));
}

} // namespace

bool Scene::AreaBox::fits(const Interact& area, uint64_t parentMatrixId) const
{
    const SceneLaneMask moved = (ScenePair{x, y} != ScenePair{area.x, area.y}) |
                                (ScenePair{z, scaleX} != ScenePair{area.z, area.scaleX}) |
                                (ScenePair{scaleY, rotation} != ScenePair{area.scaleY, area.rotation});
    return matrixId == parentMatrixId && width == area.rectWidth && height == area.rectHeight && !sceneAnyLane(moved);
}

bool Scene::AreaBox::fitsSynced(const Interact& area, uint64_t parentMatrixId) const
{
    // The area's transform read once, against the kept copy and against the node's cached one.
    const ScenePair xy{area.x, area.y};
    const ScenePair zSx{area.z, area.scaleX};
    const ScenePair sYRot{area.scaleY, area.rotation};
    const SceneLaneMask moved = (xy != ScenePair{x, y}) | (zSx != ScenePair{z, scaleX}) |
                                (sYRot != ScenePair{scaleY, rotation}) | (xy != ScenePair{area.cachedX, area.cachedY}) |
                                (zSx != ScenePair{area.cachedZ, area.cachedScaleX}) |
                                (sYRot != ScenePair{area.cachedScaleY, area.cachedRotation});
    return !area.trsDirty && matrixId == parentMatrixId && width == area.rectWidth && height == area.rectHeight &&
           !sceneAnyLane(moved);
}

void Scene::AreaBox::refresh(Interact& area, const ParentMatrix& toScene)
{
    area.getLocalBounds(box, false);
    box.transform(toScene.toScene);
    x = area.x;
    y = area.y;
    z = area.z;
    scaleX = area.scaleX;
    scaleY = area.scaleY;
    rotation = area.rotation;
    width = area.rectWidth;
    height = area.rectHeight;
    matrixId = toScene.id;
}

Bounds Scene::boundsInScene(Node* node, Interact* area, size_t place)
{
    // Only the plain area's box is a function of its own transform, its size and its parent.
    if (!area || !node->parent || !node->children.empty() || node->filter || place >= m_areaBoxes.size())
        return node->getBounds(this);
    const ParentMatrix& toScene = parentMatrix(node->parent);
    AreaBox& kept = m_areaBoxes[place];
    if (!kept.fits(*area, toScene.id))
    {
        kept.refresh(*area, toScene);
        return kept.box;
    }
    // What the bounds query does to the area on its way.
    area->syncMatrix();
    return kept.box;
}

size_t Scene::skipMissedAreas(const std::vector<Node*>& snapshot, size_t from, double px, double py)
{
    // No handler runs here: the list, the kept boxes, the over target and the pass stay put.
    Node* const* areas = snapshot.data();
    const size_t count = snapshot.size();
    AreaBox* boxes = m_areaBoxes.data();
    const size_t withBoxes = std::min(count, m_areaBoxes.size());
    const Node* hotParent = nullptr;
    const ParentMatrix* hot = nullptr;
    size_t i = from;
    for (; i < withBoxes; ++i)
    {
        if (i + kAreasAhead < count && areas[i + kAreasAhead])
            prefetchSceneArea(areas[i + kAreasAhead]);
        Node* n = areas[i];
        if (!n)
            continue;
        if (!isPlainSceneArea(*n))
            break;
        auto* area = static_cast<Interact*>(n);
        if (area->boundless | !n->parent | !n->children.empty() | (n->filter != nullptr))
            break;
        if (n->parent != hotParent || hot->pass != m_boundsPass)
        {
            hot = &parentMatrix(n->parent);
            hotParent = n->parent;
        }
        AreaBox& kept = boxes[i];
        if (!kept.fitsSynced(*area, hot->id))
        {
            if (!kept.fits(*area, hot->id))
                kept.refresh(*area, *hot);
            else
                area->syncMatrix();
        }
        if (kept.box.contains(px, py) || n == over)
            break;
    }
    return i;
}

bool Scene::dispatchToNodes(rs::InputEvent& event, const rs::InputEvent& original, const rs::InputEvent& mapped,
                            bool& handled)
{
    // Taken before the copy is listed, so that it goes after: every handler may end the scene,
    // and the walk then stops before it touches anything of it.
    const LifeGuard guard(*this);
    // The outermost dispatch reuses the member; a nested one (a handler dispatching into this
    // scene again) walks its own copy.
    std::vector<Node*> nested;
    std::vector<Node*>& snapshot = m_liveSnapshots.empty() ? interactiveSnapshot : nested;
    snapshot.assign(interactives.begin(), interactives.end());
    SnapshotScope scope(*this, &snapshot);

    const bool pointer = isPointerKind(event.kind);
    if (pointer && m_areaBoxes.size() < snapshot.size())
        m_areaBoxes.resize(snapshot.size());
    // Matrices found before a handler ran may be out of date after it.
    ++m_boundsPass;
    for (size_t i = 0; i < snapshot.size(); ++i)
    {
        // What the event does to the areas it misses is done in a row.
        if (pointer && !debugEvents)
        {
            i = skipMissedAreas(snapshot, i, mapped.x, mapped.y);
            if (i >= snapshot.size())
                break;
        }
        Node* n = snapshot[i];
        if (!n)
            continue;
        bool plain = false;
        Interact* ia = asArea(n, plain);
        if (!ia)
            continue;
        if (debugEvents)
            debugLine(true, "inspecting ", n->name.c_str());
        if (!pointer)
        {
            debugLine(debugEvents, "a geo event hence direct transmission");
            ia->handleEvent(event);
            if (guard.ended())
                return true;
            continue;
        }
        bool outside = false;
        if (!ia->isBoundless())
        {
            const Bounds b = boundsInScene(n, plain ? ia : nullptr, i);
            outside = !b.contains(mapped.x, mapped.y);
            if (outside)
                debugLine(debugEvents, "out of bound");
        }
        // A node already outside stays outside: its ancestors need no walk unless it is logged.
        if ((!outside || debugEvents) && !isVisibleInHierarchy(n))
        {
            outside = true;
            debugLine(debugEvents, "not visible");
        }
        // Only a node that may take the event needs the point in its own space.
        if (!outside)
        {
            const Vantu::Vector2 local = n->globalToLocal(Vantu::Vector2(mapped.x, mapped.y));
            event.x = local.x;
            event.y = local.y;
            if (debugEvents)
                debugLine(true, "evSub ", event.toString().c_str());
        }
        bool accepted = false;
        if (!outside)
        {
            accepted = ia->acceptsEvent(event);
            // The filter is the owner's code, as the handlers are.
            if (guard.ended())
                return true;
            ++m_boundsPass;
            // The filter may have ended its own area (its entry is then cleared).
            if (!snapshot[i])
                continue;
        }
        if (accepted)
        {
            debugLine(debugEvents, "we have a client,node in area of interest");
            if (debugEvents)
                debugLine(true, "it handling ", event.toString().c_str());
            ia->handleEvent(event);
            if (guard.ended())
                return true;
            ++m_boundsPass;
            if (debugEvents)
                debugLine(true, "ev state ", event.toString().c_str());
            handled = true;
            event.x = original.x;
            event.y = original.y;
            if (stops(event))
            {
                debugLine(debugEvents, "cancelled");
                return true;
            }
            continue;
        }
        if (!outside)
            debugLine(debugEvents, "interact decided it did not wanted to accept event");
        // The entry may have been cleared by the handler of an earlier node.
        if (snapshot[i] && n == over)
        {
            debugLine(debugEvents, "current sprite is not visible checking for current hovered");
            over = nullptr;
            ++m_overMoves;
            sendTo(n, rs::EIK_Out, nullptr);
            if (guard.ended())
                return true;
            ++m_boundsPass;
        }
    }
    return false;
}

bool Scene::handleEvent(rs::InputEvent& event)
{
    // Every handler below may end the scene: it then ends when the dispatch returns, and an
    // ended scene takes no more events.
    const LifeGuard guard(*this);
    if (guard.ended() || !visible)
        return false;
    if (debugEvents)
    {
        for (int i = 0; i < 3; ++i)
            trace(kStars);
        debugLine(true, "handleEvent :", event.toString().c_str());
    }
    const rs::InputEvent original = event;
    rs::InputEvent mapped;
    if (!transformEvent(mapped, event) && isPointerKind(event.kind))
        return false;

    debugLine(debugEvents, "processing deps befores ", name.c_str());
    if (dispatchToDeps(mapped, true))
    {
        debugLine(debugEvents, "exited in befores ");
        return true;
    }
    if (guard.ended())
        return true;

    debugLine(debugEvents, "processing scene node");
    bool handled = false;
    if (dispatchToNodes(event, original, mapped, handled) || guard.ended())
        return true;

    if (event.kind == rs::EIK_Push && !handled && focus)
    {
        Node* lost = focus;
        focus = nullptr;
        ++m_focusMoves;
        sendTo(lost, rs::EIK_FocusLost, nullptr);
        if (guard.ended())
            return true;
    }
    if (handled && (!event.propagationSet || event.propagationStop))
        return true;

    debugLine(debugEvents, "processing deps afters");
    return dispatchToDeps(mapped, false);
}

// ---- Dependencies -------------------------------------------------------------------------

Scene::Dep& Scene::addDep(Scene* scene)
{
    if (!scene || scene == this)
    {
        // Ignored: the caller gets a pair that is listed nowhere.
        static Dep refused;
        refused = Dep(nullptr, false);
        return refused;
    }
    for (Dep& d : deps)
    {
        if (d.first == scene)
            return d;
    }
    scene->m_listenedBeforeDep = scene->m_listening;
    scene->stopListening();
    scene->m_depOwners.push_back(this);
    deps.emplace_back(scene, true);
    return deps.back();
}

void Scene::dropDep(Scene* scene)
{
    deps.remove_if([scene](const Dep& d) { return d.first == scene; });
}

void Scene::forgetDepOwner(Scene* owner)
{
    m_depOwners.erase(std::remove(m_depOwners.begin(), m_depOwners.end(), owner), m_depOwners.end());
}

void Scene::removeDep(Scene* scene)
{
    const size_t before = deps.size();
    dropDep(scene);
    if (!scene || deps.size() == before)
        return;
    scene->forgetDepOwner(this);
    // It hears input again when it did before, and no other scene still routes it.
    if (scene->m_listenedBeforeDep && scene->m_depOwners.empty() && !scene->m_listening)
    {
        rs::addEventListener(scene);
        scene->m_listening = true;
    }
}

} // namespace r2
