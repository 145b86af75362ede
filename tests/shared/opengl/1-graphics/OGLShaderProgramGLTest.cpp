// Shaders, programs, parameters and the program binary cache on the real driver: small GLSL
// families written into a private data folder, built through the resource managers.

#include "OGLTestSupport.h"

#include "engine_cpp/1-graphics/Shader.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "shared/opengl/1-graphics/OGLShader.h"
#include "shared/opengl/1-graphics/OGLShaderParam.h"
#include "shared/opengl/1-graphics/OGLShaderProgram.h"

#include "support/TestEnvironment.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

namespace {

using namespace Vantu;
namespace fs = std::filesystem;

// TINT_SCALE comes from the defines of each shader description, so whichever stage includes this
// file needs that define to compile.
const char* kCommon = R"(// shared helpers
vec4 tint(vec4 c) { return c * TINT_SCALE; }
)";

// The include must stay the very first line: the test with upper-case paths skips exactly that
// line by its length and puts a backslash version in its place. vsTexture0 adds almost nothing to
// the colour, but a sampler that did not contribute could be removed by the driver and would then
// be missing from the texture table.
const char* kFamilyVS = R"(#include "shaders/test/common.glsl"
in vec2 aPosition;
in vec4 aColor;
out vec4 vColor;
uniform mat4 uModelView;
uniform sampler2D vsTexture0;
void main()
{
#if VANTU_VERTEX_SHADER && VANTU_GLSL
    vColor = tint(aColor) + texture(vsTexture0, vec2(0.5)) * 0.001;
#endif
    gl_Position = uModelView * vec4(aPosition, 0.0, 1.0);
}
)";

// MODE 1 draws the colour, MODE 2 the uniforms.
const char* kFamilyFS = R"(#include <shaders/test/common.glsl>
in vec4 vColor;
out vec4 oColor;
uniform float uScale;
uniform vec4 uColor;
uniform mat4 uBones[30];
uniform bvec3 uFlags;
uniform uint uCount;
uniform ivec2 uOffset;
uniform bvec4 uMask[16];
uniform mat2 uRot;
uniform sampler2D uTexture2;
#if UNBOUND
uniform sampler2D uTexture9;
#endif
layout(std140) uniform uCBuffer1 { vec4 uBlockTint; };
void main()
{
#if MODE == 1
    oColor = tint(vColor);
#else
    float f = uScale + uBones[29][3][0] + float(uCount) + float(uOffset.y) + uRot[1][0];
    f += (uFlags.z ? 1.0 : 0.0) + (uMask[15].w ? 1.0 : 0.0);
    oColor = uColor * f + texture(uTexture2, vec2(0.5)) + uBlockTint + vColor;
#if UNBOUND
    oColor += texture(uTexture9, vec2(0.5));
#endif
#endif
}
)";

// Gives each test a private data folder with the GLSL family inside, and holds the programs the
// test acquires until dropAll() releases them. Programs and shaders are shared resources found by
// their description, so each test has to end with none left, or the next one would find them
// already built.
class ShaderGLTest : public vtest::OGLTest
{
protected:
    void SetUp() override
    {
        vtest::OGLTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so this one has to stop by
        // itself before it needs a context.
        if (HasFatalFailure())
            return;
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_root = vtest::tempRoot() + "/shaders-" + info->name() + "/";
        // Leftovers of an interrupted run could include cached binaries, and a test that counts
        // compiles would then restore a program instead of building it.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        // Paths such as shaders/test/common.glsl are relative to this folder, for sources and
        // cache files alike.
        m_files.setBasePath(m_root);
        // The switch is static and some tests turn it off, so it is set on entry and again on the
        // way out.
        OGLShaderProgram::setBinaryCacheEnabled(true);
        write("shaders/test/common.glsl", kCommon);
        write("shaders/test/family_vs.glsl", kFamilyVS);
        write("shaders/test/family_fs.glsl", kFamilyFS);
    }

    void TearDown() override
    {
        // The programs go first, while the OpenGL context still exists and before the counts below
        // are taken.
        dropAll();
        EXPECT_EQ(ShaderProgResMgr::getSingleton()->getResourceCount(), 0u);
        // Shaders are held by their programs, so a count above 0 here means that a program or a
        // test kept a use too many.
        for (uint8_t stage = 0; stage < kNumShaderStages; ++stage)
            EXPECT_EQ(ShaderResMgr::getSingleton(stage)->getResourceCount(), 0u);
        OGLShaderProgram::setBinaryCacheEnabled(true);
        vtest::OGLTest::TearDown();
        fs::remove_all(m_root);
    }

