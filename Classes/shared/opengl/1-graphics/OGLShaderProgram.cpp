/*
 * Builds a GL program from its shader stages, or restores it from a binary kept on disk, then
 * works out how engine parameters and slots reach its variables. The constructor runs the whole
 * sequence: create the object, restore or link, and, if the status is still 0, reflect attributes,
 * uniforms and bound resources. A restored program does not load its shaders; a refused or foreign
 * binary falls back to linking, which loads them and rewrites the cache file. Fences order GL work
 * between the contexts of different threads. Failures set the status to RELEASED and leave a
 * report in m_log.
 */
#include "shared/opengl/1-graphics/OGLShaderProgram.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-files/Path.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-memory/MemoryMgr.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "platform/FileSystem.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLShader.h"
#include "shared/opengl/1-graphics/OGLShaderParam.h"
#include "shared/opengl/1-graphics/OGLShaderPreprocessor.h"
#include "shared/opengl/1-graphics/OGLVersion.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Vantu {

namespace {

// Relaxed access is enough for this switch and the counters below, as no other data is published
// through them.
std::atomic<bool> s_binaryCacheEnabled{true};
std::atomic<uint64_t> s_linkCount{0};
std::atomic<uint64_t> s_restoreCount{0};
// Set by the first failed cache write of the process, so that a read-only disk gives one message
// and not one per program.
std::atomic<bool> s_cacheWriteReported{false};

constexpr char kCacheMagic[4] = {'S', 'H', 'D', 'C'};
// A log shorter than this goes into the assertion text whole; a longer one is printed and the
// assertion merely points to the output.
constexpr uint32_t kProgramReportMessageMax = 1024;
constexpr uint32_t kAttributeNameSize = 64;
constexpr uint32_t kUniformNameBuffer = 31; // names of at most 30 characters come back whole
constexpr uint32_t kBlockNameBuffer = 32;
// Stands in both the stage and the slot of a binding whose variable matched no slot name.
constexpr uint8_t kUnbound = 255;

// Asked once per process, with a context current.
bool hasProgramBinary()
{
    // The function-local static runs the query at the first call and keeps the answer, so that
    // first call must already have a context current.
    static const bool s_has = [] {
        if (!isGLExtensionSupported("GL_ARB_get_program_binary"))
            return false;
        // Mesa lists the extension with no format when its own cache is off: nothing to store.
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        return formats > 0;
    }();
    return s_has;
}
bool hasUniformBuffers()
{
    static const bool s_has = isGLExtensionSupported("GL_ARB_uniform_buffer_object");
    return s_has;
}
bool hasStorageBuffers()
{
    static const bool s_has = isGLExtensionSupported("GL_ARB_shader_storage_buffer_object");
    return s_has;
}
bool hasProgramInterfaceQuery()
{
    static const bool s_has = isGLExtensionSupported("GL_ARB_program_interface_query");
    return s_has;
}

// Decides which uniforms receive a texture unit in bindSlots. A sampler type absent from this list
// is handled as a plain uniform by reflectUniforms, which finds no mapping and reports it.
const GLenum kTextureTypes[] = {
    GL_SAMPLER_1D,
    GL_SAMPLER_2D,
    GL_SAMPLER_3D,
    GL_SAMPLER_CUBE,
    GL_SAMPLER_1D_ARRAY,
    GL_SAMPLER_2D_ARRAY,
    GL_INT_SAMPLER_1D,
    GL_INT_SAMPLER_2D,
    GL_INT_SAMPLER_3D,
    GL_INT_SAMPLER_CUBE,
    GL_INT_SAMPLER_1D_ARRAY,
    GL_INT_SAMPLER_2D_ARRAY,
    GL_UNSIGNED_INT_SAMPLER_2D,
    GL_UNSIGNED_INT_SAMPLER_2D_ARRAY,
};
// The image counterpart: these uniforms are numbered apart from the textures and end up in
// m_rwTextures.
const GLenum kImageTypes[] = {
    GL_IMAGE_1D,
    GL_IMAGE_2D,
    GL_IMAGE_3D,
    GL_IMAGE_BUFFER,
    GL_IMAGE_1D_ARRAY,
    GL_IMAGE_2D_ARRAY,
    GL_IMAGE_2D_MULTISAMPLE,
    GL_IMAGE_2D_MULTISAMPLE_ARRAY,
    GL_INT_IMAGE_1D,
    GL_INT_IMAGE_2D,
    GL_INT_IMAGE_3D,
    GL_INT_IMAGE_BUFFER,
    GL_INT_IMAGE_1D_ARRAY,
    GL_INT_IMAGE_2D_ARRAY,
    GL_INT_IMAGE_2D_MULTISAMPLE,
    GL_INT_IMAGE_2D_MULTISAMPLE_ARRAY,
    GL_UNSIGNED_INT_IMAGE_1D,
    GL_UNSIGNED_INT_IMAGE_2D,
    GL_UNSIGNED_INT_IMAGE_3D,
    GL_UNSIGNED_INT_IMAGE_BUFFER,
    GL_UNSIGNED_INT_IMAGE_1D_ARRAY,
    GL_UNSIGNED_INT_IMAGE_2D_ARRAY,
    GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE,
    GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY,
};

struct UniformType
{
    GLenum gl;
    ShaderParamType param;
};
// Lists single types alone; reflectUniforms derives the array type by adding an offset when GL
// reports more than one element.
const UniformType kUniformTypes[] = {
    {GL_FLOAT, SP_FLOAT},
    {GL_FLOAT_VEC2, SP_FLOAT2},
    {GL_FLOAT_VEC3, SP_FLOAT3},
    {GL_FLOAT_VEC4, SP_FLOAT4},
    {GL_BOOL, SP_BOOL},
    {GL_BOOL_VEC2, SP_BOOL2},
    {GL_BOOL_VEC3, SP_BOOL3},
    {GL_BOOL_VEC4, SP_BOOL4},
    {GL_INT, SP_INT},
    {GL_INT_VEC2, SP_INT2},
    {GL_INT_VEC3, SP_INT3},
    {GL_INT_VEC4, SP_INT4},
    {GL_UNSIGNED_INT, SP_UINT},
    {GL_UNSIGNED_INT_VEC2, SP_UINT2},
    {GL_UNSIGNED_INT_VEC3, SP_UINT3},
    {GL_UNSIGNED_INT_VEC4, SP_UINT4},
    {GL_FLOAT_MAT4, SP_MAT4},
    {GL_FLOAT_MAT2, SP_MAT2},
};
// The array form of a single type: 4 further for scalars and vectors, 1 for the matrices.
constexpr int32_t kVectorArrayOffset = SP_FLOAT_ARRAY - SP_FLOAT;
constexpr int32_t kMatrixArrayOffset = SP_MAT4_ARRAY - SP_MAT4;
// reflectUniforms adds one shared offset to whatever vector type it finds, so the families must
// keep equal distances in the enum. These checks stop the build when the enum is reordered in a
// way that breaks this.
static_assert(SP_BOOL_ARRAY - SP_BOOL == kVectorArrayOffset && SP_UINT4_ARRAY - SP_UINT4 == kVectorArrayOffset);
static_assert(SP_MAT2_ARRAY - SP_MAT2 == kMatrixArrayOffset);

template <size_t N>
bool isOneOf(GLenum type, const GLenum (&list)[N])
{
    return std::find(list, list + N, type) != list + N;
}

bool isTextureType(GLenum type)
{
    return isOneOf(type, kTextureTypes);
}
bool isImageType(GLenum type)
{
    return isOneOf(type, kImageTypes);
}

// Bounded reads of a cache file: every count and length is checked against what remains.
struct CacheReader
{
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;

