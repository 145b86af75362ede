// The localisation sheets: a 5 MB dialogue-sized sheet parsed from its file into rows of cells,
// against loading the file alone (the I/O floor); the post-processing pass over a UI table of
// 5,000 entries in two languages, against copying each text once (the floor of a pass that
// reads every text); and translation lookups of present and missing keys, against a plain
// std::unordered_map<std::string, std::string> find. A hit probes twice (the key, then the main
// language) and compares keys through their heap texts, so about twice the single find is its
// floor; a miss also lowers the key and looks again.

#include "engine_win32/1-files/WinFileMgr.h"
#include "ri18n/Languages.h"
#include "ri18n/ParseTSVHost.h"
#include "ri18n/TextPostProcess.h"
#include "rs/ResourceHelpers.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kSheetLines = 50000;
constexpr int kEntries = 5000;
constexpr const char* kSheetName = "bench_sheet.tsv";

std::string sheetText()
{
    std::string text = "id\tspeaker\tthread\ttags\ten\tfr\n";
    for (int i = 0; i < kSheetLines; ++i)
    {
        const std::string n = std::to_string(i);
        text += "key_" + n + "\tspeaker\t" + std::to_string(i % 3) + "\ttag\tThe text of line " + n +
                ", long enough to look like a dialogue line of the game.\tLe texte de la ligne " + n +
                ", assez long pour ressembler \xC3\xA0 une ligne.\n";
    }
    return text;
}

// The data folder of the file benchmarks, with the sheet written once.
Vantu::WinFileMgr& files()
{
    static Vantu::WinFileMgr* manager = [] {
        auto* m = new Vantu::WinFileMgr();
        const std::string root = std::filesystem::temp_directory_path().string() + "/vantu_bench_sheets";
        std::filesystem::create_directories(root);
        std::ofstream(root + "/" + kSheetName, std::ios::binary) << sheetText();
        m->init();
        m->setBasePath(root);
        return m;
    }();
    return *manager;
}

void parseOurs(benchmark::State& state)
{
    files();
    size_t cells = 0;
    for (auto _ : state)
        ParseTSVHost::parseFile(kSheetName, [&](std::vector<std::string>& row) { cells += row.size(); });
    benchmark::DoNotOptimize(cells);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(
                                                     files().getFullPath(std::string(kSheetName)))));
}

void parsePeer(benchmark::State& state)
{
    files();
    for (auto _ : state)
    {
        uint64_t size = 0;
        uint8_t* data = rs::loadWholeFile(kSheetName, &size);
        benchmark::DoNotOptimize(data);
        rs::freeWholeFile(data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(
                                                     files().getFullPath(std::string(kSheetName)))));
}

void fillTable()
{
    ri18n::clearTexts();
    for (int i = 0; i < kEntries; ++i)
    {
        ri18n::TranslationEntry& e = ri18n::texts[Vantu::Str(("ui_key_" + std::to_string(i)).c_str())];
        e.tags = "ui";
        e.texts[Vantu::Str("en")].text =
            ("Press \xE2\x80\x9CStart\xE2\x80\x9D to play, entry " + std::to_string(i)).c_str();
        e.texts[Vantu::Str("fr")].text = ("Appuyez sur \xC2\xAB D\xC3\xA9marrer \xC2\xBB pour jouer, entr\xC3\xA9"
                                          "e " +
                                          std::to_string(i))
                                             .c_str();
    }
}

// Its traces are kept out of the log by the benchmark entry's hook.
void postProcessOurs(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        fillTable();
        state.ResumeTiming();
        ri18n::postProcessUiTexts();
    }
}

void postProcessPeer(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        fillTable();
        state.ResumeTiming();
        for (auto& [key, entry] : ri18n::texts)
        {
            for (auto& [language, text] : entry.texts)
            {
                std::string copy = text.text.cpp_str();
                benchmark::DoNotOptimize(copy.data());
            }
        }
    }
}

std::vector<std::string> lookupKeys(const char* prefix)
{
    std::vector<std::string> keys;
    for (int i = 0; i < kEntries; i += 7)
        keys.push_back(prefix + std::to_string(i));
    return keys;
}

void lookupOurs(benchmark::State& state, const char* prefix)
{
    fillTable();
    ri18n::mainLanguage = "en";
    const std::vector<std::string> keys = lookupKeys(prefix);
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& k : keys)
            bytes += static_cast<unsigned char>(ri18n::getEntry(k.c_str()).c_str()[0]);
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void lookupPeer(benchmark::State& state, const char* prefix)
{
    std::unordered_map<std::string, std::string> table;
    for (int i = 0; i < kEntries; ++i)
        table["ui_key_" + std::to_string(i)] = "Press \"Start\" to play, entry " + std::to_string(i);
    const std::vector<std::string> keys = lookupKeys(prefix);
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& k : keys)
        {
            const auto it = table.find(k);
            bytes += static_cast<unsigned char>(it != table.end() ? it->second[0] : k[0]);
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void hitOurs(benchmark::State& state)
{
    lookupOurs(state, "ui_key_");
}
void hitPeer(benchmark::State& state)
{
    lookupPeer(state, "ui_key_");
}
// A miss lowers the key and looks again before it gives the key back.
void missOurs(benchmark::State& state)
{
    lookupOurs(state, "UI_Missing_");
}
void missPeer(benchmark::State& state)
{
    lookupPeer(state, "UI_Missing_");
}

} // namespace

BENCHMARK(parseOurs)->Name("TSV/parseFile5MB:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(parsePeer)->Name("TSV/parseFile5MB:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(postProcessOurs)->Name("PostProcess/ui5000x2:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(postProcessPeer)->Name("PostProcess/ui5000x2:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(hitOurs)->Name("Lookup/hit:ours");
BENCHMARK(hitPeer)->Name("Lookup/hit:peer");
BENCHMARK(missOurs)->Name("Lookup/miss:ours");
BENCHMARK(missPeer)->Name("Lookup/miss:peer");

namespace {
const int g_parseTarget = vantu_bench::addTarget("TSV/parseFile5MB", 3.0);
const int g_postProcessTarget = vantu_bench::addTarget("PostProcess/ui5000x2", 3.0);
const int g_missTarget = vantu_bench::addTarget("Lookup/miss", 2.0);
} // namespace
