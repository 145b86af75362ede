// The driver-bug list matched against renderer and version texts: only the affected llvmpipe
// versions get the fence workaround; other renderers, other Mesa versions and texts of another
// shape keep the plain path.

#include "shared/opengl/1-graphics/OGLDriverWorkarounds.h"

#include <gtest/gtest.h>

namespace {

using Vantu::MesaVersion;
using Vantu::OGLDriverWorkarounds;
using Vantu::OGLWorkaround;

// An affected driver must yield exactly this mask. The 0 in the other rows means no workaround bit
// at all, because the comparison is for equality.
constexpr uint32_t kFinish = OGLDriverWorkarounds::bit(OGLWorkaround::kFinishBeforeTargetChange);

TEST(OGLDriverWorkarounds, MatchesTheAffectedRendererAndVersionsOnly)
{
    struct Case
    {
        const char* renderer;
        const char* version;
        uint32_t expected;
    };
    // The rows step around the match one property at a time: 22.3 with patch 0, 6 or 9 hits, while
    // 22.2.5 just below and 23.0.0 just above miss. The Radeon text also contains LLVM 15.0.6, so
    // a search for LLVM alone would match it wrongly.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6", kFinish},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.0", kFinish},
        {"llvmpipe (LLVM 15.0.6, 128 bits)", "3.1 Mesa 22.3.9-1~bpo", kFinish},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.2.5", 0},
        {"llvmpipe (LLVM 16.0.6, 256 bits)", "4.5 (Core Profile) Mesa 23.0.0", 0},
        {"llvmpipe (LLVM 17.0.6, 256 bits)", "4.5 (Core Profile) Mesa 24.2.8-1", 0},
        {"softpipe", "3.3 (Core Profile) Mesa 22.3.6", 0},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", "4.6 (Core Profile) Mesa 22.3.6", 0},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", "4.6.0 NVIDIA 525.147.05", 0},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile)", 0},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa x.3", 0},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "", 0},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", nullptr, 0},
        {nullptr, "4.5 (Core Profile) Mesa 22.3.6", 0},
    };
    // Either text may be null here, and streaming a null char pointer is undefined, so the message
    // puts a word in its place.
    for (const Case& c : cases)
        EXPECT_EQ(OGLDriverWorkarounds::match(c.renderer, c.version), c.expected)
            << (c.renderer ? c.renderer : "(null)") << " / " << (c.version ? c.version : "(null)");
}

TEST(OGLDriverWorkarounds, ReadsMesaVersionsWithAndWithoutPatchAndSuffix)
{
    MesaVersion v;
    ASSERT_TRUE(OGLDriverWorkarounds::parseMesaVersion("4.5 (Core Profile) Mesa 22.3.6", &v));
    EXPECT_EQ(v, (MesaVersion{22, 3, 6}));
    ASSERT_TRUE(OGLDriverWorkarounds::parseMesaVersion("4.6 (Core Profile) Mesa 23.1.0-devel (git-1234)", &v));
    EXPECT_EQ(v, (MesaVersion{23, 1, 0}));
    ASSERT_TRUE(OGLDriverWorkarounds::parseMesaVersion("3.3 Mesa 22.3", &v));
    // A version without a patch number reads as patch 0.
    EXPECT_EQ(v, (MesaVersion{22, 3, 0}));
    // Refused texts leave the output as it was.
    for (const char* bad :
         {"4.5 Mesa 22.", "4.5 Mesa 22.3.", "4.5 Mesa .3.6", "4.6.0 NVIDIA 525.147.05", "4.5 Mesa 99999999999.1.0"})
    {
        // A parser that stored the major number of "4.5 Mesa 22.3." before refusing it would show
        // here as 22, 2, 3.
        MesaVersion kept{1, 2, 3};
        // 99999999999 does not fit in 32 bits and has to be refused instead of wrapping to some
        // smaller major number.
        EXPECT_FALSE(OGLDriverWorkarounds::parseMesaVersion(bad, &kept)) << bad;
        EXPECT_EQ(kept, (MesaVersion{1, 2, 3})) << bad;
    }
}

} // namespace
