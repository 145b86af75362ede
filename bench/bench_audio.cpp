// The audio mixer: N voices (22.05 kHz mono 16-bit sounds, converted to 48 kHz at load) mixed
// into one 512-frame stereo block, against SDL_MixAudioFormat summing the same number of
// pre-converted stereo float blocks (the plain-sum floor). "deadline" is the block's share of
// its real-time budget (512 / 48000 s).

#include "platform/fmod/Mixer.h"
#include "platform/fmod/SoundDecoder.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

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

} // namespace

BENCHMARK(mixOurs)->Name("mix_512_frames:ours")->Arg(1)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(mixPeer)->Name("mix_512_frames:peer")->Arg(1)->Arg(64)->Arg(256)->Arg(1024);
