/*
 * Builds, registers and queries texture atlases: frames are looked up by group name and number and
 * turned into tiles that cut a rectangle out of a page. Building has an order: addPage comes
 * first, since addFrame ties each record to the latest page, and setAnim and aliasGroup then work
 * on the groups. A query runs from getTile through getTileOrFallback, frameOf and tileFromFrame,
 * which copies the page's tile and narrows it to the frame. Two process-wide lists back this: the
 * registry serves lookups by path, while the list of live libraries tells releaseTexture which
 * pages are still in use elsewhere.
 */
#include "rd/TileLib.h"
#include "rd/LuaLifetime.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Lib.h"
#include "r2/Tile.h"
#include "rd/Pools.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rd {

namespace {

constexpr const char* kAtlasExtension = ".xml";

Vantu::vector<TileLib*>& registry()
{
    // Allocated once and never deleted, so the list still exists when a library is destroyed
    // during program exit.
    static auto* const list = new Vantu::vector<TileLib*>();
    return *list;
}

bool isRegistered(const TileLib* lib)
{
    const auto& list = registry();
    return std::find(list.begin(), list.end(), lib) != list.end();
}

// Every library alive, registered or not (unloaded ones and clones share pages too).
Vantu::vector<TileLib*>& liveLibraries()
{
    static auto* const list = new Vantu::vector<TileLib*>();
    return *list;
}

// Searches the live list rather than the registry, so an unloaded library or an unregistered clone
// still counts as a holder.
bool heldByAnother(const TileLib* self, const Vantu::Texture* page)
{
    for (const TileLib* lib : liveLibraries())
    {
        if (lib != self && std::find(lib->pages.begin(), lib->pages.end(), page) != lib->pages.end())
            return true;
    }
    return false;
}

// Page tiles cover their page and never own it.
r2::Tile* pageTileOver(Vantu::Texture* page)
{
    r2::Tile* t = r2::Tile::fromTexture(page);
    if (t)
        t->setOwnsTexture(false);
    return t;
}

} // namespace

size_t TileGroupNameHash::operator()(const Vantu::Str& name) const
{
    return static_cast<size_t>(rs::strHash31(name.c_str()));
}

bool TileGroupNameEqual::operator()(const Vantu::Str& a, const Vantu::Str& b) const
{
    // Compares the characters up to the terminator, the same text the hash reads. The two must
    // agree, or equal names could land in different buckets and be missed.
    return strcmp(a.c_str(), b.c_str()) == 0;
}

// ---- The registry ----

namespace {

Vantu::Texture* loadCachedPage(const std::string& path, int filterKind, bool retainData)
{
    return r2::loadTexture(path, filterKind, true, retainData);
}

} // namespace

const TilePageSource& TileLib::cachePageSource()
{
    static const TilePageSource source{&loadCachedPage, &r2::destroyTexture};
    return source;
}

TilePageSource TileLib::pageSource = TileLib::cachePageSource();
bool TileLib::retainTextureDataSwitch = false;

// A reference to the live registry, not a snapshot: constructing, unloading or destroying a
// library while iterating over it changes the list underneath.
const Vantu::vector<TileLib*>& TileLib::libraries()
{
    return registry();
}

// "ui/hero" and "ui/hero.xml" both give "ui/hero.xml", while "ui/hero.png" becomes
// "ui/hero.png.xml". A null path gives ".xml", which is why find rejects null before coming here.
std::string TileLib::registryKey(const char* path)
{
    std::string key = path ? path : "";
    if (!rs::strEndsWith(key.c_str(), kAtlasExtension))
        key += kAtlasExtension;
    return key;
}

TileLib* TileLib::find(const char* path)
{
    if (!path)
        return nullptr;
    const std::string key = registryKey(path);
    for (TileLib* lib : registry())
    {
        // Compares with the library's current name, so a library can be found only once its name
        // holds the full key. One just constructed has an empty name, which no key equals.
        if (lib->name == key)
            return lib;
    }
    return nullptr;
}

