// 10,000 textured 16 by 16 quads of one 256 by 256 atlas page a frame, alpha blended, each frame
// cleared, drawn and waited for (glFinish; no buffer swap), on Mesa's rasteriser on the calling
// thread, so CPU time is the whole frame's cost. Prints CPU time per frame (the ratio's figure),
// frames per second and draw calls per frame.
//
// SceneSprites10k: the quads as 10,000 sprite nodes of a scene, and as 10,000 elements of one
// r2::Batch in a scene (ours), against the same quads through the engine's sprite batcher
// (peer). Target: CPU time within 1.5x and no more draw calls than the batcher. Sprites draw
// one call each, so the draw-call target is reachable only through the batch.
//
// BatchMove10k: every frame all 10,000 elements of the batch move and 1,000 of them change
// priority (setPriority, as the bullets do), then the scene draws (ours), against the batcher
// drawing the same moved quads and against SFML 2.5's sf::VertexArray (peers). Targets: within
// 1.5x of the batcher and 1.2x of the vertex array, at most one draw call per texture and blend
// group (here one).
//
// Draw calls: ours and the batcher's are the back end's draw calls (its call recorder); SFML's
// are its glDrawArrays calls (interposed below). Opens its own hidden windows, both with the
// game window's depth and stencil; without a display it says so and exits.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/GraphicFactory.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "r2/Batch.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include "support/BenchTargets.h"
#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <SDL.h>
#include <SFML/Graphics.hpp>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Vantu;

namespace {
uint64_t g_sfmlDraws = 0;
} // namespace

// SFML draws a vertex array with glDrawArrays; counted here and passed on.
extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    using Fn = void (*)(GLenum, GLint, GLsizei);
    static const Fn s_real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glDrawArrays"));
    ++g_sfmlDraws;
    s_real(mode, first, count);
}

namespace {

constexpr int kQuads = 10000;
constexpr int kQuadSize = 16;
constexpr int kPage = 256;
constexpr int kCells = kPage / kQuadSize;
constexpr int kSize = 512;
constexpr int kReprioritised = 1000;
constexpr int kFramesPerRun = 20;
constexpr int kSpriteFramesPerRun = 2; // one draw per sprite: slow frames

const int s_targets = [] {
    vantu_bench::addTarget("SceneSprites10k*", 1.5);
    vantu_bench::addTarget("BatchMove10k(batch vs sprite batcher)*", 1.5);
    vantu_bench::addTarget("BatchMove10k(batch vs sf::VertexArray)*", 1.2);
    return 0;
}();

const bool s_haveWindow = [] {
    vantu_bench::requireGLWindow("bench_scene_sprites", kSize, kSize, vantu_bench::kGameWindowFormat);
    return true;
}();

// The peer's window in the drawable format of ours.
sf::ContextSettings peerSettings()
{
    return sf::ContextSettings(vantu_bench::kGameWindowFormat.depthBits, vantu_bench::kGameWindowFormat.stencilBits);
}

// A sprite that draws one tile of the page.
class TileSprite : public r2::Sprite
{
public:
    TileSprite(r2::Node* parent, r2::Tile* tile) : Sprite(parent), m_tile(tile) {}
    ~TileSprite() override { r2::Tile::destroy(m_tile); }
    r2::Tile* getTile() override { return m_tile; }

private:
    r2::Tile* m_tile;
};

enum class Path
{
    SceneSprites,
    SceneBatch,
    Batcher,
    MovingBatch,
    MovingBatcher,
    SfmlVertexArray,
};

struct World
{
    std::string root;
    WinFileMgr files;
    WinTextureLoader textures;
    std::unique_ptr<DeviceMgr> devices;
    std::unique_ptr<OGLGraphicBackend> backend;
    std::unique_ptr<GraphicContext> context;
    std::unique_ptr<GraphicFactory> factory;
    std::unique_ptr<Graphic> plain;
    std::unique_ptr<Graphic> batcher;
    r2::Tile* page = nullptr;
    std::unique_ptr<r2::Scene> spriteScene;
    std::unique_ptr<r2::Scene> batchScene;
    r2::Batch* batch = nullptr;

