// The sound decoder against its sources: every rate and channel count of WAV and Ogg Vorbis
// comes out exactly as long as the rate conversion gives, its last frames still the source's;
// the game's own sounds keep their whole length; oversized streams are refused before decoding,
// or while decoding when they hold more than they claim.
#include "AudioTestSupport.h"

#include "platform/fmod/SoundDecoder.h"

#include "support/TestEnvironment.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

using plat::audio::SoundData;

namespace {

constexpr double kToneHz = 250.0;
constexpr double kTonePeak = 0.5;
// Frames at the end of a decoded sound whose samples are compared with the source's.
constexpr uint32_t kTailFrames = 480;

std::vector<uint8_t> readDecoderFixtureBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string decoderFixturePath(const std::string& name)
{
    return vtest::sourceDir() + "/tests/platform/fmod/fixtures/" + name;
}

// 8-bit unsigned PCM of the test tone (the one format whose silence is not zero).
std::vector<uint8_t> makeWavU8(int rate, int channels, int frames)
{
    std::vector<uint8_t> b = vtest::audio::wavHeader(rate, channels, 1, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double s = kTonePeak * std::sin(2.0 * M_PI * kToneHz * i / rate);
        for (int c = 0; c < channels; ++c)
            b.push_back(uint8_t(std::lround(128.0 + s * 127.0)));
    }
    return b;
}

enum class ToneSource
{
    Wav16,
    WavU8,
    Ogg,
};

struct DecoderLengthCase
{
    int rate;
    int channels;
    ToneSource source;
};

std::string describeLengthCase(const DecoderLengthCase& c)
{
    const char* kind = c.source == ToneSource::Ogg ? "Ogg" : c.source == ToneSource::WavU8 ? "WAV u8" : "WAV s16";
    return std::string(kind) + " " + std::to_string(c.rate) + " Hz x" + std::to_string(c.channels);
}

// The fixtures (tools/assets/make_test_oggs.py) hold the same tone as the WAVs made here, the
// stereo ones with the right channel at half the left.
std::vector<uint8_t> toneSourceBytes(const DecoderLengthCase& c, int frames)
{
    switch (c.source)
    {
    case ToneSource::Wav16: return vtest::audio::makeWav(c.rate, c.channels, frames, kToneHz, kTonePeak);
    case ToneSource::WavU8: return makeWavU8(c.rate, c.channels, frames);
    case ToneSource::Ogg:
        return readDecoderFixtureBytes(
            decoderFixturePath("tone_" + std::to_string(c.rate) + (c.channels == 2 ? "_stereo" : "_mono") + ".ogg"));
    }
    return {};
}

double toneRightShare(const DecoderLengthCase& c)
{
    return c.source == ToneSource::Ogg && c.channels == 2 ? 0.5 : 1.0;
}

// Ogg's lossy coding and the 8-bit steps stay within this of the tone.
double toneTolerance(const DecoderLengthCase& c)
{
    return c.source == ToneSource::Wav16 ? 0.015 : 0.03;
}

// The Ogg page's CRC (polynomial 0x04C11DB7, not reflected, starting at 0).
uint32_t oggCrc(const uint8_t* data, size_t size)
{
    constexpr uint32_t kPolynomial = 0x04C11DB7u;
    constexpr int kTopBitShift = 31;
    constexpr int kByteShift = 24;
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= uint32_t(data[i]) << kByteShift;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> kTopBitShift) ? (crc << 1) ^ kPolynomial : crc << 1;
    }
    return crc;
}

constexpr size_t kOggGranuleOffset = 6;
constexpr size_t kOggSerialOffset = 14;
constexpr size_t kOggCrcOffset = 22;
constexpr size_t kOggSegmentCountOffset = 26;
constexpr size_t kOggHeaderBytes = 27;
constexpr size_t kOggMaxSegment = 255;
constexpr uint8_t kOggLastPage = 0x04;

