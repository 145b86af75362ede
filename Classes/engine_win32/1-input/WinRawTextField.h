#pragma once
// The platform raw text field: typed into from the keyboard's key codes while focused, focused
// by a touch that ends inside it, shown (masked or not) with a blinking caret.

#include "engine_cpp/1-input/RawTextField.h"

#include <string>

namespace Vantu {

class WinRawTextField : public RawTextField
{
public:
    explicit WinRawTextField(const char16_t* text = nullptr, bool masked = false);
    // Leaves the application's list and gives the keyboard back.
    ~WinRawTextField() override;

    const char16_t* getText() override { return m_text.c_str(); }
    void setText(const char16_t* text) override;
    // Enabled fields are in the application's list (once each); disabling one drops its focus.
    void setActive(bool active) override;
    // The focus from the touch, then the text and its caret.
    virtual void draw(Graphic* graphic);

    // Before the state's update, while focused: this frame's key presses, then the keyboard is
    // kept from the rest of the frame.
    void update();
    RawTextRenderer* getRenderer() const;
    void setRenderer(RawTextRenderer* renderer) { m_renderer = renderer; }
    static void setDefaultRenderer(RawTextRenderer* renderer);

    bool isActive() const { return m_active; }
    bool isFocused() const { return m_focused; }

    // The text as shown: one "*" per character when masked, the caret when asked, in UTF-8 cut
    // on a whole character so that it fits the buffer with its terminator.
    static constexpr int32_t kDisplayBufferSize = 1024;
    static int32_t buildDisplayText(const std::u16string& text, bool masked, bool caret, char* out, int32_t size);

private:
    void releaseKeyboard();

    RawTextRenderer* m_renderer = nullptr;
    std::u16string m_text;
    bool m_active = false;
    bool m_focused = false;
    // The keyboard was taken from the rest of the frame by this field.
    bool m_holdsKeyboard = false;
};

} // namespace Vantu