    std::unique_ptr<sf::RenderWindow> window;
    sf::Texture sfTexture;
    sf::VertexArray quads{sf::Quads, kQuads * 4};

    std::vector<float> startX, startY, speedX, speedY;
    std::vector<int> cell;
    int frameIndex = 0;

    World()
    {
        files.init();
        const char* tmp = getenv("TMPDIR");
        root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-bench-scene-sprites-" + std::to_string(getpid()) + "/";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "shaders");
        std::filesystem::copy(std::filesystem::current_path() / "res/shaders/glsl", root + "shaders/glsl",
                              std::filesystem::copy_options::recursive);
        files.setBasePath(root);
        makeOursCurrent();
        devices = std::make_unique<DeviceMgr>();
        devices->setResolution(kSize, kSize);
        devices->setViewport(0, 0, kSize, kSize);
        devices->setCurrentSize(kSize, kSize);
        backend = std::make_unique<OGLGraphicBackend>();
        OGLGraphicContext::InitGLState();
        context = std::make_unique<GraphicContext>();
        GraphicContext::SetCurrent(context.get());
        context->BeginFrame();
        r2::init();
        factory = std::make_unique<GraphicFactory>();
        plain.reset(factory->create(GraphicFactory::kPlainGraphic));
        batcher.reset(factory->create(GraphicFactory::kSpriteBatcher));
        Graphic::setCurrent(plain.get());

        const std::vector<uint8_t> bytes = pageBytes();
        TextureData data;
        data.m_width = kPage;
        data.m_height = kPage;
        data.m_depth = 1;
        data.m_format = TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = const_cast<uint8_t*>(bytes.data());
        data.m_images[0].m_sizes[0] = uint32_t(bytes.size());
        page = r2::Tile::createTexture(data, r2::TF_LINEAR);

        std::mt19937 rng(20241216);
        std::uniform_real_distribution<float> where(0.0f, float(kSize - kQuadSize));
        std::uniform_real_distribution<float> speed(-2.0f, 2.0f);
        for (int i = 0; i < kQuads; ++i)
        {
            startX.push_back(where(rng));
            startY.push_back(where(rng));
            speedX.push_back(speed(rng));
            speedY.push_back(speed(rng));
            cell.push_back(int(rng() % uint32_t(kCells * kCells)));
        }

        spriteScene = std::make_unique<r2::Scene>();
        batchScene = std::make_unique<r2::Scene>();
        for (r2::Scene* s : {spriteScene.get(), batchScene.get()})
        {
            s->stopListening();
            s->setSceneSize(float(kSize), float(kSize));
        }
        batch = new r2::Batch(batchScene.get());
        for (int i = 0; i < kQuads; ++i)
        {
            auto* sprite = new TileSprite(spriteScene.get(), cellTile(i));
            sprite->setPos(startX[i], startY[i]);
            // Drawn top to bottom, as the game orders its bullets.
            r2::BatchElem* e = batch->alloc(nullptr, -double(startY[i]));
            e->setTile(cellTile(i), true);
            e->x = startX[i];
            e->y = startY[i];
        }
        spriteScene->update(0.0);
        batchScene->update(0.0);

        window = std::make_unique<sf::RenderWindow>(sf::VideoMode(kSize, kSize), "bench_scene_sprites peer",
                                                    sf::Style::None, peerSettings());
        window->setVisible(false);
        sf::Image image;
        image.create(kPage, kPage, bytes.data());
        sfTexture.loadFromImage(image);
        sfTexture.setSmooth(true);
        for (int i = 0; i < kQuads; ++i)
        {
            const float u = float((cell[i] % kCells) * kQuadSize), v = float((cell[i] / kCells) * kQuadSize);
            const float s = float(kQuadSize);
            quads[i * 4 + 0].texCoords = {u, v};
            quads[i * 4 + 1].texCoords = {u + s, v};
            quads[i * 4 + 2].texCoords = {u + s, v + s};
            quads[i * 4 + 3].texCoords = {u, v + s};
        }
    }

    ~World()
    {
        makeOursCurrent();
        spriteScene.reset();
        batchScene.reset();
        r2::Tile::destroy(page);
        Graphic::setCurrent(nullptr);
        batcher.reset();
        plain.reset();
        factory.reset();
        r2::releaseShaders();
        GraphicContext::SetCurrent(nullptr);
        context.reset();
        backend.reset();
        std::filesystem::remove_all(root);
    }

