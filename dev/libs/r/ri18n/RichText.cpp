#include "ri18n/RichText.h"

#include "r2/NodeWatch.h"
#include "rd/Font.h"
#include "rd/FontLib.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "ri18n/ScriptPrinter.h"
#include "rs/ResourceHelpers.h"
#include "rs/Serialization.h"
#include "rs/Trace.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ri18n {

RichText::PromptProvider RichText::promptProvider;

namespace {

constexpr const char* kVarInlined = "r2::Text::inlined";
constexpr const char* kVarInlineLine = "r2::Text::lineIndex";
constexpr const char* kVarInlineX = "r2::Text::cx";
constexpr const char* kVarInlineY = "r2::Text::cy";
// A handler that keeps asking for a rebuild from inside every build gets this many passes.
constexpr int kMaxBuildPasses = 4;
constexpr float kStrongOutlineDistance = 1.0f;
constexpr unsigned char kUtf8ContinuationMask = 0xC0;
constexpr unsigned char kUtf8Continuation = 0x80;
const r::Color kDefaultEmColor(1.0f, 0.5f, 0.0f, 1.0f);
const r::Color kDefaultStrongColor(1.0f, 0.0f, 0.0f, 1.0f);

// From a copy: a handler that ends the text, or replaces itself, frees the member while it runs.
template <typename F, typename... A>
void call(const F& member, A&&... args)
{
    if (!member)
        return;
    const F f = member;
    f(std::forward<A>(args)...);
}

// Counts a build in progress for as long as it lives (unless its text was deleted meanwhile).
template <typename Watch>
class BuildGuard
{
public:
    explicit BuildGuard(int32_t& depth, const Watch* deletion = nullptr) : m_depth(depth), m_deletion(deletion)
    {
        ++m_depth;
    }
    ~BuildGuard()
    {
        if (!m_deletion || !m_deletion->deleted())
            --m_depth;
    }
    BuildGuard(const BuildGuard&) = delete;
    BuildGuard& operator=(const BuildGuard&) = delete;

private:
    int32_t& m_depth;
    const Watch* m_deletion;
};

} // namespace

// ---- Construction -------------------------------------------------------------------------

RichText::RichText(NoTree, rd::Font* f, r2::Node* parent) : Text(nullptr, nullptr, parent)
{
    initDefaults();
    if (f)
        setFont(f);
}

RichText::RichText() : RichText(NoTree{}, nullptr, nullptr) {}

RichText::RichText(AstNode* t, r2::Node* parent) : RichText(NoTree{}, nullptr, parent)
{
    replaceTree(t);
    rebuild();
}

RichText::RichText(rd::Font* f, const char* markup, r2::Node* parent) : RichText(NoTree{}, f, parent)
{
    setMarkup(markup);
}

RichText::RichText(rd::Font* f, const std::string& markup, r2::Node* parent) : RichText(f, markup.c_str(), parent) {}

RichText::RichText(rd::Font* f, const Vantu::Str& markup, r2::Node* parent) : RichText(f, markup.c_str(), parent) {}

RichText::~RichText()
{
    for (DeletionWatch* w = m_deletionWatches; w; w = w->m_outer)
        w->m_text = nullptr;
    m_deletionWatches = nullptr;
}

RichText::DeletionWatch::DeletionWatch(RichText& text) : m_text(&text), m_outer(text.m_deletionWatches)
{
    text.m_deletionWatches = this;
}

RichText::DeletionWatch::~DeletionWatch()
{
    if (m_text)
        m_text->m_deletionWatches = m_outer;
}

void RichText::initDefaults()
{
    setName("RichText");
    bindHandlers();
}

RichText* RichText::fromMarkup(const char* markup, r2::Node* parent)
{
    return fromMarkup(markup, false, parent);
}

RichText* RichText::fromMarkup(const char* markup, bool charMap, r2::Node* parent)
{
    auto* t = new RichText(NoTree{}, nullptr, parent);
    t->charMapEnabled = charMap;
    // What is shown is what a prefab saves.
    t->storeSource(markup ? markup : "");
    t->setTree(Script::parse(markup ? markup : ""));
    return t;
}

