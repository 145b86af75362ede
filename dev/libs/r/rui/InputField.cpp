/*
 * Runs a single-line text box: draws its background, clipped text and caret, and turns focus,
 * character and key events into edits of one UTF-8 string, `value`. Edits change `value` first,
 * then refreshText hands it to the text node and setCaret puts the caret back, in that order
 * because the caret's x is read from the glyphs just built. The caret index counts bytes and rests
 * on the start of a code point. While the placeholder is shown, `value` holds the placeholder
 * itself, so leavePlaceholder must run before an insertion. Handlers may destroy the field in
 * mid-call, hence the LifeGuard tested after calls that can reach them.
 */
#include "rui/InputField.h"

#include "engine_cpp/1-texts/TextMgr.h"
#include "engine_cpp/1-texts/Utf8Decoder.h"
#include "extern/imgui/4-menus/ImGuiHWin.h"
#include "r2/BatchElem.h"
#include "r2/Graphics.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Font.h"
#include "rs/InputEvent.h"
#include "rui/PartLinks.h"
#include "rui/Scissor.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace r2 {

namespace {

constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationBits = 0x80;
constexpr uint32_t kFirstPrintable = 0x20;
constexpr uint32_t kDelete = 0x7F;
constexpr uint32_t kFirstC1 = 0x80;
constexpr uint32_t kLastC1 = 0x9F;
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kLastSurrogate = 0xDFFF;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kReplacement = 0xFFFD;
// UTF-8 needs at most four bytes for a code point up to 0x10FFFF; appendEncoded sizes its buffer
// by this, so callers must not hand it a larger code.
constexpr int32_t kMaxEncodedBytes = 4;

// UTF-8 continuation bytes have the top bits 10. For é (C3 A9), A9 & C0 gives 80, a continuation;
// C3 & C0 gives C0, a lead byte.
bool isContinuation(char c)
{
    return (static_cast<uint8_t>(c) & kContinuationMask) == kContinuationBits;
}

bool isLineSpace(uint32_t code)
{
    return code == '\t' || code == '\n' || code == '\r';
}

void appendEncoded(std::string& out, uint32_t code)
{
    char buffer[kMaxEncodedBytes];
    int32_t length = 0;
    Vantu::TextMgr::encodeUTF8Char(code, buffer, length);
    out.append(buffer, static_cast<size_t>(length));
}

// Capped at the int32_t maximum, because caret positions are int32_t and the cast must not turn
// negative.
int32_t byteLength(const std::string& s)
{
    return static_cast<int32_t>(std::min<size_t>(s.size(), std::numeric_limits<int32_t>::max()));
}

} // namespace

// ---- Construction ----

InputField::InputField(const InputFieldDesc& d, Node* p)
    : Interact(0.0f, 0.0f, p), value(d.text), desc(d), placeholderColor(kPlaceholderRgb, 1.0f)
{
    buildChildren();
    trsDirty = true;
    addCallbacks();
}

InputField::~InputField()
{
    // The children go with the node; nothing may call back into the field after this.
    m_alive.reset();
    onChangeHandler = nullptr;
}

// Without a font the height is 0, and the box shrinks to its two paddings plus one pixel.
float InputField::lineHeight() const
{
    return desc.font ? desc.font->getSize() : 0.0f;
}

void InputField::buildChildren()
{
    const float lh = lineHeight();
    // With a font size of 20 and a padding of 4 this gives 20 + 8 + 1 = 29; background, clip area
    // and caret all share it.
    const float fullHeight = lh + 2.0f * desc.padding + 1.0f;

    background = new Graphics(this);
    background->setDefaultColor(desc.bgColor);
    background->drawRect(0.0f, 0.0f, static_cast<float>(x) + desc.width, static_cast<float>(y) + fullHeight);

    scissor = new Scissor(0.0, 0.0, static_cast<double>(desc.width) + 4.0, static_cast<double>(fullHeight), this);

    // The text hangs under the scissor and the caret under the text, so both are clipped, and the
    // caret's x is relative to the text: moving the text carries the caret along.
    text = new Text(desc.font, desc.text.c_str(), scissor);
    text->setTextColor(desc.textColor);
    refreshText();

    r::Color caretColor = desc.textColor;
    caretColor.a = 1.0f;
    caret = Graphics::makeRect(0.0f, 0.0f, 1.0f, fullHeight, caretColor, text);
    caret->visible = false;
    // A handler may end any of them (the text from its rebuild, say).
    rui::forgetOnEnd(m_alive, background);
    rui::forgetOnEnd(m_alive, scissor);
    rui::forgetOnEnd(m_alive, text);
    rui::forgetOnEnd(m_alive, caret);
}

