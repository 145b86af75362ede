/*
 * Turns render state descriptions into small ids and checks the rules the rest of the drawing code
 * leans on: equal descriptions share one id, an id leads back to its description, and bad input is
 * reported and answered with a default or a refusal. ConcurrentSet objects local to a test start
 * empty, so exact ids and sizes can be expected. The registries behind GraphicContext last as long
 * as the process, so tests on them compare ids with each other and not with fixed numbers.
 * AssertCapture has to exist before the call under test; it keeps the engine's asserts so the test
 * can go on and count them by expression.
 */
#include "engine_cpp/1-graphics/ConcurrentSet.h"
#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/1-graphics/GraphicContext.h"

#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Vantu;

namespace {

// Descriptions built here differ in one float only, so each distinct number is a distinct state
// and the value read back tells which entry it came from.
RasterStateDesc rasterWithUnits(float units)
{
    RasterStateDesc d;
    d.m_depthBiasUnits = units;
    return d;
}

} // namespace

// Descriptions that are one state must hash alike. The unequal hashes hold for these chosen
// values; a 32-bit hash cannot tell all descriptions apart in general.
TEST(GraphicStates, IdentityIsTheHashedFields)
{
    // Each pair: whether the two descriptions are one state.
    BlendStateDesc base;
    BlendStateDesc beyondCount = base;
    beyondCount.m_targets[3].m_srcColor = kBlendDstAlpha; // entry 3 is not in use
    BlendStateDesc oneMaskBit = base;
    oneMaskBit.m_targets[0].m_writeMask = kWriteRed | kWriteGreen | kWriteBlue;
    BlendStateDesc twoTargets = base;
    twoTargets.m_count = 2;
    BlendStateDesc constant = base;
    constant.m_constant.a = 0.5f;
    EXPECT_EQ(hashState(base), hashState(beyondCount));
    EXPECT_TRUE(isSameState(base, beyondCount));
    EXPECT_NE(hashState(base), hashState(oneMaskBit));
    EXPECT_NE(hashState(base), hashState(twoTargets));
    EXPECT_NE(hashState(base), hashState(constant));

    DepthStateDesc depth;
    DepthStateDesc noWrite = depth;
    noWrite.m_flags = 0;
    DepthStateDesc otherBits = depth;
    otherBits.m_flags = 0x81; // only the write bit is part of the state
    EXPECT_NE(hashState(depth), hashState(noWrite));
    EXPECT_EQ(hashState(depth), hashState(otherBits));

    StencilStateDesc stencil;
    StencilStateDesc writeMask = stencil;
    writeMask.m_writeMask = 0xFF;
    EXPECT_NE(hashState(stencil), hashState(writeMask));

    RasterStateDesc raster;
    RasterStateDesc clip5 = raster;
    // The bit is read back before the hashes are compared, so a failure shows whether the plane
    // was lost on setting or left out of the hash.
    clip5.m_clipPlanes.set(5, true);
    EXPECT_TRUE(clip5.m_clipPlanes.get(5));
    EXPECT_NE(hashState(raster), hashState(clip5));
    // +0 and -0 are different bytes: a duplicate state at worst, never a wrong one.
    EXPECT_FALSE(isSameState(rasterWithUnits(0.0f), rasterWithUnits(-0.0f)));

    // The hash of a blend description starts with the constant colour's bytes.
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Sixteen bytes for the four floats of the constant and nine for the single target in use, 25
    // in all. Targets past the count must add nothing, or beyondCount above would hash
    // differently.
    uint8_t input[16 + 9];
    std::memcpy(input, white, 16);
    const uint8_t entry[9] = {kBlendOne, kBlendOne, kBlendZero, kBlendZero, kBlendOpAdd, 1, 1, 1, 1};
    std::memcpy(input + 16, entry, 9);
    // This pins the exact bytes and their order. Reordering the hashed fields fails here even if
    // equal descriptions would still hash alike.
    EXPECT_EQ(hashState(base), fnv1a32(input, sizeof(input)));
}

