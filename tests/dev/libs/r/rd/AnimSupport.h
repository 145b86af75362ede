#pragma once
// What the animation tests share: a tile library built in memory (no files, pages as bare
// textures), a fake animated sprite that records what its player tells it, and an injected clock.

#include "dev/libs/r/r2/TileSupport.h"
#include "rd/TileAnimPlayer.h"
#include "rd/TileLib.h"
#include "rs/Timer.h"

#include <memory>
#include <string>
#include <vector>

namespace atest {

inline int64_t g_ticks = 0;
inline int64_t fakeCounter()
{
    return g_ticks;
}

// A library with one page and these groups: "walk" (anim 0, 1, 2), "run" (anim 0..4), "one"
// (anim 0), "still" (frames, no animation), "jump" (anim 3, 1, 2 of its own frames 0..3).
class MemoryLib
{
public:
    explicit MemoryLib(const char* name = "memory.xml")
    {
        lib = std::make_unique<rd::TileLib>();
        lib->name = name;
        lib->pages.push_back(&page);
        lib->texture = &page;
        addAnim("walk", 3);
        addAnim("run", 5);
        addAnim("one", 1);
        for (int i = 0; i < 2; ++i)
            lib->addFrame("still", i, 40 + i * 8, 0, 8, 8, 0, 0, 8, 8);
        for (int i = 0; i < 4; ++i)
            lib->addFrame("jump", i, i * 10, 100, 10, 10, 0, 0, 10, 10);
        lib->setAnim("jump", {3, 1, 2});
    }
    void addAnim(const char* group, int n, int w = 16, int h = 16)
    {
        Vantu::vector<int> order;
        for (int i = 0; i < n; ++i)
        {
            lib->addFrame(group, i, i * w, 0, w, h, 0, 0, w, h);
            order.push_back(i);
        }
        lib->setAnim(group, order);
    }
    rd::TileLib* operator->() const { return lib.get(); }
    rd::TileLib* get() const { return lib.get(); }

    vtest::BareTexture page{256, 256};
    std::unique_ptr<rd::TileLib> lib;
};

struct FakeSprite : rd::IAnimated
{
    explicit FakeSprite(rd::TileLib* library = nullptr) : lib(library) {}

    void setFrame(int position) override
    {
        shown = position;
        frames.push_back(position);
    }
    int getFrame() override { return shown; }
    void finish() override { ++finished; }
    rd::TileLib* getLib() override { return lib; }
    void set(rd::TileLib* library, const char* anim, int position, bool) override
    {
        if (library)
            lib = library;
        if (anim)
            group = anim;
        starts.push_back(group);
        shown = position;
    }

    rd::TileLib* lib = nullptr;
    std::string group;
    int shown = 0;
    int finished = 0;
    std::vector<int> frames;
    std::vector<std::string> starts;
};

} // namespace atest
