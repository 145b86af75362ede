// The base node inspector (what every node kind shows), the reference fields, the blend-mode
// combos and the toggle style the inspectors share, and the parent picker's reparenting.
//
// Inspectors are drawn by an explorer's update: a link that opens another explorer never deletes
// the one drawing (closeNodeExplorers only marks), and edits of the tree made from a list are
// applied after the list is drawn.

#include "r2/Im.h"

#include "engine_cpp/1-math/geo_vectors.h"
#include "extern/imgui/4-menus/imgui_user.h"
#include "r2/BatchElem.h"
#include "r2/Filter.h"
#include "r2/Node.h"
#include "r2/NodeAgent.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/filter/Bloom.h"
#include "r2/filter/Blur.h"
#include "r2/filter/ColorMatrix.h"
#include "r2/filter/Copy.h"
#include "r2/filter/Glow.h"
#include "r2/filter/Layer.h"
#include "r2/Bitmap.h"
#include "r2/Graphics.h"
#include "r2/GpuObjects.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "rd/ABitmap.h"
#include "rd/AudioEmitter2D.h"
#include "rd/FontLib.h"
#include "rd/Garbage.h"
#include "rd/Slice3.h"
#include "rd/Slice9.h"
#include "ri18n/RichText.h"
#include "rui/Scissor.h"
#include "rs/Framework.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