// Six bits have positions 0 to 5, so 6 is the first one outside. The write and the read each
// report it, which makes two captures, and the write must not spill into a spare bit of the
// storage.
TEST(GraphicStates, BitFieldReportsPositionsPastItsSize)
{
    vtest::AssertCapture capture;
    BitField<6> bits;
    bits.set(6, true);
    EXPECT_FALSE(bits.get(6));
    EXPECT_EQ(bits.m_bits, 0);
    EXPECT_EQ(capture.countExpression("pos < kBitSize"), 2u);
}

// A capacity of 255 uses ids 0 to 254, so one value of a byte stays free to mean that there is no
// state. Ids follow the order of insertion, which is why the loop counter is the expected id.
TEST(GraphicStates, RegistryHandsOutIdsUpTo254ThenRefuses)
{
    vtest::AssertCapture capture;
    auto set = std::make_unique<ConcurrentSet<RasterStateDesc, 255>>();
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(set->insert(rasterWithUnits(float(i))), i);
    EXPECT_EQ(capture.count(), 0u);
    // Known descriptions still answer while the set is full.
    EXPECT_EQ(set->insert(rasterWithUnits(17.0f)), 17);

    // A new description on a full set is turned away. Nothing is evicted to make room, so ids
    // already handed out keep their meaning.
    EXPECT_EQ(set->insert(rasterWithUnits(1000.0f)), kStateIdxInvalid);
    EXPECT_EQ(set->size(), 255);
    // This has to be an ASSERT: back() on an empty list of captures would be undefined behaviour.
    ASSERT_EQ(capture.countExpression("m_size.load_Relaxed() < m_capacity"), 1u);
    const vtest::CapturedAssert a = capture.asserts().back();
    EXPECT_EQ(a.category, kAssertCategoryEngineImportant);
    EXPECT_EQ(a.message, "GraphicContext: ConcurrentSet full!");

    // Every registered entry is intact.
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(set->get(uint8_t(i))->m_depthBiasUnits, float(i));
}

// Only id 0 is registered. Id 1 is within the capacity but not yet filled, and 200 is past the
// capacity of 16; the check against the current size catches both, and both lookups answer null.
TEST(GraphicStates, RegistryLookupOfAnUnregisteredIdIsReported)
{
    vtest::AssertCapture capture;
    ConcurrentSet<DepthStateDesc, 16> set;
    set.insert(DepthStateDesc{});
    EXPECT_NE(set.get(0), nullptr);
    EXPECT_EQ(set.get(1), nullptr);
    EXPECT_EQ(set.get(200), nullptr);
    EXPECT_EQ(capture.countExpression("_idx < m_size.load_Relaxed()"), 2u);
}

TEST(GraphicStates, IdsAreStableAcrossThreads)
{
    // Eight threads register 10 shared descriptions and 3 of their own, all at once.
    constexpr int kThreads = 8;
    auto set = std::make_unique<ConcurrentSet<RasterStateDesc, 64>>();
    // Both outer vectors get their full size before any thread starts, and each thread appends
    // only to its own inner vector, so the results need no lock.
    std::vector<std::vector<uint8_t>> shared(kThreads), own(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The thread number is captured by value, since the loop goes on changing its own copy
        // while the threads run.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Each thread spins here until all eight have arrived, so the first inserts overlap as
            // much as possible.
            while (ready.load() < kThreads)
            {
            }
            // Round 0 is the race to register; the other 49 rounds check that a known description
            // keeps answering the id this thread was first given, while other threads may still be
            // adding entries.
            for (int round = 0; round < 50; ++round)
            {
                for (int i = 0; i < 10; ++i)
                {
                    const uint8_t id = set->insert(rasterWithUnits(float(i)));
                    if (round == 0)
                        shared[t].push_back(id);
                    else
                        ASSERT_EQ(id, shared[t][i]);
                }
                // Private values run from 100 to 123, for example 107 for thread 2 and i = 1, so
                // they collide neither with each other nor with the shared 0 to 9.
                if (round == 0)
                    for (int i = 0; i < 3; ++i)
                        own[t].push_back(set->insert(rasterWithUnits(100.0f + t * 3 + i)));
            }
        });
    }
    // Joining comes first because it makes the threads' writes to the result vectors visible here.
    for (std::thread& th : threads)
        th.join();

    // 10 shared and 8 x 3 private entries make 34, well within 64. A larger number would mean that
    // a race registered one description twice.
    EXPECT_EQ(set->size(), 10 + kThreads * 3);
    // Which shared description gets which id depends on timing, so the lists are compared between
    // threads and not with fixed ids.
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(shared[t], shared[0]);
    std::vector<bool> seen(64, false);
    for (int t = 0; t < kThreads; ++t)
    {
        for (int i = 0; i < 3; ++i)
        {
            const uint8_t id = own[t][i];
            // The range is asserted before the id is used as an index into the 64 flags.
            ASSERT_LT(id, 64);
            EXPECT_FALSE(seen[id]);
            seen[id] = true;
            EXPECT_EQ(set->get(id)->m_depthBiasUnits, 100.0f + t * 3 + i);
        }
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(set->get(shared[0][i])->m_depthBiasUnits, float(i));
}

