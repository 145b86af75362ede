/*
 * Builds inputs for audio tests, runs the runtime over them and turns what it mixed into numbers a
 * test can check. A test using the fixture writes sounds and calls startRuntime, then loadBank and
 * updates, and last capture, which releases the runtime before reading its file. The folder, the
 * capture path and the system pointer are shared by these steps through the fixture. rms and
 * audibleEnd then measure loudness and length on the captured samples. The definitions are inline
 * so that several test sources can include them.
 */
#pragma once
// Test data for the audio runtime: synthesised WAV files, banks written with the bank writer, a
// non-real-time runtime whose mix is captured to a WAV file and read back.

#include "platform/fmod/BankFormat.h"
#include "platform/fmod/fmod_studio.hpp"

#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vtest::audio {

// 16-bit PCM: a sine of the given frequency and peak (0..1), or silence at frequency 0.
std::vector<uint8_t> makeWav(int rate, int channels, int frames, double frequency, double peak);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeText(const std::string& path, const std::string& text);
FMOD_GUID guidOf(uint32_t n);

// Both vectors grow together, so left[i] and right[i] belong to the same frame. They stay empty
// when there was nothing to read.
struct Capture
{
    std::vector<float> left;
    std::vector<float> right;
};
Capture readCapture(const std::string& path);
double rms(const std::vector<float>& samples, size_t begin, size_t end);
// Index of the last sample louder than threshold, plus one (0 when all are quiet).
size_t audibleEnd(const std::vector<float>& samples, float threshold);

// A folder laid out as the data folder: fmod/ for banks, sfx/ for sounds. The runtime mixes
// kFramesPerUpdate frames at each update and captures them.
class AudioTest : public ::testing::Test
{
public:
    // At 48000 frames a second, 480 frames last 10 ms, so updates(100) covers one second.
    static constexpr int kFramesPerUpdate = 480; // 10 ms

protected:
    void SetUp() override;
    void TearDown() override;

    // Creates and initializes the runtime; false on failure.
    bool startRuntime(int maxChannels = 1024);
    void releaseRuntime();
    FMOD::Studio::Bank* loadBank(const plat::audio::BankData& bank, const std::string& file = "Test.bank");
    void updates(int count);
    Capture capture();

    std::string m_root;
    std::string m_capturePath;
    // Owned by the fixture: set by startRuntime, released and nulled by releaseRuntime. loadBank
    // and updates dereference it unchecked, so they need a started runtime.
    FMOD::Studio::System* m_system = nullptr;
};

plat::audio::EventData event(const std::string& path, uint32_t guid, const std::string& sound);

// ---- definitions ----

