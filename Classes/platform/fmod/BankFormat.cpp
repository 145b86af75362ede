/*
 * Turns the JSON text of an audio bank into a BankData and a BankData back into text. parseBank
 * checks size and syntax, reads the header, then either the string table or the events, buses,
 * VCAs and parameters. The read helpers share one Reader, which keeps the first broken rule in the
 * caller's error string, and a last pass refuses duplicate GUIDs. Several fields may be read in a
 * row before one failed() check, but that check has to come before the values are used. writeBank
 * emits the member names the readers look for, so a new field needs a change on both sides.
 * drivenFactor then maps a parameter's value to the volume or pitch factor that the bank
 * describes.
 */
#include "platform/fmod/BankFormat.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string_view>

namespace plat::audio {

// The "magic" member holds one of these two texts and decides which layout the rest of the file
// has. parseBank compares it exactly, case included.
const char* const kBankMagic = "VANTU-AUDIO-BANK";
const char* const kStringsBankMagic = "VANTU-AUDIO-STRINGS";

namespace {

using Value = rapidjson::Value;

// Two braces, 32 hex digits and 4 dashes: 2 + 32 + 4 = 38, without a terminating NUL.
constexpr size_t kGuidTextLength = 38;
// Counted with the opening brace at 0: the first eight digits fill 1 to 8, so the first dash
// stands at 9, and each group of four digits moves the next one on by 5.
constexpr int kGuidGroupEnds[] = {9, 14, 19, 24}; // positions of the dashes
constexpr int kMaxReleaseMs = 10000;
// One day, 86,400,000 ms, which still fits a 32-bit int.
constexpr int kMaxLengthMs = 24 * 3600 * 1000;

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers must test the sign before
// using the result.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the members of one JSON object, remembering the first rule broken.
class Reader
{
public:
    // Keeps a reference, not a copy: the string must outlive the Reader and must be empty at the
    // start, because any text in it counts as a failure.
    explicit Reader(std::string& error) : m_error(error) {}

    bool failed() const { return !m_error.empty(); }

    // Returns false in every case, so a caller can write "return r.fail(...)". Later failures do
    // not replace the first message, which is the one nearest to the cause.
    bool fail(const std::string& where, const char* what)
    {
        if (m_error.empty())
            m_error = where + ": " + what;
        return false;
    }

    // Null means the member is absent, and this is an error only when it is required. The object
    // must already be known to be a JSON object, as FindMember demands it. The result points into
    // the parsed document and is valid only as long as that lives.
    const Value* member(const Value& object, const char* name, const std::string& where, bool required)
    {
        const auto it = object.FindMember(name);
        if (it == object.MemberEnd())
        {
            if (required)
                fail(where, (std::string("missing \"") + name + "\"").c_str());
            return nullptr;
        }
        return &it->value;
    }

    // An absent optional member counts as success and leaves out as it was, so the defaults of the
    // data structures survive. The other typed readers below follow the same rule.
    bool text(const Value& object, const char* name, const std::string& where, bool required, std::string& out,
              size_t maxBytes = kBankMaxPathBytes)
    {
        const Value* v = member(object, name, where, required);
        // For a required member the failure has already been recorded by member(), so only the
        // result is left to give.
        if (!v)
            return !required;
        if (!v->IsString())
            return fail(where + "." + name, "not a string");
        if (v->GetStringLength() > maxBytes)
            return fail(where + "." + name, "too long");
        // JSON may carry an escaped NUL inside a string; it would cut the text short wherever it
        // is later used as a C string.
        if (std::memchr(v->GetString(), '\0', v->GetStringLength()))
            return fail(where + "." + name, "holds a NUL");
        out.assign(v->GetString(), v->GetStringLength());
        return true;
    }

    bool boolean(const Value& object, const char* name, const std::string& where, bool& out)
    {
        const Value* v = member(object, name, where, false);
        if (!v)
            return true;
        if (!v->IsBool())
            return fail(where + "." + name, "not a boolean");
        out = v->GetBool();
        return true;
    }

    bool number(const Value& object, const char* name, const std::string& where, float& out)
    {
        const Value* v = member(object, name, where, false);
        if (!v)
            return true;
        if (!v->IsNumber())
            return fail(where + "." + name, "not a number");
        const double d = v->GetDouble();
        // The limit lies just under the largest float (about 3.4e38), so the narrowing cast below
        // cannot overflow to infinity.
        if (!std::isfinite(d) || std::fabs(d) > 3.0e38)
            return fail(where + "." + name, "not a finite number");
        out = static_cast<float>(d);
        return true;
    }

