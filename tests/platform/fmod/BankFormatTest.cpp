/*
 * Checks the bank text format from both sides: a full bank must survive writing and parsing, and
 * damaged ones must be refused with a message that names the cause. sampleBank supplies the valid
 * data, while bankWithEvent and kGoodEvent build small documents in which one event member is
 * wrong. The remaining tests cover the text form of GUIDs and the error strings. The tests share
 * no mutable state and can run in any order.
 */
#include "platform/fmod/BankFormat.h"
#include "platform/fmod/fmod_errors.h"
#include "platform/fmod/fmod_studio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace plat::audio;

namespace {

// Fills the nested structures with values that can be told apart, so a member dropped or swapped
// on the way through the text shows up. The VCA, the event and the second bus refer to buses by
// path, so those strings must match the bus entries.
BankData sampleBank()
{
    BankData b;
    b.name = "Master";
    b.buses.push_back({"bus:/", {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}, ""});
    b.buses.push_back({"bus:/sfx", {2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}}, "bus:/"});
    b.vcas.push_back({"vca:/all", {3, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}}, {"bus:/sfx"}});
    EventData e;
    e.path = "event:/sfx/shot";
    // The eight trailing bytes all differ, so a wrong byte order in the GUID text would fail the
    // comparison.
    e.guid = {4, 0xABCD, 0xEF01, {1, 2, 3, 4, 5, 6, 7, 8}};
    e.sounds = {"sfx/shot.wav", "sfx/shot2.ogg"};
    e.is3D = true;
    e.minDistance = 2.0f;
    e.maxDistance = 50.0f;
    e.volume = 0.75f;
    e.releaseMs = 30;
    e.bus = "bus:/sfx";
    ParameterData p;
    p.name = "size";
    p.id = {7, 9};
    p.minimum = 0.0f;
    // The range 0 to 2 has three whole values, matching the three labels below.
    p.maximum = 2.0f;
    p.defaultValue = 1.0f;
    p.flags = FMOD_STUDIO_PARAMETER_DISCRETE;
    p.labels = {"small", "medium", "large"};
    e.parameters.push_back(p);
    ParameterData d;
    d.name = "distance";
    d.maximum = 4.0f;
    // This parameter scales the volume from low to high over its range, whereas the first one
    // leaves drives alone and so covers the undriven case.
    d.drives = ParameterDrive::Volume;
    d.low = 1.0f;
    d.high = 0.25f;
    e.parameters.push_back(d);
    UserPropertyData u;
    u.name = "tag";
    u.type = FMOD_STUDIO_USER_PROPERTY_TYPE_STRING;
    u.stringValue = "loud";
    e.userProperties.push_back(u);
    b.events.push_back(e);
    return b;
}

// A minimal valid bank with one event whose members are replaced by eventBody.
std::string bankWithEvent(const std::string& eventBody)
{
    // eventBody is pasted in unescaped, without its own braces. Cases can therefore insert text
    // that is not JSON at all, such as a bare NaN.
    return std::string(R"({"magic":"VANTU-AUDIO-BANK","version":1,"events":[{)") + eventBody + "}]}";
}

// Holds the path and GUID only. Cases append a member starting with a comma, so the appended
// member is the one thing that can be refused.
const char* kGoodEvent = R"("path":"event:/a","guid":"{00000001-0000-0000-0000-000000000001}")";

} // namespace

