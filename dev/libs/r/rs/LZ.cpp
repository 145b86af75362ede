#include "rs/LZ.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace rs {

namespace {

constexpr int kHashLog = 14;
constexpr uint32_t kHashSize = 1u << kHashLog;
constexpr uint32_t kHashMask = kHashSize - 1;
constexpr uint32_t kHashMultiplier = 2654435769u;
constexpr uint32_t kHashShift = 32 - kHashLog;
constexpr uint32_t kLzByteMask = 0xFFu;
constexpr uint32_t kSeqMask = 0xFFFFFFu;

constexpr int kMaxLiteralRun = 32;
constexpr uint8_t kLiteralMask = 0x1F;
constexpr int kControlShift = 5;
constexpr uint32_t kLenCodeExtended = 7;
// A level-1 instruction copies at most 264 bytes: 262 length units beyond the two implied ones.
constexpr uint32_t kLevel1MaxLenUnits = 262;
constexpr uint8_t kLevel1MaxExtraLen = 253;
constexpr uint8_t kLenRunByte = 255;
constexpr uint8_t kLevel2FarMarker = 255;
constexpr uint32_t kFarOffsetBits = 31u << 8;

// Candidate distances (inclusive) and the near/far split of level 2.
constexpr uint32_t kLevel1MaxDistance = 8191;
constexpr uint32_t kLevel2MaxDistance = 73724;
constexpr uint32_t kLevel2NearDistance = 8191;

constexpr int kLiteralOnlyBelow = 16;
constexpr int kScanStart = 2;
constexpr int kScanEndMargin = 13;
constexpr int kCompareEndMargin = 4;
constexpr int kMinMatch = 3;
constexpr uint8_t kLevel2Flag = 1u << kControlShift;
constexpr int kLevelShift = 5;

// Larger inputs would give a bound beyond the int range.
constexpr int kMaxInput = INT_MAX - INT_MAX / (kMaxLiteralRun + 1) - kMaxLiteralRun;

uint32_t read24(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

uint32_t hashOf(uint32_t seq)
{
    return ((seq * kHashMultiplier) >> kHashShift) & kHashMask;
}

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Bytes after the first three that are equal, comparing up to limit: the count plus one when a
// difference stops it, the number compared when the limit does.
uint32_t matchLength(const uint8_t* ref, const uint8_t* ip, const uint8_t* limit)
{
    const uint8_t* const start = ip;
    while (limit - ip >= 8)
    {
        const uint64_t diff = load64(ref) ^ load64(ip);
        if (diff)
            return static_cast<uint32_t>(ip - start) + static_cast<uint32_t>(__builtin_ctzll(diff) / 8) + 1;
        ip += 8;
        ref += 8;
    }
    while (ip < limit)
    {
        if (*ref++ != *ip++)
            break;
    }
    return static_cast<uint32_t>(ip - start);
}

// The output of a compressor: every write is checked against the room.
class Output
{
public:
    Output(uint8_t* begin, size_t capacity) : m_begin(begin), m_op(begin), m_end(begin + capacity) {}

    bool literals(const uint8_t* src, size_t runs)
    {
        while (runs >= kMaxLiteralRun)
        {
            if (!room(kMaxLiteralRun + 1))
                return false;
            *m_op++ = kMaxLiteralRun - 1;
            memcpy(m_op, src, kMaxLiteralRun);
            m_op += kMaxLiteralRun;
            src += kMaxLiteralRun;
            runs -= kMaxLiteralRun;
        }
        if (runs == 0)
            return true;
        if (!room(runs + 1))
            return false;
        *m_op++ = static_cast<uint8_t>(runs - 1);
        memcpy(m_op, src, runs);
        m_op += runs;
        return true;
    }

    bool matchLevel1(uint32_t len, uint32_t distance)
    {
        const uint32_t d = distance - 1;
        const auto high = static_cast<uint8_t>(d >> 8);
        const auto low = static_cast<uint8_t>(d & kLzByteMask);
        while (len > kLevel1MaxLenUnits)
        {
            if (!room(3))
                return false;
            *m_op++ = static_cast<uint8_t>((kLenCodeExtended << kControlShift) + high);
            *m_op++ = kLevel1MaxExtraLen;
            *m_op++ = low;
            len -= kLevel1MaxLenUnits;
        }
        return shortOrExtended(len, high, low, false);
    }

    bool matchLevel2(uint32_t len, uint32_t distance)
    {
        const uint32_t d = distance - 1;
        if (d < kLevel2NearDistance)
            return shortOrExtended(len, static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d & kLzByteMask), true);
        const uint32_t e = d - kLevel2NearDistance;
        const uint8_t far[3] = {kLevel2FarMarker, static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e & kLzByteMask)};
        if (len < kLenCodeExtended)
        {
            if (!room(4))
                return false;
            *m_op++ = static_cast<uint8_t>((len << kControlShift) + kLiteralMask);
        }
        else
        {
            if (!room(1) || !lengthRun(len - kLenCodeExtended))
                return false;
            // The control byte goes before the run just written.
            m_op[-static_cast<ptrdiff_t>(runBytes(len - kLenCodeExtended)) - 1] = static_cast<uint8_t>(
                (kLenCodeExtended << kControlShift) + kLiteralMask);
            if (!room(3))
                return false;
        }
        memcpy(m_op, far, sizeof far);
        m_op += sizeof far;
        return true;
    }

