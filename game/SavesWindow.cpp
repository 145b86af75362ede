// The developer window of the saved data: the local preferences, the profile table (as cached:
// the window reads no file), loading and unloading profiles, and saving both.

#include "game/Saves.h"

#include "r2/Im.h"
#include "rd/Promise.h"

#include <imgui.h>

#include <any>

// Draws the saved-data state anew in each ImGui frame and turns button presses into calls on the
// same object. imWindow opens the window and im fills it from the cached names, prefs and profile.
// The save buttons pass their promise to onResult, whose callbacks leave the outcome in lastResult
// for im to show at the top; loading and unloading drop their promise, so their outcome is not
// shown.
bool Saves::imWindowOpen = false;

namespace {

// The result stays with the collector, which deletes it once settled.
void onResult(rd::Promise* promise, std::function<void()> onSuccess, std::function<void(const std::any&)> onFailure)
{
    rd::Promise::track(promise);
    promise->then(
        [onSuccess](rd::Promise*, std::any value) {
            // Either callback may be empty: "Close profile" passes none.
            if (onSuccess)
                onSuccess();
            return value;
        },
        [onFailure](rd::Promise*, std::any value) {
            if (onFailure)
                onFailure(value);
            return value;
        });
}

} // namespace

// The pointer form of any_cast gives null on another type instead of throwing. It matches the
// exact type only, hence the separate tries for const char* and char*. A null C string gives an
// empty text.
std::string Saves::failureText(const std::any& value)
{
    if (const std::string* text = std::any_cast<std::string>(&value))
        return *text;
    if (const char* const* text = std::any_cast<const char*>(&value))
        return *text ? *text : "";
    if (char* const* text = std::any_cast<char*>(&value))
        return *text ? *text : "";
    return kUnknownFailure;
}

void Saves::imWindow()
{
    if (ImGui::Begin("Saves", &imWindowOpen))
        im();
    // ImGui needs End after every Begin, even when Begin returned false.
    ImGui::End();
}

void Saves::im()
{
    if (!lastResult.empty())
        r2::im::Value("Last result", lastResult);

    if (!prefs)
        ImGui::TextUnformatted("No loaded local prefs");
    else
        prefs->imTree();

    if (ImGui::CollapsingHeader("Profile List"))
    {
        ImGui::Indent();
        // A copy: loading replaces the open profile while the list is drawn.
        const std::vector<std::string> list = names;
        for (const std::string& name : list)
        {
            if (!r2::im::TreeNode(name))
                continue;
            if (profile && profile->name == name)
            {
                profile->im();
                if (ImGui::Button("Unload"))
                    delete closeProfile();
            }
            else if (ImGui::Button("Load"))
            {
                // Closing comes first because at most one profile may be open. Both promises are
                // settled on return and owned here, so they can be deleted at once.
                delete closeProfile();
                delete openProfile(name);
            }
            ImGui::TreePop();
        }
        ImGui::Unindent();
    }

    // Tested again because the buttons above may have closed or replaced the profile in this same
    // frame.
    if (profile && ImGui::CollapsingHeader("Active profile"))
        profile->im();

    if (ImGui::CollapsingHeader("Actions"))
    {
        if (ImGui::Button("Save prefs"))
            onResult(
                savePrefs(), [this] { lastResult = "Save Prefs success"; },
                [this](const std::any&) { lastResult = "Save Prefs FAILED"; });
        if (profile)
        {
            if (ImGui::Button("Save profile"))
                onResult(
                    saveProfile(), [this] { lastResult = "Save Prof success"; },
                    [this](const std::any& failure) { lastResult = "Save Prof FAILED " + failureText(failure); });
        }
        else
            ImGui::TextUnformatted("No opened profile");
        if (ImGui::Button("Close profile"))
            onResult(closeProfile(), nullptr, nullptr);
    }
}
