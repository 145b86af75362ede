// The demo window's draw lists drawn through the engine's Dear ImGui renderer (ours: the graphic,
// the graphic context's transient buffers and the OpenGL back end) against a plain OpenGL 3
// renderer of the same lists written here (peer: one vertex and index buffer upload per list, a
// scissor, texture and indexed draw with base vertex per command). Prints the OpenGL calls per
// frame beside the time. Opens its own hidden window; without a display it says so and exits.

#include "extern/imgui/4-menus/ImGuiH.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLShaderParam.h"
#include "shared/opengl/1-graphics/OGLShaderProgram.h"
#include "shared/opengl/1-graphics/OGLTexture.h"
#include "support/BenchTargets.h"
#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Vantu;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

const bool s_haveWindow = [] {
    vantu_bench::requireGLWindow("bench_imgui", kWidth, kHeight);
    return true;
}();

const char* kVertexSource = R"(#version 410 core
uniform mat4 uModelViewProjection;
in vec2 aPosition;
in vec2 aTexcoord0;
in vec4 aColor;
out vec2 vUV;
out vec4 vColor;
void main() { vUV = aTexcoord0; vColor = aColor; gl_Position = uModelViewProjection * vec4(aPosition, 0.0, 1.0); })";
const char* kFragmentSource = R"(#version 410 core
uniform sampler2D uTexture0;
in vec2 vUV;
in vec4 vColor;
out vec4 oColor;
void main() { oColor = texture(uTexture0, vUV) * vColor; })";

GLuint linkProgram()
{
    const GLuint p = glCreateProgram();
    for (auto [stage, source] :
         {std::pair{GL_VERTEX_SHADER, kVertexSource}, std::pair{GL_FRAGMENT_SHADER, kFragmentSource}})
    {
        const GLuint s = glCreateShader(stage);
        glShaderSource(s, 1, &source, nullptr);
        glCompileShader(s);
        glAttachShader(p, s);
        glDeleteShader(s);
    }
    glLinkProgram(p);
    return p;
}

// The basic shader of vertex colour and texture, as the engine's shader classes would make it.
class ImGuiProgram : public OGLShaderProgram
{
public:
    ImGuiProgram()
    {
        m_glId = linkProgram();
        m_attributeLocations[uint32_t(VertexSemantic::Position)] = int8_t(glGetAttribLocation(m_glId, "aPosition"));
        m_attributeLocations[uint32_t(VertexSemantic::Texcoord0)] = int8_t(glGetAttribLocation(m_glId, "aTexcoord0"));
        m_attributeLocations[uint32_t(VertexSemantic::Color)] = int8_t(glGetAttribLocation(m_glId, "aColor"));
        glProgramUniform1i(m_glId, glGetUniformLocation(m_glId, "uTexture0"), 0);
        m_textures.push_back(ShaderSlotBinding{1, 0});
        addParam(new OGLShaderParam(glGetUniformLocation(m_glId, "uModelViewProjection"), "uModelViewProjection",
                                    SP_MAT4, 1));
        m_numOutputs = 1;
    }
};

// A plain OpenGL 3 renderer of Dear ImGui's lists; every call it makes is counted.
class PlainRenderer
{
public:
    PlainRenderer()
    {
        m_program = linkProgram();
        m_mvp = glGetUniformLocation(m_program, "uModelViewProjection");
        glGenVertexArrays(1, &m_vao);
        glGenBuffers(1, &m_vbo);
        glGenBuffers(1, &m_ebo);
    }
    ~PlainRenderer()
    {
        glDeleteBuffers(1, &m_vbo);
        glDeleteBuffers(1, &m_ebo);
        glDeleteVertexArrays(1, &m_vao);
        glDeleteProgram(m_program);
    }