    void markLevel2()
    {
        if (m_op > m_begin)
            *m_begin |= kLevel2Flag;
    }

    int size() const { return static_cast<int>(m_op - m_begin); }

private:
    bool room(size_t n) const { return static_cast<size_t>(m_end - m_op) >= n; }

    static size_t runBytes(uint32_t rest) { return rest / kLenRunByte + 1; }

    // Writes a control-byte slot, then 255 for every full 255 of rest, then the remainder.
    bool lengthRun(uint32_t rest)
    {
        if (!room(1 + runBytes(rest)))
            return false;
        ++m_op;
        for (; rest >= kLenRunByte; rest -= kLenRunByte)
            *m_op++ = kLenRunByte;
        *m_op++ = static_cast<uint8_t>(rest);
        return true;
    }

    bool shortOrExtended(uint32_t len, uint8_t high, uint8_t low, bool runLength)
    {
        if (len < kLenCodeExtended)
        {
            if (!room(2))
                return false;
            *m_op++ = static_cast<uint8_t>((len << kControlShift) + high);
            *m_op++ = low;
            return true;
        }
        const auto control = static_cast<uint8_t>((kLenCodeExtended << kControlShift) + high);
        if (!runLength)
        {
            if (!room(3))
                return false;
            *m_op++ = control;
            *m_op++ = static_cast<uint8_t>(len - kLenCodeExtended);
            *m_op++ = low;
            return true;
        }
        if (!lengthRun(len - kLenCodeExtended))
            return false;
        m_op[-static_cast<ptrdiff_t>(runBytes(len - kLenCodeExtended)) - 1] = control;
        if (!room(1))
            return false;
        *m_op++ = low;
        return true;
    }

    uint8_t* m_begin;
    uint8_t* m_op;
    uint8_t* m_end;
};

