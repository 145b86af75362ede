#pragma once
// A texture atlas held in memory: texture pages and named groups of frame records that cut
// rectangles out of them. Sprites ask a library for a frame by group name and number and get an
// r2::Tile set up for it. Libraries are built by the TexturePacker loader and kept in one
// process-wide registry keyed by the atlas path, so every sprite naming one atlas shares one
// library and one set of page textures. Main thread only.
//
// Registry keys are normalised one way everywhere: ".xml" is appended unless the path ends with
// it. Group records are stored in a node-based map, so pointers to them stay valid while the
// library lives (animation records keep them).

#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu {
class Texture;
}

namespace r2 {
class BatchElem;
class Bitmap;
class Tile;
} // namespace r2

namespace rd {

class TileLib;

// How an atlas is read (every caller in the system passes none, taking these defaults).
struct TileLibOptions
{
    // Names with "/": 0 keeps the part after the last "/", 1 turns every "/" into "_", 2 keeps
    // the name and also stores each animation under the part after the first "/".
    int slashMode = 2;
    // An r2::TexFilter, for every page.
    int filter = 0;
    // Plays no part in loading.
    bool unusedFlag = true;
    // While false, every sprite is also frame 0 of a group named by its full name.
    bool skipFullNames = false;
    // Keeps the decoded page images in the texture cache.
    bool retainTextureData = false;
};

// One atlas rectangle.
struct TileFrame
{
    bool hasPivot = false;
    int x = 0;
    int y = 0;
    int wid = 0;
    int hei = 0;
    int texSlot = 0; // page index
    double pX = 0;
    double pY = 0;
    // Where the untrimmed frame lies against the rectangle, and its untrimmed size.
    int frameX = 0;
    int frameY = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    double rect[4] = {}; // x, y, width, height

    // The record's rows (developer tools).
    void im();
};

struct TileGroup
{
    Vantu::Str name;
    int maxWid = 0;
    int maxHei = 0;
    // Indexed by frame number; numbers never added are zero records.
    Vantu::vector<TileFrame> frames;
    // The animation order as frame numbers; empty when the group is no animation.
    Vantu::vector<int> animFrames;
    // Null for a group made by aliasGroup.
    TileLib* owner = nullptr;

    // Its frames, its animation order and its library (developer tools).
    void im();
};

// Hash of group names: from 7, h = h * 31 + each byte taken as signed, in 64 bits.
struct TileGroupNameHash
{
    size_t operator()(const Vantu::Str& name) const;
};
struct TileGroupNameEqual
{
    bool operator()(const Vantu::Str& a, const Vantu::Str& b) const;
};

// Where pages come from and go back to: the framework's texture cache, which owns them. Tests
// without a GPU put functions of their own here.
struct TilePageSource
{
    using Load = Vantu::Texture* (*)(const std::string& path, int filter, bool retainData);
    using Release = void (*)(Vantu::Texture* texture);
    Load load = nullptr;
    Release release = nullptr;
};

class TileLib
{
public:
    using GroupMap = Vantu::hash_map<Vantu::Str, TileGroup, TileGroupNameHash, TileGroupNameEqual>;

    // ---- The registry ----
    // Null for a null path.
    static TileLib* find(const char* path);
    static bool isLoaded(const char* path);
    // The registered library, or the atlas loaded now; null when loading failed.
    static TileLib* getOrLoad(const char* path, const TileLibOptions* options);
    static TileLib* getOrLoad(const std::string& path, const TileLibOptions* options);
    static TileLib* getOrLoad(const char* path) { return getOrLoad(path, nullptr); }
    static void removeFromList(TileLib* lib);
    // Unregisters the library: no longer found, but kept whole, pages included, since tiles it
    // handed out (batch elements, bitmaps, references) still draw them. The object stays.
    static void unload(const char* path);
    // The registered libraries, in load order.
    static const Vantu::vector<TileLib*>& libraries();
    // The registry key of a path: ".xml" appended unless it ends with it.
    static std::string registryKey(const char* path);

    static TilePageSource pageSource;
    // A debugging switch of the library inspector, off at start: while on, every page added keeps
    // its decoded image in the texture cache, whatever the loader was asked.
    static bool retainTextureDataSwitch;
    static const TilePageSource& cachePageSource();

    // ---- The loader ----
    // The image of each page is its XML path with ".xml" replaced by ".png". Null when a page
    // could not be read or refused, or when no page image loaded (reported).
    static TileLib* loadTexturePacker(const std::string& xmlPath, const TileLibOptions* options);
    static TileLib* loadTexturePacker(const std::string& xmlPath, const std::string& pngPath,
                                      const TileLibOptions* options);

