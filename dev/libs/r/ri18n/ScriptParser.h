#pragma once
// The tree of a dialogue script or of rich-text markup, and the parser that folds the lexer's
// tokens into it. A construct is closed by the first matching closer after it, so constructs of
// one kind do not nest; whatever closes nothing becomes text, and the parser reports no errors.
// A text of n constructs is a chain of n Seq nodes (child: the construct, next: the rest).
//
// Bounded on any input: closers are found through a table built once per token list, the Seq
// chain is built in a loop, bodies are parsed on an explicit stack, and every walk (destruction,
// count, the printers) loops over next and keeps its own stack for child. Bodies nest at most
// kMaxNesting deep; an Em, Strong or Tag opener deeper than that is reported once and read as
// text, so no tree is deeper than the cap.
//
// Ownership, one rule for every holder of trees (dialogue lines, UI texts, rich texts):
// - parse returns a root that the caller owns. Put it at once into an AstPtr; a record that is
//   copied (a dialogue line, a translated text) holds a SharedAst, so its copies share one tree
//   and the last holder frees it. Raw pointers to a tree are views that never outlive a holder.
// - The nodes of a tree belong to its root: deleting the root frees the whole tree. Never delete
//   a child or next on its own, and never link one node into two trees.

#include "engine_cpp/1-texts/Str.h"
#include "ri18n/ScriptLexer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ri18n {

struct AstNode
{
    enum Kind : int32_t
    {
        Seq = 0,
        Sentence = 1,
        Em = 2,
        Strong = 3,
        Event = 4,
        CondEvent = 5,
        UniqueEvent = 6,
        CondUniqueEvent = 7,
        ImportantEvent = 8,
        Tag = 9,
        TagFrom = 10,
        Nop = 11,
        Script = 12,
        KindCount = 13,
    };

    // A node with the next uid, no links, an empty resolved text and rst false.
    AstNode(int32_t kind, std::string text = {});
    AstNode(const AstNode&) = delete;
    AstNode& operator=(const AstNode&) = delete;
    // Frees child and next (iteratively) and sets the kind back to Nop.
    ~AstNode();

    // Nodes of that kind in the subtree, this node included, following child and next.
    int count(int32_t kind) const;
    // The node exists and its kind is Nop.
    static bool isNop(const AstNode* node) { return node && node->kind == Nop; }

    // A serial number over the whole run; it wraps after 2^32 nodes instead of overflowing.
    int32_t uid;
    int32_t kind;
    AstNode* child = nullptr;
    AstNode* next = nullptr;
    std::string text;
    // The translated text of a "loc" tag, filled by the rich-text markup.
    Vantu::Str resolved;
    bool rst = false;
};

using AstPtr = std::unique_ptr<AstNode>;
using SharedAst = std::shared_ptr<const AstNode>;

namespace Script {

// Deeper bodies of Em, Strong and paired tags are read as text.
constexpr int kMaxNesting = 256;

// Never null; an empty text gives an empty Sentence.
AstNode* parse(const std::string& text);
AstNode* parseTokens(const TokenList& tokens);
// The tree of the tokens from i to the end of the list.
AstNode* parseNode(const TokenList& tokens, int i);
// The other when one is null (null when both are), else a new Seq of the two.
AstNode* makeSeq(AstNode* first, AstNode* rest);

} // namespace Script
} // namespace ri18n