    // Gives 0 when the position lies beyond the end, where a plain subtraction would wrap to a
    // huge count.
    uint32_t remaining() const { return pos < size ? size - pos : 0; }
    // Reads least significant byte first whatever the machine's byte order: the bytes 1, 2, 0, 0
    // give 513. On failure the position is left unchanged.
    bool u32(uint32_t& out)
    {
        if (remaining() < 4)
            return false;
        out = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
              uint32_t(data[pos + 3]) << 24;
        pos += 4;
        return true;
    }
    bool text(std::string& out)
    {
        uint32_t length = 0;
        // The length comes from the file, so it is compared with what remains before a byte is
        // copied.
        if (!u32(length) || length > remaining())
            return false;
        out.assign(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
        return true;
    }
};

// The driver that made a binary: another vendor, renderer or version may accept one and draw
// wrongly with it, so its identity is part of the file. Asked once, with a context current.
uint32_t driverIdentity()
{
    // The three strings are joined with a newline after each, so that moving characters from one
    // to the next changes the text; a null string counts as empty. The hash is stored by
    // writeCache and compared by readCacheHeader.
    static const uint32_t s_identity = [] {
        std::string text;
        for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION})
        {
            const GLubyte* value = glGetString(name);
            text += value ? reinterpret_cast<const char*>(value) : "";
            text += '\n';
        }
        return StringHash(text.c_str()).getValue();
    }();
    return s_identity;
}

