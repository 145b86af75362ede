// 10,000 draws per frame with random state changes through the OpenGL back end: the state cache
// (ours) against the same draws with every state applied again before each draw (peer). Prints
// the OpenGL calls made per draw beside the time. Opens its own hidden window; without a display
// it says so and exits.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLShaderProgram.h"

#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace Vantu;

namespace {

// Replays one fixed list of 10,000 draw states into a small off-screen target and reports time and
// OpenGL calls per draw. The window opens during static initialisation, because everything later
// needs a current OpenGL context. The first call to scene() creates the back end, the resources
// and the state list, then draws a frame in each mode to warm up. Both benchmarks share that scene
// and go through run() and frame(); they differ only in the flag that forces a full state upload
// before each draw.
constexpr int kDraws = 10000;
constexpr uint16_t kTarget = 64;

// The value is always true; the variable exists so that its initialiser opens the window before
// main.
const bool s_haveWindow = [] {
    vantu_bench::requireGLWindow("bench_opengl", 256, 256);
    return true;
}();

// Compiles its own GLSL and fills in by hand the base class fields that describe attributes,
// texture and constant buffer slots and outputs.
class BenchProgram : public OGLShaderProgram
{
public:
    BenchProgram()
    {
        const char* vs = R"(#version 410 core
in vec2 aPosition;
in vec2 aTexcoord0;
out vec2 vUV;
void main() { vUV = aTexcoord0; gl_Position = vec4(aPosition, 0.0, 1.0); })";
        const char* fs = R"(#version 410 core
uniform sampler2D uTexture0;
layout(std140) uniform uCBuffer0 { vec4 uTint; };
in vec2 vUV;
out vec4 oColor;
void main() { oColor = texture(uTexture0, vUV) * uTint; })";
        m_glId = glCreateProgram();
        for (auto [stage, source] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}})
        {
            const GLuint s = glCreateShader(stage);
            glShaderSource(s, 1, &source, nullptr);
            glCompileShader(s);
            glAttachShader(m_glId, s);
            // Deleting an attached shader only marks it; OpenGL keeps it as long as the program
            // holds it, so the link below still works.
            glDeleteShader(s);
        }
        glLinkProgram(m_glId);
        // Locations exist only after linking. A missing attribute gives -1, which still fits in
        // int8_t.
        m_attributeLocations[uint32_t(VertexSemantic::Position)] = int8_t(glGetAttribLocation(m_glId, "aPosition"));
        m_attributeLocations[uint32_t(VertexSemantic::Texcoord0)] = int8_t(glGetAttribLocation(m_glId, "aTexcoord0"));
        // Sets the uniform without making the program current, so the binding in use is not
        // disturbed.
        glProgramUniform1i(m_glId, glGetUniformLocation(m_glId, "uTexture0"), 0);
        glUniformBlockBinding(m_glId, glGetUniformBlockIndex(m_glId, "uCBuffer0"), 0);
        // The pair {1, 0} matches the first two arguments that frame() passes to SetTexture and
        // SetConstantBuffer.
        m_textures.push_back(ShaderSlotBinding{1, 0});
        m_cbuffers.push_back(ShaderSlotBinding{1, 0});
        m_numOutputs = 1;
    }
};

// The full state of one draw. Texture and program are indices into the arrays of Scene, so the
// list holds no pointers.
struct DrawState
{
    BlendStateIdx blend;
    DepthStateIdx depth;
    RasterStateIdx raster;
    uint8_t texture = 0;
    uint32_t samplerFlags = kTextureOwnSamplerFlags;
    uint8_t program = 0;
    bool scissor = false;
    bool smallViewport = false;
};

// The back end, its objects and one fixed random sequence of states, made on first use.
struct Scene
{
    // Declared first and not reset in the destructor, so it is destroyed after the context and the
    // back end.
    std::unique_ptr<DeviceMgr> devices;
    std::unique_ptr<OGLGraphicBackend> backend;
    std::unique_ptr<GraphicContext> context;
    std::unique_ptr<BenchProgram> programs[2];
    Texture* textures[2] = {};
    FrameBuffer* target = nullptr;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    GpuBuffer* constants = nullptr;
    std::vector<DrawState> states;

