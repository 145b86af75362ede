// Directional links of a menu: generate over 16, 64 and 256 items on a jittered grid, against
// the floor it cannot go under, the same nearest-per-sector pass over positions read once into
// a plain array, with the links kept as four indices per item.

#include "rui/IInteractive.h"
#include "rui/Menu.h"
#include "rui/Navigation.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace {

// Measures how long a menu takes to work out its directional links, beside a plain
// nearest-neighbour pass over the same layout. Items are stubs with a fixed position and constant
// answers, so neither side changes them between iterations. makeItems builds the same grid for
// both benchmarks; one hands it to a Menu and times generate(), the other copies the positions and
// searches all ordered pairs, sorting them by Navigation::getDirection. The items must outlive the
// menu that receives their raw pointers.
class Item : public rui::IInteractive
{
public:
    explicit Item(Vantu::Vector2 p) : m_pos(p) {}
    bool isHovered() override { return false; }
    void setHovered(bool) override {}
    bool isEnabled() override { return true; }
    void setEnabled(bool) override {}
    bool isFocused() override { return false; }
    void setFocused(bool) override {}
    bool isGreyed() override { return false; }
    void setGreyed(bool) override {}
    bool isVisible() override { return true; }
    void setVisible(bool) override {}
    bool hasParent() override { return true; }
    bool canInteract() override { return true; }
    void simulateMouseEnter() override {}
    void simulateMouseExit() override {}
    void simulateUser() override {}
    void simulateFocus() override {}
    void simulateBlur() override {}
    void activate() override {}
    Vantu::Vector2 getPosition() override { return m_pos; }
    Vantu::Vector2 getScenePosition() override { return m_pos; }
    Vantu::Vector2 getSize() override { return {40.0f, 20.0f}; }

private:
    Vantu::Vector2 m_pos;
};

// Places items 16 to a row, so 16, 64 and 256 items give 1, 4 and 16 rows. The jitter is a whole
// number from 0 to 10 derived from the index: item 17 gets 629 % 11 = 2 and lands at (52, 28).
std::vector<std::unique_ptr<Item>> makeItems(int n)
{
    std::vector<std::unique_ptr<Item>> items;
    for (int i = 0; i < n; ++i)
    {
        const float jitter = static_cast<float>((i * 37) % 11);
        items.push_back(std::make_unique<Item>(Vantu::Vector2{(i % 16) * 50.0f + jitter, (i / 16) * 30.0f - jitter}));
    }
    return items;
}

void generateOurs(benchmark::State& state)
{
    auto items = makeItems(static_cast<int>(state.range(0)));
    // Declared after items, so it is destroyed before the objects it was given pointers to.
    rui::Menu menu("bench");
    for (auto& it : items)
        menu.addInteractive(it.get());
    for (auto _ : state)
    {
        menu.navigation.generate();
        benchmark::DoNotOptimize(menu.navigation.nodes.size());
    }
    // The stack is static and outlives this local menu, so it is emptied before the menu goes out
    // of scope.
    rui::Menu::menuStack.clear();
}

// Any value other than the three named falls into slot 3, so the result is always a valid index
// into an array of four.
int slotOf(int32_t dir)
{
    switch (dir)
    {
    case rui::UP: return 0;
    case rui::DOWN: return 1;
    case rui::LEFT: return 2;
    default: return 3;
    }
}

void generatePeer(benchmark::State& state)
{
    auto items = makeItems(static_cast<int>(state.range(0)));
    const size_t n = items.size();
    for (auto _ : state)
    {
        // Allocated inside the timed loop, so the cost of fresh arrays counts in every iteration.
        std::vector<Vantu::Vector2> pos(n);
        for (size_t i = 0; i < n; ++i)
            pos[i] = items[i]->getScenePosition();
        // A link of -1 means that no neighbour has been found in that direction yet.
        std::vector<std::array<int, 4>> links(n, {-1, -1, -1, -1});
        std::vector<std::array<float, 4>> best(n);
        for (size_t a = 0; a < n; ++a)
        {
            for (size_t b = 0; b < n; ++b)
            {
                if (a == b)
                    continue;
                const int s = slotOf(rui::Navigation::getDirection(pos[a], pos[b]));
                const float dx = pos[b].x - pos[a].x, dy = pos[b].y - pos[a].y;
                // The squared distance orders neighbours just as the true one does and saves a
                // square root.
                const float d = dx * dx + dy * dy;
                // The link is tested first, so the initial zero in best is never taken for a
                // distance. The strict comparison keeps the lower index on a tie.
                if (links[a][s] < 0 || d < best[a][s])
                {
                    links[a][s] = static_cast<int>(b);
                    best[a][s] = d;
                }
            }
        }
        benchmark::DoNotOptimize(links.data());
    }
}

const int g_targets = vantu_bench::addTarget("NavigationGenerate*", 2.0);

} // namespace

BENCHMARK(generateOurs)->Name("NavigationGenerate/items16:ours")->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(generatePeer)->Name("NavigationGenerate/items16:peer")->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(generateOurs)->Name("NavigationGenerate/items64:ours")->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(generatePeer)->Name("NavigationGenerate/items64:peer")->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(generateOurs)->Name("NavigationGenerate/items256:ours")->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(generatePeer)->Name("NavigationGenerate/items256:peer")->Arg(256)->Unit(benchmark::kMicrosecond);
