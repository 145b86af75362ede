// Benchmark entry: runs every benchmark, then prints each of ours beside its peer.
//
// Naming: a measured family is registered twice, as "<name>:ours" and "<name>:peer", with the
// same arguments; the table pairs the runs whose names differ only in that suffix, by wall time
// where the run uses it and by CPU time otherwise. With
// VANTU_BENCH_RATIOS naming a file, each pair is also appended there as one tab-separated line
// (name, ours, unit, peer, unit, ratio, target or "-"), which tools/bench gathers into one table.
//
// A pair is only a comparison when both sides measured work: a side that was skipped, ran no
// iteration or took no time fails its pair (the table says why, the ratio file carries
// "broken" in place of the ratio) and the program ends with status 1.
//
// The framework's traces (the line the navigation writes on every call, the warnings of the code
// under measure) are counted and kept out of the output, which would otherwise bury the figures;
// one note at the end says how many there were.

#include "support/BenchTargets.h"
#include "support/BenchThreads.h"

#include "engine_win32/1-threads/WinThread.h"
#include "rs/Trace.h"

#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantu_bench {

namespace {

struct Target
{
    std::string pattern;
    double maxRatio;
};

std::vector<Target>& targets()
{
    static std::vector<Target> s_targets;
    return s_targets;
}

// Set by reportFailure.
bool& failureReported()
{
    static bool s_failed = false;
    return s_failed;
}

// Thread counts asked for that this machine could not give.
std::set<int>& cappedCounts()
{
    static std::set<int> s_capped;
    return s_capped;
}

// The processors this process may run on (its affinity), as the job manager counts them.
int processors()
{
    return static_cast<int>(Vantu::getLogicalProcessorCount());
}

} // namespace

int threadsFor(int wanted)
{
    if (wanted <= processors())
        return wanted;
    cappedCounts().insert(wanted);
    return processors();
}

// One line per capped count, for the table's reader; "#" keeps it out of the gathered rows.
void writeThreadNotes(FILE* ratios)
{
    for (int wanted : cappedCounts())
    {
        printf("note: rows made for %d threads ran on %d, the processors of this machine\n", wanted, processors());
        if (ratios)
            fprintf(ratios, "# rows made for %d threads ran on %d, the processors of this machine\n", wanted,
                    processors());
    }
}

int addTarget(const char* pattern, double maxRatio)
{
    targets().push_back({pattern, maxRatio});
    return 0;
}

void reportFailure(const char* why)
{
    std::fprintf(stderr, "benchmark failure: %s\n", why);
    failureReported() = true;
}

// The first target whose pattern matches; negative when none does.
double targetFor(const std::string& name)
{
    for (const Target& t : targets())
    {
        if (fnmatch(t.pattern.c_str(), name.c_str(), 0) == 0)
            return t.maxRatio;
    }
    return -1.0;
}

} // namespace vantu_bench

