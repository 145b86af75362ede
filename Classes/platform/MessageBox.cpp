/*
 * Asks the user a question in an SDL message box, or answers it without one when nobody is there.
 * showMessageBox first consults isInteractive, whose answer is worked out from the environment on
 * first use and kept in an atomic that setInteractive can overwrite. Without a user the box goes
 * to standard error and the caller gets its default answer. Otherwise the button set becomes an
 * SDL table whose ids are the MessageBoxResult values, so the pressed id converts straight back to
 * the result.
 */
#include "platform/MessageBox.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace plat {

namespace {

// -1 unknown, 0 no user, 1 a user may answer.
std::atomic<int> g_interactive{-1};

// Only the first character is tested: unset, empty and anything starting with 0 count as off, so
// CI=0 is off while CI=false is on.
bool envSet(const char* name)
{
    const char* v = getenv(name);
    return v && *v && *v != '0';
}

const char* resultName(MessageBoxResult r)
{
    switch (r)
    {
    case MessageBoxResult::Ok: return "Ok";
    case MessageBoxResult::Cancel: return "Cancel";
    case MessageBoxResult::Yes: return "Yes";
    case MessageBoxResult::No: return "No";
    default: return "Failed";
    }
}

// The box as text on standard error, with what became of it.
void printBox(const char* caption, const char* text, const char* outcome, const char* detail)
{
    fprintf(stderr, "[messagebox] %s\n%s\n[messagebox] %s: %s\n", caption ? caption : "", text ? text : "", outcome,
            detail);
    fflush(stderr);
}

} // namespace

bool isInteractive()
{
    int v = g_interactive.load(std::memory_order_relaxed);
    if (v < 0)
    {
        // The display variables need only exist, even empty, to count as a display; the two
        // switches go through envSet.
        const bool noUser = envSet("VANTU_NONINTERACTIVE") || envSet("CI") ||
                            (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"));
        v = noUser ? 0 : 1;
        g_interactive.store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

void setInteractive(bool interactive)
{
    g_interactive.store(interactive ? 1 : 0, std::memory_order_relaxed);
}

MessageBoxResult showMessageBox(const char* caption, const char* text, MessageBoxButtons buttons, MessageBoxIcon icon,
                                MessageBoxResult defaultAnswer)
{
    if (!isInteractive())
    {
        printBox(caption, text, "no user to answer", resultName(defaultAnswer));
        return defaultAnswer;
    }

    // Three entries cover the largest set, YesNoCancel; a fourth button would need a bigger array.
    SDL_MessageBoxButtonData data[3];
    int count = 0;
    auto add = [&](MessageBoxResult r, const char* label) {
        data[count].flags = 0;
        if (r == defaultAnswer)
            data[count].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        // Escape goes to Cancel where there is one, and to No only in a YesNo box, so no set gets
        // two escape buttons.
        if (r == MessageBoxResult::Cancel || (r == MessageBoxResult::No && buttons == MessageBoxButtons::YesNo))
            data[count].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data[count].buttonid = static_cast<int>(r);
        data[count].text = label;
        ++count;
    };
    switch (buttons)
    {
    case MessageBoxButtons::Ok: add(MessageBoxResult::Ok, "OK"); break;
    case MessageBoxButtons::OkCancel:
        add(MessageBoxResult::Ok, "OK");
        add(MessageBoxResult::Cancel, "Cancel");
        break;
    case MessageBoxButtons::YesNo:
        add(MessageBoxResult::Yes, "Yes");
        add(MessageBoxResult::No, "No");
        break;
    case MessageBoxButtons::YesNoCancel:
        add(MessageBoxResult::Yes, "Yes");
        add(MessageBoxResult::No, "No");
        add(MessageBoxResult::Cancel, "Cancel");
        break;
    }

    SDL_MessageBoxData box{};
    box.flags = icon == MessageBoxIcon::Error     ? SDL_MESSAGEBOX_ERROR
                : icon == MessageBoxIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                                  : SDL_MESSAGEBOX_INFORMATION;
    box.title = caption ? caption : "";
    box.message = text ? text : "";
    box.numbuttons = count;
    box.buttons = data;

    // Several threads may ask at once; show one box at a time.
    static std::mutex s_lock;
    std::lock_guard<std::mutex> guard(s_lock);
    // Stays negative when the box is closed without a button, which tells that case from Ok, whose
    // id is 0.
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0)
    {
        // No box could be shown (no X server, say): the text still reaches the user.
        printBox(caption, text, "could not be shown", SDL_GetError());
        return MessageBoxResult::Failed;
    }
    if (pressed < 0)
    {
        // Closed by the window manager: the escape answer.
        if (buttons == MessageBoxButtons::Ok)
            return MessageBoxResult::Ok;
        return buttons == MessageBoxButtons::YesNo ? MessageBoxResult::No : MessageBoxResult::Cancel;
    }
    return static_cast<MessageBoxResult>(pressed);
}

} // namespace plat
