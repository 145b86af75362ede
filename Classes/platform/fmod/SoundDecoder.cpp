#include "platform/fmod/SoundDecoder.h"

#include "platform/FileSystem.h"

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include <stb/stb_vorbis.h>

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace plat::audio {

namespace {

struct SdlFree
{
    void operator()(void* p) const { SDL_free(p); }
};
struct StreamFree
{
    void operator()(SDL_AudioStream* s) const { SDL_FreeAudioStream(s); }
};
struct CFree
{
    void operator()(void* p) const { std::free(p); }
};

// Converts interleaved source samples to float at the mixer's rate, at most stereo.
bool convert(SDL_AudioFormat format, int channels, int rate, const uint8_t* data, size_t bytes, SoundData& sound,
             std::string& error)
{
    if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000)
    {
        error = "unsupported channel count or rate";
        return false;
    }
    const int outChannels = channels > 2 ? 2 : channels;
    const int sourceFrameBytes = SDL_AUDIO_BITSIZE(format) / 8 * channels;
    const uint64_t sourceFrames = bytes / uint64_t(sourceFrameBytes);
    const uint64_t outFrames = sourceFrames * uint64_t(kMixRate) / uint64_t(rate) + 64;
    if (outFrames * outChannels * sizeof(float) > kMaxDecodedBytes)
    {
        error = "decoded sound larger than 256 MiB";
        return false;
    }
    std::unique_ptr<SDL_AudioStream, StreamFree> stream(
        SDL_NewAudioStream(format, uint8_t(channels), rate, AUDIO_F32SYS, uint8_t(outChannels), kMixRate));
    if (!stream)
    {
        error = std::string("cannot convert: ") + SDL_GetError();
        return false;
    }
    const size_t whole = size_t(sourceFrames) * size_t(sourceFrameBytes);
    if (SDL_AudioStreamPut(stream.get(), data, int(whole)) != 0 || SDL_AudioStreamFlush(stream.get()) != 0)
    {
        error = std::string("cannot convert: ") + SDL_GetError();
        return false;
    }
    const int available = SDL_AudioStreamAvailable(stream.get());
    sound.channels = outChannels;
    sound.samples.resize(size_t(available) / sizeof(float));
    const int got = available > 0 ? SDL_AudioStreamGet(stream.get(), sound.samples.data(), available) : 0;
    if (got < 0)
    {
        error = std::string("cannot convert: ") + SDL_GetError();
        return false;
    }
    sound.samples.resize(size_t(got) / sizeof(float));
    sound.frames = uint32_t(sound.samples.size() / size_t(outChannels));
    sound.samples.resize(size_t(sound.frames) * size_t(outChannels));
    return true;
}

bool decodeWav(const uint8_t* bytes, size_t size, SoundData& sound, std::string& error)
{
    SDL_AudioSpec wavFormat{};
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes, int(size));
    if (!rw || !SDL_LoadWAV_RW(rw, 1, &wavFormat, &buffer, &length))
    {
        error = std::string("bad WAV: ") + SDL_GetError();
        return false;
    }
    std::unique_ptr<uint8_t, SdlFree> owned(buffer);
    return convert(wavFormat.format, wavFormat.channels, wavFormat.freq, buffer, length, sound, error);
}

bool decodeOgg(const uint8_t* bytes, size_t size, SoundData& sound, std::string& error)
{
    int channels = 0;
    int rate = 0;
    short* output = nullptr;
    const int frames = stb_vorbis_decode_memory(bytes, int(size), &channels, &rate, &output);
    std::unique_ptr<short, CFree> owned(output);
    if (frames < 0 || !output || channels < 1)
    {
        error = "bad Ogg Vorbis data";
        return false;
    }
    return convert(AUDIO_S16SYS, channels, rate, reinterpret_cast<const uint8_t*>(output),
                   size_t(frames) * size_t(channels) * sizeof(short), sound, error);
}

} // namespace

bool decodeSound(const uint8_t* bytes, size_t size, SoundData& sound, std::string& error)
{
    sound = SoundData{};
    if (size > kMaxSoundFileBytes || size > size_t(INT32_MAX))
    {
        error = "file larger than 256 MiB";
        return false;
    }
    if (size >= 4 && std::memcmp(bytes, "OggS", 4) == 0)
        return decodeOgg(bytes, size, sound, error);
    if (size >= 4 && std::memcmp(bytes, "RIFF", 4) == 0)
        return decodeWav(bytes, size, sound, error);
    error = "neither a WAV nor an Ogg Vorbis file";
    return false;
}

bool decodeSoundFile(const std::string& path, SoundData& sound, std::string& error)
{
    std::vector<uint8_t> bytes;
    const int err = plat::readRegularFile(path, kMaxSoundFileBytes, bytes);
    if (err != 0)
    {
        // "cannot open" is what the core's callers take for a missing file.
        if (err == EFBIG)
            error = "file larger than 256 MiB";
        else if (err == ENOENT || err == ENOTDIR)
            error = "cannot open";
        else
            error = "cannot read it (" + plat::errorText(err) + ")";
        return false;
    }
    return decodeSound(bytes.data(), bytes.size(), sound, error);
}

} // namespace plat::audio
