// Whole-file loads of 1,000 small files through a mounted big file against the same files
// loose on disk (target: at most 0.5x), and 1,000 use-and-load requests through the loading
// thread against doing them on the caller (target: at most 2x). The requests are timed by the
// wall clock: their work runs on the loading thread, which the caller's processor time leaves out.

#include "engine_cpp/1-files/BigFileMgr.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_cpp/1-resources/Resource.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One pass over either path list loads 1,000 files of 2,048 bytes, 2,048,000 bytes in all.
constexpr int kFileCount = 1000;
constexpr size_t kFileSize = 2 * 1024;
constexpr int kRequestCount = 1000;

// The files twice: packed into a mounted big file, and loose in a folder the pack does not hold.
struct DataSet
{
    // Writes both copies, builds and mounts the pack, then deletes the packed copy's sources. Any
    // failure to create, build or mount aborts, since no figure would mean anything without the
    // pack.
    DataSet()
    {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, which
        // is why the pattern is a writable string.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-bench-bigfile-XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        root = pattern + "/";
        mgr.init();
        mgr.setBasePath(root);
        // File i is the 2,048 bytes starting at offset i, so neighbouring files differ by a
        // one-byte shift. The last one, 999, ends at byte 3,046 of the 3,048.
        std::string block(kFileSize + kFileCount, '\0');
        // i * 31 alone would repeat every 256 bytes in its low byte; the shifted term changes
        // every 128 bytes and breaks that.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + (i >> 7));
        for (int i = 0; i < kFileCount; ++i)
        {
            // Ten folders of 100 files: number 123 becomes d3/f123.bin.
            const std::string relative = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin";
            write("src/" + relative, block.substr(static_cast<size_t>(i), kFileSize));
            write("loose/" + relative, block.substr(static_cast<size_t>(i), kFileSize));
            // This path leaves out "src/", so no loose file ever lies there and only the mounted
            // pack can supply it.
            packed.push_back(root + relative);
            loose.push_back(root + "loose/" + relative);
        }
        Vantu::BigFileMgr::BigFileDatabase db;
        db.addDirectory("", (root + "src/").c_str());
        if (!Vantu::BigFileMgr::getSingleton()->build(db, (root + "pack").c_str(), (root + "src").c_str()) ||
            !Vantu::BigFileMgr::getSingleton()->mount("pack"))
            abort();
        // Only possible after the build, which reads these files.
        fs::remove_all(root + "src");
    }
    ~DataSet()
    {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        fs::remove_all(root, ec);
    }
    void write(const std::string& relative, const std::string& bytes)
    {
        const std::string path = root + relative;
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the build reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string root;
    Vantu::WinFileMgr mgr;
    std::vector<std::string> packed;
    std::vector<std::string> loose;
};

// Built on the first call rather than at program start, so a run that selects neither file
// benchmark writes nothing to disk. loadAll calls it ahead of its timed loop, which keeps the
// set-up out of the figures.
DataSet& dataSet()
{
    static DataSet set;
    return set;
}

// The same loop serves both lists, so only the paths differ. Each buffer goes back to the manager
// that returned it, inside the timed part, so both sides pay for the free as well.
void loadAll(benchmark::State& state, const std::vector<std::string>& files)
{
    Vantu::WinFileMgr& mgr = dataSet().mgr;
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& path : files)
        {
            uint32_t size = 0;
            uint8_t* data = mgr.loadFile(path.c_str(), &size);
            if (!data)
            {
                state.SkipWithError("a file did not load");
                return;
            }
            benchmark::DoNotOptimize(data);
            // Summed over every iteration, so the total is passed on as it is, unlike the item
            // count, which is multiplied by the iterations.
            bytes += size;
            mgr.freeFileData(data);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void loadPacked(benchmark::State& state)
{
    loadAll(state, dataSet().packed);
}

void loadLoose(benchmark::State& state)
{
    loadAll(state, dataSet().loose);
}

// A small resource whose load fills a few bytes: the cost measured is the requests'.
class SmallRes : public Vantu::PathBasedResource
{
public:
    explicit SmallRes(const char* path) { setPath(path); }
    void load() override { m_data.assign(64, 1); }
    void unload() override { m_data.clear(); }

private:
    std::vector<uint8_t> m_data;
};

// The flags ask for both the use and the load on the loading thread. Resources are identified by
// the hash of their path, and each cloned key has its matching destroy call.
class SmallMgr : public Vantu::ThreadSafeResourceMgrT<SmallRes, const char*>
{
public:
    SmallMgr() { setAsyncFlags(ASYNC_USE_ON_LOADING_THREAD | ASYNC_LOAD_ON_LOADING_THREAD); }
    // Called here rather than left to the base destructor, because virtual calls still reach this
    // class's overrides at this point.
    ~SmallMgr() override { checkLeftovers(); }
    uint32_t computeResourceId(const char* path) override { return Vantu::StringHash::hashPath(path); }
    const char* cloneConstructionData(const char* key) override { return cloneConstructionString(key); }
    void destroyConstructionData(const char* copy) override { destroyConstructionString(copy); }
};

// The strings live until the program exits and are never changed, so the c_str pointers handed to
// the managers stay valid.
const std::vector<std::string>& requestKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kRequestCount; ++i)
            out.push_back("r/" + std::to_string(i));
        return out;
    }();
    return keys;
}

// Every key asked for first, then every result taken: the thread works while the caller asks.
void requestsOnLoadingThread(benchmark::State& state)
{
    // Declared before the thread, so the manager is destroyed after it.
    SmallMgr mgr;
    Vantu::LoadingThread thread(-1, 0, 3, true);
    std::vector<Vantu::ResHBase::Handle> handles(kRequestCount);
    for (auto _ : state)
    {
        for (int i = 0; i < kRequestCount; ++i)
            handles[i] = Vantu::ResHBase::buildUseAndLoadHandle(&mgr, requestKeys()[i].c_str());
        // Results are taken in the order they were asked for. Each handle is resolved once and its
        // resource released, so the next iteration starts its requests afresh.
        for (int i = 0; i < kRequestCount; ++i)
        {
            Vantu::Resource* res = mgr.resolveHandle(handles[i]);
            Vantu::ResHBase::releaseAndUnuse(res);
        }
    }
    thread.stop();
    state.SetItemsProcessed(state.iterations() * kRequestCount);
}

// No loading thread is created here. Each resource is released before the next is acquired, so one
// at a time is held, where the threaded run has up to 1,000 requests outstanding.
void requestsOnCaller(benchmark::State& state)
{
    SmallMgr mgr;
    for (auto _ : state)
    {
        for (int i = 0; i < kRequestCount; ++i)
        {
            Vantu::Resource* res = Vantu::ResHBase::acquireLoaded(&mgr, requestKeys()[i].c_str());
            Vantu::ResHBase::releaseAndUnuse(res);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequestCount);
}

// Returns a value only so that a namespace-scope initializer can run it before main. The part of
// each name before the colon pairs an "ours" run with its peer.
int registerAll()
{
    benchmark::RegisterBenchmark("BigFile1000SmallFiles:ours", loadPacked)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BigFile1000SmallFiles:peer", loadLoose)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Requests1000LoadingThread:ours", requestsOnLoadingThread)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Requests1000LoadingThread:peer", requestsOnCaller)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    return 0;
}
const int g_registered = registerAll();

} // namespace

namespace {

// The limit of 2.0 applies to the request pair; the pattern does not match the BigFile names.
const int g_targets = vantu_bench::addTarget("Requests1000LoadingThread*", 2.0);

} // namespace