    bool integer(const Value& object, const char* name, const std::string& where, int minimum, int maximum, int& out)
    {
        const Value* v = member(object, name, where, false);
        if (!v)
            return true;
        // IsInt is false for a number written with a fraction, such as 3.0, and for one that does
        // not fit 32 bits.
        if (!v->IsInt())
            return fail(where + "." + name, "not an integer");
        if (v->GetInt() < minimum || v->GetInt() > maximum)
            return fail(where + "." + name, "out of range");
        out = v->GetInt();
        return true;
    }

    // present reports whether the member exists, even when its text is then refused. A refused
    // text leaves out all zero, because parseGuid clears it first.
    bool guid(const Value& object, const char* name, const std::string& where, bool required, FMOD_GUID& out,
              bool* present = nullptr)
    {
        const Value* v = member(object, name, where, required);
        if (present)
            *present = v != nullptr;
        if (!v)
            return !required;
        if (!v->IsString() || !parseGuid(v->GetString(), v->GetStringLength(), out))
            return fail(where + "." + name, "not a GUID \"{8-4-4-4-12}\"");
        return true;
    }

    // Null stands both for an absent array and for a bad one. A caller that must tell them apart
    // has to ask failed() afterwards.
    const Value* array(const Value& object, const char* name, const std::string& where, size_t maxItems)
    {
        const Value* v = member(object, name, where, false);
        if (!v)
            return nullptr;
        if (!v->IsArray())
        {
            fail(where + "." + name, "not an array");
            return nullptr;
        }
        if (v->Size() > maxItems)
        {
            fail(where + "." + name, "too many entries");
            return nullptr;
        }
        return v;
    }

private:
    std::string& m_error;
};

// Builds the place named in error messages: "bank", "events" and 3 give "bank.events[3]".
std::string indexed(const std::string& where, const char* name, size_t i)
{
    return where + "." + name + "[" + std::to_string(i) + "]";
}

bool prefixed(const std::string& path, const char* prefix)
{
    // Searching backwards from position 0 can match only at the very start, so the rest of a long
    // path is not scanned.
    return path.rfind(prefix, 0) == 0;
}

// Sound paths stay inside the data folder: relative, no "..", no backslash tricks.
bool safeRelativePath(const std::string& path)
{
    // Refusing every colon also rules out drive prefixes such as "C:".
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // The bound includes size() so that a trailing separator yields an empty last part and is
    // refused. For "a/" the first part is "a", start becomes 2, and the second part is empty.
    while (start <= path.size())
    {
        // Both slash kinds separate parts on every platform, so "a\..\b" is caught just like
        // "a/../b".
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == ".." || part.empty())
            return false;
        start = end + 1;
    }
    return true;
}

// "drives": "volume" or "pitch", with the factors "low" at min and "high" at max.
bool readDrive(Reader& r, const Value& v, const std::string& where, ParameterData& p)
{
    std::string drive;
    r.text(v, "drives", where, false, drive);
    // Without a drive, "low" and "high" are not looked at and the parameter stays as it is.
    if (r.failed() || drive.empty())
        return !r.failed();
    // Starts at Volume to skip None, whose name is the empty text. An unknown name leaves drives
    // at None, which the check below reports.
    for (int d = int(ParameterDrive::Volume); d < int(ParameterDrive::Count); ++d)
        if (drive == parameterDriveName(ParameterDrive(d)))
            p.drives = ParameterDrive(d);
    if (p.drives == ParameterDrive::None)
        return r.fail(where + ".drives", "neither \"volume\" nor \"pitch\"");
    r.number(v, "low", where, p.low);
    r.number(v, "high", where, p.high);
    if (r.failed())
        return false;
    const bool volume = p.drives == ParameterDrive::Volume;
    const float limit = volume ? kBankMaxDrivenVolume : kBankMaxDrivenPitch;
    // A volume factor may be 0, which is silence, but a pitch factor must stay above 0. Nothing
    // asks for low <= high, so a factor may fall as the parameter rises.
    auto inRange = [&](float f) { return std::isfinite(f) && f <= limit && (volume ? f >= 0.0f : f > 0.0f); };
    if (!inRange(p.low) || !inRange(p.high))
        return r.fail(where, volume ? "needs volume factors from 0 to 16" : "needs pitch factors above 0, to 16");
    return true;
}

// Reads one parameter of an event or of the bank. Where members are read without a check in
// between, the first error is kept and failed() is asked once before the values are compared.
bool readParameter(Reader& r, const Value& v, const std::string& where, ParameterData& p)
{
    if (!v.IsObject())
        return r.fail(where, "not an object");
    r.text(v, "name", where, true, p.name);
    if (!r.failed() && p.name.empty())
        return r.fail(where + ".name", "empty");
    if (const Value* id = r.member(v, "id", where, false))
    {
        // Size is tested before the two elements are touched; indexing past the end of a RapidJSON
        // array is not allowed.
        if (!id->IsArray() || id->Size() != 2 || !(*id)[0].IsUint() || !(*id)[1].IsUint())
            return r.fail(where + ".id", "not two unsigned integers");
        p.id.data1 = (*id)[0].GetUint();
        p.id.data2 = (*id)[1].GetUint();
    }
    r.number(v, "min", where, p.minimum);
    r.number(v, "max", where, p.maximum);
    // Must stand between reading "min" and reading "default": a parameter with min 2 and no
    // default then starts at 2.
    p.defaultValue = p.minimum;
    r.number(v, "default", where, p.defaultValue);
    r.integer(v, "type", where, 0, FMOD_STUDIO_PARAMETER_MAX - 1, p.type);
    // Reader::integer works on int only. The lower bound of 0 makes the cast to unsigned below
    // lossless.
    int flags = 0;
    r.integer(v, "flags", where, 0, FMOD_STUDIO_PARAMETER_ALL_FLAGS, flags);
    p.flags = static_cast<unsigned int>(flags);
    if (r.failed())
        return false;
    // This also refuses min > max, since no default could then lie between them.
    if (!(p.minimum <= p.defaultValue && p.defaultValue <= p.maximum))
        return r.fail(where, "needs min <= default <= max");
    if (const Value* labels = r.array(v, "labels", where, kBankMaxItems))
    {
        for (rapidjson::SizeType i = 0; i < labels->Size(); ++i)
        {
            const Value& l = (*labels)[i];
            if (!l.IsString() || l.GetStringLength() > kBankMaxPathBytes)
                return r.fail(indexed(where, "labels", i), "not a short string");
            p.labels.emplace_back(l.GetString(), l.GetStringLength());
        }
        // Labels stand for whole steps with both ends counted: min 0 and max 2 need 2 - 0 + 1 = 3
        // labels. An empty list passes, and writeParameters writes just that for a parameter
        // without labels.
        if (!p.labels.empty() && p.maximum - p.minimum + 1.0f != static_cast<float>(p.labels.size()))
            return r.fail(where + ".labels", "needs one label per value from min to max");
    }
    return readDrive(r, v, where, p);
}

bool readUserProperty(Reader& r, const Value& v, const std::string& where, UserPropertyData& u)
{
    if (!v.IsObject())
        return r.fail(where, "not an object");
    r.text(v, "name", where, true, u.name);
    std::string type;
    r.text(v, "type", where, true, type);
    const Value* value = r.member(v, "value", where, true);
    // Has to come before value is used: the pointer is null when "value" is missing.
    if (r.failed())
        return false;
    // The declared type must agree with the JSON value. An "int" given as 2.0 is refused, while a
    // "float" given as 2 is accepted, because IsNumber covers integers too.
    if (type == "int" && value->IsInt())
    {
        u.type = FMOD_STUDIO_USER_PROPERTY_TYPE_INTEGER;
        u.intValue = value->GetInt();
    }
    else if (type == "bool" && value->IsBool())
    {
        u.type = FMOD_STUDIO_USER_PROPERTY_TYPE_BOOLEAN;
        u.boolValue = value->GetBool();
    }
    else if (type == "float" && value->IsNumber() && std::isfinite(value->GetDouble()) &&
             std::fabs(value->GetDouble()) <= 3.0e38)
    {
        u.type = FMOD_STUDIO_USER_PROPERTY_TYPE_FLOAT;
        u.floatValue = static_cast<float>(value->GetDouble());
    }
    else if (type == "string" && value->IsString() && value->GetStringLength() <= kBankMaxPathBytes)
    {
        u.type = FMOD_STUDIO_USER_PROPERTY_TYPE_STRING;
        u.stringValue.assign(value->GetString(), value->GetStringLength());
    }
    else
        return r.fail(where, "type and value do not match (int, bool, float or string)");
    return true;
}

// Serves both the list inside an event and the one at the top of the bank.
bool readParameters(Reader& r, const Value& object, const std::string& where, std::vector<ParameterData>& out)
{
    const Value* list = r.array(object, "parameters", where, kBankMaxItems);
    if (!list)
        return !r.failed();
    // Names need to be unique only within one list, so an event and the bank may each have a
    // parameter of the same name.
    std::set<std::string> names;
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
    {
        ParameterData p;
        if (!readParameter(r, (*list)[i], indexed(where, "parameters", i), p))
            return false;
        if (!names.insert(p.name).second)
            return r.fail(indexed(where, "parameters", i), "duplicate name");
        out.push_back(std::move(p));
    }
    return true;
}

bool readEvent(Reader& r, const Value& v, const std::string& where, EventData& e)
{
    if (!v.IsObject())
        return r.fail(where, "not an object");
    r.text(v, "path", where, true, e.path);
    r.guid(v, "guid", where, true, e.guid);
    if (r.failed())
        return false;
    if (!prefixed(e.path, "event:/") && !prefixed(e.path, "snapshot:/"))
        return r.fail(where + ".path", "does not start with \"event:/\" or \"snapshot:/\"");
    // A single "sound" and a "sounds" list may both be given; the single one goes first, and the
    // list is appended to it.
    std::string one;
    if (r.member(v, "sound", where, false))
    {
        r.text(v, "sound", where, true, one);
        // When "sound" was not a proper string, an empty entry is added here, but the failed()
        // check below ends the read before the paths are looked at.
        e.sounds.push_back(one);
    }
    if (const Value* list = r.array(v, "sounds", where, kBankMaxItems))
    {
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
        {
            const Value& s = (*list)[i];
            if (!s.IsString() || s.GetStringLength() > kBankMaxPathBytes)
                return r.fail(indexed(where, "sounds", i), "not a short string");
            e.sounds.emplace_back(s.GetString(), s.GetStringLength());
        }
    }
    if (r.failed())
        return false;
    for (const std::string& s : e.sounds)
    {
        // Entries of "sounds" are taken straight from the array and not through Reader::text, so
        // the NUL test has to be made here.
        if (!safeRelativePath(s) || s.find('\0') != std::string::npos)
            return r.fail(where, (std::string("sound path \"") + s + "\" is not relative to the data folder").c_str());
    }
    r.boolean(v, "loop", where, e.loop);
    // The default for "oneshot" follows from "loop", so the order of these three lines matters. A
    // looping event is not a one-shot, and one that does not loop is, unless the file says
    // otherwise.
    e.oneshot = !e.loop;
    r.boolean(v, "oneshot", where, e.oneshot);
    r.boolean(v, "is3D", where, e.is3D);
    r.number(v, "minDistance", where, e.minDistance);
    r.number(v, "maxDistance", where, e.maxDistance);
    r.integer(v, "lengthMs", where, 0, kMaxLengthMs, e.lengthMs);
    r.number(v, "volume", where, e.volume);
    r.number(v, "pitch", where, e.pitch);
    r.integer(v, "releaseMs", where, 0, kMaxReleaseMs, e.releaseMs);
    r.text(v, "bus", where, false, e.bus);
    if (r.failed())
        return false;
    // Only both at once is refused. An event may be neither, with "loop" false and "oneshot"
    // false.
    if (e.loop && e.oneshot)
        return r.fail(where, "a looping event is not a one-shot");
    // Equal distances pass, a minimum of 0 does not.
    if (!(e.minDistance > 0.0f && e.minDistance <= e.maxDistance))
        return r.fail(where, "needs 0 < minDistance <= maxDistance");
    if (!(e.volume >= 0.0f) || !(e.pitch > 0.0f))
        return r.fail(where, "needs volume >= 0 and pitch > 0");
    if (!readParameters(r, v, where, e.parameters))
        return false;
    if (const Value* list = r.array(v, "userProperties", where, kBankMaxItems))
    {
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
        {
            UserPropertyData u;
            if (!readUserProperty(r, (*list)[i], indexed(where, "userProperties", i), u))
                return false;
            e.userProperties.push_back(std::move(u));
        }
    }
    // Catches a "userProperties" member that is not an array or is too long: array() gave null for
    // it, and the loop was simply skipped.
    return !r.failed();
}

// Appends the buses in file order. A parent is taken as text and not looked up here, so it may be
// listed after its child.
bool readBuses(Reader& r, const Value& root, BankData& bank)
{
    const Value* list = r.array(root, "buses", "bank", kBankMaxItems);
    if (!list)
        return !r.failed();
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
    {
        const std::string where = indexed("bank", "buses", i);
        const Value& v = (*list)[i];
        if (!v.IsObject())
            return r.fail(where, "not an object");
        BusData b;
        r.text(v, "path", where, true, b.path);
        r.guid(v, "guid", where, true, b.guid);
        r.text(v, "parent", where, false, b.parent);
        if (r.failed())
            return false;
        if (!prefixed(b.path, "bus:/"))
            return r.fail(where + ".path", "does not start with \"bus:/\"");
        if (b.path == "bus:/" && !b.parent.empty())
            return r.fail(where + ".parent", "the master bus has no parent");
        // After this every bus but the master names a parent, so code that walks upwards ends up
        // needing no case for a missing one.
        if (b.path != "bus:/" && b.parent.empty())
            b.parent = "bus:/";
        bank.buses.push_back(std::move(b));
    }
    return true;
}

// Reads the VCAs, each with the paths of the buses it lists; these are kept as text and not
// compared with bank.buses.
bool readVcas(Reader& r, const Value& root, BankData& bank)
{
    const Value* list = r.array(root, "vcas", "bank", kBankMaxItems);
    if (!list)
        return !r.failed();
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
    {
        const std::string where = indexed("bank", "vcas", i);
        const Value& v = (*list)[i];
        if (!v.IsObject())
            return r.fail(where, "not an object");
        VcaData c;
        r.text(v, "path", where, true, c.path);
        r.guid(v, "guid", where, true, c.guid);
        if (r.failed())
            return false;
        if (!prefixed(c.path, "vca:/"))
            return r.fail(where + ".path", "does not start with \"vca:/\"");
        if (const Value* buses = r.array(v, "buses", where, kBankMaxItems))
        {
            for (rapidjson::SizeType j = 0; j < buses->Size(); ++j)
            {
                const Value& b = (*buses)[j];
                if (!b.IsString() || b.GetStringLength() > kBankMaxPathBytes)
                    return r.fail(indexed(where, "buses", j), "not a short string");
                c.buses.emplace_back(b.GetString(), b.GetStringLength());
            }
        }
        // Tells an absent "buses" list, which is fine, from a malformed one, for which array()
        // also gave null.
        if (r.failed())
            return false;
        bank.vcas.push_back(std::move(c));
    }
    return true;
}

// Reads the table of a strings bank: each key is a GUID in text form and each value the path that
// belongs to it. Here the table is required, whereas the lists of an ordinary bank may be absent.
bool readStrings(Reader& r, const Value& root, BankData& bank)
{
    const Value* table = r.member(root, "strings", "bank", true);
    if (!table)
        return false;
    if (!table->IsObject())
        return r.fail("bank.strings", "not an object");
    if (table->MemberCount() > kBankMaxEvents * 4)
        return r.fail("bank.strings", "too many entries");
    // RapidJSON keeps repeated keys as separate members, so a GUID listed twice reaches the table
    // twice and is refused by checkUniqueGuids.
    for (auto it = table->MemberBegin(); it != table->MemberEnd(); ++it)
    {
        StringData s;
        const std::string key(it->name.GetString(), it->name.GetStringLength());
        if (!parseGuid(key.c_str(), key.size(), s.guid))
            return r.fail("bank.strings", "a key is not a GUID");
        if (!it->value.IsString() || it->value.GetStringLength() > kBankMaxPathBytes)
            return r.fail("bank.strings." + key, "not a short string");
        s.path.assign(it->value.GetString(), it->value.GetStringLength());
        bank.stringTable.push_back(std::move(s));
    }
    return true;
}

// GUIDs are unique across everything one bank defines.
bool checkUniqueGuids(Reader& r, const BankData& bank)
{
    // Holds the formatted text because a set needs an ordering. formatGuid gives one spelling per
    // GUID, so two that differ only in letter case in the file still collide.
    std::set<std::string> seen;
    auto add = [&](const FMOD_GUID& g, const std::string& what) {
        if (!seen.insert(formatGuid(g)).second)
            return r.fail(what, "duplicate GUID");
        return true;
    };
    // Paths are compared across events, buses and VCAs together.
    std::set<std::string> paths;
    auto addPath = [&](const std::string& p) {
        if (!paths.insert(p).second)
            return r.fail(p, "duplicate path");
        return true;
    };
    for (const EventData& e : bank.events)
        if (!add(e.guid, e.path) || !addPath(e.path))
            return false;
    for (const BusData& b : bank.buses)
        if (!add(b.guid, b.path) || !addPath(b.path))
            return false;
    for (const VcaData& c : bank.vcas)
        if (!add(c.guid, c.path) || !addPath(c.path))
            return false;
    // Only the GUIDs count here: two entries of a string table may carry the same path.
    for (const StringData& s : bank.stringTable)
        if (!add(s.guid, s.path))
            return false;
    return true;
}

} // namespace

