// Batches drawn by the real shader library and back end: a batch of mixed elements (two
// textures, several blend modes, tints, opacity, rotation, scale, depth) gives the pixels of the
// same quads drawn as single sprites, in a plain scene and in an early-depth scene, and with one
// draw call per run of texture and blend.

#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/EarlyDepthScene.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"
#include "rd/StaticBatch.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "FrameworkGLTest.h"
#include "support/AssertCapture.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vantu;

namespace {

// A sprite drawing a tile of its own (a clone of an element's tile).
class TileSprite : public r2::Sprite
{
public:
    TileSprite(r2::Node* parent, const r2::Tile& tile) : Sprite(parent), m_tile(tile.clone()) {}
    ~TileSprite() override { r2::Tile::destroy(m_tile); }
    r2::Tile* getTile() override { return m_tile; }

private:
    r2::Tile* m_tile;
};

struct Quad
{
    int texture; // 0 checker, 1 white
    float x, y, z;
    float scaleX, scaleY, rot;
    r::Color color;
    float alpha;
    int32_t blend; // r2::kBlendInherit for the batch's
    double priority;
};

class BatchGLTest : public vtest::FrameworkGLTest
{
protected:
    BatchGLTest() : FrameworkGLTest("batch") {}

    void SetUp() override
    {
        FrameworkGLTest::SetUp();
        if (HasFatalFailure())
            return;
        const uint8_t k = 255;
        // A 2x2 checker of red, green, blue and white, nearest.
        const uint8_t bytes[16] = {k, 0, 0, k, 0, k, 0, k, 0, 0, k, k, k, k, k, k};
        TextureData data;
        data.m_width = 2;
        data.m_height = 2;
        data.m_depth = 1;
        data.m_format = TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = const_cast<uint8_t*>(bytes);
        data.m_images[0].m_sizes[0] = sizeof(bytes);
        m_checker = r2::Tile::createTexture(data, r2::TF_NEAREST);
        m_white = r2::Tile::fromColor(r::Color(1, 1, 1, 1));
    }
    void TearDown() override
    {
        if (m_backend)
        {
            r2::Tile::destroy(m_checker);
            r2::Tile::destroy(m_white);
            r2::Tile::releaseColorTextures();
        }
        FrameworkGLTest::TearDown();
    }

    // Each quad's tile: the texture's whole region centred on the element's origin.
    r2::Tile tileOf(const Quad& q) const
    {
        r2::Tile t(*(q.texture == 0 ? m_checker : m_white));
        t.setCenterRatio(0.5, 0.5);
        return t;
    }

    static std::vector<Quad> mixedQuads()
    {
        std::vector<Quad> quads;
        const int32_t blends[] = {r2::kBlendInherit, TT_ALPHA,  TT_ADD,       TT_OPAQUE,
                                  TT_MULTIPLY,       TT_SCREEN, TT_CLIP_ALPHA};
        for (int i = 0; i < 21; ++i)
        {
            Quad q;
            q.texture = (i / 2) % 2;
            q.x = 30.0f + float(i % 7) * 30.0f;
            q.y = 30.0f + float(i / 7) * 60.0f + float(i % 3) * 5.0f;
            q.z = float(i % 4) * 10.0f;
            const bool rotated = i % 3 == 0;
            q.scaleX = rotated ? 14.0f : 10.0f + float(i % 5) * 3.0f;
            q.scaleY = rotated ? 14.0f : 12.0f;
            q.rot = rotated ? 0.3f * float(i % 5) : 0.0f;
            q.color = r::Color(1.0f - 0.1f * float(i % 4), 0.5f + 0.1f * float(i % 5), 1.0f,
                               0.6f + 0.1f * float(i % 4));
            q.alpha = i % 2 ? 0.8f : 1.0f;
            q.blend = blends[(i / 3) % 7];
            q.priority = double(21 - i);
            quads.push_back(q);
        }
        return quads;
    }

    // The quads as elements of one batch at (dx, dy).
    r2::Batch* asBatch(r2::Node* parent, const std::vector<Quad>& quads, bool isStatic, float dx, float dy)
    {
        r2::Batch* b = isStatic ? new rd::StaticBatch(parent) : new r2::Batch(parent);
        b->setPos(dx, dy);
        for (const Quad& q : quads)
        {
            r2::BatchElem* e = b->alloc(nullptr, q.priority);
            e->tile->copy(tileOf(q));
            e->x = q.x;
            e->y = q.y;
            e->z = q.z;
            e->scaleX = q.scaleX;
            e->scaleY = q.scaleY;
            e->rot = q.rot;
            e->color = q.color;
            e->alpha = q.alpha;
            e->blend = q.blend;
        }
        return b;
    }