bool TileLib::isLoaded(const char* path)
{
    return find(path) != nullptr;
}

TileLib* TileLib::getOrLoad(const char* path, const TileLibOptions* options)
{
    if (!path)
        return nullptr;
    if (TileLib* known = find(path))
        return known;
    // The loader receives the normalised key, not the caller's spelling, so later calls with
    // either spelling can match the same name.
    TileLib* lib = loadTexturePacker(registryKey(path), options);
    // The constructor already registers each new library; the check keeps a second entry from
    // being added.
    if (lib && !isRegistered(lib))
        registry().push_back(lib);
    return lib;
}

TileLib* TileLib::getOrLoad(const std::string& path, const TileLibOptions* options)
{
    return getOrLoad(path.c_str(), options);
}

// Only drops the pointer; the library is not destroyed. A library that isn't listed is ignored, so
// the destructor can call this after an unload.
void TileLib::removeFromList(TileLib* lib)
{
    auto& list = registry();
    auto at = std::find(list.begin(), list.end(), lib);
    if (at != list.end())
        list.erase(at);
}

void TileLib::unload(const char* path)
{
    // The pages are not released: tiles handed out keep raw pointers to them.
    if (TileLib* lib = find(path))
        removeFromList(lib);
}

// ---- Construction ----

TileLib::TileLib()
{
    groups.reserve(8);
    groups.max_load_factor(1.0f);
    if (!isRegistered(this))
        registry().push_back(this);
    liveLibraries().push_back(this);
}

TileLib::~TileLib()
{
    lua::objectEnded(this);
    removeFromList(this);
    auto& live = liveLibraries();
    // A pointer left here would be dereferenced by the next heldByAnother call.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    releasePageTiles();
}

void TileLib::releasePageTiles()
{
    // After addPage, tile is the same object as the last entry of pageTiles; after clone, or when
    // applyFrameToElem made it, it is separate. This is decided before the loop so that the shared
    // tile is destroyed once and a separate one is not forgotten.
    const bool tileIsPage = std::find(pageTiles.begin(), pageTiles.end(), tile) != pageTiles.end();
    for (r2::Tile* t : pageTiles)
        r2::Tile::destroy(t);
    pageTiles.clear();
    if (!tileIsPage)
        r2::Tile::destroy(tile);
    tile = nullptr;
}

TileLib* TileLib::clone(TileLib* target) const
{
    // Going on with itself as target would destroy the page tiles in releasePageTiles before they
    // could be copied.
    if (target == this)
        return target;
    if (!target)
    {
        target = new TileLib();
        // The constructor registered the new library. Removing it keeps the copy, which takes the
        // same name, out of find; it stays in the live list, so its pages count as held.
        removeFromList(target);
    }
    target->name = name;
    target->groups = groups;
    // Replacing the map invalidates group pointers taken from the target earlier; a new stamp lets
    // their holders notice.
    target->m_groupsStamp = nextGroupsStamp();
    for (auto& entry : target->groups)
        entry.second.owner = entry.second.owner ? target : nullptr;
    // Owners must point at the library holding the group. A null owner marks an alias and stays
    // null, so aliasGroup can still replace it in the copy.
    target->defaultCenterX = defaultCenterX;
    target->defaultCenterY = defaultCenterY;
    target->defaultFrameRate = defaultFrameRate;
    target->speed = speed;
    target->tags = tags;
    target->defaultTileName = defaultTileName;
    target->hasChanged = hasChanged;
    target->releasePageTiles();
    target->texture = texture;
    target->tile = tile ? tile->clone() : nullptr;
    target->pages = pages;
    // Null entries are copied as well: texSlot indexes this list, so dropping one would shift
    // later frames onto the wrong page.
    for (const r2::Tile* t : pageTiles)
        target->pageTiles.push_back(t ? t->clone() : nullptr);
    return target;
}

// ---- Building ----

