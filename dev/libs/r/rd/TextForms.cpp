/*
 * Builds texts from small vectors and matrices and looks names up in a list. The vector overloads
 * copy their fields into a plain array and end in braced, while the matrix has its own loop.
 */
#include "rd/TextForms.h"

#include <cstdio>
#include <strings.h>

namespace rd {

namespace {

// Room for the longest float in "%f": a sign, 39 digits, the point and 6 decimals make 47
// characters, plus the terminator.
constexpr size_t kNumberText = 64;
// Four lines of four numbers of at most kNumberText characters.
constexpr int kMatrixSide = 4;

// The format must suit T as it is passed to a variadic call. A count of 0 gives "{}".
template <typename T>
std::string braced(const T* components, int count, const char* format)
{
    std::string out = "{";
    char number[kNumberText];
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            out += ',';
        std::snprintf(number, sizeof(number), format, components[i]);
        out += number;
    }
    out += '}';
    return out;
}

} // namespace

std::string textForm(const float* components, int count)
{
    // Floats reach snprintf as doubles.
    return braced(components, count, "%f");
}

std::string textForm(const int32_t* components, int count)
{
    return braced(components, count, "%d");
}

std::string textForm(const int16_t* components, int count)
{
    std::vector<int32_t> wide(components, components + count);
    return braced(wide.data(), count, "%d");
}

std::string textForm(const Vantu::Vector2& v)
{
    const float c[] = {v.x, v.y};
    return textForm(c, 2);
}

std::string textForm(const Vantu::Vector3& v)
{
    const float c[] = {v.x, v.y, v.z};
    return textForm(c, 3);
}

std::string textForm(const Vantu::Vector4& v)
{
    const float c[] = {v.x, v.y, v.z, v.w};
    return textForm(c, 4);
}

std::string textForm(const Vantu::Vector2i& v)
{
    const int32_t c[] = {v.x, v.y};
    return textForm(c, 2);
}

std::string textForm(const Vantu::Vector3i& v)
{
    const int32_t c[] = {v.x, v.y, v.z};
    return textForm(c, 3);
}

std::string textForm(const Vantu::Matrix44& m)
{
    std::string out;
    char number[kNumberText];
    for (int row = 0; row < kMatrixSide; ++row)
    {
        for (int col = 0; col < kMatrixSide; ++col)
        {
            // Row 1, column 2 reads m[6]. The blank follows the last number of a row too, just
            // before the newline.
            std::snprintf(number, sizeof(number), "%f ", static_cast<double>(m.m[row * kMatrixSide + col]));
            out += number;
        }
        out += '\n';
    }
    return out;
}

// Among names that differ only in case the first one wins; a null name counts as absent.
int indexOfName(const char* name, const std::vector<std::string>& names)
{
    if (!name)
        return -1;
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (strcasecmp(names[i].c_str(), name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace rd
