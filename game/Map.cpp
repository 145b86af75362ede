#include "game/Map.h"

#include "engine_cpp/1-graphics/ImageLimits.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "game/Assets.h"
#include "r2/BatchElem.h"
#include "r2/Graphics.h"
#include "r2/Tile.h"
#include "rd/StaticBatch.h"
#include "rs/ResourceHelpers.h"
#include "rd/TileLib.h"
#include "rs/Trace.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

using CellKind = Map::CellKind;

// The background square, in map pixels, and its colour (125, 100, 78).
constexpr float kBackgroundOrigin = -1000.0f;
constexpr float kBackgroundSize = 2000.0f;
constexpr int kBackgroundRgb = (125 << 16) | (100 << 8) | 78;

// The floor is drawn under the walls.
constexpr double kGroundPriority = 1000.0;
constexpr double kWallPriority = 0.0;
constexpr double kTileCentre = 0.5;
constexpr int32_t kGroundVariants = 1;
constexpr int32_t kSoftWallVariants = 7;
constexpr int32_t kHardWallVariants = 1;

constexpr int kRedShift = 16;
constexpr int kGreenShift = 8;
// One grey level repeated into red, green and blue.
constexpr uint32_t kGreyToRgb = 0x010101u;

// The level colours, in the order of CellKind.
struct ColourRow
{
    uint32_t rgb;
    CellKind kind;
};
constexpr ColourRow kColours[] = {
    {0xFF00FF, CellKind::PlayerSpawn}, {0xFFFF00, CellKind::ImpSpawn}, {0x00C6FF, CellKind::BlobSpawn},
    {0xFF7F00, CellKind::BossSpawn},   {0xFF0000, CellKind::Blocked},  {0x00FF00, CellKind::SoftWall},
    {0xFFFFFF, CellKind::HardWall},
};
static_assert(std::size(kColours) == size_t(CellKind::Unknown), "one colour per cell kind");
constexpr bool coloursInKindOrder()
{
    for (size_t i = 0; i < std::size(kColours); ++i)
        if (size_t(kColours[i].kind) != i)
            return false;
    return true;
}
static_assert(coloursInKindOrder(), "the colour table follows CellKind");

// How a decoded pixel format gives red, green and blue: 16-bit channels (stored little-endian)
// by their high bytes, grey repeated into the three.
struct PixelLayout
{
    Vantu::TextureFormat format;
    uint32_t bytesPerPixel;
    // Offsets of the bytes read as red, green and blue.
    uint32_t red, green, blue;
};
constexpr PixelLayout kLayouts[] = {
    {Vantu::TextureFormat::RGBA8, 4, 0, 1, 2},  {Vantu::TextureFormat::RGB8, 3, 0, 1, 2},
    {Vantu::TextureFormat::RGBA16, 8, 1, 3, 5}, {Vantu::TextureFormat::R8, 1, 0, 0, 0},
    {Vantu::TextureFormat::R16, 2, 1, 1, 1},
};

const PixelLayout* layoutOf(Vantu::TextureFormat format)
{
    for (const PixelLayout& layout : kLayouts)
        if (layout.format == format)
            return &layout;
    return nullptr;
}

uint32_t colourAt(const uint8_t* p, const PixelLayout& layout)
{
    if (layout.red == layout.green && layout.green == layout.blue)
        return uint32_t(p[layout.red]) * kGreyToRgb;
    return uint32_t(p[layout.red]) << kRedShift | uint32_t(p[layout.green]) << kGreenShift | uint32_t(p[layout.blue]);
}

// 1 + the draw modulo the count, taken non-negative.
int32_t variantOf(int32_t draw, int32_t count)
{
    int32_t r = draw % count;
    if (r < 0)
        r += count;
    return 1 + r;
}

constexpr const char* kTagListKey = "_tags";
// "<col>_<row>": two 32-bit integers at most.
constexpr const char* kCellTagFormat = "%d_%d";
constexpr size_t kCellTagBytes = 24;
// The longest kind tags of a tile and its cell tag, with their commas.
constexpr size_t kTileTagsBytes = 48;

// The record's tag list (under "_tags", as rd::Vars keeps it) written whole, the kind tags and
// then the cell tag: the same list as one tag added after another, in one text block rather
// than one per tag, which a level's worth of tiles would otherwise make and free.
void tagTile(r2::BatchElem* e, const char* kindTags, int32_t col, int32_t row)
{
    char cell[kCellTagBytes];
    std::snprintf(cell, sizeof cell, kCellTagFormat, col, row);
    char list[kTileTagsBytes];
    std::snprintf(list, sizeof list, "%s,%s", kindTags, cell);
    e->vars.setString(kTagListKey, list);
}

// What reports name a level handed over already decoded.
constexpr const char* kDecodedImageName = "(decoded image)";

void refuse(const char* path, const std::string& why)
{
    traceError(("level \"" + std::string(path) + "\": " + why + "; the map is empty").c_str());
}