bool TileLib::addPage(const std::string& pngPath, int filterKind, bool retainTextureData)
{
    // The switch can only add retention; it never cancels a request for it.
    const bool retain = retainTextureData || retainTextureDataSwitch;
    Vantu::Texture* page = pageSource.load ? pageSource.load(pngPath, filterKind, retain) : nullptr;
    if (!page)
        return false;
    page->setPath(pngPath.c_str());
    texture = page;
    tile = pageTileOver(page);
    // The two lists grow together, even when the tile is null, so one texSlot value serves both.
    pages.push_back(page);
    pageTiles.push_back(tile);
    return true;
}

// A null name means the group named "". An existing record is returned as it stands, including an
// alias with its null owner.
TileGroup* TileLib::getOrCreateGroup(const char* groupName)
{
    const Vantu::Str key(groupName ? groupName : "");
    auto found = groups.find(key);
    if (found != groups.end())
        return &found->second;
    TileGroup& group = groups[key];
    group.name = key;
    group.owner = this;
    return &group;
}

void TileLib::addFrame(const char* groupName, int frame, int x, int y, int w, int h, int frameX, int frameY,
                       int frameWidth, int frameHeight)
{
    if (frame < 0)
    {
        VANTU_ASSERT(false, "TileLib::addFrame: frame %d of %s refused", frame, groupName ? groupName : "");
        return;
    }
    TileGroup* group = getOrCreateGroup(groupName);
    // These maxima only grow: replacing a frame with a smaller one does not lower them.
    group->maxWid = std::max(group->maxWid, w);
    group->maxHei = std::max(group->maxHei, h);
    if (group->frames.size() <= size_t(frame))
        group->frames.resize(size_t(frame) + 1);
    TileFrame& record = group->frames[size_t(frame)];
    record = TileFrame{};
    record.x = x;
    record.y = y;
    record.wid = w;
    record.hei = h;
    // The frame belongs to the page added last: with two pages loaded the slot is 1. With no page
    // it is -1, which tileFromFrame turns away.
    record.texSlot = int(pages.size()) - 1;
    record.frameX = frameX;
    record.frameY = frameY;
    record.frameWidth = frameWidth;
    record.frameHeight = frameHeight;
    record.rect[0] = x;
    record.rect[1] = y;
    record.rect[2] = w;
    record.rect[3] = h;
}

void TileLib::setAnim(const std::string& groupName, const Vantu::vector<int>& frames)
{
    getOrCreateGroup(groupName.c_str())->animFrames = frames;
}

void TileLib::aliasGroup(const char* newName, const char* sourceName)
{
    const TileGroup* source = getGroup(sourceName);
    if (!source || !newName)
        return;
    const Vantu::Str key(newName);
    auto existing = groups.find(key);
    // A non-null owner marks a real group, which is never overwritten. Aliasing a group to its own
    // name also ends here, but without the warning.
    if (existing != groups.end() && existing->second.owner)
    {
        if (&existing->second != source)
            traceWarning(("TileLib " + name + ": the alias " + newName + " of " + sourceName +
                          " would replace a group of that name; kept the group")
                             .c_str());
        return;
    }
    // Copied first: the assignment below may write over the source's own record.
    TileGroup copy = *source;
    copy.name = key;
    copy.owner = nullptr;
    groups[key] = copy;
}

void TileLib::addTag(const char* text)
{
    tags.emplace_back(text ? text : "");
}

// ---- Queries ----

TileGroup* TileLib::getGroup(const char* groupName)
{
    if (!groupName)
        return nullptr;
    auto found = groups.find(Vantu::Str::view(groupName));
    return found != groups.end() ? &found->second : nullptr;
}

const TileGroup* TileLib::getGroup(const char* groupName) const
{
    return const_cast<TileLib*>(this)->getGroup(groupName);
}

uint64_t TileLib::nextGroupsStamp()
{
    static uint64_t s_stamps = 0;
    // One counter serves all libraries, so a stamp from one can't match another's. Counting starts
    // at 1, which leaves 0 free to mean that nothing has been looked up yet.
    return ++s_stamps;
}