    void write(const std::string& relative, const std::string& text)
    {
        fs::create_directories(fs::path(m_root + relative).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete when the next call reads it. Binary mode keeps the bytes as given, which the
        // cache files need.
        std::ofstream(m_root + relative, std::ios::binary) << text;
    }
    std::string read(const std::string& relative)
    {
        std::ifstream in(m_root + relative, std::ios::binary);
        // A file that does not exist reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static ShaderProgramDescription desc(const char* vs, const char* fs,
                                         std::initializer_list<std::pair<const char*, int>> defines = {},
                                         const char* version = "330")
    {
        // Stage 0 is the vertex stage and stage 1 the fragment stage. A null path leaves its stage
        // without a source.
        ShaderProgramDescription d;
        if (vs)
            d.getShaderDescription(0).setPath(vs);
        if (fs)
            d.getShaderDescription(1).setPath(fs);
        // The version and the shared defines go to both stages, so a define given here changes
        // both shader descriptions.
        for (uint32_t s = 0; s < 2; ++s)
        {
            d.getShaderDescription(s).setShaderVersion(version);
            for (const auto& def : defines)
                d.getShaderDescription(s).setDefine(def.first, def.second);
        }
        return d;
    }
    // MODE (fragment stage only) 1 draws the colour, 2 the uniforms; UNBOUND adds a texture
    // beyond the fragment slots.
    ShaderProgramDescription family(int mode, bool unbound = false, const char* version = "330")
    {
        ShaderProgramDescription d = desc("shaders/test/family_vs.glsl", "shaders/test/family_fs.glsl",
                                          {{"TINT_SCALE", 1}}, version);
        // MODE and UNBOUND go to the fragment stage alone. That keeps the vertex descriptions of
        // all family programs with the same version equal, which is what lets them share one
        // vertex shader.
        d.getShaderDescription(1).setDefine("MODE", mode);
        d.getShaderDescription(1).setDefine("UNBOUND", unbound ? 1 : 0);
        return d;
    }

    OGLShaderProgram* acquire(const ShaderProgramDescription& d)
    {
        // Each successful call is one use and is entered in the list once, even when the same
        // program comes back twice, so the releases balance the acquisitions.
        ShaderProgram* p = ShaderProgram::acquireLoaded(d);
        if (p)
            m_held.push_back(p);
        return static_cast<OGLShaderProgram*>(p);
    }
    // Gives every program back and deletes them (and so their shaders) now.
    void dropAll()
    {
        for (ShaderProgram* p : m_held)
            ShaderProgram::release(p);
        m_held.clear();
        // Releasing only queues the objects. Deleting them now makes the next acquire build or
        // restore the program anew, and lets the counts reach 0.
        m_backend->DeletePendingObjects();
    }

    // Ends with a slash, because relative paths are simply appended to it.
    std::string m_root;
    WinFileMgr m_files;
    // One entry for each use taken by acquire(), so the same program can stand here more than
    // once.
    std::vector<ShaderProgram*> m_held;
};

TEST_F(ShaderGLTest, FamilySharesShadersAndReflectsOntoSlots)
{
    vtest::AssertCapture capture;
    // The counters run for the whole process, so tests compare differences and not absolute
    // values.
    const uint64_t compiles = OGLShader::getCompileCount();
    // A program restored from its cached binary compiles nothing, which would spoil the count of
    // three.
    OGLShaderProgram::setBinaryCacheEnabled(false);
    OGLShaderProgram* colour = acquire(family(1));
    OGLShaderProgram* values = acquire(family(2, true));
    ASSERT_TRUE(colour && values);
    EXPECT_EQ(colour->getStatus(), 0u) << colour->getLog();
    EXPECT_EQ(values->getStatus(), 0u) << values->getLog();
    // Both vertex stages are equal: one vertex shader, two fragment shaders.
    EXPECT_EQ(OGLShader::getCompileCount() - compiles, 3u);
    EXPECT_EQ(colour->getShader(0), values->getShader(0));
    // One use for each of the two programs.
    EXPECT_EQ(Shader::getUseCount(0, family(1).getShaderDescription(0)), 2u);
    EXPECT_EQ(colour->getShader(2), nullptr);
    EXPECT_STREQ(colour->getShader(0)->getLog(), "");
    EXPECT_EQ(static_cast<OGLShader*>(colour->getShader(1))->getIncludes(),
              (vector<std::string>{"shaders/test/common.glsl"}));
    // The name joins the file names of the stages without their folders.
    EXPECT_EQ(colour->getName(), "family_vs.glsl - family_fs.glsl");
    // The same description again is the same program.
    EXPECT_EQ(acquire(family(2, true)), values);

    // Attributes by semantic.
    EXPECT_GE(values->getAttributeLocation(uint32_t(VertexSemantic::Position)), 0);
    EXPECT_GE(values->getAttributeLocation(uint32_t(VertexSemantic::Color)), 0);
    // The sources have no normal attribute, and -1 says so.
    EXPECT_EQ(values->getAttributeLocation(uint32_t(VertexSemantic::Normal)), -1);

    // Binding points, in GL's order, mapped by name: uTexture9 is beyond the 8 fragment slots.
    std::vector<std::pair<int, int>> textures;
    for (const ShaderSlotBinding& b : values->getTextureTable())
        textures.push_back({b.m_stage, b.m_slot});
    // The driver chooses the order of the table, so the pairs are sorted before they are compared.
    std::sort(textures.begin(), textures.end());
    // vsTexture0 is slot 0 of stage 0 and uTexture2 is slot 2 of stage 1. 255, 255 marks
    // uTexture9, which stays in the table without a slot.
    EXPECT_EQ(textures, (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {255, 255}}));
    ASSERT_EQ(values->getCBufferTable().size(), 1u);
    // The number in uCBuffer1 gives the slot, and the block is declared in the fragment source, so
    // it belongs to stage 1.
    EXPECT_EQ(values->getCBufferTable()[0].m_stage, 1);
    EXPECT_EQ(values->getCBufferTable()[0].m_slot, 1);
    EXPECT_EQ(capture.countMessage("the texture variable uTexture9 is not linked to a slot"), 1u);
    EXPECT_EQ(values->getNumOutputs(), 1);

