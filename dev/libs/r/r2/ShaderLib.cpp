// The shader library: families of programs keyed by flag word, programs loaded by name, and the
// uniforms every drawable sets at each draw.

#include "r2/Lib.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "rd/Anon.h"
#include "rd/Vars.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <cstdio>
#include <memory>
#include <unordered_set>

namespace r2 {
namespace {

// Turns a flag word into preprocessor defines, builds a program from them and keeps the result
// under that word, so that a later request is a plain map lookup. Requests enter at getShader,
// which tries the family's cache, then the record of failed builds, and only then calls
// buildShader, which stores its result through setShader. The caches and failure records are
// file-level statics with no lock around them, while basic programs go to the engine's table and
// are built ahead of use by buildBasicFamily. At draw time applyUniforms works on a program that
// is already chosen and writes the shader values, time and sizes into it.
constexpr const char* kShaderFolder = "shaders/glsl/";
constexpr uint32_t kVertexStage = 0;
constexpr uint32_t kFragmentStage = 1;
constexpr uint8_t kFragmentStageId = 1;
constexpr int32_t kDefineOn = 1;

// In the fragment stage's order; the vertex stage takes the marked ones in the same order. A
// define with a required bit is added only when that bit is set too.
struct FlagDefine
{
    uint32_t bit;
    const char* name;
    bool vertex;
    uint32_t requiredBit;
};
// Row order is the order in which the defines reach each stage. A word with kShaderRenderNoise but
// not kShaderDissolve adds no RENDER_NOISE, because that row names kShaderDissolve as its required
// bit.
constexpr FlagDefine kFlagDefines[] = {
    {kShaderVertexColor, "VERTEX_COLOR", true, 0},
    {kShaderUniformColor, "UNIFORM_COLOR", true, 0},
    {kShaderTexture, "TEXTURE", true, 0},
    {kShaderPremulAlpha, "PREMUL_ALPHA", true, 0},
    {kShaderKillAlpha, "KILL_ALPHA", true, 0},
    {kShaderTextureAlphaOnly, "TEXTURE_ALPHA_ONLY", true, 0},
    {kShaderGBlur, "HAS_GBLUR", false, 0},
    {kShaderBloom, "HAS_BLOOM", false, 0},
    {kShaderRgbOffset, "HAS_RGB_OFFSET", false, 0},
    {kShaderGlitch, "HAS_GLITCH", false, 0},
    {kShaderDisplace, "HAS_DISPLACE", false, 0},
    {kShaderColorMatrix, "HAS_COLOR_MATRIX", false, 0},
    {kShaderColorAdd, "HAS_COLOR_ADD", false, 0},
    {kShaderFxaa, "HAS_FXAA", true, 0},
    {kShaderDissolve, "HAS_DISSOLVE", false, 0},
    {kShaderDissolveUseTexture, "DISSOLVE_USE_TEXTURE", false, kShaderDissolve},
    {kShaderRenderNoise, "RENDER_NOISE", false, kShaderDissolve},
    {kShaderDithering, "HAS_DITHERING", true, 0},
    {kShaderDistortion, "HAS_DISTORTION", false, 0},
    {kShaderChromaticAberration, "HAS_CHROMATIC_ABERRATION", false, 0},
    {kShaderBloomPyramid, "HAS_BLOOM_PYRAMID", false, 0},
    {kShaderVignette, "HAS_VIGNETTE", false, 0},
    {kShaderRenderRes, "HAS_RENDER_RES", false, 0},
};
static_assert(sizeof(kFlagDefines) / sizeof(kFlagDefines[0]) == 23, "one define per shader flag bit");
constexpr uint32_t allDefinedBits()
{
    uint32_t bits = 0;
    for (const FlagDefine& d : kFlagDefines)
        bits |= d.bit;
    return bits;
}
// A flag added to the mask without a row here stops the compile. This matters because getShader
// keeps every bit of the mask in its key, and a bit without a define would build the same program
// twice.
static_assert(allDefinedBits() == kShaderFlagsMask, "the table covers every bit of the mask");

// A build that failed: not tried again until a source file changes, and looked at no more than
// once per frame.
struct FailedBuild
{
    // Write times of the sources when the build failed, indexed by stage: 0 vertex, 1 fragment.
    int64_t stamps[2] = {};
    uint64_t checkedFrame = 0;
    // A caller already said that it got no program.
    bool missingReported = false;
};

struct Family
{
    // Shared by all builds of the family. The paths stay, but buildShader rewrites the defines, so
    // between calls it holds those of the last build.
    Vantu::ShaderProgramDescription description;
    ProgramCache cache;
    Vantu::hash_map<uint32_t, FailedBuild> failures;
    // Set once the paths are in the description. releaseFamilies leaves it set, so the paths
    // outlive a release.
    bool described = false;
};

Family s_uber;
Family s_msdf;
// Basic programs live in the engine's table; only their failures are kept here.
Vantu::hash_map<uint32_t, FailedBuild> s_basicFailures;
// Missing programs without a failed build on record (family in the high half), reported once.
std::unordered_set<uint64_t> s_missingReported;

// Null for SF_BASIC as well as for unknown families, so callers have to treat the basic family
// separately.
Family* familyOf(int family)
{
    return family == SF_UBER ? &s_uber : family == SF_MSDF ? &s_msdf : nullptr;
}

// The failure record is found by the cache's address, with null standing for the basic family. A
// cache that belongs to neither family gets no record, so its failed builds are neither remembered
// nor logged by buildShader.
Vantu::hash_map<uint32_t, FailedBuild>* failuresOf(ProgramCache* cache)
{
    if (!cache)
        return &s_basicFailures;
    if (cache == &s_uber.cache)
        return &s_uber.failures;
    if (cache == &s_msdf.cache)
        return &s_msdf.failures;
    return nullptr;
}

int64_t sourceStamp(const Vantu::ShaderProgramDescription& description, uint32_t stage)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    // Without a file manager both the recorded and the current stamp are this same value, so they
    // compare equal and the failure stands.
    if (!files)
        return Vantu::INVALID_TIMESTAMP;
    return files->getLastWriteTime(files->getFullPath(description.getShaderDescription(stage).getPathString()).c_str());
}

void setPaths(Vantu::ShaderProgramDescription& description, const std::string& vertexFile,
              const std::string& fragmentFile)
{
    description.getShaderDescription(kVertexStage).setPath((kShaderFolder + vertexFile).c_str());
    description.getShaderDescription(kFragmentStage).setPath((kShaderFolder + fragmentFile).c_str());
}

void describeFamily(Vantu::ShaderProgramDescription& description, int family)
{
    // The family indexes the name table unchecked, so it must be one that has a name there.
    const std::string name = kShaderFamilyNames[family];
    setPaths(description, name + "_vs.glsl", name + "_fs.glsl");
}

// The loaded program of a description (one use and one load), or null when it did not build; a
// failed program is given back at once so that the next build starts afresh.
Vantu::ShaderProgram* acquireBuilt(const Vantu::ShaderProgramDescription& description)
{
    Vantu::ShaderProgram* program = Vantu::ShaderProgram::acquireLoaded(description);
    if (program && program->isFailed())
    {
        Vantu::ShaderProgram::release(program);
        program = nullptr;
    }
    return program;
}

// Whether a remembered failure still stands: no change to its sources since, or already looked at
// this frame.
bool failureStands(FailedBuild& failure, const Vantu::ShaderProgramDescription& description)
{
    if (failure.checkedFrame == rs::Timer::frameCount)
        return true;
    // Marked before the comparison, so further requests in this frame return above without asking
    // for file times. If the stamps differ, getShader builds again, and a new failure records
    // fresh stamps and this frame.
    failure.checkedFrame = rs::Timer::frameCount;
    return failure.stamps[0] == sourceStamp(description, kVertexStage) &&
           failure.stamps[1] == sourceStamp(description, kFragmentStage);
}

// ---- Per-draw uniforms ----

// A shader value's numbers: floats or integers, never both.
struct ValueNumbers
{
    const float* floats = nullptr;
    const int32_t* ints = nullptr;
    uint32_t count = 0;
};

// The pointers lead into the value itself and hold only as long as it is alive and unchanged.
// Kinds not listed, doubles among them, leave both pointers null, which setValue reports as a
// mismatch.
ValueNumbers numbersOf(const rd::Anon& value)
{
    ValueNumbers out;
    switch (value.kind)
    {
    case rd::kAnonFloat:
        out.floats = static_cast<const float*>(value.data());
        out.count = 1;
        break;
    case rd::kAnonFloatArray:
        out.floats = value.getFloats();
        out.count = out.floats ? uint32_t(value.getCount()) : 0;
        break;
    case rd::kAnonInt:
        out.ints = static_cast<const int32_t*>(value.data());
        out.count = 1;
        break;
    case rd::kAnonIntArray:
        out.ints = value.getInts();
        out.count = out.ints ? uint32_t(value.getCount()) : 0;
        break;
    default: break;
    }
    return out;
}

bool isFloatType(int32_t type)
{
    // The range test relies on the enum keeping the float types, single and array, in one unbroken
    // run; the matrix type is tested apart.
    return (type >= Vantu::SP_FLOAT && type <= Vantu::SP_FLOAT4_ARRAY) || type == Vantu::SP_MAT4;
}

bool isIntType(int32_t type)
{
    return type >= Vantu::SP_INT && type <= Vantu::SP_INT4_ARRAY;
}

bool isArrayType(int32_t type)
{
    return (type >= Vantu::SP_FLOAT_ARRAY && type <= Vantu::SP_FLOAT4_ARRAY) ||
           (type >= Vantu::SP_INT_ARRAY && type <= Vantu::SP_INT4_ARRAY);
}

void reportMismatch(const Vantu::ShaderProgram* program, const char* name, const char* why)
{
    // Once per text: the same value meets the same program at every draw.
    traceWarning(
        formatStr256("shader value %s skipped on %s: %s", name, program->getResourceName().c_str(), why).c_str());
}

// One shader value into the uniform of its name, when the kind and the size fit.
void setValue(Vantu::ShaderProgram* program, Vantu::ShaderParam* param, const rd::Anon& value, const char* name)
{
    const int32_t type = param->getType();
    if (!isFloatType(type) && !isIntType(type))
        return; // other uniform types take no shader values
    const ValueNumbers numbers = numbersOf(value);
    // Numbers are not converted between kinds: an integer value meant for a float uniform is
    // reported and skipped, and the uniform keeps what it had.
    if (isFloatType(type) ? numbers.floats == nullptr : numbers.ints == nullptr)
    {
        reportMismatch(program, name, isFloatType(type) ? "the uniform takes floats" : "the uniform takes integers");
        return;
    }
    const uint32_t components = Vantu::ShaderParam::getComponentCount(type);
    // The zero test also protects the division below.
    if (components == 0 || numbers.count < components)
    {
        reportMismatch(program, name, "fewer numbers than the uniform has components");
        return;
    }
    // Only whole elements count: 10 numbers at 4 components give 10 / 4 = 2 elements, and the last
    // two numbers are left out. A uniform that is not an array takes one element, however many
    // numbers the value has.
    uint32_t elements = isArrayType(type) ? numbers.count / components : 1;
    if (elements > param->getMaxElementCount())
        elements = param->getMaxElementCount(); // the rest has no room in the uniform
    // Tested before the plain float case, since a matrix value has its floats set too and would
    // otherwise go through setFloats.
    if (type == Vantu::SP_MAT4)
        param->setMatrix(numbers.floats, Vantu::AL_COLUMN_MAJOR); // in order, no transposition
    else if (numbers.floats)
        param->setFloats(numbers.floats, elements);
    else
        param->setInts(numbers.ints, elements);
}

// For the uniforms this library fills itself. A program that lacks the uniform, or declares it
// with another type, is passed over without a report, unlike in setValue.
void setFloats(Vantu::ShaderProgram* program, const char* name, const float* values, Vantu::ShaderParamType expected)
{
    Vantu::ShaderParam* param = program->getParam(name);
    if (param && param->getType() == expected)
        param->setFloats(values, 1);
}

float valueAsFloat(const rd::Anon& value)
{
    switch (value.kind)
    {
    case rd::kAnonFloat: return value.getFloat();
    case rd::kAnonDouble: return float(value.getDouble());
    case rd::kAnonInt: return float(value.getInt());
    // An array gives its first number, and an empty one gives 0, as do the kinds not handled here.
    case rd::kAnonFloatArray: return value.getCount() > 0 ? value.getFloats()[0] : 0.0f;
    default: return 0.0f;
    }
}

} // namespace