    uint64_t draw(const ImDrawData& data, GLuint atlas)
    {
        uint64_t calls = 0;
        auto gl = [&calls] { ++calls; };
        glEnable(GL_BLEND), gl();
        glBlendEquation(GL_FUNC_ADD), gl();
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA), gl();
        glDisable(GL_CULL_FACE), gl();
        glDisable(GL_DEPTH_TEST), gl();
        glEnable(GL_SCISSOR_TEST), gl();
        glViewport(0, 0, kWidth, kHeight), gl();
        const float l = data.DisplayPos.x, r = l + data.DisplaySize.x, t = data.DisplayPos.y,
                    b = t + data.DisplaySize.y;
        const float ortho[16] = {2 / (r - l),       0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, -1, 0, (r + l) / (l - r),
                                 (t + b) / (b - t), 0, 1};
        glUseProgram(m_program), gl();
        glUniformMatrix4fv(m_mvp, 1, GL_FALSE, ortho), gl();
        glBindVertexArray(m_vao), gl();
        glBindBuffer(GL_ARRAY_BUFFER, m_vbo), gl();
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ebo), gl();
        const GLint pos = glGetAttribLocation(m_program, "aPosition"),
                    uv = glGetAttribLocation(m_program, "aTexcoord0"), col = glGetAttribLocation(m_program, "aColor");
        calls += 3;
        glEnableVertexAttribArray(pos), gl();
        glEnableVertexAttribArray(uv), gl();
        glEnableVertexAttribArray(col), gl();
        glVertexAttribPointer(pos, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), (void*)offsetof(ImDrawVert, pos)), gl();
        glVertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), (void*)offsetof(ImDrawVert, uv)), gl();
        glVertexAttribPointer(col, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert), (void*)offsetof(ImDrawVert, col)),
            gl();
        glActiveTexture(GL_TEXTURE0), gl();
        GLuint bound = ~0u;
        for (int n = 0; n < data.CmdListsCount; ++n)
        {
            const ImDrawList* list = data.CmdLists[n];
            glBufferData(GL_ARRAY_BUFFER, list->VtxBuffer.Size * sizeof(ImDrawVert), list->VtxBuffer.Data,
                         GL_STREAM_DRAW),
                gl();
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, list->IdxBuffer.Size * sizeof(ImDrawIdx), list->IdxBuffer.Data,
                         GL_STREAM_DRAW),
                gl();
            for (const ImDrawCmd& cmd : list->CmdBuffer)
            {
                if (cmd.UserCallback)
                    continue;
                const float x0 = cmd.ClipRect.x - l, y0 = cmd.ClipRect.y - t, x1 = cmd.ClipRect.z - l,
                            y1 = cmd.ClipRect.w - t;
                if (x1 <= x0 || y1 <= y0)
                    continue;
                glScissor(int(x0), int(kHeight - y1), int(x1 - x0), int(y1 - y0)), gl();
                if (bound != atlas)
                {
                    glBindTexture(GL_TEXTURE_2D, atlas), gl();
                    bound = atlas;
                }
                glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(cmd.ElemCount), GL_UNSIGNED_SHORT,
                                         (void*)(intptr_t)(cmd.IdxOffset * sizeof(ImDrawIdx)), GLint(cmd.VtxOffset)),
                    gl();
            }
        }
        glDisable(GL_SCISSOR_TEST), gl();
        return calls;
    }

private:
    GLuint m_program = 0, m_vao = 0, m_vbo = 0, m_ebo = 0;
    GLint m_mvp = -1;
};

struct Scene
{
    std::unique_ptr<DeviceMgr> devices;
    std::unique_ptr<OGLGraphicBackend> backend;
    std::unique_ptr<GraphicContext> context;
    std::unique_ptr<TextureLoader> loader;
    std::unique_ptr<Graphic> graphic;
    std::unique_ptr<ImGuiProgram> program;
    std::unique_ptr<PlainRenderer> plain;
    // Pixels the peer's picture covers, and pixels where the two pictures differ.
    uint32_t covered = 0;
    uint32_t differing = 0;
    // The two blend the translucent window background a few steps apart (seen: up to 5 of 255).
    static constexpr int kChannelTolerance = 6;

    Scene()
    {
        devices = std::make_unique<DeviceMgr>();
        devices->setResolution(kWidth, kHeight);
        devices->setViewport(0, 0, kWidth, kHeight);
        backend = std::make_unique<OGLGraphicBackend>();
        OGLGraphicContext::InitGLState();
        context = std::make_unique<GraphicContext>();
        GraphicContext::SetCurrent(context.get());
        loader = std::make_unique<TextureLoader>();
        graphic = std::make_unique<Graphic>();
        Graphic::setCurrent(graphic.get());
        program = std::make_unique<ImGuiProgram>();
        Graphic::setBasicShader(kBasicShaderVertexColor | kBasicShaderTexture, program.get());
        plain = std::make_unique<PlainRenderer>();
        ImGuiH::init();
        ImGui::GetIO().IniFilename = nullptr;
        // The demo window with its sections open, laid out over a few frames.
        for (int i = 0; i < 4; ++i)
        {
            demoFrame();
            openSections();
            ImGui::Render();
        }
        demoFrame();
        ImGui::GetIO().UserData = graphic.get();
        ImGui::Render();
        // Warm both paths up: the driver compiles its variants on first use.
        peerThenHandBack();
        ours();
        comparePictures();
    }