    // Parameters: built-ins at their index, the others after index 5, arrays without "[0]".
    EXPECT_EQ(values->getParamIndex("uModelView"), 0);
    struct Expected
    {
        const char* name;
        int32_t type;
        uint16_t elements;
    } expected[] = {
        {"uScale", SP_FLOAT, 1}, {"uColor", SP_FLOAT4, 1}, {"uBones", SP_MAT4_ARRAY, 30}, {"uFlags", SP_BOOL3, 1},
        {"uCount", SP_UINT, 1},  {"uOffset", SP_INT2, 1},  {"uMask", SP_BOOL4_ARRAY, 16}, {"uRot", SP_MAT2, 1},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.name);
        const int32_t index = values->getParamIndex(e.name);
        // The indices 0 to 5 are reserved for built-ins, whether or not the program uses them.
        EXPECT_GE(index, 6);
        ShaderParam* p = values->getParam(index);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getType(), e.type);
        EXPECT_EQ(p->getMaxElementCount(), e.elements);
    }
    auto* bones = static_cast<OGLShaderParam*>(values->getParam("uBones"));
    // 30 matrices of 16 floats are 1920 bytes and need storage outside the parameter object, while
    // the single uModelView matrix fits inside it.
    EXPECT_FALSE(bones->usesInlineStorage());
    EXPECT_TRUE(static_cast<OGLShaderParam*>(values->getParam("uModelView"))->usesInlineStorage());
    EXPECT_EQ(values->getParam("uTexture2"), nullptr); // samplers are bindings, not parameters
    EXPECT_EQ(values->getParamIndex(std::string(40, 'u').c_str()), -1);
}

// Sets parameters of many types, commits them once and reads the values back from the driver, so
// the check does not depend on the parameters' own copies.
TEST_F(ShaderGLTest, ParametersReachTheProgram)
{
    OGLShaderProgram* p = acquire(family(2));
    ASSERT_TRUE(p && p->getStatus() == 0u) << (p ? p->getLog() : "");
    const GLuint id = p->getGLId();
    auto location = [&](const char* name) { return glGetUniformLocation(id, name); };

    const float scale = 2.5f;
    p->getParam("uScale")->setFloats(&scale, 1);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    p->getParam("uColor")->setFloats(colour, 1);
    p->getParam("uColor")->setFloats(colour, 1); // set twice, sent once
    // Each float holds its own index, so a value read back tells exactly where it came from.
    std::vector<float> bones(30 * 16);
    for (size_t i = 0; i < bones.size(); ++i)
        bones[i] = float(i);
    p->getParam("uBones")->setMatrices(bones.data(), 30, AL_COLUMN_MAJOR);
    // OpenGL's booleans are only true or false, so the 7 has to read back as 1.
    const uint8_t flags[3] = {1, 0, 7};
    p->getParam("uFlags")->setBools(flags, 1);
    // The value is above the largest signed 32-bit number, so it would show a detour through a
    // signed type or a float.
    const uint32_t count = 4000000000u;
    p->getParam("uCount")->setUInts(&count, 1);
    const int32_t offset[2] = {-3, 9};
    p->getParam("uOffset")->setInts(offset, 1);
    // 16 elements of 4 bytes. Every third byte is 0 and the others are various non-zero values, so
    // a shift by one component changes the pattern.
    std::vector<uint8_t> mask(64);
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = uint8_t(i % 3 == 0 ? 0 : i);
    p->getParam("uMask")->setBools(mask.data(), 16);
    const float rot[4] = {1, 2, 3, 4};
    p->getParam("uRot")->setMatrix2x2(rot, AL_COLUMN_MAJOR);

    // The glUniform calls write into the current program, so it has to be current before the
    // commit.
    glUseProgram(id);
    {
        OGLCallRecorder rec;
        p->commitParams();
        // uColor was set twice but goes out once: setting only marks the parameter, and the commit
        // sends it.
        EXPECT_EQ(rec.count(OGLCall::Uniform4fv), 1u);
        EXPECT_EQ(rec.count(OGLCall::Uniform1uiv), 1u);
        rec.reset();
        p->commitParams(); // nothing changed: no call
        EXPECT_EQ(rec.total(), 0u);
    }
    glUseProgram(0);
    ctx().BeginFrame(); // the program was made current behind the context

    GLfloat f[16] = {};
    glGetUniformfv(id, location("uScale"), f);
    EXPECT_EQ(f[0], 2.5f);
    glGetUniformfv(id, location("uColor"), f);
    EXPECT_EQ(f[2], 0.75f);
    glGetUniformfv(id, location("uBones[29]"), f);
    // Element 29 starts at float 464, and its fourth value is 467.
    EXPECT_EQ(f[3], float(29 * 16 + 3));
    glGetUniformfv(id, location("uRot"), f);
    // Columns come first: 1, 2 is column 0 and 3, 4 is column 1, so index 2 is the top of the
    // second column.
    EXPECT_EQ(f[2], 3.0f);
    GLint b[4] = {};
    glGetUniformiv(id, location("uFlags"), b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 1);
    for (int e = 0; e < 16; ++e)
    {
        glGetUniformiv(id, location(("uMask[" + std::to_string(e) + "]").c_str()), b);
        // Element 0 starts with byte 0 and reads false, then bytes 1 and 2 read true, and byte 3
        // is false again.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(b[c], (e * 4 + c) % 3 == 0 ? 0 : 1) << e << "," << c;
    }
    GLuint u = 0;
    glGetUniformuiv(id, location("uCount"), &u);
    EXPECT_EQ(u, 4000000000u);
    glGetUniformiv(id, location("uOffset"), b);
    EXPECT_EQ(b[0], -3);
    EXPECT_EQ(b[1], 9);

    // Refused sets change nothing.
    vtest::AssertCapture capture;
    ShaderParam* v4 = p->getParam("uColor");
    v4->setMatrix(bones.data(), AL_COLUMN_MAJOR); // a matrix into a vec4
    // The source holds only 2 integers, and the next call asks for 8 floats from an array of 4.
    // The refusal has to come before anything is copied, or the read would run past the arrays.
    v4->setInts(offset, 1);
    v4->setFloats(colour, 2);
    // uBones accepts the column-major matrices set earlier, so it is the row-major order that is
    // refused here.
    p->getParam("uBones")->setMatrices(bones.data(), 1, AL_ROW_MAJOR);
    EXPECT_EQ(capture.count(), 4u);
    // A refused set must not mark the parameter, or the next commit would send it without need.
    EXPECT_FALSE(v4->isDirty());
    EXPECT_EQ(static_cast<const float*>(v4->getDataBuffer(0))[2], 0.75f);
}