template <int Level>
int compress(const void* input, int length, void* output, size_t capacity)
{
    if (length <= 0 || length > kMaxInput || !input || !output)
        return 0;
    const auto* in = static_cast<const uint8_t*>(input);
    Output out(static_cast<uint8_t*>(output), capacity);

    if (length < kLiteralOnlyBelow)
    {
        if (!out.literals(in, static_cast<size_t>(length)))
            return 0;
        if (Level == 2)
            out.markLevel2();
        return out.size();
    }

    constexpr uint32_t maxDistance = Level == 1 ? kLevel1MaxDistance : kLevel2MaxDistance;
    uint32_t table[kHashSize] = {};
    const uint8_t* ip = in + kScanStart;
    const uint8_t* anchor = in;
    const uint8_t* const scanEnd = in + length - kScanEndMargin;
    const uint8_t* const compareEnd = in + length - kCompareEndMargin;

    while (ip < scanEnd)
    {
        // Find the next position whose three bytes were seen within reach.
        const uint8_t* ref;
        uint32_t distance;
        bool match;
        for (;;)
        {
            const uint32_t seq = read24(ip);
            const uint32_t h = hashOf(seq);
            ref = in + table[h];
            table[h] = static_cast<uint32_t>(ip - in);
            distance = static_cast<uint32_t>(ip - ref);
            match = distance <= maxDistance && read24(ref) == seq;
            if (ip >= scanEnd)
                break;
            ++ip;
            if (match)
                break;
        }
        if (ip >= scanEnd)
            break;
        --ip;

        // Far matches must be worth their longer instruction.
        if (Level == 2 && distance >= kLevel2NearDistance && (ref[3] != ip[3] || ref[4] != ip[4]))
        {
            ++ip;
            continue;
        }

        if (ip > anchor && !out.literals(anchor, static_cast<size_t>(ip - anchor)))
            return 0;
        const uint32_t len = matchLength(ref + kMinMatch, ip + kMinMatch, compareEnd);
        if (!(Level == 1 ? out.matchLevel1(len, distance) : out.matchLevel2(len, distance)))
            return 0;

        ip += len;
        table[hashOf(read24(ip))] = static_cast<uint32_t>(ip - in);
        ++ip;
        table[hashOf(read24(ip))] = static_cast<uint32_t>(ip - in);
        ++ip;
        anchor = ip;
    }

    if (!out.literals(anchor, static_cast<size_t>(in + length - anchor)))
        return 0;
    if (Level == 2)
        out.markLevel2();
    return out.size();
}

constexpr size_t kWideStep = 16;
constexpr size_t kNarrowStep = 8;
// Runs of one byte up to this length are written in steps; longer ones by memset.
constexpr size_t kShortRun = 32;
// A byte times this fills every byte of a step with it.
constexpr uint64_t kEveryByte = ~uint64_t(0) / kLzByteMask;
// Control bytes from here on carry extra length bytes.
constexpr uint32_t kExtendedControl = kLenCodeExtended << kControlShift;
constexpr size_t kFarMarkerDistance = kFarOffsetBits + kLevel2FarMarker + 1;
// Input a level 2 far match needs after its distance byte: two distance bytes and one more.
constexpr ptrdiff_t kFarMatchTail = 3;

// For a reference closer than a step: the first multiple of its distance that is a step or more.
// The bytes of such a match repeat with that period too, so whole steps can copy from there.
// With the byte offsets of a first step, each within the distance: those bytes are final.
struct RepeatSpans
{
    uint8_t span[kNarrowStep] = {};
    uint8_t headOffset[kNarrowStep][kNarrowStep] = {};
    constexpr RepeatSpans()
    {
        for (size_t back = 1; back < kNarrowStep; ++back)
        {
            span[back] = static_cast<uint8_t>((kNarrowStep + back - 1) / back * back);
            for (size_t i = 0; i < kNarrowStep; ++i)
                headOffset[back][i] = static_cast<uint8_t>(i % back);
        }
    }
};
constexpr RepeatSpans kRepeatSpans;
static_assert(kRepeatSpans.span[1] == kNarrowStep && kRepeatSpans.span[3] == 9 && kRepeatSpans.span[7] == 14,
              "each span is the first multiple of its distance of a step or more");
static_assert(kRepeatSpans.headOffset[3][7] == 1 && kRepeatSpans.headOffset[7][7] == 0,
              "each head offset is its position modulo the distance");

void copyStep(uint8_t* to, const uint8_t* from)
{
    memcpy(to, from, kWideStep);
}