    // Both renderers must draw the same picture, or their times say nothing.
    void comparePictures()
    {
        const std::vector<uint8_t> theirs = picture(false);
        const std::vector<uint8_t> mine = picture(true);
        for (size_t i = 0; i < mine.size(); i += 4)
        {
            bool same = true;
            for (size_t c = 0; c < 3; ++c)
                same &= std::abs(int(mine[i + c]) - int(theirs[i + c])) <= kChannelTolerance;
            differing += same ? 0 : 1;
            covered += (theirs[i] | theirs[i + 1] | theirs[i + 2]) != 0 ? 1 : 0;
        }
    }

    std::vector<uint8_t> picture(bool oursPath)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (oursPath)
            ours();
        else
            peerThenHandBack();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static void demoFrame()
    {
        ImGuiH::newFrame();
        ImGui::ShowDemoWindow();
    }

    // The peer outside the measured loop, then the GL state the back end mirrors handed back to
    // it: its vertex array, and the array buffer and texture bindings, which the peer changes
    // behind the mirror's back (the back end would then fill and read the peer's buffer).
    void peerThenHandBack()
    {
        GLint arrayBuffer = 0, activeUnit = 0, texture = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        peer();
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        glActiveTexture(GLenum(activeUnit));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
        OGLGraphicContext::InitGLState();
    }

    // Opens the demo's headers and first widget sections, as a user clicking them would: their
    // open state lives in the window's storage under the ids the demo gives them.
    static void openSections()
    {
        static const char* const kOpen[] = {
            "Widgets",         "Basic", "Trees", "Bullets", "Text", "Combo", "List boxes", "Layout & Scrolling",
            "Tables & Columns"};
        // The demo places itself on first use: the place and size go to the window itself.
        ImGui::Begin("Dear ImGui Demo");
        ImGui::SetWindowPos(ImVec2(20, 20), ImGuiCond_Always);
        ImGui::SetWindowSize(ImVec2(1200, 680), ImGuiCond_Always);
        for (const char* label : kOpen)
            ImGui::GetStateStorage()->SetInt(ImGui::GetID(label), 1);
        ImGui::End();
    }

    ~Scene()
    {
        ImGuiH::shutdown();
        plain.reset();
        Graphic::releaseBasicShaders();
        program.reset();
        Graphic::setCurrent(nullptr);
        graphic.reset();
        GraphicContext::SetCurrent(nullptr);
        context.reset();
        backend.reset();
    }

    uint64_t ours()
    {
        OGLCallRecorder calls(false);
        GraphicContext::NextFrame();
        context->BeginFrame();
        ImGuiH::renderDrawData(ImGui::GetDrawData());
        glFinish();
        return calls.total();
    }

    uint64_t peer()
    {
        const GLuint atlas = static_cast<OGLTexture*>(ImGuiH::getFontTexture())->getGLName();
        const uint64_t calls = plain->draw(*ImGui::GetDrawData(), atlas);
        glFinish();
        return calls;
    }
};

Scene& scene()
{
    static Scene* s_scene = [] {
        std::atexit([] { delete s_scene; });
        return new Scene();
    }();
    return *s_scene;
}

void run(benchmark::State& state, bool oursPath)
{
    Scene& s = scene();
    if (s.covered < uint32_t(kWidth) * kHeight / 2 || s.differing > s.covered / 1000)
    {
        state.SkipWithError(("the pictures differ: " + std::to_string(s.differing) + " of " +
                             std::to_string(s.covered) + " covered pixels")
                                .c_str());
        return;
    }
    uint64_t calls = 0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        calls += oursPath ? s.ours() : s.peer();
        ++frames;
    }
    const ImDrawData* data = ImGui::GetDrawData();
    state.counters["gl_calls_per_frame"] = double(calls) / double(frames);
    state.counters["vertices"] = double(data->TotalVtxCount);
    state.counters["lists"] = double(data->CmdListsCount);
    int commands = 0;
    for (int n = 0; n < data->CmdListsCount; ++n)
        commands += data->CmdLists[n]->CmdBuffer.Size;
    state.counters["commands"] = double(commands);
}

void BM_DemoWindow_ours(benchmark::State& state)
{
    run(state, true);
}
void BM_DemoWindow_peer(benchmark::State& state)
{
    run(state, false);
}

// Within 1.2 times the plain renderer's time; the GL calls per frame are compared by eye.
const int g_targets = vantu_bench::addTarget("ImGuiDemoWindow", 1.2);

} // namespace

BENCHMARK(BM_DemoWindow_ours)->Name("ImGuiDemoWindow:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DemoWindow_peer)->Name("ImGuiDemoWindow:peer")->Unit(benchmark::kMicrosecond);
