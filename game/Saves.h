#pragma once
// The player's saved data: the profiles (a table "fat.data" in the container "kr" and one file
// per profile in the container "ovk", through the saved-data manager) and the local
// preferences ("ovk/kr/localprefs.json" below the local application-data folder). At most one
// profile is open. Every operation settles its promise before it returns; the caller owns the
// promise (or hands it to rd::Promise::track). Success values are a Profile* or a text, failure
// values a message text (std::string). Main thread only.
//
// Nothing saved is ever lost to bad input: a table or profile file that cannot be read or
// parsed is refused and kept as it is, and a preferences file that does not parse is moved
// aside to "localprefs.json.bad" before defaults take its place.

#include "engine_cpp/1-memory/HeldFn.h"
#include "game/LocalPref.h"
#include "game/Profile.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rd {
class Promise;
}

namespace Vantu {
class JReflect;
}

class Saves
{
public:
    // Failure texts of the profile operations.
    static constexpr const char* kCloseFirst = "close previous first";
    static constexpr const char* kAlreadyExists = "already exists";
    static constexpr const char* kNoSuchProfile = "profile does not exist";
    static constexpr const char* kCannotRead = "cannot read";
    static constexpr const char* kCannotParse = "cannot parse";
    static constexpr const char* kNoProfileOpened = "no profile opened";
    static constexpr const char* kCannotWrite = "cannot write file";
    static constexpr const char* kInvalidName = "invalid name";
    static constexpr const char* kCannotReadTable = "cannot read profile table";
    static constexpr const char* kCannotWriteTable = "cannot write table";
    static constexpr const char* kClosedWhileCreated = "closed while being created";
    // Texts of the preference saves.
    static constexpr const char* kPrefsSaved = "saved";
    static constexpr const char* kPrefsError = "error";
    static constexpr const char* kNoPrefsToSave = "no player prefs cached to save";

    static constexpr const char* kTableContainer = "kr";
    static constexpr const char* kTableFile = "fat.data";
    static constexpr const char* kProfileContainer = "ovk";
    static constexpr const char* kPrefsFile = "localprefs.json";
    static constexpr const char* kPrefsAside = "localprefs.json.bad";
    // Damaged files kept beside it, numbered after the first (".bad.1" and on).
    static constexpr int kMaxPrefsAside = 1000;
    // Larger texts are refused unread: no save of this game comes near it.
    static constexpr size_t kMaxFileBytes = 16u << 20;

    // Records the application-data folders; installs do-nothing handlers in empty callbacks.
    Saves();
    ~Saves();
    Saves(const Saves&) = delete;
    Saves& operator=(const Saves&) = delete;

    static Saves* getInstance();

    Profile* getProfile() const { return profile.get(); }
    // A copy of the table, read first from "fat.data" while it is empty.
    std::vector<std::string> getProfileList();
    rd::Promise* createProfile(const std::string& name);
    rd::Promise* openProfile(const std::string& name);
    rd::Promise* closeProfile();
    rd::Promise* saveProfile();
    rd::Promise* saveProfileIfDirty();
    // "fat.data" from the table; whether it was written.
    bool writeProfileTable();
    // "root" and its "profile_table", for any visitor.
    void reflect(Vantu::JReflect& visitor);

    // The preferences, loaded (or created) first. Never null.
    LocalPref* openPrefs();
    rd::Promise* requestPrefs();
    rd::Promise* savePrefs();

    // The developer window "Saves" and its content; inside an ImGui frame.
    void imWindow();
    void im();
    // A promise's failure value as the window shows it: the text of a string or C string, a
    // fixed text for any other value.
    static constexpr const char* kUnknownFailure = "(no message)";
    static std::string failureText(const std::any& value);

    // A name that can be a file of the container: what the saved-data manager accepts, and no
    // folder separator.
    static bool isValidProfileName(std::string_view name);
    // The table text of the current names, and the parse of one into them (false, with names
    // unchanged, when the text is not a table).
    std::string tableJson();
    bool readTableJson(const std::string& json);
    // The preferences file's path; empty without a local application-data folder.
    std::string prefsPath() const;

    std::vector<std::string> names;
    std::string lastResult;
    std::unique_ptr<LocalPref> prefs;
    std::unique_ptr<Profile> profile;

    static Vantu::HeldFn<void(Profile*)> onNewProfile;
    static Vantu::HeldFn<void(LocalPref*)> onNewPrefs;
    // The progress record of the open profile, null when none is open.
    static LocalPref* currentProgress;
    // The application-data folders as the constructor found them (UTF-8, no trailing "/").
    static std::string appDataFolder;
    static std::string localAppDataFolder;
    // The save files' extension, kept with the other texts of the saves. Nothing appends it: a
    // profile's file is named by the profile's name alone, and the saves on disk rely on that.
    static const std::string saveExtension;
    // The open flag of the window, set only by its close button.
    static bool imWindowOpen;

private:
    enum class TableState
    {
        Unread, // missing or empty so far: read again on the next request
        Read,
        Unreadable, // exists but could not be read or parsed: kept, and nothing is added
    };
    enum class PrefsFile
    {
        Missing,
        Loaded,
        Unreadable, // kept as it is: the preferences live in memory only
    };

    void readProfileTable();
    PrefsFile loadPrefsFile(LocalPref& target);
    // onNewPrefs on the new preferences; false when it dropped or replaced them.
    bool runNewPrefsHandler();
    // What the handler left, defaults when it dropped them: openPrefs never gives null.
    LocalPref* keptPrefs();
    bool movePrefsAside(const std::string& path);

    TableState m_tableState = TableState::Unread;
    // False while the preferences file exists but could not be read: saving would replace it.
    bool m_prefsWritable = true;
};

// The profile and preference file texts (compact JSON), and their parses (false on a text that
// is not such a file; a profile then keeps its fields, preferences are left empty).
bool readProfileTable(const std::string& json);
std::string writeProfileTableJson();
bool readProfileJson(Profile* profile, const std::string& json);
std::string writeProfileJson(Profile* profile);
bool readPrefsJson(LocalPref* prefs, const std::string& json);
std::string writePrefsJson(LocalPref* prefs);
