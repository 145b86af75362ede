/*
 * Turns a script tree into text or into indented ImGui lines without recursion. Pending work waits
 * on an explicit stack that is popped from its end, so the parts of a node are pushed last to
 * first. dumpLeaf writes the kinds without sub-nodes and serves both walks, while dumpScript and
 * imScript expand the kinds with sub-nodes themselves. A null node means different things to the
 * two: in the dump a fixed text or an absent part, in the view the end of an indentation.
 */
#include "ri18n/ScriptPrinter.h"

#include "r2/Im.h"

#include <imgui.h>

#include <array>
#include <vector>

namespace ri18n {

namespace {

// The value of a kind is the index into this table, so the names must stand in the order of the
// enum.
constexpr std::array<const char*, AstNode::KindCount> kKindNames = {
    "Seq", "Sentence", "Em",  "Strong", "Event", "CondEvent", "UniqueEvent", "CondUniqueEvent", "ImportantEvent",
    "Tag", "TagFrom",  "Nop", "Script",
};
static_assert(kKindNames.size() == AstNode::KindCount, "one name per node kind");

// A unit of pending output: a node to dump, or a fixed text.
struct DumpItem
{
    // When node is set, literal is not read. When both are null the item prints nothing, which is
    // how an absent child or next is skipped.
    const AstNode* node;
    const char* literal;
};

// The dump of one node whose parts are all fixed texts; false for the kinds with sub-nodes.
bool dumpLeaf(const AstNode& n, std::string& out)
{
    switch (n.kind)
    {
    case AstNode::Sentence:
    case AstNode::Event:
    case AstNode::CondEvent:
    case AstNode::UniqueEvent:
    case AstNode::CondUniqueEvent:
    case AstNode::ImportantEvent:
    case AstNode::Script:
        out += kKindNames[n.kind];
        out += '(';
        out += n.text;
        out += ") ";
        return true;
    case AstNode::Nop: out += "Nop "; return true;
    case AstNode::Seq:
    case AstNode::Em:
    case AstNode::Strong:
    case AstNode::Tag:
    case AstNode::TagFrom: return false;
    // An unknown kind counts as dumped, so the caller does not look for sub-nodes in it.
    default: out += "Error "; return true;
    }
}

} // namespace

void dumpScript(const AstNode* node, std::string& out)
{
    std::vector<DumpItem> stack;
    const auto later = [&](const AstNode* n, const char* literal) { stack.push_back(DumpItem{n, literal}); };
    if (node)
        later(node, nullptr);
    while (!stack.empty())
    {
        const DumpItem item = stack.back();
        stack.pop_back();
        if (!item.node)
        {
            if (item.literal)
                out += item.literal;
            continue;
        }
        const AstNode& n = *item.node;
        if (dumpLeaf(n, out))
            continue;
        // The parts go on the stack in reverse order.
        switch (n.kind)
        {
        case AstNode::Seq:
            // With a Sentence "a" as child and a Nop as next, the pops give "Seq( ", "Sentence(a)
            // ", ",", "Nop " and " ) ". The closing text is pushed first because it must come out
            // after everything the two sub-trees push in turn.
            out += "Seq( ";
            later(nullptr, " ) ");
            later(n.next, nullptr);
            later(nullptr, ",");
            later(n.child, nullptr);
            break;
        case AstNode::Em:
        case AstNode::Strong:
            out += kKindNames[n.kind];
            out += "( ";
            later(nullptr, " ) ");
            later(n.child, nullptr);
            break;
        case AstNode::Tag:
            out += "Tag( id:";
            out += n.text;
            out += " content:";
            later(nullptr, " ) ");
            later(n.child, nullptr);
            break;
        // dumpLeaf has already handled the other kinds. A new kind with sub-nodes needs its own
        // case here, or it prints as TagFrom.
        default: // TagFrom
            out += "TagFrom( id:";
            out += n.text;
            out += " content:";
            later(nullptr, n.rst ? " rst:1 ) " : " rst:0 ) ");
            later(n.child, nullptr);
            break;
        }
    }
}

std::string dumpScript(const AstNode* node)
{
    std::string out;
    dumpScript(node, out);
    return out;
}

std::string scriptNodeKindName(int kind)
{
    // The argument is a plain int, so both bounds are tested before it indexes the table.
    return kind >= 0 && kind < AstNode::KindCount ? kKindNames[kind] : "";
}

void imScript(const AstNode* node)
{
    // A null entry stands for the end of an indented block.
    std::vector<const AstNode*> stack;
    if (node)
        stack.push_back(node);
    // Shows first and then second one step deeper. The null marker goes under both, so the
    // Unindent comes once their whole sub-trees are drawn.
    const auto indented = [&](const AstNode* first, const AstNode* second) {
        ImGui::Indent();
        stack.push_back(nullptr);
        if (second)
            stack.push_back(second);
        // An absent node must not be pushed: its null would be taken for an end marker and
        // unindent once too often.
        if (first)
            stack.push_back(first);
    };
    while (!stack.empty())
    {
        const AstNode* n = stack.back();
        stack.pop_back();
        if (!n)
        {
            ImGui::Unindent();
            continue;
        }
        switch (n->kind)
        {
        case AstNode::Seq:
            ImGui::Text("Seq");
            indented(n->child, n->next);
            break;
        case AstNode::Sentence: r2::im::Text("\"" + n->text + "\""); break;
        case AstNode::Em:
        // Em and Strong get no line of their own and show as one more step of indentation.
        case AstNode::Strong: indented(n->child, nullptr); break;
        case AstNode::Event:
        case AstNode::CondEvent:
        case AstNode::UniqueEvent:
        case AstNode::CondUniqueEvent:
        case AstNode::ImportantEvent:
        case AstNode::Script:
        {
            std::string line;
            dumpLeaf(*n, line);
            r2::im::Text(line);
            break;
        }
        case AstNode::Tag:
            r2::im::Text("<" + n->text + ">");
            indented(n->child, nullptr);
            break;
        case AstNode::TagFrom:
            r2::im::Text("[>" + n->text + "]");
            indented(n->child, nullptr);
            break;
        // Nop and unknown kinds draw nothing.
        default: break;
        }
    }
}

} // namespace ri18n
