#pragma once
// The rich text node: a text whose content is markup in the dialogue script language. The
// markup is parsed into a tree that every build walks: sentences are laid out as text with the
// current font, emphasis and strong runs change the colour (and the outline), tags go to the
// tag handlers (fonts, colours, inline images, prompts, translated keys; RichTextMarkup.cpp),
// events and scripts to handlers that do nothing unless a caller sets them. Inline nodes
// become children of the text and move with their line.
//
// Beyond the plain rules:
// - the colour and outline stacks belong to each text, and a build gives back the colour and
//   outline it found, so a text built inside a handler of another cannot take its entries;
// - the walk keeps its own stack (no recursion down Seq chains or nested tags), and the text
//   member takes the laid-out characters when the walk is over (one copy, not one per sentence);
// - a tree replaced or a rebuild asked for while a build walks is deferred until the walk ends;
// - a pooled rich text keeps nothing of its previous user (outline colour, char map, markup);
//   setText stores its markup too, so what serialisation saves is what is shown;
// - inline children stand before every other child, where the line alignment finds them;
// - image paths from markup stay below the data folder; a missing atlas takes no pooled bitmap;
// - a loc tag without a translation shows its key again after a language switch.
// Main thread only.

#include "engine_cpp/1-memory/HeldFn.h"
#include "r2/Text.h"
#include "rd/Agent.h"
#include "rd/Style.h"
#include "ri18n/ScriptParser.h"
#include "rs/StringUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rs {
class BitSet;
}

namespace ri18n {

class RichText : public r2::Text
{
public:
    // What a prompt provider and addInlineAt work with.
    struct PromptRequest
    {
        int32_t size = 0;
        int32_t playerId = 0;
        int32_t dx = 0;
        int32_t dy = 0;
        r2::Node* node = nullptr;
    };
    using TagAttributes = rs::TagAttributes;
    using PromptProvider = Vantu::HeldFn<void(const char* id, PromptRequest& request)>;

    // No markup and the default font, as the pool and the prefab factory make them.
    RichText();
    // Takes ownership of tree and builds it.
    explicit RichText(AstNode* tree, r2::Node* parent = nullptr);
    RichText(rd::Font* font, const char* markup, r2::Node* parent = nullptr);
    RichText(rd::Font* font, const std::string& markup, r2::Node* parent = nullptr);
    RichText(rd::Font* font, const Vantu::Str& markup, r2::Node* parent = nullptr);
    ~RichText() override;

    static RichText* fromMarkup(const char* markup, r2::Node* parent = nullptr);
    static RichText* fromMarkup(const char* markup, bool charMap, r2::Node* parent);
    static RichText* fromPool(rd::Font* font, const char* markup, r2::Node* parent = nullptr);
    static RichText* fromPoolColored(rd::Font* font, const char* markup, const r::Color& color,
                                     r2::Node* parent = nullptr);
    // The unscaled size of the markup laid out at that size.
    static Vantu::Vector2 measureMarkup(rd::Font* font, int32_t size, const char* markup);

    // ---- Node operations ----
    void update(double dt) override;
    void dispose() override;
    void reset() override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return r2::NT_RichText; }
    void destroy() override;
    void returnToPool() override;
    void applyStyle(const rd::Style& s) override;

    // ---- Content ----
    const char* setText(const char* markup) override;
    void setTextColor(const r::Color& color) override;
    void rebuild() override;
    void setMarkup(const char* markup);
    void setMarkup(const std::string& markup) { setMarkup(markup.c_str()); }
    void setTree(AstNode* tree);
    void withTree(const std::function<void(AstNode*)>& f);
    // Changes the text of every sentence of the tree, then rebuilds; tags, emphasis and the
    // saved markup stay as they are.
    void transformSentences(const std::function<void(std::string&)>& change);
    const AstNode* getTree() const { return tree.get(); }
    void setStyle(const rd::Style& s);
    // White when no run covers the index; -1 asks for the last run.
    r::Color getRunColor(int32_t index) const;

    // ---- Inline nodes ----
    void addInlineAt(const PromptRequest& request);
    void addInline(r2::Node* node);

