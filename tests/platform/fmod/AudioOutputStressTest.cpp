// The audio runtime on a real output (SDL's dummy driver, whose thread mixes in real time) while
// the main thread starts, fades, stops and releases instances, plays core sounds and unloads and
// reloads the bank under the playing voices. The two threads share only the swapped voice
// buffers: the sanitizers watch for a race or for a sound freed while the mixer still reads it.

#include "AudioTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vtest::audio;

namespace {

constexpr int kStressRate = 48000;
constexpr int kStressVoices = 256;
constexpr int kStressRounds = 300;

class AudioOutputStress : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/audio/output-stress";
        std::filesystem::remove_all(m_root);
        writeFile(m_root + "/sfx/short.wav", makeWav(kStressRate, 1, kStressRate / 40, 1000.0, 0.2)); // 25 ms
        writeFile(m_root + "/sfx/loop.wav", makeWav(kStressRate, 2, kStressRate / 10, 500.0, 0.2));
        plat::audio::BankData b;
        b.name = "Stress";
        plat::audio::EventData loop = event("event:/loop", 11, "sfx/loop.wav");
        loop.loop = true;
        loop.oneshot = false;
        loop.releaseMs = 15;
        b.events = {event("event:/short", 10, "sfx/short.wav"), loop};
        writeText(m_root + "/fmod/Stress.bank", plat::audio::writeBank(b));
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(FMOD::Studio::System::create(&m_system), FMOD_OK);
        ASSERT_EQ(m_system->initialize(kStressVoices, FMOD_STUDIO_INIT_NORMAL, FMOD_INIT_NORMAL, nullptr), FMOD_OK);
        ASSERT_EQ(m_system->getCoreSystem(&m_core), FMOD_OK);
    }
    void TearDown() override
    {
        if (m_system)
            m_system->release();
    }
    FMOD::Studio::Bank* loadBank()
    {
        FMOD::Studio::Bank* bank = nullptr;
        EXPECT_EQ(m_system->loadBankFile((m_root + "/fmod/Stress.bank").c_str(), 0, &bank), FMOD_OK);
        return bank;
    }
    FMOD::Studio::EventInstance* instanceOf(const char* path)
    {
        FMOD::Studio::EventDescription* d = nullptr;
        FMOD::Studio::EventInstance* i = nullptr;
        if (m_system->getEvent(path, &d) == FMOD_OK)
            d->createInstance(&i);
        return i;
    }

    std::string m_root;
    FMOD::Studio::System* m_system = nullptr;
    FMOD::System* m_core = nullptr;
};

TEST_F(AudioOutputStress, UpdatesChangeEveryVoiceWhileTheDeviceMixes)
{
    FMOD::Studio::Bank* bank = loadBank();
    ASSERT_NE(bank, nullptr);
    FMOD::Sound* tone = nullptr;
    ASSERT_EQ(m_core->createSound((m_root + "/sfx/short.wav").c_str(), FMOD_2D, nullptr, &tone), FMOD_OK);
    std::vector<FMOD::Studio::EventInstance*> loops;
    std::vector<FMOD::Studio::EventInstance*> shots;
    for (int round = 0; round < kStressRounds; ++round)
    {
        // One-shots released at once: freed once they end.
        if (FMOD::Studio::EventInstance* s = instanceOf("event:/short"))
        {
            s->start();
            s->release();
            shots.push_back(s);
        }
        if (round % 3 == 0 && loops.size() < size_t(kStressVoices) / 2)
            if (FMOD::Studio::EventInstance* l = instanceOf("event:/loop"); l && l->start() == FMOD_OK)
                loops.push_back(l);
        for (size_t i = 0; i < loops.size(); ++i)
            loops[i]->setVolume(float((i + size_t(round)) % 4) / 4.0f);
        // Faded out, stopped at once, started again: every kind of change to a voice.
        if (round % 7 == 0 && !loops.empty())
            loops[size_t(round) % loops.size()]->stop(FMOD_STUDIO_STOP_ALLOWFADEOUT);
        if (round % 11 == 0 && !loops.empty())
            loops[size_t(round * 5) % loops.size()]->stop(FMOD_STUDIO_STOP_IMMEDIATE);
        if (round % 13 == 0 && !loops.empty())
            loops[size_t(round * 3) % loops.size()]->start();
        FMOD::Channel* channel = nullptr;
        if (m_core->playSound(tone, nullptr, false, &channel) == FMOD_OK && round % 2 == 0)
            channel->stop();
        // The bank goes with its sounds while their voices may still be mixed.
        if (round % 100 == 99)
        {
            ASSERT_EQ(bank->unload(), FMOD_OK);
            loops.clear();
            shots.clear();
            m_system->update();
            bank = loadBank();
            ASSERT_NE(bank, nullptr);
        }
        ASSERT_EQ(m_system->update(), FMOD_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (FMOD::Studio::EventInstance* l : loops)
    {
        l->stop(FMOD_STUDIO_STOP_IMMEDIATE);
        l->release();
    }
    // Every released instance ends and is freed within a few seconds of callbacks.
    const auto live = [&] {
        for (FMOD::Studio::EventInstance* i : shots)
            if (i->isValid())
                return true;
        for (FMOD::Studio::EventInstance* i : loops)
            if (i->isValid())
                return true;
        return false;
    };
    for (int n = 0; n < 500 && live(); ++n)
    {
        m_system->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(live());
}

} // namespace
