/*
 * Builds the drawing set-up anew for each test and offers small factories for what a test draws
 * with. SetUp creates the device manager, the back end and the context in that order and begins a
 * frame; TearDown releases what the factories recorded while the context is still current, then
 * drops the three in reverse. A test can make a program, a vertex buffer whose declaration matches
 * its vertex struct and a render target, draw through ctx(), and compare the packed pixels
 * readAttachment returns. Programs fill their slot tables from name lists, and the order of a list
 * decides the texture units and block bindings.
 */
#pragma once
// What the OpenGL back-end tests share: a fixture that installs the back end over the shared GL
// context with one graphic context and a display of the window's size, hand-linked programs in
// place of the shader classes, and pixel read-back from frame buffers.

#include "support/AssertCapture.h"
#include "support/GLFixture.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "shared/opengl/1-graphics/OGLBuffers.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLFrameBuffer.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLShaderParam.h"
#include "shared/opengl/1-graphics/OGLShaderProgram.h"
#include "shared/opengl/1-graphics/OGLTexture.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

// A slot a program variable reads: its name in GLSL, the stage and the slot.
struct SlotName
{
    const char* name;
    // Stage 1 is the fragment stage in the lists below. Nothing checks the number against the
    // stage that really declares the variable.
    uint8_t stage;
    uint8_t slot;
};

// A program linked from sources, with its tables filled by name as the shader classes will.
class TestProgram : public Vantu::OGLShaderProgram
{
public:
    // Compile and link errors are recorded with ADD_FAILURE, which does not stop the test, so
    // construction runs on to the end with a program that may not be usable.
    TestProgram(const char* vertexSource, const char* fragmentSource, std::initializer_list<SlotName> textures = {},
                std::initializer_list<SlotName> constantBuffers = {})
    {
        m_glId = glCreateProgram();
        const GLuint vs = compile(GL_VERTEX_SHADER, vertexSource);
        const GLuint fs = compile(GL_FRAGMENT_SHADER, fragmentSource);
        glAttachShader(m_glId, vs);
        glAttachShader(m_glId, fs);
        glLinkProgram(m_glId);
        GLint ok = 0;
        glGetProgramiv(m_glId, GL_LINK_STATUS, &ok);
        if (!ok)
        {
            char log[2048] = {};
            glGetProgramInfoLog(m_glId, sizeof(log), nullptr, log);
            ADD_FAILURE() << "link: " << log;
        }
        // Deleting an attached shader only marks it; GL keeps it until the program lets go of it,
        // so the linked program is not affected.
        glDeleteShader(vs);
        glDeleteShader(fs);

        // The position in this table is the numeric value of the semantic, so the names must stay
        // in the order of VertexSemantic. A semantic added to the enum needs its name here, or its
        // entry would be a null pointer.
        static const char* const kAttributeNames[Vantu::kNumVertexSemantics] = {
            "aPosition",     "aNormal",       "aTangent",   "aColor",        "aTexcoord0",
            "aTexcoord1",    "aTexcoord2",    "aTexcoord3", "aBoneWeights0", "aBoneWeights1",
            "aBoneIndices0", "aBoneIndices1", "aPadding"};
        // An attribute the program does not declare, or that the linker dropped as unused, gets
        // -1, which fits the signed 8-bit table.
        for (uint32_t s = 0; s < Vantu::kNumVertexSemantics; ++s)
            m_attributeLocations[s] = static_cast<int8_t>(glGetAttribLocation(m_glId, kAttributeNames[s]));
        // The size of m_textures before the push is the unit the sampler reads: the first name
        // gets unit 0, the second unit 1. The entry pushed next has the same index, which ties the
        // unit to its stage and slot.
        for (const SlotName& t : textures)
        {
            // ProgramUniform leaves the current program alone, which the back end mirrors.
            glProgramUniform1i(m_glId, glGetUniformLocation(m_glId, t.name), static_cast<GLint>(m_textures.size()));
            m_textures.push_back(Vantu::ShaderSlotBinding{t.stage, t.slot});
        }
        // Blocks follow the same scheme with binding points of their own, counted from 0 apart
        // from the texture units.
        for (const SlotName& c : constantBuffers)
        {
            glUniformBlockBinding(m_glId, glGetUniformBlockIndex(m_glId, c.name),
                                  static_cast<GLuint>(m_cbuffers.size()));
            m_cbuffers.push_back(Vantu::ShaderSlotBinding{c.stage, c.slot});
        }
        // Counts the active outputs of the last linked stage, here the fragment shader; one "out
        // vec4 oColor" gives 1.
        GLint outputs = 0;
        glGetProgramInterfaceiv(m_glId, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES, &outputs);
        m_numOutputs = outputs;
    }