void getShaderDefines(uint32_t flags, std::vector<const char*>& vertexDefines,
                      std::vector<const char*>& fragmentDefines)
{
    vertexDefines.clear();
    fragmentDefines.clear();
    for (const FlagDefine& d : kFlagDefines)
    {
        // A bit dropped for want of its required bit still remains in the caller's flag word, so
        // two words can yield equal defines and yet be cached under separate keys.
        if ((flags & d.bit) == 0 || (d.requiredBit != 0 && (flags & d.requiredBit) == 0))
            continue;
        fragmentDefines.push_back(d.name);
        if (d.vertex)
            vertexDefines.push_back(d.name);
    }
}

// The description must already have its paths; its defines are overwritten. The caller gets no use
// of its own with the returned pointer: setShader hands that use to the cache, or gives it back
// once the engine's table has its own. Null means the build failed.
Vantu::ShaderProgram* buildShader(Vantu::ShaderProgramDescription& description, int flags, ProgramCache* cache)
{
    std::vector<const char*> vertexDefines;
    std::vector<const char*> fragmentDefines;
    getShaderDefines(uint32_t(flags), vertexDefines, fragmentDefines);
    Vantu::ShaderDescription& vertex = description.getShaderDescription(kVertexStage);
    Vantu::ShaderDescription& fragment = description.getShaderDescription(kFragmentStage);
    // The same description serves one flag word after another, so defines left from the previous
    // build would otherwise leak into this one.
    vertex.clearDefines();
    for (const char* name : vertexDefines)
        vertex.setDefine(name, kDefineOn);
    fragment.clearDefines();
    for (const char* name : fragmentDefines)
        fragment.setDefine(name, kDefineOn);

    Vantu::ShaderProgram* program = acquireBuilt(description);
    if (auto* failures = failuresOf(cache))
    {
        if (program)
        {
            failures->erase(uint32_t(flags));
        }
        else
        {
            FailedBuild& failure = (*failures)[uint32_t(flags)];
            // Each failed attempt may be reported anew by claimMissingShaderReport, even when an
            // earlier failure of the same word already was.
            failure.missingReported = false;
            failure.stamps[0] = sourceStamp(description, kVertexStage);
            failure.stamps[1] = sourceStamp(description, kFragmentStage);
            failure.checkedFrame = rs::Timer::frameCount;
            traceError(formatStr256("shader %s flags 0x%x failed to build; tried again when its sources change",
                                    vertex.getPath(), unsigned(flags))
                           .c_str());
        }
    }
    // Runs for a failed build too: the null program removes an older entry under this word, so the
    // next getShader reaches the failure record instead of a stale hit.
    setShader(flags, program, cache);
    return program;
}

