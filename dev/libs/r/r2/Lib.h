#pragma once
// The r2 library's own module: start-up, the shader library that turns a family and a flag word
// into a program, the per-draw uniforms, the texture filters and the texture cache. The numbers
// are stored in data (a sprite's program family and flags, a font's family, a texture's filter),
// so they never change. Main thread only.

#include "engine_cpp/1-graphics/Texture.h"
#include "extern/EASTL/VantuConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu {
class ShaderProgram;
class ShaderProgramDescription;
struct GraphicContextSettings;
} // namespace Vantu

namespace rd {
class Vars;
}

namespace r2 {

class Node;
class Tile;

enum ShaderFamily : int32_t
{
    SF_BASIC = 0, // the engine's basic-shader table, built at start-up
    SF_UBER = 1,
    SF_MSDF = 2,
    SF_CUSTOM = 3, // a sprite's own program; never a family of the library
};

enum TexFilter : int32_t
{
    TF_NEAREST = 0,
    TF_LINEAR = 1,
    TF_ANISOTROPIC = 2,
    TF_INHERIT = 3,
};
constexpr int32_t kTexFilterCount = 4;
constexpr int32_t kShaderFamilyCount = 3; // the library's own: Basic, Uber, MSDF

// Display names, which are also the source names: "shaders/glsl/" + name + "_vs.glsl" / "_fs.glsl".
inline constexpr const char* kShaderFamilyNames[] = {"Basic", "Uber", "MSDF"};
static_assert(sizeof(kShaderFamilyNames) / sizeof(kShaderFamilyNames[0]) == kShaderFamilyCount);

// Shader flags: each set bit adds its GLSL define with value 1. Bits 0 to 5 are computed at every
// draw; the others are effects a sprite keeps (and stored scenes carry).
enum ShaderFlags : uint32_t
{
    kShaderVertexColor = 0x1,
    kShaderUniformColor = 0x2,
    kShaderTexture = 0x4,
    kShaderPremulAlpha = 0x8,
    kShaderKillAlpha = 0x10,
    kShaderTextureAlphaOnly = 0x20,
    kShaderGBlur = 0x40,
    kShaderBloom = 0x80,
    kShaderRgbOffset = 0x100,
    kShaderGlitch = 0x200,
    kShaderDisplace = 0x400,
    kShaderColorMatrix = 0x800,
    kShaderFxaa = 0x1000,
    kShaderDistortion = 0x2000,
    kShaderChromaticAberration = 0x4000,
    kShaderBloomPyramid = 0x8000,
    kShaderVignette = 0x10000,
    kShaderDissolve = 0x20000,
    kShaderRenderNoise = 0x40000,        // only with kShaderDissolve
    kShaderDissolveUseTexture = 0x80000, // only with kShaderDissolve
    kShaderDithering = 0x100000,
    kShaderColorAdd = 0x200000,
    kShaderRenderRes = 0x400000,