// Accepts exactly the braced 8-4-4-4-12 form, in either letter case. The result is cleared first
// and assigned only at the end, so a failure leaves an all-zero GUID and never a half-read one.
bool parseGuid(const char* text, size_t length, FMOD_GUID& guid)
{
    guid = FMOD_GUID{};
    if (!text || length != kGuidTextLength || text[0] != '{' || text[kGuidTextLength - 1] != '}')
        return false;
    uint8_t bytes[16] = {};
    int nibble = 0;
    // Runs over positions 1 to 36, between the braces. Less the 4 dashes that makes 32 digits, so
    // nibble / 2 ends at 15, the last byte.
    for (size_t i = 1; i + 1 < kGuidTextLength; ++i)
    {
        const bool dashHere = std::find(std::begin(kGuidGroupEnds), std::end(kGuidGroupEnds), int(i)) !=
                              std::end(kGuidGroupEnds);
        if (dashHere)
        {
            if (text[i] != '-')
                return false;
            continue;
        }
        const int d = hexDigit(text[i]);
        if (d < 0)
            return false;
        // Two digits fill one byte, high half first: for "A3" the byte is 0x0A after the first
        // digit and 0xA3 after the second.
        bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] << 4 | d);
        ++nibble;
    }
    FMOD_GUID g{};
    // The text has the most significant byte first. Putting the fields together by shifts gives
    // the same numbers whatever the byte order of the machine.
    g.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, sizeof g.Data4);
    guid = g;
    return true;
}