// Takes over the caller's use of the program, which must not be released again afterwards.
void setShader(int flags, Vantu::ShaderProgram* program, ProgramCache* cache)
{
    if (!cache)
    {
        // The table takes its own use and load; ours are given back.
        Vantu::Graphic::setBasicShader(uint32_t(flags), program);
        // Has to follow the table's call: given back first, the program could lose its last use
        // before the table takes one.
        Vantu::ShaderProgram::release(program);
        return;
    }
    auto it = cache->find(uint32_t(flags));
    if (it != cache->end() && it->second != program)
        Vantu::ShaderProgram::release(it->second);
    // Null is not stored, so a hit in getShader is a program that did build.
    if (program)
        (*cache)[uint32_t(flags)] = program;
    else if (it != cache->end())
        cache->erase(it);
}

void releaseFamily(ProgramCache& cache)
{
    for (auto& [flags, program] : cache)
        Vantu::ShaderProgram::release(program);
    // The entries still point at programs whose use was just given back, so none may remain to be
    // found.
    cache.clear();
}

ProgramCache* getProgramCache(int family)
{
    Family* f = familyOf(family);
    return f ? &f->cache : nullptr;
}

const Vantu::ShaderProgramDescription* getFamilyDescription(int family)
{
    Family* f = familyOf(family);
    // Null for the basic family, and for the others until their paths are set. The defines seen
    // through it are those of the family's latest build.
    return f && f->described ? &f->description : nullptr;
}

