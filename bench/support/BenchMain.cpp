// Benchmark entry: runs every benchmark, then prints each of ours beside its peer.
//
// Naming: a measured family is registered twice, as "<name>:ours" and "<name>:peer", with the
// same arguments; the table pairs the runs whose names differ only in that suffix, by wall time
// where the run uses it and by CPU time otherwise. With
// VANTU_BENCH_RATIOS naming a file, each pair is also appended there as one tab-separated line
// (name, ours, unit, peer, unit, ratio, target or "-"), which tools/bench gathers into one table.

#include "support/BenchTargets.h"
#include "support/BenchThreads.h"

#include "engine_win32/1-threads/WinThread.h"

#include <benchmark/benchmark.h>

#include <fnmatch.h>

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

class PairingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
        {
            // With repetitions, pair the medians; otherwise the single runs.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && !median) ||
                (r.run_type == Run::RT_Iteration && r.repetitions > 1))
                continue;
            // The time the run is measured by: wall time for runs that ask for it (threads,
            // manual timing), else CPU time, which a busy machine's preemption leaves alone.
            const std::string full = r.benchmark_name();
            const bool wall = full.find("real_time") != std::string::npos ||
                              full.find("manual_time") != std::string::npos;
            m_times[name(r)] = wall ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            m_unit[name(r)] = benchmark::GetTimeUnitString(r.time_unit);
            m_order.push_back(name(r));
        }
    }

    void printPairs() const
    {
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
            auto it = m_times.find(peer);
            if (it == m_times.end())
                continue;
            if (!header)
            {
                printf("\n%-56s %14s %14s %8s %8s %5s\n", "ours vs peer", "ours", "peer", "ratio", "target", "holds");
                header = true;
            }
            const double ours = m_times.at(name);
            const double theirs = it->second;
            const double ratio = theirs > 0 ? ours / theirs : 0.0;
            const std::string pair = name.substr(0, at).append(name.substr(at + 5));
            const double target = vantu_bench::targetFor(pair);
            char targetText[16] = "-";
            if (target >= 0)
                snprintf(targetText, sizeof(targetText), "%.2f", target);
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
    }

private:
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
    PairingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printPairs();
    benchmark::Shutdown();
    return 0;
}