    // Round sprites with soft edges in 256 cells of different colours.
    static std::vector<uint8_t> pageBytes()
    {
        std::vector<uint8_t> p(size_t(kPage) * kPage * 4);
        for (int y = 0; y < kPage; ++y)
            for (int x = 0; x < kPage; ++x)
            {
                const int cx = x % kQuadSize, cy = y % kQuadSize, c = (y / kQuadSize) * kCells + x / kQuadSize;
                const float dx = float(cx) + 0.5f - kQuadSize / 2.0f, dy = float(cy) + 0.5f - kQuadSize / 2.0f;
                const float a = std::fmin(std::fmax(kQuadSize / 2.0f - std::sqrt(dx * dx + dy * dy), 0.0f), 1.0f);
                uint8_t* px = &p[(size_t(y) * kPage + x) * 4];
                px[0] = uint8_t(64 + (c * 37) % 192);
                px[1] = uint8_t(64 + (c * 91) % 192);
                px[2] = uint8_t(200);
                px[3] = uint8_t(a * 255.0f);
            }
        return p;
    }

    r2::Tile* cellTile(int i) const
    {
        return r2::Tile::fromTextureRect(page->texture, (cell[i] % kCells) * kQuadSize, (cell[i] / kCells) * kQuadSize,
                                         kQuadSize, kQuadSize);
    }

    static void makeOursCurrent()
    {
        SDL_GL_MakeCurrent(vantu_bench::glWindow(), nullptr);
        SDL_GL_MakeCurrent(vantu_bench::glWindow(), vantu_bench::glContext());
    }
    void makePeerCurrent()
    {
        window->setActive(false);
        window->setActive(true);
    }

    void position(int i, float& x, float& y) const
    {
        const float range = float(kSize - kQuadSize);
        x = std::fmod(startX[i] + speedX[i] * float(frameIndex), range);
        y = std::fmod(startY[i] + speedY[i] * float(frameIndex), range);
        x = x < 0 ? x + range : x;
        y = y < 0 ? y + range : y;
    }

    static uint64_t drawCalls(const OGLCallRecorder& calls)
    {
        uint64_t n = 0;
        for (OGLCall c : {OGLCall::DrawArrays, OGLCall::DrawArraysInstanced, OGLCall::DrawElements,
                          OGLCall::DrawElementsInstanced, OGLCall::DrawArraysIndirect, OGLCall::DrawElementsIndirect})
            n += calls.count(c);
        return n;
    }

    // Moves every element and gives 1,000 of them a new priority, as the game's bullets do.
    void moveBatch()
    {
        for (r2::BatchElem* e = batch->getFirstElem(); e; e = e->next)
            position(int(e->uid % kQuads), e->x, e->y);
        r2::BatchElem* e = batch->getFirstElem();
        for (int i = 0; e && i < kReprioritised; ++i)
        {
            r2::BatchElem* following = e->next;
            for (int skip = 0; skip < 9 && following; ++skip)
                following = following->next;
            e->setPriority(-double(e->y));
            e = following;
        }
    }

