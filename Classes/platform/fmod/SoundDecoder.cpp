/*
 * Turns the bytes of a WAV or Ogg Vorbis sound into interleaved float samples at the mixer's rate.
 * The first four bytes choose a decoder: SDL unpacks WAV data, while stb_vorbis yields 16-bit
 * samples chunk by chunk. Both paths end in one conversion step, which changes sample format,
 * channel count and rate through an SDL audio stream. Size limits are checked before the large
 * allocations they guard. Failure is reported as false plus a text in error, and the caller's
 * sound receives its samples only once the whole conversion has succeeded.
 */
#include "platform/fmod/SoundDecoder.h"

#include "platform/FileSystem.h"

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include <stb/stb_vorbis.h>

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace plat::audio {

namespace {

// The lower bound also keeps the rate divisions below away from zero and limits growth: at 1000 Hz
// one source frame becomes 48 mixer frames.
constexpr int kMinSourceRate = 1000;
constexpr int kMaxSourceRate = 384000;
constexpr int kMaxSourceChannels = 8;
// Silence put after the sound so the resampler's held-back block reaches the output; it covers
// that block at both the source's and the mixer's rate, and is trimmed off again.
constexpr uint64_t kTailPaddingFrames = 2048;
constexpr int kOggChunkFrames = 4096;
constexpr uint8_t kUnsignedSilence = 0x80;

// These deleters let unique_ptr release the C libraries' objects on each of the early returns
// below.
struct SdlFree
{
    void operator()(void* p) const { SDL_free(p); }
};
struct StreamFree
{
    void operator()(SDL_AudioStream* s) const { SDL_FreeAudioStream(s); }
};
struct VorbisClose
{
    void operator()(stb_vorbis* v) const { stb_vorbis_close(v); }
};

// What a sound of sourceFrames frames at rate becomes at the mixer's rate.
uint64_t mixFramesOf(uint64_t sourceFrames, int rate)
{
    // Multiplying before dividing keeps the precision, and the division rounds down: 1000 frames
    // at 22050 Hz give 2176. The rate must already have been checked, as zero would divide by
    // zero.
    return sourceFrames * uint64_t(kMixRate) / uint64_t(rate);
}

bool sourceFormatSupported(int channels, int rate, std::string& error)
{
    if (channels < 1 || channels > kMaxSourceChannels || rate < kMinSourceRate || rate > kMaxSourceRate)
    {
        error = "unsupported channel count or rate";
        return false;
    }
    return true;
}

// Both the source samples held while converting and the converted sound stay under the cap.
bool withinDecodedCap(uint64_t sourceFrames, int channels, int rate, size_t sourceSampleBytes, std::string& error)
{
    // The converted side can be far larger than the source: one 8-bit mono frame at 8000 Hz is 1
    // byte but becomes six floats, 24 bytes. Passing this check also means that convert's byte
    // count fits SDL's int lengths and its frame count fits uint32_t.
    const uint64_t outChannels = uint64_t(std::min(channels, 2));
    const uint64_t sourceBytes = sourceFrames * uint64_t(channels) * sourceSampleBytes;
    const uint64_t outBytes = (mixFramesOf(sourceFrames, rate) + kTailPaddingFrames) * outChannels * sizeof(float);
    if (sourceBytes > kMaxDecodedBytes || outBytes > kMaxDecodedBytes)
    {
        error = "decoded sound larger than 256 MiB";
        return false;
    }
    return true;
}

uint8_t silenceByte(SDL_AudioFormat format)
{
    // Unsigned 8-bit samples rest at their midpoint, so zero bytes there would be a full negative
    // swing, heard as a click. Signed and float samples are silent at zero.
    return format == AUDIO_U8 ? kUnsignedSilence : 0;
}

// Reads everything the stream holds into out from filled on, growing out as needed.
bool drainStream(SDL_AudioStream* stream, std::vector<float>& out, size_t& filled, std::string& error)
{
    for (;;)
    {
        const int available = SDL_AudioStreamAvailable(stream);
        if (available <= 0)
            return true;
        const size_t wanted = size_t(available) / sizeof(float);
        // SDL writes up to available bytes at the filled offset, so the vector must reach that far
        // before the call. filled counts float samples, not bytes or frames.
        if (out.size() < filled + wanted)
            out.resize(filled + wanted);
        const int got = SDL_AudioStreamGet(stream, out.data() + filled, available);
        if (got < 0)
        {
            error = std::string("cannot convert: ") + SDL_GetError();
            return false;
        }
        if (got == 0)
            return true;
        filled += size_t(got) / sizeof(float);
    }
}

// Converts interleaved source samples to float at the mixer's rate, at most stereo, exactly
// source frames x mixer rate / source rate frames long.
bool convert(SDL_AudioFormat format, int channels, int rate, const uint8_t* data, size_t bytes, SoundData& sound,
             std::string& error)
{
    if (!sourceFormatSupported(channels, rate, error))
        return false;
    const int outChannels = std::min(channels, 2);
    const size_t sourceFrameBytes = size_t(SDL_AUDIO_BITSIZE(format) / 8) * size_t(channels);
    // The division drops an incomplete last frame: 1003 bytes of 16-bit stereo make 250 frames,
    // and the 3 bytes left over are never handed to the stream.
    const uint64_t sourceFrames = bytes / sourceFrameBytes;
    if (!withinDecodedCap(sourceFrames, channels, rate, SDL_AUDIO_BITSIZE(format) / 8, error))
        return false;
    const uint64_t outFrames = mixFramesOf(sourceFrames, rate);
    std::unique_ptr<SDL_AudioStream, StreamFree> stream(
        SDL_NewAudioStream(format, uint8_t(channels), rate, AUDIO_F32SYS, uint8_t(outChannels), kMixRate));
    if (!stream)
    {
        error = std::string("cannot convert: ") + SDL_GetError();
        return false;
    }
    // The first term covers the block at the source's rate and the second covers it at the
    // mixer's. At 24000 Hz that is 2048 + 1024 = 3072 source frames, or about 6144 after
    // conversion.
    const uint64_t paddingFrames = kTailPaddingFrames + kTailPaddingFrames * uint64_t(rate) / uint64_t(kMixRate);
    const std::vector<uint8_t> padding(size_t(paddingFrames) * sourceFrameBytes, silenceByte(format));
    const size_t whole = size_t(sourceFrames) * sourceFrameBytes;
    std::vector<float> out;
    out.reserve(size_t(outFrames + kTailPaddingFrames) * size_t(outChannels));
    size_t filled = 0;
    // The order matters: the padding must follow the sound directly, and the flush makes the
    // stream convert what it still holds before it is drained. An empty sound skips the first put,
    // since its data pointer may be null.
    if ((whole > 0 && SDL_AudioStreamPut(stream.get(), data, int(whole)) != 0) ||
        SDL_AudioStreamPut(stream.get(), padding.data(), int(padding.size())) != 0 ||
        SDL_AudioStreamFlush(stream.get()) != 0)
    {
        error = std::string("cannot convert: ") + SDL_GetError();
        return false;
    }
    if (!drainStream(stream.get(), out, filled, error))
        return false;
    const size_t outSamples = size_t(outFrames) * size_t(outChannels);
    // Without this check the resize below would fill the missing end with zeros and hide the
    // shortfall.
    if (filled < outSamples)
    {
        error = "cannot convert: the rate conversion came up short";
        return false;
    }
    // Cuts off the converted padding. One second of 44100 Hz stereo keeps 48000 frames, thus 96000
    // samples.
    out.resize(outSamples);
    out.shrink_to_fit();
    sound.samples = std::move(out);
    sound.channels = outChannels;
    sound.frames = uint32_t(outFrames);
    return true;
}

bool decodeWav(const uint8_t* bytes, size_t size, SoundData& sound, std::string& error)
{
    SDL_AudioSpec wavFormat{};
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes, int(size));
    // The 1 tells SDL to close rw itself, on failure too, so it must not be closed here.
    if (!rw || !SDL_LoadWAV_RW(rw, 1, &wavFormat, &buffer, &length))
    {
        error = std::string("bad WAV: ") + SDL_GetError();
        return false;
    }
    std::unique_ptr<uint8_t, SdlFree> owned(buffer);
    return convert(wavFormat.format, wavFormat.channels, wavFormat.freq, buffer, length, sound, error);
}

// The stream's length is checked against the cap before anything is decoded, and the running
// total while decoding, so a small file that claims or holds a very long stream is refused early.
bool decodeOgg(const uint8_t* bytes, size_t size, SoundData& sound, std::string& error)
{
    int openError = 0;
    std::unique_ptr<stb_vorbis, VorbisClose> vorbis(stb_vorbis_open_memory(bytes, int(size), &openError, nullptr));
    if (!vorbis)
    {
        error = "bad Ogg Vorbis data";
        return false;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis.get());
    const int channels = info.channels;
    const int rate = int(info.sample_rate);
    if (!sourceFormatSupported(channels, rate, error))
        return false;
    // An unknown length passes the check as zero and reserves nothing, which leaves the limit to
    // the running total in the loop.
    const uint64_t declaredFrames = stb_vorbis_stream_length_in_samples(vorbis.get()); // 0 when unknown
    if (!withinDecodedCap(declaredFrames, channels, rate, sizeof(short), error))
        return false;
    std::vector<short> pcm;
    pcm.reserve(size_t(declaredFrames) * size_t(channels));
    std::vector<short> chunk(size_t(kOggChunkFrames) * size_t(channels));
    uint64_t frames = 0;
    for (;;)
    {
        // The size passed in counts shorts across all channels, but the result counts frames per
        // channel, hence the multiplication by channels when the chunk is appended.
        const int got = stb_vorbis_get_samples_short_interleaved(vorbis.get(), channels, chunk.data(),
                                                                 int(chunk.size()));
        if (got <= 0)
            break;
        frames += uint64_t(got);
        if (!withinDecodedCap(frames, channels, rate, sizeof(short), error))
            return false;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + ptrdiff_t(got) * channels);
    }
    // A stream that ends without an error and without frames is accepted as an empty sound. Once
    // some frames have been decoded, they are kept even if the stream then breaks off.
    if (frames == 0 && stb_vorbis_get_error(vorbis.get()) != VORBIS__no_error)
    {
        error = "bad Ogg Vorbis data";
        return false;
    }
    // Frees the decoder before the conversion allocates its own buffers, which lowers peak memory.
    vorbis.reset();
    return convert(AUDIO_S16SYS, channels, rate, reinterpret_cast<const uint8_t*>(pcm.data()),
                   pcm.size() * sizeof(short), sound, error);
}

} // namespace

bool decodeSound(const uint8_t* bytes, size_t size, SoundData& sound, std::string& error)
{
    // Clears what an earlier decode left, so a failure from here on leaves an empty sound rather
    // than an old one.
    sound = SoundData{};
    // Both decoders take the size as an int, so the second test keeps those casts valid even if
    // the file cap is raised.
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

// A failed read returns before decodeSound clears sound, so sound then keeps its previous
// contents.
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
            error = "cannot read it (" + plat::readErrorText(err) + ")";
        return false;
    }
    return decodeSound(bytes.data(), bytes.size(), sound, error);
}

} // namespace plat::audio