Vantu::ShaderProgram* getShader(int family, int flags)
{
    // Basic words are neither masked nor built on demand: what the engine's table holds is the
    // answer.
    if (family == SF_BASIC)
        return Vantu::Graphic::getBasicShader(uint32_t(flags));
    Family* f = familyOf(family);
    if (!f)
        return nullptr;
    // Bits above the table add nothing, so they make no programs of their own.
    const uint32_t key = uint32_t(flags) & kShaderFlagsMask;
    auto it = f->cache.find(key);
    if (it != f->cache.end())
        return it->second;
    // Covers a request that comes before describeFamilies has run.
    if (!f->described)
    {
        describeFamily(f->description, family);
        f->described = true;
    }
    auto failed = f->failures.find(key);
    // Checked after the cache, so file times are only looked at for words that have no program.
    // When a source has changed, control falls through to a new build.
    if (failed != f->failures.end() && failureStands(failed->second, f->description))
        return nullptr;
    // The masked key is passed on, not the raw flags, so that the cache entry and any failure
    // record land under the key searched above.
    return buildShader(f->description, int(key), &f->cache);
}

// Returns true when the caller should report the missing program. With a failed build on record
// the answer comes from that record and turns true again after another failed attempt; otherwise
// it is true once per family and word until releaseFamilies.
bool claimMissingShaderReport(int family, int flags)
{
    Family* f = familyOf(family);
    Vantu::hash_map<uint32_t, FailedBuild>* failures = family == SF_BASIC ? &s_basicFailures
                                                       : f                ? &f->failures
                                                                          : nullptr;
    // Must be formed as in getShader, or the failure record would not be found.
    const uint32_t key = f ? uint32_t(flags) & kShaderFlagsMask : uint32_t(flags);
    if (failures)
    {
        auto it = failures->find(key);
        if (it != failures->end())
        {
            const bool first = !it->second.missingReported;
            it->second.missingReported = true;
            return first;
        }
    }
    constexpr int kFamilyShift = 32;
    // Family 2 with word 0x10 becomes 0x200000010, so equal words of different families stay
    // apart. The insert succeeds only for a pair not seen before.
    return s_missingReported.insert((uint64_t(uint32_t(family)) << kFamilyShift) | key).second;
}