    // One frame; returns its draw calls.
    uint64_t frame(Path path)
    {
        ++frameIndex;
        if (path == Path::SfmlVertexArray)
        {
            makePeerCurrent();
            const uint64_t before = g_sfmlDraws;
            window->clear();
            const float s = float(kQuadSize);
            for (int i = 0; i < kQuads; ++i)
            {
                float x, y;
                position(i, x, y);
                quads[i * 4 + 0].position = {x, y};
                quads[i * 4 + 1].position = {x + s, y};
                quads[i * 4 + 2].position = {x + s, y + s};
                quads[i * 4 + 3].position = {x, y + s};
            }
            window->draw(quads, &sfTexture);
            glFinish();
            return g_sfmlDraws - before;
        }
        makeOursCurrent();
        OGLCallRecorder calls(false);
        GraphicContext::ResetTransientBuffers();
        context->BeginFrame();
        switch (path)
        {
        case Path::SceneSprites: spriteScene->render(plain.get()); break;
        case Path::SceneBatch: batchScene->render(plain.get()); break;
        case Path::MovingBatch:
            moveBatch();
            batchScene->render(plain.get());
            break;
        case Path::Batcher:
        case Path::MovingBatcher:
        {
            context->Clear(1, Color(0, 0, 0, 1), 1.0f, 0);
            Graphic& g = *batcher;
            g.begin();
            Matrix44 projection = Matrix44::ortho(0, float(kSize), float(kSize), 0, -1, 1);
            g.setProjection(projection);
            g.setBlendMode(TT_ALPHA);
            for (int i = 0; i < kQuads; ++i)
            {
                float x = startX[i], y = startY[i];
                if (path == Path::MovingBatcher)
                    position(i, x, y);
                const float u = float((cell[i] % kCells) * kQuadSize), v = float((cell[i] / kCells) * kQuadSize);
                g.drawTexturedRect(x, y, kQuadSize, kQuadSize, page->texture, u, v, u + kQuadSize, v + kQuadSize, 0);
            }
            g.end();
            break;
        }
        case Path::SfmlVertexArray: break;
        }
        GraphicContext::NextFrame();
        glFinish();
        return drawCalls(calls);
    }

    // Pixels that are not the clear colour: a path that drew nothing cannot pass for a fast one.
    static uint32_t coveredPixels()
    {
        std::vector<uint8_t> p(size_t(kSize) * kSize * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        uint32_t covered = 0;
        for (size_t i = 0; i < p.size(); i += 4)
            covered += (p[i] | p[i + 1] | p[i + 2]) != 0 ? 1 : 0;
        return covered;
    }
};

World& world()
{
    static World* s_world = [] {
        std::atexit([] { delete s_world; });
        return new World();
    }();
    return *s_world;
}

void run(benchmark::State& state, Path path)
{
    World& w = world();
    w.frame(path);
    w.frame(path);
    const uint32_t covered = World::coveredPixels();
    if (covered < uint32_t(kSize) * kSize / 2)
    {
        state.SkipWithError(("the frame covers only " + std::to_string(covered) + " pixels").c_str());
        return;
    }
    uint64_t calls = 0;
    int64_t frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        calls += w.frame(path);
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["fps"] = seconds > 0 ? double(frames) / seconds : 0.0;
    state.counters["draw_calls_per_frame"] = double(calls) / double(frames);
}

void BM_SceneSprites(benchmark::State& state)
{
    run(state, Path::SceneSprites);
}
void BM_SceneBatch(benchmark::State& state)
{
    run(state, Path::SceneBatch);
}
void BM_Batcher(benchmark::State& state)
{
    run(state, Path::Batcher);
}
void BM_MovingBatch(benchmark::State& state)
{
    run(state, Path::MovingBatch);
}
void BM_MovingBatcher(benchmark::State& state)
{
    run(state, Path::MovingBatcher);
}
void BM_SfmlVertexArray(benchmark::State& state)
{
    run(state, Path::SfmlVertexArray);
}

} // namespace

BENCHMARK(BM_SceneSprites)
    ->Name("SceneSprites10k(sprites vs sprite batcher):ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSpriteFramesPerRun);
BENCHMARK(BM_Batcher)
    ->Name("SceneSprites10k(sprites vs sprite batcher):peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSpriteFramesPerRun);
BENCHMARK(BM_SceneBatch)
    ->Name("SceneSprites10k(batch vs sprite batcher):ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFramesPerRun);
BENCHMARK(BM_Batcher)
    ->Name("SceneSprites10k(batch vs sprite batcher):peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFramesPerRun);
BENCHMARK(BM_MovingBatch)
    ->Name("BatchMove10k(batch vs sprite batcher):ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFramesPerRun);
BENCHMARK(BM_MovingBatcher)
    ->Name("BatchMove10k(batch vs sprite batcher):peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFramesPerRun);
BENCHMARK(BM_MovingBatch)
    ->Name("BatchMove10k(batch vs sf::VertexArray):ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFramesPerRun);
BENCHMARK(BM_SfmlVertexArray)
    ->Name("BatchMove10k(batch vs sf::VertexArray):peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFramesPerRun);