// The quad is white, so the pixel shows the tint itself: red 1, green 0.5, blue 0.
TEST_F(ShaderGLTest, DrawsWithItsParameters)
{
    write("shaders/test/tint_vs.glsl", "in vec2 aPosition;\nin vec4 aColor;\nout vec4 vColor;\n"
                                       "void main() { vColor = aColor; gl_Position = vec4(aPosition, 0.0, 1.0); }\n");
    write("shaders/test/tint_fs.glsl", "in vec4 vColor;\nout vec4 oColor;\nuniform vec4 uTint;\n"
                                       "void main() { oColor = vColor * uTint; }\n");
    OGLShaderProgram* p = acquire(desc("shaders/test/tint_vs.glsl", "shaders/test/tint_fs.glsl"));
    ASSERT_TRUE(p && p->getStatus() == 0u);
    const float tint[4] = {1, 0.5f, 0, 1};
    p->getParam("uTint")->setFloats(tint, 1);
    VertexBuffer* vb = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 1, 1));
    ctx().SetVertexBuffer(vb);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    const uint32_t pixel = readPixel(kWidth / 2, kHeight / 2);
    EXPECT_EQ(pixel >> 24, 0xFFu);
    // 0.5 of 255 is 127.5, which may be stored as 127 or 128, so the check allows a difference of
    // 1.
    EXPECT_NEAR(int((pixel >> 16) & 0xFF), 0x80, 1);
    EXPECT_EQ((pixel >> 8) & 0xFF, 0u);
}

TEST_F(ShaderGLTest, ComputeStageBindsImagesAndStorage)
{
    // Neither variable names a binding point, so the slots must come from the digits in
    // uRWTexture0 and uRWBuffer1. Both are used only under VANTU_COMPUTE_SHADER; without that
    // macro they would be inactive and the tables would lack them.
    write("shaders/test/fill_cs.glsl", "layout(local_size_x = 1) in;\n"
                                       "layout(rgba8) uniform writeonly image2D uRWTexture0;\n"
                                       "layout(std430) buffer uRWBuffer1 { uint data[]; };\n"
                                       "void main() {\n#if VANTU_COMPUTE_SHADER\n"
                                       "  imageStore(uRWTexture0, ivec2(0), vec4(1));\n  data[0] = 7u;\n#endif\n}\n");
    ShaderProgramDescription d;
    d.getShaderDescription(2).setPath("shaders/test/fill_cs.glsl");
    // Compute shaders and storage buffers are part of GLSL from version 4.30 on.
    d.getShaderDescription(2).setShaderVersion("430");
    OGLShaderProgram* p = acquire(d);
    ASSERT_TRUE(p && p->getStatus() == 0u) << (p ? p->getLog() : "");
    ASSERT_EQ(p->getRWTextureTable().size(), 1u);
    EXPECT_EQ(p->getRWTextureTable()[0].m_stage, 2);
    EXPECT_EQ(p->getRWTextureTable()[0].m_slot, 0);
    ASSERT_EQ(p->getRWBufferTable().size(), 1u);
    EXPECT_EQ(p->getRWBufferTable()[0].m_stage, 2);
    EXPECT_EQ(p->getRWBufferTable()[0].m_slot, 1);
}

// The compiler's own reports of the errors a test makes on purpose are not test failures.
struct QuietCompilerErrors
{
    QuietCompilerErrors()
    {
        // Only messages whose source is the shader compiler are switched off, so wrong OpenGL
        // calls are still reported during the test.
        glDebugMessageControl(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    }
    ~QuietCompilerErrors()
    {
        // Turns that source on again as a whole. As a local object it ends with the test body,
        // before TearDown, while the context is still current.
        glDebugMessageControl(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    }
};

// Mesa's compile log names "file:line(column)".
bool logNames(const char* log, int file, int line)
{
    const std::string key = std::to_string(file) + ":" + std::to_string(line) + "(";
    return std::string(log).find(key) != std::string::npos;
}

// Compiles sources with one known mistake each and checks that the log points to the right file
// and line, names the files behind the numbers, and lists the defines.
TEST_F(ShaderGLTest, BrokenSourcesReportTheirTrueLine)
{
    write("shaders/test/ok_vs.glsl", "in vec2 aPosition;\nvoid main() { gl_Position = vec4(aPosition, 0.0, 1.0); }\n");
    write("shaders/test/inc_ok.glsl", "float one() { return 1.0; }\n");
    write("shaders/test/inc_bad.glsl", "float two() { return 2.0; }\n\nfloat bad() { return undefinedInInclude; }\n");
    // Line 6 of the main file, after an include and a 600-character line.
    write("shaders/test/bad_main_fs.glsl", "#include \"shaders/test/inc_ok.glsl\"\nout vec4 oColor;\n// " +
                                               std::string(600, 'x') +
                                               "\nvoid main()\n{\n    oColor = vec4(undefinedInMain);\n}\n");
    // The mistakes below are deliberate, so the driver's debug messages about them are held back
    // for the whole test.
    QuietCompilerErrors quiet;
    write("shaders/test/bad_inc_fs.glsl",
          "out vec4 oColor;\n#include \"shaders/test/inc_bad.glsl\"\nvoid main() { oColor = vec4(bad()); }\n");

    struct Case
    {
        const char* fs;
        int file;
        int line;
    } cases[] = {{"shaders/test/bad_main_fs.glsl", 0, 6}, {"shaders/test/bad_inc_fs.glsl", 1, 3}};
    // The two versions number lines differently after "#line", so the same mistake must be found
    // at the same place in both.
    for (const char* version : {"140", "330"})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(version) + " " + c.fs);
            vtest::AssertCapture capture;
            OGLShaderProgram* p = acquire(desc("shaders/test/ok_vs.glsl", c.fs, {{"FLAVOUR", 3}}, version));
            ASSERT_NE(p, nullptr);
            const Shader* fs = p->getShader(1);
            const std::string log = fs->getLog();
            EXPECT_EQ(fs->getStatus(), uint32_t(Resource::RELEASED));
            // rfind with start position 0 can only match at the beginning, so this checks how the
            // log starts.
            EXPECT_EQ(log.rfind(std::string("Shader Compilation FAILED: '") + c.fs + "'\n", 0), 0u) << log;
            // The log lists each file number with its path, which lets a reader turn "1:3" into a
            // file name.
            EXPECT_NE(log.find(std::string("  (0): ") + c.fs + "\n"), std::string::npos);
            EXPECT_NE(log.find("  (1): shaders/test/inc_"), std::string::npos);
            EXPECT_TRUE(logNames(fs->getLog(), c.file, c.line)) << log;
            EXPECT_NE(log.find("  Defines(1):\n    FLAVOUR = 3\n"), std::string::npos);
            // The program fails without linking a stage missing.
            EXPECT_TRUE(p->isFailed());
            EXPECT_EQ(std::string(p->getLog()).rfind("Program Link FAILED", 0), 0u);
            // Just the six built-in entries remain, since a program that did not link has no
            // uniforms to reflect.
            EXPECT_EQ(p->getParamCount(), 6u);
            EXPECT_GE(capture.count(), 2u);
            // Gives this program back before the next case, so the objects of the cases do not
            // pile up until TearDown.
            dropAll();
        }
    }
}

