#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/TransientBufferPool.h"

#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

using namespace Vantu;
using vtest::RecordingGraphicBackend;

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

using Pool = TransientBufferPool<GpuBuffer>;

Pool makePool(uint32_t capacity = 4 * kMiB, uint32_t flags = 0x0B)
{
    return Pool(
        capacity, flags, "Test Pool",
        [](GraphicBackend& b, uint32_t c, uint32_t f) { return b.CreateConstantBuffer(c, f); },
        [](GraphicBackend& b, GpuBuffer* buffer) { b.DestroyConstantBuffer(buffer); });
}

const VertexAttribute kPosColor[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 3},
                                     {12, VertexSemantic::Color, VertexComponentType::Float32, 3},
                                     {}};

class TransientBuffers : public ::testing::Test
{
protected:
    RecordingGraphicBackend m_backend;
};

} // namespace

TEST_F(TransientBuffers, SubAllocationSequences)
{
    struct Step
    {
        uint64_t size;
        uint32_t alignment;
        uint32_t buffer; // index of the buffer in the slot's list
        uint32_t offset;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"3 MiB twice: the second opens a buffer", {{3 * kMiB, 4, 0, 0}, {3 * kMiB, 4, 1, 0}}},
        {"an end exactly at the capacity stays, the next moves on",
         {{kMiB, 4, 0, 0}, {3 * kMiB, 4, 0, kMiB}, {4, 4, 1, 0}}},
        {"3 16-bit indices then a 4-aligned allocation", {{6, 4, 0, 0}, {4, 4, 0, 8}}},
        {"alignments of 256", {{10, 256, 0, 0}, {10, 256, 0, 256}, {300, 256, 0, 512}, {1, 4, 0, 812}}},
        {"an aligned offset past the end opens a buffer", {{4 * kMiB - 10, 4, 0, 0}, {4, 256, 1, 0}}},
    };
    for (const Case& c : cases)
    {
        Pool pool = makePool();
        std::vector<GpuBuffer*> buffers;
        for (const Step& s : c.steps)
        {
            const Pool::Allocation a = pool.allocate(s.size, s.alignment);
            ASSERT_NE(a.m_buffer, nullptr) << c.name;
            if (std::find(buffers.begin(), buffers.end(), a.m_buffer) == buffers.end())
                buffers.push_back(a.m_buffer);
            EXPECT_EQ(std::find(buffers.begin(), buffers.end(), a.m_buffer) - buffers.begin(), s.buffer) << c.name;
            EXPECT_EQ(a.m_offset, s.offset) << c.name;
            EXPECT_EQ(a.m_size, s.size) << c.name;
            EXPECT_LE(uint64_t(a.m_offset) + a.m_size, pool.getCapacity()) << c.name;
        }
        pool.destroyBuffers();
    }
}

TEST_F(TransientBuffers, RefusedRequestsLeaveThePoolUnchanged)
{
    vtest::AssertCapture capture;
    Pool pool = makePool(1024);
    const Pool::Allocation first = pool.allocate(100, 4);
    ASSERT_NE(first.m_buffer, nullptr);

    struct Bad
    {
        uint64_t size;
        uint32_t alignment;
        const char* expression;
    };
    const Bad bad[] = {
        {0, 4, "_size != 0"},
        {1024, 4, "_size < m_kBufferCapacity"},
        {0x100000004ull, 4, "_size < m_kBufferCapacity"}, // wraps to 4 in 32 bits
        {16, 0, "IsPowerOf2(_alignment)"},
        {16, 12, "IsPowerOf2(_alignment)"},
    };
    for (const Bad& b : bad)
    {
        capture.clear();
        const Pool::Allocation a = pool.allocate(b.size, b.alignment);
        EXPECT_EQ(a.m_buffer, nullptr) << b.expression;
        EXPECT_EQ(a.m_cpu, nullptr) << b.expression;
        EXPECT_EQ(a.m_size, 0u) << b.expression;
        EXPECT_EQ(capture.countExpression(b.expression), 1u) << b.expression;
    }
    // The cursor did not move.
    EXPECT_EQ(pool.allocate(4, 4).m_offset, 100u);
    EXPECT_EQ(pool.getNumBuffers(0), 1u);

    // A back end that cannot make a buffer: reported, nothing handed out, state kept.
    m_backend.m_failCreation = true;
    capture.clear();
    EXPECT_EQ(pool.allocate(1000, 4).m_buffer, nullptr);
    EXPECT_EQ(capture.count(), 1u);
    m_backend.m_failCreation = false;
    EXPECT_EQ(pool.allocate(4, 4).m_offset, 104u);
    pool.destroyBuffers();
}

