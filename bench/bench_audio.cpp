// The audio mixer: N voices (22.05 kHz mono 16-bit sounds, converted to 48 kHz at load) mixed
// into one 512-frame stereo block, against SDL_MixAudioFormat summing the same number of
// pre-converted stereo float blocks (the plain-sum floor). "deadline" is the block's share of
// its real-time budget (512 / 48000 s). The gliding variant gives every voice new gains before
// each block, so each block glides them all; its peer is the same plain sum.
//
// update_1000_commands: System::update applying 1,000 pending setter calls (a volume and a
// parameter on each of 1,000 playing instances, half of them also started again), in the
// non-real-time mode mixing one frame, so the figure is the command work. "frame" is its share of
// a 60 Hz frame.
//
// update_1024_instances_lock: System::update with 1,024 looping instances playing on a real
// output (SDL's dummy driver, whose thread mixes in real time), each given a new volume and
// parameter value per update. The figure is how long one update holds the output's lock, timed
// by this program's own SDL_LockAudioDevice and SDL_UnlockAudioDevice in front of SDL's (from
// the moment the lock is held, so waiting for the mixer is not counted). Its peer holds the lock
// of a device of its own for the least the rule leaves: one swap of two voice buffers each way.
// "update_us" is the whole update; the target keeps the hold within twice the peer's.

#include "platform/fmod/BankFormat.h"
#include "platform/fmod/Mixer.h"
#include "platform/fmod/Runtime.h"
#include "platform/fmod/SoundDecoder.h"
#include "platform/fmod/fmod_studio.hpp"
#include "support/BenchTargets.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// ---- The output lock's clock ----

using DeviceLockFn = void (*)(SDL_AudioDeviceID);

DeviceLockFn sdlDeviceLock(const char* name)
{
    return reinterpret_cast<DeviceLockFn>(dlsym(RTLD_NEXT, name));
}

// Counted only while a measured update runs, on the thread that runs it.
struct LockClock
{
    bool counting = false;
    int depth = 0;
    std::chrono::steady_clock::time_point since;
    std::chrono::nanoseconds held{0};
};
LockClock s_lockClock;

} // namespace

extern "C" void SDL_LockAudioDevice(SDL_AudioDeviceID dev)
{
    static const DeviceLockFn lock = sdlDeviceLock("SDL_LockAudioDevice");
    lock(dev);
    if (s_lockClock.counting && s_lockClock.depth++ == 0)
        s_lockClock.since = std::chrono::steady_clock::now();
}

extern "C" void SDL_UnlockAudioDevice(SDL_AudioDeviceID dev)
{
    static const DeviceLockFn unlock = sdlDeviceLock("SDL_UnlockAudioDevice");
    if (s_lockClock.counting && s_lockClock.depth > 0 && --s_lockClock.depth == 0)
        s_lockClock.held += std::chrono::steady_clock::now() - s_lockClock.since;
    unlock(dev);
}

namespace {

constexpr int kBlock = 512;
constexpr double kDeadlineSeconds = double(kBlock) / plat::audio::kMixRate;

const plat::audio::SoundData& sourceSound()
{
    static plat::audio::SoundData sound = [] {
        constexpr int kRate = 22050;
        constexpr int kFrames = kRate; // one second
        std::vector<uint8_t> wav(44 + kFrames * 2);
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                wav[at + i] = uint8_t(v >> (8 * i));
        };
        std::memcpy(&wav[0], "RIFF", 4);
        put32(4, uint32_t(wav.size() - 8));
        std::memcpy(&wav[8], "WAVEfmt ", 8);
        put32(16, 16);
        wav[20] = 1;
        wav[22] = 1;
        put32(24, kRate);
        put32(28, kRate * 2);
        wav[32] = 2;
        wav[34] = 16;
        std::memcpy(&wav[36], "data", 4);
        put32(40, kFrames * 2);
        for (int i = 0; i < kFrames; ++i)
        {
            const int16_t s = int16_t(12000 * std::sin(2 * M_PI * 440.0 * i / kRate));
            wav[44 + 2 * i] = uint8_t(s);
            wav[45 + 2 * i] = uint8_t(uint16_t(s) >> 8);
        }
        plat::audio::SoundData out;
        std::string error;
        plat::audio::decodeSound(wav.data(), wav.size(), out, error);
        return out;
    }();
    return sound;
}