RichText* RichText::fromPool(rd::Font* f, const char* markup, r2::Node* parent)
{
    RichText* t = rd::Pools::richText.alloc();
    t->reset();
    t->nodeFlags &= ~r2::NF_InPool;
    t->setName("RichText");
    t->setFont(f);
    t->setText(markup);
    t->nodeFlags |= r2::NF_OrigFromPool | r2::NF_CustomPooling;
    if (parent)
        parent->addChild(t);
    return t;
}

RichText* RichText::fromPoolColored(rd::Font* f, const char* markup, const r::Color& color, r2::Node* parent)
{
    RichText* t = fromPool(f, markup, parent);
    t->setTextColor(color);
    return t;
}

Vantu::Vector2 RichText::measureMarkup(rd::Font* f, int32_t size, const char* markup)
{
    // One scratch text serves every call; a call made while it is building (from one of its
    // handlers) gets a text of its own instead of rebuilding the one being walked.
    static RichText* scratch = nullptr;
    static int32_t depth = 0;
    std::unique_ptr<RichText> nested;
    RichText* t = nullptr;
    if (depth > 0)
    {
        nested.reset(new RichText(NoTree{}, nullptr, nullptr));
        t = nested.get();
    }
    else
    {
        if (!scratch)
            scratch = new RichText(NoTree{}, nullptr, nullptr);
        t = scratch;
    }
    BuildGuard<DeletionWatch> guard(depth);
    t->setFont(f);
    t->setFontSize(float(size));
    t->setMarkup(markup);
    const Vantu::Vector2 measured = t->measure(t->text.c_str());
    t->dispose();
    return measured;
}

// ---- Lifecycle ----------------------------------------------------------------------------

void RichText::update(double dt)
{
    const LifeGuard guard(*this);
    Text::update(dt);
    if (guard.ended())
        return;
    agents.update(dt);
}

void RichText::resetRichState()
{
    agents.destroyAll();
    replaceTree(nullptr);
    penX = penY = 0.0f;
    classes.clear();
    style.clear();
    charStarts.clear();
    charEnds.clear();
    fontStack.clear();
    sizeStack.clear();
    colorStack.clear();
    outlineStack.clear();
    nodeStartsOn = false;
    nodeStarts.reset();
    emColor = kDefaultEmColor;
    strongColor = kDefaultStrongColor;
    // The next user of a pooled text starts from nothing of the previous one's.
    strongOutlineColor.reset();
    charMapEnabled = false;
    srcTree.set("");
    bindHandlers();
}

void RichText::reset()
{
    resetRichState();
    Text::reset();
}

void RichText::dispose()
{
    // The rich state only: the node's reset would also drop the dispose and end handlers of a
    // text that is kept, and whoever watches it must still hear of its end. Its agents' ends may
    // delete it.
    const LifeGuard guard(*this);
    resetRichState();
    if (guard.deleted())
        return;
    Text::dispose();
}

void RichText::destroy()
{
    r2::Node::destroy();
}

void RichText::returnToPool()
{
    rd::Garbage::forget(this);
    if (nodeFlags & r2::NF_InPool)
    {
        dispose();
        return;
    }
    rd::Pools::richText.release(this);
}

void RichText::bindHandlers()
{
    onEmStart = [this] {
        pushColor();
        overrideColor = emColor;
    };
    onEmEnd = [this] { popColor(); };
    onStrongStart = [this] {
        pushColor();
        overrideColor = strongColor;
        pushOutline();
        if (strongOutlineColor)
            outline = Outline{kStrongOutlineDistance, *strongOutlineColor};
    };
    onStrongEnd = [this] {
        popColor();
        popOutline();
    };
    onTagOpen = [this](const char* tagText, AstNode* node) { openTag(tagText, node); };
    onTagClose = [this](const char* tagText) { closeTag(tagText); };
    const auto none = [](const char*) {};
    onEvent = onCondEvent = onCondUniqueEvent = onUniqueEvent = onImportantEvent = none;
    onTagFrom = onScript = none;
    onBuildStart = onBuildEnd = [] {};
}

// ---- Content ------------------------------------------------------------------------------

void RichText::replaceTree(AstNode* next)
{
    // A walk in progress reads the old tree (and hands its texts to handlers) until it ends.
    if (m_building > 0 && tree)
        m_retiredTrees.push_back(std::move(tree));
    tree.reset(next);
}

