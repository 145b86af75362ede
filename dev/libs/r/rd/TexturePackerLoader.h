#pragma once
// The TexturePacker atlas loader behind rd::TileLib::loadTexturePacker: one XML file
// ("TextureAtlas" / "SubTexture") and one PNG per page. Pages of a multi-page atlas are found by
// file naming; sprite names become frame records of groups, and the digits that end a name give
// the frame number of an animation.
//
// Atlas files are outside input. A page that is no well-formed XML, or nests deeper than any
// atlas, is refused with the whole atlas; a sprite whose rectangle is missing, negative, outside
// its page or whose frame number is out of bounds is reported and left out (a too-large frame
// number keeps the sprite under its full name). Nothing here throws.

#include "rd/TileLib.h"

#include <map>
#include <string>
#include <vector>

namespace rd {

// One "SubTexture" element as read: absent or non-integer attributes keep these defaults.
struct AtlasSprite
{
    std::string name;
    int frame = 0;
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
    int frameX = 0;
    int frameY = 0;
    int frameWidth = -1;  // the width when absent
    int frameHeight = -1; // the height when absent

    // The name and every number, each followed by ",".
    std::string debugText() const;
};

// What one page's XML holds.
struct AtlasPageText
{
    // The text after each "$TexturePacker:SmartUpdate:" of the top-level comments.
    std::vector<std::string> tags;
    // The root is named "TextureAtlas"; other pages contribute only their tags.
    bool isAtlas = false;
    std::vector<AtlasSprite> sprites;
};

// Parses one page from a terminated text; false, with the reason, when it is refused.
bool readAtlasPage(const char* text, AtlasPageText& out, std::string& error);

// Whether the sprite's rectangle and trim are usable on a page of that size; the reason if not.
bool checkAtlasSprite(const AtlasSprite& sprite, int pageWidth, int pageHeight, std::string& reason);

// The frame number: the digits that end the name once everything from its first "." is cut
// ("run_01.png" is frame 1). 0 without digits; false when the number passes kMaxAtlasFrame.
constexpr int kMaxAtlasFrame = 65535;
bool atlasFrameNumber(const std::string& name, int& frame);
// The group name: cut at the first ".", the slash mode applied, trailing digits removed.
std::string atlasGroupName(const std::string& name, int slashMode);

struct AtlasPageFiles
{
    std::string xml; // full path
    std::string png; // as derived, relative to the data folder
};
// The pages of an atlas: the requested file alone when it exists, otherwise the first numbered
// series found of name0, name1, name-0, name-1 (.xml), until a number is missing.
std::vector<AtlasPageFiles> findAtlasPages(const std::string& xmlPath, const std::string& pngPath);

// What one load keeps across its pages: the frame numbers each group received, and how many
// frame records the numbered groups hold. Frame numbers index the records, so a few sprites with
// large numbers could ask for millions of them; past kMaxAtlasFrameRecords a sprite keeps only
// its full name (reported).
constexpr size_t kMaxAtlasFrameRecords = size_t(1) << 20;
struct AtlasLoadState
{
    std::map<std::string, Vantu::vector<int>> anims;
    size_t frameRecords = 0;
};
// Adds one page's sprites to the library's last page. Sprites refused against a page of that
// size are reported and left out.
void addAtlasSprites(TileLib& lib, const std::string& atlasName, const AtlasPageText& page, int pageWidth,
                     int pageHeight, const TileLibOptions& options, AtlasLoadState& state);
// Stores each group's sorted frame numbers as its animation, and the "/" aliases.
void finishAtlasAnims(TileLib& lib, AtlasLoadState& state, const TileLibOptions& options);

} // namespace rd