// The result is not cached here: the caller owns the one use and load it receives and has to
// release it. Both stages get the same defines, unlike programs built from the flag table.
Vantu::ShaderProgram* loadShaderProgram(const char* vertexFile, const char* fragmentFile, const char* version,
                                        std::vector<std::string> defines)
{
    if (!vertexFile || !fragmentFile)
        return nullptr;
    Vantu::ShaderProgramDescription description;
    setPaths(description, vertexFile, fragmentFile);
    for (uint32_t stage : {kVertexStage, kFragmentStage})
    {
        Vantu::ShaderDescription& d = description.getShaderDescription(stage);
        d.setShaderVersion(version ? version : Vantu::ShaderDescription::kDefaultShaderVersion);
        for (const std::string& name : defines)
            d.setDefine(name.c_str(), kDefineOn);
    }
    Vantu::ShaderProgram* program = acquireBuilt(description);
    if (!program)
        traceError(formatStr256("shader program %s / %s failed to build", vertexFile, fragmentFile).c_str());
    return program;
}

Vantu::ShaderProgram* loadShader(const char* name, std::vector<std::string> defines)
{
    if (!name)
        return nullptr;
    const std::string base = name;
    // A name of "blur" loads blur_vs.glsl and blur_fs.glsl; setPaths puts the shader folder in
    // front.
    return loadShaderProgram((base + "_vs.glsl").c_str(), (base + "_fs.glsl").c_str(),
                             Vantu::ShaderDescription::kDefaultShaderVersion, std::move(defines));
}