TEST_F(ShaderGLTest, FailedProgramsKeepTheirStatusAndAreNotRebuilt)
{
    write("shaders/test/ok_vs.glsl", "in vec2 aPosition;\nvoid main() { gl_Position = vec4(aPosition, 0.0, 1.0); }\n");
    // A vertex stage without main compiles on its own but cannot be linked, so the failure arises
    // in the program and not in a shader.
    write("shaders/test/nomain_vs.glsl",
          "in vec2 aPosition;\nvoid notMain() { gl_Position = vec4(aPosition, 0.0, 1.0); }\n");
    write("shaders/test/plain_fs.glsl", "out vec4 oColor;\nvoid main() { oColor = vec4(1.0); }\n");
    QuietCompilerErrors quiet;
    vtest::AssertCapture capture;
    const uint64_t links = OGLShaderProgram::getLinkCount();
    const ShaderProgramDescription d = desc("shaders/test/nomain_vs.glsl", "shaders/test/plain_fs.glsl");
    OGLShaderProgram* p = acquire(d);
    ASSERT_NE(p, nullptr);
    // RELEASED is the status a failed resource is left with. The object itself stays and can still
    // be asked for its log.
    EXPECT_EQ(p->getStatus(), uint32_t(Resource::RELEASED));
    EXPECT_EQ(
        std::string(p->getLog()).rfind("Program Link FAILED: 'nomain_vs.glsl - plain_fs.glsl'\nDependencies:\n", 0), 0u)
        << p->getLog();
    EXPECT_EQ(p->getParamCount(), 6u);
    EXPECT_TRUE(p->getTextureTable().empty());
    // The failed program is found again by its description. Asking twice costs one link, so a
    // broken program is not rebuilt each time it is requested.
    EXPECT_EQ(acquire(d), p);
    EXPECT_EQ(OGLShaderProgram::getLinkCount() - links, 1u);
    // No cache file for a failed link.
    EXPECT_FALSE(fs::exists(m_root + OGLShaderProgram::getCachePath(p->getResourceId())));

    // Drawing with it is skipped and said once.
    capture.clear();
    VertexBuffer* vb = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 1, 1));
    ctx().SetVertexBuffer(vb);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    // Two draws give one report, so a failed program used in every frame does not flood the log.
    EXPECT_EQ(capture.count(), 1u);

    // A missing source file is a failed shader, and its program fails.
    capture.clear();
    OGLShaderProgram* missing = acquire(desc("shaders/test/ok_vs.glsl", "shaders/test/nowhere_fs.glsl"));
    ASSERT_NE(missing, nullptr);
    // The program object exists even though its fragment source does not. The missing file shows
    // as a failed shader, and that in turn fails the program.
    EXPECT_EQ(missing->getShader(1)->getStatus(), uint32_t(Resource::RELEASED));
    EXPECT_TRUE(missing->isFailed());
    EXPECT_GE(capture.countMessage("Failed to load 'shaders/test/nowhere_fs.glsl'"), 1u);
}

