/*
 * Turns key presses into text for a focused field and draws that text with a blinking caret. Focus
 * is decided in draw() from the position of an ended touch; update() then appends characters while
 * the field is focused and disables the keyboard for later readers. m_holdsKeyboard records that
 * this field did so, so that losing focus, deactivation and destruction can each give it back. The
 * stored text is UTF-16 and becomes UTF-8 only for display.
 */
#include "engine_win32/1-input/WinRawTextField.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/1-texts/TextMgr.h"
#include "engine_cpp/1-time/TimeMgr.h"
#include "engine_cpp/2-application/Application.h"
#include "engine_win32/2-application/WinApplication.h"

namespace Vantu {

namespace {

struct KeyChar
{
    int32_t key;
    char16_t c;
};

// In key-code order: letters (lower case only), the main-row 8 as "_", keypad digits, keypad "/".
constexpr KeyChar kKeyTable[] = {
    {29, u'a'}, {30, u'b'}, {31, u'c'}, {32, u'd'}, {33, u'e'}, {34, u'f'}, {35, u'g'}, {36, u'h'},
    {37, u'i'}, {38, u'j'}, {39, u'k'}, {40, u'l'}, {41, u'm'}, {42, u'n'}, {43, u'o'}, {44, u'p'},
    {45, u'q'}, {46, u'r'}, {47, u's'}, {48, u't'}, {49, u'u'}, {50, u'v'}, {51, u'w'}, {52, u'x'},
    {53, u'y'}, {54, u'z'}, {63, u'_'}, {76, u'0'}, {77, u'1'}, {78, u'2'}, {79, u'3'}, {80, u'4'},
    {81, u'5'}, {82, u'6'}, {83, u'7'}, {84, u'8'}, {85, u'9'}, {87, u'/'},
};

constexpr int32_t kKeyBackspace = 105;
constexpr int64_t kCaretPeriodMs = 500;
constexpr float kBackgroundAlpha = 0.1f; // the field's faint rectangle

// Shared fallback for fields without their own renderer. It is not owned here, so it must outlive
// its use by the fields.
RawTextRenderer* g_defaultRenderer = nullptr;

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Does nothing when there is no application or it is not a WinApplication, so a field can also
// exist without one.
void addToApplication(WinRawTextField* field)
{
    if (WinApplication* app = dynamic_cast<WinApplication*>(Application::getSingleton()))
        app->addRawTextField(field);
}

void removeFromApplication(WinRawTextField* field)
{
    if (WinApplication* app = dynamic_cast<WinApplication*>(Application::getSingleton()))
        app->removeRawTextField(field);
}

} // namespace

WinRawTextField::WinRawTextField(const char16_t* text, bool masked) : RawTextField(masked)
{
    setText(text);
}

WinRawTextField::~WinRawTextField()
{
    if (m_active)
        setActive(false);
    // Also needed for a field that was never active: draw() can focus it and update() can then
    // take the keyboard. After setActive(false) this second call has no effect.
    releaseKeyboard();
}

void WinRawTextField::setText(const char16_t* text)
{
    m_text = text ? text : u"";
}

void WinRawTextField::setActive(bool active)
{
    // Repeated calls with the same state stop here, which keeps the field from being added to the
    // list twice.
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        addToApplication(this);
    else
    {
        removeFromApplication(this);
        m_focused = false;
        releaseKeyboard();
    }
}

RawTextRenderer* WinRawTextField::getRenderer() const
{
    return m_renderer ? m_renderer : g_defaultRenderer;
}

void WinRawTextField::setDefaultRenderer(RawTextRenderer* renderer)
{
    g_defaultRenderer = renderer;
}

// Acts only if this field disabled the keyboard, so it does not undo a block set by someone else.
void WinRawTextField::releaseKeyboard()
{
    if (!m_holdsKeyboard)
        return;
    m_holdsKeyboard = false;
    if (InputMgr* input = InputMgr::getSingleton())
        input->setKeyboardDisabled(false);
}

void WinRawTextField::update()
{
    if (!m_focused)
        return;
    InputMgr* input = InputMgr::getSingleton();
    if (!input)
        return;
    // What this field took last frame it reads again now; no other frame step has to give it back.
    if (m_holdsKeyboard)
        input->setKeyboardDisabled(false);
    // Keys pressed in the same frame are appended in table order, not typing order: b and a
    // together give "ab".
    for (const KeyChar& entry : kKeyTable)
        if (input->isKeyJustPressed(kDeviceKeyboard, entry.key))
            m_text.push_back(entry.c);
    if (input->isKeyJustPressed(kDeviceKeyboard, kKeyBackspace) && !m_text.empty())
    {
        // A character outside the basic plane takes two units, and both must go together or half a
        // surrogate pair would remain.
        const bool pair = m_text.size() >= 2 && isLowSurrogate(m_text.back()) &&
                          isHighSurrogate(m_text[m_text.size() - 2]);
        m_text.resize(m_text.size() - (pair ? 2 : 1));
    }
    // Must follow the reads above, which need the keyboard enabled.
    input->setKeyboardDisabled(true);
    m_holdsKeyboard = true;
}

// Returns the length in bytes without the terminator, or 0 without writing when size is not
// positive.
int32_t WinRawTextField::buildDisplayText(const std::u16string& text, bool masked, bool caret, char* out, int32_t size)
{
    if (size <= 0)
        return 0;
    std::u16string stars;
    const std::u16string* shown = &text;
    if (masked)
    {
        for (size_t i = 0; i < text.size(); ++i)
        {
            // Skips the second half of a pair, so a letter followed by one pair, three units in
            // all, shows as two stars.
            if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
                ++i;
            stars.push_back(u'*');
        }
        shown = &stars;
    }
    // The caret takes the last byte before the terminator.
    const bool withCaret = caret && size >= 2;
    // The returned count includes the terminator. With size 8, a caret and "abc", the limit is 7
    // and written is 4, so length is 3; the caret goes to index 3, the terminator to 4, and 4 is
    // returned.
    const int32_t written = TextMgr::encodeWideToUTF8(shown->c_str(), out, withCaret ? size - 1 : size);
    int32_t length = written > 0 ? written - 1 : 0;
    if (withCaret)
    {
        out[length++] = '.';
        out[length] = 0;
    }
    return length;
}

void WinRawTextField::draw(Graphic* graphic)
{
    InputMgr* input = InputMgr::getSingleton();
    if (input && input->isTouchEnded())
    {
        uint16_t x = 0, y = 0;
        input->getTouchPosition(x, y);
        const float tx = static_cast<float>(x), ty = static_cast<float>(y);
        // With a graphic the test uses its local coordinates; without one the raw touch position
        // is compared, edges included.
        m_focused = graphic ? graphic->isPointInLocalRect(tx, ty, m_x, m_y, m_x + m_size.x, m_y + m_size.y)
                            : tx >= m_x && tx <= m_x + m_size.x && ty >= m_y && ty <= m_y + m_size.y;
        // Released at once, because update() returns early for an unfocused field and would not do
        // it.
        if (!m_focused)
            releaseKeyboard();
    }
    TimeMgr* time = TimeMgr::getSingleton();
    const int64_t nowMs = time ? time->getTimeMs() : 0;

    if (graphic)
    {
        // The saved state confines the reduced alpha to the background, so the text is not faded.
        graphic->pushState();
        graphic->multiplyAlpha(kBackgroundAlpha);
        graphic->fillRect(m_x, m_y, m_size.x, m_size.y, 0.0f);
        graphic->popState();
    }

    char text[kDisplayBufferSize];
    // The caret shows in even half-seconds: 1200 ms gives 2 and shows it, 1700 ms gives 3 and
    // hides it.
    buildDisplayText(m_text, m_masked, m_focused && (nowMs / kCaretPeriodMs) % 2 == 0, text, kDisplayBufferSize);

    // Without a renderer there is no text to show.
    RawTextRenderer* renderer = getRenderer();
    if (!renderer)
        return;
    renderer->setText(text);
    renderer->reset(0);
    if (!graphic)
    {
        renderer->draw(graphic);
        return;
    }
    graphic->pushState();
    graphic->translate(m_x, m_y, 0.0f);
    renderer->draw(graphic);
    graphic->popState();
}

} // namespace Vantu