// Writes the form parseGuid reads, always with upper-case digits and leading zeros, so equal GUIDs
// give equal texts.
std::string formatGuid(const FMOD_GUID& g)
{
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof text, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool sameGuid(const FMOD_GUID& a, const FMOD_GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// True only when the whole bank obeys the rules. On false, error names the first rule broken, and
// bank may hold what was read up to that point, so it must not be used.
bool parseBank(const char* bytes, size_t size, BankData& bank, std::string& error)
{
    bank = BankData{};
    // Must come before any read: text left from an earlier call would count as a failure and hide
    // the new message.
    error.clear();
    Reader r(error);
    if (size > kBankMaxFileBytes)
        return r.fail("bank", "larger than 16 MiB");
    // Tested before the JSON parse so that such a file gets a clear message instead of a syntax
    // error at its first byte. The size test keeps memcmp within the buffer.
    if (size >= 4 && std::memcmp(bytes, "RIFF", 4) == 0)
        return r.fail("bank", "a closed-format bank (RIFF), not ours");
    rapidjson::Document doc;
    // Iterative: deep nesting in a hostile file cannot exhaust the stack.
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(bytes, size);
    // Invalid UTF-8 is reported here too, because the encoding flag makes it a parse error.
    if (doc.HasParseError())
        return r.fail("bank", (std::string("not JSON (") + rapidjson::GetParseError_En(doc.GetParseError()) +
                               " at byte " + std::to_string(doc.GetErrorOffset()) + ")")
                                  .c_str());
    if (!doc.IsObject())
        return r.fail("bank", "not a JSON object");
    std::string magic;
    if (!r.text(doc, "magic", "bank", true, magic))
        return false;
    if (magic != kBankMagic && magic != kStringsBankMagic)
        return r.fail("bank.magic", "unknown format");
    bank.strings = magic == kStringsBankMagic;
    int version = 0;
    // The separate member() call makes "version" required, since Reader::integer lets an absent
    // member pass.
    if (!r.member(doc, "version", "bank", true) || !r.integer(doc, "version", "bank", 0, 1 << 30, version))
        return false;
    // Only the exact version is accepted, neither older nor newer ones.
    if (version != kBankVersion)
        return r.fail("bank.version", "unsupported version");
    r.text(doc, "name", "bank", false, bank.name);
    r.guid(doc, "guid", "bank", false, bank.guid, &bank.hasGuid);
    if (r.failed())
        return false;
    // A strings bank ends here; events, buses and the other lists in such a file are not read.
    if (bank.strings)
        return readStrings(r, doc, bank) && checkUniqueGuids(r, bank);
    if (const Value* events = r.array(doc, "events", "bank", kBankMaxEvents))
    {
        // The count was limited by array() just before, so a file cannot ask for an unbounded
        // reservation.
        bank.events.reserve(events->Size());
        for (rapidjson::SizeType i = 0; i < events->Size(); ++i)
        {
            EventData e;
            if (!readEvent(r, (*events)[i], indexed("bank", "events", i), e))
                return false;
            bank.events.push_back(std::move(e));
        }
    }
    // The first test catches an "events" member that was present but not a usable array. The rest
    // stops at the first reader that fails.
    if (r.failed() || !readBuses(r, doc, bank) || !readVcas(r, doc, bank) ||
        !readParameters(r, doc, "bank", bank.parameters))
        return false;
    // Last, because it needs every list complete to compare them with each other.
    return checkUniqueGuids(r, bank);
}

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void key(Writer& w, const char* k)
{
    w.Key(k);
}

void str(Writer& w, const char* k, const std::string& v)
{
    w.Key(k);
    w.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size()));
}