TileFrame* TileLib::getFrame(const char* groupName, int index)
{
    TileGroup* group = getGroup(groupName);
    return group ? frameOf(*group, index) : nullptr;
}

TileFrame* TileLib::frameOf(TileGroup& group, int index)
{
    if (group.frames.empty())
        return nullptr;
    if (!group.animFrames.empty())
    {
        const size_t count = group.animFrames.size();
        // The cast turns a negative index into a huge one, so -1 gives the last position just as
        // an index past the end does. With animFrames {4, 5, 6}, index 1 gives frame 5, and both 7
        // and -1 give frame 6.
        const size_t position = size_t(unsigned(index)) < count ? size_t(unsigned(index)) : count - 1;
        const int number = group.animFrames[position];
        // An animation entry without its record (set by hand) names nothing.
        if (number < 0 || size_t(number) >= group.frames.size())
            return nullptr;
        return &group.frames[size_t(number)];
    }
    const size_t count = group.frames.size();
    return &group.frames[size_t(unsigned(index)) < count ? size_t(unsigned(index)) : count - 1];
}

bool TileLib::hasFrame(const char* groupName, int index) const
{
    const TileGroup* group = getGroup(groupName);
    // Counts stored records, not animation positions, and does not clamp: -1 becomes huge and
    // gives false. Zero records that fill gaps count as present.
    return group && size_t(unsigned(index)) < group->frames.size();
}

Vantu::Texture* TileLib::getPageTexture(int index) const
{
    if (index < 0 || size_t(index) >= pages.size())
        return nullptr;
    return pages[size_t(index)];
}

r2::Tile* TileLib::tileFromFrame(const TileGroup& group, const TileFrame& frame, float px, float py, r2::Tile* out)
{
    // A frame added before any page (or a page since released) has no page tile to copy.
    if (frame.texSlot < 0 || size_t(frame.texSlot) >= pageTiles.size() || !pageTiles[size_t(frame.texSlot)])
        return out;
    // A tile from the pool is taken only when the caller gave none; otherwise the caller's tile is
    // overwritten in place and returned.
    r2::Tile* t = out ? out : rd::Pools::tile.alloc();
    t->copy(*pageTiles[size_t(frame.texSlot)]);
    t->setPos(frame.x, frame.y);
    t->setSize(frame.wid, frame.hei);
    // The pivot is measured on the untrimmed frame, then shifted by the trim offset. With
    // frameWidth 65, px 0.5 and frameX -3, the sum is 29.5, truncated to 29, so dx is -29.
    // Truncation keeps the offset on whole pixels.
    t->dx = -std::trunc(float(frame.frameWidth) * px + float(frame.frameX));
    t->dy = -std::trunc(float(frame.frameHeight) * py + float(frame.frameY));
    t->debugName = group.name.c_str();
    return t;
}

r2::Tile* TileLib::getTileOrFallback(const char* groupName, int frame, float px, float py, r2::Tile* out,
                                     bool mayFallBack)
{
    TileGroup* group = getGroup(groupName);
    // Negative frames become 0 here, because frameOf would take them as the last position.
    const TileFrame* record = group ? frameOf(*group, std::max(frame, 0)) : nullptr;
    if (!record)
    {
        // The fallback asks for frame 0, not the requested frame, and passes false so that an
        // unknown default name ends the search instead of recursing. It also covers a known group
        // that yields no record.
        if (mayFallBack && !defaultTileName.empty())
            return getTileOrFallback(defaultTileName.c_str(), 0, px, py, out, false);
        return out;
    }
    return tileFromFrame(*group, *record, px, py, out);
}

r2::Tile* TileLib::getTile(const char* groupName, int frame, float px, float py, r2::Tile* out)
{
    return getTileOrFallback(groupName, frame, px, py, out, true);
}

r2::Tile* TileLib::getTile(const std::string& groupName)
{
    return getTile(groupName.c_str(), 0, 0, 0, nullptr);
}

