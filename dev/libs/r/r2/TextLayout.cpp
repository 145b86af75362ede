// The text node's layout: code points to glyph quads with their copies, lines broken at the
// wrap width, block alignment, the background, the italic shear and the measures.
//
// Layout and measuring share one reading of a text: the engine's checked decoder, a bad byte as
// code point 0 (the font's missing glyph) one byte long, a line ended by '\n'. Whether a line
// must wrap is known from the position after the fitting code points, so a wrapped text is laid
// out in one pass instead of recounting the rest of the text at every line.

#include "r2/Text.h"

#include "r2/Tile.h"
#include "rd/Font.h"
#include "rd/FontLib.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-texts/TextMgr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace r2 {

namespace {

constexpr char kNewline = '\n';
constexpr int32_t kTab = 0x09;
constexpr int32_t kLineFeed = 0x0A;
constexpr int32_t kCarriageReturn = 0x0D;
constexpr int32_t kSpace = 0x20;
constexpr int32_t kNoBreakSpace = 0xA0;
// autoSize's default smallest sizes: distance-field fonts, and the others.
constexpr int32_t kMinSizeSdf = 24;
constexpr int32_t kMinSizeDefault = 8;
// The largest size automatic sizing tries: targets come from style files and editors unchecked.
constexpr int32_t kMaxAutoSize = 4096;

// The width kept in the automatic sizing record, saturated to the int range.
int32_t truncatedMaxWidth(double w)
{
    if (std::isnan(w))
        return 0;
    if (w >= double(INT32_MAX))
        return INT32_MAX;
    if (w <= double(INT32_MIN))
        return INT32_MIN;
    return int32_t(w);
}
// Variable keys of glyph elements and inline children.
constexpr const char* kVarCodepoint = "codepoint";
constexpr const char* kVarRefElem = "refElem";
constexpr const char* kVarInlined = "r2::Text::inlined";
constexpr const char* kVarInlineLine = "r2::Text::lineIndex";
// Outline copies: offsets along x then y.
constexpr float kOutlineSigns[4][2] = {{1.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, -1.0f}};

int32_t limitOf(int32_t limit)
{
    return limit < 0 ? kTextNoLimit : limit;
}

// One code point at p (never the terminator) and the position after it.
const char* decodeOne(const char* p, int32_t& codepoint)
{
    int32_t used = 0;
    codepoint = int32_t(Vantu::TextMgr::decodeUTF8Char(p, used));
    return p + used;
}

// Walks a line code point by code point with the one after it (for kerning), decoding each
// once. Stands on a code point unless at the terminator.
class PairReader
{
public:
    explicit PairReader(const char* p) : m_pos(p), m_after(p), m_nextAfter(p)
    {
        if (!*p)
            return;
        m_after = decodeOne(p, m_cp);
        readNext();
    }
    const char* pos() const { return m_pos; }
    const char* after() const { return m_after; }
    int32_t codepoint() const { return m_cp; }
    int32_t next() const { return m_next; }
    void step()
    {
        m_pos = m_after;
        m_cp = m_next;
        m_after = m_nextAfter;
        readNext();
    }

private:
    void readNext()
    {
        m_next = 0;
        m_nextAfter = m_after;
        if (*m_after)
            m_nextAfter = decodeOne(m_after, m_next);
    }

    const char* m_pos;
    const char* m_after;
    const char* m_nextAfter;
    int32_t m_cp = 0;
    int32_t m_next = 0;
};

} // namespace

// ---- Reading the text ---------------------------------------------------------------------

bool Text::isBreakSpace(int32_t cp)
{
    return cp == kTab || cp == kLineFeed || cp == kCarriageReturn || cp == kSpace || cp == kNoBreakSpace;
}

const char* Text::decodeCodepointPair(const char* pos, int32_t& cp, int32_t& next) const
{
    const char* after = decodeOne(pos, cp);
    next = 0;
    if (*after)
        decodeOne(after, next);
    return after;
}

void Text::advancePen(const Vantu::FontResource::Glyph& glyph, int32_t next, float& penX, float& penY) const
{
    const Vantu::Vector2 advance = font->getAdvance(glyph, next);
    penX += advance.x;
    penY += advance.y;
}

float Text::lineStep() const
{
    return getLineHeight() + lineSpacing;
}

// ---- Rebuild ------------------------------------------------------------------------------

