/*
 * Converts bytes to Base64 text and back with lookup tables built at compile time. The public
 * functions check their arguments, then call the encoder or decoder through an atomic function
 * pointer; the capacity, string and vector forms all end in the same two basic calls. A result of
 * 0 stands for empty as well as rejected input. The remaining shared state is a CPU level, where 0
 * means not yet set, and a flag raised by the first use or by base64Init. Relaxed ordering is
 * enough for them because no other data is published through them.
 */
#include "rs/Base64.h"

#include <array>
#include <atomic>
#include <cstring>

namespace rs {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kAlphabetSize = 64;
// The array also holds the terminating zero, hence the minus one.
static_assert(sizeof(kAlphabet) - 1 == kAlphabetSize, "one character per 6-bit value");

constexpr uint32_t kInvalid = 0xFFFFFFFFu;
// A valid group fills the low 24 bits only; any invalid character sets the top byte.
constexpr uint32_t kInvalidBits = 0xFF000000u;
constexpr uint32_t kByteMask = 0xFFu;
constexpr uint32_t kSixBits = 0x3Fu;
constexpr uint32_t kTwelveBits = 0xFFFu;
constexpr char kPad = '=';
constexpr int kGroupChars = 4;
constexpr int kGroupBytes = 3;

// Per position in a group of four: each character's contribution to the group's 24 bits.
struct DecodeTables
{
    uint32_t position[kGroupChars][256];
};

// Every entry starts invalid and the 64 alphabet characters are then filled in, so '=' stays
// invalid in all four positions. The values are shifted by 18, 12, 6 and 0 bits, which lets a
// plain OR join a group: "TWFu" gives 0x4D616E, the bytes of "Man".
constexpr DecodeTables makeDecodeTables()
{
    DecodeTables t{};
    for (int p = 0; p < kGroupChars; ++p)
        for (int c = 0; c < 256; ++c)
            t.position[p][c] = kInvalid;
    for (int v = 0; v < kAlphabetSize; ++v)
    {
        // The cast keeps the index from being negative where char is signed.
        const auto c = static_cast<uint8_t>(kAlphabet[v]);
        for (int p = 0; p < kGroupChars; ++p)
            t.position[p][c] = static_cast<uint32_t>(v) << (6 * (kGroupChars - 1 - p));
    }
    return t;
}

// The two characters of every 12-bit value.
struct PairTable
{
    // The pairs have no terminator, so exactly two bytes are copied from each.
    char pair[4096][2];
};

// The high six bits choose the first character: 0x4D6 splits into 19 and 22, giving "TW".
constexpr PairTable makePairTable()
{
    PairTable t{};
    for (uint32_t v = 0; v <= kTwelveBits; ++v)
    {
        t.pair[v][0] = kAlphabet[v >> 6];
        t.pair[v][1] = kAlphabet[v & kSixBits];
    }
    return t;
}

constexpr DecodeTables kDecode = makeDecodeTables();
constexpr PairTable kPairs = makePairTable();

using Encoder = int (*)(const uint8_t*, int, char*);
using Decoder = int (*)(const char*, int, uint8_t*);

// Shifts put the highest byte first whatever the byte order of the machine.
void writeGroup(uint32_t bits, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>((bits >> 8) & kByteMask);
    out[2] = static_cast<uint8_t>(bits & kByteMask);
}

// Three bytes become two table lookups of 12 bits each. The output gets no terminator, so the
// caller relies on the returned count.
int encodeTable(const uint8_t* in, int n, char* out)
{
    char* o = out;
    int i = 0;
    for (; i + kGroupBytes <= n; i += kGroupBytes)
    {
        const uint32_t bits = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        memcpy(o, kPairs.pair[bits >> 12], 2);
        memcpy(o + 2, kPairs.pair[bits & kTwelveBits], 2);
        o += kGroupChars;
    }
    const int rest = n - i;
    if (rest == 1)
    {
        // One byte leaves four zero bits in the second character: "M" becomes "TQ==".
        const uint32_t bits = uint32_t(in[i]) << 16;
        memcpy(o, kPairs.pair[bits >> 12], 2);
        o[2] = kPad;
        o[3] = kPad;
        o += kGroupChars;
    }
    else if (rest == 2)
    {
        // Two bytes fill 16 of the 18 bits of three characters: "Ma" becomes "TWE=".
        const uint32_t bits = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        memcpy(o, kPairs.pair[bits >> 12], 2);
        o[2] = kAlphabet[(bits >> 6) & kSixBits];
        o[3] = kPad;
        o += kGroupChars;
    }
    return static_cast<int>(o - out);
}

uint32_t groupBits(const uint8_t* c)
{
    return kDecode.position[0][c[0]] | kDecode.position[1][c[1]] | kDecode.position[2][c[2]] |
           kDecode.position[3][c[3]];
}

// Whole groups through the tables; the last group by hand, so that '=' is accepted there only.
int decodeTable(const char* text, int length, uint8_t* out)
{
    // length must be a positive multiple of four, which base64Decode ensures; with less, the last
    // group would be read outside the text.
    const auto* c = reinterpret_cast<const uint8_t*>(text);
    const int groups = length / kGroupChars;
    uint32_t acc = 0;
    uint8_t* o = out;
    for (int g = 0; g + 1 < groups; ++g, c += kGroupChars, o += kGroupBytes)
    {
        const uint32_t bits = groupBits(c);
        // Errors are collected and tested once after the loop, which keeps it free of branches. On
        // a return of 0, out may therefore already hold some decoded bytes.
        acc |= bits;
        writeGroup(bits, o);
    }
    if (acc & kInvalidBits)
        return 0;

    // The last group: "xxxx", "xxx=" or "xx==".
    const uint32_t head = kDecode.position[0][c[0]] | kDecode.position[1][c[1]];
    // A '=' in third place followed by another character, as in "xx=x", also comes here and fails,
    // since the tables hold '=' as invalid.
    if (c[3] != kPad)
    {
        const uint32_t bits = head | kDecode.position[2][c[2]] | kDecode.position[3][c[3]];
        if (bits & kInvalidBits)
            return 0;
        writeGroup(bits, o);
        return static_cast<int>(o - out) + kGroupBytes;
    }
    if (c[2] != kPad)
    {
        // The lowest eight bits are left unwritten: "TWE=" gives 0x4D6100, of which 4D and 61 are
        // stored.
        const uint32_t bits = head | kDecode.position[2][c[2]];
        if (bits & kInvalidBits)
            return 0;
        o[0] = static_cast<uint8_t>(bits >> 16);
        o[1] = static_cast<uint8_t>((bits >> 8) & kByteMask);
        return static_cast<int>(o - out) + 2;
    }
    if (head & kInvalidBits)
        return 0;
    o[0] = static_cast<uint8_t>(head >> 16);
    return static_cast<int>(o - out) + 1;
}

std::atomic<Encoder> g_encoder{encodeTable};
std::atomic<Decoder> g_decoder{decodeTable};
std::atomic<uint32_t> g_cpuLevel{0};
std::atomic<bool> g_initialised{false};

void initOnFirstCall()
{
    if (!g_initialised.exchange(true, std::memory_order_relaxed))
    {
        uint32_t unset = 0;
        // The exchange succeeds only on 0, so a level set beforehand is kept.
        g_cpuLevel.compare_exchange_strong(unset, 1, std::memory_order_relaxed);
    }
}

} // namespace