TEST(GraphicStates, ProcessRegistriesGiveOneIdPerDescription)
{
    BlendStateDesc d = BlendStateDesc::withFactors(kBlendSrcColor, kBlendInvDstColor, kBlendOne, kBlendZero);
    const BlendStateIdx a = GraphicContext::CreateBlendState(d);
    ASSERT_TRUE(a.isValid());
    d.m_targets[5].m_op = kBlendOpMax; // beyond the count
    EXPECT_EQ(GraphicContext::CreateBlendState(d), a);
    const BlendStateDesc back = GraphicContext::GetBlendStateDesc(a);
    EXPECT_EQ(back.m_targets[0].m_srcColor, kBlendSrcColor);
    EXPECT_EQ(back.m_targets[0].m_dstColor, kBlendInvDstColor);

    // The compare function is moved off its default, kCompareLess, so an answer made of defaults
    // could not pass.
    DepthStateDesc depth;
    depth.m_compare = kCompareGreaterEqual;
    const DepthStateIdx di = GraphicContext::CreateDepthState(depth);
    EXPECT_EQ(GraphicContext::GetDepthStateDesc(di).m_compare, kCompareGreaterEqual);
    StencilStateDesc stencil;
    stencil.m_passOp = kStencilReplace;
    const StencilStateIdx si = GraphicContext::CreateStencilState(stencil);
    EXPECT_EQ(GraphicContext::GetStencilStateDesc(si).m_passOp, kStencilReplace);
    const RasterStateIdx ri = GraphicContext::CreateRasterState(rasterWithUnits(2.5f));
    EXPECT_EQ(GraphicContext::GetRasterStateDesc(ri).m_depthBiasUnits, 2.5f);
}

TEST(GraphicStates, ReadyMadeBlendStatesRegisterOnce)
{
    const BlendStateIdx alpha = GraphicContext::GetAlphaBlendState();
    const BlendStateIdx again = GraphicContext::GetAlphaBlendState();
    EXPECT_EQ(alpha, again);
    const BlendStateDesc d = GraphicContext::GetBlendStateDesc(alpha);
    EXPECT_EQ(d.m_count, 1);
    EXPECT_EQ(d.m_targets[0].m_srcColor, kBlendSrcAlpha);
    EXPECT_EQ(d.m_targets[0].m_dstColor, kBlendInvSrcAlpha);
    // The source factor of the alpha channel is one, not source alpha, so coverage adds up in the
    // target: 0.5 drawn over 0.5 gives 0.5 + 0.5 x 0.5 = 0.75.
    EXPECT_EQ(d.m_targets[0].m_srcAlpha, kBlendOne);
    EXPECT_EQ(d.m_targets[0].m_dstAlpha, kBlendInvSrcAlpha);
    EXPECT_EQ(d.m_targets[0].m_writeMask, kWriteAll);
    // Registering the same description again finds the ready-made one.
    EXPECT_EQ(GraphicContext::CreateBlendState(
                  BlendStateDesc::withFactors(kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOne, kBlendInvSrcAlpha)),
              alpha);

    const BlendStateIdx ids[] = {alpha, GraphicContext::GetAlphaBlendStatePremultiplied(),
                                 GraphicContext::GetAddBlendState(), GraphicContext::GetAddBlendStatePremultiplied(),
                                 GraphicContext::GetDestAlphaBlendState()};
    // Starting j after i visits each of the ten pairs once and leaves out comparing an id with
    // itself.
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(ids[i], ids[j]);
    EXPECT_EQ(GraphicContext::GetBlendStateDesc(ids[4]).m_targets[0].m_dstColor, kBlendDstAlpha);
}

