/*
 * Describes shaders and programs by value and derives the ids and file names that depend on them.
 * A ShaderDescription holds path, version and defines; its hash goes into the names makeFileName
 * builds, and parseFileName reads it back out. ShaderSlotNames keeps one list of hashed names for
 * each pair of binding kind and stage, filled at construction from a default table that all
 * objects share. ShaderProgramDescription combines the slot names with its stages for its own hash
 * and comparison. The shared tables are prepared during static initialization, and on demand if
 * asked for earlier.
 */
#include "engine_cpp/1-graphics/ShaderDescription.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/Path.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/1-texts/Str.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace Vantu {

namespace {

// Continues the hash h with the four bytes of word, lowest first, so the result does not depend on
// the machine's byte order: 0x01020304 goes in as 04 03 02 01.
uint32_t foldWord(uint32_t h, uint32_t word)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    return fnv1a32(bytes, sizeof(bytes), h);
}

std::pair<int32_t, const char*> s_typeName;

// Runs initTypeName before main. Static initializers of other files may run even earlier, so
// getTypeName checks for itself as well.
const bool s_typeNameReady = [] {
    ShaderDescription::initTypeName();
    return true;
}();

} // namespace

// ---- ShaderDescription ----------------------------------------------------------------------

ShaderDescription::ClassDesc ShaderDescription::s_classDesc;

ShaderDescription::ShaderDescription() : shaderVersion(kDefaultShaderVersion) {}

void ShaderDescription::setPath(const char* path)
{
    // A null is reported and leaves the previous path in place; setShaderVersion does the same.
    if (!VANTU_VERIFY(path))
        return;
    this->path = path;
}

void ShaderDescription::setShaderVersion(const char* shaderVersion)
{
    if (!VANTU_VERIFY(shaderVersion))
        return;
    this->shaderVersion = shaderVersion;
}

// Names and values live in two parallel lists, so both must grow together. A name already present
// only gets the new value, which keeps names unique; a null or empty name is ignored without a
// report.
void ShaderDescription::setDefine(const char* name, int32_t value)
{
    if (!name || !*name)
        return;
    for (size_t i = 0; i < m_defines.size(); ++i)
    {
        if (m_defines[i] == name)
        {
            defineValues[i] = value;
            return;
        }
    }
    m_defines.push_back(name);
    defineValues.push_back(value);
    // Reports the excess but keeps the define; computeHash is prepared for such a list.
    VANTU_ASSERT(m_defines.size() <= MAX_DEFINES);
}

void ShaderDescription::clearDefines()
{
    m_defines.clear();
    defineValues.clear();
}

const char* ShaderDescription::getDefineName(uint32_t i) const
{
    if (!VANTU_VERIFY(i < m_defines.size()))
        return "";
    return m_defines[i].c_str();
}

int32_t ShaderDescription::getDefineValue(uint32_t i) const
{
    // Checked against the list of values, which can be shorter than the list of names until
    // sanitizeDefines evens them out.
    if (!VANTU_VERIFY(i < defineValues.size()))
        return 0;
    return defineValues[i];
}

// Plain ASCII rules, independent of the locale: LIGHT_2 passes, while 2D and the empty string
// fail.
bool ShaderDescription::isIdentifier(const char* name)
{
    if (!name || !*name)
        return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(*name))
        return false;
    for (const char* p = name + 1; *p; ++p)
    {
        if (!letter(*p) && !(*p >= '0' && *p <= '9'))
            return false;
    }
    return true;
}

// Brings lists filled from elsewhere back to the rules setDefine keeps. Names A, A, 3D with values
// 1, 2, 5 come out as A = 1 alone: the first of a repeated name wins, and a name that is no
// identifier is dropped, both reported.
void ShaderDescription::sanitizeDefines()
{
    // Missing values become 0 and surplus ones go, so that values[i] exists for each name in the
    // loop.
    defineValues.resize(m_defines.size(), 0);
    vector<std::string> names;
    vector<int32_t> values;
    // Emptying the members by swap lets the loop refill them, so the search for repeats sees only
    // names already kept.
    names.swap(m_defines);
    values.swap(defineValues);
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string& name = names[i];
        const bool repeated = std::find(m_defines.begin(), m_defines.end(), name) != m_defines.end();
        if (!VANTU_VERIFY(isIdentifier(name.c_str()) && !repeated, "shader define '%s' dropped from '%s'", name.c_str(),
                          path.c_str()))
            continue;
        m_defines.push_back(name);
        defineValues.push_back(values[i]);
    }
    VANTU_ASSERT(m_defines.size() <= MAX_DEFINES);
}

