/*
 * Draws an ImGui window with one tree per inspected scene and turns clicks and drags on its rows
 * into changes to the nodes. An update parses the filter once, walks the scenes row by row, then
 * runs the edits those rows queued, when no row is still using a node pointer. Queued edits hold
 * existing nodes through watches and look them up again when they run, since an earlier edit may
 * have moved or ended them. The scene list and current instance are file-level state, so the
 * static functions work with or without a window. ImGui pushes and pops must balance on every
 * early return.
 */
#include "r2/HierarchyExplorer.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/Lib.h"
#include "r2/Node.h"
#include "r2/NodeExplorer.h"
#include "r2/NodeSerialize.h"
#include "r2/NodeWatch.h"
#include "r2/PrefabFiles.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Text.h"
#include "r2/VertexArray.h"
#include "r3/Node3D.h"
#include "rd/ABitmap.h"
#include "rd/AudioEmitter2D.h"
#include "rd/FontLib.h"
#include "rd/Garbage.h"
#include "rd/Slice3.h"
#include "rd/Slice9.h"
#include "ri18n/RichText.h"
#include "rs/Framework.h"
#include "rs/Trace.h"
#include "rui/Scissor.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace r2::im {

rd::Sig HierarchyExplorer::beforeTypeSelect;
rd::Sig HierarchyExplorer::afterTypeSelect;
// Set just before each typeSelectPopup call in this class and cleared right after it, so handlers
// of the two signals can tell which node the new one is meant for.
r2::NodeRef<r2::Node> HierarchyExplorer::typeSelectParent;
r2::NodeRef<r2::Node> HierarchyExplorer::customNode;

