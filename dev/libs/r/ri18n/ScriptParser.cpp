#include "ri18n/ScriptParser.h"

#include "rs/Trace.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace ri18n {

namespace {

// Never reset; unsigned so that it wraps.
uint32_t s_nextUid = 0;

// The closer of every opener, found once per token list in one backward pass: for each index,
// the first later index that closes it, or -1.
std::vector<int> closerTable(const Script::TokenList& tokens)
{
    using namespace Script;
    const int n = static_cast<int>(tokens.size());
    std::vector<int> closer(tokens.size(), -1);
    int lastSame[TokenKindCount];
    for (int& v : lastSame)
        v = -1;
    std::unordered_map<std::string_view, int> lastTagClose;
    for (int k = n - 1; k >= 0; --k)
    {
        const Token& t = tokens[k];
        switch (t.kind)
        {
        case Star:
        case DoubleStar:
        case Pipe:
        case DoubleSemiColon: closer[k] = lastSame[t.kind]; break;
        case BrackOpen:
        case BrackCondOpen:
        case BrackImportantOpen:
        case BrackPosOpen: closer[k] = lastSame[BrackClose]; break;
        case AccOpen:
        case AccCondOpen: closer[k] = lastSame[AccClose]; break;
        case TagOpen:
        {
            const std::string_view whole(t.text);
            const auto found = lastTagClose.find(whole.substr(0, whole.find(' ')));
            closer[k] = found == lastTagClose.end() ? -1 : found->second;
            break;
        }
        case TagClose: lastTagClose[std::string_view(t.text)] = k; break;
        default: break;
        }
        if (t.kind >= 0 && t.kind < TokenKindCount)
            lastSame[t.kind] = k;
    }
    return closer;
}

std::string sourceOf(const Script::TokenList& tokens, int first, int end)
{
    std::string s;
    for (int i = first; i < end; ++i)
        s += Script::tokenSource(tokens[i]);
    return s;
}

// One list being folded: its token range, the slot its next Seq or last node goes into, and the
// node that waits for the node after it.
struct Frame
{
    int i;
    int end;
    AstNode** slot;
    AstNode* pending = nullptr;
    // The pending node came from a rule that parses a rest after it, which is an empty
    // Sentence at the end of the list.
    bool wantsRest = false;
};

class Parser
{
public:
    explicit Parser(const Script::TokenList& tokens) : m_tokens(tokens), m_closer(closerTable(tokens)) {}

    AstNode* run(int begin)
    {
        AstNode* root = nullptr;
        m_frames.push_back(Frame{begin, static_cast<int>(m_tokens.size()), &root});
        while (!m_frames.empty())
        {
            Frame& f = m_frames.back();
            if (f.i >= f.end)
            {
                finish(f);
                m_frames.pop_back();
                continue;
            }
            step(m_frames.size() - 1);
        }
        return root;
    }

private:
    static void emit(Frame& f, AstNode* node, bool wantsRest)
    {
        if (f.pending)
        {
            AstNode* seq = new AstNode(AstNode::Seq);
            seq->child = f.pending;
            *f.slot = seq;
            f.slot = &seq->next;
        }
        f.pending = node;
        f.wantsRest = wantsRest;
    }

    static void finish(Frame& f)
    {
        if (!f.pending)
        {
            *f.slot = new AstNode(AstNode::Sentence);
            return;
        }
        if (f.wantsRest)
            emit(f, new AstNode(AstNode::Sentence), false);
        *f.slot = f.pending;
    }

    // The closer of the opener at i inside the frame's range, or -1.
    int closerOf(const Frame& f, int i) const
    {
        const int j = m_closer[i];
        return j >= 0 && j < f.end ? j : -1;
    }

    void text(Frame& f, std::string s)
    {
        emit(f, new AstNode(AstNode::Sentence, std::move(s)), true);
        f.i += 1;
    }