bool Text::clearGlyphs()
{
    // An inlined child's destroy handlers may end the text.
    const LifeGuard guard(*this);
    // From the last element: the pools take back what they handed out last at the end of their
    // lists, so a rebuild costs no search through them.
    while (BatchElem* e = getLastElem())
    {
        e->destroy();
        if (getLastElem() == e)
            remove(e);
    }
    elemInfos.clear();
    lineInfos.clear();
    const Vantu::vector<Node*> copy = children;
    for (Node* child : copy)
    {
        if (hasChild(child) && child->vars.has(kVarInlined))
        {
            child->destroy();
            if (guard.deleted())
                return false;
        }
    }
    return true;
}

void Text::rebuild()
{
    // The glyph and rebuild handlers may end the text.
    const LifeGuard guard(*this);
    if (!clearGlyphs() || !font)
        return;
    float penX = 0.0f;
    float penY = 0.0f;
    glyphCounter = 0;
    charIndex = 0;
    lineIndex = 0;
    const char* pos = text.c_str();
    while (pos && *pos && !guard.ended())
        pos = maxWidth > 0 ? layoutLineWrapped(pos, penX, penY) : layoutLine(pos, penX, penY, -1);
    if (guard.ended())
        return;
    setLineInfo(lineIndex, penX, penY + getLineHeight());
    charIndex = 0;
    lineIndex = 0;
    alignLines();
    addBackground();
    onRebuilt.trigger();
    if (guard.ended())
        return;
    trsDirty = true;
}

void Text::setLineInfo(int32_t index, double width, double bottom)
{
    if (index < 0)
        return;
    if (size_t(index) >= lineInfos.size())
        lineInfos.resize(size_t(index) + 1);
    lineInfos[size_t(index)] = LineInfo{width, bottom};
}

void Text::breakLine(float& penX, float& penY)
{
    const float width = penX;
    penY += lineStep();
    setLineInfo(lineIndex, width, penY);
    penX = 0.0f;
    ++lineIndex;
}

const char* Text::layoutLine(const char* pos, float& penX, float& penY, int32_t limit)
{
    if (!pos)
        return nullptr;
    const int32_t lim = limitOf(limit);
    PairReader r(pos);
    for (int32_t laid = 0; laid < lim; ++laid, r.step())
    {
        if (!*r.pos())
            return r.pos();
        if (*r.pos() == kNewline)
        {
            breakLine(penX, penY);
            ++charIndex;
            return r.pos() + 1;
        }
        // A bad byte is code point 0: the missing glyph, and the text goes on after it.
        if (!addGlyph(r.codepoint(), r.next(), charIndex, penX, penY))
            return nullptr;
        ++charIndex;
    }
    return r.pos();
}

const char* Text::layoutLineWrapped(const char* pos, float& penX, float& penY)
{
    if (!pos)
        return nullptr;
    const float available = float(maxWidth) - penX;
    const char* after = pos;
    int32_t k = 0;
    m_fitRead.clear();
    if (font && *pos && *pos != kNewline)
        k = fitLine(pos, available, after);
    else if (lineFits(pos, available))
        k = kLineFits;
    else
        k = countFittingChars(pos, available, &after);
    if (k == kLineFits)
        return layoutFitted(pos, penX, penY, -1);
    if (k == 0)
    {
        // No break space before the end of the text: the rest goes on one line, overflowing.
        if (penX != 0.0f)
            breakLine(penX, penY);
        return layoutLine(pos, penX, penY, -1);
    }
    if (!*after)
        return layoutLine(pos, penX, penY, -1);
    const int32_t lineBefore = lineIndex;
    const char* end = layoutFitted(pos, penX, penY, k);
    if (!end)
        return nullptr;
    // A piece that ended at its own newline has broken the line already: no empty line after it.
    if (lineIndex == lineBefore)
        breakLine(penX, penY);
    return end;
}

const char* Text::layoutNextLine(const char* pos, float& penX, float& penY)
{
    return maxWidth > 0 ? layoutLineWrapped(pos, penX, penY) : layoutLine(pos, penX, penY, -1);
}

int32_t Text::countFittingChars(const char* pos, float available, const char** after) const
{
    const char* dummy = nullptr;
    const char*& out = after ? *after : dummy;
    out = pos;
    if (!pos || !*pos || !font)
        return 0;
    if (*pos == kNewline)
    {
        out = pos + 1;
        return 1;
    }
    rd::FontLib* lib = rd::FontLib::get();
    int32_t count = 0;
    int32_t result = 0;
    while (*pos)
    {
        int32_t cp = 0;
        const char* following = decodeOne(pos, cp);
        ++count;
        if (isBreakSpace(cp))
        {
            result = count;
            out = following;
        }
        // The line ends at its newline, which is itself the last break space.
        if (cp == kLineFeed)
            return result;
        if (const Vantu::FontResource::Glyph* g = lib->getGlyph(font, cp))
            available -= float(g->xadvance);
        pos = following;
        if (available < 0.0f && result != 0)
            return result;
    }
    return result;
}