// Folds path, then defines, then version. Changing this order, or the way a define is hashed,
// changes ids and with them the file names made by makeFileName, so files stored under the old
// names would no longer be found.
uint32_t ShaderDescription::computeHash() const
{
    // The define hashes as an ordered set: sorted, each value once. Beyond MAX_DEFINES (reported
    // when added) the set is built on the heap.
    std::array<uint32_t, MAX_DEFINES + 1> local;
    vector<uint32_t> heap;
    uint32_t* set = local.data();
    const size_t n = m_defines.size();
    // The local array has room for one define beyond MAX_DEFINES, so only longer lists need the
    // heap.
    if (n > local.size())
    {
        heap.resize(n);
        set = heap.data();
    }
    for (size_t i = 0; i < n; ++i)
    {
        // Name and value become one word, so A = 1 and A = 2 differ. A missing value counts as 0,
        // as it does in equals.
        const uint32_t start = StringHash::hash(m_defines[i].c_str());
        set[i] = foldWord(start, static_cast<uint32_t>(i < defineValues.size() ? defineValues[i] : 0));
    }
    // Sorting makes the order of the defines irrelevant: A = 1, B = 2 gives the same id as B = 2,
    // A = 1. std::unique needs it too, as it removes only neighbours that are equal.
    std::sort(set, set + n);
    const size_t unique = static_cast<size_t>(std::unique(set, set + n) - set);

    // The whole path, so that one file name in two folders gives two ids.
    uint32_t h = StringHash::hashPath(path.c_str());
    for (size_t i = 0; i < unique; ++i)
        h = foldWord(h, set[i]);
    // The default version leaves the id as it is; any other is folded in, text and all.
    if (shaderVersion != kDefaultShaderVersion)
        h = fnv1a32(shaderVersion.c_str(), shaderVersion.size(), h);
    return h;
}

// Compares defines without regard to order, in line with computeHash. Looking in one direction is
// enough because the counts are equal and names do not repeat; with repeated names, A, A would
// match A, B.
bool ShaderDescription::equals(const ShaderDescription& o) const
{
    if (path != o.path || shaderVersion != o.shaderVersion || m_defines.size() != o.m_defines.size())
        return false;
    for (size_t i = 0; i < m_defines.size(); ++i)
    {
        auto it = std::find(o.m_defines.begin(), o.m_defines.end(), m_defines[i]);
        if (it == o.m_defines.end())
            return false;
        const size_t j = static_cast<size_t>(it - o.m_defines.begin());
        const int32_t mine = i < defineValues.size() ? defineValues[i] : 0;
        const int32_t theirs = j < o.defineValues.size() ? o.defineValues[j] : 0;
        if (mine != theirs)
            return false;
    }
    return true;
}

// Gives one of three forms. A path that already has the extension is returned unchanged; one
// without defines only gets its extension replaced. With defines the id and the stage suffix are
// added: fx/blur for stage 1 and extension bin becomes fx/blur_, eight hex digits, then _ps.bin.
void ShaderDescription::makeFileName(uint32_t stageIndex, const char* extension, Str& out) const
{
    static const char* const kStageSuffixes[] = {"_vs", "_ps", "_cs", ""};
    static_assert(sizeof(kStageSuffixes) / sizeof(*kStageSuffixes) == kNoStageSuffix + 1);
    // A stage out of range is reported and then treated as "no suffix", which keeps the index
    // inside the table.
    if (!VANTU_VERIFY(stageIndex <= kNoStageSuffix))
        stageIndex = kNoStageSuffix;
    const std::string ext = extension ? extension : "";

    Path p;
    p.set(path);
    if (p.getExtension() == ext)
    {
        out.set(path);
        return;
    }
    if (m_defines.empty())
    {
        p.replaceExtension(ext);
        out.set(p.str());
        return;
    }
    std::string stem = p.str();
    Path::removeExtension(stem);
    // The id is padded to exactly eight digits, since parseFileName finds it by counting back from
    // the end of the stem.
    out.setf("%s_%08x%s.%s", stem.c_str(), computeHash(), kStageSuffixes[stageIndex], ext.c_str());
}

