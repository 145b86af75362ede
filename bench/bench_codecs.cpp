// The LZ codec against LZ4 (compress, decompress, ratio) on text, JSON and generated binary data,
// with memcpy as the ceiling; CRC-32/BZIP2 against Boost's crc_optimal of the same CRC, with
// zlib's (reflected, other) CRC-32 as a speed reference; Base64 encode and decode.

#include "rs/Base64.h"
#include "rs/Checksums.h"
#include "rs/LZ.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>
#include <lz4.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 1 MiB, the exact length of all three codec samples. It fits in an int, which the casts to int
// lengths below depend on, and the "1MiB" in the row names is plain text that has to be changed
// along with it.
constexpr size_t kSampleSize = 1u << 20;

// The fixed seed gives the same text on every run, so ratios can be compared between runs.
Bytes textSample()
{
    // Words listed twice, such as "the " and "walls ", are drawn twice as often as the others, 2
    // in 26 rather than 1 in 26.
    static const char* const words[] = {"the ",   "player ", "walks ", "through ", "a ",     "level ",  "whose ",
                                        "walls ", "are ",    "read ",  "from ",    "the ",   "pixels ", "of ",
                                        "an ",    "image, ", "and ",   "shoots ",  "imps, ", "blobs ",  "and ",
                                        "a ",     "boss.\n", "Soft ",  "walls ",   "break. "};
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < kSampleSize)
        s += words[rng() % std::size(words)];
    // The loop stops at or just past the target, so the last word may be cut short.
    s.resize(kSampleSize);
    return Bytes(s.begin(), s.end());
}

Bytes jsonSample()
{
    std::mt19937 rng(2);
    std::string s = "{\"entities\":[\n";
    // Two records in three are imps, since rng() % 3 is zero only one time in three.
    // std::to_string prints a double with six decimals, so a draw of 437 becomes 4.370000 and
    // every speed ends in a run of zeros that compresses well.
    while (s.size() < kSampleSize)
        s += "  {\"kind\":\"" + std::string(rng() % 3 ? "imp" : "blob") + "\",\"x\":" + std::to_string(rng() % 426) +
             ",\"y\":" + std::to_string(rng() % 240) + ",\"hp\":" + std::to_string(rng() % 100) +
             ",\"speed\":" + std::to_string((rng() % 1000) / 100.0) + "},\n";
    // The cut can fall inside a record and the array is never closed: this is input for a byte
    // codec, not for a JSON parser.
    s.resize(kSampleSize);
    return Bytes(s.begin(), s.end());
}

// Vertex-like records: positions on a grid, texture coordinates, a few colours, some noise.
Bytes binarySample()
{
    // Five 4-byte members make 20 bytes with no padding, so every byte copied out below has a
    // defined value.
    struct Vertex
    {
        float x, y, u, v;
        uint32_t colour;
    };
    std::mt19937 rng(3);
    Bytes out;
    out.reserve(kSampleSize);
    const uint32_t colours[] = {0xFFFFFFFFu, 0xFF2040C0u, 0x80FF0000u, 0xFF00FF00u};
    for (uint32_t i = 0; out.size() + sizeof(Vertex) <= kSampleSize; ++i)
    {
        // Record 130 gets x = (130 % 64) * 16 = 32, y = (130 / 64 % 64) * 16 = 32 and u = 0.
        // Positions repeat after 64 * 64 = 4096 records, or 81,920 bytes; v and the colour come
        // from the generator.
        const Vertex vx = {static_cast<float>(i % 64) * 16, static_cast<float>(i / 64 % 64) * 16,
                           static_cast<float>(i % 2), static_cast<float>(rng() % 8) / 8, colours[rng() % 4]};
        const auto* p = reinterpret_cast<const uint8_t*>(&vx);
        out.insert(out.end(), p, p + sizeof vx);
    }
    // 52,428 whole records fill 1,048,560 bytes; this adds the last 16 as zeros.
    out.resize(kSampleSize);
    return out;
}

// The first call builds all three samples, and later calls return references to the same data.
// Callers fetch theirs before the timed loop, so the building is not measured. The index is not
// checked: kind must be 0, 1 or 2.
const Bytes& sample(int kind)
{
    static const Bytes samples[] = {textSample(), jsonSample(), binarySample()};
    return samples[kind];
}

// Same order as the array in sample(), since one benchmark argument indexes both.
const char* const kSampleNames[] = {"text", "json", "binary"};