namespace r2::im {

// Draws the body of a node inspector into the ImGui window its caller has open. Node::im is the
// entry and goes through the menu bar, the agents, the node section, the filter and the vars, with
// edits written straight into the node. Links to other nodes go through function pointers that may
// be null, and following one may end the node being drawn. The node section therefore checks a
// LifeGuard after its links and passes false up to Node::im, closing the open ImGui scopes on the
// way.
void (*closeNodeExplorers)() = nullptr;

namespace {

// U+E8FF, the explorer glyph of reference fields.
constexpr const char* kIconExplore = "\xEE\xA3\xBF";
// U+E3F3, U+E97A, U+E41D: the section headers; U+E166 reset; U+E5D5 new uid.
constexpr const char* kComponentsHeader = "\xEE\x8F\xB3 Components##header";
constexpr const char* kNodeHeader = "\xEE\xA5\xBA Node";
constexpr const char* kFilterHeader = "\xEE\x90\x9D Filter";
constexpr const char* kSelectParent = "\xEE\x8F\xB3 Select New Parent";
constexpr const char* kIconReset = "\xEE\x85\xA6";
constexpr const char* kIconNewUid = "\xEE\x97\x95";
// Both the modal's title and its id: OpenPopup and BeginPopupModal must receive the same string,
// or the picker does not show.
constexpr const char* kParentPicker = "Parent Picker";

// Default width of the section's inputs; wider rows override it for one item with
// SetNextItemWidth.
constexpr float kItemWidth = 60.0f;
constexpr float kNameWidth = 200.0f;
constexpr float kPosWidth = 188.0f;
constexpr float kScaleWidth = 124.0f;
constexpr float kFilterComboWidth = 150.0f;
constexpr float kPickerWidth = 500.0f;
constexpr float kPickerHeight = 440.0f;
// 2 pi in single precision, as the rotation drag's range.
constexpr double kRotationRange = 6.2831854820251465;
// A scale of 0 makes the node's matrix singular (bounds, inverses): the drags stop short of it.
constexpr double kMinScale = 0.001;
constexpr double kMaxScale = 1000.0;
constexpr double kZRange = 4096.0;
constexpr double kHiddenMax = 1000.0;
// PushID takes an int, so childrenRows keeps the low half of the 64-bit uid: 0x100000005 becomes
// 5.
constexpr uint64_t kLow32Mask = 0xFFFFFFFFull;

// The position in this table is the stored blend mode: BlendModeCombo writes the chosen index as
// it is, so "Add" stores 3. Reordering or inserting names would change what the entries mean.
inline constexpr const char* kBlendNames[] = {"Opaque", "Clip Alpha", "Alpha",          "Add",
                                              "Screen", "Multiply",   "Alpha Multiply", "Erase"};
constexpr int32_t kBlendCount = 8;
// The combo reads kBlendCount names, so a count larger than the table would read past its end.
static_assert(sizeof(kBlendNames) / sizeof(kBlendNames[0]) == kBlendCount);

// One checkbox of the "Flags" tree: the text shown and the mask it switches in nodeFlags. In a
// separator row the mask is not used.
struct FlagRow
{
    const char* label;
    uint32_t bit;
};
// A null label draws a separator.
const FlagRow kFlagColumn0[] = {
    {"DrawChildrenFirst", NF_DrawChildrenFirst},
    {"ManualMatrix", NF_ManualMatrix},
    {"Utility", NF_Utility},
    {"OrigFromPool", NF_OrigFromPool},
    {"SkipChildSerial", NF_SkipChildSerial},
    {"CustomPooling", NF_CustomPooling},
    {"InPool", NF_InPool},
    {"SkipDraw", NF_SkipDraw},
    {"Culled", NF_Culled},
    {"SkipSerialization", NF_SkipSerialization},
};
const FlagRow kFlagColumn1[] = {
    {"SkipDestruction", NF_SkipDestruction},
    {"SkipMeasuresForBounds", NF_SkipMeasuresForBounds},
    {"AphaUnder0SkipsDraw", NF_AphaUnder0SkipsDraw},
    {nullptr, 0},
    {"EditorProtected", NF_EditorProtected},
    {"EditorFrozen", NF_EditorFrozen},
    {"EditorHideMetadata", NF_EditorHideMetadata},
    {"EditorRendering", NF_EditorRendering},
    {nullptr, 0},
    {"User0", NF_User0},
    {"User1", NF_User1},
    {"User2", NF_User2},
    {"User3", NF_User3},
};

// One flag shared by the inspectors of all nodes. The "Select New Parent" button raises it and the
// modal's close box clears it; while it is false parentPicker draws nothing.
bool s_parentPickerOpen = false;

std::string decimal(uint64_t v)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 characters hold it with
    // its terminator.
    char digits[24];
    std::snprintf(digits, sizeof(digits), "%" PRIu64, v);
    return digits;
}

// Closes the explorers (marked, deleted after their update) and opens one on the node.
void exploreAlone(Node* node)
{
    // Closing comes first: in the other order the explorer just opened would be closed along with
    // the rest.
    if (closeNodeExplorers)
        closeNodeExplorers();
    if (openNodeExplorer)
        openNodeExplorer(node);
}

// A button labelled with the node's uid that explores it alone; hovering highlights it. The
// explorer's open hook may end the node: false then.
bool uidLink(Node* node)
{
    if (ImGui::Button(decimal(node->uid).c_str()))
    {
        // The guard must exist before the link is followed, since afterwards the node may be gone
        // and could no longer be asked. The early return also skips the highlight below, which
        // reads the node.
        const Node::LifeGuard guard(*node);
        exploreAlone(node);
        if (guard.ended())
            return false;
    }
    // IsItemHovered asks about the last item drawn, so this has to follow the button directly.
    if (ImGui::IsItemHovered())
        HighlightNode(node, nullptr, 3.0f);
    return true;
}

// Drags n doubles that lie next to each other from v on, and returns true in a frame that changed
// one of them. The same limits apply to each component.
bool dragDouble(const char* label, double* v, float speed, double min, double max, const char* format, int n = 1)
{
    return ImGui::DragScalarN(label, ImGuiDataType_Double, v, n, speed, &min, &max, format);
}

// As dragDouble but with null limits, which ImGui takes as no range: a position may lie anywhere.
bool dragDoubleFree(const char* label, double* v, float speed, const char* format, int n = 1)
{
    return ImGui::DragScalarN(label, ImGuiDataType_Double, v, n, speed, nullptr, nullptr, format);
}

void flagColumn(Node& node, const FlagRow* rows, size_t count)
{
    // The group turns the whole column into one item, so the SameLine in nodeSection puts the
    // second column beside the first rather than beside its last checkbox.
    ImGui::BeginGroup();
    for (size_t i = 0; i < count; ++i)
    {
        if (!rows[i].label)
        {
            ImGui::Separator();
            continue;
        }
        bool on = (node.nodeFlags & rows[i].bit) != 0;
        // The field is written only on a click, and only the row's own bit changes: flags 0101
        // with mask 0100 become 0001 when the box is cleared.
        if (ImGui::Checkbox(rows[i].label, &on))
            node.nodeFlags = on ? (node.nodeFlags | rows[i].bit) : (node.nodeFlags & ~rows[i].bit);
    }
    ImGui::EndGroup();
}

// Sketches a box in text, with left and top above its upper corner and right and bottom beside its
// lower one.
void boundsBox(const char* title, const Bounds& b)
{
    ImGui::TextUnformatted(title);
    ImGui::Text("%0.2f,%0.2f", b.left(), b.top());
    ImGui::TextUnformatted("+------------+");
    ImGui::TextUnformatted("|            |");
    ImGui::Text("+------------+ %0.2f,%0.2f", b.right(), b.bottom());
    ImGui::Text("Size : %0.2f x %0.2f", b.width(), b.height());
}

// Shows the same content in three spaces: the node's own, its scene's, and the screen's, which is
// the scene box passed through the scene's view matrix. Without a scene the last two boxes show
// the same numbers.
void calcs(Node& node)
{
    const float mouse[2] = {float(rs::mouseX), float(rs::mouseY)};
    ImGui::Text("abs mouse %.2f %.2f", double(mouse[0]), double(mouse[1]));
    Bounds local;
    node.getLocalContentBounds(local);
    boundsBox("Local Bounds", local);
    ImGui::NewLine();
    Scene* scene = node.getScene();
    const Bounds inScene = node.getBounds(scene);
    boundsBox("Scene Bounds", inScene);
    ImGui::NewLine();
    Bounds onScreen = inScene;
    if (scene)
    {
        Vantu::Matrix44 view;
        scene->getViewMatrix(view);
        onScreen.transform(view);
    }
    boundsBox("Screen Bounds", onScreen);
}

void transformRows(Node& node)
{
    ImGui::SetNextItemWidth(kPosWidth);
    // DragScalarN needs its values side by side in memory, so x and y go through a local pair and
    // are written back only when the drag reports a change. The scale row below does the same.
    double pos[2] = {node.x, node.y};
    if (dragDoubleFree("pos", pos, 1.0f, "%0.2lf", 2))
    {
        node.x = pos[0];
        node.y = pos[1];
        node.trsDirty = true;
    }
    ImGui::SameLine();
    // The three reset buttons have the same glyph as their label, and ImGui derives ids from
    // labels. The "pos", "rot" and "scale" scopes keep them apart; without them a click could not
    // be told from one on another row.
    ImGui::PushID("pos");
    if (ImGui::Button(kIconReset))
    {
        // This resets z along with x and y, although z has a row of its own.
        node.x = node.y = node.z = 0.0;
        node.trsDirty = true;
    }
    ImGui::PopID();
    if (dragDouble("z", &node.z, 0.01f, -kZRange, kZRange, "%0.2lf"))
        node.trsDirty = true;
    ImGui::PushID("rot");
    if (dragDouble("rotation", &node.rotation, 0.05f, -kRotationRange, kRotationRange, "%0.3lf"))
        node.trsDirty = true;
    ImGui::SameLine();
    if (ImGui::Button(kIconReset))
    {
        node.rotation = 0.0;
        node.trsDirty = true;
    }
    ImGui::PopID();
    const Vantu::Vector2 size(float(node.width()), float(node.height()));
    ImGuiUser::ValueVector2("size", size, false, "%.2f");
    // Stays open to the end of the node section (the saved open states depend on it).
    ImGui::PushID("scale");
    ImGui::SetNextItemWidth(kScaleWidth);
    double scale[2] = {node.scaleX, node.scaleY};
    if (dragDouble("scale", scale, 0.25f, kMinScale, kMaxScale, "%0.2lf", 2))
    {
        node.scaleX = scale[0];
        node.scaleY = scale[1];
        node.trsDirty = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(kIconReset))
    {
        node.scaleX = node.scaleY = 1.0;
        node.trsDirty = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Sync To X"))
    {
        // Makes the scale uniform from x: a scale of 2 by 0.5 becomes 2 by 2.
        node.scaleY = node.scaleX;
        node.trsDirty = true;
    }
    // Alpha has no part in the matrix, so trsDirty stays as it is. One drag step is one level of
    // an 8-bit channel, and values up to 2 are allowed.
    dragDouble("Alpha", &node.alpha, 1.0f / 255.0f, 0.0, 2.0, "%f");
}

// The drags point straight at the node's cached transform values. They change the cache itself and
// do not raise trsDirty, unlike transformRows.
void hiddenValues(Node& node)
{
    struct Cached
    {
        const char* label;
        double* value;
    };
    const Cached rows[] = {{"_x", &node.cachedX},           {"_y", &node.cachedY},
                           {"_z", &node.cachedZ},           {"_scaleX", &node.cachedScaleX},
                           {"_scaleY", &node.cachedScaleY}, {"_rotation", &node.cachedRotation}};
    for (const Cached& c : rows)
        dragDouble(c.label, c.value, 0.1f, 0.0, kHiddenMax, "%f");
}

// False once a link ended the node.
bool childrenRows(Node& node)
{
    // A copy: a link may close and reopen explorers, which may change the tree, and its open
    // hook may end the node or any child (one that left is skipped).
    const Node::LifeGuard self(node);
    const Vantu::vector<Node*> children = node.children;
    for (Node* child : children)
    {
        // The pointer is looked up among the present children before anything is read through it,
        // because an earlier link in this loop may have removed the child.
        if (!node.hasChild(child))
            continue;
        // Each row uses the same "name" label, so the child's uid keeps the rows' ids apart.
        ImGui::PushID(int(uint32_t(child->uid & kLow32Mask)));
        ImGui::SetNextItemWidth(kNameWidth);
        ImGui::LabelText("name", "%s", child->name.c_str());
        ImGui::SameLine();
        uidLink(child);
        ImGui::PopID();
        // Tested after PopID, so the id stack is balanced on both ways out.
        if (self.ended())
            return false;
    }
    return true;
}

// Offers the agent types and adds the one picked. The part of the label after "##" is not shown
// but counts for the id, so the combo under the Components header and the one inside the node
// section stay distinct.
void addAgentCombo(Node& node, const char* label)
{
    NodeAgent* made = nullptr;
    if (NodeAgent::imTypeCombo(label, made) && made)
        node.addAgent(made);
}

// Lists the scene's subtree in a modal and moves the node under the entry picked. The choice is
// only remembered inside the loop and applied after EndPopup, since reparenting changes the tree
// being listed.
void parentPicker(Node& node)
{
    if (!s_parentPickerOpen)
        return;
    bool open = true;
    if (ImGui::BeginPopupModal(kParentPicker, &open))
    {
        Node* chosen = nullptr;
        if (Scene* scene = node.getScene())
        {
            for (Node* candidate : scene->getSubtree())
            {
                // Names may repeat or be empty, so the id comes from the node's address.
                ImGui::PushID(candidate);
                // An unnamed node still gets a row to click, with no visible text.
                const char* label = candidate->name.length() == 0 ? "##" : candidate->name.c_str();
                const bool picked = ImGui::Selectable(label);
                ImGui::PopID();
                // Picking the node itself does nothing. Its descendants are listed too, but
                // reparentKeepingPlace turns them down with a warning.
                if (picked && candidate != &node)
                {
                    chosen = candidate;
                    break;
                }
            }
        }
        ImGui::EndPopup();
        if (chosen)
            reparentKeepingPlace(&node, chosen);
    }
    if (!open)
        s_parentPickerOpen = false;
}

// What the node section opened around its rows; also once a link ended the node.
void endNodeSection()
{
    ImGui::PopID(); // "scale"
    ImGui::Unindent();
    ImGui::PopItemWidth();
}

// False once a link ended the node (nothing of it may be touched then).
bool nodeSection(Node& node)
{
    // The width, the indent and the "scale" id scope that transformRows leaves open are undone
    // together by endNodeSection, so each return below calls it first. A new early return must do
    // the same.
    ImGui::PushItemWidth(kItemWidth);
    ImGui::Indent();
    ImGui::SetNextItemWidth(kNameWidth);
    InputText("name", &node.name);
    ImGui::SameLine();
    ImGui::Text("uid: %" PRIu64, node.uid);
    ImGui::SameLine();
    if (ImGui::Button(kIconNewUid))
        node.uid = getUID();
    ImGui::Checkbox("visible", &node.visible);
    ImGui::SameLine();
    // The garbage service frees the node at the next frame start, so the rows below can still read
    // it in this frame.
    if (ImGui::Button(kIconDelete))
        rd::Garbage::trash(&node);
    transformRows(node);
    if (ImGui::TreeNode("Flags"))
    {
        flagColumn(node, kFlagColumn0, sizeof(kFlagColumn0) / sizeof(kFlagColumn0[0]));
        ImGui::SameLine();
        flagColumn(node, kFlagColumn1, sizeof(kFlagColumn1) / sizeof(kFlagColumn1[0]));
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Calcs."))
    {
        calcs(node);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Hidden values"))
    {
        hiddenValues(node);
        ImGui::TreePop();
    }
    if (Node* parent = node.parent)
    {
        ImGui::Text("Parent : %s ", parent->name.c_str());
        ImGui::SameLine();
        // The guard watches the node being drawn, not its parent: uidLink's own result tells only
        // whether the parent ended, so it is not used here.
        const Node::LifeGuard self(node);
        uidLink(parent);
        if (self.ended())
        {
            endNodeSection();
            return false;
        }
    }
    if (ImGui::Button(kSelectParent))
    {
        s_parentPickerOpen = true;
        // ImGui hashes popup ids with the current id stack. This call and the BeginPopupModal in
        // parentPicker both run inside the open "scale" scope; moving one of them out of it would
        // make the ids differ.
        ImGui::OpenPopup(kParentPicker);
        // Applies only when the modal appears, so a size the user drags it to is kept afterwards.
        ImGui::SetNextWindowSize(ImVec2(kPickerWidth, kPickerHeight), ImGuiCond_Appearing);
    }
    if (ImGui::TreeNode("Children"))
    {
        const bool alive = childrenRows(node);
        // The tree is popped before the result is looked at, so it is closed in both cases.
        ImGui::TreePop();
        if (!alive)
        {
            endNodeSection();
            return false;
        }
    }
    if (ImGui::TreeNode("Components##embeded"))
    {
        addAgentCombo(node, "+##compsEmbed");
        ImGui::TreePop();
    }
    // Comes after the rows that read the parent and the children, because it may move the node.
    parentPicker(node);
    endNodeSection();
    return true;
}

// Makes a new filter of the given kind, which the caller owns. FT_None and unknown values give
// null, which is how choosing no filter in the combo clears it.
Filter* makeFilter(int32_t type)
{
    switch (type)
    {
    case FT_Base: return new Filter();
    case FT_Layer: return new filter::Layer();
    case FT_Blur: return new filter::Blur();
    case FT_Glow: return new filter::Glow();
    case FT_Bloom: return new filter::Bloom();
    case FT_ColorMatrix: return new filter::ColorMatrix(Vantu::Matrix44());
    case FT_Copy: return new filter::Copy();
    default: return nullptr;
    }
}

void filterSection(Node& node)
{
    if (!ImGui::CollapsingHeader(kFilterHeader))
        return;
    ImGui::Indent();
    // The combo uses the filter type as its index, so the order of kFilterTypeNames has to follow
    // the type values.
    int32_t type = node.filter ? node.filter->type : FT_None;
    ImGui::SetNextItemWidth(kFilterComboWidth);
    if (ImGui::Combo("Filter##combo", &type, kFilterTypeNames, kFilterTypeCount))
    {
        // The node owns its filter. The old one is freed first, and the pointer is nulled so that
        // it does not dangle while the new one is built.
        delete node.filter;
        node.filter = nullptr;
        node.filter = makeFilter(type);
    }
    if (node.filter)
    {
        ImGui::PushItemWidth(kItemWidth);
        node.filter->im();
        ImGui::PopItemWidth();
    }
    ImGui::Unindent();
}

void nodeMenu(Node& node)
{
    // BeginMenuBar returns false in a window without a menu bar, and EndMenuBar may be called only
    // after it returned true.
    if (!ImGui::BeginMenuBar())
        return;
    if (ImGui::BeginMenu("Node"))
    {
        if (ImGui::BeginMenu("Add child"))
        {
            if (Node* made = childTypeMenu())
                node.addChild(made);
            ImGui::EndMenu();
        }
        // A root has no parent to take its clone.
        if (ImGui::MenuItem("Clone", nullptr, false, node.parent != nullptr))
        {
            // The copy becomes a sibling of the node, and its explorer opens only once it has a
            // parent.
            Node* copy = node.clone(nullptr);
            node.parent->addChild(copy);
            if (openNodeExplorer)
                openNodeExplorer(copy);
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenuBar();
}

Node* makeText()
{
    // Without a font library the text is made with a null font.
    rd::FontLib* fonts = rd::FontLib::get();
    return new r2::Text(fonts ? fonts->getDefaultFont() : nullptr, "this is a text!");
}

Node* makeRichText()
{
    rd::FontLib* fonts = rd::FontLib::get();
    return new ri18n::RichText(fonts ? fonts->getDefaultFont() : nullptr, "this is a text!");
}

Node* makeBitmap()
{
    auto* bitmap = new Bitmap();
    // The shared white tile gives the new bitmap something to show; while it does not exist the
    // bitmap stays as constructed.
    if (GpuObjects::whiteTile)
        bitmap->copyTile(static_cast<const Tile*>(GpuObjects::whiteTile));
    return bitmap;
}

// One entry of the "Add child" menu. A new kind needs only a row in the table below, as
// childTypeMenu walks it whole.
struct ChildKind
{
    const char* label;
    Node* (*make)();
};
// The lambdas name Node* as their return type because a function pointer needs the exact type: one
// returning Sprite* would not convert.
const ChildKind kChildKinds[] = {
    {"Node", [] { return new Node(); }},
    {"Sprite", []() -> Node* { return new Sprite(); }},
    {"Bitmap", makeBitmap},
    {"Anim. Bitmap", []() -> Node* { return new rd::ABitmap(); }},
    {"Graphics", []() -> Node* { return new Graphics(); }},
    {"Batch", []() -> Node* { return new Batch(); }},
    {"Text", makeText},
    {"Rich Text", makeRichText},
    {"Scissor", []() -> Node* { return new Scissor(0.0, 0.0, 100.0, 100.0); }},
    {"Slice3", []() -> Node* { return new rd::Slice3(nullptr, nullptr); }},
    {"Slice9", []() -> Node* { return new rd::Slice9(nullptr, nullptr); }},
    {"Audio Emitter 2D", []() -> Node* { return new rd::AudioEmitter2D(); }},
};

} // namespace

// Draws the menu entries and returns the new node, or null in a frame without a click. The loop
// does not stop at the pick, so the remaining entries are still drawn. The caller owns the result.
Node* childTypeMenu()
{
    Node* made = nullptr;
    for (const ChildKind& kind : kChildKinds)
    {
        if (ImGui::MenuItem(kind.label))
            made = kind.make();
    }
    return made;
}

bool isParentPickerOpen()
{
    return s_parentPickerOpen;
}

// Moves a node under another parent while x and y keep their place: they are carried through the
// old parent's matrix relative to the new one, and the scale is multiplied by that matrix's scale.
// If the old parent is scaled by 2 and shifted by (100, 0), a node at (10, 5) with scale 1 ends at
// (120, 10) with scale 2. Rotation and z are kept as they are. Returns false with the tree
// untouched for null, a root, or a target inside the node's own subtree.
bool reparentKeepingPlace(Node* node, Node* newParent)
{
    if (!node || !newParent || !node->parent)
        return false;
    // Such a move would close the tree into a loop and cut it off from its scene.
    if (newParent == node || node->contains(newParent))
    {
        traceWarning("Parent Picker: a node cannot move under itself or one of its descendants");
        return false;
    }
    Node* oldParent = node->parent;
    const Vantu::Matrix44 m = oldParent->getMatrixRelativeTo(newParent);
    const float px = float(node->x);
    const float py = float(node->y);
    // The first two rows of the matrix, whose shifts sit in m[3] and m[7]; z is left out of the
    // sum.
    const float nx = m.m[0] * px + m.m[1] * py + m.m[3];
    const float ny = m.m[4] * px + m.m[5] * py + m.m[7];
    const Vantu::Vector3 factor = m.getScale();
    node->syncMatrix();
    node->removeFromParent();
    node->trsDirty = true;
    newParent->addChild(node);
    node->syncMatrix();
    node->x = nx;
    node->y = ny;
    node->scaleX *= factor.x;
    node->scaleY *= factor.y;
    // The new place is written after the second syncMatrix, so the matrix just computed is out of
    // date again.
    node->trsDirty = true;
    return true;
}

void NodeField(const char* label, Node* node)
{
    if (!node)
        return;
    ImGui::PushID(node);
    ImGui::BeginGroup();
    // The button stands first in the condition, so it is drawn even when no explorer hook is set;
    // a click then does nothing.
    if (ImGui::Button(kIconExplore) && openNodeExplorer)
    {
        // The explorer's open hook may end the node: the field is done then.
        const Node::LifeGuard guard(*node);
        openNodeExplorer(node);
        if (guard.ended())
        {
            ImGui::EndGroup();
            ImGui::PopID();
            return;
        }
    }
    if (label)
    {
        ImGui::SameLine();
        ImGui::TextUnformatted(label);
    }
    ImGui::SameLine();
    ImGui::Text("#%" PRIu64, node->uid);
    if (node->name.length() != 0)
    {
        ImGui::SameLine();
        ImGui::TextUnformatted(node->name.c_str());
    }
    ImGui::EndGroup();
    ImGui::PopID();
}

void BatchElemField(const char* label, BatchElem* elem)
{
    if (!elem)
        return;
    ImGui::PushID(elem);
    ImGui::BeginGroup();
    if (label)
    {
        ImGui::TextUnformatted(label);
        ImGui::SameLine();
    }
    ImGui::Text("#%" PRIu64, elem->uid);
    if (elem->name.length() != 0)
    {
        ImGui::SameLine();
        ImGui::TextUnformatted(elem->name.c_str());
    }
    ImGui::SameLine();
    // The link comes last, so nothing reads the element after the hook has run.
    if (ImGui::Button(kIconExplore) && openBatchElemExplorer)
        openBatchElemExplorer(elem);
    ImGui::EndGroup();
    ImGui::PopID();
}

bool BlendModeCombo(int32_t* mode)
{
    // Works on a copy, so the field changes only when another mode is chosen. Picking the entry
    // already selected returns false, and callers see true only for a real change.
    int current = *mode;
    if (!ImGui::Combo("blendmode", &current, kBlendNames, kBlendCount) || current == *mode)
        return false;
    *mode = current;
    return true;
}

bool SpriteBlendModeCombo(Sprite* sprite)
{
    return sprite && BlendModeCombo(&sprite->blendmode);
}

// Pushes one style variable and two colours whether active or not, so that popToggleStyle always
// has the same amount to undo. An active toggle uses the pressed colour both at rest and under the
// mouse. The colours are copied out before the first push, which overwrites the style's own entry.
void pushToggleStyle(bool active)
{
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(1.0f, 4.0f));
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 button = style.Colors[active ? ImGuiCol_ButtonActive : ImGuiCol_Button];
    const ImVec4 hovered = style.Colors[active ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered];
    ImGui::PushStyleColor(ImGuiCol_Button, button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
}

void popToggleStyle()
{
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

} // namespace r2::im

namespace r2 {

void Node::im()
{
    // A link of the inspector may end the node: it stays whole until the inspector is done.
    const LifeGuard guard(*this);
    // Inspectors may share one window and repeat the same labels; the node's address keeps their
    // ids apart.
    ImGui::PushID(this);
    im::nodeMenu(*this);
    if (agents && ImGui::TreeNodeEx(im::kComponentsHeader, ImGuiTreeNodeFlags_DefaultOpen))
    {
        agents->im();
        im::addAgentCombo(*this, "+##compsHead");
        ImGui::TreePop();
        ImGui::Separator();
    }
    // Nothing of the node may be drawn once a link ended it, so only the id scope is closed. With
    // the header folded, nodeSection is not called and the filter and vars still follow.
    if (ImGui::CollapsingHeader(im::kNodeHeader, ImGuiTreeNodeFlags_DefaultOpen) && !im::nodeSection(*this))
    {
        ImGui::PopID();
        return;
    }
    if (!(nodeFlags & NF_EditorRendering))
        im::filterSection(*this);
    if (!(nodeFlags & NF_EditorHideMetadata))
        vars.im(true);
    ImGui::PopID();
}

} // namespace r2
