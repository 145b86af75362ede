// The rich text's markup reader over arbitrary texts: the script parser, the walk and every
// tag handler (fonts, colours, images, prompts, translations), laid out with a font whose pages
// are stand-in textures (no graphics device here). Whatever the markup, a build gives back the
// text's own font, colour and outline, leaves its stacks empty, and keeps only inline children.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "r2/Node.h"
#include "rd/Font.h"
#include "ri18n/RichText.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

constexpr uint16_t kPageSize = 128;

class FuzzPage : public Vantu::Texture
{
public:
    FuzzPage()
    {
        m_width = kPageSize;
        m_height = kPageSize;
    }
};

Vantu::Texture* acquire(const char*)
{
    return new FuzzPage();
}

void release(Vantu::Texture* page)
{
    delete page;
}

rd::Font* fixtureFont()
{
    static rd::Font* font = [] {
        auto* f = new rd::Font("fonts/fuzz.fnt", 0);
        f->setPageSource({acquire, release});
        std::string s = "info face=\"Fuzz\" size=10\ncommon lineHeight=10 base=8 scaleW=128 scaleH=128 pages=1\n"
                        "page id=0 file=\"fuzz_0.png\"\n";
        for (int c = 32; c < 127; ++c)
        {
            const int slot = c - 32;
            s += "char id=" + std::to_string(c) + " x=" + std::to_string((slot % 16) * 8) +
                 " y=" + std::to_string((slot / 16) * 8) + " width=6 height=8 xoffset=1 yoffset=1 xadvance=8 page=0\n";
        }
        f->loadFromMemory(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
        return f;
    }();
    return font;
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Vantu::setAssertHandler(quietAssert);
        rs::traceHook = [](const char*) {};
        rs::defaultFont = fixtureFont();
        return true;
    }();
    (void)quiet;
    if (size > (1u << 16))
        return 0;
    const std::string markup(reinterpret_cast<const char*>(data), size);
    ri18n::RichText::promptProvider = [](const char*, ri18n::RichText::PromptRequest& r) {
        r.node = new r2::Node();
        r.dx = 1;
    };
    ri18n::RichText text(fixtureFont(), markup.c_str(), nullptr);
    for (int pass = 0; pass < 2; ++pass)
    {
        check(text.colorStack.empty() && text.outlineStack.empty());
        check(!text.overrideColor.has_value() && !text.outline.has_value());
        check(text.font == fixtureFont());
        check(text.fontStack.size() <= 1);
        for (r2::Node* child : text.children)
            check(child->vars.has("r2::Text::inlined"));
        text.setMaxWidth(40);
        text.setBlockAlign(12);
    }
    text.setMarkup(static_cast<const char*>(nullptr));
    check(text.children.empty());
    ri18n::RichText::promptProvider = nullptr;
    return 0;
}