r2::Tile* TileLib::getTile(const std::string& groupName, int frame, float px, float py, r2::Tile* out)
{
    return getTile(groupName.c_str(), std::max(frame, 0), px, py, out);
}

r2::Tile* TileLib::getTile(const TileGroup* group, int frame, float px, float py, r2::Tile* out)
{
    if (!group)
        return out;
    // Only the group's name is used, looked up again in this library, so a group from another
    // library resolves to this one's group of that name, or to the fallback.
    return getTile(group->name.c_str(), std::max(frame, 0), px, py, out);
}

void TileLib::applyFrameToElem(r2::BatchElem* elem, const char* groupName, int frame, float px, float py)
{
    if (!elem || !groupName)
        return;
    TileGroup* group = getGroup(groupName);
    const TileFrame* record = group ? frameOf(*group, std::max(frame, 0)) : nullptr;
    if (!record)
        return;
    // Runs before the element's tile is checked, so the library gains its tile even when the
    // element has none to write into.
    if (!tile)
    {
        tile = r2::Tile::fromWhiteTexture();
        if (!tile)
            tile = rd::Pools::tile.alloc();
    }
    if (elem->tile)
        tileFromFrame(*group, *record, px, py, elem->tile);
}

void TileLib::applyFrameToBitmap(r2::Bitmap* bitmap, const char* groupName, int frame, float px, float py)
{
    if (bitmap && groupName && bitmap->tile)
        getTileOrFallback(groupName, frame, px, py, bitmap->tile, false);
}

// Tags are joined without a separator: "a" and "b" give "ab".
std::string TileLib::joinTags() const
{
    std::string all;
    for (const std::string& t : tags)
        all += t;
    return all;
}

// The hash map has no useful order, so sorting makes searches repeatable. The pointers refer to
// records in the map and hold only while those records do.
std::vector<const TileGroup*> TileLib::sortedGroups() const
{
    std::vector<const TileGroup*> sorted;
    sorted.reserve(groups.size());
    for (const auto& entry : groups)
        sorted.push_back(&entry.second);
    std::sort(sorted.begin(), sorted.end(),
              [](const TileGroup* a, const TileGroup* b) { return strcmp(a->name.c_str(), b->name.c_str()) < 0; });
    return sorted;
}

const char* TileLib::findGroupName(const char* text) const
{
    if (!text)
        return nullptr;
    // Byte order puts capitals first: searching "boss" among "aBoss" and "Boss" gives "Boss". The
    // result points into the group's own name, not a copy.
    for (const TileGroup* group : sortedGroups())
    {
        if (rs::strFindNoCase(group->name.c_str(), text))
            return group->name.c_str();
    }
    return nullptr;
}

void TileLib::findGroup(const char* text, TileGroup** out)
{
    if (!out)
        return;
    // When nothing matches, the caller's pointer keeps its earlier value, so it should be set
    // before the call.
    if (const char* found = findGroupName(text))
        *out = getGroup(found);
}

void TileLib::releaseTexture()
{
    // Every page goes, not only the last: tiles left on a released page would draw freed memory.
    // A page another library holds (one over the same cached image, a clone) stays for it.
    for (auto at = pages.begin(); at != pages.end(); ++at)
    {
        // True only at the page's first position in the list. Two entries can share one cached
        // texture, which must be released once.
        const bool first = std::find(pages.begin(), at, *at) == at;
        if (*at && first && pageSource.release && !heldByAnother(this, *at))
            pageSource.release(*at);
    }
    // Slots are nulled, not erased, so texSlot values keep their meaning. It also ends this
    // library's hold: if two libraries share a page, the first call leaves it alone and the second
    // one releases it.
    for (Vantu::Texture*& page : pages)
        page = nullptr;
    for (r2::Tile* t : pageTiles)
    {
        if (t)
            t->texture = nullptr;
    }
    // Handled apart from the loop because tile need not be an entry of pageTiles, for example in a
    // clone.
    if (tile)
        tile->texture = nullptr;
    texture = nullptr;
}

} // namespace rd