    // ---- Char map and node starts ----
    void enableNodeStarts();
    void disableNodeStarts();
    bool recordsNodeStarts() const { return nodeStartsOn; }
    const rs::BitSet* getNodeStarts() const { return nodeStarts.get(); }

    // ---- The two stacks ----
    void pushColor();
    void popColor();
    void pushOutline();
    void popOutline();

    // ---- Markup tags ----
    void openTag(const char* tagText, AstNode* node);
    void closeTag(const char* tagText);
    void bindHandlers();

    // ---- Members ----
    Vantu::Str srcTree;
    std::unique_ptr<AstNode> tree;
    Vantu::HeldFn<void()> onEmStart, onEmEnd, onStrongStart, onStrongEnd;
    Vantu::HeldFn<void(const char*)> onEvent, onCondEvent, onCondUniqueEvent, onUniqueEvent, onImportantEvent;
    Vantu::HeldFn<void(const char*, AstNode*)> onTagOpen;
    Vantu::HeldFn<void(const char*)> onTagClose;
    Vantu::HeldFn<void(const char*)> onTagFrom;
    Vantu::HeldFn<void()> onBuildStart, onBuildEnd;
    Vantu::HeldFn<void(const char*)> onScript;
    std::vector<std::vector<AstNode*>> charStarts;
    std::vector<std::vector<AstNode*>> charEnds;
    rd::Style style;
    std::vector<Vantu::Str> classes;
    r::Color emColor{1.0f, 0.5f, 0.0f, 1.0f};
    r::Color strongColor{1.0f, 0.0f, 0.0f, 1.0f};
    std::optional<r::Color> strongOutlineColor;
    rd::AgentList agents;
    bool charMapEnabled = false;
    std::vector<rd::Font*> fontStack;
    std::vector<int32_t> sizeStack;
    float penX = 0.0f;
    float penY = 0.0f;
    // Each entry is the override colour (or outline) as it was, "none" included.
    std::vector<std::optional<r::Color>> colorStack;
    std::vector<std::optional<r2::Text::Outline>> outlineStack;

    // Set by the game; nothing in the framework installs one.
    static PromptProvider promptProvider;

private:
    struct NoTree
    {
    };
    explicit RichText(NoTree, rd::Font* font, r2::Node* parent);
    void initDefaults();
    // Told by the destructor, unlike a LifeGuard, which destroy ends as well: a destroyed text
    // stays whole until its build is over, a deleted one is touched no more.
    class DeletionWatch
    {
    public:
        explicit DeletionWatch(RichText& text);
        ~DeletionWatch();
        DeletionWatch(const DeletionWatch&) = delete;
        DeletionWatch& operator=(const DeletionWatch&) = delete;
        bool deleted() const { return m_text == nullptr; }

    private:
        friend class RichText;
        RichText* m_text;
        DeletionWatch* m_outer;
    };
    // The walk ends as soon as a handler deletes the text.
    void walk(AstNode* root, const DeletionWatch& deletion);
    void layoutSentence(const char* s);
    void growCharMap();
    void markStart(AstNode* node);
    void markEnd(AstNode* node);
    void replaceTree(AstNode* next);
    void storeSource(const std::string& markup);
    void resetRichState();
    // Markup tag steps (RichTextMarkup.cpp).
    void placePrompt(const TagAttributes& tag, rd::Font* topFont);
    void placeImage(const TagAttributes& tag, rd::Font* topFont);
    void openFontTag(const TagAttributes& tag);
    void openColorTag(const TagAttributes& tag, const char* tagText);
    void openLocTag(AstNode* node);
    rd::Font* topFont() const;

    bool nodeStartsOn = false;
    std::unique_ptr<rs::BitSet> nodeStarts;
    // Builds in progress on this text, a rebuild asked for meanwhile, and trees replaced
    // meanwhile (freed once the walk that reads them is over).
    int32_t m_building = 0;
    bool m_rebuildPending = false;
    bool m_cutReported = false;
    // The characters laid out so far; the text member takes them when the walk is over.
    std::string m_laidOut;
    std::vector<std::unique_ptr<AstNode>> m_retiredTrees;
    DeletionWatch* m_deletionWatches = nullptr;
};

} // namespace ri18n
