// Whole-file loads through the file manager against plain open/fstat/read/close.

#include "engine_win32/1-files/WinFileMgr.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One pass over the small set reads about 4 MB and one over the large set 80 MiB, so the first
// weighs per-file cost and the second copying.
constexpr int kSmallCount = 1000;
constexpr size_t kSmallSize = 4 * 1024;
constexpr int kLargeCount = 10;
constexpr size_t kLargeSize = 8 * 1024 * 1024;

// The data set, written once into a private folder that is removed at exit.
struct DataSet
{
    // mkdtemp replaces the six X characters inside pattern itself, so root can be taken only after
    // it succeeds.
    DataSet()
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-bench-files-XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        root = pattern;
        std::string block(kLargeSize, '\0');
        // i * 31 alone repeats every 256 bytes; the shifted term adds one per 4096, so byte 0 is 0
        // and byte 4096 is 1.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + (i >> 12));
        // Each file starts one byte further into block; the last offset, 999, still leaves a full
        // 4 KiB. File 27 becomes small/7/s27.bin.
        for (int i = 0; i < kSmallCount; ++i)
            small.push_back(write("small/" + std::to_string(i % 10) + "/s" + std::to_string(i) + ".bin",
                                  block.substr(i, kSmallSize)));
        for (int i = 0; i < kLargeCount; ++i)
            large.push_back(write("large/l" + std::to_string(i) + ".bin", block));
    }
    ~DataSet()
    {
        // With an error code, a failed removal does not throw filesystem_error out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string write(const std::string& relative, const std::string& bytes)
    {
        const std::string path = root + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string root;
    std::vector<std::string> small;
    std::vector<std::string> large;
};

DataSet& dataSet()
{
    // Built on the first call and destroyed at normal exit, which is when the folder goes.
    static DataSet set;
    return set;
}

Vantu::WinFileMgr& fileMgr()
{
    static Vantu::WinFileMgr mgr;
    return mgr;
}

const std::vector<std::string>& filesOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? dataSet().small : dataSet().large;
}

void loadOurs(benchmark::State& state)
{
    // Fetched before the timed loop, so that writing the data set on first use is not measured.
    const std::vector<std::string>& files = filesOf(state);
    Vantu::WinFileMgr& mgr = fileMgr();
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& path : files)
        {
            uint32_t size = 0;
            uint8_t* data = mgr.loadFile(path, &size);
            benchmark::DoNotOptimize(data);
            bytes += size;
            mgr.freeFileData(data);
        }
    }
    // bytes already sums over every iteration, whereas the file count has to be multiplied by
    // them.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void loadPeer(benchmark::State& state)
{
    const std::vector<std::string>& files = filesOf(state);
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& path : files)
        {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            fstat(fd, &st);
            const size_t size = static_cast<size_t>(st.st_size);
            // The extra byte holds the terminating zero written after the read loop.
            char* data = static_cast<char*>(malloc(size + 1));
            size_t done = 0;
            // read may return less than was asked, so it resumes at done; end of file or an error
            // stops it.
            while (done < size)
            {
                const ssize_t n = read(fd, data + done, size - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            data[size] = 0;
            close(fd);
            benchmark::DoNotOptimize(data);
            bytes += size;
            free(data);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

int registerAll()
{
    // Argument 0: 1,000 files of 4 KiB; argument 1: 10 files of 8 MiB. All from the page cache.
    for (int64_t set : {0, 1})
    {
        const char* name = set == 0 ? "LoadSmallFiles" : "LoadLargeFiles";
        // Arg(set) comes back as state.range(0) in filesOf, so both loaders get the same files.
        benchmark::RegisterBenchmark((std::string(name) + ":ours").c_str(), loadOurs)
            ->Arg(set)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string(name) + ":peer").c_str(), loadPeer)
            ->Arg(set)
            ->Unit(benchmark::kMicrosecond);
    }
    return 0;
}
// Initialising this constant registers the benchmarks at program start; no files are written until
// one runs.
const int g_registered = registerAll();

} // namespace