// A forward copy of len bytes from back bytes behind op: a reference closer than the length
// repeats bytes, exactly as a byte-by-byte copy does.
inline void copyMatch(uint8_t* op, size_t back, size_t len, size_t room)
{
    const uint8_t* ref = op - back;
    // Each whole step reads bytes already final (the reference lies at least a step behind), so
    // whole steps give the byte-wise result; they may write up to a step past len, within room.
    if (room >= len + kWideStep) [[likely]]
    {
        if (back >= kWideStep)
        {
            copyStep(op, ref);
            for (size_t i = kWideStep; i < len; i += kWideStep)
                copyStep(op + i, ref + i);
        }
        else if (back >= kNarrowStep)
        {
            // Two steps cover the usual lengths; the second reads what the first wrote.
            memcpy(op, ref, kNarrowStep);
            memcpy(op + kNarrowStep, ref + kNarrowStep, kNarrowStep);
            for (size_t i = kWideStep; i < len; i += kNarrowStep)
                memcpy(op + i, ref + i, kNarrowStep);
        }
        else if (back == 1 && len <= kShortRun)
        {
            // A short run of one byte: whole steps of it, without a call.
            const uint64_t run = kEveryByte * *ref;
            for (size_t i = 0; i < len; i += kNarrowStep)
                memcpy(op + i, &run, kNarrowStep);
        }
        else if (back == 1)
            memset(op, *ref, len);
        else
        {
            // The first step from the bytes before op alone, each at its position modulo the
            // distance; then steps from a span behind, where the bytes are final.
            const uint8_t* offsets = kRepeatSpans.headOffset[back];
            for (size_t i = 0; i < kNarrowStep; ++i)
                op[i] = ref[offsets[i]];
            const size_t span = kRepeatSpans.span[back];
            for (size_t i = kNarrowStep; i < len; i += kNarrowStep)
                memcpy(op + i, op + i - span, kNarrowStep);
        }
        return;
    }
    // The last bytes of the output: exact copies only.
    if (back >= len)
        memcpy(op, ref, len);
    else if (back == 1)
        memset(op, *ref, len);
    else
    {
        for (size_t i = 0; i < len; ++i)
            op[i] = ref[i];
    }
}

// Input and output left that let an instruction skip its bound checks: a literal run copies a
// whole 32-byte block and leaves a control byte to read; a match reads at most four bytes after
// its control byte (level 2 length runs take the checked form) and copies at most 264 bytes, in
// steps that may write up to a step past them.
constexpr size_t kFastInput = kMaxLiteralRun + 8;
constexpr size_t kLongestFastMatch = kMinMatch + kLenCodeExtended - 1 + kLzByteMask;
constexpr size_t kFastOutput = kLongestFastMatch + kWideStep;
static_assert(kFastOutput >= kMaxLiteralRun, "a literal run's block copy fits the fast output room");

// One block of the decoder: every instruction's checks as the format gives them, and a fast
// loop for the stretch where the room left already passes them.
template <int Level>
class Decoder
{
public:
    Decoder(const uint8_t* input, size_t length, uint8_t* output, size_t capacity)
        : m_ip(input), m_ipEnd(input + length), m_outBegin(output), m_op(output), m_opEnd(output + capacity)
    {
    }

    int run()
    {
        uint32_t ctrl = *m_ip++ & kLiteralMask;
        switch (fastLoop(ctrl))
        {
        case Fast::Refused: return 0;
        case Fast::Ended: return static_cast<int>(m_op - m_outBegin);
        case Fast::Go: break;
        }
        for (;;)
        {
            if (!(ctrl >= kMaxLiteralRun ? checkedMatch(ctrl) : checkedLiteral(ctrl)))
                return 0;
            if (atEnd())
                break;
            ctrl = *m_ip++;
        }
        return static_cast<int>(m_op - m_outBegin);
    }

private:
    // Level 1 ignores a single trailing byte.
    bool atEnd() const { return Level == 1 ? m_ipEnd - m_ip <= 1 : m_ip >= m_ipEnd; }

    size_t room() const { return static_cast<size_t>(m_opEnd - m_op); }

    // How the fast loop left the block: refused, ended, or for the checked loop to go on with
    // the next control byte.
    enum class Fast
    {
        Refused,
        Ended,
        Go
    };