void InputField::addCallbacks()
{
    // The callbacks live in the field's own lists, which die with it.
    onFocuses.push_back([this](rs::InputEvent&) { handleFocus(); });
    onFocusLosts.push_back([this](rs::InputEvent&) { handleFocusLost(); });
    onCharacters.push_back([this](rs::InputEvent& e) { handleCharacter(e); });
    onKeyUps.push_back([this](rs::InputEvent& e) { handleKeyUp(e); });
    onKeyDowns.push_back([this](rs::InputEvent& e) { handleKeyDown(e); });
}

// ---- Text and caret ----

bool InputField::refreshText()
{
    if (!text)
        return true;
    // The text's rebuild handlers may end the field.
    const LifeGuard guard(*this);
    text->setText(value.c_str());
    if (guard.ended())
        return false;
    placeText();
    return true;
}

// Measures `value`, so the text node must already hold the same string. Without a fixed textX the
// text is right-aligned: width 200 and a measured 50 give x = 150, while a measured 230 gives -30,
// which pushes the start out on the left and keeps the end in view.
void InputField::placeText()
{
    if (!text)
        return;
    if (desc.useTextX)
        text->x = desc.textX;
    else
        text->x = desc.width - text->measure(value.c_str()).x;
    text->y = desc.padding;
    text->trsDirty = true;
}

void InputField::setText(const std::string& s)
{
    const LifeGuard guard(*this);
    value = s;
    if (refreshText() && !guard.ended())
        setCaret(byteLength(value));
}

// Does nothing when no placeholder is shown. Otherwise it empties `value` but neither refreshes
// the text node nor moves the caret; both are left to the caller. False means the field has ended.
bool InputField::leavePlaceholder()
{
    if (!placeholderShown)
        return true;
    const LifeGuard guard(*this);
    if (text)
    {
        text->setTextColor(desc.textColor);
        if (guard.ended())
            return false;
    }
    value.clear();
    placeholderShown = false;
    return true;
}

void InputField::insertText(const std::string& s)
{
    const LifeGuard guard(*this);
    if (!leavePlaceholder() || guard.ended())
        return;
    // Clamped after the placeholder is dropped: `value` may just have become empty, and an index
    // from before would lie past its end.
    const int32_t pos = std::clamp(caretIndex, 0, byteLength(value));
    value.insert(static_cast<size_t>(pos), s);
    if (!refreshText() || guard.ended())
        return;
    setCaret(pos + byteLength(s));
}

// Steps back one byte, then over continuation bytes to the lead byte. In "aé" (three bytes) index
// 3 goes to 2, a continuation, and on to 1. At 0 it stays at 0.
int32_t InputField::previousBoundary(int32_t index) const
{
    int32_t i = std::clamp(index, 0, byteLength(value));
    if (i == 0)
        return 0;
    --i;
    while (i > 0 && isContinuation(value[static_cast<size_t>(i)]))
        --i;
    return i;
}

// The mirror of previousBoundary: in "aé" index 1 goes to 2, a continuation, and on to 3. At the
// end it returns the length, so a loop built on it must not wait for an index beyond that.
int32_t InputField::nextBoundary(int32_t index) const
{
    const int32_t length = byteLength(value);
    int32_t i = std::clamp(index, 0, length);
    if (i == length)
        return length;
    ++i;
    while (i < length && isContinuation(value[static_cast<size_t>(i)]))
        ++i;
    return i;
}

// The index must not exceed the length of `value`, or the counting loop would never end; setCaret
// clamps it first. In "aéb" index 3 is reached by 0, 1, 3, so `wanted` is 2 and the caret stands
// one pixel left of the b.
float InputField::caretXFor(int32_t index) const
{
    if (!text)
        return 1.0f;
    // The text counts glyphs by code point: the caret stands before the glyph of the code point
    // at the index.
    int32_t wanted = 0;
    for (int32_t i = 0; i < index; i = nextBoundary(i))
        ++wanted;
    const BatchElem* at = nullptr;
    const BatchElem* last = nullptr;
    int32_t lastIndex = -1;
    for (const BatchElem* e = text->getFirstElem(); e; e = e->next)
    {
        if (e->beFlags & kTextCopyFlag)
            continue;
        const auto info = text->elemInfos.find(e->uid);
        if (info == text->elemInfos.end())
            continue;
        const int32_t charIndex = info->second.charIndex;
        if (charIndex == wanted)
            at = e;
        if (charIndex > lastIndex)
        {
            lastIndex = charIndex;
            last = e;
        }
    }
    if (at)
        return at->x - 1.0f;
    // No glyph carries the wanted index, as with a caret at the end of the text: it goes one pixel
    // past the right edge of the glyph with the highest index. With no glyphs at all it stands at
    // 1.
    if (last)
        return static_cast<float>(last->x + last->getWidth() + 1.0);
    return 1.0f;
}