// The length of the Ogg page at page, header included.
size_t oggPageBytes(const std::vector<uint8_t>& ogg, size_t page)
{
    const size_t segments = ogg[page + kOggSegmentCountOffset];
    size_t bodyBytes = 0;
    for (size_t s = 0; s < segments; ++s)
        bodyBytes += ogg[page + kOggHeaderBytes + s];
    return kOggHeaderBytes + segments + bodyBytes;
}

void putLittleEndian(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Writes the CRC of the page at page after a change to it.
void sealOggPage(std::vector<uint8_t>& ogg, size_t page)
{
    const size_t pageBytes = oggPageBytes(ogg, page);
    std::memset(&ogg[page + kOggCrcOffset], 0, 4);
    putLittleEndian(ogg, page + kOggCrcOffset, oggCrc(&ogg[page], pageBytes), 4);
}

// Gives the last page of an Ogg file another granule position (its claimed length in frames).
void setLastGranule(std::vector<uint8_t>& ogg, uint64_t granule)
{
    size_t page = 0;
    for (size_t at = 0; at + 4 <= ogg.size(); ++at)
        if (std::memcmp(&ogg[at], "OggS", 4) == 0)
            page = at;
    ASSERT_LE(page + kOggHeaderBytes, ogg.size());
    ASSERT_EQ(page + oggPageBytes(ogg, page), ogg.size());
    putLittleEndian(ogg, page + kOggGranuleOffset, granule, 8);
    sealOggPage(ogg, page);
}

// Appends a page of one-byte packets to an Ogg stream.
void appendOggPage(std::vector<uint8_t>& ogg, uint32_t serial, uint32_t sequence, uint64_t granule, uint8_t flags,
                   uint8_t packet, size_t packets)
{
    const size_t page = ogg.size();
    ogg.resize(page + kOggHeaderBytes + 2 * packets);
    std::memcpy(&ogg[page], "OggS", 4);
    ogg[page + 4] = 0; // version
    ogg[page + 5] = flags;
    putLittleEndian(ogg, page + kOggGranuleOffset, granule, 8);
    putLittleEndian(ogg, page + kOggSerialOffset, serial, 4);
    putLittleEndian(ogg, page + kOggSerialOffset + 4, sequence, 4);
    ogg[page + kOggSegmentCountOffset] = uint8_t(packets);
    std::memset(&ogg[page + kOggHeaderBytes], 1, packets);
    std::memset(&ogg[page + kOggHeaderBytes + packets], packet, packets);
    sealOggPage(ogg, page);
}

constexpr int kLongStreamRate = 1000;
constexpr uint32_t kSilentPacketFrames = 256; // the fixture's blocks are 512 frames long
// The frames of a mono stream at kLongStreamRate that the decoded-size cap still lets through.
constexpr uint64_t kLongStreamCapFrames = (plat::audio::kMaxDecodedBytes / sizeof(float) - 2048) * kLongStreamRate /
                                          plat::audio::kMixRate;

// The 8 kHz mono fixture's headers, relabelled as kLongStreamRate, then silent packets (one byte:
// an audio packet of mode 0 whose floor is unused) for about eight times what the cap lets
// through, the last page claiming a length of one block: a file of a few hundred kilobytes.
std::vector<uint8_t> makeLongSilentOgg()
{
    const std::vector<uint8_t> fixture = readDecoderFixtureBytes(decoderFixturePath("tone_8000_mono.ogg"));
    if (fixture.empty())
        return {};
    const size_t commentPage = oggPageBytes(fixture, 0);
    const size_t audioPage = commentPage + oggPageBytes(fixture, commentPage);
    std::vector<uint8_t> ogg(fixture.begin(), fixture.begin() + ptrdiff_t(audioPage));
    constexpr size_t kRateInPage = kOggHeaderBytes + 1 + 12; // after the type, "vorbis" and version, channels
    putLittleEndian(ogg, kRateInPage, kLongStreamRate, 4);
    sealOggPage(ogg, 0);
    uint32_t serial = 0;
    for (int i = 0; i < 4; ++i)
        serial |= uint32_t(ogg[kOggSerialOffset + size_t(i)]) << (8 * i);

    const uint64_t packets = 8 * kLongStreamCapFrames / kSilentPacketFrames;
    const uint64_t pages = (packets + kOggMaxSegment - 1) / kOggMaxSegment;
    for (uint64_t p = 0; p < pages; ++p)
    {
        const bool last = p + 1 == pages;
        const uint64_t granule = last ? kSilentPacketFrames : (p + 1) * kOggMaxSegment * kSilentPacketFrames;
        appendOggPage(ogg, serial, uint32_t(2 + p), granule, last ? kOggLastPage : 0, 0, kOggMaxSegment);
    }
    return ogg;
}

// The largest single allocation while watching, where a sanitizer runtime lets us see them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
std::atomic<bool> s_watchingAllocations{false};
std::atomic<size_t> s_largestAllocation{0};

void noteAllocation(const volatile void*, size_t size)
{
    if (!s_watchingAllocations.load(std::memory_order_relaxed))
        return;
    size_t largest = s_largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !s_largestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed))
    {
    }
}