void RichText::storeSource(const std::string& markup)
{
    // More than a text can hold is built but cannot be kept as the source.
    if (markup.size() >= Vantu::Str::kMaxCapacity)
    {
        ::traceWarning("rich text: markup too long to be kept as its source");
        srcTree.set("");
        return;
    }
    srcTree.set(markup);
}

void RichText::setMarkup(const char* markup)
{
    if (!markup)
    {
        replaceTree(nullptr);
        rebuild();
        return;
    }
    const std::string copy = markup;
    replaceTree(nullptr);
    storeSource(copy);
    replaceTree(Script::parse(copy));
    // The build's handlers may end the text.
    const LifeGuard life(*this);
    rebuild();
    if (life.ended())
        return;
    syncAllMatrix(false);
}

const char* RichText::setText(const char* markup)
{
    const std::string copy = markup ? markup : "";
    replaceTree(Script::parse(copy));
    // Whatever sets the content (the pool, the inspector, a translation) is what is saved.
    storeSource(copy);
    const LifeGuard life(*this);
    rebuild();
    // Ended by a handler of the build: its text is gone with it.
    return life.ended() ? "" : text.c_str();
}

void RichText::setTree(AstNode* t)
{
    replaceTree(t);
    rebuild();
}

void RichText::withTree(const std::function<void(AstNode*)>& f)
{
    if (f && tree)
        f(tree.get());
}

namespace {

// The sentences of the tree in the order they are laid out.
std::vector<AstNode*> sentencesOf(AstNode* root)
{
    std::vector<AstNode*> sentences;
    // Its own stack, as the build walk: Seq chains and nesting can be deep.
    std::vector<AstNode*> pending{root};
    while (!pending.empty())
    {
        AstNode* n = pending.back();
        pending.pop_back();
        if (!n)
            continue;
        if (n->kind == AstNode::Sentence)
            sentences.push_back(n);
        pending.push_back(n->next);
        pending.push_back(n->child);
    }
    return sentences;
}

bool isContinuationByte(char c)
{
    constexpr unsigned char kContinuationMask = 0xC0;
    constexpr unsigned char kContinuation = 0x80;
    return (static_cast<unsigned char>(c) & kContinuationMask) == kContinuation;
}

// The changed text cut where the pieces were cut; false when the change moved the cuts (a
// different length, or a cut inside a character).
bool splitAtTheSameCuts(const std::string& changed, size_t joinedLength, const std::vector<AstNode*>& sentences)
{
    if (changed.size() != joinedLength)
        return false;
    std::vector<std::string> pieces;
    pieces.reserve(sentences.size());
    size_t at = 0;
    for (const AstNode* n : sentences)
    {
        if (at < changed.size() && at > 0 && isContinuationByte(changed[at]))
            return false;
        pieces.push_back(changed.substr(at, n->text.size()));
        at += n->text.size();
    }
    for (size_t i = 0; i < pieces.size(); ++i)
        sentences[i]->text = std::move(pieces[i]);
    return true;
}

} // namespace

void RichText::transformSentences(const std::function<void(std::string&)>& change)
{
    if (!change || !tree)
        return;
    const std::vector<AstNode*> sentences = sentencesOf(tree.get());
    // The change sees the shown text as one, so a word cut by a tag stays one word; a change
    // that keeps the length (the case changes of letters) is cut back where the tags were.
    std::string joined;
    for (const AstNode* n : sentences)
        joined += n->text;
    const size_t joinedLength = joined.size();
    // The change may end the text: a destroyed one stays whole until this is over.
    const LifeGuard life(*this);
    const DeletionWatch deletion(*this);
    AstNode* const root = tree.get();
    {
        // As during a build: a tree the change replaces is kept until the sentences are done, and
        // a rebuild it asks for waits for the one below.
        BuildGuard<DeletionWatch> changing(m_building, &deletion);
        change(joined);
        if (life.ended())
            return;
        // A change that set new content has nothing left to cut back.
        if (tree.get() == root && !splitAtTheSameCuts(joined, joinedLength, sentences))
        {
            for (AstNode* n : sentences)
            {
                change(n->text);
                if (life.ended())
                    return;
            }
        }
    }
    rebuild();
}

void RichText::setTextColor(const r::Color& color)
{
    // The rebuild's handlers may end the text: its colour stack goes with it.
    const LifeGuard life(*this);
    pushColor();
    overrideColor = color;
    Text::setTextColor(color);
    if (life.ended())
        return;
    popColor();
}