bool Text::lineFits(const char* pos, float available) const
{
    if (!font || !pos)
        return 0.0f <= available;
    // The sum of measureLine, stopped as soon as it passes: a long wrapped line is not walked
    // to its end for every piece.
    rd::FontLib* lib = rd::FontLib::get();
    float width = 0.0f;
    for (PairReader r(pos); *r.pos() && *r.pos() != kNewline; r.step())
    {
        if (const Vantu::FontResource::Glyph* g = lib->getGlyph(font, r.codepoint()))
            width += font->getAdvance(*g, r.next()).x;
        if (width > available)
            return false;
    }
    return width <= available;
}

const char* Text::layoutFitted(const char* pos, float& penX, float& penY, int32_t limit)
{
    if (onGlyph || m_fitRead.empty() || m_fitRead.front().pos != pos)
        return layoutLine(pos, penX, penY, limit);
    // fitLine read up to the line's newline or the end of the text, or past the limit.
    const size_t lim = size_t(limitOf(limit));
    const size_t n = std::min(m_fitRead.size(), lim);
    for (size_t i = 0; i < n; ++i)
    {
        const ReadCodepoint& c = m_fitRead[i];
        if (*c.pos == kNewline)
        {
            breakLine(penX, penY);
            ++charIndex;
            return c.pos + 1;
        }
        if (!placeGlyph(c.glyph, c.codepoint, c.next, charIndex, penX, penY))
            return nullptr;
        ++charIndex;
    }
    return n < m_fitRead.size() ? m_fitRead[n].pos : m_fitReadEnd;
}

const Vantu::FontResource::Glyph* Text::lookUpGlyph(int32_t cp) const
{
    // What the library answers for a code point the font has is the font's own glyph.
    if (const Vantu::FontResource::Glyph* own = font->findGlyph(cp))
        return own;
    return rd::FontLib::get()->getGlyph(font, cp);
}

int32_t Text::fitLine(const char* pos, float available, const char*& after)
{
    // lineFits's kerned width, and whether it has passed the width available.
    float width = 0.0f;
    bool overflows = false;
    // countFittingChars's remainder and counts, frozen once it would have returned.
    float left = available;
    int32_t count = 0;
    int32_t result = 0;
    bool counted = false;
    after = pos;
    for (PairReader r(pos); *r.pos(); r.step())
    {
        const int32_t cp = r.codepoint();
        const Vantu::FontResource::Glyph* g = cp == kLineFeed ? nullptr : lookUpGlyph(cp);
        m_fitRead.push_back(ReadCodepoint{r.pos(), cp, r.next(), g});
        m_fitReadEnd = r.after();
        if (!counted)
        {
            ++count;
            if (isBreakSpace(cp))
            {
                result = count;
                after = r.after();
            }
        }
        // Both walks end at the newline.
        if (cp == kLineFeed)
            return overflows ? result : kLineFits;
        if (!overflows)
        {
            if (g)
                width += font->getAdvance(*g, r.next()).x;
            overflows = width > available;
        }
        if (!counted)
        {
            if (g)
                left -= float(g->xadvance);
            counted = left < 0.0f && result != 0;
        }
        if (overflows && counted)
            return result;
    }
    return overflows ? result : kLineFits;
}

const char* Text::measureLine(const char* pos, float& width, int32_t limit) const
{
    width = 0.0f;
    if (!font || !pos)
        return pos;
    rd::FontLib* lib = rd::FontLib::get();
    const int32_t lim = limitOf(limit);
    PairReader r(pos);
    for (int32_t n = 0; n < lim && *r.pos(); ++n, r.step())
    {
        if (*r.pos() == kNewline)
            return r.pos() + 1;
        if (const Vantu::FontResource::Glyph* g = lib->getGlyph(font, r.codepoint()))
            width += font->getAdvance(*g, r.next()).x;
    }
    return r.pos();
}

// ---- Glyphs -------------------------------------------------------------------------------

r::Color Text::glyphColor(int32_t charIdx) const
{
    if (overrideColor)
        return *overrideColor;
    r::Color c(1.0f, 1.0f, 1.0f, 1.0f);
    for (const ColorRun& run : colors)
    {
        const int32_t end = run.end == -1 ? kTextNoLimit : run.end;
        if (charIdx < run.start || charIdx >= end)
            continue;
        if (run.multiply)
            c = r::Color(c.r * run.color.r, c.g * run.color.g, c.b * run.color.b, c.a * run.color.a);
        else
            c = run.color;
    }
    return c;
}

