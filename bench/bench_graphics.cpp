// Transient vertex allocation per frame, small and large ranges, from 1 and 4 threads: the graphic
// context's pools against a plain mutex-guarded bump allocator over the same 4 MiB blocks.

#include "engine_cpp/1-graphics/GraphicContext.h"

#include "support/BenchTargets.h"
#include "support/BenchThreads.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vantu;

namespace {

// Puts two allocators under the same load, one frame per iteration. FrameWorkers::runFrame
// releases the worker threads, runs the job on the calling thread too and returns once the workers
// have finished; only then does the benchmark move its allocator to the next frame. That wait lets
// the frame change touch allocator state without racing the workers. NullBackend takes the GPU's
// place for the engine, while MutexBumpAllocator hands out heap memory. The cases are registered
// during static initialisation, before main starts.
constexpr uint32_t kCapacity = 4 * 1024 * 1024;

// A back end with no GPU: buffers that only know their size; nothing is ever drawn.
class NullVertexBuffer : public VertexBuffer
{
public:
    NullVertexBuffer(uint32_t size, uint32_t flags) { initRaw(size, flags); }
    void* map(uint32_t, uint32_t) override { return nullptr; }
    void unmap() override {}
    void update(uint32_t, uint32_t, const void*) override {}
};

class NullBackend : public GraphicBackend
{
public:
    GraphicContextImpl* CreateContextImpl(GraphicContext&) override { return nullptr; }
    GpuBuffer* CreateConstantBuffer(uint32_t, uint32_t) override { return nullptr; }
    GpuBuffer* CreateIndirectBuffer(uint32_t, uint32_t) override { return nullptr; }
    VertexBuffer* CreateVertexBuffer(uint32_t size, uint32_t flags) override
    {
        return new NullVertexBuffer(size, flags);
    }
    VertexBuffer* CreateVertexBuffer(VertexDeclIdx, uint32_t, uint32_t) override { return nullptr; }
    IndexBuffer* CreateIndexBuffer(uint32_t, uint32_t) override { return nullptr; }
    FrameBuffer* CreateFrameBuffer(const FrameBuffer::Attachment*, uint32_t, bool) override { return nullptr; }
    Texture* CreateTexture(const TextureData&, uint32_t) override { return nullptr; }
    Texture* CreateEmptyTexture(const TextureDesc&) override { return nullptr; }
    Shader* CreateShader(ShaderStage, const ShaderDescription&) override { return nullptr; }
    ShaderProgram* CreateShaderProgram(const ShaderProgramDescription&) override { return nullptr; }
    size_t GetTextureObjectSize() const override { return 0; }
    size_t GetShaderObjectSize() const override { return 0; }
    size_t GetShaderProgramObjectSize() const override { return 0; }
    size_t GetObjectAlignment() const override { return 16; }
    Texture* ConstructTexture(void*, const TextureData&, uint32_t) override { return nullptr; }
    Shader* ConstructShader(void*, ShaderStage, const ShaderDescription&) override { return nullptr; }
    ShaderProgram* ConstructShaderProgram(void*, const ShaderProgramDescription&) override { return nullptr; }
    void DestructTexture(Texture*) override {}
    void DestructShader(Shader*) override {}
    void DestructShaderProgram(ShaderProgram*) override {}
    void DestroyShaderProgram(ShaderProgram*) override {}
    void DestroyTexture(Texture*) override {}
    void DestroyFrameBuffer(FrameBuffer*) override {}
    // Pairs with the new in CreateVertexBuffer(size, flags), the one factory here that returns an
    // object.
    void DestroyVertexBuffer(VertexBuffer* buffer) override { delete buffer; }
    void DestroyIndexBuffer(IndexBuffer*) override {}
    void DestroyConstantBuffer(GpuBuffer*) override {}
    void DestroyIndirectBuffer(GpuBuffer*) override {}
    void DestroyShader(Shader*) override {}
    void ReleasePendingObjects() override {}
    uint32_t GetShaderStorageOffsetAlignment() override { return 64; }
    uint32_t GetUniformBufferOffsetAlignment() override { return 256; }
    uint32_t GetStorageAlignment() override { return 64; }
    void CopyDispatchCommand(void*, const DispatchIndirectCommand&) override {}
    void CopyDrawIndexedCommand(void*, const DrawIndexedIndirectCommand&) override {}
    void CopyDrawCommand(void*, const DrawIndirectCommand&) override {}
    uint32_t CreateQuery() override { return 0; }
    void BeginTimeQuery(uint32_t) override {}
    void EndTimeQuery() override {}
    uint64_t GetQueryResult(uint32_t) override { return 0; }
    void WaitIdle() override {}
    bool IsTextureFormatSupported(TextureFormat, uint32_t) override { return true; }
};

// The peer: one std::mutex, the same 4-byte alignment, 4 MiB blocks per frame slot, no wrap.
class MutexBumpAllocator
{
public:
    // The lock also covers adding a block, so two threads can't grow the vector at once. A request
    // must fit in one block; the largest here is 2048 * 24 = 49,152 bytes.
    uint8_t* allocate(uint32_t size)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Rounds the cursor up to a multiple of 4: 5 becomes 8, and 96 stays 96.
        uint32_t offset = (m_cursor + 3u) & ~3u;
        // Adds in 64 bits so the sum can't wrap. After 85 ranges of 49,152 bytes the cursor is at
        // 4,177,920, so the 86th would pass 4,194,304 and starts the next block instead.
        if (uint64_t(offset) + size > kCapacity)
        {
            ++m_block;
            offset = 0;
        }
        std::vector<std::unique_ptr<uint8_t[]>>& blocks = m_slots[m_slot];
        // m_block is at most one past the last block, so adding one is enough. Blocks are kept
        // across frames and reused when their slot comes round again.
        if (m_block >= blocks.size())
            blocks.emplace_back(new uint8_t[kCapacity]);
        m_cursor = offset + size;
        return blocks[m_block].get() + offset;
    }
    // Takes no lock, so no thread may be allocating during the call. The two slots alternate:
    // memory handed out in frame 0 is reused in frame 2, not in frame 1.
    void nextFrame()
    {
        m_slot ^= 1;
        m_block = 0;
        m_cursor = 0;
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<uint8_t[]>> m_slots[2];
    uint32_t m_slot = 0;
    uint32_t m_block = 0;
    uint32_t m_cursor = 0;
};

// Threads that run one job per frame; the calling thread is worker 0.
class FrameWorkers
{
public:
    FrameWorkers(int count, std::function<void(int)> job) : m_job(std::move(job)), m_count(count)
    {
        // Starts count - 1 threads, so a count of 1 starts none. By now the atomics that loop
        // reads are initialised.
        for (int t = 1; t < count; ++t)
            m_threads.emplace_back([this, t] { loop(t); });
    }
    ~FrameWorkers()
    {
        // Set before the generation changes, so a worker woken by the change finds the flag and
        // returns instead of running the job again. Without the change it would keep spinning.
        m_stop.store(true);
        m_generation.fetch_add(1);
        for (std::thread& th : m_threads)
            th.join();
    }
    void runFrame()
    {
        // Cleared before the workers are released: a later reset could wipe out the count of a
        // fast worker, and the wait below would not end.
        m_done.store(0);
        m_generation.fetch_add(1, std::memory_order_release);
        m_job(0);
        // The acquire pairs with the release in loop, so the workers' writes are visible once this
        // returns. With m_count 1 the test is 0 < 0 and there is no wait.
        while (m_done.load(std::memory_order_acquire) < m_count - 1)
            std::this_thread::yield();
    }

private:
    void loop(int t)
    {
        // Matches the initial m_generation, so a thread that starts late still sees the first
        // frame as new. As runFrame waits for the workers before the next change, none skips a
        // frame.
        uint64_t seen = 0;
        for (;;)
        {
            uint64_t g;
            while ((g = m_generation.load(std::memory_order_acquire)) == seen)
                std::this_thread::yield();
            seen = g;
            if (m_stop.load())
                return;
            m_job(t);
            m_done.fetch_add(1, std::memory_order_release);
        }
    }