void guidMember(Writer& w, const char* k, const FMOD_GUID& g)
{
    str(w, k, formatGuid(g));
}

// Counterpart of readParameters. Floats are widened to double, which loses nothing, so the
// reader's cast can give the same value back.
void writeParameters(Writer& w, const std::vector<ParameterData>& params)
{
    key(w, "parameters");
    w.StartArray();
    for (const ParameterData& p : params)
    {
        w.StartObject();
        str(w, "name", p.name);
        key(w, "id");
        w.StartArray();
        w.Uint(p.id.data1);
        w.Uint(p.id.data2);
        w.EndArray();
        key(w, "min");
        w.Double(p.minimum);
        key(w, "max");
        w.Double(p.maximum);
        key(w, "default");
        w.Double(p.defaultValue);
        key(w, "type");
        w.Int(p.type);
        key(w, "flags");
        w.Uint(p.flags);
        key(w, "labels");
        w.StartArray();
        for (const std::string& l : p.labels)
            w.String(l.c_str(), static_cast<rapidjson::SizeType>(l.size()));
        w.EndArray();
        // Left out without a drive, as the reader ignores both factors then.
        if (p.drives != ParameterDrive::None)
        {
            str(w, "drives", parameterDriveName(p.drives));
            key(w, "low");
            w.Double(p.low);
            key(w, "high");
            w.Double(p.high);
        }
        w.EndObject();
    }
    w.EndArray();
}