void RichText::setStyle(const rd::Style& s)
{
    style = s;
    style.applyRichText(*this);
}

void RichText::applyStyle(const rd::Style& s)
{
    s.applyRichText(*this);
}

r::Color RichText::getRunColor(int32_t index) const
{
    const r::Color white(1.0f, 1.0f, 1.0f, 1.0f);
    if (colors.empty())
        return white;
    if (index == -1)
        return colors.back().color;
    for (const ColorRun& run : colors)
    {
        if (run.start <= index && index < run.end)
            return run.color;
    }
    return white;
}

// ---- The two stacks -----------------------------------------------------------------------

void RichText::pushColor()
{
    colorStack.push_back(overrideColor);
}

void RichText::popColor()
{
    if (colorStack.empty())
    {
        overrideColor.reset();
        return;
    }
    overrideColor = colorStack.back();
    colorStack.pop_back();
}

void RichText::pushOutline()
{
    outlineStack.push_back(outline);
}

void RichText::popOutline()
{
    if (outlineStack.empty())
    {
        outline.reset();
        return;
    }
    const std::optional<Outline> saved = outlineStack.back();
    outlineStack.pop_back();
    if (!saved)
        outline.reset();
    else if (outline)
        *outline = *saved;
    else
        outline = Outline{kStrongOutlineDistance, saved->color};
}

// ---- Build --------------------------------------------------------------------------------

void RichText::rebuild()
{
    if (m_building > 0)
    {
        // Asked from a handler of this very build: done once the walk is over.
        m_rebuildPending = true;
        return;
    }
    // The build's handlers may end the text: it stays whole until the build is over.
    const LifeGuard life(*this);
    // A destroyed text stays whole until the build is over; a deleted one ends it at once.
    const DeletionWatch deletion(*this);
    for (int pass = 0; pass < kMaxBuildPasses; ++pass)
    {
        m_rebuildPending = false;
        {
            BuildGuard<DeletionWatch> guard(m_building, &deletion);
            if (!clearGlyphs())
                return;
            penX = penY = 0.0f;
            text.set("");
            fontStack.clear();
            m_cutReported = false;
            m_laidOut.clear();
            if (charMapEnabled)
            {
                charStarts.clear();
                charEnds.clear();
            }
            if (!tree)
                break;
            if (!font)
                font = rd::FontLib::get()->getDefaultFont();
            fontStack.push_back(font);
            glyphCounter = 0;
            charIndex = 0;
            lineIndex = 0;

            // The build runs on stacks of its own and gives back the colour and outline it
            // found, whatever its handlers leave unbalanced.
            std::vector<std::optional<r::Color>> outerColors;
            std::vector<std::optional<Outline>> outerOutlines;
            outerColors.swap(colorStack);
            outerOutlines.swap(outlineStack);
            const std::optional<r::Color> colorBefore = overrideColor;
            const std::optional<Outline> outlineBefore = outline;
            rd::Font* const ownFont = font;

            call(onBuildStart);
            if (deletion.deleted())
                return;
            const int32_t align = blockAlign;
            blockAlign = 0;
            walk(tree.get(), deletion);
            if (deletion.deleted())
                return;
            text.set(m_laidOut);
            m_laidOut.clear();
            m_laidOut.shrink_to_fit();
            blockAlign = align;
            font = ownFont;
            setLineInfo(lineIndex, penX, penY + getLineHeight());
            call(onBuildEnd);
            if (deletion.deleted())
                return;
            charIndex = 0;
            lineIndex = 0;

            colorStack.swap(outerColors);
            outlineStack.swap(outerOutlines);
            overrideColor = colorBefore;
            outline = outlineBefore;
        }
        // A handler that asks again at every pass gets the last pass as it stands.
        if (!m_rebuildPending || pass == kMaxBuildPasses - 1)
        {
            alignLines();
            addBackground();
            onRebuilt.trigger();
            if (life.ended())
                return;
            trsDirty = true;
            break;
        }
    }
    if (m_building == 0)
        m_retiredTrees.clear();
}

void RichText::growCharMap()
{
    const size_t need = size_t(std::max(charIndex, 0)) + 1;
    if (charStarts.size() < need)
        charStarts.resize(need);
    if (charEnds.size() < need)
        charEnds.resize(need);
}