TEST(GraphicStates, LookupsOfNoneAndOfUnknownIdsAreSafe)
{
    vtest::AssertCapture capture;
    // A default-constructed id means none. Asking for its stride is a normal question with the
    // answer 0 and no report; asking for its declaration below is reported.
    EXPECT_EQ(GraphicContext::GetVertexStride(VertexDeclIdx()), 0u);
    EXPECT_EQ(capture.count(), 0u);

    EXPECT_TRUE(GraphicContext::GetVertexDecl(VertexDeclIdx())->isEnd());
    EXPECT_EQ(capture.countExpression("_id.m_idx != kStateIdxInvalid"), 1u);
    // 250 is never registered by a test: the lookup reports it and answers the defaults.
    EXPECT_TRUE(GraphicContext::GetVertexDecl(VertexDeclIdx(250))->isEnd());
    EXPECT_EQ(GraphicContext::GetVertexStride(VertexDeclIdx(250)), 0u);
    const DepthStateDesc depth = GraphicContext::GetDepthStateDesc(DepthStateIdx(250));
    EXPECT_EQ(depth.m_flags, DepthStateDesc::kDepthWrite);
    EXPECT_EQ(depth.m_compare, kCompareLess);
    EXPECT_EQ(GraphicContext::GetBlendStateDesc(BlendStateIdx()).m_count, 1);
    // Three lookups used id 250: the declaration, the stride and the depth state.
    EXPECT_EQ(capture.countExpression("_idx < m_size.load_Relaxed()"), 3u);
    // One report comes from the declaration of none and one from the blend state of none.
    EXPECT_EQ(capture.countExpression("_id.m_idx != kStateIdxInvalid"), 2u);
}

TEST(GraphicStates, VertexDeclarationsKeepToTheirRecord)
{
    using VS = VertexSemantic;
    using CT = VertexComponentType;
    vtest::AssertCapture capture;

    // An empty attribute ends a list. The stride is the end of the furthest attribute: the texture
    // coordinate starts at byte 12 and takes two floats, which gives 20.
    const VertexAttribute posUv[] = {{0, VS::Position, CT::Float32, 3}, {12, VS::Texcoord0, CT::Float32, 2}, {}};
    const VertexDeclIdx a = GraphicContext::CreateVertexDecl(posUv);
    ASSERT_TRUE(a.isValid());
    EXPECT_EQ(GraphicContext::CreateVertexDecl(posUv), a);
    EXPECT_EQ(GraphicContext::GetVertexStride(a), 20u);
    EXPECT_EQ(GraphicContext::GetVertexDecl(a)[1], posUv[1]);
    EXPECT_TRUE(GraphicContext::GetVertexDecl(a)[2].isEnd());

    // An end at byte 14 is reported and kept as it is.
    const VertexAttribute end14[] = {{0, VS::Position, CT::Float32, 3}, {12, VS::Color, CT::UInt8, 2}, {}};
    const VertexDeclIdx b = GraphicContext::CreateVertexDecl(end14);
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(GraphicContext::GetVertexStride(b), 14u);
    EXPECT_EQ(capture.countExpression("decl.m_stride % 4 == 0"), 1u);

    const VertexAttribute empty[] = {{}};
    const VertexDeclIdx e = GraphicContext::CreateVertexDecl(empty);
    EXPECT_TRUE(e.isValid());
    EXPECT_EQ(GraphicContext::GetVertexStride(e), 0u);

    // 12 entries fit; a 13th, padding or not, would run past the record: refused.
    std::vector<VertexAttribute> list;
    // Offsets 0 to 44 with one float each, so the twelfth entry ends at byte 48.
    for (uint8_t i = 0; i < 12; ++i)
        list.push_back({uint8_t(i * 4), VS::Texcoord0, CT::Float32, 1});
    list.push_back({});
    EXPECT_TRUE(GraphicContext::CreateVertexDecl(list.data()).isValid());
    // The old end mark becomes the thirteenth entry and a new end mark follows it. The list may
    // move in memory when it grows, so data() is read afresh for each call.
    list.back() = {48, VS::Padding, CT::UInt8, 4};
    list.push_back({});
    capture.clear();
    EXPECT_FALSE(GraphicContext::CreateVertexDecl(list.data()).isValid());
    EXPECT_EQ(capture.count(), 1u);

    // A stride past 255 is refused, not wrapped.
    const VertexAttribute wide[] = {{252, VS::Color, CT::Float32, 4}, {}};
    // 252 + 4 x 4 = 268. Kept in one byte that would wrap to 12 and pass for a valid stride.
    EXPECT_FALSE(GraphicContext::CreateVertexDecl(wide).isValid());
    EXPECT_FALSE(GraphicContext::CreateVertexDecl(nullptr).isValid());
}

