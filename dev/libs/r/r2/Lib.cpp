#include "r2/Lib.h"

#include "r2/NodeWatch.h"

#include "r2/Im.h"

#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "r2/DrawState.h"
#include "r2/GpuObjects.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/NodeWatch.h"
#include "r2/RenderContext.h"
#include "r2/SurfacePool.h"
#include "r2/Tile.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "rs/Framework.h"
#include "rs/Trace.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace r2 {

// The shader library's start-up and release steps (ShaderLib.cpp).
void buildBasicFamily();
void describeFamilies();
void releaseFamilies();

namespace {

bool s_initialised = false;

// The render context's per-draw uniforms, with the size of its frame buffer, else the screen's.
void applyContextUniforms(RenderContext& ctx, Vantu::ShaderProgram* program, const rd::Vars* values)
{
    float w = float(rs::getScreenWidth());
    float h = float(rs::getScreenHeight());
    if (ctx.frameBuffer)
    {
        w = float(ctx.frameBuffer->getWidth());
        h = float(ctx.frameBuffer->getHeight());
    }
    applyUniforms(program, values, w, h);
}

// The characters of the frame, as Dear ImGui queued them; none while a developer window's text
// box takes the keyboard, so they reach one place only.
void readTypedCharacters(std::vector<uint32_t>& characters)
{
    if (!ImGui::GetCurrentContext())
        return;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput)
        return;
    for (ImWchar c : io.InputQueueCharacters)
        characters.push_back(c);
}

} // namespace

void init()
{
    if (s_initialised)
        return;
    s_initialised = true;
    rs::init();
    GpuObjects::init();
    // Free render surfaces age at every frame end; the pool itself is made on first use.
    rs::frameHooks().collectSurfaces = [] { SurfacePool::collect(); };
    // Debug drawings: given back after the scene render that showed them; Dear ImGui's image
    // records after the render of the Dear ImGui frame that drew them.
    rs::frameHooks().releaseFrameDrawings = &im::exitFrame;
    rs::frameHooks().enterFrameDrawings = &im::enterFrame;
    rs::frameHooks().typedCharacters = &readTypedCharacters;
    static const bool s_recordsHooked = [] {
        Vantu::ImGuiH::addNewFrameCallback(&im::releaseFrameShadedTextures);
        return true;
    }();
    (void)s_recordsHooked;
    RenderContext::setUniformApplier(&applyContextUniforms);
    RenderContext::setTileDrawer(&drawTileImmediate);
    buildBasicFamily();
    describeFamilies();
}

void releaseShaders()
{
    GpuObjects::release();
    Tile::releaseColorTextures();
    Vantu::Graphic::releaseBasicShaders();
    releaseFamilies();
    s_initialised = false;
}

Vantu::GraphicContextSettings& defaultGraphicSettings(Vantu::GraphicContextSettings& settings)
{
    constexpr int32_t kContextMajor = 4;
    constexpr int32_t kContextMinor = 1;
    Vantu::OGLGraphicContext::SetContextVersion(kContextMajor, kContextMinor);
    // Per stage: vertex, fragment, compute.
    const uint8_t cbuffers[] = {4, 4, 4};
    const uint8_t textures[] = {1, 8, 1};
    const uint8_t rwBuffers[] = {1, 0, 1};
    for (uint32_t stage = 0; stage < Vantu::kNumShaderStages; ++stage)
    {
        settings.m_numCBufferSlots[stage] = cbuffers[stage];
        settings.m_numTextureSlots[stage] = textures[stage];
        settings.m_numRWBufferSlots[stage] = rwBuffers[stage];
        settings.m_numRWTextureSlots[stage] = 0;
    }
    settings.m_numContexts = 2;
    return settings;
}

std::string readTextFile(const char* path)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files || !path)
        return {};
    // Below the data folder, as writeTextFile writes.
    uint32_t size = 0;
    uint8_t* data = files->loadFile(files->getFullPath(path), &size);
    if (!data)
        return {};
    std::string text(reinterpret_cast<const char*>(data), size);
    files->freeFileData(data);
    return text;
}

bool writeTextFile(const char* path, const std::string& text)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    std::unique_ptr<Vantu::File> file(files && path ? files->createDataFile(path) : nullptr);
    if (!file || !file->openForWrite(Vantu::FA_WRITE))
    {
        traceString(std::string("Error cannot create file! ") + (path ? path : ""));
        return false;
    }
    // A short write, a failed flush or a failed close all lose the text: each is a failure.
    bool written = text.size() <= UINT32_MAX &&
                   (text.empty() ||
                    file->write(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())) == 0);
    written = file->flush() && written;
    written = file->close() && written;
    if (!written)
        traceString(std::string("Error cannot write file! ") + path);
    return written;
}

void replaceNode(Node* newNode, Node* oldNode)
{
    if (!newNode || !oldNode || newNode == oldNode)
        return;
    // Every move runs hierarchy hooks that may end any party: each is watched, and a step
    // whose parties ended is left out.
    const NodeWatch made(newNode);
    const NodeWatch old(oldNode);
    // Detached first, so that a node under the same parent does not shift the index it takes.
    newNode->removeFromParent();
    if (!made.get() || !old.get())
        return;
    const NodeWatch parent(oldNode->parent);
    const int32_t index = oldNode->parent ? oldNode->parent->getChildIndex(oldNode) : 0;
    std::vector<std::unique_ptr<NodeWatch>> children;
    for (Node* child : oldNode->children)
        children.push_back(std::make_unique<NodeWatch>(child));
    oldNode->removeAllChildren();
    if (old.get() && made.get())
        oldNode->clone(newNode);
    // The children go to the new node; back to the old one when the new one ended, and they end
    // with both (detached, nothing else would free them).
    for (const auto& child : children)
    {
        Node* c = child->get();
        if (!c || c->parent)
            continue;
        if (Node* home = made.get() ? made.get() : old.get())
            home->addChild(c);
        else
            c->destroy();
    }
    Node* p = parent.get();
    if (p && made.get())
        p->addChildAt(newNode, index);
}

} // namespace r2