void RichText::markStart(AstNode* node)
{
    if (charMapEnabled)
    {
        growCharMap();
        charStarts[size_t(std::max(charIndex, 0))].push_back(node);
    }
    if (nodeStartsOn && nodeStarts && charIndex >= 0)
        nodeStarts->set(uint64_t(charIndex));
}

void RichText::markEnd(AstNode* node)
{
    if (!charMapEnabled)
        return;
    growCharMap();
    charEnds[size_t(std::max(charIndex, 0))].push_back(node);
}

void RichText::layoutSentence(const char* s)
{
    if (!s || !*s)
        return;
    // A text holds at most kMaxCapacity - 1 bytes: what does not fit is cut at a character
    // boundary (reported once per build) instead of being refused append after append.
    const size_t start = m_laidOut.size();
    const size_t room = start + 1 < Vantu::Str::kMaxCapacity ? Vantu::Str::kMaxCapacity - 1 - start : 0;
    size_t length = std::strlen(s);
    std::string cut;
    if (length > room)
    {
        length = room;
        while (length > 0 && (static_cast<unsigned char>(s[length]) & kUtf8ContinuationMask) == kUtf8Continuation)
            --length;
        if (!m_cutReported)
        {
            m_cutReported = true;
            ::traceWarning("rich text: markup longer than a text can hold; the rest is not shown");
        }
        if (length == 0)
            return;
        cut.assign(s, length);
        s = cut.c_str();
    }
    // Appended to a buffer of the build's own (the text's Str counts its length at every
    // append), laid out from the sentence itself, which outlives the walk.
    m_laidOut.append(s, length);
    const char* pos = s;
    while (pos && *pos)
        pos = layoutNextLine(pos, penX, penY);
}

void RichText::walk(AstNode* root, const DeletionWatch& deletion)
{
    // Enter lays a node out or opens it; Leave closes what Enter opened, after its content.
    enum class Op
    {
        Enter,
        Leave,
    };
    struct Step
    {
        AstNode* node;
        Op op;
    };
    std::vector<Step> steps;
    steps.push_back({root, Op::Enter});
    while (!steps.empty())
    {
        const Step step = steps.back();
        steps.pop_back();
        AstNode* n = step.node;
        if (!n)
            continue;
        if (step.op == Op::Leave)
        {
            switch (n->kind)
            {
            case AstNode::Em: call(onEmEnd); break;
            case AstNode::Strong: call(onStrongEnd); break;
            case AstNode::Tag: call(onTagClose, n->text.c_str()); break;
            default: break;
            }
            if (deletion.deleted())
                return;
            markEnd(n);
            continue;
        }
        markStart(n);
        switch (n->kind)
        {
        case AstNode::Seq:
            if (charMapEnabled)
                steps.push_back({n, Op::Leave});
            steps.push_back({n->next, Op::Enter});
            steps.push_back({n->child, Op::Enter});
            continue;
        case AstNode::Sentence: layoutSentence(n->text.c_str()); break;
        case AstNode::Em:
            call(onEmStart);
            if (deletion.deleted())
                return;
            steps.push_back({n, Op::Leave});
            steps.push_back({n->child, Op::Enter});
            continue;
        case AstNode::Strong:
            call(onStrongStart);
            if (deletion.deleted())
                return;
            steps.push_back({n, Op::Leave});
            steps.push_back({n->child, Op::Enter});
            continue;
        case AstNode::Event: call(onEvent, n->text.c_str()); break;
        case AstNode::CondEvent: call(onCondEvent, n->text.c_str()); break;
        case AstNode::UniqueEvent: call(onUniqueEvent, n->text.c_str()); break;
        case AstNode::CondUniqueEvent: call(onCondUniqueEvent, n->text.c_str()); break;
        case AstNode::ImportantEvent: call(onImportantEvent, n->text.c_str()); break;
        case AstNode::Tag:
            call(onTagOpen, n->text.c_str(), n);
            if (deletion.deleted())
                return;
            steps.push_back({n, Op::Leave});
            if (n->resolved.length())
                layoutSentence(n->resolved.c_str());
            else
                steps.push_back({n->child, Op::Enter});
            continue;
        case AstNode::TagFrom: call(onTagFrom, n->text.c_str()); break;
        case AstNode::Script: call(onScript, n->text.c_str()); break;
        default:
            std::printf("TODO%d\n", int(n->kind));
            std::fflush(stdout);
            break;
        }
        if (deletion.deleted())
            return;
        markEnd(n);
    }
}