// Why a level of that size is refused; empty when the map takes it.
std::string sizeRefusal(uint64_t width, uint64_t height)
{
    if (width <= uint64_t(Map::kMaxSide) && height <= uint64_t(Map::kMaxSide))
        return std::string();
    return std::to_string(width) + "x" + std::to_string(height) + " cells is above " + std::to_string(Map::kMaxSide) +
           " on a side";
}

// Why the decoder refused the level's file from its header, in every format: a claim of more
// cells than the map takes names the map's limit (the one report: the image is never decoded).
std::string decoderRefusal(const Vantu::ImageRefusal& refusal)
{
    if (refusal.reason.empty())
        return "missing or cannot be decoded";
    return refusal.aboveCallerSize ? sizeRefusal(refusal.claimedWidth, refusal.claimedHeight) : refusal.reason;
}

} // namespace

// ---- IntGrid ----------------------------------------------------------------------------------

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

// ---- Map ----------------------------------------------------------------------------------------

Map::CellKind Map::kindOf(uint32_t rgb)
{
    for (const ColourRow& row : kColours)
        if (row.rgb == rgb)
            return row.kind;
    return CellKind::Unknown;
}

Map::Map(r2::Node* p) : Map(p, kLevelPath) {}

Map::Map(r2::Node* p, const char* levelPath) : r2::Node(p)
{
    buildFrame();
    if (const std::string why = rs::textureLoadRefusal(levelPath); !why.empty())
    {
        refuse(levelPath, why);
        return;
    }
    Vantu::ImageRefusal refusal;
    image = rs::loadTexture(levelPath, Vantu::ImageLimits{kMaxSide, kMaxSide, &refusal});
    if (!image)
        refuse(levelPath, decoderRefusal(refusal));
    else if (acceptImage(levelPath))
        readCells(levelPath);
}

Map::Map(r2::Node* p, Vantu::TextureData* decoded) : r2::Node(p)
{
    buildFrame();
    image = decoded;
    if (image && acceptImage(kDecodedImageName))
        readCells(kDecodedImageName);
}

Map::~Map()
{
    // The elements let go of the shared tiles before those go; a layer someone else has taken
    // off the map is theirs.
    for (rd::StaticBatch* layer : layers)
        if (std::find(children.begin(), children.end(), layer) != children.end())
            layer->destroyAll();
    for (const auto& [frame, shared] : m_sharedTiles)
        r2::Tile::destroy(shared.tile);
    rs::releaseTexture(image);
}

void Map::buildFrame()
{
    setUniqueName("map");
    background = r2::Graphics::makeRect(kBackgroundOrigin, kBackgroundOrigin, kBackgroundSize, kBackgroundSize,
                                        kBackgroundRgb, 1.0f, this);
    for (rd::StaticBatch*& layer : layers)
        layer = new rd::StaticBatch(this);
}

bool Map::acceptImage(const char* path)
{
    std::string why;
    const PixelLayout* layout = layoutOf(image->m_format);
    const Vantu::TextureData::ImageRecord& record = image->m_images[0];
    if (!layout)
        why = std::string("its pixel format ") + Vantu::TextureFormat::GetName(image->m_format) +
              " cannot be read as colours";
    else if (image->m_width > kMaxSide || image->m_height > kMaxSide)
        why = sizeRefusal(image->m_width, image->m_height);
    else if (!record.m_pixels[0] ||
             uint64_t(record.m_sizes[0]) < uint64_t(image->m_width) * image->m_height * layout->bytesPerPixel)
        why = "its pixels are missing or short";
    if (why.empty())
        return true;
    refuse(path, why);
    rs::releaseTexture(image);
    image = nullptr;
    return false;
}

void Map::readCells(const char* path)
{
    const int32_t w = image->m_width;
    const int32_t h = image->m_height;
    for (IntGrid* grid : {&blocked, &unused, &hardWalls, &softWalls})
        grid->resize(w, h);
    rand.seed(kOwnSeed);
    const PixelLayout& layout = *layoutOf(image->m_format);
    const uint8_t* pixels = image->m_images[0].m_pixels[0];
    uint64_t unknownCells = 0;
    bool playerPlaced = false;
    PendingTiles pending;
    // At most one of each per cell: no regrowth while the largest levels are read.
    pending.floors.reserve(size_t(w) * size_t(h));
    pending.walls.reserve(size_t(w) * size_t(h));
    m_pending = &pending;
    for (int32_t row = 0; row < h; ++row)
    {
        for (int32_t col = 0; col < w; ++col)
        {
            const CellKind kind = buildCell(
                col, row, colourAt(pixels + (size_t(col) + size_t(w) * size_t(row)) * layout.bytesPerPixel, layout));
            playerPlaced = playerPlaced || kind == CellKind::PlayerSpawn;
            // Each of the first few is traced; a level of nothing but unknown colours would
            // otherwise write a line per cell.
            if (kind == CellKind::Unknown && ++unknownCells <= kTracedUnknownCells)
                trace(("unexpected at " + std::to_string(col) + std::to_string(row)).c_str());
        }
    }
    m_pending = nullptr;
    joinLayer(pending);
    for (const std::string& group : pending.missingGroups)
        traceError(("level \"" + std::string(path) + "\": the atlas has no frames for \"" + group +
                    "\"; those tiles stay invisible")
                       .c_str());
    // The player then starts at cell (0, 0), as the level format says.
    if (!playerPlaced)
        traceError(("no player spawn in " + std::string(path)).c_str());
    if (unknownCells > kTracedUnknownCells)
        traceError(("level \"" + std::string(path) + "\": " + std::to_string(unknownCells) +
                    " cells of unknown colours left empty, the first " + std::to_string(kTracedUnknownCells) +
                    " traced")
                       .c_str());
}