    Scene()
    {
        devices = std::make_unique<DeviceMgr>();
        devices->setResolution(256, 256);
        devices->setViewport(0, 0, 256, 256);
        backend = std::make_unique<OGLGraphicBackend>();
        OGLGraphicContext::InitGLState();
        context = std::make_unique<GraphicContext>();
        // Made current before the first of the static Create calls below.
        GraphicContext::SetCurrent(context.get());
        programs[0] = std::make_unique<BenchProgram>();
        programs[1] = std::make_unique<BenchProgram>();
        for (Texture*& t : textures)
            t = GraphicContext::CreateTexture2D(4, 4, TextureFormat::RGBA8, 0);
        target = GraphicContext::CreateRenderTarget(kTarget, kTarget, TextureFormat::RGBA8);

        // Each vertex is four floats, 16 bytes: position at offset 0 and texture coordinate at
        // offset 8. The empty entry ends the list, which is passed without a count.
        const VertexAttribute decl[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 2},
                                        {8, VertexSemantic::Texcoord0, VertexComponentType::Float32, 2},
                                        {}};
        // A triangle over a few pixels: the driver's rasterisation stays small beside the calls.
        const float v[4][4] = {{-1, -1, 0, 0}, {-0.9f, -1, 1, 0}, {-1, -0.9f, 0, 1}, {-0.9f, -0.9f, 1, 1}};
        vertices = GraphicContext::CreateVertexBuffer(decl, 4, 0);
        vertices->setData(v);
        // Describes two triangles, but frame() asks for one primitive, so only the first three
        // indices are drawn.
        const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
        indices = GraphicContext::CreateIndexBuffer(6, 0);
        indices->setData(idx);
        const float tint[4] = {1, 1, 1, 1};
        // 16 bytes hold the single vec4 of the shader's block; all ones leave the texture colour
        // unchanged.
        constants = GraphicContext::CreateConstantBuffer(16, 0);
        constants->update(0, 16, tint);

        const BlendStateIdx blends[4] = {BlendStateIdx(), GraphicContext::GetAlphaBlendState(),
                                         GraphicContext::GetAddBlendState(),
                                         GraphicContext::GetAlphaBlendStatePremultiplied()};
        DepthStateDesc lequal;
        lequal.m_flags = 0;
        lequal.m_compare = kCompareLessEqual;
        const DepthStateIdx depths[3] = {DepthStateIdx(), GraphicContext::CreateDepthState(DepthStateDesc{}),
                                         GraphicContext::CreateDepthState(lequal)};
        RasterStateDesc cull;
        cull.m_faceMode = kCullFrontCCW;
        const RasterStateIdx rasters[2] = {RasterStateIdx(), GraphicContext::CreateRasterState(cull)};