    // Instructions while the room left passes their checks; ctrl is the next one's control
    // byte. The positions live in locals here: the output's byte stores could otherwise alias
    // them.
    Fast fastLoop(uint32_t& ctrl)
    {
        if (static_cast<size_t>(m_ipEnd - m_ip) < kFastInput || room() < kFastOutput)
            return Fast::Go;
        const uint8_t* ip = m_ip;
        uint8_t* op = m_op;
        const uint8_t* const ipLimit = m_ipEnd - kFastInput;
        uint8_t* const opLimit = m_opEnd - kFastOutput;
        uint8_t* const outBegin = m_outBegin;
        for (;;)
        {
            if (ctrl < kMaxLiteralRun)
            {
                memcpy(op, ip, kMaxLiteralRun);
                ip += ctrl + 1;
                op += ctrl + 1;
            }
            else
            {
                const bool extended = ctrl >= kExtendedControl;
                if (Level == 2 && extended && *ip == kLenRunByte) [[unlikely]]
                {
                    // A level 2 length run takes the checked form.
                    m_ip = ip;
                    m_op = op;
                    if (!checkedMatch(ctrl))
                        return Fast::Refused;
                    if (atEnd())
                        return Fast::Ended;
                    ctrl = *m_ip++;
                    ip = m_ip;
                    op = m_op;
                    if (ip > ipLimit || op > opLimit)
                        return Fast::Go;
                    continue;
                }
                size_t len = (ctrl >> kControlShift) + kMinMatch - 1;
                if (extended)
                    len += *ip++;
                size_t back = (size_t(ctrl & kLiteralMask) << 8) + *ip++ + 1;
                // Only the far marker gives this distance.
                if (Level == 2 && back == kFarMarkerDistance) [[unlikely]]
                {
                    back = ((size_t(ip[0]) << 8) | ip[1]) + kLevel2NearDistance + 1;
                    ip += 2;
                }
                if (back > static_cast<size_t>(op - outBegin)) [[unlikely]]
                    return Fast::Refused;
                const uint8_t* const ref = op - back;
                if (len <= kNarrowStep && back >= kNarrowStep)
                {
                    // A short match: one narrow step, so that later reads meet fewer bytes
                    // still on their way out.
                    memcpy(op, ref, kNarrowStep);
                }
                else if (back >= kWideStep) [[likely]]
                {
                    // Each step reads bytes the one before wrote: the byte-wise result.
                    copyStep(op, ref);
                    if (len > kWideStep) [[unlikely]]
                    {
                        for (size_t i = kWideStep; i < len; i += kWideStep)
                            copyStep(op + i, ref + i);
                    }
                }
                else
                    copyMatch(op, back, len, static_cast<size_t>(m_opEnd - op));
                op += len;
            }
            ctrl = *ip++;
            if (ip > ipLimit || op > opLimit)
                break;
        }
        m_ip = ip;
        m_op = op;
        return Fast::Go;
    }

    bool checkedMatch(uint32_t ctrl)
    {
        const size_t room = this->room();
        size_t len = (ctrl >> kControlShift) - 1;
        const uint32_t ofs = (ctrl & kLiteralMask) << 8;
        if (len == kLenCodeExtended - 1)
        {
            if (m_ipEnd - m_ip < 2) [[unlikely]]
                return false;
            uint8_t code = *m_ip++;
            len += code;
            // Level 2: the run goes on while the byte read is 255; the sum stops at the room.
            while (Level == 2 && code == kLenRunByte)
                [[unlikely]]
                {
                    if (m_ipEnd - m_ip < 2 || len > room)
                        return false;
                    code = *m_ip++;
                    len += code;
                }
        }
        if (m_ip >= m_ipEnd) [[unlikely]]
            return false;
        const uint8_t code = *m_ip++;
        size_t back = size_t(ofs) + code + 1;
        len += kMinMatch;
        if (Level == 2 && code == kLevel2FarMarker && ofs == kFarOffsetBits) [[unlikely]]
        {
            // The format wants three more bytes after the distance byte: the two far distance
            // bytes and an instruction after them. The compressor never ends a block on one.
            if (m_ipEnd - m_ip < kFarMatchTail)
                return false;
            back = ((size_t(m_ip[0]) << 8) | m_ip[1]) + kLevel2NearDistance + 1;
            m_ip += 2;
        }
        if (len > room || back > static_cast<size_t>(m_op - m_outBegin)) [[unlikely]]
            return false;
        copyMatch(m_op, back, len, room);
        m_op += len;
        return true;
    }

