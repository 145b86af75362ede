#pragma once
// The text node: a UTF-8 string drawn with a bitmap font as a batch of one quad per glyph, plus
// the quads of an optional drop shadow, a four-way outline and a background rectangle. Every
// property change rebuilds all of them (the layout is in TextLayout.cpp): lines broken at a wrap
// width after the last break space that fits, aligned as a block, measured without building.
//
// Beyond the plain rules:
// - a byte that is not valid UTF-8 draws the font's missing glyph and the rest of the text is
//   laid out; measuring and layout read texts alike, so they agree on every text;
// - a wrap width of 0 or less, given or reached by scaling, means no wrapping everywhere;
// - a pooled text forgets its translation key and its glyph and rebuild handlers when it goes
//   back, so its next user never gets a stale translation or calls into its previous owner;
// - a font without a line height or size never divides by zero (scale and shear stay finite);
// - a handler (glyph, rebuild) may end the text: each setter, the automatic sizing and the
//   layout steps stop once it ended and touch nothing of it again.
// Main thread only.

#include "engine_cpp/1-memory/HeldFn.h"
#include "r2/Batch.h"
#include "rd/Style.h"

#include "Color.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "highlevel_cpp/2-fonts/FontResource.h"
#include "rd/Sig.h"
#include "rs/PoolPoison.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rd {
class Font;
}

namespace r2 {

// The allocator of the glyph records: single records go to a free list of their own and come
// back from it, since every rebuild gives back and takes as many as there are glyphs. Main
// thread only, as texts are; the list only grows to the most records alive at once.
template <typename T>
class TextRecordAllocator
{
public:
    using value_type = T;

    TextRecordAllocator() = default;
    template <typename U>
    TextRecordAllocator(const TextRecordAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n)
    {
        if (n == 1 && s_free)
        {
            Link* link = s_free;
            s_free = link->next;
            rs::poolPoison::unpoison(link, sizeof(T));
            return reinterpret_cast<T*>(link);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n == 1 && sizeof(T) >= sizeof(Link))
        {
            rs::poolPoison::poison(p, sizeof(T));
            if constexpr (rs::poolPoison::kOn)
            {
                // Waits behind the latest releases, whole poisoned, before it joins the list.
                std::swap(p, s_quarantine[s_quarantineAt]);
                s_quarantineAt = (s_quarantineAt + 1) % kQuarantine;
                if (!p)
                    return;
            }
            // The link is the one part of a free record the list reads.
            rs::poolPoison::unpoison(p, sizeof(Link));
            Link* link = reinterpret_cast<Link*>(p);
            link->next = s_free;
            s_free = link;
            return;
        }
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const TextRecordAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const TextRecordAllocator<U>&) const noexcept
    {
        return false;
    }

private:
    struct Link
    {
        Link* next;
    };
    static inline Link* s_free = nullptr;
    static constexpr size_t kQuarantine = rs::poolPoison::kQuarantine ? rs::poolPoison::kQuarantine : 1;
    static inline T* s_quarantine[kQuarantine] = {};
    static inline size_t s_quarantineAt = 0;
};

// Block alignment flags: horizontal centring wins over right, vertical centring over bottom.
enum TextAlign : int32_t
{
    ALIGN_LEFT = 0,
    ALIGN_TOP = 0,
    ALIGN_RIGHT = 1,
    ALIGN_BOTTOM = 2,
    ALIGN_HCENTER = 4,
    ALIGN_VCENTER = 8,
    ALIGN_CENTER = ALIGN_HCENTER | ALIGN_VCENTER,
};

// Set on the shadow and outline copies of a glyph.
constexpr uint32_t kTextCopyFlag = 0x100000;
// Priority steps above a glyph's: its outline copies, its shadow (and the background above the
// first element).
constexpr double kTextOutlinePriority = 10.0;
constexpr double kTextShadowPriority = 20.0;
// Glyphs of one page share the high part of their priority.
constexpr double kTextPagePriority = 65536.0;
// A limit or run end of -1 stands for this many code points.
constexpr int32_t kTextNoLimit = 1048576;

class Text : public Batch, public rd::IStylable
{
public:
    struct ElemInfo
    {
        int32_t codepoint = 0;
        int32_t charIndex = 0;
        int32_t lineIndex = 0;
    };
    struct LineInfo
    {
        double width = 0.0;
        double bottom = 0.0;
    };
    struct DropShadow
    {
        float dx = 0.0f;
        float dy = 0.0f;
        r::Color color;
        friend bool operator==(const DropShadow&, const DropShadow&) = default;
    };
    struct Outline
    {
        float distance = 0.0f;
        r::Color color;
        friend bool operator==(const Outline&, const Outline&) = default;
    };
    struct ColorRun
    {
        int32_t start = 0;
        int32_t end = -1;
        r::Color color;
        bool multiply = true;
        friend bool operator==(const ColorRun&, const ColorRun&) = default;
    };
    // The record of the last automatic sizing that fitted.
    struct AutoSize
    {
        std::optional<int32_t> maxWidth;
        std::optional<int32_t> targetSize;
        std::optional<int32_t> resultSize;
        std::optional<int32_t> minSize;
    };
    // A font with the size to draw it at.
    struct SizedFont
    {
        rd::Font* font = nullptr;
        int32_t size = 0;
    };

