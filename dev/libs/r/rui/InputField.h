#pragma once
// A one-line UTF-8 text entry on an interactive area: a filled background, a text clipped to the
// field, and a blinking caret while the field holds its scene's focus. Typing inserts at the
// caret, the arrows, Home and End move it, Backspace and Delete remove, Control+V pastes the
// clipboard, Return validates and Escape leaves. Owners hear of it through the change handler
// and the focused, blurred and validated signals.
//
// Beyond the plain rules:
// - the caret sits on code point boundaries: the arrows step, and Backspace and Delete remove,
//   one whole code point, so value never holds a broken sequence; End goes to the end of value;
// - typed control characters (C0, DEL, C1), surrogates and values past U+10FFFF are dropped,
//   and a character whose encoding would pass maxLength is refused;
// - a paste reads a missing clipboard as empty, drops control characters and surrogates, turns
//   tabs and line breaks into spaces (the field has one line) and replaces malformed bytes by
//   U+FFFD; the length limit does not apply to it;
// - the placeholder comes back on blur only when value is empty, so a typed text equal to the
//   placeholder is kept;
// - a child part (background, clip, text, caret) ended by anyone else is forgotten, so the field
//   never reaches it again.
// Main thread only.

#include "engine_cpp/1-memory/HeldFn.h"
#include "Color.h"
#include "r2/Interact.h"
#include "rd/Sig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rd {
class Font;
}

namespace r2 {

class Graphics;
class Scissor;
class Text;

struct InputFieldDesc
{
    rd::Font* font = nullptr;
    std::string text;
    float width = 100.0f;
    float textX = 0.0f;
    float padding = 0.0f;
    r::Color textColor{1.0f, 1.0f, 1.0f, 1.0f};
    r::Color bgColor{0.0f, 0.0f, 0.0f, 1.0f};
    // True: the text starts at textX; false: it ends at width.
    bool useTextX = true;
};

class InputField : public Interact
{
public:
    // Engine key codes the field reacts to.
    static constexpr int32_t kKeyV = 50;
    static constexpr int32_t kKeyLeftControl = 68;
    static constexpr int32_t kKeyRightControl = 69;
    static constexpr int32_t kKeyLeft = 72;
    static constexpr int32_t kKeyRight = 74;
    static constexpr int32_t kKeyKeypadEnter = 91;
    static constexpr int32_t kKeyBackspace = 105;
    static constexpr int32_t kKeyEscape = 106;
    static constexpr int32_t kKeyReturn = 107;
    static constexpr int32_t kKeyDelete = 117;
    static constexpr int32_t kKeyEnd = 119;
    static constexpr int32_t kKeyHome = 120;

    static constexpr int32_t kDefaultMaxLength = 600;
    static constexpr int32_t kPlaceholderRgb = 0xCDCDCD;
    // The caret's alpha flips once the accumulator passes this.
    static constexpr double kBlinkSeconds = 0.2;
    static constexpr float kBlinkRemainder = 0.1f;

    InputField(const InputFieldDesc& desc, Node* parent);
    ~InputField() override;

    void update(double dt) override;
    // Calls the change handler with the text, when one is set.
    virtual void onChange(std::string& text);

    void setText(const std::string& text);
    void insertText(const std::string& text);
    void setCaret(int32_t index);
    // False when the text's rebuild handlers ended the field.
    bool refreshText();
    void placeText();
    void setPlaceholder(const std::string& text);
    void setPlaceholderFromText(const r::Color& color);

    // The clipboard text made fit for one line (see the header comment); null reads as "".
    static std::string sanitizePaste(const char* clipboard);
    // Whether a typed character code may enter the text.
    static bool isTypable(uint32_t code);
    // The clipboard as Dear ImGui gives it (the system's without a Dear ImGui context); never
    // null.
    static std::string readClipboard();

    Text* text = nullptr;
    Graphics* background = nullptr;
    Graphics* caret = nullptr;
    int32_t caretIndex = 0;
    bool notifyOnValidateOnly = false;
    int32_t maxLength = kDefaultMaxLength;
    std::string value;
    InputFieldDesc desc;
    rd::Sig onFocused;
    rd::Sig onBlurred;
    rd::Sig onValidated;
    Scissor* scissor = nullptr;
    bool placeholderShown = false;
    r::Color placeholderColor;
    std::string placeholder;
    double blinkTime = 0.0;
    Vantu::HeldFn<void(std::string&)> onChangeHandler;

private:
    void buildChildren();
    void addCallbacks();
    // Keys and characters count only while the field is its scene's focus and shown.
    bool acceptsKeys();
    void handleFocus();
    void handleFocusLost();
    void handleCharacter(rs::InputEvent& event);
    void handleKeyDown(rs::InputEvent& event);
    void handleKeyUp(rs::InputEvent& event);
    void paste();
    // After a removal: the change handler (unless notifying on validation only), the text and
    // the caret again.
    void editStep();
    // False when the text's rebuild handlers ended the field.
    bool leavePlaceholder();
    float caretXFor(int32_t index) const;
    float lineHeight() const;
    // Byte index of the code point boundary before or after index.
    int32_t previousBoundary(int32_t index) const;
    int32_t nextBoundary(int32_t index) const;

    // Expires with the field: the handlers left on its parts test it first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace r2

namespace rui {
using InputField = r2::InputField;
using InputFieldDesc = r2::InputFieldDesc;
} // namespace rui
