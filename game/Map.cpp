#include "game/Map.h"

#include "r2/Graphics.h"
#include "rd/StaticBatch.h"

namespace {

// The background square, in map pixels, and its colour (125, 100, 78).
constexpr float kBackgroundOrigin = -1000.0f;
constexpr float kBackgroundSize = 2000.0f;
constexpr int kBackgroundRgb = (125 << 16) | (100 << 8) | 78;

} // namespace

void IntGrid::resize(int32_t w, int32_t h)
{
    const int16_t newW = static_cast<int16_t>(w);
    const int16_t newH = static_cast<int16_t>(h);
    std::vector<int32_t> next(size_t(newW > 0 ? newW : 0) * size_t(newH > 0 ? newH : 0), 0);
    // Existing cells keep their place.
    for (int16_t y = 0; y < height && y < newH; ++y)
        for (int16_t x = 0; x < width && x < newW; ++x)
            next[size_t(x) + size_t(newW) * size_t(y)] = cells[size_t(x) + size_t(width) * size_t(y)];
    width = newW;
    height = newH;
    cells.swap(next);
}

int32_t IntGrid::get(int32_t x, int32_t y) const
{
    const int16_t cx = static_cast<int16_t>(x);
    const int16_t cy = static_cast<int16_t>(y);
    if (cx < 0 || cy < 0 || cx >= width || cy >= height)
        return 0;
    return cells[size_t(cx) + size_t(width) * size_t(cy)];
}

void IntGrid::set(int32_t x, int32_t y, int32_t value)
{
    const int16_t cx = static_cast<int16_t>(x);
    const int16_t cy = static_cast<int16_t>(y);
    if (cx < 0 || cy < 0 || cx >= width || cy >= height)
        return;
    cells[size_t(cx) + size_t(width) * size_t(cy)] = value;
}

Map::Map(r2::Node* p) : r2::Node(p)
{
    setUniqueName("map");
    background =
        r2::Graphics::makeRect(kBackgroundOrigin, kBackgroundOrigin, kBackgroundSize, kBackgroundSize, kBackgroundRgb, 1.0f, this);
    for (rd::StaticBatch*& layer : layers)
        layer = new rd::StaticBatch(this);
}

Map::~Map() = default;

Vantu::Str Map::cellTag(int32_t col, int32_t row)
{
    Vantu::Str tag;
    tag.setf("%d_%d", col, row);
    return tag;
}
