/*
 * Shows floating ImGui inspector windows for a node or a batch element. Each explorer is an agent
 * whose per-frame update draws the window by calling the target's own im(). Opening reuses an
 * explorer already on that target and otherwise releases the others of its kind. Closing ends in
 * release(), which takes the explorer out of its list and its update pass and hands it to the
 * garbage service, so the object outlives the calls still running on it. A target can end and its
 * object be reused by a pool, so identity is checked before drawing.
 */
#include "engine_cpp/1-memory/HeldFn.h"
#include "r2/NodeExplorer.h"

#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "rd/Garbage.h"
#include "rd/Sig.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>

namespace r2::im {

namespace {

constexpr const char* kNodeExplorerName = "Node Explorer";
// ImGui takes a window's identity from the ### onwards, so node explorers share one window and its
// position although their titles differ.
constexpr const char* kNodeWindowId = "###NodeInspector";
constexpr const char* kElemWindowId = "###BatchElemInspector";
// U+E8B6, U+E872: the element explorer's menu items.
constexpr const char* kInspectParent = "\xEE\xA2\xB6 Inspect Parent";
constexpr const char* kDeleteElem = "\xEE\xA1\xB2 Delete";
constexpr float kHighlightWidth = 1.0f;
const ImVec2 kNodeWindowSize(400.0f, 500.0f);
const ImVec2 kElemWindowSize(350.0f, 500.0f);

// Holds the explorers not yet released. release() erases from it, so code that releases while
// walking takes a copy first.
std::vector<NodeExplorer*>& nodeExplorers()
{
    static std::vector<NodeExplorer*> list;
    return list;
}

std::vector<BatchElemExplorer*>& elemExplorers()
{
    static std::vector<BatchElemExplorer*> list;
    return list;
}

template <typename T>
void eraseFrom(std::vector<T*>& list, const T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Windows are only drawn between NewFrame and Render (the exit hooks also run outside it).
bool inImGuiFrame()
{
    return GImGui && GImGui->WithinFrameScope;
}

std::string nodeTitle(const Node* node, const void* explorer)
{
    // The longest tail is 5 + 20 + 3 + 16 = 44 characters, so 64 bytes hold it. A node "door" with
    // uid 7 and an explorer at 0x5f00 give "Properties: door uid:7 0x5f00###NodeInspector".
    char tail[64];
    std::snprintf(tail, sizeof(tail), " uid:%" PRIu64 " 0x%" PRIxPTR, node ? node->uid : 0,
                  reinterpret_cast<uintptr_t>(explorer));
    return std::string("Properties: ") + (node ? node->name.c_str() : "") + tail + kNodeWindowId;
}

// The explorers are what the inspectors' links open; installed once, before any explorer exists.
struct HookInstaller
{
    HookInstaller() { installExplorerHooks(); }
} s_hookInstaller;

} // namespace

// ---- Node explorer ----------------------------------------------------------------------------

Vantu::HeldFn<void(Node*)> NodeExplorer::onOpen;

NodeExplorer::NodeExplorer(Node* node, bool closeOthers)
    : rd::Agent(kNodeExplorerName, nullptr), m_watch(std::make_unique<NodeWatch>(node))
{
    // Freed by the garbage service once closed.
    deleteSelf = true;
    // Done before this explorer joins the list below, or it would release itself.
    if (closeOthers)
        closeAll();
    title = nodeTitle(node, this);
    rs::addProcess(this, 0);
    nodeExplorers().push_back(this);
    if (node)
    {
        m_node = node;
        // The handler captures the node, not this explorer, and goes through the list, so it
        // reaches only explorers not yet released.
        m_handler = node->onDestroy.addOnceWatcher([node]() { closeFor(node); });
    }
    // A copy: the hook may replace itself. It may end the node too: the handler above then
    // closes this explorer, whose deletion waits for the garbage pass.
    if (onOpen)
        onOpen(node);
}

NodeExplorer::~NodeExplorer()
{
    // Only the life the explorer was opened on still holds the handler (a pool reset drops it).
    if (Node* node = target())
        node->onDestroy.remove(m_handler);
    m_handler = nullptr;
    m_node = nullptr;
    eraseFrom(nodeExplorers(), this);
    rs::removeProcess(this);
}

Node* NodeExplorer::target() const
{
    return m_watch->get();
}

void NodeExplorer::release()
{
    // Several paths can close one explorer in the same frame; the flag hands it to the garbage
    // service only once.
    if (m_closing)
        return;
    m_closing = true;
    opened = false;
    eraseFrom(nodeExplorers(), this);
    // Out of the process pass too: a pass in progress skips it from now on.
    rs::removeProcess(this);
    rd::Garbage::trash(static_cast<rd::Agent*>(this));
}

void NodeExplorer::update(double)
{
    if (m_closing || !inImGuiFrame())
        return;
    Node* node = target();
    if (!node)
    {
        // Gone, or its pool handed it to someone else.
        release();
        return;
    }
    ImGui::SetNextWindowSize(kNodeWindowSize, ImGuiCond_Appearing);
    if (ImGui::Begin(title.c_str(), &opened, ImGuiWindowFlags_MenuBar))
    {
        ImGui::PushID(title.c_str());
        if (highlightAlways || ImGui::IsWindowFocused())
            HighlightNode(node, nullptr, kHighlightWidth);
        // The inspector may destroy the node. The handler then calls release(), which clears
        // opened, and the release() below returns at once because m_closing is set; nothing after
        // this line uses node.
        node->im();
        ImGui::PopID();
    }
    // Needed even when Begin() returned false, as it does for a collapsed window.
    ImGui::End();
    if (!opened)
        release();
}

NodeExplorer* NodeExplorer::open(Node* node)
{
    if (!node)
        return nullptr;
    if (NodeExplorer* shown = find(node))
        return shown;
    return new NodeExplorer(node, true);
}

NodeExplorer* NodeExplorer::find(const Node* node)
{
    for (NodeExplorer* e : nodeExplorers())
    {
        // A null node must not match: target() is null for an explorer whose node has ended, and
        // the two would compare equal.
        if (node && e->target() == node)
            return e;
    }
    return nullptr;
}

void NodeExplorer::closeAll()
{
    const std::vector<NodeExplorer*> copy = nodeExplorers();
    for (NodeExplorer* e : copy)
        e->release();
}

// Covers the whole subtree, so ending a parent also closes an explorer open on a grandchild.
void NodeExplorer::closeFor(Node* node)
{
    if (!node)
        return;
    // Matched by identity and uid: the watch may already have seen the node end.
    const std::vector<NodeExplorer*> copy = nodeExplorers();
    for (NodeExplorer* e : copy)
    {
        if (e->m_node == node && e->m_watch->uid() == node->uid)
            e->release();
    }
    const std::vector<Node*> children(node->children.begin(), node->children.end());
    for (Node* child : children)
        closeFor(child);
}

void NodeExplorer::close(Node* node)
{
    // Only lowers the flag; the next update() inside a frame draws the window once more and then
    // releases the explorer.
    if (NodeExplorer* e = find(node))
        e->opened = false;
}

const std::vector<NodeExplorer*>& NodeExplorer::openExplorers()
{
    return nodeExplorers();
}

// ---- Batch-element explorer -------------------------------------------------------------------

BatchElemExplorer::BatchElemExplorer(BatchElem* elem, bool closeOthers) : rd::Agent(nullptr)
{
    deleteSelf = true;
    if (closeOthers)
        closeAll();
    m_elem = elem;
    m_uid = elem ? elem->uid : 0;
    char uid[32];
    std::snprintf(uid, sizeof(uid), " uid:%" PRIu64, m_uid);
    setName(
        (std::string("Batch Element Properties: ") + (elem ? elem->name.c_str() : "") + uid + kElemWindowId).c_str());
    // The element's scene updates it; without one (no batch, or a batch in no scene) the exit
    // hook does, at most once per ImGui frame.
    Scene* scene = elem && elem->batch ? elem->batch->getScene() : nullptr;
    if (scene)
        scene->agents.push(this);
    else
        rs::exitFrameProcesses.push(this);
    elemExplorers().push_back(this);
    focusRequest = true;
}

BatchElemExplorer::~BatchElemExplorer()
{
    removeFromList();
    eraseFrom(elemExplorers(), this);
    m_elem = nullptr;
}

BatchElem* BatchElemExplorer::target() const
{
    // For an explorer opened at uid 12, an object now carrying uid 13 is another element, so this
    // gives null. The uid is read through m_elem, which is why forgetElem() nulls that pointer
    // when an element ends.
    return m_elem && m_elem->uid == m_uid ? m_elem : nullptr;
}

void BatchElemExplorer::release()
{
    if (m_closing)
        return;
    m_closing = true;
    opened = false;
    eraseFrom(elemExplorers(), this);
    removeFromList();
    rd::Garbage::trash(static_cast<rd::Agent*>(this));
}

void BatchElemExplorer::update(double)
{
    if (m_closing || !inImGuiFrame())
        return;
    const int frame = ImGui::GetFrameCount();
    // A second pass in the same frame would call Begin() on the same window again and append its
    // contents twice.
    if (frame == m_drawnFrame)
        return;
    m_drawnFrame = frame;
    if (!draw())
        return;
    if (!opened)
        release();
}

bool BatchElemExplorer::draw()
{
    // open() asks for this on an explorer already shown; a window not created yet is not found,
    // and the request is dropped either way.
    if (focusRequest)
    {
        // No docking here: bringing the shared window to the front stands for selecting its tab.
        if (ImGui::FindWindowByName(name.c_str()))
            ImGui::SetWindowFocus(name.c_str());
        focusRequest = false;
    }
    ImGui::SetNextWindowSize(kElemWindowSize, ImGuiCond_Appearing);
    const bool visible = ImGui::Begin(name.c_str(), &opened, ImGuiWindowFlags_MenuBar);
    if (visible)
    {
        BatchElem* elem = target();
        ImGui::PushID(static_cast<const void*>(m_elem));
        if (ImGui::BeginMenuBar())
        {
            // A disabled item never reports a click, so the bodies of both items can use elem
            // without a check of their own.
            if (ImGui::MenuItem(kInspectParent, nullptr, false, elem && elem->batch))
                NodeExplorer::open(elem->batch);
            ImGui::Separator();
            if (ImGui::MenuItem(kDeleteElem, nullptr, false, elem != nullptr))
            {
                elem->destroy();
                m_elem = nullptr;
                opened = false;
                // The menu bar, id and window are closed here, innermost first, since this early
                // return skips the closing calls below.
                ImGui::EndMenuBar();
                ImGui::PopID();
                ImGui::End();
                release();
                return false;
            }
            ImGui::EndMenuBar();
        }
        if (elem && (highlightAlways || ImGui::IsWindowFocused()))
            HighlightBatchElem(elem);
        if (elem)
        {
            // Taken with the explorer's own window on top, so recovery stops there. With 2 on the
            // stack and a throw inside a child window, the size is 3 and one window is ended.
            const int depth = GImGui->CurrentWindowStack.Size;
            try
            {
                elem->im();
            }
            catch (const std::exception& e)
            {
                traceWarning((std::string("batch element explorer closed: ") + e.what()).c_str());
                // Also unwinds the PushID() above, so this path has no PopID(); only the
                // explorer's own End() is left to call.
                recoverWindowStack(depth);
                ImGui::End();
                m_elem = nullptr;
                release();
                return false;
            }
        }
        else
            ImGui::TextUnformatted("element was deleted?");
        ImGui::PopID();
    }
    ImGui::End();
    return true;
}

void BatchElemExplorer::recoverWindowStack(int windowDepth)
{
    ImGuiContext& g = *GImGui;
    while (g.CurrentWindowStack.Size > windowDepth)
    {
        const ImGuiWindowFlags flags = g.CurrentWindow->Flags;
        // Unwinds what the window left open, since ImGui expects its stacks back as they were at
        // Begin; the flags then tell which End call belongs to it.
        ImGui::ErrorCheckEndWindowRecover(nullptr, nullptr);
        if (flags & ImGuiWindowFlags_ChildWindow)
            ImGui::EndChild();
        else if (flags & ImGuiWindowFlags_Popup)
            ImGui::EndPopup();
        else
            ImGui::End();
    }
    // The explorer's own window: its trees, groups, ids and styles.
    ImGui::ErrorCheckEndWindowRecover(nullptr, nullptr);
}

BatchElemExplorer* BatchElemExplorer::open(BatchElem* elem)
{
    if (!elem)
        return nullptr;
    for (BatchElemExplorer* e : elemExplorers())
    {
        // target() rules out an explorer left on an earlier life of the same object. Raising
        // opened cancels a close not yet acted on.
        if (e->m_elem == elem && e->target())
        {
            e->opened = true;
            e->focusRequest = true;
            return e;
        }
    }
    return new BatchElemExplorer(elem, true);
}

void BatchElemExplorer::closeAll()
{
    const std::vector<BatchElemExplorer*> copy = elemExplorers();
    for (BatchElemExplorer* e : copy)
        e->release();
}

void BatchElemExplorer::closeFor(BatchElem* elem)
{
    const std::vector<BatchElemExplorer*> copy = elemExplorers();
    for (BatchElemExplorer* e : copy)
    {
        if (e->m_elem == elem)
            e->release();
    }
}

void BatchElemExplorer::forgetElem(BatchElem* elem)
{
    // The explorer stays open and shows its deleted message until it is closed; nothing leaves the
    // list here, so no copy is needed.
    for (BatchElemExplorer* e : elemExplorers())
    {
        if (e->m_elem == elem)
            e->m_elem = nullptr;
    }
}

const std::vector<BatchElemExplorer*>& BatchElemExplorer::openExplorers()
{
    return elemExplorers();
}

void installExplorerHooks()
{
    openNodeExplorer = [](Node* node) { NodeExplorer::open(node); };
    openBatchElemExplorer = [](BatchElem* elem) { BatchElemExplorer::open(elem); };
    closeNodeExplorers = [] { NodeExplorer::closeAll(); };
    BatchElem::endHook = &BatchElemExplorer::forgetElem;
}

} // namespace r2::im