int base64EncodedLength(int n)
{
    if (n <= 0)
        return 0;
    // Adding 2 rounds up to whole groups: 3 bytes need 4 characters and 4 bytes need 8. The 64-bit
    // sum cannot overflow near the largest int.
    return static_cast<int>((static_cast<int64_t>(n) + 2) / kGroupBytes * kGroupChars);
}

// Looks at the length and the padding, not at the other characters, so a positive result does not
// mean the text will decode. "TWE=" gives 3 - 1 = 2.
int base64DecodedLength(const char* text, int length)
{
    // After this test length is at least 4, so looking back over three characters stays inside the
    // text.
    if (!text || length <= 0 || length % kGroupChars != 0)
        return 0;
    int pads = 0;
    // At most three pads are counted; a text with more decodes to nothing anyway.
    while (pads < kGroupBytes && text[length - 1 - pads] == kPad)
        ++pads;
    return length / kGroupChars * kGroupBytes - pads;
}

int base64Encode(const void* bytes, int n, char* out)
{
    initOnFirstCall();
    if (!bytes || n <= 0 || !out)
        return 0;
    return g_encoder.load(std::memory_order_relaxed)(static_cast<const uint8_t*>(bytes), n, out);
}

int base64Encode(const void* bytes, int n, char* out, int capacity)
{
    // The encoded size is known exactly beforehand, so a buffer that is too small is refused
    // before anything is written.
    if (base64EncodedLength(n) > capacity)
        return 0;
    return base64Encode(bytes, n, out);
}