void Text::recordElem(const BatchElem* e, int32_t codepoint, int32_t charIdx)
{
    if (trackGlyphs)
        elemInfos[e->uid] = ElemInfo{codepoint, charIdx, lineIndex};
}

BatchElem* Text::makeCopy(BatchElem* main, float cx, float cy, double priority, const r::Color& color)
{
    BatchElem* copy = BatchElem::fromPool();
    copy->beFlags |= kTextCopyFlag;
    copy->x = cx;
    copy->y = cy;
    copy->z = main->z;
    copy->tile->copy(*main->tile);
    copy->scaleX = main->scaleX;
    copy->scaleY = main->scaleY;
    copy->priority = priority;
    copy->color = color;
    copy->vars.setPointer(kVarRefElem, main);
    add(copy);
    return copy;
}

bool Text::addGlyph(int32_t cp, int32_t next, int32_t charIdx, float& penX, float& penY)
{
    if (!font)
        return true;
    return placeGlyph(lookUpGlyph(cp), cp, next, charIdx, penX, penY);
}

bool Text::placeGlyph(const Vantu::FontResource::Glyph* g, int32_t cp, int32_t next, int32_t charIdx, float& penX,
                      float& penY)
{
    if (!g)
        return true;
    const auto& pages = font->getPages();
    // The page index comes from the font file: one that names no page draws nothing.
    if (g->page < 0 || size_t(g->page) >= pages.size() || !pages[size_t(g->page)])
        return true;
    Vantu::Texture* page = pages[size_t(g->page)];
    const double pw = page->getWidth();
    const double ph = page->getHeight();
    if (pw <= 0.0 || ph <= 0.0)
        return true;

    BatchElem* e = BatchElem::fromPool();
    e->beFlags &= ~kTextCopyFlag;
    e->x = float(g->xoffset) + penX;
    e->y = float(g->yoffset) + penY;
    e->z = 0.0f;
    e->tile->setUV(page, g->x / pw, g->y / ph, (g->x + g->width) / pw, (g->y + g->height) / ph);
    e->setSize(g->width, g->height);
    e->priority = double(g->page) * kTextPagePriority - double(glyphCounter);
    e->vars.setInt(kVarCodepoint, cp);
    recordElem(e, cp, charIdx);
    e->color = glyphColor(charIdx);

    if (dropShadow)
    {
        BatchElem* s = makeCopy(e, e->x + dropShadow->dx, e->y + dropShadow->dy, e->priority + kTextShadowPriority,
                                dropShadow->color);
        recordElem(s, cp, charIdx);
    }
    if (outline)
    {
        r::Color c = outline->color;
        c.a *= colors.empty() ? 1.0f : colors.back().color.a;
        const float d = outline->distance;
        for (const auto& sign : kOutlineSigns)
        {
            BatchElem* o = makeCopy(e, e->x + sign[0] * d, e->y + sign[1] * d, e->priority + kTextOutlinePriority, c);
            recordElem(o, cp, charIdx);
        }
    }
    add(e);
    ++glyphCounter;
    if (onGlyph)
    {
        // The handler may end the text, and with it the font's glyph it would advance by; a held
        // call, so one that disposes the text or replaces itself runs to its end.
        const LifeGuard guard(*this);
        onGlyph(e);
        // Disposed by the handler, the text has no font left to go on with.
        if (guard.ended() || !font)
            return false;
    }
    advancePen(*g, next, penX, penY);
    return true;
}

// ---- Block ----------------------------------------------------------------------------------

void Text::alignLines()
{
    if (blockAlign == 0)
        return;
    const double bottom = lineInfos.empty() ? 0.0 : lineInfos.back().bottom;
    double v = 0.0;
    if (blockAlign & ALIGN_VCENTER)
        v = -bottom * 0.5;
    else if (blockAlign & ALIGN_BOTTOM)
        v = -bottom;
    if (pixelSnap)
    {
        y = std::floor(y);
        trsDirty = true;
    }
    auto lineOffset = [this](int32_t line) {
        const double w = (line >= 0 && size_t(line) < lineInfos.size()) ? lineInfos[size_t(line)].width : 0.0;
        double h = 0.0;
        if (blockAlign & ALIGN_HCENTER)
            h = -w * 0.5;
        else if (blockAlign & ALIGN_RIGHT)
            h = -w;
        return pixelSnap ? std::floor(h) : h;
    };
    for (BatchElem* e = first; e; e = e->next)
    {
        const auto info = elemInfos.find(e->uid);
        const int32_t line = info == elemInfos.end() ? 0 : info->second.lineIndex;
        e->x = float(double(e->x) + lineOffset(line));
        e->y = float(double(e->y) + v);
    }
    // Inline children come first among the children; the first other child ends them.
    for (Node* child : children)
    {
        if (!child->vars.has(kVarInlined))
            break;
        child->x += lineOffset(child->vars.getInt(kVarInlineLine, 0));
        child->y += v;
        child->trsDirty = true;
    }
}