// Follows one program through a good edit and a broken one. The shader is reloaded first and the
// program after it, because the program links what its shaders hold at that moment.
TEST_F(ShaderGLTest, ReloadsKeepTheObjectsAndATrialGuardsTheProgram)
{
    // With the cache on, a reload might restore a binary, and the test is about compiling and
    // linking.
    OGLShaderProgram::setBinaryCacheEnabled(false);
    QuietCompilerErrors quiet;
    write("shaders/test/tint_vs.glsl", "in vec2 aPosition;\nin vec4 aColor;\nout vec4 vColor;\n"
                                       "void main() { vColor = aColor; gl_Position = vec4(aPosition, 0.0, 1.0); }\n");
    write("shaders/test/tint_fs.glsl", "out vec4 oColor;\nvoid main() { oColor = vec4(1.0, 0.0, 0.0, 1.0); }\n");
    const ShaderProgramDescription d = desc("shaders/test/tint_vs.glsl", "shaders/test/tint_fs.glsl");
    OGLShaderProgram* p = acquire(d);
    ASSERT_TRUE(p && p->getStatus() == 0u);
    VertexBuffer* vb = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 1, 1));
    // Starts a new frame and sets the vertex buffer again each time, so the pixel depends on the
    // program as it is now and not on bindings made before a reload.
    auto draw = [&] {
        ctx().BeginFrame();
        ctx().SetVertexBuffer(vb);
        ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
        return readPixel(kWidth / 2, kHeight / 2);
    };
    EXPECT_EQ(draw(), 0xFF0000FFu);

    Shader* fs = p->getShader(1);
    const uint32_t fsId = fs->getResourceId();
    const uint32_t loads = ShaderResMgr::getSingleton(1)->getLoadCount(fsId);
    write("shaders/test/tint_fs.glsl", "out vec4 oColor;\nvoid main() { oColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
    uint64_t compiles = OGLShader::getCompileCount();
    EXPECT_TRUE(ShaderResMgr::getSingleton(1)->reloadResource(fsId));
    EXPECT_EQ(OGLShader::getCompileCount() - compiles, 1u);
    EXPECT_EQ(p->getShader(1), fs);
    // A reload rebuilds the same object in place, so neither the pointer nor the number of loads
    // held on it changes.
    EXPECT_EQ(ShaderResMgr::getSingleton(1)->getLoadCount(fsId), loads);
    EXPECT_TRUE(ShaderProgResMgr::getSingleton()->reloadResource(p->getResourceId()));
    m_backend->DeletePendingObjects(); // the trial program
    EXPECT_EQ(draw(), 0x00FF00FFu);

    // A broken edit: the shader fails, the trial fails, the program keeps working.
    write("shaders/test/tint_fs.glsl", "out vec4 oColor;\nvoid main() { oColor = broken; }\n");
    vtest::AssertCapture capture;
    // True although the compile fails: the reload did take place, and the failure is found in the
    // shader's status.
    EXPECT_TRUE(ShaderResMgr::getSingleton(1)->reloadResource(fsId));
    EXPECT_EQ(fs->getStatus(), uint32_t(Resource::RELEASED));
    // The new link is tried on a separate program. When that fails the reload returns false and
    // the old linked program is left untouched, so the quad stays green.
    EXPECT_FALSE(ShaderProgResMgr::getSingleton()->reloadResource(p->getResourceId()));
    m_backend->DeletePendingObjects();
    EXPECT_EQ(p->getStatus(), 0u);
    EXPECT_EQ(draw(), 0x00FF00FFu);

    // A shader that is used but not loaded is rebuilt without compiling.
    ShaderDescription lone;
    lone.setPath("shaders/test/tint_vs.glsl");
    // The extra define makes this another description, so it is not the vertex shader already
    // loaded for the program.
    lone.setDefine("LONE", 1);
    // Takes a use without loading, so the object exists but has no compiled shader yet.
    Shader* used = Shader::acquireUsed(0, lone);
    compiles = OGLShader::getCompileCount();
    EXPECT_TRUE(ShaderResMgr::getSingleton(0)->reloadResource(used->getResourceId()));
    EXPECT_EQ(OGLShader::getCompileCount(), compiles);
    EXPECT_FALSE(used->isLoaded());
    // A shader that is not loaded is named by its id.
    EXPECT_EQ(used->getResourceName(), "Shader Id " + std::to_string(used->getResourceId()));
    Shader::unuse(used);
    // An id the manager does not know is answered with false.
    EXPECT_EQ(ShaderResMgr::getSingleton(1)->reloadResource(12345u), false);
}

// ---- program binary cache ----

class ShaderCacheGLTest : public ShaderGLTest
{
protected:
    void SetUp() override
    {
        ShaderGLTest::SetUp();
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        // Without a binary format there is nothing to cache. The skip leaves out the test body,
        // while TearDown still runs and cleans the folder.
        if (formats == 0)
            GTEST_SKIP() << "the driver offers no program binary format";
    }

    std::string cacheFile(uint32_t id) { return m_root + OGLShaderProgram::getCachePath(id); }

    // Builds, gives back and deletes the program; returns its id.
    uint32_t buildOnce(const ShaderProgramDescription& d, bool* fromCache = nullptr)
    {
        // A missing or failed program is reported here, and the function goes on with id 0, so
        // each later step checks the pointer again.
        OGLShaderProgram* p = acquire(d);
        EXPECT_TRUE(p && p->getStatus() == 0u) << (p ? p->getLog() : "");
        // The id and the cache flag are read before dropAll(), which deletes the program.
        const uint32_t id = p ? p->getResourceId() : 0;
        if (fromCache)
            *fromCache = p && p->isFromCache();
        if (p)
        {
            EXPECT_NE(p->getParam("uScale"), nullptr); // reflected either way
        }
        dropAll();
        return id;
    }

    static void setTime(const std::string& path, std::chrono::seconds shift)
    {
        // The shift counts from now, and a negative one puts the file into the past.
        fs::last_write_time(path, fs::file_time_type::clock::now() + shift);
    }
};