namespace {

std::atomic<uint64_t> g_tracesKept{0};

// Benchmarks may trace from several threads at once: the count is all the hook keeps.
void keepTracesOut()
{
    rs::traceHook = [](const char*) { g_tracesKept.fetch_add(1, std::memory_order_relaxed); };
}

void noteTracesKept()
{
    if (const uint64_t kept = g_tracesKept.load(std::memory_order_relaxed))
        printf("note: %llu framework trace lines were kept out of this log\n", static_cast<unsigned long long>(kept));
}

class PairingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
        {
            // A skipped run reports once, as an iteration run (its aggregates are not made).
            if (r.error_occurred)
            {
                remember(name(r), r.error_message.empty() ? "skipped" : "skipped: " + r.error_message);
                continue;
            }
            // With repetitions, pair the medians; otherwise the single runs.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((r.run_type == Run::RT_Aggregate && !median) || (r.run_type == Run::RT_Iteration && r.repetitions > 1))
            {
                // Every repetition must have worked, not only the median's.
                if (r.run_type == Run::RT_Iteration && r.iterations == 0)
                    m_noWork[name(r)] = "a repetition ran no iteration";
                continue;
            }
            // The time the run is measured by: wall time for runs that ask for it (threads,
            // manual timing), else CPU time, which a busy machine's preemption leaves alone.
            const std::string full = r.benchmark_name();
            const bool wall = full.find("real_time") != std::string::npos ||
                              full.find("manual_time") != std::string::npos;
            const double time = wall ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            m_times[name(r)] = time;
            m_unit[name(r)] = benchmark::GetTimeUnitString(r.time_unit);
            if (r.run_type == Run::RT_Iteration && r.iterations == 0)
                m_noWork[name(r)] = "ran no iteration";
            else if (!(time > 0.0))
                m_noWork[name(r)] = "took no time";
            remember(name(r), std::string());
        }
    }

    // Prints the table; false when a pair did not compare two runs that did work.
    bool printPairs() const
    {
        bool allMeasured = true;
        FILE* ratios = nullptr;
        if (const char* path = std::getenv("VANTU_BENCH_RATIOS"); path && *path)
            ratios = std::fopen(path, "a");
        bool header = false;
        for (const std::string& name : m_order)
        {
            const size_t at = name.find(":ours");
            if (at == std::string::npos)
                continue;
            std::string peer = name;
            peer.replace(at, 5, ":peer");
            if (m_skipped.count(peer) == 0)
                continue;
            if (!header)
            {
                printf("\n%-56s %14s %14s %8s %8s %5s\n", "ours vs peer", "ours", "peer", "ratio", "target", "holds");
                header = true;
            }
            const std::string pair = name.substr(0, at).append(name.substr(at + 5));
            const double target = vantu_bench::targetFor(pair);
            char targetText[16] = "-";
            if (target >= 0)
                snprintf(targetText, sizeof(targetText), "%.2f", target);
            const std::string oursWhy = whyNotMeasured("ours", name), peerWhy = whyNotMeasured("peer", peer);
            const std::string why = oursWhy + (oursWhy.empty() || peerWhy.empty() ? "" : "; ") + peerWhy;
            if (!why.empty())
            {
                allMeasured = false;
                printf("%-56s %14s %14s %8s %8s %5s  (%s)\n", pair.c_str(), "-", "-", "broken", targetText, "NO",
                       why.c_str());
                if (ratios)
                    fprintf(ratios, "%s\t-\t-\t-\t-\tbroken\t%s\n", pair.c_str(), targetText);
                continue;
            }
            const double ours = m_times.at(name);
            const double theirs = m_times.at(peer);
            const double ratio = ours / theirs;
            const char* holds = target < 0 ? "" : (ratio <= target ? "yes" : "NO");
            printf("%-56s %11.2f %-2s %11.2f %-2s %8.3f %8s %5s\n", pair.c_str(), ours, m_unit.at(name).c_str(), theirs,
                   m_unit.at(peer).c_str(), ratio, targetText, holds);
            if (ratios)
                fprintf(ratios, "%s\t%.2f\t%s\t%.2f\t%s\t%.3f\t%s\n", pair.c_str(), ours, m_unit.at(name).c_str(),
                        theirs, m_unit.at(peer).c_str(), ratio, targetText);
        }
        vantu_bench::writeThreadNotes(ratios);
        if (ratios)
            std::fclose(ratios);
        return allMeasured;
    }

private:
    void remember(const std::string& n, const std::string& skipped)
    {
        auto it = m_skipped.find(n);
        if (it == m_skipped.end())
        {
            m_order.push_back(n);
            m_skipped[n] = skipped;
        }
        else if (it->second.empty())
        {
            // A skipped repetition stays the run's mark, whatever the others did.
            it->second = skipped;
        }
    }

    // Empty when the side measured work; else what it lacked, for the table.
    std::string whyNotMeasured(const char* side, const std::string& n) const
    {
        std::string why = m_skipped.at(n);
        if (why.empty())
        {
            auto it = m_noWork.find(n);
            if (it == m_noWork.end())
                return std::string();
            why = it->second;
        }
        return std::string(side) + " " + why;
    }

    static std::string name(const Run& r)
    {
        std::string n = r.benchmark_name();
        const std::string suffix = "_median";
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            n.resize(n.size() - suffix.size());
        return n;
    }

    std::map<std::string, double> m_times;
    std::map<std::string, std::string> m_unit;
    // Every run seen, with why it was skipped (empty when it ran).
    std::map<std::string, std::string> m_skipped;
    // Runs that reported a figure without having done any work.
    std::map<std::string, std::string> m_noWork;
    std::vector<std::string> m_order;
};

} // namespace

int main(int argc, char** argv)
{
    // Medians of a few repetitions unless told otherwise: single runs are too noisy to compare.
    std::vector<char*> args(argv, argv + argc);
    bool repetitionsGiven = false;
    for (int i = 1; i < argc; ++i)
        repetitionsGiven |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    if (!repetitionsGiven)
    {
        args.push_back(repetitions);
        args.push_back(aggregatesOnly);
    }
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keepTracesOut();
    PairingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool measured = reporter.printPairs();
    noteTracesKept();
    benchmark::Shutdown();
    return measured && !vantu_bench::failureReported() ? 0 : 1;
}