inline void put16(std::vector<uint8_t>& b, uint16_t v)
{
    // WAV fields are little-endian, so the low byte goes first: 0x1234 becomes 34 12.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline void putTag(std::vector<uint8_t>& b, const char* tag)
{
    // Copies exactly four characters and no terminator, which is why "fmt " carries a trailing
    // space.
    b.insert(b.end(), tag, tag + 4);
}

// The RIFF, format and data headers of a PCM WAV whose samples follow.
inline std::vector<uint8_t> wavHeader(int rate, int channels, int bytesPerSample, int frames)
{
    const uint32_t frameBytes = uint32_t(channels * bytesPerSample);
    const uint32_t dataBytes = uint32_t(frames) * frameBytes;
    std::vector<uint8_t> b;
    putTag(b, "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36. For 480
    // stereo 16-bit frames, dataBytes is 480 * 4 = 1920 and this field is 1956.
    put32(b, 36 + dataBytes);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, uint16_t(channels));
    put32(b, uint32_t(rate));
    put32(b, uint32_t(rate) * frameBytes);
    put16(b, uint16_t(frameBytes));
    put16(b, uint16_t(bytesPerSample * 8));
    putTag(b, "data");
    put32(b, dataBytes);
    return b;
}

inline std::vector<uint8_t> makeWav(int rate, int channels, int frames, double frequency, double peak)
{
    std::vector<uint8_t> b = wavHeader(rate, channels, 2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // The peak must stay within 0..1. At 0.5 the crest is 16383.5, rounded to 16384; at 1.5 it
        // would be 49151, which does not fit int16_t and would flip sign.
        const double s = frequency > 0 ? peak * std::sin(2.0 * M_PI * frequency * i / rate) : 0.0;
        for (int c = 0; c < channels; ++c)
            put16(b, uint16_t(int16_t(std::lround(s * 32767.0))));
    }
    return b;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Lets a test name a sound in a subfolder that does not exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text)
{
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline FMOD_GUID guidOf(uint32_t n)
{
    FMOD_GUID g{};
    // The whole of n goes into Data1, so different numbers give different GUIDs; Data4[7] repeats
    // just its low byte. The fixed middle fields keep guidOf(0) from being all zero.
    g.Data1 = n;
    g.Data2 = 0x1234;
    g.Data3 = 0x5678;
    g.Data4[7] = uint8_t(n);
    return g;
}

inline Capture readCapture(const std::string& path)
{
    Capture c;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The samples are taken to start at byte 44 as interleaved stereo floats, 8 bytes a frame. A
    // file of 3884 bytes thus gives 3840 / 8 = 480 frames, and an incomplete last frame is
    // dropped. A missing or shorter file gives an empty Capture.
    constexpr size_t kHeader = 44;
    if (bytes.size() < kHeader)
        return c;
    const size_t frames = (bytes.size() - kHeader) / 8;
    for (size_t i = 0; i < frames; ++i)
    {
        float lr[2];
        std::memcpy(lr, bytes.data() + kHeader + i * 8, 8);
        c.left.push_back(lr[0]);
        c.right.push_back(lr[1]);
    }
    return c;
}

inline double rms(const std::vector<float>& samples, size_t begin, size_t end)
{
    double sum = 0.0;
    // Clamping comes before the comparison, so a window that starts past the last sample returns 0
    // instead of dividing by zero or wrapping the unsigned difference.
    end = std::min(end, samples.size());
    if (end <= begin)
        return 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

inline size_t audibleEnd(const std::vector<float>& samples, float threshold)
{
    // Counting from one past the sample keeps the unsigned index from wrapping below zero. For {0,
    // 0.5, 0} and threshold 0.1 the result is 2.
    for (size_t i = samples.size(); i > 0; --i)
        if (std::fabs(samples[i - 1]) > threshold)
            return i;
    return 0;
}

inline void AudioTest::SetUp()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = vtest::tempRoot() + "/audio/" + info->test_suite_name() + "." + info->name();
    // Clears what an earlier run left, so an old capture cannot be mistaken for this test's
    // output.
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root + "/fmod");
    std::filesystem::create_directories(m_root + "/sfx");
    m_capturePath = m_root + "/capture.wav";
    // Both variables are set here so that they are in place before the test calls startRuntime.
    setenv("VANTU_AUDIO_NONREALTIME", std::to_string(kFramesPerUpdate).c_str(), 1);
    setenv("VANTU_AUDIO_CAPTURE", m_capturePath.c_str(), 1);
}

inline void AudioTest::TearDown()
{
    // Harmless after capture(), because releaseRuntime skips a null pointer. The variables are
    // cleared afterwards so that later tests in the process do not inherit them.
    releaseRuntime();
    unsetenv("VANTU_AUDIO_NONREALTIME");
    unsetenv("VANTU_AUDIO_CAPTURE");
}

inline bool AudioTest::startRuntime(int maxChannels)
{
    // Overwrites m_system, so a second start needs releaseRuntime first. If initialize fails the
    // pointer is kept, and TearDown releases it.
    if (FMOD::Studio::System::create(&m_system) != FMOD_OK)
        return false;
    return m_system->initialize(maxChannels, FMOD_STUDIO_INIT_LIVEUPDATE, FMOD_INIT_NORMAL, nullptr) == FMOD_OK;
}

inline void AudioTest::releaseRuntime()
{
    if (m_system)
        m_system->release();
    m_system = nullptr;
}

inline FMOD::Studio::Bank* AudioTest::loadBank(const plat::audio::BankData& bank, const std::string& file)
{
    const std::string path = m_root + "/fmod/" + file;
    writeText(path, plat::audio::writeBank(bank));
    FMOD::Studio::Bank* out = nullptr;
    // EXPECT is used because ASSERT cannot return from a function with a result; the test goes on
    // after a failed load, so it should check the pointer.
    EXPECT_EQ(m_system->loadBankFile(path.c_str(), FMOD_STUDIO_LOAD_BANK_NORMAL, &out), FMOD_OK) << path;
    return out;
}

inline void AudioTest::updates(int count)
{
    // A failed ASSERT leaves this helper only, not the test that called it.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(m_system->update(), FMOD_OK);
}

inline Capture AudioTest::capture()
{
    // This ends the session: another loadBank or updates needs a new startRuntime.
    releaseRuntime(); // the capture file is complete once the runtime is released
    return readCapture(m_capturePath);
}

inline plat::audio::EventData event(const std::string& path, uint32_t guid, const std::string& sound)
{
    plat::audio::EventData e;
    e.path = path;
    e.guid = guidOf(guid);
    // An empty name gives an event without sounds, not one with a blank entry.
    if (!sound.empty())
        e.sounds.push_back(sound);
    return e;
}

} // namespace vtest::audio