TEST_F(ShaderCacheGLTest, SecondStartRestoresWithoutCompiling)
{
    const ShaderProgramDescription d = family(2);
    const uint32_t id = buildOnce(d);
    const std::string bytes = read(OGLShaderProgram::getCachePath(id));
    // An independent reading of the file.
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 4), "SHDC");
    // Copied byte by byte into the number, because the names before it have odd lengths and the
    // position need not be aligned.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    EXPECT_EQ(u32(4), OGLShaderProgram::kCacheVersion);
    ASSERT_EQ(u32(8), 3u); // two stages and their one shared include, listed once
    std::vector<std::string> names;
    // The list starts after the magic, the version and the count, 4 bytes each. Every name is a
    // 4-byte length followed by its characters without a terminator.
    size_t at = 12;
    for (int i = 0; i < 3; ++i)
    {
        const uint32_t length = u32(at);
        names.push_back(bytes.substr(at + 4, length));
        at += 4 + length;
    }
    // Each stage is followed by its includes. The fragment stage includes common.glsl too, but it
    // is already in the list.
    EXPECT_EQ(names, (std::vector<std::string>{"shaders/test/family_vs.glsl", "shaders/test/common.glsl",
                                               "shaders/test/family_fs.glsl"}));
    EXPECT_EQ(u32(at), id) << "the program the file belongs to";
    // After the list come three 4-byte words, the id among them, and the 4-byte format of the
    // binary. A file longer than these 16 bytes also holds binary data.
    EXPECT_GT(bytes.size(), at + 16);

    const uint64_t compiles = OGLShader::getCompileCount();
    const uint64_t links = OGLShaderProgram::getLinkCount();
    bool fromCache = false;
    EXPECT_EQ(buildOnce(d, &fromCache), id);
    EXPECT_TRUE(fromCache);
    // Neither counter moves: a restored program needs no compile of its shaders and no link.
    EXPECT_EQ(OGLShader::getCompileCount(), compiles);
    EXPECT_EQ(OGLShaderProgram::getLinkCount(), links);
}