    // The same quads as sprites, in the batch's drawing order (highest priority first).
    void asSprites(r2::Node* parent, const std::vector<Quad>& quads, int32_t batchBlend, float dx, float dy)
    {
        auto* group = new r2::Node(parent);
        group->setPos(dx, dy);
        for (const Quad& q : quads)
        {
            auto* s = new TileSprite(group, tileOf(q));
            s->setPos(q.x, q.y, q.z);
            s->setScale(q.scaleX, q.scaleY);
            s->rotation = q.rot;
            s->color = q.color;
            s->color.a = q.color.a * q.alpha;
            s->blendmode = q.blend == r2::kBlendInherit ? batchBlend : q.blend;
        }
    }

    std::vector<uint8_t> render(r2::Scene& s)
    {
        s.stopListening();
        s.clearColor = r::Color(0.25f, 0.3f, 0.35f, 1.0f);
        s.update(0.0);
        vtest::AssertCapture asserts;
        const uint32_t depth = m_graphic->getStateCount();
        s.render(m_graphic.get());
        EXPECT_EQ(m_graphic->getStateCount(), depth) << "every pushed state popped";
        EXPECT_EQ(asserts.count(), 0u);
        return readPixels(0, 0, kWidth, kHeight);
    }

    static size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        size_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            n += std::abs(int(a[i]) - int(b[i])) > 2;
        return n;
    }

    r2::Tile* m_checker = nullptr;
    r2::Tile* m_white = nullptr;
};

TEST_F(BatchGLTest, MixedElementsGiveTheSpritesPixels)
{
    const std::vector<Quad> quads = mixedQuads();
    for (bool isStatic : {false, true})
    {
        r2::Scene sprites;
        asSprites(&sprites, quads, TT_ALPHA, 7, 3);
        const std::vector<uint8_t> expected = render(sprites);

        r2::Scene batched;
        r2::Batch* b = asBatch(&batched, quads, isStatic, 7, 3);
        int draws = -1;
        batched.postRenderHooks.push_back([&draws](r2::RenderContext* ctx) { draws = ctx->drawCalls; });
        const std::vector<uint8_t> got = render(batched);
        EXPECT_EQ(differing(got, expected), 0u) << (isStatic ? "static batch" : "batch");
        EXPECT_LT(draws, int(quads.size())) << "neighbours of one texture and blend share a draw";
        EXPECT_EQ(draws, b->nbSubmits);
        if (HasFailure())
            writeScreenshot(m_root + "batch.png");
    }
}

TEST_F(BatchGLTest, EarlyDepthSceneGivesThePlainScenesPixels)
{
    // A depth-writing opaque batch: its opaque and alpha-tested elements go through the depth
    // passes, the translucent ones through Basic, exactly as sprites with the same switches.
    std::vector<Quad> quads = mixedQuads();
    auto build = [&quads, this](r2::Scene& s, bool batched) {
        if (batched)
        {
            r2::Batch* b = asBatch(&s, quads, false, 0, 0);
            b->blendOpaque();
            b->depthWrite = true;
            b->depthRead = true;
        }
        else
        {
            asSprites(&s, quads, TT_OPAQUE, 0, 0);
            s.children.back()->traverse([](r2::Node* n) {
                if (auto* sp = dynamic_cast<r2::Sprite*>(n))
                {
                    sp->depthWrite = true;
                    sp->depthRead = true;
                }
            });
        }
    };
    r2::EarlyDepthScene sprites;
    build(sprites, false);
    const std::vector<uint8_t> expected = render(sprites);
    r2::EarlyDepthScene batched;
    build(batched, true);
    const std::vector<uint8_t> got = render(batched);
    EXPECT_EQ(differing(got, expected), 0u);
}

TEST_F(BatchGLTest, AGroupLargerThanAFramesBufferIsDrawnWhole)
{
    // One pixel per element over the whole window, 65,536 elements of one texture and blend:
    // their vertices pass the size of one of the frame's transient buffers.
    for (bool isStatic : {false, true})
    {
        SCOPED_TRACE(isStatic ? "static batch" : "batch");
        r2::Scene scene;
        r2::Batch* b = isStatic ? new rd::StaticBatch(&scene) : new r2::Batch(&scene);
        r2::Tile tile(*m_white);
        tile.setCenterRatio(0.5, 0.5);
        for (int row = 0; row < kHeight; ++row)
        {
            for (int col = 0; col < kWidth; ++col)
            {
                r2::BatchElem* e = b->alloc(nullptr);
                e->tile->copy(tile);
                e->x = float(col) + 0.5f;
                e->y = float(row) + 0.5f;
                // Red grows to the right, green downwards.
                e->color = r::Color(float(col) / 255.0f, float(row) / 255.0f, 1.0f, 1.0f);
            }
        }
        render(scene);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{255, 0}, std::pair{0, 255}, std::pair{255, 255}})
            expectPixel(x, y, {x, y, 255}, "the cell's own colour");
        if (HasFailure())
            writeScreenshot(m_root + "large-batch.png");
    }
}

