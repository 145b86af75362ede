#pragma once
// A font for text benchmarks: printable ASCII, 6 pixels wide and 10 high as the game's font is,
// on stand-in page textures of the right size, so no GPU work is measured. Made once per program.

#include "engine_cpp/1-graphics/Texture.h"
#include "rd/Font.h"

#include <cstdint>
#include <string>

namespace vantu_bench {

class BenchPage : public Vantu::Texture
{
public:
    BenchPage()
    {
        m_width = 128;
        m_height = 128;
    }
};

inline rd::Font* benchFont()
{
    static rd::Font* font = [] {
        auto* f = new rd::Font("bench.fnt", 0);
        f->setPageSource({[](const char*) -> Vantu::Texture* { return new BenchPage(); },
                          [](Vantu::Texture* page) { delete page; }});
        std::string text = "info face=\"Bench\" size=10\ncommon lineHeight=10 base=8 scaleW=128 scaleH=128 pages=1\n"
                           "page id=0 file=\"bench_0.png\"\n";
        for (int id = 32; id < 127; ++id)
        {
            const int slot = id - 32;
            text += "char id=" + std::to_string(id) + " x=" + std::to_string((slot % 18) * 7) +
                    " y=" + std::to_string((slot / 18) * 11) + " width=6 height=10 xadvance=6 page=0 chnl=15\n";
        }
        f->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        return f;
    }();
    return font;
}

} // namespace vantu_bench