int base64Decode(const char* text, int length, void* out)
{
    initOnFirstCall();
    // This check also upholds the length rule that decodeTable depends on.
    if (base64DecodedLength(text, length) == 0 || !out)
        return 0;
    return g_decoder.load(std::memory_order_relaxed)(text, length, static_cast<uint8_t*>(out));
}

int base64Decode(const char* text, int length, void* out, int capacity)
{
    // Malformed lengths count as 0 here, pass this test and are turned away by the call below.
    if (base64DecodedLength(text, length) > capacity)
        return 0;
    return base64Decode(text, length, out);
}

std::string base64EncodeToString(const void* bytes, int n)
{
    std::string text(static_cast<size_t>(base64EncodedLength(n)), '\0');
    base64Encode(bytes, n, text.data());
    return text;
}

std::vector<uint8_t> base64EncodeToBytes(const void* bytes, int n)
{
    std::vector<uint8_t> text(static_cast<size_t>(base64EncodedLength(n)));
    base64Encode(bytes, n, reinterpret_cast<char*>(text.data()));
    return text;
}

// out is sized to the text, which is longer than the decoded bytes, and is not shrunk afterwards.
// The return value tells how many are meaningful: "TWFu" leaves four elements, of which three
// count.
int base64DecodeToBytes(const std::string& text, std::vector<uint8_t>& out)
{
    out.resize(text.size());
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return 0;
    return base64Decode(text.data(), static_cast<int>(text.size()), out.data());
}

// Level 0 is a query that changes nothing and may itself return 0.
uint32_t base64SetCpuLevel(uint32_t level)
{
    if (level == 0)
        return g_cpuLevel.load(std::memory_order_relaxed);
    g_cpuLevel.store(level, std::memory_order_relaxed);
    return level;
}

// Turns an unset level into 1 before reading it, so merely asking can change the state.
uint32_t base64CpuLevel()
{
    uint32_t unset = 0;
    g_cpuLevel.compare_exchange_strong(unset, 1, std::memory_order_relaxed);
    return g_cpuLevel.load(std::memory_order_relaxed);
}

const char* base64CpuName()
{
    return "none";
}

void base64Init(uint32_t level)
{
    // Returns at once if an earlier call, or a first encode or decode, has already raised the
    // flag.
    if (g_initialised.exchange(true, std::memory_order_relaxed))
        return;
    if (level != 0)
        return;
    uint32_t unset = 0;
    g_cpuLevel.compare_exchange_strong(unset, 1, std::memory_order_relaxed);
}

// The two areas must not overlap, as memcpy requires; with n at or below 0 neither pointer is
// used.
int base64Copy(const void* in, int n, void* out)
{
    if (n <= 0)
        return 0;
    memcpy(out, in, static_cast<size_t>(n));
    return n;
}

} // namespace rs