TEST_F(TransientBuffers, SlotsRotateAndSteadyFramesCreateNothing)
{
    for (uint32_t slots : {2u, 3u})
    {
        Pool pool = makePool(1024);
        ASSERT_TRUE(pool.setNumSlots(slots));
        std::vector<uint32_t> order;
        std::vector<int> created;
        const int before = m_backend.createdBuffers();
        for (int frame = 0; frame < 20; ++frame)
        {
            pool.beginFrame();
            order.push_back(pool.getSlot());
            // A busy frame: three buffers' worth.
            std::vector<GpuBuffer*> seen;
            for (int i = 0; i < 3; ++i)
            {
                const Pool::Allocation a = pool.allocate(800, 4);
                ASSERT_NE(a.m_buffer, nullptr);
                EXPECT_EQ(a.m_offset, 0u);
                seen.push_back(a.m_buffer);
            }
            EXPECT_EQ(pool.getNumBuffers(pool.getSlot()), 3u);
            created.push_back(m_backend.createdBuffers() - before);
        }
        if (slots == 2)
            EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 4), (std::vector<uint32_t>{1, 0, 1, 0}));
        else
            EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 4), (std::vector<uint32_t>{1, 2, 0, 1}));
        // Every slot made its three buffers in its first frame, then none were made.
        EXPECT_EQ(created[slots - 1], int(3 * slots));
        EXPECT_EQ(created.back(), int(3 * slots));
        pool.destroyBuffers();
    }
}

// Reserved at a load: each slot's first buffer exists before play, so the frames that follow
// create nothing, and the reserve keeps the frame and its cursor.
TEST_F(TransientBuffers, ReservedFirstBuffersServeEverySlot)
{
    for (uint32_t slots : {2u, 3u})
    {
        Pool pool = makePool(1024);
        ASSERT_TRUE(pool.setNumSlots(slots));
        const Pool::Allocation before = pool.allocate(100, 4);
        const int made = m_backend.createdBuffers();
        ASSERT_TRUE(pool.reserveFirstBuffers());
        EXPECT_EQ(m_backend.createdBuffers() - made, int(slots - 1));
        EXPECT_TRUE(pool.reserveFirstBuffers());
        EXPECT_EQ(m_backend.createdBuffers() - made, int(slots - 1));
        const Pool::Allocation next = pool.allocate(100, 4);
        EXPECT_EQ(next.m_buffer, before.m_buffer);
        EXPECT_EQ(next.m_offset, 100u);
        for (uint32_t frame = 0; frame < 2 * slots; ++frame)
        {
            pool.beginFrame();
            const Pool::Allocation a = pool.allocate(100, 4);
            ASSERT_NE(a.m_buffer, nullptr);
            EXPECT_EQ(a.m_offset, 0u);
            EXPECT_EQ(pool.getNumBuffers(pool.getSlot()), 1u);
        }
        EXPECT_EQ(m_backend.createdBuffers() - made, int(slots - 1));
        pool.destroyBuffers();

        // Reserved before any request: the current frame's first one is served without a new buffer.
        Pool fresh = makePool(1024);
        ASSERT_TRUE(fresh.setNumSlots(slots));
        ASSERT_TRUE(fresh.reserveFirstBuffers());
        const int reserved = m_backend.createdBuffers();
        const Pool::Allocation first = fresh.allocate(100, 4);
        ASSERT_NE(first.m_buffer, nullptr);
        EXPECT_EQ(first.m_offset, 0u);
        EXPECT_EQ(m_backend.createdBuffers(), reserved);
        fresh.destroyBuffers();
    }
}

