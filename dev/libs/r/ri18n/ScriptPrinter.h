#pragma once
// Developer views of script trees: a one-line text dump, the names of the node kinds, and an
// indented Dear ImGui tree. They only read the tree, and each walks next chains in a loop with
// its own stack for child, so a tree of any length prints on a bounded call stack.

#include "ri18n/ScriptParser.h"

#include <string>

namespace ri18n {

// Empty for a null node. Texts are copied as they are, line feeds included.
std::string dumpScript(const AstNode* node);
// Appends the dump to out.
void dumpScript(const AstNode* node, std::string& out);
// Empty for a value outside the kinds.
std::string scriptNodeKindName(int kind);
// Draws nothing for a null node.
void imScript(const AstNode* node);

} // namespace ri18n