// The writing side of CacheReader::u32; the two must agree on the byte order.
void putU32(vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string normalisedPath(const char* path)
{
    std::string out = path ? path : "";
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

void printProgramReport(const char* title, const char* log)
{
    char rule[81];
    memset(rule, '-', 80);
    rule[80] = 0;
    debugPrint("%s\n", rule);
    debugPrint("%s:\n%s", title, log);
    debugPrint("%s\n\n", rule);
}

} // namespace

// A discovery list of one kind of bound variable.
struct OGLShaderProgram::Discovered
{
    // The position of an entry in m_uniforms is also its texture unit or binding point. For
    // blocks, location holds the block index instead of a uniform location.
    struct Uniform
    {
        uint32_t type = 0;
        int32_t arraySize = 0;
        char name[32] = {};
        int32_t nameLength = 0;
        int32_t location = -1;
        StringHash hash;
    };
    Uniform m_uniforms[kMaxDiscoveredPerKind];
    uint32_t m_count = 0;

    // False (reported) when the list is full.
    bool add(uint32_t type, int32_t arraySize, const char* name, int32_t location)
    {
        // A full list refuses the variable, and the caller then leaves its GL binding alone.
        if (!VANTU_VERIFY(m_count < (sizeof(m_uniforms) / sizeof(*m_uniforms))))
            return false;
        Uniform& u = m_uniforms[m_count++];
        u.type = type;
        u.arraySize = arraySize;
        snprintf(u.name, sizeof(u.name), "%s", name);
        u.nameLength = static_cast<int32_t>(strlen(u.name));
        u.location = location;
        // Hashed from the stored name, which may be shorter than the GLSL name; mapBindings
        // compares this hash with the slot names.
        u.hash = StringHash(u.name);
        return true;
    }
};

// ---- construction ---------------------------------------------------------------------------

OGLShaderProgram::OGLShaderProgram()
{
    // -1 marks a vertex semantic that the program does not read.
    for (int8_t& l : m_attributeLocations)
        l = -1;
}

OGLShaderProgram::OGLShaderProgram(const ShaderProgramDescription& desc) : ShaderProgram(desc)
{
    for (int8_t& l : m_attributeLocations)
        l = -1;
    m_glId = glCreateProgram();
    buildFromCacheOrLink();
    // Reflection queries a linked program, so it is skipped once a failure has changed the status.
    if (getStatus() == 0)
        reflect();
    // A program built on another thread's context is used later by the render thread; the fence
    // gives that thread something to wait on until the GL work is done.
    if (!GraphicContext::IsRenderThread())
        createFence();
}

OGLShaderProgram::~OGLShaderProgram()
{
    OGLGraphicContext::ForgetProgram(this);
    if (m_glId)
        ogl::DeleteProgram(m_glId);
    m_glId = 0;
    deleteFence();
    releaseShaders();
}

// Gives back what attachAndLink loaded. A program restored from its cache never loaded its
// shaders, and the flag keeps it from releasing them; it also makes a second call do nothing.
void OGLShaderProgram::releaseShaders()
{
    if (!m_shadersLoaded)
        return;
    m_shadersLoaded = false;
    for (Shader* s : m_shaders)
        ResHBase::releaseIfManaged(s);
}

// Without a usable cache (switched off, no binary format, no file manager, no file object) this
// links directly. Otherwise a valid header leads to loadFromCache, and an invalid one to a link
// whose result is written back. A failed link writes nothing.
void OGLShaderProgram::buildFromCacheOrLink()
{
    FileMgr* fileMgr = FileMgr::getSingleton();
    if (!s_binaryCacheEnabled.load(std::memory_order_relaxed) || !hasProgramBinary() || !fileMgr)
    {
        attachAndLink();
        return;
    }
    // GL applies this hint at the next link or binary load, so it has to be set before either
    // happens.
    glProgramParameteri(m_glId, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    std::unique_ptr<File> file(fileMgr->createDataFile(getCachePath(m_id)));
    if (!file)
    {
        attachAndLink();
        return;
    }
    file->load();
    std::set<uint32_t> hashes;
    if (file->isLoaded() && readCacheHeader(file.get(), hashes))
    {
        // Taken from the header because a restored program has no loaded shaders whose includes
        // could be listed.
        m_dependencies = hashes;
        loadFromCache(file.get());
    }
    else if (attachAndLink())
        writeCache(file.get());
}

// ---- linking --------------------------------------------------------------------------------

bool OGLShaderProgram::attachAndLink()
{
    // Reset here because loadFromCache sets the flag before it knows whether the binary will be
    // accepted.
    m_fromCache = false;
    const char* missing = nullptr;
    // Every missing stage's file failure was reported already, by another program's load.
    bool missingAlreadyReported = true;
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        Shader* shader = m_shaders[stage];
        if (!shader)
            continue;
        if (!GraphicContext::IsRenderThread())
            createFence();
        // Skipped on a second link of the same program, so that each managed shader is loaded once
        // and released once.
        if (!m_shadersLoaded)
            ResHBase::loadIfManaged(shader);
        waitFence();
        // The shader object may come from another context and has a fence of its own; it is waited
        // for before the object is attached.
        if (OGLShader* gl = dynamic_cast<OGLShader*>(shader))
            gl->waitFence();
        // A stage that did not compile fails the program: linking without it could succeed and
        // silently run a program with a stage missing.
        if (!shader->isLoaded() || shader->getStatus() == RELEASED)
        {
            // Keeps the name of the first missing stage while the loop goes on, so that the other
            // stages are still loaded. One missing stage whose failure was not reported yet is
            // enough to have the program report itself.
            missing = missing ? missing : GetShaderStageName(stage);
            const OGLShader* gl = dynamic_cast<const OGLShader*>(shader);
            missingAlreadyReported = missingAlreadyReported && gl && gl->isFailureAlreadyReported();
            continue;
        }
        glAttachShader(m_glId, shader->getNativeId());
    }
    // Set before the early return, so that the loads are given back by releaseShaders even when a
    // stage is missing.
    m_shadersLoaded = true;
    if (missing)
    {
        char reason[96];
        snprintf(reason, sizeof(reason), "the %s shader did not compile\n", missing);
        // The first program that lacks the stage says so; the many others that read the same
        // failing file keep it in their logs.
        failLink(reason, !missingAlreadyReported);
        return false;
    }
    glLinkProgram(m_glId);
    // Counts link attempts, including those that fail.
    s_linkCount.fetch_add(1, std::memory_order_relaxed);
    return checkStatus(GL_LINK_STATUS, true);
}

std::string OGLShaderProgram::getName() const
{
    std::string name;
    for (const Shader* s : m_shaders)
    {
        if (!s)
            continue;
        if (!name.empty())
            name += " - ";
        name += Path::findFileName(s->getDescription().getPath());
    }
    return name;
}

// Reports a program that never reached the linker, in the same layout checkStatus uses for a link
// error. The status and the log are set in either case; report decides about the printing and the
// assertion alone.
void OGLShaderProgram::failLink(const char* reason, bool report)
{
    m_log.setf("Program Link FAILED: '%s'\n", getName().c_str());
    m_log.appendf("Dependencies:\n");
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        if (const Shader* s = m_shaders[stage])
            m_log.appendf("%s:\n  (0): %s\n", GetShaderStageName(stage), s->getDescription().getPath());
    }
    m_log.appendf("%s", reason);
    setStatus(RELEASED);
    if (!report)
        return;
    printProgramReport("ShaderProgram ErrorLog", m_log.c_str());
    if (m_log.length() < kProgramReportMessageMax)
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "%s", m_log.c_str());
    else
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Shader program link error. See output for full details.");
}

