// Font files and glyph lookups. Parsing a 65,536-glyph text font (about 5 MB) against reading
// the same glyphs the plain way into an unordered_map (each char line's numbers scanned once
// with from_chars, one node per glyph), with copying the bytes once as the floor of any read;
// and the glyph lookup on Latin text with accented letters in a font without them (each
// missing one falls back to "?": two probes) against one probe of a plain hash map of the same
// glyphs.

#include "highlevel_cpp/2-fonts/FontResource.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kGlyphs = 65536;

const std::string& bigFont()
{
    static const std::string text = [] {
        std::string t = "info face=\"Bench\" size=16\ncommon lineHeight=18 base=14 pages=0\n";
        char line[160];
        for (int id = 0; id < kGlyphs; ++id)
        {
            snprintf(line, sizeof(line),
                     "char id=%d x=%d y=%d width=0 height=0 xoffset=0 yoffset=2 xadvance=10 page=0 chnl=15\n", id,
                     (id % 200) * 10, (id / 200) % 300);
            t += line;
        }
        return t;
    }();
    return text;
}

const Vantu::FontPageSource kNoPages = {nullptr, nullptr};

void parseOurs(benchmark::State& state)
{
    const std::string& text = bigFont();
    for (auto _ : state)
    {
        Vantu::FontResource font("bench.fnt");
        font.setPageSource(kNoPages);
        // Glyphs without pixels need no page: no texture work is measured.
        benchmark::DoNotOptimize(
            font.loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
        font.unload();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The numbers of one char line, key by key, into a glyph; false when the line has no id.
bool readPeerGlyph(const char* p, const char* end, int32_t& id, Vantu::FontResource::Glyph& g)
{
    bool hasId = false;
    while (p < end)
    {
        const char* eq = static_cast<const char*>(memchr(p, '=', size_t(end - p)));
        if (!eq)
            break;
        const std::string_view key(p, size_t(eq - p));
        int value = 0;
        const std::from_chars_result r = std::from_chars(eq + 1, end, value);
        if (key == "id")
        {
            id = value;
            hasId = true;
        }
        else if (key == "x")
            g.x = int16_t(value);
        else if (key == "y")
            g.y = int16_t(value);
        else if (key == "width")
            g.width = int16_t(value);
        else if (key == "height")
            g.height = int16_t(value);
        else if (key == "xoffset")
            g.xoffset = int16_t(value);
        else if (key == "yoffset")
            g.yoffset = int16_t(value);
        else if (key == "xadvance")
            g.xadvance = int16_t(value);
        else if (key == "page")
            g.page = int16_t(value);
        else if (key == "chnl")
            g.chnl = value;
        p = r.ptr;
        while (p < end && *p == ' ')
            ++p;
    }
    return hasId;
}

void parsePeer(benchmark::State& state)
{
    const std::string& text = bigFont();
    constexpr std::string_view kChar = "char ";
    for (auto _ : state)
    {
        std::unordered_map<int32_t, Vantu::FontResource::Glyph> glyphs;
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end)
        {
            const char* lf = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
            const char* eol = lf ? lf : end;
            if (size_t(eol - p) > kChar.size() && memcmp(p, kChar.data(), kChar.size()) == 0)
            {
                Vantu::FontResource::Glyph g;
                int32_t id = 0;
                if (readPeerGlyph(p + kChar.size(), eol, id, g))
                    glyphs.emplace(id, std::move(g));
            }
            p = eol + 1;
        }
        if (glyphs.size() != size_t(kGlyphs))
            state.SkipWithError("the peer missed glyphs");
        benchmark::DoNotOptimize(glyphs.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Copying the bytes once: the floor of any parse, shown beside the pair.
void parseCopy(benchmark::State& state)
{
    const std::string& text = bigFont();
    std::vector<char> copy(text.size());
    for (auto _ : state)
    {
        memcpy(copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// A font of printable ASCII, as the game's is.
struct AsciiFont
{
    Vantu::FontResource font{"ascii.fnt"};
    std::unordered_map<int32_t, Vantu::FontResource::Glyph> peer;
    AsciiFont()
    {
        std::string text = "common lineHeight=10 pages=0\n";
        for (int id = 32; id < 127; ++id)
            text += "char id=" + std::to_string(id) + " xadvance=6\n";
        font.setPageSource(kNoPages);
        font.loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        peer = font.getGlyphs();
    }
};

// "Fenêtre, été, café" style text: one accented letter in five.
std::vector<int32_t> latinText()
{
    std::vector<int32_t> cps;
    const int32_t accents[] = {0xE9, 0xE8, 0xEA, 0xE0, 0xE7, 0xF4};
    for (int i = 0; i < 10000; ++i)
        cps.push_back(i % 5 == 4 ? accents[i % 6] : 'a' + i % 26);
    return cps;
}

void lookupOurs(benchmark::State& state)
{
    static AsciiFont ascii;
    const std::vector<int32_t> text = latinText();
    for (auto _ : state)
    {
        for (int32_t cp : text)
            benchmark::DoNotOptimize(ascii.font.getGlyph(cp));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void lookupPeer(benchmark::State& state)
{
    static AsciiFont ascii;
    const std::vector<int32_t> text = latinText();
    for (auto _ : state)
    {
        for (int32_t cp : text)
        {
            auto it = ascii.peer.find(cp);
            benchmark::DoNotOptimize(it == ascii.peer.end() ? nullptr : &it->second);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

int registerAll()
{
    benchmark::RegisterBenchmark("FontParse65k:ours", parseOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FontParse65k:peer", parsePeer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FontParse65k_memcpy", parseCopy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GlyphLookupLatin10k:ours", lookupOurs)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("GlyphLookupLatin10k:peer", lookupPeer)->Unit(benchmark::kMicrosecond);
    return 0;
}
const int g_registered = registerAll();
const int g_targets = vantu_bench::addTarget("FontParse65k", 5.0);

} // namespace
