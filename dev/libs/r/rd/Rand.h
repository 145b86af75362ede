#pragma once
// The framework's random generator: a four-word state step of the TinyMT family with this
// system's own seeding, shifts and zero parameters (sequences are part of the behaviour).

#include <cstdint>
#include <utility>

namespace rd {

class Rand
{
public:
    // Seeded from the performance counter.
    Rand();
    explicit Rand(uint32_t seed);

    // The shared generator, built on first use and never deleted.
    static Rand* get();

    void seed(uint32_t x);
    void nextState();
    uint32_t temper();
    // One draw as a signed value.
    int32_t next();

    // Uniform in [min, max]; min when the range is empty of width (max = min - 1).
    int dice(int min, int max);
    // Uniform in [min, max) (rounding to float may reach max).
    float diceF(float min, float max);
    bool pc(int percent);
    bool pc(float percent);
    std::pair<float, float> direction(float scale);
    bool im(const char* label);

    // dice's mapping of one draw r onto [min, max], in 64 bits.
    static int diceOf(int32_t r, int min, int max);
    static double fractionOf(int32_t r);

    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    uint32_t mat1 = 0, mat2 = 0, tmat = 0;
    uint32_t mask = 0x7fffffffu;
    uint32_t sh0 = 1, sh1 = 10, sh8 = 8;
    int32_t seedValue = 0;
};

} // namespace rd