void lzCompressOurs(benchmark::State& state)
{
    const Bytes& in = sample(static_cast<int>(state.range(0)));
    // Sized for the worst case before timing, so the loop measures no allocation.
    Bytes out(static_cast<size_t>(rs::lzCompressBound(static_cast<int>(in.size()))));
    int n = 0;
    for (auto _ : state)
    {
        n = rs::lzCompress(in.data(), static_cast<int>(in.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts uncompressed bytes here and in the decompression rows, which puts them on
    // the same scale as memcpy.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    // Packed size over original size, so smaller is better: 262,144 bytes from 1 MiB would show as
    // 0.25.
    state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
    state.SetLabel(kSampleNames[state.range(0)]);
}

void lzCompressPeer(benchmark::State& state)
{
    const Bytes& in = sample(static_cast<int>(state.range(0)));
    std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
    int n = 0;
    for (auto _ : state)
    {
        n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), out.data(), static_cast<int>(in.size()),
                                 static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
    state.SetLabel(kSampleNames[state.range(0)]);
}

void lzDecompressOurs(benchmark::State& state)
{
    const Bytes& in = sample(static_cast<int>(state.range(0)));
    Bytes packed(static_cast<size_t>(rs::lzCompressBound(static_cast<int>(in.size()))));
    // Packed once, outside the loop; only decompression is timed.
    const int n = rs::lzCompress(in.data(), static_cast<int>(in.size()), packed.data());
    Bytes out(in.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(rs::lzDecompress(packed.data(), n, out.data(), static_cast<int>(out.size())));
        // Makes the compiler treat the output as read, so the writes of each iteration have to
        // happen.
        benchmark::ClobberMemory();
    }
    // Compared after the loop to stay out of the timing, so it sees the result of the last
    // iteration.
    if (out != in)
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.SetLabel(kSampleNames[state.range(0)]);
}

void lzDecompressPeer(benchmark::State& state)
{
    const Bytes& in = sample(static_cast<int>(state.range(0)));
    std::vector<char> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
    // The peer unpacks a stream made by its own compressor, so the two sides read different packed
    // bytes for the same output.
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), packed.data(),
                                       static_cast<int>(in.size()), static_cast<int>(packed.size()));
    Bytes out(in.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            LZ4_decompress_safe(packed.data(), reinterpret_cast<char*>(out.data()), n, static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.SetLabel(kSampleNames[state.range(0)]);
}

// The ceiling of any decompressor: copying the output's bytes.
void memcpyReference(benchmark::State& state)
{
    const Bytes& in = sample(0);
    Bytes out(in.size());
    for (auto _ : state)
    {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

constexpr size_t kCrcSize = 4u << 20;

const Bytes& crcSample()
{
    // The lambda runs once, on the first call, and keeps the low byte of each draw.
    static const Bytes data = [] {
        std::mt19937 rng(4);
        Bytes v(kCrcSize);
        for (uint8_t& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }();
    return data;
}

void crc32Ours(benchmark::State& state)
{
    const Bytes& data = crcSample();
    for (auto _ : state)
        benchmark::DoNotOptimize(rs::crc32(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void crc32Peer(benchmark::State& state)
{
    const Bytes& data = crcSample();
    for (auto _ : state)
    {
        // The object accumulates what it processes, so each iteration needs a new one to start
        // again from 0xFFFFFFFF. The arguments are width, polynomial, initial value, final XOR,
        // and no reflection of input or output.
        boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, false, false> crc;
        crc.process_bytes(data.data(), data.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Another CRC (reflected, polynomial 0xEDB88320): a speed reference only.
void crc32ZlibReference(benchmark::State& state)
{
    const Bytes& data = crcSample();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void base64Encode(benchmark::State& state)
{
    const Bytes& in = sample(2);
    std::string out(static_cast<size_t>(rs::base64EncodedLength(static_cast<int>(in.size()))), '\0');
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(rs::base64Encode(in.data(), static_cast<int>(in.size()), out.data()));
        benchmark::ClobberMemory();
    }
    // Counts the binary input, not the longer text; decoding counts the same bytes, so the two
    // rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void base64Decode(benchmark::State& state)
{
    const Bytes& in = sample(2);
    // The text to decode is prepared before timing starts.
    const std::string text = rs::base64EncodeToString(in.data(), static_cast<int>(in.size()));
    Bytes out(in.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(rs::base64Decode(text.data(), static_cast<int>(text.size()), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

} // namespace

// DenseRange includes both ends, so each codec row runs for 0, 1 and 2: text, json and binary.
BENCHMARK(lzCompressOurs)->Name("lz_compress:ours")->DenseRange(0, 2);
BENCHMARK(lzCompressPeer)->Name("lz_compress:peer")->DenseRange(0, 2);
BENCHMARK(lzDecompressOurs)->Name("lz_decompress:ours")->DenseRange(0, 2);
BENCHMARK(lzDecompressPeer)->Name("lz_decompress:peer")->DenseRange(0, 2);
BENCHMARK(memcpyReference)->Name("memcpy_1MiB");
BENCHMARK(crc32Ours)->Name("crc32_4MiB:ours");
BENCHMARK(crc32Peer)->Name("crc32_4MiB:peer");
BENCHMARK(crc32ZlibReference)->Name("crc32_4MiB_zlib_reflected");
BENCHMARK(base64Encode)->Name("base64_encode_1MiB");
BENCHMARK(base64Decode)->Name("base64_decode_1MiB");

namespace {
// Initialising this constant registers the target before main runs. The limit applies to ours /
// peer, so our decompression may take up to 1.5 times as long as LZ4's.
const int g_decompressTarget = vantu_bench::addTarget("lz_decompress/*", 1.5);
} // namespace