void mixOurs(benchmark::State& state)
{
    const int voices = int(state.range(0));
    plat::audio::Mixer mixer(voices);
    for (int i = 0; i < voices; ++i)
    {
        mixer.startVoice(i, sourceSound(), true);
        plat::audio::Voice& v = mixer.voice(i);
        v.step = 1.0f + 0.001f * float(i % 7); // off-rate steps: every voice interpolates
        v.gainLeft = 0.5f;
        v.gainRight = 0.3f;
    }
    std::vector<float> out(kBlock * 2);
    for (auto _ : state)
    {
        mixer.mix(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["deadline"] = benchmark::Counter(double(state.iterations()) * kDeadlineSeconds,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same voices given new gains before every block, as a slider drag or a moving source does:
// every voice glides through each block.
void mixOursGliding(benchmark::State& state)
{
    const int voices = int(state.range(0));
    plat::audio::Mixer mixer(voices);
    for (int i = 0; i < voices; ++i)
    {
        mixer.startVoice(i, sourceSound(), true);
        mixer.voice(i).step = 1.0f + 0.001f * float(i % 7);
    }
    std::vector<float> out(kBlock * 2);
    int round = 0;
    for (auto _ : state)
    {
        const float swing = 0.1f * float(++round & 1);
        for (int i = 0; i < voices; ++i)
        {
            plat::audio::Voice& v = mixer.voice(i);
            v.gainLeft = 0.4f + swing;
            v.gainRight = 0.3f - swing;
        }
        mixer.mix(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["deadline"] = benchmark::Counter(double(state.iterations()) * kDeadlineSeconds,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void mixPeer(benchmark::State& state)
{
    const int voices = int(state.range(0));
    SDL_Init(0);
    // Each voice's block already converted to stereo float at the output rate.
    std::vector<std::vector<float>> blocks(size_t(voices), std::vector<float>(kBlock * 2));
    const plat::audio::SoundData& s = sourceSound();
    for (int i = 0; i < voices; ++i)
        for (int f = 0; f < kBlock; ++f)
            blocks[size_t(i)][2 * f] = blocks[size_t(i)][2 * f + 1] = s.samples[size_t((f + i) % int(s.frames))];
    std::vector<float> out(kBlock * 2);
    for (auto _ : state)
    {
        std::memset(out.data(), 0, out.size() * sizeof(float));
        for (const std::vector<float>& b : blocks)
            SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()), reinterpret_cast<const Uint8*>(b.data()),
                               AUDIO_F32SYS, kBlock * 2 * sizeof(float), SDL_MIX_MAXVOLUME / 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["deadline"] = benchmark::Counter(double(state.iterations()) * kDeadlineSeconds,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr int kCommands = 1000;

void writeFileBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

// A bank of one looping event, "event:/loop", with a "level" parameter driving its volume, under root.
void writeLoopBank(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    fs::create_directories(root / "fmod");
    fs::create_directories(root / "sfx");
    // A one-second looping tone, 16-bit mono at 48 kHz.
    std::vector<int16_t> pcm(48000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    std::vector<uint8_t> wav(44);
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::memcpy(&wav[0], "RIFF", 4);
    put(4, uint32_t(36 + pcm.size() * 2), 4);
    std::memcpy(&wav[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, 48000, 4);
    put(28, 96000, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&wav[36], "data", 4);
    put(40, uint32_t(pcm.size() * 2), 4);
    wav.insert(wav.end(), reinterpret_cast<uint8_t*>(pcm.data()), reinterpret_cast<uint8_t*>(pcm.data() + pcm.size()));
    writeFileBytes((root / "sfx/tone.wav").string(), wav.data(), wav.size());

    plat::audio::BankData bank;
    bank.name = "Bench";
    bank.buses.push_back({"bus:/", {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}, ""});
    plat::audio::EventData e;
    e.path = "event:/loop";
    e.guid = {2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
    e.sounds = {"sfx/tone.wav"};
    e.loop = true;
    e.oneshot = false;
    plat::audio::ParameterData p;
    p.name = "level";
    p.defaultValue = 1.0f;
    p.drives = plat::audio::ParameterDrive::Volume;
    p.low = 0.0f;
    e.parameters.push_back(p);
    bank.events.push_back(e);
    const std::string text = plat::audio::writeBank(bank);
    writeFileBytes((root / "fmod/Bench.bank").string(), text.data(), text.size());
}

void updateCommands(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "vantu-bench-audio";
    writeLoopBank(root);
    setenv("VANTU_AUDIO_NONREALTIME", "1", 1);
    FMOD::Studio::System* system = nullptr;
    FMOD::Studio::System::create(&system);
    system->initialize(1024, FMOD_STUDIO_INIT_NORMAL, FMOD_INIT_NORMAL, nullptr);
    FMOD::Studio::Bank* loaded = nullptr;
    system->loadBankFile((root / "fmod/Bench.bank").c_str(), FMOD_STUDIO_LOAD_BANK_NORMAL, &loaded);
    FMOD::Studio::EventDescription* d = nullptr;
    system->getEvent("event:/loop", &d);
    std::vector<FMOD::Studio::EventInstance*> instances(kCommands);
    for (FMOD::Studio::EventInstance*& i : instances)
    {
        d->createInstance(&i);
        i->start();
    }
    system->update();
    int round = 0;
    for (auto _ : state)
    {
        ++round;
        for (int i = 0; i < kCommands; ++i)
        {
            instances[size_t(i)]->setVolume(0.5f + 0.25f * float((i + round) & 1));
            instances[size_t(i)]->setParameterByName("level", float((i + round) % 10) / 10.0f);
            if ((i + round) % 2 == 0)
                instances[size_t(i)]->start();
        }
        system->update();
    }
    system->release();
    unsetenv("VANTU_AUDIO_NONREALTIME");
    fs::remove_all(root);
    state.counters["frame"] = benchmark::Counter(double(state.iterations()) * kFrameSeconds,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr int kLiveInstances = 1024;
constexpr int kChurn = 32; // instances ended, released and replaced before each update
constexpr int kLockedUpdates = 2000;
const int s_lockTarget = vantu_bench::addTarget("update_1024_instances_lock*", 2.0);

// The output's lock held during the call, in seconds; timed on the calling thread only.
template <class Call>
double lockHeldDuring(Call&& call)
{
    s_lockClock.held = std::chrono::nanoseconds(0);
    s_lockClock.depth = 0;
    s_lockClock.counting = true;
    call();
    s_lockClock.counting = false;
    return std::chrono::duration<double>(s_lockClock.held).count();
}

void updateLockOurs(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "vantu-bench-audio-lock";
    writeLoopBank(root);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    FMOD::Studio::System* system = nullptr;
    FMOD::Studio::System::create(&system);
    // Voices for the live instances and for those replaced while the ended ones still hold theirs.
    system->initialize(2 * kLiveInstances, FMOD_STUDIO_INIT_NORMAL, FMOD_INIT_NORMAL, nullptr);
    const plat::audio::Runtime* rt = plat::audio::runtime();
    if (!rt || rt->mode != plat::audio::OutputMode::Device)
    {
        system->release();
        fs::remove_all(root);
        state.SkipWithError("no audio device opened: no lock to time");
        return;
    }
    FMOD::Studio::Bank* loaded = nullptr;
    system->loadBankFile((root / "fmod/Bench.bank").c_str(), FMOD_STUDIO_LOAD_BANK_NORMAL, &loaded);
    FMOD::Studio::EventDescription* d = nullptr;
    system->getEvent("event:/loop", &d);
    std::vector<FMOD::Studio::EventInstance*> instances(kLiveInstances);
    for (FMOD::Studio::EventInstance*& i : instances)
    {
        d->createInstance(&i);
        i->start();
    }
    system->update();
    int round = 0;
    std::chrono::steady_clock::duration whole{0};
    for (auto _ : state)
    {
        ++round;
        for (int i = 0; i < kLiveInstances; ++i)
        {
            instances[size_t(i)]->setVolume(0.5f + 0.25f * float((i + round) & 1));
            instances[size_t(i)]->setParameterByName("level", float((i + round) % 10) / 10.0f);
        }
        for (int k = 0; k < kChurn; ++k)
        {
            FMOD::Studio::EventInstance*& i = instances[size_t((round * kChurn + k) % kLiveInstances)];
            i->stop(FMOD_STUDIO_STOP_IMMEDIATE);
            i->release();
            d->createInstance(&i);
            i->start();
        }
        const auto start = std::chrono::steady_clock::now();
        state.SetIterationTime(lockHeldDuring([&] { system->update(); }));
        whole += std::chrono::steady_clock::now() - start;
    }
    system->release();
    fs::remove_all(root);
    state.counters["update_us"] = std::chrono::duration<double, std::micro>(whole).count() /
                                  double(std::max<int64_t>(state.iterations(), 1));
}

void silenceCallback(void*, Uint8* stream, int length)
{
    std::memset(stream, 0, size_t(length));
}

void updateLockPeer(benchmark::State& state)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    {
        state.SkipWithError("no audio output");
        return;
    }
    SDL_AudioSpec want{};
    want.freq = plat::audio::kMixRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = plat::audio::kOutputBlockFrames;
    want.callback = &silenceCallback;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0)
    {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state.SkipWithError("no audio device opened: no lock to time");
        return;
    }
    SDL_PauseAudioDevice(device, 0);
    // A buffer of one entry per voice each way, as an update hands over (a swap costs the same
    // whatever the entries hold).
    std::vector<plat::audio::Voice> controls(2 * kLiveInstances), waiting(2 * kLiveInstances);
    std::vector<plat::audio::Voice> status(2 * kLiveInstances), written(2 * kLiveInstances);
    for (auto _ : state)
    {
        state.SetIterationTime(lockHeldDuring([&] {
            SDL_LockAudioDevice(device);
            status.swap(written);
            SDL_UnlockAudioDevice(device);
            SDL_LockAudioDevice(device);
            controls.swap(waiting);
            SDL_UnlockAudioDevice(device);
        }));
        benchmark::DoNotOptimize(controls.data());
        benchmark::DoNotOptimize(status.data());
    }
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace

// A fixed count of updates: the iteration's time is only the lock's share of each.
BENCHMARK(updateLockOurs)
    ->Name("update_1024_instances_lock:ours")
    ->Iterations(kLockedUpdates)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);
BENCHMARK(updateLockPeer)
    ->Name("update_1024_instances_lock:peer")
    ->Iterations(kLockedUpdates)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);
BENCHMARK(updateCommands)->Name("update_1000_commands:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(mixOurs)->Name("mix_512_frames:ours")->Arg(1)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(mixPeer)->Name("mix_512_frames:peer")->Arg(1)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(mixOursGliding)->Name("mix_512_frames_gliding:ours")->Arg(64)->Arg(1024);
BENCHMARK(mixPeer)->Name("mix_512_frames_gliding:peer")->Arg(64)->Arg(1024);