// Reads a link or validate status. With onlyOnFailure a success clears the log and returns at
// once; otherwise a log is built from the stage sources, their includes and the driver's text. A
// failure also sets the status to RELEASED, which stops the constructor from reflecting.
bool OGLShaderProgram::checkStatus(GLenum statusName, bool onlyOnFailure)
{
    GLint status = 0;
    glGetProgramiv(m_glId, statusName, &status);
    m_log.clear();
    if (status != 0 && onlyOnFailure)
        return status == 1;

    const std::string name = getName();
    GLint infoLength = 0;
    glGetProgramiv(m_glId, GL_INFO_LOG_LENGTH, &infoLength);
    const char* kind = statusName == GL_LINK_STATUS ? "Link" : statusName == GL_VALIDATE_STATUS ? "Validate" : "";
    char header[128];
    snprintf(header, sizeof(header), "Program %s %s: '%s'\n", kind, status ? "SUCESS" : "FAILED", name.c_str());
    // A failed link is a failure whether or not the driver explains it.
    if (infoLength <= 1 && status != 0)
        return status == 1;

    m_log.setf("%sDependencies:\n", header);
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        const Shader* s = m_shaders[stage];
        if (!s)
            continue;
        m_log.appendf("%s:\n", GetShaderStageName(stage));
        m_log.appendf("  (0): %s\n", s->getDescription().getPath());
        if (const OGLShader* gl = dynamic_cast<const OGLShader*>(s))
        {
            // The numbers match the file indices in the "#line" directives: 0 is the stage's main
            // source and the first include is 1. A driver message naming file 2 thus refers to the
            // second include listed.
            for (size_t i = 0; i < gl->getIncludes().size(); ++i)
                m_log.appendf("  (%u): %s\n", static_cast<uint32_t>(i + 1), gl->getIncludes()[i].c_str());
        }
    }
    std::string info(infoLength > 1 ? static_cast<size_t>(infoLength) : 1, '\0');
    if (infoLength > 1)
        glGetProgramInfoLog(m_glId, infoLength, nullptr, info.data());
    // The length GL gives counts the terminator, so the string is cut back to its text.
    info.resize(strlen(info.c_str()));
    m_log.appendf("%s", info.empty() ? "(the driver gave no log)\n" : info.c_str());
    if (status == 0)
    {
        setStatus(RELEASED);
        printProgramReport("ShaderProgram ErrorLog", m_log.c_str());
        if (m_log.length() < kProgramReportMessageMax)
            VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "%s", m_log.c_str());
        else
            VANTU_ASSERT_CAT(kAssertCategoryEngineData, false,
                             "Shader program link error. See output for full details.");
    }
    return status == 1;
}

// ---- reflection -----------------------------------------------------------------------------

void OGLShaderProgram::reflect()
{
    reflectAttributes();
    // Made current for the sampler units, then the program current before is made current again,
    // so the back end's mirror of the current program stays true.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    if (previous != 0 && !glIsProgram(static_cast<GLuint>(previous)))
        previous = 0;
    // bindSlots sets sampler and image units with glUniform1i, which acts on the current program.
    glUseProgram(m_glId);
    reflectUniforms();
    bindSlots();
    // Without the interface query the number of outputs cannot be asked for, and 1 is assumed.
    GLint outputs = 1;
    if (hasProgramInterfaceQuery())
        glGetProgramInterfaceiv(m_glId, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES, &outputs);
    m_numOutputs = outputs;
    // A program deleted while current lived only as long as it stayed current.
    if (previous != 0 && !glIsProgram(static_cast<GLuint>(previous)))
        previous = 0;
    glUseProgram(static_cast<GLuint>(previous));
}

void OGLShaderProgram::reflectAttributes()
{
    GLint count = 0;
    glGetProgramiv(m_glId, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; ++i)
    {
        char name[kAttributeNameSize] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(m_glId, static_cast<GLuint>(i), kAttributeNameSize, &length, &size, &type, name);
        // Built-in inputs such as gl_VertexID have no location and belong to no vertex semantic.
        if (strncmp(name, "gl_", 3) == 0)
            continue;
        const GLint location = glGetAttribLocation(m_glId, name);
        if (location < 0)
            continue;
        const StringHash hash(name);
        bool linked = false;
        for (uint32_t s = 0; s < kNumVertexSemantics && !linked; ++s)
        {
            // Matching is by name hash; the test against 0 keeps an empty hash from matching a
            // semantic that has no name.
            if (getAttributeName(s) == hash && hash.getValue() != 0)
            {
                m_attributeLocations[s] = static_cast<int8_t>(location);
                linked = true;
            }
        }
        VANTU_ASSERT(linked,
                     "SHADER ERROR %s: the vertex attribute variable %s is not linked to a vertex element semantic",
                     getName().c_str(), name);
    }
}

