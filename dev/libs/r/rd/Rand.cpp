/*
 * Every random value here starts as one draw from next(), which steps the four-word state once and
 * then tempers it into a signed 32-bit number. The dice, fraction, percent and direction calls map
 * that number onto their range, so each uses up one draw. Seeding mixes the parameter words into
 * the state, so parameters changed later affect only the steps that follow.
 */
#include "rd/Rand.h"

#include "engine_cpp/1-time/PerfCounter.h"

#include <imgui.h>

#include <cmath>

namespace rd {

namespace {

constexpr uint32_t kSeedMultiplier = 1812433253u;
constexpr uint32_t kFractionMask = 0x3fffffffu;
constexpr double kFractionScale = 1073741824.0; // 2^30
constexpr double kTwoPiFloat = 6.2831854820251465;
constexpr int kPercentBuckets = 101;

// Arithmetic right shift of the word read as signed.
uint32_t sar(uint32_t v, uint32_t n)
{
    // Copies of the sign bit fill the top: 0x80000000 shifted by 30 gives 0xfffffffe, where an
    // unsigned shift would give 2.
    return static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
}

uint32_t clockSeed()
{
    const uint64_t ticks = static_cast<uint64_t>(Vantu::PerfCounter::now());
    return static_cast<uint32_t>(ticks >> 32) ^ static_cast<uint32_t>(ticks) ^ 0xdeadbeefu;
}

} // namespace

Rand::Rand()
{
    seed(clockSeed());
}

Rand::Rand(uint32_t value)
{
    seed(value);
}

Rand* Rand::get()
{
    static Rand* shared = new Rand();
    return shared;
}

void Rand::seed(uint32_t x)
{
    uint32_t s[4] = {x, mat1, mat2, tmat};
    for (uint32_t i = 0; i < 8; ++i)
    {
        // The word before s[i % 4], wrapping round: i = 0 reads s[3], i = 1 reads the s[0] just
        // mixed.
        const uint32_t p = s[(i + 3) % 4];
        s[i % 4] ^= i + kSeedMultiplier * (p ^ sar(p, 30));
    }
    s0 = s[0];
    s1 = s[1];
    s2 = s[2];
    s3 = s[3];
    for (int i = 0; i < 8; ++i)
        nextState();
}

void Rand::nextState()
{
    uint32_t x = (s0 & mask) ^ s1 ^ s2;
    x ^= x << sh0;
    const uint32_t y = s3 ^ (s3 >> sh1) ^ x;
    const uint32_t m = (y & 1u) ? 0xffffffffu : 0u;
    s0 = s1;
    s1 = s2 ^ (m & mat1);
    s2 = x ^ (y << sh1) ^ (m & mat2);
    s3 = y;
}

uint32_t Rand::temper()
{
    const uint32_t t = s0 + sar(s2, sh8);
    return s3 ^ t ^ (((t & 1u) ? 0xffffffffu : 0u) & tmat);
}

int32_t Rand::next()
{
    nextState();
    return static_cast<int32_t>(temper());
}

int Rand::diceOf(int32_t r, int min, int max)
{
    // 64 bits: wide ranges neither overflow nor trap.
    const int64_t range = static_cast<int64_t>(max) - min + 1;
    if (range == 0)
        return min;
    // The remainder keeps the sign of r, so negatives count back from max + 1: for 1 to 6, r = -1
    // gives 6, r = -5 gives 2 and r = -6 gives 1.
    const int64_t d = static_cast<int64_t>(r) % range;
    return static_cast<int>(d >= 0 ? min + d : static_cast<int64_t>(max) + 1 + d);
}

double Rand::fractionOf(int32_t r)
{
    // The low 30 bits drop the sign, so the result lies in [0, 1) for negative draws too.
    return static_cast<double>(static_cast<uint32_t>(r) & kFractionMask) / kFractionScale;
}

int Rand::dice(int min, int max)
{
    return diceOf(next(), min, max);
}

float Rand::diceF(float min, float max)
{
    const double u = fractionOf(next());
    return static_cast<float>(min + u * (static_cast<double>(max) - min));
}

bool Rand::pc(int percent)
{
    // q ends up in 0 to 100, so 100 percent passes on every draw.
    int q = next() % kPercentBuckets;
    if (q < 0)
        q += kPercentBuckets;
    // The draw is made either way, so a 0 % chance leaves the sequence as it was.
    return percent > 0 && q <= percent;
}

bool Rand::pc(float percent)
{
    return percent >= diceF(0.0f, 100.0f);
}

std::pair<float, float> Rand::direction(float scale)
{
    const double u = fractionOf(next());
    // The scale narrows the angle, not the length: 0.5 covers half a turn, still with unit
    // vectors.
    const float a = static_cast<float>(kTwoPiFloat * u) * scale;
    return {std::cos(a), std::sin(a)};
}

bool Rand::im(const char* label)
{
    bool opened = false;
    if (label)
    {
        opened = ImGui::TreeNode(label, "%s %d", label, seedValue);
        if (!opened)
            return false;
    }
    ImGui::DragInt("seed", &seedValue, 1.0f, 0, 0, "%d");
    ImGui::LabelText("status", "0x%x 0x%x 0x%x 0x%x", s0, s1, s2, s3);
    bool replaced = false;
    if (ImGui::Button("\xEE\x9F\xA9")) // U+E7E9 of the icon font
    {
        *this = Rand();
        replaced = true;
    }
    // A null label opened no tree node, so there is none to pop.
    if (opened)
        ImGui::TreePop();
    return replaced;
}

} // namespace rd