// The textures must be bound before this call, because their sizes are read from the fragment
// slots.
void applyUniforms(Vantu::ShaderProgram* program, const rd::Vars* shaderValues, float renderWidth, float renderHeight)
{
    if (!program)
        return;

    const rd::Anon* timeOffset = shaderValues ? shaderValues->get("uTimeOffset") : nullptr;
    // With the clock at 12.5 and an offset of -2, uTime becomes 10.5. The offset shifts this
    // program's time only, not the shared clock.
    const float time = float(rs::Timer::now) + (timeOffset ? valueAsFloat(*timeOffset) : 0.0f);
    setFloats(program, "uTime", &time, Vantu::SP_FLOAT);

    if (shaderValues)
    {
        // Comes after uTime and before the sizes, so a shader value named uTime replaces the
        // clock, while one named uRenderRes is overwritten below if the program declares it as two
        // floats.
        shaderValues->visitConst([program](const rd::Anon* value) {
            if (!value || value->name.empty())
                return;
            const char* name = value->name.c_str();
            if (Vantu::ShaderParam* param = program->getParam(name))
                setValue(program, param, *value, name);
        });
    }

    char name[Vantu::ShaderParam::kNameSize];
    for (uint8_t slot = 0; slot < 2; ++slot)
    {
        const Vantu::Texture* texture = Vantu::Graphic::getTexture(kFragmentStageId, slot);
        // An empty size would make the inverse below divide by zero.
        if (!texture || texture->getWidth() == 0 || texture->getHeight() == 0)
            continue; // the uniforms keep what they had
        const float size[2] = {float(texture->getWidth()), float(texture->getHeight())};
        // A 256 by 128 texture gives 0.00390625 and 0.0078125, the step of one texel in texture
        // coordinates.
        const float inverse[2] = {1.0f / size[0], 1.0f / size[1]};
        snprintf(name, sizeof(name), "uTexResolution%u", unsigned(slot));
        setFloats(program, name, size, Vantu::SP_FLOAT2);
        snprintf(name, sizeof(name), "uInvTexResolution%u", unsigned(slot));
        setFloats(program, name, inverse, Vantu::SP_FLOAT2);
    }

    const float renderRes[2] = {renderWidth, renderHeight};
    setFloats(program, "uRenderRes", renderRes, Vantu::SP_FLOAT2);
}

// Part of start-up and release (Lib.cpp).
void buildBasicFamily()
{
    Vantu::ShaderProgramDescription description;
    describeFamily(description, SF_BASIC);
    // The null cache sends each program to the engine's table. A word that fails here is not
    // retried by getShader, only by another buildShader call.
    for (uint32_t flags = 0; flags < kBasicShaderFlagsCount; ++flags)
        buildShader(description, int(flags), nullptr);
}

void describeFamilies()
{
    // Sets paths only; the programs are compiled at their first request in getShader.
    for (int family : {int(SF_UBER), int(SF_MSDF)})
    {
        Family* f = familyOf(family);
        describeFamily(f->description, family);
        f->described = true;
    }
}

void releaseFamilies()
{
    releaseFamily(s_uber.cache);
    releaseFamily(s_msdf.cache);
    // Dropping the failures lets every word be tried and reported afresh after a restart. The
    // basic programs themselves are not released here, since the engine's table holds them.
    s_uber.failures.clear();
    s_msdf.failures.clear();
    s_basicFailures.clear();
    s_missingReported.clear();
}

} // namespace r2