TEST(AudioBankFormat, WrittenBankReadsBackWhole)
{
    const BankData b = sampleBank();
    const std::string json = writeBank(b);
    BankData r;
    std::string error;
    // ASSERT stops the test here, since the checks below index into r. The size checks further
    // down are ASSERTs for the same reason.
    ASSERT_TRUE(parseBank(json.data(), json.size(), r, error)) << error;
    EXPECT_EQ(r.name, "Master");
    ASSERT_EQ(r.buses.size(), 2u);
    EXPECT_EQ(r.buses[1].parent, "bus:/");
    ASSERT_EQ(r.vcas.size(), 1u);
    EXPECT_EQ(r.vcas[0].buses, std::vector<std::string>{"bus:/sfx"});
    ASSERT_EQ(r.events.size(), 1u);
    const EventData& e = r.events[0];
    EXPECT_EQ(e.path, "event:/sfx/shot");
    EXPECT_TRUE(sameGuid(e.guid, b.events[0].guid));
    EXPECT_EQ(e.sounds, b.events[0].sounds);
    EXPECT_TRUE(e.is3D);
    EXPECT_FLOAT_EQ(e.minDistance, 2.0f);
    EXPECT_FLOAT_EQ(e.volume, 0.75f);
    EXPECT_EQ(e.releaseMs, 30);
    ASSERT_EQ(e.parameters.size(), 2u);
    EXPECT_EQ(e.parameters[0].labels.size(), 3u);
    EXPECT_EQ(e.parameters[0].id.data2, 9u);
    EXPECT_EQ(e.parameters[0].drives, ParameterDrive::None);
    EXPECT_EQ(e.parameters[1].drives, ParameterDrive::Volume);
    EXPECT_FLOAT_EQ(e.parameters[1].high, 0.25f);
    // The range is 0 to 4 and the factors run from 1 to 0.25, so the value 2 lies halfway: 1 +
    // (0.25 - 1) * 0.5 = 0.625. The value 9 is treated as 4, which gives 0.25.
    EXPECT_FLOAT_EQ(drivenFactor(e.parameters[1], 2.0f), 0.625f) << "linear between min and max";
    EXPECT_FLOAT_EQ(drivenFactor(e.parameters[1], 9.0f), 0.25f) << "clamped to the range";
    EXPECT_FLOAT_EQ(drivenFactor(e.parameters[0], 2.0f), 1.0f) << "a plain parameter drives nothing";
    ASSERT_EQ(e.userProperties.size(), 1u);
    EXPECT_EQ(e.userProperties[0].stringValue, "loud");
    // Comparing the whole text also covers written members that have no check of their own, such
    // as a bus path or the label texts. It has to come before r is reused below.
    EXPECT_EQ(writeBank(r), json) << "the writer is deterministic";

    BankData strings;
    // Selects the other kind of bank, which maps GUIDs to paths and carries no events here.
    strings.strings = true;
    strings.stringTable.push_back({b.events[0].guid, "event:/sfx/shot"});
    const std::string s = writeBank(strings);
    // Parses into the same r, so the reference e into its events must not be used from here on.
    ASSERT_TRUE(parseBank(s.data(), s.size(), r, error)) << error;
    EXPECT_TRUE(r.strings);
    ASSERT_EQ(r.stringTable.size(), 1u);
    EXPECT_EQ(r.stringTable[0].path, "event:/sfx/shot");
}

