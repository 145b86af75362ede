/*
 * Keeps the table of profile names, the one open profile and the local preferences, and moves each
 * between memory and its JSON file. Each text read is parsed and has its shape checked before a
 * reader fills an object from it, so a damaged file is refused as a whole. The table goes through
 * the saved-data manager, profiles through the persistent file helpers and preferences through
 * plain files. A file that cannot be read is remembered as such, and later writes that would
 * replace it are refused. Results come back as promises that are already settled.
 */
#include "engine_cpp/1-memory/HeldFn.h"
#include "game/Saves.h"

#include "engine_cpp/1-files/PersistentMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rd/Anon.h"
#include "rd/Promise.h"
#include "rs/FileUtils.h"
#include "rs/SystemHelpers.h"
#include "rs/Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

Vantu::HeldFn<void(Profile*)> Saves::onNewProfile;
Vantu::HeldFn<void(LocalPref*)> Saves::onNewPrefs;
// Points into the open profile's progress and owns nothing. openProfile sets it, and closeProfile
// clears it before the profile is freed.
LocalPref* Saves::currentProgress = nullptr;
std::string Saves::appDataFolder;
std::string Saves::localAppDataFolder;
const std::string Saves::saveExtension = ".sav";

namespace {

namespace fs = std::filesystem;
using Vantu::JsonDocument;
using Vantu::JsonKind;
using Vantu::JsonValue;
using Vantu::PersistentMgr;

constexpr uint32_t kSaveOpenFlags = 0x8000;
constexpr const char* kParseErrorPrefix = "parse err:";

// The promise belongs to whoever receives it: openProfile and openPrefs delete the ones whose
// result they do not need.
rd::Promise* resolved(std::any value)
{
    return rd::Promise::getSuccess(std::move(value));
}

rd::Promise* rejected(const char* message)
{
    // Wrapped in a std::string so that the failure value holds the text itself and not a bare char
    // pointer.
    return rd::Promise::getFailure(std::string(message));
}

// The game's own lines go to the standard output as they stand.
void printLine(const char* text)
{
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Whether a JSON string holds a NUL (a C string of it would stop early).
bool holdsNul(const JsonValue& value)
{
    // For the four characters a, b, NUL, c, strlen gives 2 and GetStringLength gives 4, so the
    // text is reported.
    return value.IsString() && strlen(value.GetString()) != value.GetStringLength();
}

// A save text parsed into doc: sized first, with its explicit length, without recursion; the
// top level must be an object. A syntax error prints its code as the game always has.
bool parseSaveText(const std::string& json, JsonDocument& doc, const char* what)
{
    if (json.size() > Saves::kMaxFileBytes)
    {
        traceError((std::string(what) + ": refused, " + std::to_string(json.size()) + " bytes is too large").c_str());
        return false;
    }
    std::string reason;
    if (!Vantu::parseJson(doc, json, &reason))
    {
        printf("%s%d\n", kParseErrorPrefix, static_cast<int>(doc.GetParseError()));
        fflush(stdout);
        traceError((std::string(what) + ": " + reason).c_str());
        return false;
    }
    if (!doc.IsObject())
    {
        traceError((std::string(what) + ": not a JSON object").c_str());
        return false;
    }
    return true;
}

// The member's kind, Missing when absent.
JsonKind memberKind(const JsonValue& object, const char* name)
{
    const auto it = object.FindMember(name);
    // An absent member must be told apart from one of the wrong kind: the first is accepted by the
    // profile check, the second refuses the file.
    return it == object.MemberEnd() ? JsonKind::Missing : Vantu::jsonKindOf(&it->value);
}

// {"root":{"profile_table":[texts]}}, where "root" and the array may be missing.
bool tableShapeIsValid(const JsonValue& doc)
{
    // Both {} and {"root":{}} pass, the latter being what an empty table is written as.
    // {"root":{"profile_table":[1]}} fails, because each element must be a text.
    const auto root = doc.FindMember("root");
    if (root == doc.MemberEnd())
        return true;
    if (!root->value.IsObject())
        return false;
    const auto table = root->value.FindMember("profile_table");
    if (table == root->value.MemberEnd())
        return true;
    if (!table->value.IsArray())
        return false;
    return std::all_of(table->value.Begin(), table->value.End(), [](const JsonValue& v) { return v.IsString(); });
}

// "name" a text, "config" and "progress" objects, each when present.
bool profileShapeIsValid(const JsonValue& doc)
{
    const JsonKind name = memberKind(doc, "name");
    const JsonKind config = memberKind(doc, "config");
    const JsonKind progress = memberKind(doc, "progress");
    // The kind is tested before doc["name"] is evaluated, because RapidJSON's operator[] must not
    // be used for a member that is absent.
    if (name != JsonKind::Missing && (name != JsonKind::String || holdsNul(doc["name"])))
        return false;
    return (config == JsonKind::Missing || config == JsonKind::Object) &&
           (progress == JsonKind::Missing || progress == JsonKind::Object);
}

// The member named, or null.
const JsonValue* memberOf(const JsonValue& object, const char* name)
{
    // A member holding an explicit JSON null still gives a non-null pointer, so the checks that
    // follow see it as present and of the wrong kind.
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Whether a record node's "val" has the kind its "type" stores.
bool valueFitsKind(const JsonValue& node)
{
    // Must run after recordNodeIsValid has checked that "type" is an integer, since GetInt is
    // called on it without another test. A node lacking either member passes, and so does a type
    // number that is not listed in the switch.
    const JsonValue* value = memberOf(node, "val");
    const JsonValue* type = memberOf(node, "type");
    if (!value || !type)
        return true;
    auto allNumbers = [](const JsonValue& v) {
        // An empty array passes, as all_of is true when there are no elements.
        return v.IsArray() && std::all_of(v.Begin(), v.End(), [](const JsonValue& e) { return e.IsNumber(); });
    };
    switch (type->GetInt())
    {
    case rd::kAnonFloat:
    case rd::kAnonDouble:
    case rd::kAnonInt:
    case rd::kAnonInt64:
    case rd::kAnonUInt64: return value->IsNumber();
    case rd::kAnonString: return value->IsString();
    case rd::kAnonIntArray:
    case rd::kAnonFloatArray:
    case rd::kAnonBlob: return allNumbers(*value);
    default: return true;
    }
}

// One node object of a value record: the members a record writes, each of its own kind.
bool recordNodeIsValid(const JsonValue& node, std::vector<const JsonValue*>& pending)
{
    if (!node.IsObject())
        return false;
    // IsInt is true only for whole numbers that fit a signed 32-bit integer, so 1.5 or 3000000000
    // refuses the record.
    for (const char* name : {"type", "typeEx", "szBytes", "sz"})
        if (const JsonValue* v = memberOf(node, name); v && !v->IsInt())
            return false;
    for (const char* name : {"hasChild", "hasSibling"})
        if (const JsonValue* v = memberOf(node, name); v && !v->IsBool())
            return false;
    for (const char* name : {"name", "v"})
        if (const JsonValue* v = memberOf(node, name); v && (!v->IsString() || holdsNul(*v)))
            return false;
    // Nested records are queued for the caller's loop instead of being checked by a call from
    // here, so deep nesting cannot exhaust the call stack. The pointers stay valid because the
    // document is not changed during the walk.
    for (const char* name : {"child", "sibling"})
        if (const JsonValue* v = memberOf(node, name))
            pending.push_back(v);
    return valueFitsKind(node);
}

// {"hasData":bool,"head":record}, a record being one node object or an array of them, each
// holding further records under "child" and "sibling". Walked without recursion.
bool prefsShapeIsValid(const JsonValue& doc)
{
    const JsonValue* hasData = memberOf(doc, "hasData");
    if (hasData && !hasData->IsBool())
        return false;
    // Used as a stack: a node with both "child" and "sibling" has its sibling checked first. The
    // order does not affect the answer, as one bad node anywhere refuses the whole document.
    std::vector<const JsonValue*> pending;
    if (const JsonValue* head = memberOf(doc, "head"))
        pending.push_back(head);
    while (!pending.empty())
    {
        const JsonValue* record = pending.back();
        pending.pop_back();
        if (record->IsArray())
        {
            // Elements must be node objects: an array directly inside an array is refused, while
            // an array under an element's "child" is accepted.
            for (const JsonValue& node : record->GetArray())
                if (!recordNodeIsValid(node, pending))
                    return false;
        }
        else if (!recordNodeIsValid(*record, pending))
            return false;
    }
    return true;
}

std::string toText(const Vantu::JWriter& writer)
{
    std::string out;
    writer.toString(out, false);
    return out;
}

// Frees a buffer of the saved-data manager however the read ended.
class SaveBuffer
{
public:
    // readData fills data and size through their addresses, and the destructor hands the buffer
    // back to the same manager. Copying is deleted because two owners would free one buffer twice.
    explicit SaveBuffer(PersistentMgr* mgr) : m_mgr(mgr) {}
    ~SaveBuffer()
    {
        if (data)
            m_mgr->freeBuffer(data);
    }
    SaveBuffer(const SaveBuffer&) = delete;
    SaveBuffer& operator=(const SaveBuffer&) = delete;

    uint8_t* data = nullptr;
    uint32_t size = 0;

private:
    PersistentMgr* m_mgr;
};

PersistentMgr* runningPersistentMgr()
{
    // One null covers both a manager that does not exist and one that is not initialized, so
    // callers have a single test to make.
    PersistentMgr* mgr = PersistentMgr::getSingleton();
    return mgr && mgr->isInitialized() ? mgr : nullptr;
}

} // namespace

Saves::Saves()
{
    rs::getAppDataFolder(appDataFolder);
    rs::getLocalAppDataFolder(localAppDataFolder);
    // The handlers are static and may have been assigned before the first instance is built, so an
    // empty function is installed only where none is set.
    if (!onNewProfile)
        onNewProfile = [](Profile*) {};
    if (!onNewPrefs)
        onNewPrefs = [](LocalPref*) {};
}

Saves::~Saves()
{
    // The pointer is static while the profile belongs to this instance, so it is cleared only if
    // it points into this profile. The body runs before the members are destroyed, so the
    // comparison still reads a live profile.
    if (profile && currentProgress == profile->progress.get())
        currentProgress = nullptr;
}

Saves* Saves::getInstance()
{
    // Built on the first call, which is when the application-data folders are looked up.
    static Saves instance;
    return &instance;
}

bool Saves::isValidProfileName(std::string_view name)
{
    // The explicit length of 3 keeps the NUL in the set of refused characters. Built from the
    // literal alone, the view would stop before it and refuse only the two slashes.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           PersistentMgr::isSafeName(name);
}

// --- The profile table -----------------------------------------------------------------------

void Saves::reflect(Vantu::JReflect& visitor)
{
    const bool reading = visitor.isReading();
    visitor.beginObject("root");
    // One routine serves both directions: when writing, count is the number of names held; when
    // reading, names is resized to count before the loop indexes it. A negative count becomes an
    // empty list.
    int32_t count = static_cast<int32_t>(names.size());
    if (visitor.beginArray("profile_table", count))
    {
        if (reading)
            names.resize(static_cast<size_t>(std::max(count, 0)));
        for (int32_t i = 0; i < count; ++i)
        {
            visitor.beginArrayElement(i);
            visitor.visitString(names[static_cast<size_t>(i)], nullptr);
            visitor.endArrayElement();
        }
    }
    visitor.endArray("profile_table");
    // The root stays even when the table is empty: {"root":{}}.
    visitor.endObject("root", false);
}

std::string Saves::tableJson()
{
    Vantu::JWriter writer;
    reflect(writer);
    return toText(writer);
}

bool Saves::readTableJson(const std::string& json)
{
    JsonDocument doc;
    // Both refusals return before names is cleared, so a bad text leaves the list already in
    // memory as it was.
    if (!parseSaveText(json, doc, kTableFile))
        return false;
    if (!tableShapeIsValid(doc))
    {
        traceError((std::string(kTableFile) + ": \"root\" or \"profile_table\" is not a table").c_str());
        return false;
    }
    names.clear();
    Vantu::JReader reader(doc);
    reflect(reader);
    // Names that cannot be files of the container are left out; nothing else changes them.
    const JsonValue* table = nullptr;
    if (doc.HasMember("root") && doc["root"].HasMember("profile_table"))
        table = &doc["root"]["profile_table"];
    std::vector<std::string> kept;
    for (size_t i = 0; i < names.size(); ++i)
    {
        // Index i is the same element in names and in the JSON array, as nothing has been removed
        // yet. The JSON value is consulted because a name cut at a NUL could look valid: "ab",
        // NUL, "c" would pass as "ab".
        const bool nul = table && i < table->Size() && holdsNul((*table)[static_cast<rapidjson::SizeType>(i)]);
        if (nul || !isValidProfileName(names[i]))
        {
            traceError(
                (std::string(kTableFile) + ": skipped the profile name \"" + names[i] + "\", it cannot name a file")
                    .c_str());
            continue;
        }
        kept.push_back(std::move(names[i]));
    }
    names = std::move(kept);
    return true;
}

void Saves::readProfileTable()
{
    PersistentMgr* mgr = runningPersistentMgr();
    if (!mgr)
    {
        traceError("profiles: the saved-data manager is not running");
        m_tableState = TableState::Unreadable;
        return;
    }
    // The container is closed before the result is judged, so no return path below leaves it open.
    // The buffer is released separately when the function returns.
    mgr->openSave(kTableContainer, Vantu::SaveOpenMode::Read, kSaveOpenFlags);
    SaveBuffer buffer(mgr);
    const int32_t result = mgr->readData(kTableFile, &buffer.data, &buffer.size, PersistentMgr::kRaw);
    mgr->closeSave();
    if (result == PersistentMgr::kMissing || (result == PersistentMgr::kSuccess && buffer.size == 0))
    {
        // No table yet, or an empty one: this state lets createProfile write a new table, whereas
        // Unreadable makes it refuse.
        m_tableState = TableState::Unread;
        return;
    }
    if (result != PersistentMgr::kSuccess)
    {
        traceError(
            (std::string(kTableFile) + ": cannot be read (" + std::to_string(result) + "), kept as it is").c_str());
        m_tableState = TableState::Unreadable;
        return;
    }
    // Built with the explicit size, so the buffer need not end in a NUL.
    const std::string json(reinterpret_cast<const char*>(buffer.data), buffer.size);
    if (!readTableJson(json))
    {
        traceError((std::string(kTableFile) + ": kept as it is, no profile is added to it").c_str());
        m_tableState = TableState::Unreadable;
        return;
    }
    m_tableState = TableState::Read;
}

std::vector<std::string> Saves::getProfileList()
{
    // The file is read only while no name is held, so an empty table is read again on each call.
    // The caller gets a copy, which later changes to names do not reach.
    if (names.empty())
        readProfileTable();
    return names;
}

bool Saves::writeProfileTable()
{
    PersistentMgr* mgr = runningPersistentMgr();
    if (!mgr)
    {
        traceError("profiles: the saved-data manager is not running");
        return false;
    }
    // The whole table is rewritten each time, from names as it stands, so a new name must be in
    // the list before this is called.
    const std::string json = tableJson();
    mgr->openSave(kTableContainer, Vantu::SaveOpenMode::Write, kSaveOpenFlags);
    const int32_t result = mgr->writeData(kTableFile, reinterpret_cast<const uint8_t*>(json.data()),
                                          static_cast<int32_t>(json.size()), PersistentMgr::kRaw);
    mgr->closeSave();
    return result == PersistentMgr::kSuccess;
}

// --- Profiles --------------------------------------------------------------------------------

rd::Promise* Saves::createProfile(const std::string& name)
{
    if (profile)
        return rejected(kCloseFirst);
    if (!isValidProfileName(name))
        return rejected(kInvalidName);
    // This call must come before the state test below, since it may read the table and thereby set
    // m_tableState.
    const std::vector<std::string> list = getProfileList();
    // A table that exists but cannot be read would lose every other profile when rewritten.
    if (m_tableState == TableState::Unreadable)
        return rejected(kCannotReadTable);
    if (std::find(list.begin(), list.end(), name) != list.end())
        return rejected(kAlreadyExists);

    // Installed as the open profile before the handler runs, so that a handler calling back into
    // Saves finds it open.
    profile = std::make_unique<Profile>(name);
    // Kept for the comparison after the handler. An equal address is not proof enough, since a
    // replacement may be allocated where the freed profile was, so the name and the table are
    // compared too.
    Profile* const created = profile.get();
    // A held call: a handler that replaces itself runs to its end.
    if (onNewProfile)
        onNewProfile(created);
    // The handler may have closed the new profile, or opened or created another in its place.
    if (profile.get() != created || profile->name != name || std::find(names.begin(), names.end(), name) != names.end())
    {
        traceError(("profile \"" + name + "\": closed while it was being created, nothing is created").c_str());
        return rejected(kClosedWhileCreated);
    }
    names.push_back(name);
    if (!writeProfileTable())
    {
        // Not listed, the profile could never be opened again: nothing is created.
        names.pop_back();
        profile.reset();
        traceError(
            (std::string(kTableFile) + ": cannot be written, the profile \"" + name + "\" is not created").c_str());
        return rejected(kCannotWriteTable);
    }
    m_tableState = TableState::Read;
    printLine("createProfile done");
    // If this write fails the promise is rejected, but the name stays in the table and the profile
    // stays open, so saveProfile can be tried again.
    return saveProfile();
}

rd::Promise* Saves::openProfile(const std::string& name)
{
    const std::vector<std::string> list = getProfileList();
    if (!isValidProfileName(name) || std::find(list.begin(), list.end(), name) == list.end())
        return rejected(kNoSuchProfile);
    if (profile)
    {
        // Asking for the profile that is already open returns it without reading its file, so
        // changes in memory are kept.
        if (profile->name == name)
            return resolved(profile.get());
        // Closing does not save, so unsaved changes of the previous profile are dropped here. The
        // second call finds no profile open and therefore goes no deeper.
        delete closeProfile();
        return openProfile(name);
    }

    // Held locally until the file is read and accepted; each failure below frees it and leaves no
    // profile open.
    auto opened = std::make_unique<Profile>(name);
    std::string json;
    if (!rs::readPersistentFile(name, json))
    {
        currentProgress = nullptr;
        return rejected(kCannotRead);
    }
    // A file that does not parse opens nothing, so nothing can be saved over it.
    if (!readProfileJson(opened.get(), json))
    {
        currentProgress = nullptr;
        traceError(("profile \"" + name + "\": does not parse, kept as it is").c_str());
        return rejected(kCannotParse);
    }
    // The table's name is the file's name: a different stored name must not redirect saves.
    if (opened->name != name)
    {
        traceError(
            ("profile \"" + name + "\": its file names it \"" + opened->name + "\", the file's name is kept").c_str());
        opened->name = name;
    }
    profile = std::move(opened);
    // Taken from profile, because opened is empty after the move.
    currentProgress = profile->progress.get();
    return resolved(profile.get());
}

rd::Promise* Saves::closeProfile()
{
    // Closing with nothing open succeeds as well. Nothing is written to the file here.
    if (profile)
    {
        currentProgress = nullptr;
        profile.reset();
    }
    return resolved(std::string("success"));
}

rd::Promise* Saves::saveProfile()
{
    if (!profile)
        return rejected(kNoProfileOpened);
    if (!rs::writePersistentFile(profile->name, writeProfileJson(profile.get())))
        return rejected(kCannotWrite);
    return resolved(profile.get());
}

rd::Promise* Saves::saveProfileIfDirty()
{
    if (!profile)
        return rejected(kNoProfileOpened);
    // An unchanged profile resolves just like a saved one, without a write.
    if (profile->dirty)
        return saveProfile();
    return resolved(profile.get());
}

// --- Local preferences -----------------------------------------------------------------------

std::string Saves::prefsPath() const
{
    // An empty path means there is no folder to use. loadPrefsFile then reports Unreadable and
    // savePrefs refuses.
    if (localAppDataFolder.empty())
        return {};
    return localAppDataFolder + "/" + kProfileContainer + "/" + kTableContainer + "/" + kPrefsFile;
}

bool Saves::movePrefsAside(const std::string& path)
{
    // An earlier damaged copy is kept too: the first free of ".bad", ".bad.1", ".bad.2", ...
    const std::string first = fs::path(path).parent_path().string() + "/" + kPrefsAside;
    std::string aside = first;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as a taken name and is not
    // replaced by the rename. With ".bad" and ".bad.1" present, the third test finds ".bad.2"
    // free. A status that cannot be determined counts as taken, and the limit ends the loop.
    for (int n = 1; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n)
    {
        if (n > kMaxPrefsAside)
        {
            traceError(("local prefs: " + std::to_string(kMaxPrefsAside) +
                        " damaged copies are kept already; the damaged file is kept as it is")
                           .c_str());
            return false;
        }
        aside = first + "." + std::to_string(n);
    }
    // The rename sets ec afresh, so what the search left in it does not matter below.
    fs::rename(path, aside, ec);
    if (ec)
    {
        traceError(("local prefs: cannot move the damaged file aside (" + ec.message() + "), kept as it is").c_str());
        return false;
    }
    traceError(("local prefs: the damaged file was moved to " + aside).c_str());
    return true;
}

Saves::PrefsFile Saves::loadPrefsFile(LocalPref& target)
{
    const std::string path = prefsPath();
    if (path.empty())
    {
        traceError("local prefs: no local application-data folder, the preferences are not saved");
        return PrefsFile::Unreadable;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory))
        return PrefsFile::Missing;
    // file_size may itself fail and set ec, which is why the next condition tests ec again.
    const uintmax_t size = ec || !fs::is_regular_file(status) ? 0 : fs::file_size(path, ec);
    if (ec || !fs::is_regular_file(status))
    {
        traceError(("local prefs: " + path + " cannot be read" + (ec ? " (" + ec.message() + ")" : std::string()) +
                    ", kept as it is")
                       .c_str());
        return PrefsFile::Unreadable;
    }
    std::string text;
    // A size of 0 or above the limit counts as damage, and the file is moved aside without being
    // read. A failed read is different: the file may be sound, so it stays where it is.
    if (size > 0 && size <= kMaxFileBytes)
    {
        if (!rs::readFileToString(path, text))
        {
            traceError(("local prefs: " + path + " cannot be read, kept as it is").c_str());
            return PrefsFile::Unreadable;
        }
        printLine("Local prefs opened");
        if (readPrefsJson(&target, text))
            return PrefsFile::Loaded;
    }
    else
        traceError(("local prefs: " + path + " holds " + std::to_string(size) + " bytes, not preferences").c_str());
    // Damaged: kept aside for recovery, then the preferences start over.
    if (!movePrefsAside(path))
        return PrefsFile::Unreadable;
    target.vars.clear();
    // The path is free now, so openPrefs goes on as for a first run: it calls the handler and
    // writes a new file.
    return PrefsFile::Missing;
}

LocalPref* Saves::openPrefs()
{
    if (prefs)
        return prefs.get();
    // Stored before loading, so a handler that calls openPrefs gets this same object and does not
    // start a second load.
    prefs = std::make_unique<LocalPref>();
    switch (loadPrefsFile(*prefs))
    {
    case PrefsFile::Loaded: m_prefsWritable = true; break;
    case PrefsFile::Unreadable:
        // Defaults in memory only: saving would replace a file that may still be recovered.
        m_prefsWritable = false;
        if (!runNewPrefsHandler())
            return keptPrefs();
        break;
    case PrefsFile::Missing:
        printLine("cannot open pp : creating them");
        // Set before the handler runs, so that a handler may already save the preferences itself.
        m_prefsWritable = true;
        // When the handler dropped or replaced the object, the save below is skipped.
        if (!runNewPrefsHandler())
            return keptPrefs();
        // Only the promise is discarded: if the write failed, the caller still gets the
        // preferences held in memory.
        delete savePrefs();
        break;
    }
    return prefs.get();
}

LocalPref* Saves::keptPrefs()
{
    // A replacement made by the handler is returned as it is; if it left none, an empty object is
    // made without calling the handler again. Either way openPrefs does not return null.
    if (!prefs)
        prefs = std::make_unique<LocalPref>();
    return prefs.get();
}

bool Saves::runNewPrefsHandler()
{
    LocalPref* const created = prefs.get();
    // A held call: a handler that replaces itself runs to its end.
    if (onNewPrefs)
        onNewPrefs(created);
    // The handler may have dropped or replaced the new preferences.
    return prefs.get() == created;
}

rd::Promise* Saves::requestPrefs()
{
    // Resolves even when the file could not be read; the preferences then live in memory only, and
    // savePrefs rejects.
    return resolved(openPrefs());
}

rd::Promise* Saves::savePrefs()
{
    if (!prefs)
        return rejected(kNoPrefsToSave);
    const std::string path = prefsPath();
    if (path.empty() || !m_prefsWritable)
    {
        traceError("local prefs: not saved, the existing file could not be read and is kept");
        return rejected(kPrefsError);
    }
    const std::string ovk = localAppDataFolder + "/" + kProfileContainer;
    // The outer folder is made before the one inside it. Neither result is looked at, as a missing
    // folder makes the write below fail.
    rs::createDirectory(ovk);
    rs::createDirectory(ovk + "/" + kTableContainer);
    if (!rs::writeFile(path, writePrefsJson(prefs.get())))
        return rejected(kPrefsError);
    return resolved(std::string(kPrefsSaved));
}

// --- File texts ------------------------------------------------------------------------------

bool readProfileTable(const std::string& json)
{
    return Saves::getInstance()->readTableJson(json);
}

std::string writeProfileTableJson()
{
    return Saves::getInstance()->tableJson();
}

bool readProfileJson(Profile* profile, const std::string& json)
{
    if (!profile)
        return false;
    JsonDocument doc;
    // Both checks come before reflect, so a refused text leaves the profile untouched.
    if (!parseSaveText(json, doc, "profile"))
        return false;
    if (!profileShapeIsValid(doc))
    {
        traceError("profile: \"name\", \"config\" or \"progress\" is not what a profile holds");
        return false;
    }
    Vantu::JReader reader(doc);
    profile->reflect(reader, nullptr);
    return true;
}

std::string writeProfileJson(Profile* profile)
{
    Vantu::JWriter writer;
    if (profile)
        profile->reflect(writer, nullptr);
    return toText(writer);
}

bool readPrefsJson(LocalPref* prefs, const std::string& json)
{
    if (!prefs)
        return false;
    // Cleared before parsing, unlike a profile: any refusal below leaves the preferences empty,
    // and old values do not mix with those read.
    prefs->vars.clear();
    JsonDocument doc;
    if (!parseSaveText(json, doc, Saves::kPrefsFile))
        return false;
    if (!prefsShapeIsValid(doc))
    {
        traceError((std::string(Saves::kPrefsFile) + ": a member is not of the kind preferences hold").c_str());
        return false;
    }
    Vantu::JReader reader(doc);
    prefs->serialize(reader, nullptr);
    return true;
}

std::string writePrefsJson(LocalPref* prefs)
{
    Vantu::JWriter writer;
    if (prefs)
        prefs->serialize(writer, nullptr);
    return toText(writer);
}