// Creates one OGLShaderParam for each plain uniform that has a location and a type in
// kUniformTypes. Samplers and images are left out because bindSlots gives them a fixed unit;
// members of uniform blocks are left out because they have no location.
void OGLShaderProgram::reflectUniforms()
{
    GLint count = 0;
    glGetProgramiv(m_glId, GL_ACTIVE_UNIFORMS, &count);
    bool reportedLongName = false;
    for (GLint i = 0; i < count; ++i)
    {
        char name[32] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(m_glId, static_cast<GLuint>(i), kUniformNameBuffer, &length, &size, &type, name);
        name[31] = 0;
        // A name cut to 30 characters normally matches no uniform, so it shows up below as a
        // location of -1.
        const GLint location = glGetUniformLocation(m_glId, name);
        if (location < 0)
        {
            // Members of blocks have no location; a cut name is the one case worth telling.
            GLint block = -1;
            const GLuint index = static_cast<GLuint>(i);
            glGetActiveUniformsiv(m_glId, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
            // Outside a block, a missing location together with a full buffer points to a cut
            // name. The flag limits this to one report per program.
            if (block < 0 && length >= static_cast<GLsizei>(kUniformNameBuffer - 1) && !reportedLongName)
            {
                reportedLongName = true;
                VANTU_ASSERT(false,
                             "SHADER ERROR %s: the uniform %s... has a name longer than %u characters and is not set",
                             getName().c_str(), name, kUniformNameBuffer - 1);
            }
            continue;
        }
        // GL lists an array by its first element: "lights[0]" becomes "lights", the name the
        // engine side uses. The location was looked up before this and stays that of element 0.
        const size_t nameLength = strlen(name);
        if (nameLength >= 3 && strcmp(name + nameLength - 3, "[0]") == 0)
            name[nameLength - 3] = 0;
        if (isTextureType(type) || isImageType(type))
            continue;
        const UniformType* mapped = nullptr;
        for (const UniformType& t : kUniformTypes)
        {
            if (t.gl == type)
                mapped = &t;
        }
        if (!VANTU_VERIFY(mapped != nullptr, "SHADER ERROR %s: the uniform %s has a type (0x%x) that cannot be set",
                          getName().c_str(), name, type))
            continue;
        int32_t paramType = mapped->param;
        // A vec4 array of 8 is reported as GL_FLOAT_VEC4 with size 8 and becomes SP_FLOAT4_ARRAY.
        // An array of one element is kept as the single type.
        if (size > 1)
            paramType += (paramType == SP_MAT4 || paramType == SP_MAT2) ? kMatrixArrayOffset : kVectorArrayOffset;
        // The parameter stores its element count in 16 bits, so the size is limited to 65535.
        const uint16_t elements = static_cast<uint16_t>(std::clamp<GLint>(size, 1, UINT16_MAX));
        addParam(new OGLShaderParam(location, name, paramType, elements));
    }
}

// Numbers the program's textures, images, uniform blocks and storage blocks, each kind from 0 in
// the order GL lists them, and stores these numbers in the program. mapBindings then records which
// stage and slot feeds each number. Needs the program to be current for the unit assignments.
void OGLShaderProgram::bindSlots()
{
    Discovered textures;
    Discovered images;
    Discovered blocks;
    Discovered storage;

    GLint count = 0;
    glGetProgramiv(m_glId, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        char name[32] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(m_glId, static_cast<GLuint>(i), kUniformNameBuffer, &length, &size, &type, name);
        name[31] = 0;
        const bool texture = isTextureType(type);
        if (!texture && !isImageType(type))
            continue;
        const GLint location = glGetUniformLocation(m_glId, name);
        Discovered& list = texture ? textures : images;
        // Read before add raises the count, so the first texture gets unit 0 and the second unit
        // 1; images start at 0 again.
        const GLint unit = static_cast<GLint>(list.m_count);
        if (list.add(type, size, name, location) && location >= 0)
            glUniform1i(location, unit);
    }

    if (hasUniformBuffers())
    {
        GLint blockCount = 0;
        glGetProgramiv(m_glId, GL_ACTIVE_UNIFORM_BLOCKS, &blockCount);
        for (GLint i = 0; i < blockCount; ++i)
        {
            char name[kBlockNameBuffer] = {};
            GLsizei length = 0;
            glGetActiveUniformBlockName(m_glId, static_cast<GLuint>(i), kBlockNameBuffer, &length, name);
            const GLuint index = glGetUniformBlockIndex(m_glId, name);
            // The binding point is the entry's place in the list, which may differ from the block
            // index the driver chose.
            const GLuint binding = blocks.m_count;
            if (blocks.add(0, 1, name, static_cast<int32_t>(index)) && index != GL_INVALID_INDEX)
                glUniformBlockBinding(m_glId, index, binding);
        }
    }

    if (hasStorageBuffers())
    {
        // Storage blocks can be listed through the program interface query alone; without it this
        // reports and the table stays empty.
        VANTU_ASSERT(hasProgramInterfaceQuery(), "ARB_program_interface_query");
        if (hasProgramInterfaceQuery())
        {
            GLint blockCount = 0;
            glGetProgramInterfaceiv(m_glId, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES, &blockCount);
            for (GLint i = 0; i < blockCount; ++i)
            {
                char name[kBlockNameBuffer] = {};
                GLsizei length = 0;
                glGetProgramResourceName(m_glId, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), kBlockNameBuffer,
                                         &length, name);
                const GLuint index = glGetProgramResourceIndex(m_glId, GL_SHADER_STORAGE_BLOCK, name);
                const GLuint binding = storage.m_count;
                if (storage.add(0, 1, name, static_cast<int32_t>(index)) && index != GL_INVALID_INDEX)
                    glShaderStorageBlockBinding(m_glId, index, binding);
            }
        }
    }

    mapBindings(textures, kBindTexture, m_textures, "texture");
    mapBindings(images, kBindRWTexture, m_rwTextures, "rw texture");
    mapBindings(blocks, kBindCBuffer, m_cbuffers, "constant buffer");
    mapBindings(storage, kBindRWBuffer, m_rwBuffers, "RW buffer");
}