namespace {

constexpr const char* kWindowName = "Hierarchy Explorer";
constexpr const char* kFilterTooltip = "search string in the hierarchy\nCan use 'uid:' to filter by uids";
// Both keys are searched for in the lowered filter text, so they have to stay lower case to match.
constexpr const char* kElemUidKey = "beuid:";
constexpr const char* kUidKey = "uid:";
// Toolbar glyphs: U+E8F4 / U+E8F5 visibility, U+E3C9 inspect, U+E5D3 actions, U+E145 add,
// U+E5D8 / U+E5DB up and down, U+E43F element explorer.
constexpr const char* kIconVisible = "\xEE\xA3\xB4";
constexpr const char* kIconHidden = "\xEE\xA3\xB5";
constexpr const char* kIconInspect = "\xEE\x8F\x89";
constexpr const char* kIconActions = "\xEE\x97\x93";
constexpr const char* kIconAddChild = "\xEE\x85\x85";
constexpr const char* kIconUp = "\xEE\x97\x98";
constexpr const char* kIconDown = "\xEE\x97\x9B";
constexpr const char* kIconElemExplorer = "\xEE\x90\xBF";
constexpr float kToolbarWidth = 160.0f;
const ImVec2 kWindowSize(500.0f, 400.0f);
const ImVec2 kToolbarSpacing(1.0f, 4.0f);
// ImGui's integer ids are 32 bits wide while uids have 64, so only the low half is pushed: uid
// 4294967301 becomes id 5.
constexpr uint64_t kLow32Mask = 0xFFFFFFFFull;
constexpr int32_t kSliceMargin = 4;

// Does not own the explorer. The constructor sets it, and it is cleared when the window closes or
// the object is destroyed.
HierarchyExplorer* s_instance = nullptr;

// Holds a scene without keeping it alive: the reference tests false once the scene has ended,
// which is what purgeScenes looks for.
struct SceneEntry
{
    r2::NodeRef<Scene> scene;
};

// A function-local static is built on first use, so a scene can be added before any explorer
// exists. The list also outlives the window: closing and reopening shows the same scenes.
std::vector<SceneEntry>& sceneEntries()
{
    static std::vector<SceneEntry> list;
    return list;
}

// Scenes that died (destroyed, deleted or handed out again by a pool) leave the list.
void purgeScenes()
{
    auto& list = sceneEntries();
    list.erase(std::remove_if(list.begin(), list.end(), [](const SceneEntry& e) { return !e.scene; }), list.end());
}

// Lowers byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which a plain char holding a UTF-8 byte may have.
std::string lowered(const std::string& text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Reads the decimal digits from the given offset and stops at the first other character, so
// "12abc" gives 12. No digits give 0, and a number too large for 64 bits gives the largest
// uint64_t.
uint64_t numberAfter(const std::string& text, size_t at)
{
    return std::strtoull(text.c_str() + at, nullptr, 10);
}

std::string decimal(uint64_t v)
{
    // The largest 64-bit value has 20 digits, so 21 bytes with the terminator would do.
    char digits[24];
    std::snprintf(digits, sizeof(digits), "%" PRIu64, v);
    return digits;
}

bool isUtility(const Node* node)
{
    return (node->nodeFlags & NF_Utility) != 0;
}

// Shared because the edits are stored as std::function, whose captures must be copyable; all
// copies of one edit then refer to the same watch.
std::shared_ptr<NodeWatch> watch(Node* node)
{
    return std::make_shared<NodeWatch>(node);
}

rd::Font* defaultFont()
{
    rd::FontLib* fonts = rd::FontLib::get();
    return fonts ? fonts->getDefaultFont() : nullptr;
}

// One row of the creation list. The lambdas capture nothing, so they convert to plain function
// pointers and the table needs no allocation.
struct TypeEntry
{
    const char* label;
    Node* (*make)();
};
// The list shows the kinds in this order. A maker returns a new node that belongs to the caller,
// or null when its kind cannot be created, which typeSelectPopup reports as a warning.
const TypeEntry kTypeEntries[] = {
    {"Node", [] { return new Node(); }},
    {"Sprite", []() -> Node* { return new Sprite(); }},
    {"Bitmap", []() -> Node* { return Bitmap::fromWhite(); }},
    {"Anim. Bitmap", []() -> Node* { return new rd::ABitmap(); }},
    {"Graphics", []() -> Node* { return new Graphics(); }},
    {"VertexArray", []() -> Node* { return new VertexArray(); }},
    {"Batch", []() -> Node* { return new Batch(); }},
    {"Text", []() -> Node* { return new r2::Text(defaultFont(), "this is a text!"); }},
    {"Rich Text", []() -> Node* { return new ri18n::RichText(defaultFont(), "this is a text!"); }},
    {"Scissor", []() -> Node* { return new Scissor(0.0, 0.0, 200.0, 200.0); }},
    {"Audio Emitter 2D", []() -> Node* { return new rd::AudioEmitter2D(); }},
    {"Slice3",
     []() -> Node* {
         const rd::Slice3::Desc desc(nullptr, kSliceMargin, kSliceMargin, kSliceMargin);
         return new rd::Slice3(nullptr, &desc);
     }},
    {"Slice9",
     []() -> Node* {
         const rd::Slice9::Desc desc;
         return new rd::Slice9(nullptr, &desc);
     }},
    {"Node3D", []() -> Node* { return new r3::Node3D(); }},
    // The widget kinds join the node factory from their own library.
    {"Button", []() -> Node* { return createNodeOfType(NT_Button); }},
};

} // namespace

// ---- Filter -----------------------------------------------------------------------------------

HierarchyExplorer::Filter::Filter(const std::string& text) : empty(text.empty()), lowered(r2::im::lowered(text))
{
    if (empty)
        return;
    // Must be tested before the plain key, because "beuid:" contains "uid:". For "beuid:12" the
    // key is found at 0, the number is read from offset 6, and uid becomes 12.
    const size_t elemAt = lowered.find(kElemUidKey);
    if (elemAt != std::string::npos)
    {
        byElemUid = true;
        uid = numberAfter(lowered, elemAt + strlen(kElemUidKey));
        return;
    }
    // The number right after the key wherever it stands ("xuid:5" is uid 5).
    const size_t uidAt = lowered.find(kUidKey);
    if (uidAt != std::string::npos)
    {
        byUid = true;
        uid = numberAfter(lowered, uidAt + strlen(kUidKey));
    }
}

// Decides about this row alone. A node that fails the test still has its children visited by
// drawNode, so a match deep in the tree appears even when its ancestors are hidden.
bool HierarchyExplorer::Filter::showsNode(const Node& node) const
{
    if (empty || byElemUid)
        return true;
    if (byUid)
        return node.uid == uid;
    // The r2::im:: prefix is needed: inside Filter the plain name means the member string, which
    // hides the function.
    return r2::im::lowered(node.name.c_str()).find(lowered) != std::string::npos;
}

// Only the element key narrows the elements; under a name or node uid filter, a batch that is
// shown lists all of its elements.
bool HierarchyExplorer::Filter::showsElem(uint64_t elemUid) const
{
    return !byElemUid || elemUid == uid;
}

// ---- Life -------------------------------------------------------------------------------------

HierarchyExplorer::HierarchyExplorer(Scene* scene, rd::AgentList* list)
    : rd::Agent(kWindowName, list ? list : &rs::enterFrameProcesses)
{
    deleteSelf = true;
    s_instance = this;
    addScene(scene);
}

HierarchyExplorer::~HierarchyExplorer()
{
    // Leaves the agent list before anything else is torn down, so the signal handlers below run
    // when it no longer holds this agent.
    removeFromList();
    // A newer explorer may already have taken the slot, because update clears it before the
    // deletion happens. Only its own entry may be reset.
    if (s_instance == this)
        s_instance = nullptr;
    // Triggered last, when instance() no longer returns this object. Handlers run inside the
    // destructor and must not keep a pointer to the explorer.
    onClosed.trigger();
}

HierarchyExplorer* HierarchyExplorer::instance()
{
    return s_instance;
}

// The toggled signal fires only for an explorer that already existed; the creating path returns
// before it, when nobody could have subscribed yet. A null scene with no explorer still opens a
// window, which shows the "no scene" line if the list is empty.
HierarchyExplorer* HierarchyExplorer::toggle(Scene* scene)
{
    HierarchyExplorer* e = s_instance;
    if (!e)
        return new HierarchyExplorer(scene);
    if (scene)
    {
        addScene(scene);
        e->opened = !e->opened;
    }
    else
        e->opened = false;
    e->onToggled.trigger();
    return e;
}

HierarchyExplorer* HierarchyExplorer::close()
{
    if (s_instance)
        s_instance->opened = false;
    return s_instance;
}

// Ignores null and scenes already listed, so repeated calls give one tree. Dead entries are purged
// first, so the comparison runs over live scenes only.
void HierarchyExplorer::addScene(Scene* scene)
{
    if (!scene)
        return;
    purgeScenes();
    for (const SceneEntry& e : sceneEntries())
    {
        if (e.scene == scene)
            return;
    }
    sceneEntries().push_back({scene});
}

void HierarchyExplorer::removeScene(Scene* scene)
{
    auto& list = sceneEntries();
    list.erase(std::remove_if(list.begin(), list.end(), [scene](const SceneEntry& e) { return e.scene == scene; }),
               list.end());
}

// Returns a fresh vector, so a caller can loop over it while handlers add or remove scenes.
std::vector<Scene*> HierarchyExplorer::scenes()
{
    purgeScenes();
    std::vector<Scene*> out;
    for (const SceneEntry& e : sceneEntries())
        out.push_back(e.scene);
    return out;
}

// ---- Window -----------------------------------------------------------------------------------

void HierarchyExplorer::update(double)
{
    // The agent may be updated again between safeDelete and its actual deletion; without this test
    // the window would be drawn and closed a second time.
    if (m_closing)
        return;
    // ImGui clears this local when the user presses the title bar's close button, while close()
    // and toggle() clear the member. Either one ends the window below.
    bool open = opened;
    ImGui::SetNextWindowSize(kWindowSize, ImGuiCond_FirstUseEver);
    if (ImGui::Begin(kWindowName, &open))
    {
        ImGui::Checkbox("show utilities", &showUtilities);
        InputText("filter", &filter);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", kFilterTooltip);
        ImGui::Separator();
        ImGui::BeginChild("##ScrollingRegion", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
        // Parsed once per update and passed down by reference, so the rows don't lower and search
        // the filter text again.
        const Filter rowFilter(filter);
        for (Scene* scene : scenes())
        {
            // A row's hook may have ended a scene further down the list.
            const std::vector<Scene*> live = scenes();
            if (std::find(live.begin(), live.end(), scene) == live.end())
                continue;
            ImGui::Columns(2, nullptr, true);
            // The tree column takes what the toolbar leaves: a region 480 wide gives 320. The
            // lower bound of 1 keeps the width positive when the window is narrower than the
            // toolbar.
            ImGui::SetColumnWidth(0, std::max(1.0f, ImGui::GetWindowWidth() - kToolbarWidth));
            ImGui::SetColumnWidth(1, kToolbarWidth);
            drawNode(scene, 0, rowFilter);
            ImGui::Columns(1);
        }
        if (sceneEntries().empty())
            ImGui::TextUnformatted("Error: no scene to inspect");
        ImGui::EndChild();
    }
    // ImGui requires End even when Begin returned false for a collapsed window, so it stands
    // outside the block.
    ImGui::End();
    // Runs before the closing test, so edits asked for in the window's last frame are still
    // applied and the new nodes they carry find a parent or are deleted.
    applyEdits();
    if (!open || !opened)
    {
        // Cleared now, so a toggle before the deletion makes a new explorer.
        m_closing = true;
        opened = false;
        if (s_instance == this)
            s_instance = nullptr;
        safeDelete();
    }
}

void HierarchyExplorer::applyEdits()
{
    // An edit may queue none; each runs once, in the order the rows asked for them.
    Vantu::HeldList<void()> edits = std::move(m_edits);
    // A moved-from list is not relied on to be empty, so it is cleared before the edits run.
    m_edits.clear();
    edits();
}

// ---- Rows -------------------------------------------------------------------------------------

void HierarchyExplorer::drawNode(Node* node, int depth, const Filter& rowFilter)
{
    // Testing the flag on each row stops the walk as soon as a handler closes the explorer.
    if (!opened || !node)
        return;
    // The type list's hooks may end the row, an ancestor or a sibling: a destroyed node ends
    // once its row is over, and a deleted one stops the walk of its rows.
    const Node::LifeGuard guard(*node);
    // Gives the node a lasting name, such as "noname#42" for uid 42, so the row has a label to
    // click and the filter can find it by name.
    if (node->name.length() == 0)
        node->name.set((std::string(kNoName) + "#" + decimal(node->uid)).c_str());
    // The uid keeps siblings with equal names apart. As the name is part of the id too, renaming a
    // node makes ImGui forget whether its row was unfolded.
    ImGui::PushID((std::string(node->name.c_str()) + "#" + decimal(node->uid) + "##heToolbar").c_str());
    const bool shown = rowFilter.showsNode(*node);
    bool treeOpen = false;
    if (shown)
    {
        // A leaf has no arrow and ImGui reports it as open, so the children of a utility node are
        // still walked and TreePop is still due. Only scenes, at depth 0, start unfolded.
        ImGuiTreeNodeFlags flags = 0;
        if (isUtility(node))
            flags |= ImGuiTreeNodeFlags_Leaf;
        if (depth == 0)
            flags |= ImGuiTreeNodeFlags_DefaultOpen;
        treeOpen = ImGui::TreeNodeEx(node->name.c_str(), flags);
        // NoDisableHover keeps IsItemHovered working on the dragged row, so the highlight below
        // stays on during the drag.
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover |
                                       ImGuiDragDropFlags_SourceNoPreviewTooltip))
        {
            // Runs every frame of the drag, so the watch is replaced only when another node is
            // dragged or the watched one has ended.
            if (!m_dragged || m_dragged->get() != node)
                m_dragged = std::make_unique<NodeWatch>(node);
            Node* dragged = node;
            // ImGui copies the bytes of the pointer, not the node, so passing the address of a
            // local is fine.
            ImGui::SetDragDropPayload(kPayloadType, &dragged, sizeof(Node*));
            ImGui::EndDragDropSource();
        }
        bool changed = false;
        // The drop target, the hover test and the right-click menu all refer to the last submitted
        // item, so they must follow the tree row before anything else is drawn.
        dropOnRow(node, changed);
        if (ImGui::IsItemHovered())
            HighlightNode(node);
        changed |= actionsPopup(node, true, ImGuiPopupFlags_MouseButtonRight);
        ImGui::NextColumn();
        // Separates the toolbar's ids from the row's: both open a popup called "Actions".
        ImGui::PushID("toolbar");
        changed |= drawToolbar(node);
        ImGui::PopID();
        ImGui::NextColumn();
        // A node ended by a toolbar handler counts as changed, so both exits below leave without
        // touching it again.
        changed |= guard.ended();
        if (!treeOpen)
        {
            ImGui::PopID();
            return;
        }
        if (changed)
        {
            // Its children are drawn again next frame, after the edit.
            ImGui::TreePop();
            ImGui::PopID();
            return;
        }
        if (auto* batch = dynamic_cast<Batch*>(node); batch && !isUtility(node))
            drawBatchElems(batch, rowFilter);
    }
    // A copy: the rows may queue edits of this list, and nothing below changes it meanwhile.
    const std::vector<Node*> children(node->children.begin(), node->children.end());
    for (Node* child : children)
    {
        // One that left meanwhile may be freed.
        if (node->getChildIndex(child) < 0)
            continue;
        // Skipping a utility skips its whole subtree, even nodes that are not utilities
        // themselves.
        if (showUtilities || !isUtility(child))
            drawNode(child, depth + 1, rowFilter);
        // The child's handlers may have ended this node. The locals say which pops are due, so the
        // ImGui stack is balanced without reading the node.
        if (guard.ended())
        {
            if (shown && treeOpen)
                ImGui::TreePop();
            ImGui::PopID();
            return;
        }
    }
    if (shown && treeOpen)
    {
        if (!isUtility(node))
        {
            // The drop hint gets a line of its own: two NextColumn calls pass over the toolbar
            // column and come back to the tree column, where the add button follows.
            insertHere(node);
            ImGui::NextColumn();
            ImGui::NextColumn();
            // The button's result is not needed, as the popup attaches to this item and opens on a
            // left click.
            ImGui::Button(kIconAddChild);
            typeSelectParent = node;
            Node* made = typeSelectPopup();
            // Until the edit runs, the new node has no parent and belongs to this code, so it must
            // be deleted if its intended parent is gone.
            if (made && guard.ended())
            {
                delete made;
                made = nullptr;
            }
            if (made)
            {
                std::shared_ptr<NodeWatch> parent = watch(node);
                queue([parent, made] {
                    Node* p = parent->get();
                    if (!p)
                    {
                        // The parent ended before the edit ran: the new node has no place.
                        delete made;
                        return;
                    }
                    // Appended after the existing children, matching the button's place below
                    // them; the toolbar's add button inserts at index 0 instead.
                    p->addChild(made);
                    NodeExplorer::open(made);
                });
            }
            typeSelectParent = nullptr;
            // Cleared after the edit has taken the node; otherwise the next open list would return
            // the same node again.
            customNode = nullptr;
            ImGui::NextColumn();
            ImGui::NextColumn();
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
}

Node* HierarchyExplorer::payloadNode(const ImGuiPayload* payload) const
{
    if (!payload || !VANTU_VERIFY(payload->DataSize == sizeof(r2::Node*)))
        return nullptr;
    Node* node = nullptr;
    // The copied address is only compared with the live dragged node and is not dereferenced
    // before that, so a stale payload yields null.
    std::memcpy(&node, payload->Data, sizeof(Node*));
    // Only a drag this explorer started, and only while that node lives.
    Node* dragged = m_dragged ? m_dragged->get() : nullptr;
    return node && node == dragged ? node : nullptr;
}

// Drops beside the row, not into it, which is why a root row takes nothing. Siblings are reordered
// during the hover; a node from elsewhere moves only on release. Changed is set only for that
// second case, so a plain reorder does not hide the row's children for a frame.
void HierarchyExplorer::dropOnRow(Node* node, bool& changed)
{
    if (!ImGui::BeginDragDropTarget())
        return;
    // AcceptBeforeDelivery returns the payload while the mouse button is still down, which the
    // live reordering needs; IsDelivery then singles out the release.
    const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kPayloadType,
                                                               ImGuiDragDropFlags_AcceptBeforeDelivery |
                                                                   ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
    Node* dragged = payloadNode(payload);
    if (dragged && dragged != node && node->parent)
    {
        std::shared_ptr<NodeWatch> d = watch(dragged);
        std::shared_ptr<NodeWatch> row = watch(node);
        if (dragged->parent == node->parent)
        {
            // Siblings reorder while the drag hovers.
            queue([d, row] {
                Node* a = d->get();
                Node* b = row->get();
                // The index is read when the edit runs. With siblings A, B, C, dragging A over C
                // asks for index 2, the place C holds at that moment.
                if (a && b && b->parent && a->parent == b->parent)
                    b->parent->setChildIndex(a, b->parent->getChildIndex(b));
            });
        }
        else if (!dragged->contains(node) && payload->IsDelivery())
        {
            queue([d, row] {
                Node* a = d->get();
                Node* b = row->get();
                if (a && b && b->parent && !a->contains(b))
                {
                    // The node has to be a child of the new parent before it can be moved to the
                    // row's index.
                    b->parent->addChild(a);
                    b->parent->moveToIndexOf(a, b);
                }
            });
            changed = true;
        }
    }
    ImGui::EndDragDropTarget();
}

// Offers a drop into the node, as its last child. The hint appears only during a drag of this
// type, and not for the node itself, its descendants or its present parent, where the drop would
// make a cycle or change nothing.
void HierarchyExplorer::insertHere(Node* node)
{
    const ImGuiPayload* active = ImGui::GetDragDropPayload();
    if (!active || !active->IsDataType(kPayloadType))
        return;
    Node* dragged = m_dragged ? m_dragged->get() : nullptr;
    if (!dragged || dragged->parent == node || dragged == node || dragged->contains(node))
        return;
    ImGui::TextUnformatted("Insert here");
    if (ImGui::BeginDragDropTarget())
    {
        // Without flags, ImGui returns the payload only on release, so the edit is queued once per
        // drop.
        const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kPayloadType);
        if (Node* d = payloadNode(payload))
        {
            std::shared_ptr<NodeWatch> moved = watch(d);
            std::shared_ptr<NodeWatch> parent = watch(node);
            queue([moved, parent] {
                Node* a = moved->get();
                Node* p = parent->get();
                if (a && p && a != p && !a->contains(p))
                    p->addChild(a);
            });
        }
        ImGui::EndDragDropTarget();
    }
}

void HierarchyExplorer::drawBatchElems(Batch* batch, const Filter& rowFilter)
{
    ImGui::PushID(int(batch->uid & kLow32Mask));
    const bool open = ImGui::TreeNodeEx("BatchElem list", 0);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%d", batch->getNbElems());
    // Passes over the toolbar column, which stays empty for the list's heading.
    ImGui::NextColumn();
    ImGui::NextColumn();
    if (open)
    {
        for (BatchElem* e : batch->getElems())
        {
            if (!rowFilter.showsElem(e->uid))
                continue;
            ImGui::PushID(int(e->uid & kLow32Mask));
            ImGui::BulletText("x:%6.2f  y:%6.2f z:%6.2f", e->x, e->y, e->z);
            ImGui::NextColumn();
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, kToolbarSpacing);
            // Flipping the flag leaves the tree's structure alone, so it is done at once and not
            // queued.
            if (ImGui::Button(e->visible ? kIconVisible : kIconHidden))
                e->visible = !e->visible;
            // Read before the next button is submitted, since IsItemHovered reports on the latest
            // item only.
            const bool hoverToggle = ImGui::IsItemHovered();
            ImGui::SameLine();
            char label[48];
            // ImGui hides the text after "##" and uses it for the id alone. The glyph's 3 bytes, 6
            // for "##icbe", at most 20 digits and the terminator make 30, well within the buffer.
            std::snprintf(label, sizeof(label), "%s##icbe%" PRIu64, kIconElemExplorer, e->uid);
            if (ImGui::Button(label))
                BatchElemExplorer::open(e);
            if (hoverToggle || ImGui::IsItemHovered())
            {
                HighlightBatchElem(e);
                ImGui::SetTooltip("%s uid:%" PRIu64, e->name.c_str(), e->uid);
            }
            ImGui::PopStyleVar();
            ImGui::NextColumn();
            ImGui::PopID();
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
}

// ---- Toolbar and actions ----------------------------------------------------------------------

bool HierarchyExplorer::drawToolbar(Node* node)
{
    // The type list's hooks may end the node: the toolbar stops there.
    const Node::LifeGuard guard(*node);
    bool changed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, kToolbarSpacing);
    if (ImGui::Button(node->visible ? kIconVisible : kIconHidden))
        node->visible = !node->visible;
    ImGui::SameLine();
    if (ImGui::Button(kIconInspect))
        NodeExplorer::open(node);
    ImGui::SameLine();
    ImGui::Button(kIconActions);
    // Same menu as a right click on the row, without "Edit", because the inspect button beside it
    // already does that.
    changed |= actionsPopup(node, false, ImGuiPopupFlags_MouseButtonLeft);
    if (!isUtility(node))
    {
        ImGui::PushID("add");
        ImGui::SameLine();
        ImGui::Button(kIconAddChild);
        typeSelectParent = node;
        Node* made = typeSelectPopup();
        if (made && guard.ended())
        {
            delete made;
            made = nullptr;
        }
        if (made)
        {
            std::shared_ptr<NodeWatch> parent = watch(node);
            queue([parent, made] {
                Node* p = parent->get();
                if (!p)
                {
                    // The parent ended before the edit ran: the new node has no place.
                    delete made;
                    return;
                }
                p->addChildAt(made, 0);
                NodeExplorer::open(made);
            });
        }
        typeSelectParent = nullptr;
        customNode = nullptr;
        ImGui::PopID();
        // Nothing below may read the node any more; the style variable pushed at the top still has
        // to be popped.
        if (guard.ended())
        {
            ImGui::PopStyleVar();
            return true;
        }
    }
    if (node->parent && !(node->nodeFlags & NF_EditorProtected))
    {
        std::shared_ptr<NodeWatch> moved = watch(node);
        // The index is looked up when the edit runs, so a step is relative to where earlier edits
        // of the same frame left the node: from index 3, up asks for 2 and down for 4.
        const auto step = [this, moved](int32_t by) {
            queue([moved, by] {
                if (Node* n = moved->get(); n && n->parent)
                    n->parent->setChildIndex(n, n->parent->getChildIndex(n) + by);
            });
        };
        ImGui::SameLine();
        if (ImGui::Button(kIconUp))
            step(-1);
        ImGui::SameLine();
        if (ImGui::Button(kIconDown))
            step(1);
    }
    ImGui::PopStyleVar();
    return changed;
}

// Draws the menu for the last item. "Edit" and "Save" act at once, as they don't restructure the
// tree; the other entries queue an edit and make the result true. The popup must be ended only
// when it was begun, hence the early return.
bool HierarchyExplorer::actionsPopup(Node* node, bool allowEdit, int mouseButton)
{
    if (!ImGui::BeginPopupContextItem("Actions", mouseButton))
        return false;
    bool changed = false;
    std::shared_ptr<NodeWatch> target = watch(node);
    if (allowEdit && ImGui::MenuItem("Edit"))
        NodeExplorer::open(node);
    if (ImGui::MenuItem("Save"))
        savePrefab(node);
    if (ImGui::MenuItem("Load"))
    {
        // Reading may replace children the walk still holds.
        queue([target] {
            if (Node* n = target->get())
                loadPrefab(n);
        });
        changed = true;
    }
    // A root has no parent to take its clone.
    if (ImGui::MenuItem("Clone", nullptr, false, node->parent != nullptr))
    {
        queue([target] {
            Node* n = target->get();
            if (!n || !n->parent)
                return;
            Node* copy = n->clone(nullptr);
            // The parent's hooks may end the copy or the parent.
            const NodeWatch made(copy);
            // The target is looked up again after cloning. If it or its parent is gone, the copy
            // has no place and is deleted.
            if (Node* p = target->get() ? target->get()->parent : nullptr)
                p->addChild(copy);
            else
                delete copy;
            if (Node* c = made.get(); c && c->parent)
                NodeExplorer::open(c);
        });
        changed = true;
    }
    // Roots, protected nodes and utilities get neither a kind change nor deletion.
    if (node->parent && !(node->nodeFlags & NF_EditorProtected) && !isUtility(node))
    {
        if (ImGui::BeginMenu("Change type"))
        {
            if (Node* made = childTypeMenu())
            {
                queue([target, made] {
                    Node* old = target->get();
                    if (!old || !old->parent)
                    {
                        delete made;
                        return;
                    }
                    // The moves' hierarchy hooks may end either node.
                    const NodeWatch kind(made);
                    replaceNode(made, old);
                    // The old node is looked up again after each step that can run handlers, and
                    // goes to the garbage service only if it is still alive.
                    if (Node* o = target->get())
                    {
                        o->removeFromParent();
                        if ((o = target->get()))
                            rd::Garbage::trash(o);
                    }
                    // The new node is opened only if it ended up under a parent; otherwise nothing
                    // holds it and it is destroyed here.
                    if (Node* m = kind.get())
                    {
                        if (m->parent)
                            NodeExplorer::open(m);
                        else
                            m->destroy();
                    }
                });
                changed = true;
            }
            ImGui::EndMenu();
        }
        if (ImGui::MenuItem("Delete"))
        {
            queue([target] {
                if (Node* n = target->get())
                {
                    // Its hierarchy hooks may end it already.
                    n->removeFromParent();
                    if ((n = target->get()))
                        rd::Garbage::trash(n);
                }
            });
            changed = true;
        }
    }
    ImGui::EndPopup();
    return changed;
}

// ---- Creation lists ---------------------------------------------------------------------------

Node* HierarchyExplorer::typeSelectPopup()
{
    if (!ImGui::BeginPopupContextItem("TypeSelect", ImGuiPopupFlags_MouseButtonLeft))
        return nullptr;
    beforeTypeSelect.trigger();
    Node* made = nullptr;
    for (const TypeEntry& entry : kTypeEntries)
    {
        if (ImGui::Selectable(entry.label))
        {
            delete made;
            made = entry.make();
            if (!made)
                traceWarning((std::string("Hierarchy Explorer: no node kind \"") + entry.label + "\" here").c_str());
        }
    }
    afterTypeSelect.trigger();
    ImGui::EndPopup();
    // Read after both signals, so a node set by either handler wins over a picked kind, which is
    // then deleted. The comparison avoids deleting a node that is both.
    if (customNode && customNode != made)
    {
        delete made;
        return customNode;
    }
    return made;
}

Node* HierarchyExplorer::childTypeMenu()
{
    // The qualified name calls the free function; without it the method would call itself.
    return r2::im::childTypeMenu();
}

// ---- Prefabs ----------------------------------------------------------------------------------

bool HierarchyExplorer::savePrefab(r2::Node* node, const char* fileName)
{
    if (!node)
        return false;
    // A given name goes through safePrefabName here, while loadPrefab takes its name unchanged, so
    // a caller that loads by name must pass it in the stored form.
    const std::string name = fileName ? safePrefabName(fileName) : prefabFileName(node->name.c_str());
    const bool saved = saveJsonFile(*node, kPrefabFolder, name.c_str(), nullptr);
    if (saved)
        traceString("saved " + name);
    else
        fputs("scene save failed\n", stdout);
    return saved;
}

r2::Node* HierarchyExplorer::loadPrefab(r2::Node* node, const char* fileName)
{
    // Worked out before a missing node is replaced, so a freshly made node's own name plays no
    // part in the choice of file.
    std::string name;
    if (fileName)
        name = fileName;
    else if (node)
        name = prefabFileName(node->name.c_str());
    if (!node)
        node = new r2::Node();
    // The read's handlers may end the node: null is given back then (a watch would not do, the
    // read gives the node its stored uid).
    const Node::LifeGuard guard(*node);
    if (loadJsonFile(*node, kPrefabFolder, name.c_str(), nullptr))
        traceString("loaded " + name);
    else
        fputs("scene load failed \n", stdout);
    return guard.ended() ? nullptr : node;
}

} // namespace r2::im