void InputField::setCaret(int32_t index)
{
    int32_t i = std::clamp(index, 0, byteLength(value));
    // Never inside a sequence: insertion there would break it.
    while (i > 0 && i < byteLength(value) && isContinuation(value[static_cast<size_t>(i)]))
        --i;
    if (caret)
    {
        caret->x = caretXFor(i);
        caret->trsDirty = true;
    }
    caretIndex = i;
}

// ---- Placeholder ----

void InputField::setPlaceholder(const std::string& s)
{
    placeholder = s;
    if (text)
        text->setTextColor(placeholderColor);
    placeholderShown = true;
    value = placeholder;
    refreshText();
}

// Adopts the current `value` as the placeholder. The string on screen does not change, so only the
// colour is set and no refresh is needed.
void InputField::setPlaceholderFromText(const r::Color& color)
{
    placeholderColor = color;
    if (text)
        text->setTextColor(placeholderColor);
    placeholderShown = true;
    placeholder = value;
}

// ---- Notification ----

void InputField::onChange(std::string& s)
{
    // A held call: a handler that replaces itself (or ends the field) runs to its end.
    if (onChangeHandler)
        onChangeHandler(s);
}

void InputField::editStep()
{
    // The change handler may end the field.
    const LifeGuard guard(*this);
    // Kept before the handler runs, since the handler may move the caret. It also gets `value` by
    // reference and may rewrite it: if "hello" becomes "hi" with the caret at 4, setCaret clamps
    // it to 2.
    const int32_t index = caretIndex;
    if (!notifyOnValidateOnly)
        onChange(value);
    if (guard.ended())
        return;
    if (!refreshText() || guard.ended())
        return;
    setCaret(index);
}

// ---- Events ----

bool InputField::acceptsKeys()
{
    return isFocused() && Scene::isVisibleInHierarchy(this);
}

void InputField::handleFocus()
{
    // The text's rebuild handlers may end the field.
    const LifeGuard guard(*this);
    if (placeholderShown)
    {
        if (!leavePlaceholder() || guard.ended() || !refreshText() || guard.ended())
            return;
    }
    setCaret(byteLength(value));
    if (caret)
        caret->visible = true;
    onFocused.trigger();
}

void InputField::handleFocusLost()
{
    // The text's rebuild handlers may end the field.
    const LifeGuard guard(*this);
    if (caret)
        caret->visible = false;
    // Only an empty text gives way to the placeholder: a typed text equal to it is kept.
    if (value.empty() && !placeholder.empty())
    {
        if (text)
        {
            text->setTextColor(placeholderColor);
            if (guard.ended())
                return;
        }
        placeholderShown = true;
        value = placeholder;
        if (!refreshText() || guard.ended())
            return;
    }
    onBlurred.trigger();
}

// Refuses control codes, DEL, the C1 range and surrogates: 0x9F is dropped, 0xA0 passes. Tab and
// line breaks are refused too, so sanitizePaste has to turn them into spaces before it asks here.
bool InputField::isTypable(uint32_t code)
{
    if (code < kFirstPrintable || code == kDelete)
        return false;
    if (code >= kFirstC1 && code <= kLastC1)
        return false;
    if (code >= kFirstSurrogate && code <= kLastSurrogate)
        return false;
    return code <= kLastCodePoint;
}

void InputField::handleCharacter(rs::InputEvent& event)
{
    if (!acceptsKeys())
        return;
    const uint32_t c = event.character;
    // Code 0 is a control code like the rest: dropped, and left for other listeners.
    if (!isTypable(c))
        return;
    // Marked before the length test, so a character refused for lack of room is still consumed.
    markConsumed(event);
    std::string encoded;
    appendEncoded(encoded, c);
    // maxLength counts bytes, not characters: with a limit of 5 and 4 bytes present, a two-byte é
    // makes 6 and is refused. A shown placeholder counts as 0 because insertText drops it first; a
    // negative limit acts as 0.
    const size_t current = placeholderShown ? 0 : value.size();
    if (current + encoded.size() > static_cast<size_t>(std::max(maxLength, 0)))
        return;
    insertText(encoded);
    markConsumed(event);
}