// Fills table so that entry i tells which stage and slot supply GL unit or binding i. If variable
// 2 has the name of slot 3 in stage 1, table[2] becomes {1, 3}. Stages are searched in ascending
// order and the first match wins, so a name used by two stages is bound through the lower one.
void OGLShaderProgram::mapBindings(const Discovered& found, uint32_t kind, Vantu::vector<ShaderSlotBinding>& table,
                                   const char* what)
{
    const GraphicContextSettings& settings = g_GraphicContextSettings;
    table.assign(found.m_count, ShaderSlotBinding{});
    for (uint32_t i = 0; i < found.m_count; ++i)
    {
        const StringHash hash = found.m_uniforms[i].hash;
        bool bound = false;
        for (uint32_t stage = 0; stage < kNumShaderStages && !bound; ++stage)
        {
            if (!m_shaders[stage])
                continue;
            uint32_t slots = 0;
            switch (kind)
            {
            case kBindTexture: slots = settings.m_numTextureSlots[stage]; break;
            case kBindRWTexture: slots = settings.m_numRWTextureSlots[stage]; break;
            case kBindCBuffer: slots = settings.m_numCBufferSlots[stage]; break;
            default: slots = settings.m_numRWBufferSlots[stage]; break;
            }
            // The search stops at the smaller of the context's slot limit for the stage and the
            // number of names actually declared.
            slots = std::min(slots, m_slotNames.getCount(kind, stage));
            for (uint32_t slot = 0; slot < slots && !bound; ++slot)
            {
                if (m_slotNames.getName(kind, stage, slot) == hash)
                {
                    table[i] = ShaderSlotBinding{static_cast<uint8_t>(stage), static_cast<uint8_t>(slot)};
                    bound = true;
                }
            }
        }
        if (!bound)
        {
            // The entry is kept and marked, not removed, because the positions in the table must
            // go on matching the GL units.
            table[i] = ShaderSlotBinding{kUnbound, kUnbound};
            VANTU_ASSERT(false, "SHADER ERROR %s: the %s variable %s is not linked to a slot!", getName().c_str(), what,
                         found.m_uniforms[i].name);
        }
    }
}

// Sends the parameters that changed since the last call. It must run while this program is
// current, because glUniform writes to the current program.
void OGLShaderProgram::commitParams()
{
    for (ShaderParam* p : m_params)
    {
        if (!p)
            continue;
        if (VANTU_VERIFY(dynamic_cast<OGLShaderParam*>(p) != nullptr, "dynamic_cast<OGLShaderParam*>(m_params[i])"))
            p->upload();
    }
}

// True the first time and false afterwards, so that a caller drawing with a failed program can
// report it once.
bool OGLShaderProgram::reportUnusableOnce()
{
    if (m_reportedUnusable)
        return false;
    m_reportedUnusable = true;
    return true;
}

void OGLShaderProgram::setVersionString(const char* v)
{
    OGLShaderPreprocessor::setVersionString(v);
}

// ---- fences ---------------------------------------------------------------------------------

void OGLShaderProgram::createFence()
{
    // An object holds one fence at a time; a newer one covers the work of the older.
    deleteFence();
    m_fence = ogl::FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without a flush the fence could stay in this context's queue, and a wait in another context
    // might never end.
    ogl::Flush();
}

void OGLShaderProgram::waitFence()
{
    if (!m_fence)
        return;
    // Makes the GL server wait before it runs later commands; the calling thread is not held until
    // the fence is signalled. The fence is used once and then deleted.
    ogl::WaitSync(m_fence, 0, GL_TIMEOUT_IGNORED);
    deleteFence();
}

void OGLShaderProgram::deleteFence()
{
    if (m_fence)
        ogl::DeleteSync(m_fence);
    m_fence = nullptr;
}

// ---- program binary cache -------------------------------------------------------------------

void OGLShaderProgram::setBinaryCacheEnabled(bool enabled)
{
    // Read when a program is constructed, so a change does not affect programs that exist already.
    s_binaryCacheEnabled.store(enabled, std::memory_order_relaxed);
}

bool OGLShaderProgram::isBinaryCacheEnabled()
{
    return s_binaryCacheEnabled.load(std::memory_order_relaxed);
}

uint64_t OGLShaderProgram::getLinkCount()
{
    return s_linkCount.load(std::memory_order_relaxed);
}

// Counts binaries that were accepted and passed the interface check; those that fell back to
// linking are counted by getLinkCount.
uint64_t OGLShaderProgram::getCacheRestoreCount()
{
    return s_restoreCount.load(std::memory_order_relaxed);
}

// The id is written in hexadecimal: 255 gives "shaders/cache/ff.shadercache".
std::string OGLShaderProgram::getCachePath(uint32_t id)
{
    char name[64];
    snprintf(name, sizeof(name), "shaders/cache/%x.shadercache", id);
    return name;
}

void OGLShaderProgram::collectDependencies(vector<std::string>& names, std::set<uint32_t>& hashes) const
{
    // Names are written as the files are opened (case kept, "/" separators) so that their times
    // can be read on a case-sensitive file system; the hashes fold case.
    auto add = [&](const std::string& name) {
        // The set decides whether a name is new, so a file shared by several stages is listed
        // once, in its first spelling.
        if (hashes.insert(StringHash::hashPath(name.c_str())).second)
            names.push_back(name);
    };
    for (const Shader* s : m_shaders)
    {
        if (!s)
            continue;
        add(normalisedPath(s->getDescription().getPath()));
        // The includes are known once a stage has been preprocessed, so this list is complete only
        // after the shaders were loaded for a link.
        if (const OGLShader* gl = dynamic_cast<const OGLShader*>(s))
        {
            for (const std::string& include : gl->getIncludes())
                add(normalisedPath(include.c_str()));
        }
    }
}

