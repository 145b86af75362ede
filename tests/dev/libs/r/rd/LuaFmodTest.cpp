// The scripts' view of the audio runtime's banks, on the runtime's non-real-time mode with the
// test banks: a script that finds, plays and stops an event, the event list's limits (null
// slots, indexes, a capacity clamped to the block), exact paths, and handles that went stale
// when their bank was unloaded.

#include "rd/LuaFmod.h"
#include "rd/LuaScriptHost.h"

#include "dev/libs/r/rd/AudioManFixture.h"

#include <memory>
#include <string>
#include <vector>

using namespace vtest::audio;

namespace {

// Drives FMOD Studio objects from Lua chunks and reads the outcome back from Lua globals. The host
// collects error texts in a vector, and run() joins them into one string, so a test compares it
// with "" for success or searches it for a message. SetUp brings up the audio manager and a fresh
// Lua state, then gives scripts the globals play and bank. Tests step the audio with frames() and
// check both what the script counted and what was captured from the mix.
class FmodHost : public rd::LuaScriptHost
{
public:
    FmodHost() : rd::LuaScriptHost("fmod.lua", nullptr, "")
    {
        onError = [this](const std::string& text) { errors.push_back(text); };
    }
    std::vector<std::string> errors;
};

class LuaFmodTest : public AudioManFixture
{
protected:
    void SetUp() override
    {
        AudioManFixture::SetUp();
        // run() writes script variables into the shared state, not into the host, so without this
        // an earlier test's globals would still be there.
        rd::LuaScriptHost::closeGlobalState();
        m_host = std::make_unique<FmodHost>();
        ASSERT_EQ(run(""), "");
        // The play function below captures this reference, so the Lua state that holds it has to
        // close before the manager goes; TearDown keeps that order.
        rd::AudioMan& am = started();
        // play(path): how the test starts an event for the script (the binding plays nothing).
        rd::lua::pushOverloads(L(), [&am](const char* path) { am.play(path); });
        lua_setglobal(L(), "play");
        rd::luafmod::pushBank(L(), am.getMasterBank());
        lua_setglobal(L(), "bank");
    }
    void TearDown() override
    {
        m_host.reset();
        rd::LuaScriptHost::closeGlobalState();
        AudioManFixture::TearDown();
    }

    lua_State* L() { return rd::LuaScriptHost::getGlobalState().get(); }
    // Runs the code as the host's script, its variables kept in the globals: "" on success,
    // else the reported error text.
    std::string run(const std::string& code)
    {
        m_host->errors.clear();
        // A local _ENV redirects the chunk's free names: tone = e becomes _G.tone = e and outlives
        // the chunk, while real locals end with it.
        const std::string chunk = "local _ENV = _G " + code;
        m_host->loadText(chunk.data(), chunk.size());
        std::string out;
        for (const std::string& e : m_host->errors)
            out += e;
        return out;
    }
    std::string text(const char* name)
    {
        lua_getglobal(L(), name);
        const char* v = lua_tostring(L(), -1);
        // Copied before the pop, since Lua may collect the string afterwards. An unset global
        // reads as <nil>, distinct from the text nil that a script gets from tostring.
        std::string out = v ? v : "<nil>";
        lua_pop(L(), 1);
        return out;
    }