// Counterpart of makeFileName. For blur_0000002a_ps.bin the stem ends at 16, the p at 14 gives
// stage 1, the digits start at 16 - 11 = 5 behind an underscore, and the hash is 42. Either output
// pointer may be null.
void ShaderDescription::parseFileName(const char* _path, uint32_t* outHash, uint32_t* outStage)
{
    const char* text = _path ? _path : "";
    const char* fileName = Path::findFileName(text);
    // The stem ends at the first dot of the file name, so a.b.c has the stem a; dots in folder
    // names do not count. From here on, positions are measured from the start of the whole path.
    const char* dot = strchr(fileName, '.');
    const size_t e = static_cast<size_t>((dot ? dot : fileName + strlen(fileName)) - text);

    // Every look-back stays inside the text: a name too short for the hashed form is a plain one.
    uint32_t stage = ShaderDescription::kNoStageSuffix;
    // SIZE_MAX stands for "no place for digits", so that position 0 remains an ordinary value.
    size_t digitsAt = SIZE_MAX;
    if (e >= 3 && text[e - 3] == '_')
    {
        // Only the letter after the underscore decides, and f is accepted beside p for the
        // fragment stage.
        switch (text[e - 2])
        {
        case 'v': stage = 0; break;
        case 'f':
        case 'p': stage = 1; break;
        case 'c': stage = 2; break;
        default: stage = ShaderDescription::kNoStageSuffix; break;
        }
        // Eleven is eight digits plus the three characters of the suffix; without a suffix, eight
        // are enough.
        if (e >= 11)
            digitsAt = e - 11;
    }
    else if (e >= 8)
        digitsAt = e - 8;

    uint32_t hash = 0;
    bool parsed = false;
    if (digitsAt != SIZE_MAX && digitsAt >= 1 && text[digitsAt - 1] == '_')
    {
        for (const char* p = text + digitsAt; p < text + e; ++p)
        {
            const char c = *p;
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else
                break;
            hash = hash * 16u + digit;
        }
        parsed = true;
    }
    if (!parsed)
    {
        // A plain name is identified by its path without extension. A stage suffix stays part of
        // that text: sky_vs.bin gives stage 0 and the hash of sky_vs.
        const std::string stem(text, e);
        hash = StringHash::hashPath(stem.c_str());
    }
    if (outHash)
        *outHash = hash;
    if (outStage)
        *outStage = stage;
}

std::pair<int32_t, const char*> ShaderDescription::getTypeName()
{
    if (!s_typeName.second)
        initTypeName();
    return s_typeName;
}

void ShaderDescription::initTypeName()
{
    s_typeName = {1, "Vantu::ShaderDescription"};
}

// ---- ShaderSlotNames ------------------------------------------------------------------------

namespace {

// Ten families of 32 names and the vertex attributes, built once before main.
struct DefaultSlotNames
{
    // The vertex-stage and the other stages' names of every kind but the attributes.
    static constexpr uint32_t kNumFamilies = 2 * (kNumShaderBindingKinds - 1);

    // Two rows for each kind, the vertex stage's at the even index and the other stages' at the
    // odd one after it.
    StringHash families[kNumFamilies][ShaderSlotNames::kMaxDefaultSlots];
    StringHash attributes[kNumVertexSemantics];
    // Per stage, the table of each kind; null where a stage has none.
    const StringHash* byKind[kNumShaderStages][kNumShaderBindingKinds];