TEST_F(TransientBuffers, SlotCountChangesOnlyWhileEmpty)
{
    vtest::AssertCapture capture;
    Pool pool = makePool(1024);
    EXPECT_EQ(pool.getNumSlots(), 2u);
    ASSERT_NE(pool.allocate(16, 4).m_buffer, nullptr);
    EXPECT_FALSE(pool.setNumSlots(4));
    EXPECT_EQ(capture.countExpression("buffers.empty()"), 1u);
    EXPECT_EQ(pool.getNumSlots(), 2u);
    pool.destroyBuffers();
    EXPECT_EQ(m_backend.pendingCount(), 1u);
    EXPECT_TRUE(pool.setNumSlots(4));
    EXPECT_EQ(pool.getNumSlots(), 4u);
}

TEST_F(TransientBuffers, RangesCarryTheirKindAndFrame)
{
    GraphicContext::NextFrame();
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(kPosColor);

    const IndexRange i16 = GraphicContext::AllocTransientIndices(3, 0);
    ASSERT_NE(i16.m_buffer, nullptr);
    EXPECT_EQ(i16.m_size, 6u);
    EXPECT_FALSE(i16.is32Bit());
    const IndexRange i32 = GraphicContext::AllocTransientIndices(3, kBufferIndex32);
    EXPECT_EQ(i32.m_size, 12u | IndexRange::kIndex32Bit);
    EXPECT_EQ(i32.getIndexCount(), 3u);
    EXPECT_EQ(i32.m_offset, i16.m_offset + 8); // 4-byte aligned after 6 bytes
    EXPECT_NE(i32.m_cpu, nullptr);

    const VertexRange v = GraphicContext::AllocTransientVertices(decl, 4, 0);
    EXPECT_EQ(v.m_size, 4u * 24u);
    EXPECT_EQ(v.m_vertexDecl, decl);
    EXPECT_NE(v.m_cpu, nullptr);
    EXPECT_GT(v.m_frameID, 0u);
    EXPECT_EQ(v.m_frameID, i16.m_frameID);
    EXPECT_EQ(GraphicContext::AllocTransientVertices(kPosColor, 2, 0).m_vertexDecl, decl);

    // Constants: the uniform alignment; with 0x03 the larger of it and the storage alignment.
    m_backend.m_uniformAlignment = 64;
    m_backend.m_storageAlignment = 512;
    const BufferRange c1 = GraphicContext::AllocTransientConstants(20, 0);
    const BufferRange c2 = GraphicContext::AllocTransientConstants(20, 0);
    EXPECT_EQ(c2.m_offset, c1.m_offset + 64);
    const BufferRange c3 = GraphicContext::AllocTransientConstants(20, 0x01);
    EXPECT_EQ(c3.m_offset % 512, 0u);
    EXPECT_EQ(GraphicContext::GetStorageBufferAlignment(), 512u);
    EXPECT_EQ(GraphicContext::GetVertexBufferAlignment(0), 4u);
    EXPECT_EQ(GraphicContext::GetIndexBufferAlignment(0x02), 512u);
    m_backend.m_storageAlignment = 1;
    EXPECT_EQ(GraphicContext::GetStorageBufferAlignment(), 4u);

    // GPU-only constants come from their own pool and hand out no pointer; GPU-only indices
    // still use the shadowed pool.
    const BufferRange g = GraphicContext::AllocTransientConstants(20, kBufferGpuOnly);
    EXPECT_EQ(g.m_cpu, nullptr);
    EXPECT_NE(g.m_buffer, c1.m_buffer);
    const IndexRange gi = GraphicContext::AllocTransientIndices(2, kBufferGpuOnly);
    EXPECT_EQ(gi.m_cpu, nullptr);
    EXPECT_EQ(gi.m_buffer, i16.m_buffer);
    EXPECT_EQ(gi.m_offset, i32.m_offset + 12);

    EXPECT_EQ(GraphicContext::GetTransientVertexBufferCapacity(), 4 * kMiB);
    EXPECT_EQ(GraphicContext::GetTransientIndexBufferCapacity(), 4 * kMiB);
    EXPECT_EQ(GraphicContext::GetTransientConstantBufferCapacity(), 4 * kMiB);
    EXPECT_EQ(GraphicContext::GetTransientIndirectBufferCapacity(), 16u * 1024u);
    EXPECT_EQ(i16.m_buffer->getIndexCount(), 2 * kMiB);
    EXPECT_EQ(v.m_buffer->getSize(), 4 * kMiB);
    EXPECT_EQ(v.m_buffer->getFlags(), 0x0Bu | kBufferTransient);
    EXPECT_STREQ(v.m_buffer->getDebugName(), "Transient Vertex Buffer");
}