// ImGui's clipboard call needs a current context; without one the window's own reader is used. A
// null result becomes an empty string.
std::string InputField::readClipboard()
{
    if (ImGui::GetCurrentContext())
    {
        const char* clip = ImGui::GetClipboardText();
        return clip ? std::string(clip) : std::string();
    }
    return Vantu::ImGuiHWin::getClipboardText();
}

// Makes pasted text fit one line: "a\r\nb\tc" becomes "a b c". Each invalid sequence turns into
// U+FFFD, and other control codes vanish.
std::string InputField::sanitizePaste(const char* clipboard)
{
    std::string out;
    if (!clipboard)
        return out;
    const char* p = clipboard;
    while (*p)
    {
        const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(p);
        p += s.length;
        if (!s.valid || s.codePoint > kLastCodePoint)
        {
            appendEncoded(out, kReplacement);
            continue;
        }
        // `p` already stands after the CR here, so `*p` is the following byte; at the end of the
        // string that is the terminator, and a lone CR falls through to become a space.
        if (s.codePoint == '\r' && *p == '\n')
            continue; // one space for a CR LF pair: the LF gives it
        if (isLineSpace(s.codePoint))
            out += ' ';
        else if (isTypable(s.codePoint))
            appendEncoded(out, s.codePoint);
    }
    return out;
}

void InputField::paste()
{
    const std::string clip = readClipboard();
    insertText(sanitizePaste(clip.c_str()));
}

void InputField::handleKeyDown(rs::InputEvent& event)
{
    if (!acceptsKeys())
        return;
    // An edit's change handler may end the field: it stays whole until the key is consumed.
    const LifeGuard guard(*this);
    const int32_t length = byteLength(value);
    // A case that breaks consumes the key, even when the caret could not move; a case that returns
    // leaves the event to others, as with V without Ctrl or Delete at the end of the text.
    switch (event.key)
    {
    case kKeyV:
        if (!rs::isKeyDown(kKeyLeftControl) && !rs::isKeyDown(kKeyRightControl))
            return;
        paste();
        break;
    case kKeyLeft: setCaret(previousBoundary(caretIndex)); break;
    case kKeyRight: setCaret(nextBoundary(caretIndex)); break;
    case kKeyHome: setCaret(0); break;
    case kKeyEnd: setCaret(length); break;
    case kKeyDelete:
    {
        if (value.empty() || caretIndex >= length)
            return;
        const int32_t end = nextBoundary(caretIndex);
        value.erase(static_cast<size_t>(caretIndex), static_cast<size_t>(end - caretIndex));
        editStep();
        break;
    }
    case kKeyBackspace:
    {
        if (caretIndex <= 0 || caretIndex > length || value.empty())
            return;
        const int32_t start = previousBoundary(caretIndex);
        value.erase(static_cast<size_t>(start), static_cast<size_t>(caretIndex - start));
        // Must precede editStep, which restores the caret from caretIndex. In "aéb" with the caret
        // at 3, start is 1, two bytes go, and the caret lands at 1, before the b.
        caretIndex = start;
        editStep();
        break;
    }
    default: return;
    }
    markConsumed(event);
}

void InputField::handleKeyUp(rs::InputEvent& event)
{
    if (!acceptsKeys())
        return;
    switch (event.key)
    {
    // Leaves the field without onValidated and without restoring the earlier text: edits made so
    // far stay in `value`.
    case kKeyEscape:
        blur();
        markConsumed(event);
        break;
    case kKeyReturn:
    case kKeyKeypadEnter:
    {
        markConsumed(event);
        // The owner may destroy the field from its handlers: nothing of it is touched after.
        const LifeGuard guard(*this);
        // In this mode editStep stays silent, so the change is reported here, before the refresh,
        // which then shows whatever the handler made of `value`, and before onValidated.
        if (notifyOnValidateOnly)
            onChange(value);
        if (guard.ended())
            return;
        if (!refreshText() || guard.ended())
            return;
        onValidated.trigger();
        if (guard.ended())
            return;
        blur();
        break;
    }
    default: break;
    }
}

// ---- Blink ----

void InputField::update(double dt)
{
    const LifeGuard guard(*this);
    Interact::update(dt);
    if (guard.ended())
        return;
    blinkTime += dt;
    if (blinkTime > kBlinkSeconds)
    {
        // Swaps alpha between 1 and 0, at most once per update however long the frame was. This
        // goes on without focus too; `visible` alone hides the caret then.
        if (caret)
            caret->alpha = 1.0 - caret->alpha;
        blinkTime = std::fmod(static_cast<float>(blinkTime), kBlinkRemainder);
    }
}

} // namespace r2