// ---- Inline nodes -------------------------------------------------------------------------

void RichText::addInlineAt(const PromptRequest& request)
{
    r2::Node* node = request.node;
    if (!node)
        return;
    penX += float(request.dx);
    penY += float(request.dy);
    node->setPos(penX, penY);
    node->vars.setInt(kVarInlineLine, lineIndex);
    node->vars.setFloat(kVarInlineX, penX);
    node->vars.setFloat(kVarInlineY, penY);
    node->vars.setBool(kVarInlined, true);
    penX += float(node->width());
    // After the inline children already placed and before any other child: the line alignment
    // moves the leading inline children only.
    int32_t at = 0;
    for (r2::Node* child : children)
    {
        if (child == node || !child->vars.has(kVarInlined))
            break;
        ++at;
    }
    // The node's hierarchy hooks (and the text's) may end either.
    const LifeGuard guard(*this);
    const r2::NodeWatch inlined(node);
    if (node->parent == this)
        node->removeFromParent();
    if (guard.deleted())
        return;
    if (inlined.get())
        addChildAt(node, at);
    if (guard.deleted())
        return;
    penX -= float(request.dx);
    penY -= float(request.dy);
}

void RichText::addInline(r2::Node* node)
{
    PromptRequest request;
    request.node = node;
    addInlineAt(request);
}

// ---- Char map and node starts -------------------------------------------------------------

void RichText::enableNodeStarts()
{
    if (!nodeStarts)
        nodeStarts = std::make_unique<rs::BitSet>();
    nodeStartsOn = true;
}

void RichText::disableNodeStarts()
{
    nodeStartsOn = false;
}

// ---- Serialisation ------------------------------------------------------------------------

void RichText::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (nodeFlags & r2::NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Text::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        if (key)
            visitor.endObject(key, true);
        return;
    }
    std::string source = srcTree.c_str();
    visitor.visitString(source, "srcTree");
    rs::serializeColor(visitor, emColor, "emColor");
    rs::serializeColor(visitor, strongColor, "strongColor");
    bool hasOutline = strongOutlineColor.has_value();
    r::Color outlineColor = strongOutlineColor.value_or(r::Color(1.0f, 1.0f, 1.0f, 1.0f));
    visitor.beginObject("strongOutlineColor");
    visitor.visitBool(hasOutline, "hv");
    if (hasOutline)
        rs::serializeColor(visitor, outlineColor, "v");
    visitor.endObject("strongOutlineColor", false);
    if (visitor.isReading())
    {
        // "hv" false keeps what the reader had.
        if (hasOutline)
            strongOutlineColor = outlineColor;
        srcTree.set(source);
        if (!translationKey.length() && !source.empty())
            setMarkup(source.c_str());
        rebuild();
    }
    if (key)
        visitor.endObject(key, true);
}

// ---- Inspector ----------------------------------------------------------------------------

void RichText::im()
{
    ImGui::PushID(this);
    if (ImGui::CollapsingHeader(" RichText"))
    {
        ImGui::Indent();
        ImGui::TextUnformatted("tree");
        imScript(tree.get());
        if (charMapEnabled && ImGui::TreeNode("Char Map To Nodes"))
        {
            if (ImGui::TreeNode("Starts"))
            {
                ImGui::TextUnformatted("warning it maps C chars not utf8");
                const char* bytes = text.c_str();
                const size_t length = text.length();
                for (size_t i = 0; i < charStarts.size(); ++i)
                {
                    const unsigned char c = i < length ? static_cast<unsigned char>(bytes[i]) : 0;
                    ImGui::Text("pos : %d | char %c | 0x%x", int(i), c >= 0x20 && c < 0x7F ? char(c) : ' ',
                                unsigned(c));
                    ImGui::PushID(int(i));
                    for (const AstNode* n : charStarts[i])
                        imScript(n);
                    ImGui::PopID();
                }
                ImGui::TreePop();
            }
            ImGui::TreePop();
        }
        ImGui::Unindent();
    }
    ImGui::PopID();
    Text::im();
}

} // namespace ri18n