        std::mt19937 rng(20240611);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        // Declared outside the loop so that each draw inherits the state before it and changes
        // only some fields.
        DrawState s;
        for (int i = 0; i < kDraws; ++i)
        {
            // A pick may repeat the current value: the texture is picked again in 30% of draws but
            // really changes in about 15%. The scissor and viewport flags flip whenever chosen.
            // Adding or reordering random calls here changes the whole sequence after them.
            if (u(rng) < 0.3f)
                s.blend = blends[rng() % 4];
            if (u(rng) < 0.2f)
                s.depth = depths[rng() % 3];
            if (u(rng) < 0.1f)
                s.raster = rasters[rng() % 2];
            if (u(rng) < 0.3f)
                s.texture = uint8_t(rng() % 2);
            if (u(rng) < 0.1f)
                s.samplerFlags = (rng() % 2) ? kTextureOwnSamplerFlags : 0x500u;
            if (u(rng) < 0.1f)
                s.program = uint8_t(rng() % 2);
            if (u(rng) < 0.1f)
                s.scissor = !s.scissor;
            if (u(rng) < 0.05f)
                s.smallViewport = !s.smallViewport;
            states.push_back(s);
        }
        // The driver compiles a variant per state combination on first use: not measured.
        frame(false);
        // Both modes are warmed up, once the state list is complete.
        frame(true);
    }

    // Resources and programs go while the context is still current; then the context is released,
    // and the back end it runs on goes after it.
    ~Scene()
    {
        GraphicContext::DestroyTexture(textures[0]);
        GraphicContext::DestroyTexture(textures[1]);
        GraphicContext::DestroyFrameBuffer(target);
        GraphicContext::DestroyVertexBuffer(vertices);
        GraphicContext::DestroyIndexBuffer(indices);
        GraphicContext::DestroyConstantBuffer(constants);
        programs[0].reset();
        programs[1].reset();
        GraphicContext::SetCurrent(nullptr);
        context.reset();
        backend.reset();
    }

    // One frame of every draw; returns the OpenGL calls it made.
    uint64_t frame(bool applyEveryState)
    {
        // Created before the first call of the frame, so set-up counts too. Spread over 10,000
        // draws, ten such calls add 0.001 to the figure per draw.
        OGLCallRecorder calls(false);
        GraphicContext& ctx = *context;
        ctx.BeginFrame();
        ctx.SetFrameBuffer(target);
        ctx.Clear(kClearColor | kClearDepth, Color(0, 0, 0, 1), 1.0f, 0);
        ctx.SetVertexBuffer(vertices);
        ctx.SetIndexBuffer(indices);
        ctx.SetConstantBuffer(1, 0, constants);
        for (const DrawState& s : states)
        {
            // The whole state is set for each draw even if nothing changed, which leaves it to the
            // back end to skip repeats.
            ctx.SetBlendState(s.blend);
            ctx.SetDepthState(s.depth);
            ctx.SetRasterState(s.raster);
            ctx.SetTexture(1, 0, textures[s.texture], s.samplerFlags);
            // With the scissor flag off, a rectangle of 0 by 0 is passed.
            ctx.SetScissor(0, 0, s.scissor ? 32 : 0, s.scissor ? 32 : 0);
            ctx.SetViewport(0, 0, s.smallViewport ? 32 : kTarget, s.smallViewport ? 32 : kTarget);
            // Comes after the setters and before the draw, so that this draw uploads the state
            // just set.
            if (applyEveryState)
                ctx.GetImpl()->ForceStateUpload();
            ctx.Draw(programs[s.program].get(), PrimitiveType::TriangleList, 1);
        }
        // Waits for the GPU to finish, so the time covers the drawing itself and no work spills
        // into the next frame.
        glFinish();
        return calls.total();
    }
};

Scene& scene()
{
    static Scene* s_scene = [] {
        // Exit handlers run in reverse order, so the scene is deleted before any handler
        // registered earlier, during static initialisation, runs.
        std::atexit([] { delete s_scene; });
        return new Scene();
    }();
    return *s_scene;
}

void run(benchmark::State& state, bool applyEveryState)
{
    // Fetched before the timing loop, so building and warming up the scene is not measured.
    Scene& s = scene();
    uint64_t calls = 0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        calls += s.frame(applyEveryState);
        ++frames;
    }
    state.counters["gl_calls_per_draw"] = double(calls) / double(frames * kDraws);
    // kIsRate makes the library divide the number of draws by the elapsed time.
    state.counters["draws_per_s"] = benchmark::Counter(double(frames * kDraws), benchmark::Counter::kIsRate);
}

void BM_RandomStateDraws_ours(benchmark::State& state)
{
    run(state, false);
}
void BM_RandomStateDraws_peer(benchmark::State& state)
{
    run(state, true);
}

} // namespace

// One iteration is one frame, already 10,000 draws, and fixing the count stops the library from
// choosing its own.
BENCHMARK(BM_RandomStateDraws_ours)->Name("RandomStateDraws10k:ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RandomStateDraws_peer)->Name("RandomStateDraws10k:peer")->Unit(benchmark::kMillisecond)->Iterations(1);