// Decides whether a cache file may be used. The order is magic, version, name count, the names
// with their lengths, program id, driver hash, interface hash, then the binary. writeCache
// produces the same order, so a change to one needs the same change in the other and a new
// kCacheVersion. On success the file is left positioned at the binary.
bool OGLShaderProgram::readCacheHeader(File* file, std::set<uint32_t>& hashes)
{
    FileMgr* fileMgr = FileMgr::getSingleton();
    uint32_t size = 0;
    const uint8_t* data = file ? file->getContent(&size) : nullptr;
    if (!data || !fileMgr)
        return false;
    CacheReader r{data, size, file->getPosition()};
    if (r.remaining() < sizeof(kCacheMagic) || memcmp(data + r.pos, kCacheMagic, sizeof(kCacheMagic)) != 0)
        return false;
    r.pos += sizeof(kCacheMagic);
    uint32_t version = 0;
    if (!r.u32(version) || version != kCacheVersion)
        return false;

    const int64_t cacheTime = fileMgr->getLastWriteTime(file->getPath());
    uint32_t n = 0;
    // A name takes at least 4 bytes for its length, so with 40 bytes left a count above 10 cannot
    // be true and is refused before the loop.
    if (cacheTime == INVALID_TIMESTAMP || !r.u32(n) || n > r.remaining() / 4)
        return false;
    hashes.clear();
    for (uint32_t i = 0; i < n; ++i)
    {
        std::string name;
        if (!r.text(name))
            return false;
        hashes.insert(StringHash::hashPath(name.c_str()));
        const int64_t time = fileMgr->getLastWriteTime(fileMgr->getFullPath(name).c_str());
        // A source that is missing or newer than the cache file makes the cache stale; equal times
        // are accepted.
        if (time == INVALID_TIMESTAMP || static_cast<uint64_t>(time) > static_cast<uint64_t>(cacheTime))
            return false;
    }
    // The list must name this program's own sources: a file of another program is stale.
    for (const Shader* s : m_shaders)
    {
        if (s && hashes.count(StringHash::hashPath(s->getDescription().getPath())) == 0)
            return false;
    }
    // The file must be this program's own (its description: sources, stages, defines) and be
    // made by this driver: a file moved over from another program of the same sources would
    // otherwise link and draw wrongly.
    uint32_t programId = 0;
    uint32_t driver = 0;
    // The interface hash is merely read here, since comparing it needs the binary loaded into the
    // program; loadFromCache does that.
    if (!r.u32(programId) || programId != m_id || !r.u32(driver) || driver != driverIdentity() ||
        !r.u32(m_cachedInterfaceHash))
        return false;
    // A format word and at least one byte of binary.
    if (r.remaining() <= sizeof(GLenum))
        return false;
    // Hands the start of the binary to loadFromCache through the file position.
    file->seek(r.pos);
    return true;
}

// Gives the stored binary to the driver and accepts it if it linked and shows the expected
// interface. Otherwise the program is linked from its sources into the same GL object, and the
// cache file is replaced so that the next start finds a matching one.
void OGLShaderProgram::loadFromCache(File* file)
{
    if (!VANTU_VERIFY(m_glId != 0, "m_id != 0"))
        return;
    m_fromCache = true;
    uint32_t size = 0;
    const uint8_t* data = file ? file->getContent(&size) : nullptr;
    const uint32_t pos = file ? file->getPosition() : 0;
    if (data && pos < size)
        setProgramBinary(data + pos, size - pos);
    // Loading a binary sets the link status just as a link does, so a refusal shows up here.
    GLint linked = 0;
    glGetProgramiv(m_glId, GL_LINK_STATUS, &linked);
    // A binary the driver takes may still be another program's, put under this file's header:
    // its interface then differs from the one the sources linked to.
    const bool ownInterface = linked && getInterfaceHash() == m_cachedInterfaceHash;
    if (ownInterface)
    {
        s_restoreCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (linked && file)
        debugPrint("[graphics] the program cache '%s' holds a binary of another program; '%s' is linked again\n",
                   std::string(file->getPath()).c_str(), getName().c_str());
    // Refused by the driver (another driver version, a damaged binary) or not this program's:
    // built again from the sources.
    if (attachAndLink())
        writeCache(file);
}

// Hashes a text with one line per attribute, uniform and uniform block; a vec4 named tint gives
// "uniform tint 35666 1". writeCache stores the value and loadFromCache computes it again from the
// restored program. Changing what goes into a line makes the stored hashes differ, and those
// programs are then linked again.
uint32_t OGLShaderProgram::getInterfaceHash() const
{
    std::vector<std::string> entries;
    auto add = [&](const char* kind, const std::string& name, GLenum type, GLint size) {
        entries.push_back(std::string(kind) + " " + name + " " + std::to_string(type) + " " + std::to_string(size));
    };
    // Each list by index, its names as long as the driver says the longest is.
    auto each = [&](GLenum countName, GLenum lengthName, auto&& one) {
        GLint count = 0;
        GLint longest = 0;
        glGetProgramiv(m_glId, countName, &count);
        glGetProgramiv(m_glId, lengthName, &longest);
        // At least one byte, so that the driver gets a valid buffer even when it reports a longest
        // name of 0.
        std::string name(static_cast<size_t>(std::max(longest, 1)), '\0');
        for (GLint i = 0; i < count; ++i)
        {
            GLsizei length = 0;
            one(static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, name.data());
        }
    };
    each(GL_ACTIVE_ATTRIBUTES, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH,
         [&](GLuint i, GLsizei capacity, GLsizei* length, char* name) {
             GLint size = 0;
             GLenum type = 0;
             glGetActiveAttrib(m_glId, i, capacity, length, &size, &type, name);
             add("in", std::string(name, static_cast<size_t>(std::max(*length, 0))), type, size);
         });
    each(GL_ACTIVE_UNIFORMS, GL_ACTIVE_UNIFORM_MAX_LENGTH,
         [&](GLuint i, GLsizei capacity, GLsizei* length, char* name) {
             GLint size = 0;
             GLenum type = 0;
             glGetActiveUniform(m_glId, i, capacity, length, &size, &type, name);
             add("uniform", std::string(name, static_cast<size_t>(std::max(*length, 0))), type, size);
         });
    if (hasUniformBuffers())
        each(GL_ACTIVE_UNIFORM_BLOCKS, GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH,
             [&](GLuint i, GLsizei capacity, GLsizei* length, char* name) {
                 glGetActiveUniformBlockName(m_glId, i, capacity, length, name);
                 // Blocks have no GL type or array size here; the constants 0 and 1 fill the two
                 // fields of the line.
                 add("block", std::string(name, static_cast<size_t>(std::max(*length, 0))), 0, 1);
             });
    // Index order is the driver's: the same interface may come back in another order.
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& e : entries)
        text += e + "\n";
    return StringHash(text.c_str()).getValue();
}