    // ---- Construction ----
    // Registers itself.
    TileLib();
    TileLib(const TileLib&) = delete;
    TileLib& operator=(const TileLib&) = delete;
    // Unregisters itself; its tiles go back to the pool, its pages stay in the texture cache.
    ~TileLib();
    // Into the target, or into a new unregistered library when it is null.
    TileLib* clone(TileLib* target) const;

    // ---- Building ----
    // False, adding nothing, when the texture cache has no texture for the path (it reported).
    bool addPage(const std::string& pngPath, int filter, bool retainTextureData);
    TileGroup* getOrCreateGroup(const char* name);
    // Frame numbers below 0 are refused (reported).
    void addFrame(const char* groupName, int frame, int x, int y, int w, int h, int frameX, int frameY, int frameWidth,
                  int frameHeight);
    void setAnim(const std::string& name, const Vantu::vector<int>& frames);
    // A copy of the source group under the new name. A real group of that name is kept
    // (reported); an earlier alias is replaced in place, so pointers to it stay valid.
    void aliasGroup(const char* newName, const char* sourceName);
    void addTag(const char* text);
    void setDefaultTileName(const char* name) { defaultTileName = name ? name : ""; }

    // ---- Queries ----
    TileGroup* getGroup(const char* name);
    const TileGroup* getGroup(const char* name) const;
    // Through the group's animation order when it has one; an index out of range gives the
    // last position. Null for an unknown or empty group.
    TileFrame* getFrame(const char* name, int index);
    // The same for a group already found.
    static TileFrame* frameOf(TileGroup& group, int index);
    // Changes whenever groups may have been taken away or moved (a clone into this library),
    // never to a value any library had before: a group found in this library stays valid while
    // the stamp is the one it was found under. Groups are only added or replaced in place
    // otherwise.
    uint64_t groupsStamp() const { return m_groupsStamp; }
    bool hasFrame(const char* name, int index) const;
    bool hasFrame(const std::string& name, int index) const { return hasFrame(name.c_str(), index); }
    bool isMultiFrame(const char* name) const { return hasFrame(name, 1); }
    Vantu::Texture* getPageTexture(int index) const;
    // The frame as a tile placed by the pivot ratios, written into out (a new pooled tile when
    // out is null). An unknown group falls back once to defaultTileName; otherwise out is
    // returned unchanged.
    r2::Tile* getTile(const char* name, int frame, float px, float py, r2::Tile* out);
    r2::Tile* getTile(const std::string& name);
    r2::Tile* getTile(const std::string& name, int frame, float px, float py, r2::Tile* out);
    r2::Tile* getTile(const TileGroup* group, int frame, float px, float py, r2::Tile* out);
    // The frame written into the element's (or bitmap's) own tile, placed as getTile places
    // it; nothing for a null target or name, an unknown frame (no fallback) or a target without
    // a tile. The element form also gives the library a pooled tile over the white texture when
    // it has none.
    void applyFrameToElem(r2::BatchElem* elem, const char* name, int frame, float px, float py);
    void applyFrameToBitmap(r2::Bitmap* bitmap, const char* name, int frame, float px, float py);
    std::string joinTags() const;
    // The first group, in ascending name order, whose name contains the text ignoring case.
    const char* findGroupName(const char* text) const;
    void findGroup(const char* text, TileGroup** out);
    bool hasGroupLike(const char* text) const { return findGroupName(text) != nullptr; }
    // Gives back to the texture cache every page no other library holds; tiles handed out must
    // be bound again.
    void releaseTexture();

    // The library's settings, its groups narrowed by the filter, its pages (developer tools).
    void im();

    bool hasChanged = false;
    float defaultCenterX = 0;
    float defaultCenterY = 0;
    double defaultFrameRate = 1000.0 / 66.0;
    double speed = 1.0;
    // The most recent page, owned by the texture cache.
    Vantu::Texture* texture = nullptr;
    // A pooled tile over that page, not owning it.
    r2::Tile* tile = nullptr;
    std::string defaultTileName;
    // The atlas path as the loader received it: the registry key.
    std::string name;
    GroupMap groups;
    Vantu::vector<Vantu::Texture*> pages;
    Vantu::vector<r2::Tile*> pageTiles;
    Vantu::vector<std::string> tags;
    Vantu::Str filter;

private:
    static uint64_t nextGroupsStamp();

    uint64_t m_groupsStamp = nextGroupsStamp();

    r2::Tile* tileFromFrame(const TileGroup& group, const TileFrame& frame, float px, float py, r2::Tile* out);
    r2::Tile* getTileOrFallback(const char* name, int frame, float px, float py, r2::Tile* out, bool mayFallBack);
    void releasePageTiles();
    // Group names in ascending byte order.
    std::vector<const TileGroup*> sortedGroups() const;
};

} // namespace rd