void noteFree(const volatile void*) {}

bool allocationsVisible()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
    return installed;
}

} // namespace

TEST(SoundDecoder, DecodedLengthIsExactAtEveryRateAndTheEndIsKept)
{
    std::vector<DecoderLengthCase> cases;
    for (int rate : {8000, 11025, 22050, 44100, 48000, 96000})
        for (int channels : {1, 2})
            for (ToneSource source : {ToneSource::Wav16, ToneSource::Ogg})
                cases.push_back({rate, channels, source});
    cases.push_back({22050, 1, ToneSource::WavU8});
    cases.push_back({44100, 2, ToneSource::WavU8});

    for (const DecoderLengthCase& c : cases)
    {
        SCOPED_TRACE(describeLengthCase(c));
        const int sourceFrames = c.rate / 10; // 0.1 s
        const std::vector<uint8_t> bytes = toneSourceBytes(c, sourceFrames);
        ASSERT_FALSE(bytes.empty());
        SoundData sound;
        std::string error;
        ASSERT_TRUE(plat::audio::decodeSound(bytes.data(), bytes.size(), sound, error)) << error;
        const uint32_t expected = uint32_t(uint64_t(sourceFrames) * plat::audio::kMixRate / uint64_t(c.rate));
        EXPECT_EQ(sound.frames, expected);
        ASSERT_EQ(sound.channels, c.channels);
        ASSERT_EQ(sound.samples.size(), size_t(sound.frames) * size_t(c.channels));

        // The last frames against the tone, up to the last one that lies before the source's end.
        const uint32_t inside = uint32_t(uint64_t(sourceFrames - 1) * plat::audio::kMixRate / uint64_t(c.rate));
        const uint32_t last = std::min(inside, sound.frames);
        double worst = 0.0;
        for (uint32_t j = last - kTailFrames; j < last; ++j)
        {
            const double want = kTonePeak * std::sin(2.0 * M_PI * kToneHz * j / plat::audio::kMixRate);
            worst = std::max(worst, std::fabs(sound.samples[size_t(j) * size_t(c.channels)] - want));
            if (c.channels == 2)
                worst = std::max(worst, std::fabs(sound.samples[size_t(j) * 2 + 1] - toneRightShare(c) * want));
        }
        EXPECT_LT(worst, toneTolerance(c));
    }
}