// Expects the layout getProgramBinary produces, the format word followed by the driver's bytes:
// 1004 bytes are a 4-byte format and 1000 bytes of binary. Whether the driver took it is read from
// the link status by the caller.
void OGLShaderProgram::setProgramBinary(const void* pData, uint32_t dataSize)
{
    if (!VANTU_VERIFY(m_glId != 0, "m_id != 0") || !VANTU_VERIFY(pData != 0, "pData != 0") ||
        !VANTU_VERIFY(dataSize >= sizeof(GLenum), "dataSize >= sizeof(GLenum)"))
        return;
    GLenum format = 0;
    // Copied rather than read through a cast pointer, because the names before it in the cache
    // file can leave it at an odd address.
    memcpy(&format, pData, sizeof(format));
    glProgramBinary(m_glId, format, static_cast<const uint8_t*>(pData) + sizeof(GLenum),
                    static_cast<GLsizei>(dataSize - sizeof(GLenum)));
}

// Returns the binary with its format word in front, in a block from the global heap that the
// caller has to free there. When it returns false for lack of a binary, the outputs are null and
// 0.
bool OGLShaderProgram::getProgramBinary(uint8_t** ppData, uint32_t* pDataSize)
{
    if (!VANTU_VERIFY(m_glId != 0, "m_id != 0") || !VANTU_VERIFY(ppData != 0, "ppData != 0") ||
        !VANTU_VERIFY(pDataSize != 0, "pDataSize != 0"))
        return false;
    *ppData = nullptr;
    *pDataSize = 0;
    GLint binarySize = 0;
    glGetProgramiv(m_glId, GL_PROGRAM_BINARY_LENGTH, &binarySize);
    // No binary (a failed link, no format): asking for it would be an error.
    if (binarySize <= 0)
        return false;
    uint8_t* buffer = static_cast<uint8_t*>(
        MemoryMgr::getGlobalHeap()->alloc(uint64_t(binarySize) + sizeof(GLenum), 16, __FILE__, __LINE__));
    if (!buffer)
        return false;
    GLsizei bytesWritten = 0;
    GLenum format = 0;
    // The format is known only after this call, so the binary is written behind the room left for
    // it and the word is filled in afterwards.
    glGetProgramBinary(m_glId, binarySize, &bytesWritten, &format, buffer + sizeof(GLenum));
    memcpy(buffer, &format, sizeof(format));
    VANTU_ASSERT(bytesWritten == binarySize);
    if (bytesWritten <= 0)
    {
        // Nothing was written, so the block is freed here; the caller receives no pointer to free.
        MemoryMgr::getGlobalHeap()->free(buffer, __FILE__, __LINE__);
        return false;
    }
    *ppData = buffer;
    *pDataSize = static_cast<uint32_t>(bytesWritten) + sizeof(GLenum);
    return true;
}

// Stores the linked program for later starts. Runs after a successful link, when the shaders are
// loaded and their includes can be listed as dependencies.
void OGLShaderProgram::writeCache(File* file)
{
    if (!VANTU_VERIFY(m_glId != 0, "m_id != 0") || !file)
        return;
    // The old content is dropped before the file on disk is replaced.
    if (file->isLoaded())
        file->unload();
    vector<std::string> names;
    std::set<uint32_t> hashes;
    collectDependencies(names, hashes);
    // Set before the checks below, so the dependencies are known even when no cache file can be
    // written.
    m_dependencies = hashes;

    // Only a linked program has a binary worth keeping.
    GLint linked = 0;
    glGetProgramiv(m_glId, GL_LINK_STATUS, &linked);
    if (getStatus() != 0 || !linked)
        return;
    uint8_t* binary = nullptr;
    uint32_t binarySize = 0;
    if (!getProgramBinary(&binary, &binarySize))
        return;

    vector<uint8_t> header;
    header.insert(header.end(), kCacheMagic, kCacheMagic + sizeof(kCacheMagic));
    putU32(header, kCacheVersion);
    putU32(header, static_cast<uint32_t>(names.size()));
    for (const std::string& name : names)
    {
        putU32(header, static_cast<uint32_t>(name.size()));
        header.insert(header.end(), name.begin(), name.end());
    }
    putU32(header, m_id);
    putU32(header, driverIdentity());
    // Taken from the program just linked from its sources, which makes it the reference a restored
    // binary is measured against.
    putU32(header, getInterfaceHash());

    // Through a temporary file renamed over the old one: a crash leaves the old file or the new.
    const std::string path = file->getPath();
    if (FileMgr* fileMgr = FileMgr::getSingleton())
        fileMgr->createDirectories(path.c_str());
    // Two blocks written one after the other spare a copy of the binary into the header's buffer.
    const std::span<const uint8_t> blocks[2] = {std::span<const uint8_t>(header.data(), header.size()),
                                                std::span<const uint8_t>(binary, binarySize)};
    const plat::WriteResult result = plat::writeFileReplacing(path, blocks);
    MemoryMgr::getGlobalHeap()->free(binary, __FILE__, __LINE__);
    // A failed write does not touch the program, which is already linked; exchange lets one thread
    // alone print the message.
    if (result.error != 0 && !s_cacheWriteReported.exchange(true))
        debugPrint("[graphics] the program cache '%s' could not be written (%s); programs are linked at every start\n",
                   path.c_str(), strerror(result.error));
}

} // namespace Vantu
