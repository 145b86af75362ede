#pragma once
// The keys of shaders and shader programs. A description names one stage's source file, its
// integer defines and its GLSL version; a slot-name table gives, per binding kind, stage and
// slot, the variable name that binds to that graphic-context slot; a program description is one
// description per stage and a slot-name table. Their hashes are the resource ids.

#include "engine_cpp/1-containers/Vector.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "extern/EASTL/VantuConfig.h"
#include "highlevel_cpp/1-reflect/Reflective.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Vantu {

class Str;

class ShaderDescription : public Reflective
{
public:
    // The serialisers read and write descriptions through this descriptor.
    class ClassDesc : public Reflective::ClassDescTemplate<ShaderDescription>
    {
    public:
        ClassDesc() : ClassDescTemplate("Vantu::ShaderDescription", nullptr) {}
    };
    static ClassDesc s_classDesc;

    static constexpr uint32_t MAX_DEFINES = 32;
    static constexpr const char* kDefaultShaderVersion = "140";

    // Stage suffixes of makeFileName; index 3 has none.
    static constexpr uint32_t kNoStageSuffix = 3;

    ShaderDescription();
    ShaderDescription(const ShaderDescription& o) = default;
    ShaderDescription& operator=(const ShaderDescription& o) = default;

    void setPath(const char* path);
    void setShaderVersion(const char* shaderVersion);
    // Replaces the value of a define of that name, else appends it; an empty name is ignored.
    void setDefine(const char* name, int32_t value);
    void clearDefines();

    const char* getPath() const { return path.c_str(); }
    const std::string& getPathString() const { return path; }
    const char* getShaderVersion() const { return shaderVersion.c_str(); }
    uint32_t getDefineCount() const { return static_cast<uint32_t>(m_defines.size()); }
    // An index beyond the lists is reported and gives "" or 0.
    const char* getDefineName(uint32_t i) const;
    int32_t getDefineValue(uint32_t i) const;

    // Independent of the order of the defines; the folder and a version other than the default
    // take part, so two different shaders never share an id.
    uint32_t computeHash() const;
    bool equals(const ShaderDescription& o) const;
    bool operator==(const ShaderDescription& o) const { return equals(o); }
    bool operator!=(const ShaderDescription& o) const { return !equals(o); }

    // Visits "path", "defines" and "defineValues" in that order. After a read the value list is
    // as long as the name list, and names that setDefine would not keep (empty, repeated, not a
    // GLSL identifier) are dropped with a report: they end up in shader text.
    template <class F>
    void reflect(F& f)
    {
        f.reflect(path, "path", nullptr);
        f.reflect(m_defines, "defines", nullptr);
        f.reflect(defineValues, "defineValues", nullptr);
        if (f.isReading())
            sanitizeDefines();
    }
    // The checks of a read, on their own.
    void sanitizeDefines();

    // The compiled-file name of the description for a stage index (0 to 3) and an extension.
    void makeFileName(uint32_t stageIndex, const char* extension, Str& out) const;
    void makeCsoFileName(Str& out) const { makeFileName(kNoStageSuffix, "cso", out); }
    void makeCsoFileName(uint32_t stageIndex, Str& out) const { makeFileName(stageIndex, "cso", out); }
    void makeGlslFileName(uint32_t stageIndex, Str& out) const { makeFileName(stageIndex, "glsl", out); }
    void makeSbFileName(uint32_t stageIndex, Str& out) const { makeFileName(stageIndex, "sb", out); }
    void makeBnshFileName(Str& out) const { makeFileName(kNoStageSuffix, "bnsh", out); }
    void makeSvkFileName(uint32_t stageIndex, Str& out) const { makeFileName(stageIndex, "svk", out); }
    // The inverse of makeFileName's hashed form; names too short for it take the path hash.
    static void parseFileName(const char* path, uint32_t* outHash, uint32_t* outStage);

    static bool isIdentifier(const char* name);

    // {1, "Vantu::ShaderDescription"}.
    static std::pair<int32_t, const char*> getTypeName();
    static void initTypeName();

private:
    std::string path;
    vector<std::string> m_defines;
    vector<int32_t> defineValues;
    std::string shaderVersion;
};

// Binding kinds of the slot-name table.
enum ShaderBindingKind : uint8_t
{
    kBindVertexAttribute = 0,
    kBindTexture = 1,
    kBindSampler = 2,
    kBindCBuffer = 3,
    kBindRWTexture = 4,
    kBindRWBuffer = 5,
};
constexpr uint32_t kNumShaderBindingKinds = 6;

class ShaderSlotNames
{
public:
    static constexpr uint32_t kNumLists = kNumShaderBindingKinds * kNumShaderStages;
    static constexpr uint32_t kMaxDefaultSlots = 32;

    // Sized from g_GraphicContextSettings and filled with the default names.
    ShaderSlotNames();
    ShaderSlotNames(const ShaderSlotNames&) = default;
    ShaderSlotNames& operator=(const ShaderSlotNames&) = default;

    // A kind, stage or slot beyond the lists is reported at the caller's line; get then gives the
    // empty hash.
    StringHash getName(uint32_t kind, uint32_t stage, uint32_t slot,
                       Vantu::SourceLocation where = Vantu::SourceLocation::current()) const;
    void setName(uint32_t kind, uint32_t stage, uint32_t slot, StringHash name,
                 Vantu::SourceLocation where = Vantu::SourceLocation::current());
    uint32_t getCount(uint32_t kind, uint32_t stage) const;
    static StringHash getDefaultName(uint32_t kind, uint32_t stage, uint32_t slot,
                                     Vantu::SourceLocation where = Vantu::SourceLocation::current());

    uint32_t computeHash() const;
    bool equals(const ShaderSlotNames& o) const;

    // Builds the static name tables (done before main; safe to call again).
    static void initDefaultNames();

private:
    static bool validList(uint32_t kind, uint32_t stage);
    // The checks of the accessors, reported at their caller's place.
    static bool checkList(uint32_t kind, uint32_t stage, const Vantu::SourceLocation& where);
    bool checkSlot(uint32_t kind, uint32_t stage, uint32_t slot, const Vantu::SourceLocation& where) const;

    Vector<StringHash> m_names[kNumLists];
};

class ShaderProgramDescription
{
public:
    ShaderProgramDescription() = default;
    ShaderProgramDescription(const ShaderProgramDescription&) = default;
    ShaderProgramDescription& operator=(const ShaderProgramDescription&) = default;

    // A stage beyond 2 is reported and gives the vertex stage's description.
    ShaderDescription& getShaderDescription(uint32_t stage);
    const ShaderDescription& getShaderDescription(uint32_t stage) const;
    ShaderSlotNames& getSlotNames() { return m_slotNames; }
    const ShaderSlotNames& getSlotNames() const { return m_slotNames; }
    bool hasStage(uint32_t stage) const
    {
        return stage < kNumShaderStages && !m_shaders[stage].getPathString().empty();
    }

    uint32_t computeHash() const;
    // The stages and the slot-name tables, which take part in the hash too.
    bool equals(const ShaderProgramDescription& o) const;

private:
    ShaderDescription m_shaders[kNumShaderStages];
    ShaderSlotNames m_slotNames;
};

} // namespace Vantu
