// The dialogue script lexer and parser over arbitrary bytes: every token list keeps its
// Literal tokens inside Pipe or DoubleSemiColon pairs, every tree is free of destroyed nodes and
// no deeper than the nesting cap allows, and dumping and destroying it stay on a bounded stack.

#include "ri18n/ScriptParser.h"
#include "ri18n/ScriptPrinter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

void checkTokens(const ri18n::Script::TokenList& tokens)
{
    using namespace ri18n::Script;
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        if (tokens[i].kind != Literal)
            continue;
        if (i == 0 || i + 1 >= tokens.size() || tokens[i - 1].kind != tokens[i + 1].kind ||
            (tokens[i - 1].kind != Pipe && tokens[i - 1].kind != DoubleSemiColon))
            __builtin_trap();
    }
}

void checkTree(const ri18n::AstNode* root)
{
    // Each body level is a Seq holding the construct, so two links per level.
    constexpr int kDeepest = 2 * ri18n::Script::kMaxNesting + 2;
    std::vector<std::pair<const ri18n::AstNode*, int>> stack{{root, 1}};
    while (!stack.empty())
    {
        auto [n, depth] = stack.back();
        stack.pop_back();
        if (depth > kDeepest)
            __builtin_trap();
        for (; n; n = n->next)
        {
            if (n->kind == ri18n::AstNode::Nop || n->kind < 0 || n->kind >= ri18n::AstNode::KindCount)
                __builtin_trap();
            if (n->child)
                stack.push_back({n->child, depth + 1});
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ri18n::Script::TokenList tokens = ri18n::Script::tokenizeText(text);
    checkTokens(tokens);
    (void)ri18n::Script::dumpTokens(tokens);
    (void)ri18n::Script::tokensSource(tokens);

    const ri18n::AstPtr root(ri18n::Script::parseTokens(tokens));
    if (!root)
        __builtin_trap();
    checkTree(root.get());
    (void)ri18n::dumpScript(root.get());
    (void)root->count(ri18n::AstNode::Event);
    return 0;
}