    // The default font when font is null.
    explicit Text(rd::Font* font = nullptr, const char* text = nullptr, Node* parent = nullptr);
    Text(const SizedFont& font, const char* text = nullptr, Node* parent = nullptr);
    ~Text() override;

    // A text with no font at all (not even the default one), as the text pool makes them ahead
    // of use: the pool may be prepared before any font can be read.
    static Text* makeBlank();

    // ---- Pooled factories ----
    static Text* fromPool(rd::Font* font, const char* text, Node* parent = nullptr);
    static Text* fromPool(rd::Font* font, const std::string& text, Node* parent = nullptr);
    static Text* fromPool(rd::Font* font, const Vantu::Str& text, Node* parent = nullptr);
    static Text* fromPoolColored(rd::Font* font, const char* text, const r::Color& color, Node* parent = nullptr);
    static Text* fromPoolTranslated(rd::Font* font, const Vantu::Str& key, const r::Color& color,
                                    Node* parent = nullptr);
    // Through a pooled text that goes back at once: the unscaled measure, and the drawn size.
    static Vantu::Vector2 measureWithFont(rd::Font* font, int32_t size, const char* text);
    static Vantu::Vector2 sizeWithFont(rd::Font* font, int32_t size, const char* text);

    // ---- Node operations ----
    void dispose() override;
    void reset() override;
    Node* clone(Node* into = nullptr) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return NT_Text; }
    void returnToPool() override;
    void applyStyle(const rd::Style& style) override;

    // ---- The text's own operations ----
    virtual const char* setTranslationKey(const char* key);
    virtual const char* setText(const char* text);
    virtual void setTextColor(const r::Color& color);
    virtual void imSection();
    virtual void addBackground();
    virtual void rebuild();

    const char* getText() const { return text.c_str(); }
    const char* getTranslationKey() const { return translationKey.c_str(); }
    void retranslate();

    // ---- Colour ----
    void addColorRun(const r::Color& color, int32_t start, int32_t end);
    void addColorRunReplace(const r::Color& color, int32_t start, int32_t end);
    void setBgColor(const r::Color& color);
    void setBgPadding(float left, float top, float horizontal, float vertical);
    void addDropShadow(float dx, float dy, r::Color color);
    void removeDropShadow();
    void addOutline(const r::Color& color, float distance);
    void removeOutline();

    // ---- Font, size and layout parameters ----
    void setFont(rd::Font* font);
    const char* getFontName() const;
    void setFontSize(std::optional<float> size);
    float getFontSize() const;
    float getLineHeight() const;
    void setMaxWidth(int32_t width);
    void clearMaxWidth();
    void setBlockAlign(int32_t flags);
    void setCentered() { setBlockAlign(ALIGN_CENTER); }
    void setLineSpacing(float spacing);
    void setItalicBend(std::optional<int32_t> bend, bool rebuildNow);
    void autoSize(double maxWidth, int32_t targetSize, int32_t minSize);
    void resetAutoSize();

    // ---- Measures (unscaled units) ----
    Vantu::Vector2 measure(const char* text);
    Vantu::Vector2 measureSelf() { return measure(text.c_str()); }