TEST(AudioBankFormat, CorruptBanksAreRefusedWithTheirReason)
{
    // The limit applies to the whole path, so the 7 characters of the prefix push this one over it
    // by 7 bytes.
    const std::string longPath = "event:/" + std::string(kBankMaxPathBytes, 'x');
    struct Case
    {
        // The name only labels a failure, while reason is a fragment that must occur in the
        // parser's message. The input is a std::string because it may hold zero bytes, which a C
        // string would cut off.
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The first entry passes its length of 16 explicitly, as its text contains zero bytes and
    // would otherwise end after five. The two volume overflows differ: 1e999 is too large even for
    // a double and fails as JSON, while 1e300 fits a double but not a float and is reported as not
    // finite. Each duplicate case repeats one of GUID and path and varies the other, so only the
    // intended check can fire. The deep nesting case expects an ordinary refusal of 100000 open
    // brackets, not an exhausted stack.
    const Case cases[] = {
        {"closed format", std::string("RIFF\x10\0\0\0FEV FMT ", 16), "RIFF"},
        {"empty", "", "not JSON"},
        {"truncated", R"({"magic":"VANTU-AUDIO-BANK","version":1,"events":[{"path":"ev)", "not JSON"},
        {"not an object", "[1,2]", "not a JSON object"},
        {"unknown magic", R"({"magic":"OTHER","version":1})", "unknown format"},
        {"no magic", R"({"version":1})", "missing \"magic\""},
        {"future version", R"({"magic":"VANTU-AUDIO-BANK","version":2})", "unsupported version"},
        {"events not an array", R"({"magic":"VANTU-AUDIO-BANK","version":1,"events":{}})", "not an array"},
        {"event path without prefix", bankWithEvent(R"("path":"a","guid":"{00000001-0000-0000-0000-000000000001}")"),
         "event:/"},
        {"path too long",
         bankWithEvent("\"path\":\"" + longPath + R"(","guid":"{00000001-0000-0000-0000-000000000001}")"), "too long"},
        {"bad GUID", bankWithEvent(R"("path":"event:/a","guid":"{0000001-0000-0000-0000-000000000001}")"), "GUID"},
        {"parent sound path", bankWithEvent(std::string(kGoodEvent) + R"(,"sound":"../secret.wav")"), "relative"},
        {"nested parent path", bankWithEvent(std::string(kGoodEvent) + R"(,"sounds":["sfx/../../x.wav"])"), "relative"},
        {"absolute sound path", bankWithEvent(std::string(kGoodEvent) + R"(,"sound":"/etc/passwd")"), "relative"},
        {"drive sound path", bankWithEvent(std::string(kGoodEvent) + R"(,"sound":"C:\\x.wav")"), "relative"},
        {"NaN literal", bankWithEvent(std::string(kGoodEvent) + R"(,"volume":NaN)"), "not JSON"},
        {"huge number", bankWithEvent(std::string(kGoodEvent) + R"(,"volume":1e999)"), "not JSON"},
        {"float overflow", bankWithEvent(std::string(kGoodEvent) + R"(,"volume":1e300)"), "finite"},
        {"min above max", bankWithEvent(std::string(kGoodEvent) + R"(,"parameters":[{"name":"p","min":2,"max":1}])"),
         "min <= default <= max"},
        {"default out of range",
         bankWithEvent(std::string(kGoodEvent) + R"(,"parameters":[{"name":"p","min":0,"max":1,"default":3}])"),
         "min <= default <= max"},
        {"distance range", bankWithEvent(std::string(kGoodEvent) + R"(,"minDistance":5,"maxDistance":1)"),
         "minDistance"},
        {"unknown drive", bankWithEvent(std::string(kGoodEvent) + R"(,"parameters":[{"name":"p","drives":"reverb"}])"),
         "neither \"volume\" nor \"pitch\""},
        {"negative driven volume",
         bankWithEvent(std::string(kGoodEvent) + R"(,"parameters":[{"name":"p","drives":"volume","low":-1}])"),
         "volume factors"},
        {"zero driven pitch",
         bankWithEvent(std::string(kGoodEvent) + R"(,"parameters":[{"name":"p","drives":"pitch","high":0}])"),
         "pitch factors"},
        {"huge driven pitch",
         bankWithEvent(std::string(kGoodEvent) + R"(,"parameters":[{"name":"p","drives":"pitch","high":1000}])"),
         "pitch factors"},
        {"negative volume", bankWithEvent(std::string(kGoodEvent) + R"(,"volume":-1)"), "volume >= 0"},
        {"zero pitch", bankWithEvent(std::string(kGoodEvent) + R"(,"pitch":0)"), "pitch > 0"},
        {"wrong member type", bankWithEvent(std::string(kGoodEvent) + R"(,"loop":"yes")"), "not a boolean"},
        {"duplicate GUID",
         R"({"magic":"VANTU-AUDIO-BANK","version":1,"events":[{"path":"event:/a","guid":"{00000001-0000-0000-0000-000000000001}"},{"path":"event:/b","guid":"{00000001-0000-0000-0000-000000000001}"}]})",
         "duplicate GUID"},
        {"duplicate path",
         R"({"magic":"VANTU-AUDIO-BANK","version":1,"events":[{"path":"event:/a","guid":"{00000001-0000-0000-0000-000000000001}"},{"path":"event:/a","guid":"{00000001-0000-0000-0000-000000000002}"}]})",
         "duplicate path"},
        {"strings key not a GUID", R"({"magic":"VANTU-AUDIO-STRINGS","version":1,"strings":{"x":"event:/a"}})",
         "not a GUID"},
        {"deep nesting", bankWithEvent(std::string(kGoodEvent) + ",\"x\":" + std::string(100000, '[')), "not JSON"},
        {"invalid UTF-8", bankWithEvent(std::string(kGoodEvent) + ",\"x\":\"\xff\""), "not JSON"},
    };
    for (const Case& c : cases)
    {
        // Both are new for each case, so a message left by an earlier case cannot satisfy the
        // search.
        BankData b;
        std::string error;
        EXPECT_FALSE(parseBank(c.bytes.data(), c.bytes.size(), b, error)) << c.name;
        // Checking the reason as well shows that the input failed for the intended cause and not
        // for some unrelated mistake in the test text. EXPECT lets the remaining cases run after a
        // failure.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    // One byte over the limit. Blanks alone are not JSON either, so it is the "16 MiB" in the
    // message that proves the size check came first.
    std::string big(kBankMaxFileBytes + 1, ' ');
    BankData b;
    std::string error;
    EXPECT_FALSE(parseBank(big.data(), big.size(), b, error));
    EXPECT_NE(error.find("16 MiB"), std::string::npos) << error;
}

TEST(AudioBankFormat, GuidTextMustBeExactlyBracedHex)
{
    FMOD_GUID g;
    // Mixed letter case is accepted on input, while formatGuid writes capitals, as the comparison
    // below shows.
    ASSERT_EQ(FMOD_Studio_ParseID("{0123ABCD-4567-89ab-CDEF-0123456789AB}", &g), FMOD_OK);
    EXPECT_EQ(g.Data1, 0x0123ABCDu);
    EXPECT_EQ(g.Data2, 0x4567u);
    EXPECT_EQ(g.Data3, 0x89ABu);
    // Data4 spans the last two groups: CD and EF come from the fourth, then 01 to AB from the
    // fifth. Its first and last bytes therefore check both ends.
    EXPECT_EQ(g.Data4[0], 0xCDu);
    EXPECT_EQ(g.Data4[7], 0xABu);
    EXPECT_EQ(formatGuid(g), "{0123ABCD-4567-89AB-CDEF-0123456789AB}");
    // Each text breaks one rule, in order: empty, no braces, no closing brace, one digit too many,
    // a wrong separator, a letter beyond F, a trailing blank, and a plus sign, which a number
    // parser such as strtoul would accept.
    const char* bad[] = {"",
                         "0123ABCD-4567-89ab-CDEF-0123456789AB",
                         "{0123ABCD-4567-89ab-CDEF-0123456789AB",
                         "{0123ABCD-4567-89ab-CDEF-0123456789ABC}",
                         "{0123ABCD_4567-89ab-CDEF-0123456789AB}",
                         "{0123ABCG-4567-89ab-CDEF-0123456789AB}",
                         "{0123ABCD-4567-89ab-CDEF-0123456789AB} ",
                         "{+123ABCD-4567-89ab-CDEF-0123456789AB}"};
    for (const char* text : bad)
    {
        // Non-zero values are planted before each call, so the zeros expected afterwards prove
        // that a failed parse clears the output, and not that it was already clear.
        g.Data1 = 77;
        g.Data4[3] = 9;
        EXPECT_NE(FMOD_Studio_ParseID(text, &g), FMOD_OK) << text;
        EXPECT_EQ(g.Data1, 0u) << text;
        EXPECT_EQ(g.Data4[3], 0u) << text;
    }
    // A null text must give an error code too; the contents of g are not checked in this case.
    EXPECT_NE(FMOD_Studio_ParseID(nullptr, &g), FMOD_OK);
}

TEST(AudioBankFormat, ErrorTexts)
{
    EXPECT_STREQ(FMOD_ErrorString(FMOD_OK), "No errors.");
    // 81 and 82 lie on either side of the upper end of the known codes, and -1 lies below the
    // lower end. Codes outside the range must give the fallback text rather than index past a
    // table.
    EXPECT_STREQ(FMOD_ErrorString(81), "The length provided exceeds the allowable limit.");
    EXPECT_STREQ(FMOD_ErrorString(FMOD_ERR_INVALID_HANDLE), "The handle is invalid or stale.");
    EXPECT_STREQ(FMOD_ErrorString(82), "Unknown error.");
    EXPECT_STREQ(FMOD_ErrorString(-1), "Unknown error.");
}