TEST_F(TransientBuffers, OverflowingCountsAreRefused)
{
    vtest::AssertCapture capture;
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(kPosColor);
    // Each of these wraps to a small size in 32-bit arithmetic.
    const IndexRange i = GraphicContext::AllocTransientIndices(0x40000001u, kBufferIndex32);
    EXPECT_EQ(i.m_buffer, nullptr);
    EXPECT_EQ(i.m_cpu, nullptr);
    EXPECT_EQ(i.getSizeInBytes(), 0u);
    const IndexRange i16 = GraphicContext::AllocTransientIndices(0x80000002u, 0);
    EXPECT_EQ(i16.m_buffer, nullptr);
    const VertexRange v = GraphicContext::AllocTransientVertices(decl, 0xAAAAAAABu, 0); // x 24 wraps to 8
    EXPECT_EQ(v.m_buffer, nullptr);
    EXPECT_EQ(v.m_size, 0u);
    const BufferRange d = GraphicContext::AllocTransientIndirect<DrawIndirectCommand>(0x10000001u, 0);
    EXPECT_EQ(d.m_buffer, nullptr);
    EXPECT_EQ(capture.countExpression("_size < m_kBufferCapacity"), 4u);

    // Too large, and empty.
    EXPECT_EQ(GraphicContext::AllocTransientConstants(4 * kMiB, 0).m_buffer, nullptr);
    EXPECT_EQ(GraphicContext::AllocTransientVertices(decl, 0, 0).m_buffer, nullptr);
    EXPECT_EQ(capture.countExpression("_size != 0"), 1u);
    // No declaration, no stride: nothing to size the range with.
    EXPECT_EQ(GraphicContext::AllocTransientVertices(VertexDeclIdx(), 4, 0).m_buffer, nullptr);

    // Nothing was made for any of them.
    EXPECT_EQ(m_backend.createdBuffers(), 0);
}

TEST_F(TransientBuffers, RangeFromAnEndedFrameIsInvalid)
{
    vtest::AssertCapture capture;
    DeviceMgr devices;
    GraphicContext context;
    GraphicContext::SetCurrent(&context);
    GraphicContext::NextFrame();
    GraphicContext::ResetTransientBuffers(); // begins the frame: stamp = counter
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(kPosColor);

    const VertexRange now = GraphicContext::AllocTransientVertices(decl, 3, 0);
    EXPECT_TRUE(context.validateTransientBuffer(now.m_frameID));
    context.SetVertexRange(now);
    EXPECT_EQ(capture.count(), 0u);

    vtest::FakeVertexBuffer permanent(decl, 8, 0);
    const VertexRange fixed = GraphicContext::MakeVertexRange(&permanent);
    EXPECT_EQ(fixed.m_frameID, 0u);

    GraphicContext::NextFrame();
    // Still the same frame until the next one begins.
    EXPECT_TRUE(context.validateTransientBuffer(now.m_frameID));
    GraphicContext::ResetTransientBuffers();
    EXPECT_FALSE(context.validateTransientBuffer(now.m_frameID));
    EXPECT_TRUE(context.validateTransientBuffer(fixed.m_frameID));

    context.SetVertexRange(now);
    EXPECT_EQ(capture.countExpression("validateTransientBuffer(_range.m_frameID)"), 1u);
    EXPECT_EQ(capture.countMessage("Transient buffers can only be used for 1 frame!"), 1u);
    // The binding is made all the same.
    auto* impl = static_cast<vtest::RecordingContext*>(context.GetImpl());
    EXPECT_EQ(impl->m_vertexRange, now);

    capture.clear();
    context.SetVertexRange(fixed);
    context.SetVertexRange(GraphicContext::AllocTransientVertices(decl, 3, 0));
    EXPECT_EQ(capture.count(), 0u);

    // An indirect range of an ended frame is named as such.
    const BufferRange indirect = GraphicContext::AllocTransientDrawIndirect(fixed, 0);
    GraphicContext::NextFrame();
    GraphicContext::ResetTransientBuffers();
    context.DrawIndirect(vtest::opaque<ShaderProgram>(1), PrimitiveType::TriangleList, indirect);
    EXPECT_EQ(capture.countExpression("validateTransientBuffer(_indirectRange.m_frameID)"), 1u);
    GraphicContext::SetCurrent(nullptr);
}