void writeEvent(Writer& w, const EventData& e)
{
    // Indexed by FMOD's user property type, so the order must follow that enum. The assertion
    // below checks only the number of names, not their order.
    static const char* const kTypeNames[] = {"int", "bool", "float", "string"};
    static_assert(std::size(kTypeNames) == FMOD_STUDIO_USER_PROPERTY_TYPE_STRING + 1);
    w.StartObject();
    str(w, "path", e.path);
    guidMember(w, "guid", e.guid);
    // Always written as a list, even for an event that was read from the single "sound" form.
    key(w, "sounds");
    w.StartArray();
    for (const std::string& s : e.sounds)
        w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
    w.EndArray();
    key(w, "loop");
    w.Bool(e.loop);
    key(w, "oneshot");
    w.Bool(e.oneshot);
    key(w, "is3D");
    w.Bool(e.is3D);
    key(w, "minDistance");
    w.Double(e.minDistance);
    key(w, "maxDistance");
    w.Double(e.maxDistance);
    // A negative length is left out because the reader accepts only 0 and above. Reading the file
    // back then keeps EventData's own default.
    if (e.lengthMs >= 0)
    {
        key(w, "lengthMs");
        w.Int(e.lengthMs);
    }
    key(w, "volume");
    w.Double(e.volume);
    key(w, "pitch");
    w.Double(e.pitch);
    key(w, "releaseMs");
    w.Int(e.releaseMs);
    str(w, "bus", e.bus);
    writeParameters(w, e.parameters);
    key(w, "userProperties");
    w.StartArray();
    for (const UserPropertyData& u : e.userProperties)
    {
        w.StartObject();
        str(w, "name", u.name);
        // A type outside the table becomes 0, which is written as "int" with intValue by the
        // default case below.
        const int type = u.type >= 0 && u.type <= FMOD_STUDIO_USER_PROPERTY_TYPE_STRING ? u.type : 0;
        str(w, "type", kTypeNames[type]);
        key(w, "value");
        switch (type)
        {
        case FMOD_STUDIO_USER_PROPERTY_TYPE_BOOLEAN: w.Bool(u.boolValue); break;
        case FMOD_STUDIO_USER_PROPERTY_TYPE_FLOAT: w.Double(u.floatValue); break;
        case FMOD_STUDIO_USER_PROPERTY_TYPE_STRING:
            w.String(u.stringValue.c_str(), static_cast<rapidjson::SizeType>(u.stringValue.size()));
            break;
        default: w.Int(u.intValue); break;
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

} // namespace

// Writes without checking, so the data should already obey the rules of parseBank. Numbers must be
// finite: RapidJSON's writer refuses NaN and infinity by default, which would leave a key without
// its value.
std::string writeBank(const BankData& bank)
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    str(w, "magic", bank.strings ? kStringsBankMagic : kBankMagic);
    key(w, "version");
    w.Int(kBankVersion);
    if (!bank.name.empty())
        str(w, "name", bank.name);
    if (bank.hasGuid)
        guidMember(w, "guid", bank.guid);
    if (bank.strings)
    {
        key(w, "strings");
        w.StartObject();
        for (const StringData& s : bank.stringTable)
        {
            const std::string g = formatGuid(s.guid);
            w.Key(g.c_str());
            w.String(s.path.c_str(), static_cast<rapidjson::SizeType>(s.path.size()));
        }
        w.EndObject();
    }
    else
    {
        key(w, "events");
        w.StartArray();
        for (const EventData& e : bank.events)
            writeEvent(w, e);
        w.EndArray();
        key(w, "buses");
        w.StartArray();
        for (const BusData& b : bank.buses)
        {
            w.StartObject();
            str(w, "path", b.path);
            guidMember(w, "guid", b.guid);
            // Of the buses that parseBank produced, only the master has no parent, and the reader
            // refuses a non-empty one there.
            if (!b.parent.empty())
                str(w, "parent", b.parent);
            w.EndObject();
        }
        w.EndArray();
        key(w, "vcas");
        w.StartArray();
        for (const VcaData& c : bank.vcas)
        {
            w.StartObject();
            str(w, "path", c.path);
            guidMember(w, "guid", c.guid);
            key(w, "buses");
            w.StartArray();
            for (const std::string& b : c.buses)
                w.String(b.c_str(), static_cast<rapidjson::SizeType>(b.size()));
            w.EndArray();
            w.EndObject();
        }
        w.EndArray();
        // The bank's own parameters, apart from those written inside each event.
        writeParameters(w, bank.parameters);
    }
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Gives the name used in the file, and "" for None or a value out of range, so the result is never
// null. The assertion stops the build when a drive is added without a name.
const char* parameterDriveName(ParameterDrive drive)
{
    static const char* const kNames[] = {"", "volume", "pitch"};
    static_assert(std::size(kNames) == size_t(ParameterDrive::Count));
    const int index = int(drive);
    return index >= 0 && index < int(ParameterDrive::Count) ? kNames[index] : "";
}

// Maps a parameter value linearly onto low to high. With min 0, max 10, low 0.5 and high 1.5, the
// value 2.5 gives t = 0.25 and the factor 0.75. Without a drive the factor is 1, which changes
// nothing when multiplied.
float drivenFactor(const ParameterData& p, float value)
{
    if (p.drives == ParameterDrive::None)
        return 1.0f;
    const float span = p.maximum - p.minimum;
    // Values outside the range are held at its ends, so 20 in that example gives 1.5. When min
    // equals max, t is 0 and the result is low, which avoids a division by zero.
    const float t = span > 0.0f ? std::clamp((value - p.minimum) / span, 0.0f, 1.0f) : 0.0f;
    return p.low + (p.high - p.low) * t;
}

} // namespace plat::audio