TEST(SoundDecoder, GameSoundsKeepTheirWholeLength)
{
    for (const char* name : {"die", "explode", "hit", "plasma", "rocket", "shotgun", "wall"})
    {
        SCOPED_TRACE(name);
        const std::string path = vtest::sourceDir() + "/res/sfx/" + name + ".wav";
        SDL_AudioSpec wavFormat{};
        uint8_t* pcm = nullptr;
        uint32_t length = 0;
        ASSERT_NE(SDL_LoadWAV(path.c_str(), &wavFormat, &pcm, &length), nullptr) << SDL_GetError();
        ASSERT_EQ(wavFormat.format, AUDIO_S16LSB);
        ASSERT_EQ(wavFormat.channels, 1);
        std::vector<int16_t> source(length / 2);
        std::memcpy(source.data(), pcm, source.size() * 2);
        SDL_FreeWAV(pcm);

        SoundData sound;
        std::string error;
        ASSERT_TRUE(plat::audio::decodeSoundFile(path, sound, error)) << error;
        EXPECT_EQ(sound.frames, uint32_t(uint64_t(source.size()) * plat::audio::kMixRate / uint64_t(wavFormat.freq)));
        // The last 10 ms are as loud as the source's last 10 ms.
        const size_t sourceTail = size_t(wavFormat.freq) / 100;
        double sourceSum = 0.0;
        for (size_t i = source.size() - sourceTail; i < source.size(); ++i)
            sourceSum += (source[i] / 32768.0) * (source[i] / 32768.0);
        const double sourceRms = std::sqrt(sourceSum / double(sourceTail));
        const double decodedRms = vtest::audio::rms(sound.samples, sound.samples.size() - kTailFrames,
                                                    sound.samples.size());
        EXPECT_NEAR(decodedRms, sourceRms, 0.1 * sourceRms + 1e-4);
    }
}

TEST(SoundDecoder, OversizedAndDamagedStreamsAreRefused)
{
    // An Ogg file of a few kilobytes whose stream claims 2^40 frames: refused before decoding.
    std::vector<uint8_t> ogg = readDecoderFixtureBytes(decoderFixturePath("tone_8000_mono.ogg"));
    ASSERT_FALSE(ogg.empty());
    setLastGranule(ogg, uint64_t(1) << 40);
    SoundData sound;
    std::string error;
    EXPECT_FALSE(plat::audio::decodeSound(ogg.data(), ogg.size(), sound, error));
    EXPECT_EQ(error, "decoded sound larger than 256 MiB");
    EXPECT_EQ(sound.frames, 0u);
    EXPECT_TRUE(sound.samples.empty());

    // One that claims a single block but holds eight times what the cap allows: refused while it
    // is decoded, holding no more than the cap's share of samples on the way.
    const std::vector<uint8_t> longer = makeLongSilentOgg();
    ASSERT_FALSE(longer.empty());
    ASSERT_LT(longer.size(), size_t(1) << 20);
    const bool watched = allocationsVisible();
    s_largestAllocation = 0;
    s_watchingAllocations = true;
    EXPECT_FALSE(plat::audio::decodeSound(longer.data(), longer.size(), sound, error));
    s_watchingAllocations = false;
    EXPECT_EQ(error, "decoded sound larger than 256 MiB");
    EXPECT_TRUE(sound.samples.empty());
    if (watched)
    {
        EXPECT_LT(s_largestAllocation.load(), 3 * kLongStreamCapFrames * sizeof(short)) << "decoded on past the cap";
    }

    const std::vector<uint8_t> whole = readDecoderFixtureBytes(decoderFixturePath("tone_8000_mono.ogg"));
    struct Bad
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> noChannels = vtest::audio::makeWav(22050, 1, 100, kToneHz, kTonePeak);
    noChannels[22] = 0; // the channel count
    const std::vector<Bad> bad = {
        {"Ogg header only", std::vector<uint8_t>(whole.begin(), whole.begin() + 58)},
        {"WAV without channels", noChannels},
        {"neither", {'A', 'B', 'C', 'D', 'E'}},
    };
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.what);
        error.clear();
        EXPECT_FALSE(plat::audio::decodeSound(b.bytes.data(), b.bytes.size(), sound, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(sound.samples.empty());
    }
}