    DefaultSlotNames()
    {
        // The order is tied to the row numbers used for byKind below. A fragment sampler takes row
        // 2 + 1 = 3, so its slot 4 is named uSampler4.
        static const char* const kPrefixes[] = {"vsTexture", "uTexture",    "vsSampler",  "uSampler",   "vsCBuffer",
                                                "uCBuffer",  "vsRWTexture", "uRWTexture", "vsRWBuffer", "uRWBuffer"};
        static_assert(std::size(kPrefixes) == kNumFamilies);
        char name[64];
        for (uint32_t f = 0; f < kNumFamilies; ++f)
        {
            for (uint32_t i = 0; i < ShaderSlotNames::kMaxDefaultSlots; ++i)
            {
                snprintf(name, sizeof(name), "%s%u", kPrefixes[f], i);
                families[f][i] = StringHash(name);
            }
        }
        for (uint32_t s = 0; s < kNumVertexSemantics; ++s)
        {
            const VertexSemantic semantic = static_cast<VertexSemantic>(s);
            // Padding gets an empty hash instead of a name, but keeps its entry so that the table
            // can be indexed by semantic.
            if (semantic == VertexSemantic::Padding)
            {
                attributes[s] = StringHash();
                continue;
            }
            snprintf(name, sizeof(name), "a%s", GetVertexSemanticName(semantic));
            attributes[s] = StringHash(name);
        }
        for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
        {
            const uint32_t u = stage == 0 ? 0 : 1; // the fragment and compute stages share the u names
            // These pointers lead into this same object, so a copy would still point at the
            // original; defaultSlotNames therefore hands out a reference to a single instance.
            byKind[stage][kBindVertexAttribute] = stage == 0 ? attributes : nullptr;
            byKind[stage][kBindTexture] = families[0 + u];
            byKind[stage][kBindSampler] = families[2 + u];
            byKind[stage][kBindCBuffer] = families[4 + u];
            byKind[stage][kBindRWTexture] = families[6 + u];
            byKind[stage][kBindRWBuffer] = families[8 + u];
        }
    }
};

// Built on first call, so a ShaderSlotNames constructed during another file's static
// initialization finds the table complete.
const DefaultSlotNames& defaultSlotNames()
{
    static const DefaultSlotNames s_names;
    return s_names;
}

const bool s_slotNamesReady = [] {
    ShaderSlotNames::initDefaultNames();
    return true;
}();

// Textures and samplers share one count, so a texture slot has a sampler slot of the same number.
// Attributes exist only in the vertex stage, one for each semantic.
uint32_t slotCountOf(uint32_t kind, uint32_t stage, const GraphicContextSettings& s)
{
    switch (kind)
    {
    case kBindVertexAttribute: return stage == 0 ? kNumVertexSemantics : 0;
    case kBindTexture:
    case kBindSampler: return s.m_numTextureSlots[stage];
    case kBindCBuffer: return s.m_numCBufferSlots[stage];
    case kBindRWTexture: return s.m_numRWTextureSlots[stage];
    case kBindRWBuffer: return s.m_numRWBufferSlots[stage];
    default: return 0;
    }
}

} // namespace

void ShaderSlotNames::initDefaultNames()
{
    (void)defaultSlotNames();
}

// Sizes the lists from the global settings as they are at this moment; a later change of the
// settings does not resize objects that already exist.
ShaderSlotNames::ShaderSlotNames()
{
    const GraphicContextSettings& settings = g_GraphicContextSettings;
    for (uint32_t kind = 0; kind < kNumShaderBindingKinds; ++kind)
    {
        for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
        {
            // The lists lie flat, kind by kind: kind 2 at stage 1 is list 2 * 3 + 1 = 7. Every
            // access in this class uses the same formula.
            Vector<StringHash>& list = m_names[kind * kNumShaderStages + stage];
            const uint32_t n = slotCountOf(kind, stage, settings);
            list.reserve(n);
            list.resize(n);
            for (uint32_t slot = 0; slot < n; ++slot)
            {
                // Slots beyond the 32 default names keep the empty hash (reported by the lookup).
                list[slot] = getDefaultName(kind, stage, slot);
            }
        }
    }
}

namespace {

constexpr const char* kSlotInList = "_slot < m_names[_type][_stage].size()";

} // namespace

bool ShaderSlotNames::validList(uint32_t kind, uint32_t stage)
{
    return kind < kNumShaderBindingKinds && stage < kNumShaderStages;
}

uint32_t ShaderSlotNames::getCount(uint32_t kind, uint32_t stage) const
{
    return validList(kind, stage) ? static_cast<uint32_t>(m_names[kind * kNumShaderStages + stage].size()) : 0;
}

// The caller's location is passed along, so a report points at the code that gave the wrong kind
// or stage.
bool ShaderSlotNames::checkList(uint32_t _type, uint32_t _stage, const Vantu::SourceLocation& where)
{
    return validList(_type, _stage) || reportFailure(-1, "validList(_type, _stage)", where, "_type < 6 && _stage < 3");
}

