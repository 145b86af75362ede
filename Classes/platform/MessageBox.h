#pragma once
// Modal message boxes. In a run without a user (tests, CI, no display) a box is printed to the
// standard error and answered with its default, so nothing ever waits on a dialog. A box that
// cannot be shown (no X server behind the display) is printed there too and answers Failed.

namespace plat {

enum class MessageBoxButtons
{
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel
};
enum class MessageBoxIcon
{
    Information,
    Warning,
    Error
};
enum class MessageBoxResult
{
    Ok,
    Cancel,
    Yes,
    No,
    Failed
};

// Interactive unless switched off here, or by VANTU_NONINTERACTIVE or CI in the environment,
// or when there is no display to show a box on.
bool isInteractive();
void setInteractive(bool interactive);

MessageBoxResult showMessageBox(const char* caption, const char* text, MessageBoxButtons buttons, MessageBoxIcon icon,
                                MessageBoxResult defaultAnswer);

} // namespace plat
