#pragma once
// A data folder with a master bank of test events (a 100 ms tone, a loop, a 3D loop, an event
// with a volume parameter, nested paths), a file manager on it, the runtime in its non-real-time
// mode capturing its mix, and traces collected; the manager under test is made by the test.

#include "rd/AudioMan.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "platform/fmod/AudioTestSupport.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vtest::audio {

class AudioManFixture : public AudioTest
{
public:
    static constexpr int kRate = 48000;
    static constexpr uint32_t kToneGuid = 10;
    static constexpr uint32_t kLoopGuid = 11;
    static constexpr uint32_t kSpatialGuid = 12;
    static constexpr uint32_t kParamGuid = 13;
    static constexpr const char* kTone = "event:/sfx/tone";
    static constexpr const char* kLoop = "event:/sfx/loop";
    static constexpr const char* kSpatial = "event:/sfx/spatial";
    static constexpr const char* kParam = "event:/sfx/param";

    static plat::audio::BankData masterBankData()
    {
        using plat::audio::EventData;
        plat::audio::BankData b;
        b.name = "Master";
        b.buses.push_back({"bus:/", guidOf(1), ""});
        b.buses.push_back({"bus:/sfx", guidOf(2), "bus:/"});
        b.vcas.push_back({"vca:/sfx", guidOf(3), {"bus:/sfx"}});
        EventData tone = event(kTone, kToneGuid, "sfx/tone.wav");
        tone.bus = "bus:/sfx";
        EventData loop = event(kLoop, kLoopGuid, "sfx/tone.wav");
        loop.loop = true;
        loop.oneshot = false;
        loop.bus = "bus:/sfx";
        EventData spatial = event(kSpatial, kSpatialGuid, "sfx/tone.wav");
        spatial.loop = true;
        spatial.oneshot = false;
        spatial.is3D = true;
        EventData param = event(kParam, kParamGuid, "sfx/tone.wav");
        param.loop = true;
        param.oneshot = false;
        plat::audio::ParameterData gain;
        gain.name = "gain";
        gain.id = {4, 5};
        gain.minimum = 0.0f;
        gain.maximum = 1.0f;
        gain.defaultValue = 1.0f;
        gain.drives = plat::audio::ParameterDrive::Volume;
        gain.low = 0.0f;
        gain.high = 1.0f;
        param.parameters.push_back(gain);
        b.events = {tone, loop, spatial, param};
        // Nested paths for the explorer's tree, listed out of order.
        b.events.push_back(event("event:/ui/menu/open", 20, ""));
        b.events.push_back(event("event:/ui/hud/pause", 21, ""));
        b.events.push_back(event("event:/ui/menu/close", 22, ""));
        plat::audio::ParameterData weather;
        weather.name = "weather";
        weather.minimum = 0.0f;
        weather.maximum = 2.0f;
        weather.labels = {"sun", "rain", "snow"};
        b.parameters.push_back(weather);
        return b;
    }

protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        m_files.init();
        m_files.setBasePath(m_root);
        // A 100 ms 1 kHz tone at half scale.
        writeFile(m_root + "/sfx/tone.wav", makeWav(kRate, 1, kRate / 10, 1000.0, 0.5));
        writeText(m_root + "/fmod/Master.bank", plat::audio::writeBank(masterBankData()));
        plat::audio::BankData strings;
        strings.strings = true;
        strings.name = "Master";
        strings.stringTable.push_back({guidOf(kToneGuid), kTone});
        writeText(m_root + "/fmod/Master.strings.bank", plat::audio::writeBank(strings));
        rs::traceHook = [this](const char* line) { m_traces.emplace_back(line); };
    }

    void TearDown() override
    {
        m_manager.reset();
        rs::traceHook = nullptr;
        rs::clearWarned();
        AudioTest::TearDown();
    }

    rd::AudioMan& manager()
    {
        if (!m_manager)
            m_manager = std::make_unique<rd::AudioMan>();
        return *m_manager;
    }

    rd::AudioMan& started()
    {
        rd::AudioMan& am = manager();
        am.init();
        EXPECT_NE(am.system, nullptr);
        return am;
    }

    // Frames of the framework's processes: "Sound Man" updates (and mixes) 10 ms each.
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            rs::updateProcesses(0.01);
    }

    // The captured mix, complete once the manager's runtime is released.
    Capture managerCapture()
    {
        if (m_manager)
            m_manager->release();
        return readCapture(m_capturePath);
    }

    size_t tracesWith(const std::string& text) const
    {
        return size_t(std::count_if(m_traces.begin(), m_traces.end(),
                                    [&](const std::string& t) { return t.find(text) != std::string::npos; }));
    }

    std::vector<std::string> playLog()
    {
        std::vector<std::string> out;
        for (const Vantu::Str& s : manager().playLog)
            out.emplace_back(s.c_str());
        return out;
    }

    Vantu::WinFileMgr m_files;
    std::unique_ptr<rd::AudioMan> m_manager;
    std::vector<std::string> m_traces;
};

} // namespace vtest::audio
