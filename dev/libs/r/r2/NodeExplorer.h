#pragma once
// The floating windows the inspectors draw in: one node explorer per inspected node (a process,
// all sharing the ImGui window "NodeInspector") and batch-element explorers (agents of the
// element's scene, all sharing "BatchElemInspector").
//
// Explorers are closed from inside inspectors that one of them draws (links, "Clone", "Delete"),
// so closing never frees an explorer at once: it leaves the open list and its process or agent
// list, stops drawing and goes to the garbage service, which frees it at the next frame start.
// Targets are never read through a bare pointer: a node through r2::NodeWatch, an element through
// its uid and a hook of its destructor. Main thread, inside the ImGui frame.

#include "engine_cpp/1-memory/HeldFn.h"
#include "rd/Agent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rd {
template <typename... Args>
struct SignalHandlerOf;
}

namespace r2 {
class Node;
class BatchElem;
class NodeWatch;
} // namespace r2

namespace r2::im {

class NodeExplorer : public rd::Agent
{
public:
    NodeExplorer(r2::Node* node, bool closeOthers);
    ~NodeExplorer() override;

    void update(double dt) override;

    // Nothing for null or a node already shown; otherwise a new explorer, the others closed.
    static NodeExplorer* open(r2::Node* node);
    static void closeAll();
    // The explorers of the node and, recursively, of its children.
    static void closeFor(r2::Node* node);
    // Clears the open flag of the first explorer of the node (it closes at its next update).
    static void close(r2::Node* node);
    // The explorers still open, in opening order.
    static const std::vector<NodeExplorer*>& openExplorers();
    static NodeExplorer* find(const r2::Node* node);
    // Called with the node whenever an explorer opens; empty unless set.
    static Vantu::HeldFn<void(r2::Node*)> onOpen;

    // The node while it lives in the life it was opened on, else null.
    r2::Node* target() const;
    bool isClosing() const { return m_closing; }

    std::string title;
    bool opened = true;
    bool highlightAlways = false;

private:
    // Leaves the lists and hands the explorer to the garbage service.
    void release();

    std::unique_ptr<r2::NodeWatch> m_watch;
    // Identity of the target for closeFor only; never read through.
    const r2::Node* m_node = nullptr;
    rd::SignalHandlerOf<>* m_handler = nullptr;
    bool m_closing = false;
};

class BatchElemExplorer : public rd::Agent
{
public:
    BatchElemExplorer(r2::BatchElem* elem, bool closeOthers);
    ~BatchElemExplorer() override;

    void update(double dt) override;

    // The open explorer of the element (brought to the front) or a new one, the others closed.
    static BatchElemExplorer* open(r2::BatchElem* elem);
    static void closeAll();
    static void closeFor(r2::BatchElem* elem);
    static const std::vector<BatchElemExplorer*>& openExplorers();

    // The element while it is the one opened on (same object, same uid), else null.
    r2::BatchElem* target() const;
    bool isClosing() const { return m_closing; }
    uint64_t targetUid() const { return m_uid; }

    bool opened = true;
    bool focusRequest = false;
    bool highlightAlways = false;

private:
    void release();
    // The window; false when the explorer released itself ("Delete").
    bool draw();
    // An exception left the drawing: the ImGui stacks back to what they were before the window.
    static void recoverWindowStack(int windowDepth);
    // The element's end: its explorers keep their window but no longer reach it.
    static void forgetElem(r2::BatchElem* elem);

    r2::BatchElem* m_elem = nullptr;
    uint64_t m_uid = 0;
    int m_drawnFrame = -1;
    bool m_closing = false;
    friend void installExplorerHooks();
};

// Points the inspectors' explorer links and the element end hook at the explorers above.
void installExplorerHooks();

} // namespace r2::im