    // ---- Layout steps (the rich text lays out through them) ----
    // False when an inlined child's destroy handler deleted the text (nothing of it may be
    // touched then).
    bool clearGlyphs();
    // Each returns the position after what it laid out; null for a null position, and once a
    // glyph handler ended the text (nothing of it may be touched then).
    const char* layoutLine(const char* pos, float& penX, float& penY, int32_t limit);
    const char* layoutLineWrapped(const char* pos, float& penX, float& penY);
    const char* layoutNextLine(const char* pos, float& penX, float& penY);
    // The code points that fit in the width, up to and including the last break space reached
    // before it is exceeded; 0 when none is reached. after receives the position past them.
    int32_t countFittingChars(const char* pos, float available, const char** after = nullptr) const;
    // The width of the rest of the line (the newline consumed) or of limit code points.
    const char* measureLine(const char* pos, float& width, int32_t limit) const;
    // False once the glyph handler ended the text.
    bool addGlyph(int32_t codepoint, int32_t next, int32_t charIdx, float& penX, float& penY);
    void advancePen(const Vantu::FontResource::Glyph& glyph, int32_t next, float& penX, float& penY) const;
    // The code point at pos (0 and one byte for a byte that is not valid UTF-8), the one after
    // it (0 at the end), and the position past the first.
    const char* decodeCodepointPair(const char* pos, int32_t& codepoint, int32_t& next) const;
    void setLineInfo(int32_t index, double width, double bottom);
    void alignLines();
    // The batch's vertex hook while an italic bend is set: shears each quad of the group.
    void applyItalic(Submit& group);
    static bool isBreakSpace(int32_t codepoint);

    // ---- Members ----
    bool pixelSnap = true;
    rd::Sig onRebuilt;
    Vantu::HeldFn<void(BatchElem*)> onGlyph;
    r::Color bgColor{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 4> bgPadding{}; // left, top, horizontal, vertical
    std::optional<r::Color> overrideColor;
    int32_t maxWidth = -1;
    int32_t requestedMaxWidth = -1;
    float lineSpacing = 0.0f;
    bool trackGlyphs = true;
    std::unordered_map<uint64_t, ElemInfo, std::hash<uint64_t>, std::equal_to<uint64_t>,
                       TextRecordAllocator<std::pair<const uint64_t, ElemInfo>>>
        elemInfos;
    std::vector<LineInfo> lineInfos;
    AutoSize autoSizeInfo;
    int32_t blockAlign = 0;
    rd::Font* font = nullptr;
    Vantu::Str text;
    Vantu::Str translationKey;
    int32_t glyphCounter = 0;
    std::optional<DropShadow> dropShadow;
    std::optional<Outline> outline;
    std::vector<ColorRun> colors;
    int32_t charIndex = 0;
    int32_t lineIndex = 0;
    std::optional<int32_t> italicBend;

protected:
    // The text's own part of dispose, reset and the destructor.
    void clearTextState();

private:
    struct NoFont
    {
    };
    explicit Text(NoFont);
    void construct(rd::Font* font, const char* text);
    // The width for the wrap width asked for at the current scale: -1 (no wrapping) unless both
    // are positive.
    int32_t effectiveMaxWidth(int32_t requested, double scale) const;
    r::Color glyphColor(int32_t charIdx) const;
    BatchElem* makeCopy(BatchElem* main, float x, float y, double priority, const r::Color& color);
    void recordElem(const BatchElem* e, int32_t codepoint, int32_t charIdx);
    void breakLine(float& penX, float& penY);
    float lineStep() const;
    // Whether the rest of the line is at most that wide (measureLine's width, found without
    // walking past the point where it no longer fits).
    bool lineFits(const char* pos, float available) const;
    // lineFits and countFittingChars in one walk over the line from pos, which starts with
    // neither a newline nor the terminator: kLineFits when the line fits, otherwise
    // countFittingChars's count with after set as it sets it.
    static constexpr int32_t kLineFits = -1;
    int32_t fitLine(const char* pos, float available, const char*& after);
    // layoutLine over the code points the last fitLine read, which it reads when it has read
    // them all and no glyph handler could start another layout meanwhile.
    const char* layoutFitted(const char* pos, float& penX, float& penY, int32_t limit);
    // Lines of the text as measure counts them, and the widest.
    void measureLines(const char* text, float& widest, int32_t& lines) const;
    // The code points fitLine read, each with the one after it and where it starts: the line
    // is then laid out without reading it again. Keeps its storage between rebuilds.
    // The glyph found for it is kept too: the layout then looks nothing up again.
    struct ReadCodepoint
    {
        const char* pos;
        int32_t codepoint;
        int32_t next;
        const Vantu::FontResource::Glyph* glyph;
    };
    // The glyph the library draws the code point with: the font's own when it has one (one
    // lookup), else the library's substitution.
    const Vantu::FontResource::Glyph* lookUpGlyph(int32_t codepoint) const;
    // addGlyph with the glyph already looked up.
    bool placeGlyph(const Vantu::FontResource::Glyph* glyph, int32_t codepoint, int32_t next, int32_t charIdx,
                    float& penX, float& penY);
    std::vector<ReadCodepoint> m_fitRead;
    // Where the read ends: the position after its last code point.
    const char* m_fitReadEnd = nullptr;
};

} // namespace r2