    kShaderFlagsMask = 0x7FFFFF, // higher bits add nothing
};
// The Basic family holds every combination of the six low flags.
constexpr uint32_t kBasicShaderFlagsCount = 64;
static_assert(kBasicShaderFlagsCount == (kShaderTextureAlphaOnly << 1));

// Texture filter bits of each filter: minification and magnification kinds and nearest mip
// selection.
constexpr uint32_t kNearestFilterBits = Vantu::MakeTextureFilterFlags(Vantu::kTextureFilterNearest,
                                                                      Vantu::kTextureFilterNearest) |
                                        Vantu::kTextureMipNearest;
constexpr uint32_t kLinearFilterBits = 0;
constexpr uint32_t kAnisotropicFilterBits = Vantu::MakeTextureFilterFlags(Vantu::kTextureFilterAnisotropic,
                                                                          Vantu::kTextureFilterAnisotropic);
static_assert((kNearestFilterBits & ~Vantu::kTextureFilterMask) == 0 &&
              (kAnisotropicFilterBits & ~Vantu::kTextureFilterMask) == 0);

// Linear, Anisotropic, and any other value (Inherit and unknown ones) nearest.
constexpr uint32_t texFilterBits(int32_t filter)
{
    return filter == TF_LINEAR        ? kLinearFilterBits
           : filter == TF_ANISOTROPIC ? kAnisotropicFilterBits
                                      : kNearestFilterBits;
}

inline constexpr const char* kTexFilterNames[] = {"Nearest neighbor", "Linear", "Anisotropic", "Inherit"};
static_assert(sizeof(kTexFilterNames) / sizeof(kTexFilterNames[0]) == kTexFilterCount);

// Start-up, once, before anything else of the framework: the framework's own start-up, the 64
// Basic programs into the engine's basic-shader table, the Uber and MSDF descriptions.
void init();
// At unload, after the scene is gone: every Basic, Uber and MSDF program is released.
void releaseShaders();

using ProgramCache = Vantu::hash_map<uint32_t, Vantu::ShaderProgram*>;

// The program of a family for a flag word, or null: a family other than 0, 1 and 2, a Basic flag
// word of 64 and above, or a program that failed to build. A failed build is reported once and
// tried again only when one of its source files has changed, at most once per frame.
Vantu::ShaderProgram* getShader(int family, int flags);
// Whether a caller that got no program for the word should say so now: true once per family and
// word, and again after a failed build of the word is on record anew.
bool claimMissingShaderReport(int family, int flags);
// The defines of a flag word, each stage in its own order.
void getShaderDefines(uint32_t flags, std::vector<const char*>& vertexDefines,
                      std::vector<const char*>& fragmentDefines);
// Builds the program of one flag word and stores it (setShader); null when it failed to build.
Vantu::ShaderProgram* buildShader(Vantu::ShaderProgramDescription& description, int flags, ProgramCache* cache);
// Takes over one use and one load of the program for the flag word, releasing the one it
// replaces; null removes the entry. Without a cache the program becomes the engine's basic
// shader of that flag word (the table keeps its own references).
void setShader(int flags, Vantu::ShaderProgram* program, ProgramCache* cache);
// Every program of the cache released; the cache emptied.
void releaseFamily(ProgramCache& cache);
// The family's cache and description; null for any family but Uber and MSDF.
ProgramCache* getProgramCache(int family);
const Vantu::ShaderProgramDescription* getFamilyDescription(int family);

// Programs outside the families: "shaders/glsl/" + name + "_vs.glsl" and "_fs.glsl", GLSL
// "140", each define with value 1 in both stages. Loaded (one use and one load), which the
// caller gives back with Vantu::ShaderProgram::release; null when it could not be built.
Vantu::ShaderProgram* loadShader(const char* name, std::vector<std::string> defines);
Vantu::ShaderProgram* loadShaderProgram(const char* vertexFile, const char* fragmentFile, const char* version,
                                        std::vector<std::string> defines);

// The per-draw uniforms on the program's parameters: "uTime" (plus "uTimeOffset"), each shader
// value by its own name, the resolutions of texture slots 0 and 1, "uRenderRes". A value whose
// kind or size does not fit its uniform is reported once and skipped.
void applyUniforms(Vantu::ShaderProgram* program, const rd::Vars* shaderValues, float renderWidth, float renderHeight);

// The graphic settings the game gives its own: a 4.1 context and two graphic contexts.
Vantu::GraphicContextSettings& defaultGraphicSettings(Vantu::GraphicContextSettings& settings);
// The whole file below the data folder; empty when it cannot be read.
std::string readTextFile(const char* path);
// False (traced "Error cannot create file! " and the path) when the file cannot be created or
// the write, flush or close fails.
bool writeTextFile(const char* path, const std::string& text);

// Puts newNode in oldNode's place: oldNode's children move to it in order, it takes oldNode's
// state (clone into it) and its index under the parent; oldNode stays, one place later, for the
// caller to destroy. A newNode already attached elsewhere is detached first.
void replaceNode(Node* newNode, Node* oldNode);
// ((width << 8 | y) << 8 | height) << 8 | x of the truncated rectangle, the fields overlapping
// past 8 bits, XORed with the CRC-32 of the texture's path when there is a texture. It collides
// by design: never a unique key.
uint64_t hashTileRect(const Tile* tile);

} // namespace r2

#include "r2/TextureCache.h"