    // One construct at the frame's position.
    void step(size_t frameIndex)
    {
        using namespace Script;
        Frame& f = m_frames[frameIndex];
        const int i = f.i;
        const Token& t = m_tokens[i];
        switch (t.kind)
        {
        case Char:
        {
            std::string s;
            int j = i;
            for (; j < f.end && m_tokens[j].kind == Char; ++j)
                appendUtf8(s, m_tokens[j].codepoint);
            emit(f, new AstNode(AstNode::Sentence, std::move(s)), false);
            f.i = j;
            return;
        }
        case Star:
        case DoubleStar: body(frameIndex, t.kind == Star ? AstNode::Em : AstNode::Strong); return;
        case Pipe:
        case DoubleSemiColon: raw(f, AstNode::Script); return;
        case BrackOpen: raw(f, AstNode::Event); return;
        case BrackCondOpen: raw(f, AstNode::CondEvent); return;
        case BrackImportantOpen: raw(f, AstNode::ImportantEvent); return;
        case AccOpen: raw(f, AstNode::UniqueEvent); return;
        case AccCondOpen: raw(f, AstNode::CondUniqueEvent); return;
        case BrackPosOpen:
            // rst marks a TagFrom followed by a destroyed node, which a parse never makes.
            raw(f, AstNode::TagFrom);
            return;
        case TagOpen: body(frameIndex, AstNode::Tag); return;
        case TagSelfClosed:
        {
            AstNode* node = t.text == "br" ? new AstNode(AstNode::Sentence, "\n") : new AstNode(AstNode::Tag, t.text);
            emit(f, node, false);
            f.i = i + 1;
            return;
        }
        default:
            // Closers without opener, and tokens that start nothing.
            text(f, tokenSource(t));
            return;
        }
    }

    // An event or script: the raw source of the tokens between opener and closer.
    void raw(Frame& f, int32_t kind)
    {
        const int i = f.i;
        const int j = closerOf(f, i);
        if (j < 0)
        {
            text(f, Script::tokenSource(m_tokens[i]));
            return;
        }
        emit(f, new AstNode(kind, sourceOf(m_tokens, i + 1, j)), true);
        f.i = j + 1;
    }

    // Em, Strong or a paired tag: the body becomes a list of its own, parsed in a new frame.
    void body(size_t frameIndex, int32_t kind)
    {
        Frame& f = m_frames[frameIndex];
        const int i = f.i;
        const int j = closerOf(f, i);
        if (j >= 0 && m_frames.size() > static_cast<size_t>(Script::kMaxNesting))
        {
            traceWarning("script: markup nested deeper than 256 levels is read as text");
            text(f, Script::tokenSource(m_tokens[i]));
            return;
        }
        if (j < 0)
        {
            text(f, Script::tokenSource(m_tokens[i]));
            return;
        }
        AstNode* node = new AstNode(kind, kind == AstNode::Tag ? m_tokens[i].text : std::string());
        emit(f, node, true);
        f.i = j + 1;
        // f may move with the vector: nothing reads it after this point.
        m_frames.push_back(Frame{i + 1, j, &node->child});
    }

    const Script::TokenList& m_tokens;
    const std::vector<int> m_closer;
    std::vector<Frame> m_frames;
};

static_assert(Script::kMaxNesting == 256, "the nesting warning names the cap");

} // namespace

AstNode::AstNode(int32_t k, std::string t) : uid(static_cast<int32_t>(s_nextUid++)), kind(k), text(std::move(t)) {}

AstNode::~AstNode()
{
    kind = Nop;
    if (!child && !next)
        return;
    // Unlinked before deletion, so no destructor below recurses.
    std::vector<AstNode*> stack;
    const auto push = [&](AstNode* n) {
        if (n)
            stack.push_back(n);
    };
    push(child);
    push(next);
    child = nullptr;
    next = nullptr;
    while (!stack.empty())
    {
        AstNode* n = stack.back();
        stack.pop_back();
        push(n->child);
        push(n->next);
        n->child = nullptr;
        n->next = nullptr;
        delete n;
    }
}

int AstNode::count(int32_t wanted) const
{
    int total = 0;
    std::vector<const AstNode*> stack{this};
    while (!stack.empty())
    {
        const AstNode* n = stack.back();
        stack.pop_back();
        for (; n; n = n->next)
        {
            if (n->kind == wanted)
                ++total;
            if (n->child)
                stack.push_back(n->child);
        }
    }
    return total;
}

namespace Script {

AstNode* parse(const std::string& text)
{
    return parseTokens(tokenizeText(text));
}

AstNode* parseTokens(const TokenList& tokens)
{
    return parseNode(tokens, 0);
}

AstNode* parseNode(const TokenList& tokens, int i)
{
    return Parser(tokens).run(i < 0 ? 0 : i);
}

AstNode* makeSeq(AstNode* first, AstNode* rest)
{
    if (!first || !rest)
        return first ? first : rest;
    AstNode* seq = new AstNode(AstNode::Seq);
    seq->child = first;
    seq->next = rest;
    return seq;
}

} // namespace Script
} // namespace ri18n