TEST_F(ShaderCacheGLTest, StaleOrDamagedFilesAreRebuiltAndRewritten)
{
    const ShaderProgramDescription d = family(2);
    const uint32_t id = buildOnce(d);
    const std::string good = read(OGLShaderProgram::getCachePath(id));
    // Walks over the three names to the first byte after the list, where the id is stored. The
    // patches below count from there.
    uint32_t listEnd = 12;
    for (int i = 0; i < 3; ++i)
    {
        uint32_t length = 0;
        memcpy(&length, good.data() + listEnd, 4);
        listEnd += 4 + length;
    }
    auto patched = [&](size_t at, uint32_t value) {
        std::string s = good;
        memcpy(s.data() + at, &value, 4);
        return s;
    };
    // Each content breaks one thing. A first length of 0xFFFFFFFF added to offset 16 wraps to 15
    // in 32 bits and would seem to lie inside the file. A count of 0x40000000 times 4 bytes wraps
    // to 0, so a size check in 32 bits would let it through.
    struct Case
    {
        const char* what;
        std::string content;
    } cases[] = {
        {"version 1", patched(4, 1)},
        {"another program's id", patched(listEnd, id + 1)},
        {"another driver", patched(listEnd + 4, ~0u)},
        {"another interface", patched(listEnd + 8, ~0u)},
        {"wrong magic", "SHDX" + good.substr(4)},
        {"cut after the list", good.substr(0, listEnd)},
        {"cut in the binary", good.substr(0, listEnd + (good.size() - listEnd) / 2)},
        {"a length past the end", patched(12, 0xFFFFFFFFu)},
        {"more names than bytes", patched(8, 0x40000000u)},
        {"cut in the header", good.substr(0, 6)},
        {"empty", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every round damages the file and the build repairs it, so the next case begins with a
        // good file and does not depend on the one before.
        write(OGLShaderProgram::getCachePath(id), c.content);
        vtest::AssertCapture capture;
        const uint64_t links = OGLShaderProgram::getLinkCount();
        bool fromCache = true;
        buildOnce(d, &fromCache);
        // An unusable cache file is an ordinary event and costs only a rebuild, so it must not
        // raise a report.
        EXPECT_EQ(capture.count(), 0u) << "silently";
        EXPECT_GT(OGLShaderProgram::getLinkCount(), links);
        const std::string rewritten = read(OGLShaderProgram::getCachePath(id));
        // The magic, the version, the count and the total size are compared, not the bytes of the
        // driver's binary.
        EXPECT_EQ(rewritten.substr(0, 12), good.substr(0, 12));
        EXPECT_EQ(rewritten.size(), good.size());
    }

    // A source edited after the file was written makes it stale.
    setTime(cacheFile(id), std::chrono::seconds(-100));
    // The cache file is now dated 100 seconds back, before the sources that SetUp wrote, which has
    // the same effect as editing a source.
    const uint64_t compiles = OGLShader::getCompileCount();
    bool fromCache = true;
    buildOnce(d, &fromCache);
    EXPECT_FALSE(fromCache);
    // The vertex and the fragment shader, one compile each.
    EXPECT_EQ(OGLShader::getCompileCount() - compiles, 2u);
    buildOnce(d, &fromCache);
    EXPECT_TRUE(fromCache) << "the rewritten file is fresh";
}

TEST_F(ShaderCacheGLTest, FilesSwappedBetweenProgramsOfTheSameSourcesAreRebuilt)
{
    // Two programs of one family: the same sources, other defines, so other ids and binaries.
    const ShaderProgramDescription a = family(2);
    // MODE 3 takes the same branch as MODE 2, so both programs have the same uniforms and the same
    // source list. The id stored in the file is what tells them apart.
    const ShaderProgramDescription b = family(3);
    const uint32_t idA = buildOnce(a);
    const uint32_t idB = buildOnce(b);
    ASSERT_NE(idA, idB);
    const std::string fileA = read(OGLShaderProgram::getCachePath(idA));
    const std::string fileB = read(OGLShaderProgram::getCachePath(idB));
    write(OGLShaderProgram::getCachePath(idA), fileB);
    write(OGLShaderProgram::getCachePath(idB), fileA);
    // Each round acquires one program, whose cache file now holds the other's content. It must
    // link once and leave its own file behind.
    for (const auto& [d, id, own] : {std::tuple{a, idA, fileA}, std::tuple{b, idB, fileB}})
    {
        const uint64_t links = OGLShaderProgram::getLinkCount();
        bool fromCache = true;
        EXPECT_EQ(buildOnce(d, &fromCache), id);
        EXPECT_FALSE(fromCache);
        EXPECT_EQ(OGLShaderProgram::getLinkCount(), links + 1);
        EXPECT_EQ(read(OGLShaderProgram::getCachePath(id)).substr(0, 64), own.substr(0, 64)) << "its own file again";
    }
}

// The binary of another program under a file's own header (its id, driver and sources all
// right) is taken by the driver, but its interface is not the program's: it is linked again.
TEST_F(ShaderCacheGLTest, ABinaryOfAnotherProgramUnderTheFilesHeaderIsRebuilt)
{
    // The colour mode and the uniforms mode of one family: other uniforms, other binaries.
    const ShaderProgramDescription a = family(2);
    // MODE 1 uses neither uScale nor uColor, so this program lacks the uniform that buildOnce()
    // insists on, and the lambda below builds it instead.
    const ShaderProgramDescription b = family(1);
    // The file's binary part, format word included, as long as the driver gives it.
    auto build = [&](const ShaderProgramDescription& d, uint32_t& id) -> size_t {
        OGLShaderProgram* p = acquire(d);
        EXPECT_TRUE(p && p->getStatus() == 0u);
        GLint length = 0;
        if (p)
            glGetProgramiv(p->getGLId(), GL_PROGRAM_BINARY_LENGTH, &length);
        id = p ? p->getResourceId() : 0;
        dropAll();
        // The file stores the format word in front of the binary, so the part to be exchanged is 4
        // bytes longer than the length the driver reports.
        return size_t(length) + sizeof(GLenum);
    };
    uint32_t idA = 0, idB = 0;
    const size_t binaryA = build(a, idA);
    const size_t binaryB = build(b, idB);
    const std::string fileA = read(OGLShaderProgram::getCachePath(idA));
    const std::string fileB = read(OGLShaderProgram::getCachePath(idB));
    ASSERT_GT(fileA.size(), binaryA);
    ASSERT_GT(fileB.size(), binaryB);
    // Whatever precedes the binary part counts as header: the source list and the words that tie
    // the file to program A.
    const std::string headerA = fileA.substr(0, fileA.size() - binaryA);
    // The checks on id, driver and sources all pass for this mix, so only a comparison of the
    // restored program's interface can find it out.
    write(OGLShaderProgram::getCachePath(idA), headerA + fileB.substr(fileB.size() - binaryB));

    vtest::AssertCapture capture;
    const uint64_t links = OGLShaderProgram::getLinkCount();
    OGLShaderProgram* p = acquire(a);
    ASSERT_TRUE(p && p->getStatus() == 0u);
    EXPECT_FALSE(p->isFromCache());
    EXPECT_EQ(OGLShaderProgram::getLinkCount(), links + 1);
    // If the foreign binary had been kept, this lookup would find nothing, because the colour mode
    // does not use uScale.
    EXPECT_NE(p->getParam("uScale"), nullptr) << "the program's own uniforms";
    EXPECT_NE(p->getParam("uColor"), nullptr);
    dropAll();
    EXPECT_EQ(capture.count(), 0u);
    const std::string rewritten = read(OGLShaderProgram::getCachePath(idA));
    // The header is the same as before the exchange, and the restore at the end shows that the
    // binary behind it fits again.
    EXPECT_EQ(rewritten.substr(0, headerA.size()), headerA) << "its own file again";
    EXPECT_EQ(rewritten.size(), fileA.size());
    bool fromCache = false;
    buildOnce(a, &fromCache);
    EXPECT_TRUE(fromCache) << "and restored from it next time";
}

TEST_F(ShaderCacheGLTest, LinuxPathsMissingFolderAndSwitch)
{
    // Upper-case file names and a backslash include: their times are read as written.
    write("shaders/test/Upper_VS.glsl", std::string("#include \"shaders\\test\\common.glsl\"\n") +
                                            (kFamilyVS + strlen("#include \"shaders/test/common.glsl\"\n")));
    // Here MODE reaches both stages, because desc() gives its defines to each of them. The vertex
    // source does not use it.
    const ShaderProgramDescription d = desc("shaders/test/Upper_VS.glsl", "shaders/test/family_fs.glsl",
                                            {{"MODE", 2}, {"TINT_SCALE", 1}});
    // The folder is not there yet, so the first build has to create it before it can write its
    // file.
    EXPECT_FALSE(fs::exists(m_root + "shaders/cache"));
    const uint32_t id = buildOnce(d);
    EXPECT_TRUE(fs::exists(cacheFile(id)));
    bool fromCache = false;
    buildOnce(d, &fromCache);
    // A restore needs the time of every listed source. On a file system that distinguishes case, a
    // name changed to lower case, or a backslash left in a path, would not be found, and the file
    // would count as stale.
    EXPECT_TRUE(fromCache);

    // Switched off: nothing read or written.
    fs::remove_all(m_root + "shaders/cache");
    // The whole cache folder was removed just before, so a cache file found after this build could
    // only have been written in spite of the switch.
    OGLShaderProgram::setBinaryCacheEnabled(false);
    buildOnce(d, &fromCache);
    EXPECT_FALSE(fromCache);
    EXPECT_FALSE(fs::exists(cacheFile(id)));
}

} // namespace
