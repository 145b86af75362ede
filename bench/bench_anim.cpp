// One frame of 10,000 tile animation players stepped at 60 updates a second on sprites that
// only record their frame, against a plain loop that does the same accumulator step and the
// same virtual frame call (the floor of any player step); and one frame of 5,000 animated batch
// elements (the game's bullets) cutting their tiles, against the same plain loop writing the
// same tile fields.

#include "support/BenchTargets.h"

#include "r2/Tile.h"
#include "rd/ABatchElem.h"
#include "rd/Pools.h"
#include "rd/TileAnimPlayer.h"
#include "rd/TileLib.h"

#include "engine_cpp/1-graphics/Texture.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

namespace {

// One update of 10,000 players or 5,000 elements is one iteration. kFrames is both the length of
// the "fly" strip and the wrap point of the plain loop, so the two sides cycle through the same
// eight frames.
constexpr int kPlayers = 10000;
constexpr int kElements = 5000;
constexpr int kFrames = 8;
constexpr double kStep = 1.0 / 60.0;

// The limit is how many times its peer's time an "ours" run may take. The pattern has to match the
// names given to BENCHMARK at the end.
const int s_target = vantu_bench::addTarget("TileAnim/*", 3.0);
const int s_elemTarget = vantu_bench::addTarget("ABatchElem/*", 3.0);

// Only the size fields are filled in, with no pixels. The eight 16-pixel frames end at x = 128,
// well inside the 256-pixel width.
class PageTexture : public Vantu::Texture
{
public:
    PageTexture()
    {
        m_width = 256;
        m_height = 256;
        m_depth = 1;
        m_arraySize = 1;
        m_mipCount = 1;
    }
};

// Both sides reach it through the virtual IAnimated calls, so neither saves the dispatch. A frame
// change costs one integer store.
struct Sprite : rd::IAnimated
{
    void setFrame(int position) override { shown = position; }
    int getFrame() override { return shown; }
    void finish() override {}
    rd::TileLib* getLib() override { return lib; }
    void set(rd::TileLib*, const char*, int position, bool) override { shown = position; }
    rd::TileLib* lib = nullptr;
    int shown = 0;
};

// The library points at its own page member, so a copy would still refer to the first object's
// page. Declaring page before lib also makes lib go first on destruction.
struct Library
{
    Library()
    {
        lib.pages.push_back(&page);
        lib.texture = &page;
        Vantu::vector<int> order;
        for (int i = 0; i < kFrames; ++i)
        {
            lib.addFrame("fly", i, i * 16, 0, 16, 16, 0, 0, 16, 16);
            order.push_back(i);
        }
        lib.setAnim("fly", order);
    }
    PageTexture page;
    rd::TileLib lib;
};

void playersOurs(benchmark::State& state)
{
    Library library;
    // Sized once and never grown, because the players are built on pointers to its elements.
    std::vector<Sprite> sprites(kPlayers);
    // Side by side, as players embedded in a pool's objects are.
    std::deque<rd::TileAnimPlayer> players;
    for (Sprite& s : sprites)
    {
        // playLoop is given only the group name, so the sprite must have its library first.
        s.lib = &library.lib;
        players.emplace_back(&s).playLoop("fly");
    }
    for (auto _ : state)
    {
        for (rd::TileAnimPlayer& p : players)
            p.update(kStep);
    }
    benchmark::DoNotOptimize(sprites[0].shown);
    state.SetItemsProcessed(state.iterations() * kPlayers);
}

// The same step with nothing around it: accumulate, advance, wrap, tell the sprite.
struct Plain
{
    rd::IAnimated* target;
    double accumulator;
    int position;
};

// Each call adds 24 / 60 = 0.4 of a frame. From zero the accumulator goes 0.4, 0.8, 1.2, so the
// third call advances one frame and keeps 0.2. The callback is a template parameter so that it can
// be inlined.
template <typename Emit>
void plainStep(std::vector<Plain>& plain, Emit emit)
{
    for (Plain& p : plain)
    {
        p.accumulator += kStep * 24.0;
        // The remainder is carried over rather than cleared, which keeps the average rate at 24
        // frames a second.
        while (p.accumulator > 1.0)
        {
            p.accumulator -= 1.0;
            if (++p.position >= kFrames)
                p.position = 0;
            if (p.target->getFrame() != p.position)
                emit(p);
        }
    }
}

void playersPeer(benchmark::State& state)
{
    std::vector<Sprite> sprites(kPlayers);
    std::vector<Plain> plain;
    for (Sprite& s : sprites)
        plain.push_back({&s, 0.0, 0});
    for (auto _ : state)
    {
        plainStep(plain, [](Plain& p) { p.target->setFrame(p.position); });
        // Makes the compiler treat the sprites' memory as read here, so the stores of each pass
        // are really done.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sprites[0].shown);
    state.SetItemsProcessed(state.iterations() * kPlayers);
}

void elementsOurs(benchmark::State& state)
{
    Library library;
    std::vector<rd::ABatchElem*> elems;
    for (int i = 0; i < kElements; ++i)
        elems.push_back(rd::ABatchElem::fromPool("fly", &library.lib));
    for (auto _ : state)
    {
        for (rd::ABatchElem* e : elems)
            e->update(kStep);
    }
    // Read before the release loop, while the elements are still held.
    benchmark::DoNotOptimize(elems[0]->tile->u1);
    state.SetItemsProcessed(state.iterations() * kElements);
    for (rd::ABatchElem* e : elems)
        e->release();
}

void elementsPeer(benchmark::State& state)
{
    Library library;
    std::vector<Sprite> sprites(kElements);
    std::vector<Plain> plain;
    std::vector<r2::Tile> tiles(kElements);
    for (Sprite& s : sprites)
        plain.push_back({&s, 0.0, 0});
    for (auto _ : state)
    {
        plainStep(plain, [&](Plain& p) {
            p.target->setFrame(p.position);
            const rd::TileFrame& f = library.lib.getGroup("fly")->frames[size_t(p.position)];
            // plain and tiles run in parallel, so the entry's offset in plain is its tile's index.
            r2::Tile& t = tiles[size_t(&p - plain.data())];
            t.texture = &library.page;
            t.setPos(f.x, f.y);
            t.setSize(f.wid, f.hei);
            // Puts the frame's centre at the origin: a 16-pixel-wide frame with no offset gives dx
            // = -(8 + 0) = -8.
            t.dx = -(float(f.frameWidth) * 0.5f + float(f.frameX));
            t.dy = -(float(f.frameHeight) * 0.5f + float(f.frameY));
        });
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(tiles[0].u1);
    state.SetItemsProcessed(state.iterations() * kElements);
}

} // namespace

BENCHMARK(playersOurs)->Name("TileAnim/update10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(playersPeer)->Name("TileAnim/update10000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(elementsOurs)->Name("ABatchElem/update5000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(elementsPeer)->Name("ABatchElem/update5000:peer")->Unit(benchmark::kMicrosecond);