void Text::addBackground()
{
    if (!text.length() || !(bgColor.a > 0.0f) || !first)
        return;
    Bounds all;
    for (BatchElem* e = first; e; e = e->next)
    {
        Bounds b;
        e->getBounds(b);
        all.addBounds(b);
    }
    Tile* white = Tile::fromWhiteTexture();
    if (!white)
        return;
    BatchElem* bg = BatchElem::fromPool();
    bg->setTile(white, true);
    bg->x = float(all.left() - bgPadding[0]);
    bg->y = float(all.top() - bgPadding[1]);
    bg->color = bgColor;
    bg->setSize(all.width() + 2.0 * bgPadding[2], all.height() + 2.0 * bgPadding[3]);
    bg->priority = first->priority + kTextShadowPriority;
    add(bg);
}

void Text::applyItalic(Submit& group)
{
    if (!italicBend || !font)
        return;
    // A font without a nominal size has no shear to give (and must not divide by zero).
    const int32_t size = int32_t(font->getSize());
    if (size == 0)
        return;
    const size_t stride = withNormals ? kElemFloatsPerVertexAlt : kElemFloatsPerVertex;
    const size_t quad = stride * kElemVerticesPerQuad;
    const float bend = float(*italicBend);
    float* v = group.vertices.data();
    for (size_t q = 0; q + quad <= group.vertices.size(); q += quad)
    {
        float* corner = v + q;
        const float d = (corner[1] - corner[2 * stride + 1]) / float(size) * bend;
        corner[0] += d;
        corner[stride] += d;
    }
}

// ---- Measures and sizing ------------------------------------------------------------------

void Text::measureLines(const char* t, float& widest, int32_t& lines) const
{
    widest = 0.0f;
    lines = 0;
    const char* pos = t ? t : "";
    for (;;)
    {
        if (maxWidth > 0 && !lineFits(pos, float(maxWidth)))
        {
            const char* after = pos;
            const int32_t k = countFittingChars(pos, float(maxWidth), &after);
            if (k > 0 && *after)
            {
                widest = std::max(widest, float(maxWidth));
                ++lines;
                pos = after;
                continue;
            }
        }
        float w = 0.0f;
        const char* lineEnd = measureLine(pos, w, -1);
        widest = std::max(widest, w);
        ++lines;
        // A text ending with a newline has one more, empty line, as the layout gives it.
        const bool endedByNewline = lineEnd > pos && lineEnd[-1] == kNewline;
        if (!*lineEnd && !endedByNewline)
            break;
        pos = lineEnd;
    }
}

Vantu::Vector2 Text::measure(const char* t)
{
    if (!font)
        return Vantu::Vector2(0.0f, 0.0f);
    float widest = 0.0f;
    int32_t lines = 0;
    measureLines(t, widest, lines);
    return Vantu::Vector2(widest, lineStep() * float(std::max(lines, 1)));
}

void Text::autoSize(double maxW, int32_t targetSize, int32_t minSize)
{
    if (!font)
        return;
    if (minSize < 0)
        minSize = font->shaderFamily == SF_MSDF ? kMinSizeSdf : kMinSizeDefault;
    // Size 0 would scale the text to nothing.
    minSize = std::clamp(minSize, 1, kMaxAutoSize);
    const int32_t start = std::clamp(targetSize, minSize, kMaxAutoSize);
    // Every try rebuilds, and the rebuild's handlers may end the text: sizing stops there.
    // One size at a time from the top: a wrapped text's drawn width does not grow steadily
    // with its size, so the first size that fits is only found by trying each in turn.
    const LifeGuard guard(*this);
    int32_t found = start;
    for (;;)
    {
        setFontSize(float(found));
        if (guard.ended())
            return;
        if (width() <= maxW)
            break;
        // None fits: the minimum stays applied, and nothing is stored.
        if (--found < minSize)
            return;
    }
    autoSizeInfo = AutoSize{truncatedMaxWidth(maxW), targetSize, found, minSize};
}

} // namespace r2