    bool checkedLiteral(uint32_t ctrl)
    {
        const size_t n = ctrl + 1;
        const size_t room = this->room();
        const size_t available = static_cast<size_t>(m_ipEnd - m_ip);
        if (n > room || n > available) [[unlikely]]
            return false;
        if (room >= kMaxLiteralRun && available >= kMaxLiteralRun) [[likely]]
            memcpy(m_op, m_ip, kMaxLiteralRun);
        else
            memcpy(m_op, m_ip, n);
        m_ip += n;
        m_op += n;
        return true;
    }

    const uint8_t* m_ip;
    const uint8_t* const m_ipEnd;
    uint8_t* const m_outBegin;
    uint8_t* m_op;
    uint8_t* const m_opEnd;
};

template <int Level>
int decompress(const void* input, int length, void* output, int capacity)
{
    if (!input || length <= 0 || !output || capacity < 0)
        return 0;
    Decoder<Level> decoder(static_cast<const uint8_t*>(input), static_cast<size_t>(length),
                           static_cast<uint8_t*>(output), static_cast<size_t>(capacity));
    return decoder.run();
}

size_t boundOf(int length)
{
    return length > 0 ? static_cast<size_t>(lzCompressBound(length)) : 0;
}

size_t capacityOf(int capacity)
{
    return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

} // namespace

int lzCompressBound(int length)
{
    if (length <= 0 || length > kMaxInput)
        return 0;
    return length + (length + kMaxLiteralRun - 1) / kMaxLiteralRun;
}

int lzCompress(const void* input, int length, void* output)
{
    return lzCompressLevel(length < 65536 ? 1 : 2, input, length, output);
}

int lzCompress(const void* input, int length, void* output, int capacity)
{
    return lzCompressLevel(length < 65536 ? 1 : 2, input, length, output, capacity);
}

int lzCompressLevel(int level, const void* input, int length, void* output)
{
    if (level == 1)
        return lzCompressLevel1(input, length, output);
    if (level == 2)
        return lzCompressLevel2(input, length, output);
    return 0;
}

int lzCompressLevel(int level, const void* input, int length, void* output, int capacity)
{
    if (level == 1)
        return lzCompressLevel1(input, length, output, capacity);
    if (level == 2)
        return lzCompressLevel2(input, length, output, capacity);
    return 0;
}

int lzCompressLevel1(const void* input, int length, void* output)
{
    return compress<1>(input, length, output, boundOf(length));
}

int lzCompressLevel1(const void* input, int length, void* output, int capacity)
{
    return compress<1>(input, length, output, capacityOf(capacity));
}

int lzCompressLevel2(const void* input, int length, void* output)
{
    return compress<2>(input, length, output, boundOf(length));
}

int lzCompressLevel2(const void* input, int length, void* output, int capacity)
{
    return compress<2>(input, length, output, capacityOf(capacity));
}

int lzDecompress(const void* input, int length, void* output, int capacity)
{
    if (!input || length <= 0)
        return 0;
    const int level = (*static_cast<const uint8_t*>(input) >> kLevelShift) + 1;
    if (level == 1)
        return lzDecompressLevel1(input, length, output, capacity);
    if (level == 2)
        return lzDecompressLevel2(input, length, output, capacity);
    return 0;
}

int lzDecompressLevel1(const void* input, int length, void* output, int capacity)
{
    return decompress<1>(input, length, output, capacity);
}

int lzDecompressLevel2(const void* input, int length, void* output, int capacity)
{
    return decompress<2>(input, length, output, capacity);
}

} // namespace rs