    // For tests that need a location no driver would give.
    void setAttributeLocation(Vantu::VertexSemantic s, int8_t location)
    {
        m_attributeLocations[static_cast<uint32_t>(s)] = location;
    }
    // Counts the calls of commitParams, which uploads nothing here, so a test can check how often
    // parameters are committed.
    int m_commits = 0;
    void commitParams() override { ++m_commits; }

private:
    // Returns the shader name even when compilation failed. The link then fails too, and both logs
    // show up in the test output.
    static GLuint compile(GLenum stage, const char* source)
    {
        const GLuint s = glCreateShader(stage);
        glShaderSource(s, 1, &source, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok)
        {
            char log[2048] = {};
            glGetShaderInfoLog(s, sizeof(log), nullptr, log);
            ADD_FAILURE() << "compile: " << log;
        }
        return s;
    }
};

// The basic shaders as the framework's will be: one program per flag combination, the flags as
// defines.
inline std::string basicSource(bool vertexStage, uint32_t flags)
{
    // GLSL wants #version ahead of everything but comments and white space, so the defines are
    // appended after it and before the body.
    std::string s = "#version 410 core\n";
    if (flags & Vantu::kBasicShaderVertexColor)
        s += "#define VERTEX_COLOR 1\n";
    if (flags & Vantu::kBasicShaderUniformColor)
        s += "#define UNIFORM_COLOR 1\n";
    if (flags & Vantu::kBasicShaderTexture)
        s += "#define TEXTURE 1\n";
    if (flags & Vantu::kBasicShaderPremulAlpha)
        s += "#define PREMUL_ALPHA 1\n";
    // Both stages get the same defines, so vUV and vColor are declared on both sides or on neither
    // and the interfaces match at link time.
    if (vertexStage)
        return s + R"(
uniform mat4 uModelViewProjection;
in vec3 aPosition;
#ifdef TEXTURE
in vec2 aTexcoord0;
out vec2 vUV;
#endif
#ifdef VERTEX_COLOR
in vec4 aColor;
out vec4 vColor;
#endif
void main()
{
#ifdef TEXTURE
    vUV = aTexcoord0;
#endif
#ifdef VERTEX_COLOR
    vColor = aColor;
#endif
    gl_Position = uModelViewProjection * vec4(aPosition, 1.0);
})";
    // The colour starts as opaque white and each enabled source multiplies it, so no flags at all
    // draw white. PREMUL_ALPHA matters only together with VERTEX_COLOR: a vertex colour of (1,
    // 0.5, 0, 0.5) then counts as (0.5, 0.25, 0, 0.5).
    return s + R"(
#ifdef TEXTURE
uniform sampler2D uTexture0;
in vec2 vUV;
#endif
#ifdef VERTEX_COLOR
in vec4 vColor;
#endif
#ifdef UNIFORM_COLOR
uniform vec4 uColor;
#endif
out vec4 oColor;
void main()
{
    vec4 c = vec4(1.0);
#ifdef TEXTURE
    c *= texture(uTexture0, vUV);
#endif
#ifdef VERTEX_COLOR
#ifdef PREMUL_ALPHA
    c *= vec4(vColor.rgb * vColor.a, vColor.a);
#else
    c *= vColor;
#endif
#endif
#ifdef UNIFORM_COLOR
    c *= uColor;
#endif
    oColor = c;
})";
}

// A program for one flag combination that really uploads its uniforms, so m_commits stays 0 for
// it.
class BasicProgram : public TestProgram
{
public:
    // The two source strings are temporaries that last until the base constructor returns. That is
    // enough, because glShaderSource copies the text.
    explicit BasicProgram(uint32_t flags)
        : TestProgram(basicSource(true, flags).c_str(), basicSource(false, flags).c_str(),
                      (flags & Vantu::kBasicShaderTexture) ? std::initializer_list<SlotName>{{"uTexture0", 1, 0}}
                                                           : std::initializer_list<SlotName>{})
    {
        // The uniforms the draw interface sets, found as the shader classes find them.
        for (const auto& [name, type] :
             {std::pair{"uModelViewProjection", Vantu::SP_MAT4}, std::pair{"uColor", Vantu::SP_FLOAT4}})
        {
            // A uniform the flags compiled out, such as uColor without UNIFORM_COLOR, has location
            // -1 and gets no parameter.
            const GLint location = glGetUniformLocation(getGLId(), name);
            if (location >= 0)
                addParam(new Vantu::OGLShaderParam(location, name, type, 1));
        }
    }
    // The test program only counts commits; these programs upload their parameters.
    void commitParams() override { Vantu::OGLShaderProgram::commitParams(); }
};