Map::CellKind Map::buildCell(int32_t col, int32_t row, uint32_t rgb)
{
    const CellKind kind = kindOf(rgb);
    switch (kind)
    {
    case CellKind::PlayerSpawn:
        addGround(col, row);
        playerSpawn = {col, row};
        break;
    case CellKind::ImpSpawn:
        addGround(col, row);
        imps.push_back({col, row});
        break;
    case CellKind::BlobSpawn:
        addGround(col, row);
        blobs.push_back({col, row});
        break;
    case CellKind::BossSpawn:
        addGround(col, row);
        bosses.push_back({col, row});
        break;
    case CellKind::Blocked:
        blocked.set(col, row, 1);
        addGround(col, row);
        break;
    case CellKind::SoftWall:
        addGround(col, row);
        softWalls.set(col, row, 1);
        addWallTile(col, row, "wall", kSoftWallVariants, "wall,soft");
        break;
    case CellKind::HardWall:
        hardWalls.set(col, row, 1);
        addWallTile(col, row, "hardWall", kHardWallVariants, "wall,hard");
        break;
    case CellKind::Unknown: break;
    }
    return kind;
}

void Map::addGround(int32_t col, int32_t row)
{
    const std::string name = "ground" + std::to_string(variantOf(rand.next(), kGroundVariants));
    r2::BatchElem* e = makeTile(name, false, kGroundPriority);
    e->x = float(col * kCell);
    e->y = float(row * kCell);
    tagTile(e, "ground", col, row);
}

void Map::addWallTile(int32_t col, int32_t row, const char* base, int32_t variants, const char* kindTags)
{
    const std::string name = base + std::to_string(variantOf(rd::Rand::get()->next(), variants));
    r2::BatchElem* e = makeTile(name, true, kWallPriority);
    e->x = float(col * kCell);
    e->y = float(row * kCell);
    tagTile(e, kindTags, col, row);
}

r2::BatchElem* Map::makeTile(const std::string& frame, bool wall, double priority)
{
    auto at = m_sharedTiles.find(frame);
    if (at == m_sharedTiles.end())
    {
        // The tile an element taken from the library would have had: an empty one when the
        // library lacks the frame.
        SharedTile shared{r2::Tile::fromTextureRect(nullptr, 0, 0, -1, -1), false};
        if (g_assets)
        {
            shared.inAtlas = g_assets->getGroup(frame.c_str()) != nullptr;
            g_assets->getTile(frame.c_str(), 0, 0.0f, 0.0f, shared.tile);
        }
        shared.tile->setCenterRatio(kTileCentre, kTileCentre);
        at = m_sharedTiles.emplace(frame, shared).first;
    }
    r2::BatchElem* e = new r2::BatchElem(at->second.tile, nullptr, priority);
    if (!m_pending)
    {
        if (rd::StaticBatch* layer = tiles())
            layer->add(e);
        return e;
    }
    if (g_assets && !at->second.inAtlas)
        m_pending->missingGroups.insert(frame);
    (wall ? m_pending->walls : m_pending->floors).push_back(e);
    return e;
}

void Map::joinLayer(const PendingTiles& pending)
{
    rd::StaticBatch* layer = tiles();
    // A tile joins its layer before every tile of its priority (walls 0, floors above), so
    // added one by one in reading order each tile walks past all the tiles of its priority
    // added before it. The walls first, then the floors: each goes straight to the head, and
    // the layer ends in the same order.
    for (r2::BatchElem* e : pending.walls)
        layer->add(e);
    for (r2::BatchElem* e : pending.floors)
        layer->add(e);
}

Vantu::Vector2 Map::getHalfSize() const
{
    if (!image)
        return {0.0f, 0.0f};
    return {image->m_width * 0.5f, image->m_height * 0.5f};
}

bool Map::isWall(int32_t col, int32_t row) const
{
    return softWalls.get(col, row) != 0 || hardWalls.get(col, row) != 0;
}

bool Map::isWallAt(float px, float py) const
{
    return isWall(static_cast<int16_t>(toCell(px)), static_cast<int16_t>(toCell(py)));
}

Vantu::Str Map::cellTag(int32_t col, int32_t row)
{
    char tag[kCellTagBytes];
    std::snprintf(tag, sizeof tag, kCellTagFormat, col, row);
    Vantu::Str out;
    out.set(tag);
    return out;
}