bool ShaderSlotNames::checkSlot(uint32_t _type, uint32_t _stage, uint32_t _slot,
                                const Vantu::SourceLocation& where) const
{
    // Must come before the slot check, which already uses kind and stage to pick the list.
    if (!checkList(_type, _stage, where))
        return false;
    return _slot < m_names[_type * kNumShaderStages + _stage].size() || reportFailure(-1, kSlotInList, where);
}

StringHash ShaderSlotNames::getName(uint32_t _type, uint32_t _stage, uint32_t _slot, Vantu::SourceLocation where) const
{
    return checkSlot(_type, _stage, _slot, where) ? m_names[_type * kNumShaderStages + _stage][_slot] : StringHash();
}

void ShaderSlotNames::setName(uint32_t _type, uint32_t _stage, uint32_t _slot, StringHash name,
                              Vantu::SourceLocation where)
{
    if (checkSlot(_type, _stage, _slot, where))
        m_names[_type * kNumShaderStages + _stage][_slot] = name;
}

// Attributes are limited by the number of semantics, other kinds by the 32 generated names. An
// attribute asked for outside the vertex stage has no table and gives an empty hash without a
// report.
StringHash ShaderSlotNames::getDefaultName(uint32_t _type, uint32_t _stage, uint32_t _slot, Vantu::SourceLocation where)
{
    if (!checkList(_type, _stage, where))
        return StringHash();
    const uint32_t limit = _type == kBindVertexAttribute ? kNumVertexSemantics : kMaxDefaultSlots;
    if (_slot >= limit)
    {
        reportFailure(-1, "_slot < 32", where);
        return StringHash();
    }
    const StringHash* table = defaultSlotNames().byKind[_stage][_type];
    return table ? table[_slot] : StringHash();
}

// Runs through kind, stage and slot in a fixed order, so a name moved to another slot normally
// changes the result.
uint32_t ShaderSlotNames::computeHash() const
{
    uint32_t h = kFNV1a32Basis;
    for (uint32_t kind = 0; kind < kNumShaderBindingKinds; ++kind)
    {
        for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
        {
            // The constructor leaves these lists empty, so skipping them loses nothing.
            if (kind == kBindVertexAttribute && stage != 0)
                continue;
            const Vector<StringHash>& list = m_names[kind * kNumShaderStages + stage];
            for (uint64_t slot = 0; slot < list.size(); ++slot)
                h = foldWord(h, list[slot].getValue());
        }
    }
    return h;
}

bool ShaderSlotNames::equals(const ShaderSlotNames& o) const
{
    for (uint32_t i = 0; i < kNumLists; ++i)
    {
        // Comparing sizes first also makes each slot index below valid in both objects.
        if (m_names[i].size() != o.m_names[i].size())
            return false;
        for (uint64_t slot = 0; slot < m_names[i].size(); ++slot)
        {
            if (m_names[i][slot] != o.m_names[i][slot])
                return false;
        }
    }
    return true;
}

// ---- ShaderProgramDescription ---------------------------------------------------------------

ShaderDescription& ShaderProgramDescription::getShaderDescription(uint32_t stage)
{
    // A reference has to refer to something, so a wrong stage is reported and answered with stage
    // 0; writing through it would change that stage.
    if (!VANTU_VERIFY(stage < kNumShaderStages))
        stage = 0;
    return m_shaders[stage];
}

const ShaderDescription& ShaderProgramDescription::getShaderDescription(uint32_t stage) const
{
    if (!VANTU_VERIFY(stage < kNumShaderStages))
        stage = 0;
    return m_shaders[stage];
}

// Starts from the slot names, so two programs with the same shaders but different bindings get
// different ids, barring a collision. Stages the program does not have add nothing.
uint32_t ShaderProgramDescription::computeHash() const
{
    uint32_t h = m_slotNames.computeHash();
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        if (hasStage(stage))
            h = foldWord(h, m_shaders[stage].computeHash());
    }
    return h;
}

// Compares every stage without asking hasStage, so it is stricter than computeHash: a difference
// in a stage the hash skips still makes two programs unequal.
bool ShaderProgramDescription::equals(const ShaderProgramDescription& o) const
{
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        if (!m_shaders[stage].equals(o.m_shaders[stage]))
            return false;
    }
    return m_slotNames.equals(o.m_slotNames);
}

} // namespace Vantu