// Position (2 floats) and colour (4 floats).
inline const char* kColorVS = R"(#version 410 core
in vec2 aPosition;
in vec4 aColor;
out vec4 vColor;
void main() { vColor = aColor; gl_Position = vec4(aPosition, 0.0, 1.0); })";
inline const char* kColorFS = R"(#version 410 core
in vec4 vColor;
out vec4 oColor;
void main() { oColor = vColor; })";

// Position and texture coordinates, one texture and one constant buffer of the fragment stage.
inline const char* kTexturedVS = R"(#version 410 core
in vec2 aPosition;
in vec2 aTexcoord0;
out vec2 vUV;
void main() { vUV = aTexcoord0; gl_Position = vec4(aPosition, 0.0, 1.0); })";
// The result is texel times tint. Under std140 uTint lies at offset 0 and takes 16 bytes, so a
// constant buffer of four floats fills the block.
inline const char* kTexturedFS = R"(#version 410 core
uniform sampler2D uTexture0;
layout(std140) uniform uCBuffer0 { vec4 uTint; };
in vec2 vUV;
out vec4 oColor;
void main() { oColor = texture(uTexture0, vUV) * uTint; })";

// Packed without gaps: position at byte 0, colour at byte 8, 24 bytes in all. The offsets in
// colorDecl repeat this layout and must change with it.
struct ColorVertex
{
    float x, y;
    float r, g, b, a;
};

// Position at byte 0 and texture coordinates at byte 8, 16 bytes in all, as texturedDecl states.
struct TexturedVertex
{
    float x, y;
    float u, v;
};

inline Vantu::VertexDeclIdx colorDecl()
{
    using namespace Vantu;
    // Each entry gives byte offset, semantic, component type and component count; colour starts at
    // 8 because two floats precede it. No count is passed along, and the list closes with an empty
    // entry.
    const VertexAttribute a[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 2},
                                 {8, VertexSemantic::Color, VertexComponentType::Float32, 4},
                                 {}};
    return GraphicContext::CreateVertexDecl(a);
}

inline Vantu::VertexDeclIdx texturedDecl()
{
    using namespace Vantu;
    const VertexAttribute a[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 2},
                                 {8, VertexSemantic::Texcoord0, VertexComponentType::Float32, 2},
                                 {}};
    return GraphicContext::CreateVertexDecl(a);
}

// A strip of 4 vertices over the whole viewport, in one colour.
inline std::vector<ColorVertex> fullScreenQuad(float r, float g, float b, float a = 1.0f)
{
    // Corners are already in clip space, in the order bottom left, bottom right, top left, top
    // right. As a strip they form two triangles, both counter-clockwise, so the quad keeps one
    // facing.
    return {{-1, -1, r, g, b, a}, {1, -1, r, g, b, a}, {-1, 1, r, g, b, a}, {1, 1, r, g, b, a}};
}

