#pragma once
// The "Hierarchy Explorer" window of the developer tools: the node trees of the inspected scenes
// with a filter, drag-and-drop reordering and reparenting, node creation by kind, cloning, kind
// changes, deletion and prefab save and load. At most one exists, on the enter-frame list.
//
// The tree is walked while the user edits it, so the walk goes over copies of the child lists
// and every structural edit (moves, creation, clone, kind change, deletion, prefab load) is
// queued and applied once the window is drawn; deleted nodes go to the garbage service. Nodes
// kept between frames (the scene list, the node being dragged) are held through r2::NodeWatch.

#include "engine_cpp/1-memory/HeldList.h"
#include "r2/NodeRef.h"
#include "rd/Agent.h"
#include "rd/Sig.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ImGuiPayload;

namespace r2 {
class Batch;
class Node;
class NodeWatch;
class Scene;
} // namespace r2

namespace r2::im {

class HierarchyExplorer : public rd::Agent
{
public:
    explicit HierarchyExplorer(r2::Scene* scene, rd::AgentList* list = nullptr);
    ~HierarchyExplorer() override;

    void update(double dt) override;

    // Creates the explorer on the scene, or adds the scene and flips the open flag (null clears
    // it); then the toggled signal. Returns the explorer.
    static HierarchyExplorer* toggle(r2::Scene* scene);
    static void addScene(r2::Scene* scene);
    static void removeScene(r2::Scene* scene);
    // Clears the open flag (the window goes at its next update); the explorer, or null.
    static HierarchyExplorer* close();
    static HierarchyExplorer* instance();
    // The inspected scenes still alive, in the order they were added.
    static std::vector<r2::Scene*> scenes();

    // "TypeSelect" on a left click of the last item: a new parentless node, or null.
    static r2::Node* typeSelectPopup();
    // The "Add child" kinds as menu items: the created node, or null.
    static r2::Node* childTypeMenu();

    // Into "editor/prefabs": the given file name, else the node's prefab file name. Success
    // traces "saved " and the name; failure prints "scene save failed".
    static bool savePrefab(r2::Node* node, const char* fileName = nullptr);
    // From "editor/prefabs": the given file name as it is, else the node's prefab file name; a
    // new parentless node (the caller's) when none is given. Success traces "loaded " and the
    // name; failure prints "scene load failed ". The node is returned either way.
    static r2::Node* loadPrefab(r2::Node* node = nullptr, const char* fileName = nullptr);

    // Around the node-type list while it is open; a "before" handler may fill customNode, which
    // is then the list's result.
    static rd::Sig beforeTypeSelect;
    static rd::Sig afterTypeSelect;
    // Watched: a handler of the list may end either.
    static r2::NodeRef<r2::Node> typeSelectParent;
    static r2::NodeRef<r2::Node> customNode;
    static constexpr const char* kNoName = "noname";
    static constexpr const char* kPayloadType = "REORDER_NODE";

    // The filter's reading: "beuid:" shows every row and keeps the elements of that uid; "uid:"
    // shows the node of that uid; anything else is a name part. All ignore case.
    struct Filter
    {
        explicit Filter(const std::string& text);
        bool showsNode(const r2::Node& node) const;
        bool showsElem(uint64_t uid) const;
        bool empty = true;
        bool byElemUid = false;
        bool byUid = false;
        uint64_t uid = 0;
        std::string lowered;
    };

    bool showUtilities = false;
    std::string filter;
    rd::Sig onClosed;
    rd::Sig onToggled;
    bool opened = true;

private:
    void drawNode(r2::Node* node, int depth, const Filter& filter);
    void dropOnRow(r2::Node* node, bool& changed);
    void insertHere(r2::Node* node);
    bool drawToolbar(r2::Node* node);
    bool actionsPopup(r2::Node* node, bool allowEdit, int mouseButton);
    void drawBatchElems(r2::Batch* batch, const Filter& filter);
    // The node under the drag, when the payload is the one this explorer started.
    r2::Node* payloadNode(const ImGuiPayload* payload) const;
    void queue(std::function<void()> edit) { m_edits.push_back(std::move(edit)); }
    void applyEdits();

    Vantu::HeldList<void()> m_edits;
    std::unique_ptr<r2::NodeWatch> m_dragged;
    bool m_closing = false;
};

} // namespace r2::im