    std::unique_ptr<FmodHost> m_host;
};

// Sizes the list from the bank's own count, fills it through the raw pointer and leaves the
// globals tone and listed for later chunks. Sorting the paths makes the text independent of the
// bank's order.
const char* const kFindTone = R"(
    local n = bank:getEventCount()
    local list = EventList.new(n)
    local got = bank:getEventList(list:GetVoidPtr(), n)
    paths = {}
    for i = 0, got - 1 do
        local e = list:GetAt(i)
        paths[#paths + 1] = e:getPath()
        if e:getPath() == "event:/sfx/tone" then tone = e end
    end
    table.sort(paths)
    listed = n .. " " .. got .. " " .. table.concat(paths, ",")
)";

TEST_F(LuaFmodTest, AScriptPlaysAndStopsAnEvent)
{
    ASSERT_EQ(run(kFindTone), "");
    EXPECT_EQ(text("listed"), "7 7 event:/sfx/loop,event:/sfx/param,event:/sfx/spatial,event:/sfx/tone,"
                              "event:/ui/hud/pause,event:/ui/menu/close,event:/ui/menu/open");
    ASSERT_EQ(run("before = tone:getInstanceCount() play('event:/sfx/tone') playing = tone:getInstanceCount()"), "");
    EXPECT_EQ(text("before"), "0");
    EXPECT_EQ(text("playing"), "1");
    frames(5);
    // The result is a number, 0 being FMOD_OK. A released instance is freed once it has stopped,
    // so the count is read only after more frames.
    ASSERT_EQ(run("released = tone:releaseAllInstances()"), "");
    EXPECT_EQ(text("released"), "0");
    frames(15);
    ASSERT_EQ(run("after = tone:getInstanceCount()"), "");
    EXPECT_EQ(text("after"), "0") << "the released instance ended and was freed";

    const Capture mix = managerCapture();
    ASSERT_GT(mix.left.size(), size_t(kRate / 10));
    EXPECT_GT(rms(mix.left, 0, kRate / 20), 0.1) << "the tone was heard";
    // The tone may last a tenth of a second, with a hundredth more as margin.
    EXPECT_LE(audibleEnd(mix.left, 0.01f), size_t(kRate / 10 + kRate / 100)) << "and nothing after its end";
}

TEST_F(LuaFmodTest, EventListsKeepTheirLimits)
{
    plat::audio::BankData empty;
    empty.name = "Empty";
    writeText(m_root + "/fmod/Empty.bank", plat::audio::writeBank(empty));
    FMOD::Studio::Bank* emptyBank = nullptr;
    ASSERT_EQ(manager().system->loadBankFile((m_root + "/fmod/Empty.bank").c_str(), FMOD_STUDIO_LOAD_BANK_NORMAL,
                                             &emptyBank),
              FMOD_OK);
    rd::luafmod::pushBank(L(), emptyBank);
    lua_setglobal(L(), "empty");

    // Two slots cap a request for 100 at 2, and a capacity of -5 counts as 0, giving "2 0". That
    // second call leaves the slots as they were: two:GetAt(1) still has its path.
    ASSERT_EQ(run(R"(
        one = tostring(EventList.new():GetAt(0)) .. " " .. EventList.new():GetSize()
        local four = EventList.new(4)
        unfilled = 0
        for i = 0, 3 do if four:GetAt(i) == nil then unfilled = unfilled + 1 end end
        local two = EventList.new(2)
        clamped = bank:getEventList(two:GetVoidPtr(), 100) .. " " .. bank:getEventList(two:GetVoidPtr(), -5)
        secondPath = two:GetAt(1):getPath()
        emptyCounts = empty:getEventCount() .. " " .. empty:getEventList(EventList.new(0):GetVoidPtr(), 0)
        noNew = tostring(FMOD.EventDescription.new) .. " " .. tostring(FMOD.Bank.new)
    )"),
              "");
    EXPECT_EQ(text("one"), "nil 1");
    EXPECT_EQ(text("unfilled"), "4");
    EXPECT_EQ(text("clamped"), "2 0");
    EXPECT_EQ(text("secondPath").rfind("event:/", 0), 0u);
    EXPECT_EQ(text("emptyCounts"), "0 0");
    EXPECT_EQ(text("noNew"), "nil nil");

    // Four slots take indexes 0 to 3. Outside them is an error, whereas an unfilled slot inside
    // them reads as nil.
    for (const char* code : {"EventList.new(4):GetAt(4)", "EventList.new(4):GetAt(-1)", "EventList.new(-1)"})
    {
        SCOPED_TRACE(code);
        EXPECT_NE(run(code).find("out of range"), std::string::npos) << run(code);
    }
    EXPECT_NE(run("bank:getEventList(42, 1)").find(rd::lua::kNoMatchingCall), std::string::npos);
}

TEST_F(LuaFmodTest, StaleHandlesAreLuaErrors)
{
    ASSERT_EQ(run(kFindTone), "");
    // The Lua globals tone and bank survive the unload, so the calls below reach the binding with
    // handles that FMOD no longer accepts.
    ASSERT_EQ(manager().getMasterBank()->unload(), FMOD_OK);
    for (const char* code : {"tone:getPath()", "tone:getInstanceCount()", "tone:releaseAllInstances()",
                             "bank:getEventCount()", "bank:getEventList(EventList.new(2):GetVoidPtr(), 2)"})
    {
        SCOPED_TRACE(code);
        const std::string error = run(code);
        EXPECT_NE(error.find("FMOD: invalid handle (released or stale)"), std::string::npos) << error;
    }
}

} // namespace
