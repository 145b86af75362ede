#pragma once
// Sound files decoded once into float samples at the mixer's rate: WAV through SDL, Ogg Vorbis
// through stb_vorbis. A sound of n frames at rate r becomes exactly n x 48000 / r frames (rounded
// down), its end included. More than two channels are mixed down to stereo.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::audio {

constexpr int kMixRate = 48000;
constexpr size_t kMaxDecodedBytes = 256u << 20;
constexpr size_t kMaxSoundFileBytes = 256u << 20;

struct SoundData
{
    std::vector<float> samples; // interleaved
    int channels = 1;           // 1 or 2
    uint32_t frames = 0;
};

// False with the reason in error when the bytes are neither a WAV nor an Ogg Vorbis file we decode.
bool decodeSound(const uint8_t* bytes, size_t size, SoundData& sound, std::string& error);
bool decodeSoundFile(const std::string& path, SoundData& sound, std::string& error);

} // namespace plat::audio