// Vertices handed over to be copied into the frame's buffers, counted.
class CopyCountingGraphic : public Vantu::Graphic
{
public:
    void drawIndexed32(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint32_t* indices,
                       uint32_t indexCount) override
    {
        copiedVertices += vertexCount;
        Graphic::drawIndexed32(kind, vertices, vertexCount, indices, indexCount);
    }
    void drawVertices(uint8_t kind, const void* vertices, uint32_t count, uint32_t instances) override
    {
        copiedVertices += count;
        Graphic::drawVertices(kind, vertices, count, instances);
    }
    uint64_t copiedVertices = 0;
};

// A static batch's later frames draw from the buffers its build uploaded: the pixels of its
// build and of the sprites, in a plain and in an early-depth scene, with no vertex handed over;
// after an invalidation the new build is what later frames draw.
TEST_F(BatchGLTest, StaticBatchReplaysTheBuffersItsBuildUploaded)
{
    auto counting = std::make_unique<CopyCountingGraphic>();
    CopyCountingGraphic* graphic = counting.get();
    m_graphic = std::move(counting);
    Vantu::Graphic::setCurrent(graphic);
    const std::vector<Quad> quads = mixedQuads();
    for (bool early : {false, true})
    {
        SCOPED_TRACE(early ? "early-depth scene" : "plain scene");
        auto makeScene = [early]() -> std::unique_ptr<r2::Scene> {
            return early ? std::make_unique<r2::EarlyDepthScene>() : std::make_unique<r2::Scene>();
        };
        std::unique_ptr<r2::Scene> sprites = makeScene();
        asSprites(sprites.get(), quads, early ? TT_OPAQUE : TT_ALPHA, 7, 3);
        if (early)
            sprites->children.back()->traverse([](r2::Node* n) {
                if (auto* sp = dynamic_cast<r2::Sprite*>(n))
                    sp->depthWrite = sp->depthRead = true;
            });
        const std::vector<uint8_t> expected = render(*sprites);

        std::unique_ptr<r2::Scene> batched = makeScene();
        auto* b = static_cast<rd::StaticBatch*>(asBatch(batched.get(), quads, true, 7, 3));
        if (early)
        {
            b->blendOpaque();
            b->depthWrite = b->depthRead = true;
        }
        graphic->copiedVertices = 0;
        const std::vector<uint8_t> build = render(*batched);
        EXPECT_GT(graphic->copiedVertices, 0u) << "the build draws as a plain batch";
        EXPECT_TRUE(b->isUploaded());
        for (int frame = 0; frame < 2; ++frame)
        {
            graphic->copiedVertices = 0;
            const std::vector<uint8_t> replay = render(*batched);
            EXPECT_EQ(graphic->copiedVertices, 0u) << "a replay hands over no vertex";
            EXPECT_EQ(differing(replay, build), 0u);
            EXPECT_EQ(differing(replay, expected), 0u);
        }

        // Moved and invalidated: the new build, then its replay, show the move.
        b->getFirstElem()->x += 40.0f;
        b->invalidate();
        const std::vector<uint8_t> moved = render(*batched);
        EXPECT_GT(differing(moved, expected), 0u);
        graphic->copiedVertices = 0;
        EXPECT_EQ(differing(render(*batched), moved), 0u);
        EXPECT_EQ(graphic->copiedVertices, 0u);
        if (HasFailure())
            writeScreenshot(m_root + "static-batch-replay.png");
    }
}

TEST_F(BatchGLTest, StaticBatchDrawsOpenACpuAndAGpuProfilerEvent)
{
    constexpr const char* kEvent = "Draw StaticBatch";
    constexpr uint32_t kHash = Vantu::StringHash::hash(kEvent);
    Vantu::Profiler profiler;
    profiler.startRecording(8, 0, 256, 256);
    profiler.endFrame();
    r2::Scene s;
    asBatch(&s, mixedQuads(), true, 0, 0);
    render(s);
    profiler.endFrame();
    const uint32_t frame = profiler.getFrame() - 1;
    auto count = [frame, kHash, kEvent](const Vantu::Profiling::ThreadInfoBase* info) {
        int n = 0;
        for (int32_t slot = info->getFirstMarker(frame); slot >= 0; slot = info->getNextMarker(frame, slot))
            n += info->getMarkerHash(slot) == kHash && std::strcmp(info->getMarkerName(slot), kEvent) == 0;
        return n;
    };
    const int cpu = count(profiler.getThreadInfo());
    EXPECT_GE(cpu, 1);
    EXPECT_EQ(count(profiler.getGpuThreadInfo()), cpu);
    profiler.stopRecording();
}

} // namespace