// The factories below record each object they create, and TearDown destroys it. A test must
// therefore not destroy such an object itself.
class OGLTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here. GoogleTest still calls TearDown afterwards, which then finds empty lists
        // and null pointers.
        if (HasFatalFailure())
            return;
        // The static initialiser runs once per process, in the first test that gets here and
        // before its context is created; later tests keep the same settings.
        static const bool s_settings = [] {
            Vantu::GraphicContextSettings s;
            s.m_numRWBufferSlots[2] = 2;
            s.m_numRWTextureSlots[2] = 2;
            Vantu::GraphicContext::SetSettings(s);
            return true;
        }();
        (void)s_settings;
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        m_devices->setResolution(kWidth, kHeight);
        m_devices->setViewport(0, 0, kWidth, kHeight);
        m_backend = std::make_unique<Vantu::OGLGraphicBackend>();
        // The GL context is shared between tests, so the state is initialised again for each one,
        // after the back end exists and before the graphic context is created.
        Vantu::OGLGraphicContext::InitGLState();
        m_context = std::make_unique<Vantu::GraphicContext>();
        Vantu::GraphicContext::SetCurrent(m_context.get());
        // Test bodies start inside a begun frame and need not call this themselves.
        m_context->BeginFrame();
    }

    void TearDown() override
    {
        // Resources go first, while the context is current and the back end still exists, since
        // the Destroy calls go through GraphicContext.
        m_programs.clear();
        for (Vantu::Texture* t : m_textures)
            Vantu::GraphicContext::DestroyTexture(t);
        m_textures.clear();
        for (Vantu::FrameBuffer* f : m_frameBuffers)
            Vantu::GraphicContext::DestroyFrameBuffer(f);
        m_frameBuffers.clear();
        for (Vantu::VertexBuffer* v : m_vertexBuffers)
            Vantu::GraphicContext::DestroyVertexBuffer(v);
        m_vertexBuffers.clear();
        for (Vantu::IndexBuffer* i : m_indexBuffers)
            Vantu::GraphicContext::DestroyIndexBuffer(i);
        m_indexBuffers.clear();
        for (Vantu::GpuBuffer* c : m_gpuBuffers)
            Vantu::GraphicContext::DestroyConstantBuffer(c);
        m_gpuBuffers.clear();
        // Cleared before the context is deleted, so that the current pointer never refers to a
        // dead object.
        Vantu::GraphicContext::SetCurrent(nullptr);
        m_context.reset();
        m_backend.reset();
        m_devices.reset();
        // The binding belongs to the shared GL context and would otherwise carry over into the
        // next test.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GLTest::TearDown();
    }

    Vantu::GraphicContext& ctx() { return *m_context; }

    // The returned pointer stays valid when more programs are added, because the vector moves the
    // owning pointers and not the programs.
    TestProgram* program(const char* vs, const char* fs, std::initializer_list<SlotName> textures = {},
                         std::initializer_list<SlotName> constantBuffers = {})
    {
        m_programs.push_back(std::make_unique<TestProgram>(vs, fs, textures, constantBuffers));
        return m_programs.back().get();
    }

    TestProgram* colorProgram() { return program(kColorVS, kColorFS); }
    TestProgram* texturedProgram()
    {
        // Both lists may use stage 1, slot 0, as textures and constant buffers are kept in
        // separate tables.
        return program(kTexturedVS, kTexturedFS, {{"uTexture0", 1, 0}}, {{"uCBuffer0", 1, 0}});
    }

    // The declaration must describe Vertex exactly, for example colorDecl() with ColorVertex.
    // setData receives a bare pointer, so a mismatch cannot be noticed there.
    template <typename Vertex>
    Vantu::VertexBuffer* vertexBuffer(Vantu::VertexDeclIdx decl, const std::vector<Vertex>& vertices)
    {
        Vantu::VertexBuffer* vb = Vantu::GraphicContext::CreateVertexBuffer(decl,
                                                                            static_cast<uint32_t>(vertices.size()), 0);
        vb->setData(vertices.data());
        m_vertexBuffers.push_back(vb);
        return vb;
    }

    Vantu::IndexBuffer* indexBuffer(const void* indices, uint32_t count, uint32_t flags)
    {
        // The count is in indices, not bytes, and setData gets no size, so the caller's array must
        // hold at least that many entries of the width the buffer uses.
        Vantu::IndexBuffer* ib = Vantu::GraphicContext::CreateIndexBuffer(count, flags);
        ib->setData(indices);
        m_indexBuffers.push_back(ib);
        return ib;
    }

    Vantu::GpuBuffer* constantBuffer(const void* bytes, uint32_t size)
    {
        // Here the size is in bytes, and the whole buffer is filled at once from offset 0.
        Vantu::GpuBuffer* b = Vantu::GraphicContext::CreateConstantBuffer(size, 0);
        b->update(0, size, bytes);
        m_gpuBuffers.push_back(b);
        return b;
    }

    // An RGBA8 2D texture from 0xRRGGBBAA texels, rows top first as the engine lays them.
    Vantu::OGLTexture* rgbaTexture(uint16_t w, uint16_t h, const std::vector<uint32_t>& texels, uint32_t flags = 0)
    {
        // Shifts split each texel, so the byte order does not depend on the machine: 0xFF8000C0
        // becomes FF, 80, 00, C0, that is red, green, blue, alpha.
        std::vector<uint8_t> bytes(texels.size() * 4);
        for (size_t i = 0; i < texels.size(); ++i)
        {
            bytes[i * 4 + 0] = uint8_t(texels[i] >> 24);
            bytes[i * 4 + 1] = uint8_t(texels[i] >> 16);
            bytes[i * 4 + 2] = uint8_t(texels[i] >> 8);
            bytes[i * 4 + 3] = uint8_t(texels[i]);
        }
        // The description points into the local byte vector, so its pixel pointer is good only
        // until this function returns. The texel count is not checked against w * h; a 2x2 texture
        // needs 4 texels, 16 bytes.
        Vantu::TextureData data;
        data.m_width = w;
        data.m_height = h;
        data.m_depth = 1;
        data.m_format = Vantu::TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = bytes.data();
        data.m_images[0].m_sizes[0] = static_cast<uint32_t>(bytes.size());
        return keep(static_cast<Vantu::OGLTexture*>(Vantu::GraphicContext::CreateTexture(data, flags)));
    }

    // Hands a texture to TearDown, including one a test created by itself. Pass each texture once,
    // or it would be destroyed twice.
    Vantu::OGLTexture* keep(Vantu::OGLTexture* t)
    {
        m_textures.push_back(t);
        return t;
    }

    // Creates one texture per format and hands them to the frame buffer in the order given. The
    // textures are recorded separately, so TearDown destroys them apart from the frame buffer.
    Vantu::OGLFrameBuffer* renderTarget(uint16_t w, uint16_t h, std::initializer_list<Vantu::TextureFormat> formats)
    {
        std::vector<Vantu::Texture*> textures;
        for (Vantu::TextureFormat f : formats)
        {
            textures.push_back(Vantu::GraphicContext::CreateTexture2D(w, h, f, Vantu::kTextureRenderTarget));
            m_textures.push_back(textures.back());
        }
        auto* fb = static_cast<Vantu::OGLFrameBuffer*>(
            Vantu::GraphicContext::CreateFrameBuffer(textures.data(), static_cast<uint32_t>(textures.size()), false));
        m_frameBuffers.push_back(fb);
        return fb;
    }

    // 0xRRGGBBAA pixels of a colour attachment, rows bottom-up as OpenGL gives them.
    static std::vector<uint32_t> readAttachment(const Vantu::OGLFrameBuffer* fb, uint32_t attachment = 0)
    {
        // The caller's read binding is saved here and put back below, so reading pixels in the
        // middle of a test does not change it.
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fb->getGLName());
        glReadBuffer(GL_COLOR_ATTACHMENT0 + attachment);
        const int w = fb->getWidth(), h = fb->getHeight();
        std::vector<uint8_t> p(size_t(w) * h * 4);
        // Rows must lie without padding to fit the vector. With an alignment of 8, a row of 3
        // pixels, 12 bytes, would be padded to 16 and the read could run past the end.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        // The read buffer is part of the frame buffer's own state, so it goes back to attachment 0
        // while this frame buffer is still bound.
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        // Packs the bytes in the layout rgbaTexture takes, so the values compare directly, but the
        // rows run the other way: for a 4x2 target, out[0] is the bottom left pixel and out[4] the
        // top left.
        std::vector<uint32_t> out(size_t(w) * h);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (uint32_t(p[i * 4]) << 24) | (uint32_t(p[i * 4 + 1]) << 16) | (uint32_t(p[i * 4 + 2]) << 8) |
                     p[i * 4 + 3];
        return out;
    }

    // These three are null before SetUp and after TearDown, so ctx() may be used only in between.
    std::unique_ptr<Vantu::DeviceMgr> m_devices;
    std::unique_ptr<Vantu::OGLGraphicBackend> m_backend;
    std::unique_ptr<Vantu::GraphicContext> m_context;
    std::vector<std::unique_ptr<TestProgram>> m_programs;
    // The raw pointers in these lists are released through the matching Destroy calls in TearDown;
    // clearing a list alone would free nothing.
    std::vector<Vantu::Texture*> m_textures;
    std::vector<Vantu::FrameBuffer*> m_frameBuffers;
    std::vector<Vantu::VertexBuffer*> m_vertexBuffers;
    std::vector<Vantu::IndexBuffer*> m_indexBuffers;
    std::vector<Vantu::GpuBuffer*> m_gpuBuffers;
};

} // namespace vtest