// Settings must come before the first context, which the process cannot undo: each case runs
// in a fresh copy of the test program.
class GraphicSettingsDeathTest : public ::testing::Test
{
protected:
    // This style starts the test binary again for the child process, where a plain fork would
    // inherit any context made by earlier tests.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GraphicSettingsDeathTest, FrameSlotCountsFrom2To7)
{
    // The parent sees only how the child ends, so the checks are gathered in one flag that becomes
    // the exit code. Counts 7 and 2 are the accepted ends of the range; 1 and 8 lie just outside
    // and must leave the last accepted settings in force.
    EXPECT_EXIT(
        {
            vtest::AssertCapture capture;
            GraphicContextSettings s;
            s.m_numContexts = 7;
            s.m_numTextureSlots[2] = 3;
            GraphicContext::SetSettings(s);
            bool ok = capture.count() == 0 && GraphicContext::GetSettings().m_numContexts == 7 &&
                      GraphicContext::GetSettings().m_numTextureSlots[2] == 3;
            s.m_numContexts = 2;
            GraphicContext::SetSettings(s);
            ok = ok && capture.count() == 0 && GraphicContext::GetSettings().m_numContexts == 2;
            s.m_numContexts = 1;
            GraphicContext::SetSettings(s);
            ok = ok && capture.countExpression("_settings.m_numContexts >= 2") == 1;
            s.m_numContexts = 8;
            GraphicContext::SetSettings(s);
            ok = ok && capture.countExpression("_settings.m_numContexts < 8") == 1;
            // Neither bad count was applied.
            ok = ok && GraphicContext::GetSettings().m_numContexts == 2;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GraphicSettingsDeathTest, SettingsAfterTheFirstContextAreRefused)
{
    // std::exit does not destroy local objects, so the inner block ends the context and then the
    // back end before the exit. The refusal covers the settings as a whole: both the context count
    // and the slot count keep their earlier values.
    EXPECT_EXIT(
        {
            vtest::AssertCapture capture;
            bool ok = true;
            {
                vtest::RecordingGraphicBackend backend;
                GraphicContext context;
                GraphicContextSettings s;
                s.m_numContexts = 3;
                s.m_numCBufferSlots[0] = 12;
                GraphicContext::SetSettings(s);
                ok = capture.countExpression("s_ContextCreated == false") == 1 &&
                     capture.countMessage(
                         "GraphicContext::SetSettings must be called BEFORE creating any GraphicContext") == 1 &&
                     GraphicContext::GetSettings().m_numContexts == 2 &&
                     GraphicContext::GetSettings().m_numCBufferSlots[0] == 4;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