TEST_F(TransientBuffers, EachFrameRotatesEveryPoolAndDrainsTheBackEnd)
{
    DeviceMgr devices;
    GraphicContext context;
    GraphicContext::SetCurrent(&context);
    auto* impl = static_cast<vtest::RecordingContext*>(context.GetImpl());
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(kPosColor);

    GraphicContext::ResetTransientBuffers();
    const VertexRange a = GraphicContext::AllocTransientVertices(decl, 2, 0);
    const BufferRange ca = GraphicContext::AllocTransientConstants(16, 0);
    GraphicContext::NextFrame();
    GraphicContext::ResetTransientBuffers();
    const VertexRange b = GraphicContext::AllocTransientVertices(decl, 2, 0);
    const BufferRange cb = GraphicContext::AllocTransientConstants(16, 0);
    // The other slot: another buffer, and its own offset 0.
    EXPECT_NE(a.m_buffer, b.m_buffer);
    EXPECT_NE(ca.m_buffer, cb.m_buffer);
    EXPECT_EQ(b.m_offset, 0u);
    GraphicContext::NextFrame();
    GraphicContext::ResetTransientBuffers();
    const VertexRange c = GraphicContext::AllocTransientVertices(decl, 2, 0);
    EXPECT_EQ(c.m_buffer, a.m_buffer);
    EXPECT_EQ(c.m_offset, 0u);

    // Deferred destruction waits for the next frame start, which then begins the frame.
    vtest::FakeVertexBuffer* dropped = new vtest::FakeVertexBuffer(decl, 4, 0);
    GraphicContext::DestroyVertexBuffer(dropped);
    GraphicContext::DestroyVertexBuffer(nullptr);
    EXPECT_EQ(m_backend.pendingCount(), 1u);
    const int releases = m_backend.m_releases;
    const int begins = impl->m_forceUploads;
    GraphicContext::ResetTransientBuffers();
    EXPECT_EQ(m_backend.pendingCount(), 0u);
    EXPECT_EQ(m_backend.m_releases, releases + 1);
    EXPECT_EQ(impl->m_forceUploads, begins + 1);
    EXPECT_EQ(context.GetFrameStamp(), c.m_frameID);

    // Giving every transient buffer back queues them all for destruction.
    GraphicContext::DestroyTransientBuffers();
    EXPECT_EQ(m_backend.pendingCount(), 4u); // two vertex and two constant buffers
    GraphicContext::SetCurrent(nullptr);
}