    std::function<void(int)> m_job;
    int m_count;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<int> m_done{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// A 24-byte vertex: position and float colour.
const VertexAttribute kVertex[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 3},
                                   {12, VertexSemantic::Color, VertexComponentType::Float32, 3},
                                   {}};
// Has to agree with kVertex, two attributes of 3 * 4 bytes, because the peer computes its sizes
// from it.
constexpr uint32_t kStride = 24;

// Ranges per thread per frame: many small ones, or a few large ones.
uint32_t rangesPerFrame(uint32_t vertices)
{
    // Per thread, 4 vertices give 2048 * 96 = 196,608 bytes a frame, and 2048 vertices give 16 *
    // 49,152 = 786,432.
    return vertices <= 16 ? 2048 : 16;
}

void report(benchmark::State& state, uint64_t allocations)
{
    state.SetItemsProcessed(static_cast<int64_t>(allocations));
    // Rate and invert together turn the count into seconds per allocation: 8,192 allocations in 1
    // ms show as about 122 ns.
    state.counters["per_alloc"] = benchmark::Counter(double(allocations),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void transientOurs(benchmark::State& state)
{
    const uint32_t vertices = static_cast<uint32_t>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const uint32_t perFrame = rangesPerFrame(vertices);
    NullBackend backend;
    GraphicContext::SetBackend(&backend);
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(kVertex);
    FrameWorkers workers(threads, [&](int) {
        for (uint32_t i = 0; i < perFrame; ++i)
        {
            VertexRange r = GraphicContext::AllocTransientVertices(decl, vertices, 0);
            benchmark::DoNotOptimize(r);
        }
    });
    for (auto _ : state)
    {
        workers.runFrame();
        GraphicContext::NextFrame();
        GraphicContext::ResetTransientBuffers();
    }
    report(state, state.iterations() * uint64_t(threads) * perFrame);
    // Done while the back end is still set. The pointer is cleared next because backend is a local
    // that ends with this function.
    GraphicContext::DestroyTransientBuffers();
    GraphicContext::SetBackend(nullptr);
}

void transientPeer(benchmark::State& state)
{
    const uint32_t vertices = static_cast<uint32_t>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const uint32_t perFrame = rangesPerFrame(vertices);
    // Declared before workers, so it is destroyed after their threads have been joined.
    MutexBumpAllocator peer;
    FrameWorkers workers(threads, [&](int) {
        for (uint32_t i = 0; i < perFrame; ++i)
        {
            uint8_t* p = peer.allocate(vertices * kStride);
            benchmark::DoNotOptimize(p);
        }
    });
    for (auto _ : state)
    {
        workers.runFrame();
        peer.nextFrame();
    }
    report(state, state.iterations() * uint64_t(threads) * perFrame);
}

int registerAll()
{
    // glibc skips the atomics of its mutexes while a process has never had a second thread;
    // the game always has several, so measure the peer's std::mutex as it runs there.
    std::thread([] {}).join();
    for (int64_t threads : {1, 4})
    {
        for (int64_t vertices : {4, 2048})
        {
            // The argument order is what range(0) and range(1) read: vertices, then threads. Wall
            // time is used because the calling thread's CPU time leaves out the other workers.
            benchmark::RegisterBenchmark("TransientVertices:ours", transientOurs)
                ->Args({vertices, vantu_bench::threadsFor(threads)})
                ->UseRealTime();
            benchmark::RegisterBenchmark("TransientVertices:peer", transientPeer)
                ->Args({vertices, vantu_bench::threadsFor(threads)})
                ->UseRealTime();
        }
    }
    return 0;
}
const int g_registered = registerAll();

} // namespace

namespace {

const int g_targets = vantu_bench::addTarget("TransientVertices*", 1.0);

} // namespace
