#pragma once
// Colour matrices for the colour-matrix filter (hue/saturation/value, colorize, brightness,
// contrast, hue rotation, saturation) and the HSV helpers that work in turns (hue 0..1).
// The builders that combine multiply the given matrix on the right (m = m x M) and return it.

#include "Color.h"
#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>

namespace rd {

class ColorLib
{
public:
    // Overwrites the upper 3x3 of m; hue in degrees.
    static Vantu::Matrix44& colorHSV(Vantu::Matrix44& m, float hueDegrees, float saturation, float value);
    static Vantu::Matrix44& colorColorize(Vantu::Matrix44& m, uint32_t rgb, float amount, float add, float alpha);
    // The colour's alpha is not used.
    static Vantu::Matrix44& colorColorize(Vantu::Matrix44& m, const r::Color& c, float amount, float add, float alpha);
    // The scene graph's name for the colorize form: c x ratioNew + ratioOld on each channel.
    static Vantu::Matrix44& brightnessMatrix(Vantu::Matrix44& m, const r::Color& c, float ratioNew, float ratioOld,
                                             float w);
    // Adds x to the offsets (elements 3, 7 and 11).
    static Vantu::Matrix44& brightness(Vantu::Matrix44& m, float x);
    // Scales the three channels by 1 + x; shifts nothing.
    static Vantu::Matrix44& contrast(Vantu::Matrix44& m, float x);
    static Vantu::Matrix44& hueRotation(Vantu::Matrix44& m, float radians);
    static Vantu::Matrix44& saturation(Vantu::Matrix44& m, float s);

    // '#' anywhere: hexadecimal from the second character; "0x" anywhere: from the third; else
    // decimal. The low 32 bits.
    static uint32_t toInt(const char* text);
    // 0xAARRGGBB, each channel clamped as r::Color::toARGB does.
    static uint32_t toInt(const r::Color& c);

    // Hue in turns (wrapped into 0..1); alpha 1.
    static r::Color hsvToColor(float hTurns, float s, float v);
    // (h in turns, s, v, 1); reorders the triple in place, so pass copies.
    static r::Color rgbToHsv(float& red, float& green, float& blue);
    // rgbToHsv of the colour, then the saturation plus x, clamped to 0..1.
    static r::Color saturatedHsv(const r::Color& c, float x);
    static r::Color luminanceParts(float red, float green, float blue);
};

} // namespace rd