TEST_F(TransientBuffers, IndirectCommandsDraw)
{
    vtest::AssertCapture capture;
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(kPosColor);

    // 16-bit indices after another allocation: the first index counts indices, not bytes.
    GraphicContext::AllocTransientIndices(5, 0);
    const IndexRange indices = GraphicContext::AllocTransientIndices(6, 0);
    ASSERT_EQ(indices.m_offset, 12u);
    BufferRange r = GraphicContext::AllocTransientDrawIndexedIndirect(indices, 0);
    ASSERT_NE(r.m_cpu, nullptr);
    ASSERT_EQ(r.m_size, 20u);
    DrawIndexedIndirectCommand di;
    std::memcpy(&di, r.m_cpu, sizeof(di));
    EXPECT_EQ(di.m_count, 6u);
    EXPECT_EQ(di.m_instanceCount, 1u);
    EXPECT_EQ(di.m_firstIndex, 6u);
    EXPECT_EQ(di.m_baseVertex, 0);
    EXPECT_EQ(di.m_baseInstance, 0u);

    const IndexRange indices32 = GraphicContext::AllocTransientIndices(9, kBufferIndex32);
    r = GraphicContext::AllocTransientDrawIndexedIndirect(indices32, 0);
    std::memcpy(&di, r.m_cpu, sizeof(di));
    EXPECT_EQ(di.m_count, 9u);
    EXPECT_EQ(di.m_firstIndex, indices32.m_offset / 4);

    vtest::FakeIndexBuffer permanentIndices(30, kBufferIndex32);
    r = GraphicContext::AllocTransientDrawIndexedIndirect(&permanentIndices, 0);
    std::memcpy(&di, r.m_cpu, sizeof(di));
    EXPECT_EQ(di.m_count, 30u);
    EXPECT_EQ(di.m_firstIndex, 0u);
    EXPECT_EQ(di.m_instanceCount, 1u);

    const VertexRange vertices = GraphicContext::AllocTransientVertices(decl, 5, 0);
    r = GraphicContext::AllocTransientDrawIndirect(vertices, 0);
    ASSERT_EQ(r.m_size, 16u);
    DrawIndirectCommand d;
    std::memcpy(&d, r.m_cpu, sizeof(d));
    EXPECT_EQ(d.m_count, 5u);
    EXPECT_EQ(d.m_instanceCount, 1u);
    EXPECT_EQ(d.m_firstVertex, 0u);
    EXPECT_EQ(d.m_baseInstance, 0u);

    const DispatchIndirectCommand groups{3, 4, 5};
    r = GraphicContext::AllocTransientDispatchIndirect(groups, 0);
    ASSERT_EQ(r.m_size, 12u);
    DispatchIndirectCommand back;
    std::memcpy(&back, r.m_cpu, sizeof(back));
    EXPECT_EQ(back.m_numGroupsY, 4u);
    EXPECT_EQ(r.m_buffer->getKind(), GpuBuffer::Kind::Indirect);

    // The command writers need the CPU pointer.
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(GraphicContext::AllocTransientDispatchIndirect(groups, kBufferGpuOnly).m_buffer, nullptr);
    EXPECT_EQ(GraphicContext::AllocTransientDrawIndirect(vertices, kBufferGpuOnly).m_buffer, nullptr);
    EXPECT_EQ(capture.countExpression("(_flags & kBufferGpuOnly) == 0"), 2u);
}

TEST_F(TransientBuffers, ConcurrentAllocationsNeverOverlap)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(kPosColor);
    struct Interval
    {
        VertexBuffer* buffer;
        uint32_t begin;
        uint32_t end;
    };
    std::vector<std::vector<Interval>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            uint32_t seed = 1234u + t;
            for (int i = 0; i < kPerThread; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t count = 1 + (seed >> 16) % 200;
                const VertexRange r = GraphicContext::AllocTransientVertices(decl, count, 0);
                ASSERT_NE(r.m_buffer, nullptr);
                // Writing the whole range must be safe (ASan), and the bytes stay ours.
                std::memset(r.m_cpu, t, r.m_size);
                got[t].push_back({r.m_buffer, r.m_offset, r.m_offset + r.m_size});
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    std::map<VertexBuffer*, std::vector<Interval>> byBuffer;
    for (const auto& list : got)
        for (const Interval& i : list)
            byBuffer[i.buffer].push_back(i);
    for (auto& [buffer, list] : byBuffer)
    {
        std::sort(list.begin(), list.end(), [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
        for (size_t k = 0; k < list.size(); ++k)
        {
            EXPECT_EQ(list[k].begin % 4, 0u);
            EXPECT_LE(list[k].end, 4 * kMiB);
            if (k > 0)
            {
                EXPECT_LE(list[k - 1].end, list[k].begin);
            }
        }
    }
    EXPECT_GE(byBuffer.size(), 2u);
}
