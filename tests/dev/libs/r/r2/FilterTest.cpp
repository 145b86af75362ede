// Filters without a GPU: the kinds a stored type id makes, tap counts and the blur's padding,
// the glow's colour matrix, the colour-matrix filter's source, the records of every kind (and
// stored values out of range), and clones.

#include "r2/BlurPass.h"
#include "r2/Filter.h"
#include "r2/filter/Bloom.h"
#include "r2/filter/Blur.h"
#include "r2/filter/ColorMatrix.h"
#include "r2/filter/Copy.h"
#include "r2/filter/Glow.h"
#include "r2/filter/Layer.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rd/ColorLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace r2;

// Both helpers go through the path node, then filter, because a kind may write keys into the
// enclosing object as well as its own; a bare filter object would lose those. They are static and
// keep no state, so a test can chain read(back, write(original)).
class FilterTest : public rtest::FrameHarness
{
protected:
    // The filter written into the object "node" under the key "filter", as compact JSON.
    static std::string write(Filter& f)
    {
        Vantu::JWriter w;
        if (w.beginObject("node"))
        {
            f.serialize(w, "filter");
            w.endObject("node", false);
        }
        std::string out;
        // A non-fatal check, since the fatal macros return without a value and cannot be used in a
        // function that returns a string. A failed write still returns the text so far.
        EXPECT_TRUE(w.toString(out, false));
        return out;
    }
    static void read(Filter& f, const std::string& text)
    {
        Vantu::JsonDocument doc;
        // A parse failure leaves only this helper, not the calling test, which goes on with the
        // filter untouched and then fails on its own checks.
        ASSERT_TRUE(Vantu::parseJson(doc, text)) << text;
        Vantu::JReader r(doc);
        if (r.beginObject("node"))
        {
            // The same call name as in write, with a reader instead of a writer; the key must
            // match the one used there or nothing is found.
            f.serialize(r, "filter");
            r.endObject("node", false);
        }
    }
};

TEST_F(FilterTest, StoredTypeIdsMakeTheirKindsAndUnknownOnesNothing)
{
    struct Case
    {
        int32_t type;
        bool layer;
    };
    const Case cases[] = {{FT_Base, false},  {FT_Layer, true},       {FT_Blur, false}, {FT_Glow, false},
                          {FT_Bloom, false}, {FT_ColorMatrix, true}, {FT_Copy, false}};
    for (const Case& c : cases)
    {
        // The caller owns what makeFilter and clone return, so both go straight into a unique_ptr.
        std::unique_ptr<Filter> f(makeFilter(c.type));
        ASSERT_NE(f, nullptr) << c.type;
        EXPECT_EQ(f->type, c.type);
        EXPECT_EQ(f->isLayer(), c.layer) << c.type;
        std::unique_ptr<Filter> copy(f->clone(nullptr));
        EXPECT_EQ(copy->type, c.type);
        EXPECT_EQ(copy->isLayer(), c.layer);
        // The type field and isLayer() could agree even if a derived filter were cloned as a plain
        // Filter; typeid compares the dynamic classes and catches that.
        EXPECT_EQ(typeid(*copy), typeid(*f)) << "a clone is of the same kind";
    }
    // The list needs a single element type, hence the cast of the enumerator. An unknown id gives
    // null rather than a base filter, so code that loads stored ids has to check the result.
    for (int32_t bad : {int32_t(FT_None), -1, 8, 65536})
        EXPECT_EQ(makeFilter(bad), nullptr) << bad;

    // Layer, Copy and their kinds are named "Layer#" and a fresh id; the base is not.
    filter::Layer a, b;
    filter::Blur blur;
    // Only the six characters of the prefix are compared, because the id after them differs from
    // one object to the next.
    EXPECT_EQ(std::strncmp(a.name.c_str(), "Layer#", 6), 0);
    EXPECT_EQ(std::strncmp(blur.name.c_str(), "Layer#", 6), 0);
    EXPECT_STRNE(a.name.c_str(), b.name.c_str());
    EXPECT_STREQ(Filter().name.c_str(), "");
}

TEST_F(FilterTest, TapCountsAndTheBlursPadding)
{
    // The counts are odd, so there is a centre tap with equal numbers on both sides. They do not
    // follow 3n + 1 beyond small sizes: 100 gives 309, not 301.
    EXPECT_EQ(blurTaps(4), 13);
    EXPECT_EQ(blurTaps(8), 25);
    EXPECT_EQ(blurTaps(82), 253);
    EXPECT_EQ(blurTaps(100), 309) << "the padding's taps are not clamped";
    // The pass stops at 253, the count that size 82 gives, while the padding goes on growing with
    // the size.
    EXPECT_EQ(blurPassTaps(100), 253) << "a pass is";
    // Zero and negative sizes fall back to the centre tap alone, never to an empty or negative
    // count.
    EXPECT_EQ(blurTaps(0), 1);
    EXPECT_EQ(blurTaps(-3), 1);

    struct Case
    {
        float x, y, offsetScale, divider;
        int32_t pad;
    };
    // The expected paddings fit 1.5 x taps of the larger axis x spacing x divider, cut to an
    // integer at the end. Size 4 has 13 taps: 19.5 gives 19, and doubling the spacing or the
    // divider gives 39, not 38. Size 8 has 25 taps: 37.5 gives 37. Size (0, 0) is a case of its
    // own: one tap would still give 1, but nothing is blurred, so the padding is 0.
    const Case cases[] = {
        {4, 4, 1, 1, 19},
        {4, 8, 1, 1, 37},
        {4, 0, 1, 1, 19},
        {0, 0, 1, 1, 0},
        {4, 4, 2, 1, 39},
        {4, 4, 1, 2, 39},
        // A divider below 1 counts as 1; a negative spacing reaches nowhere.
        {4, 4, 1, 0, 19},
        {4, 4, -1, 1, 0},
    };
    for (const Case& c : cases)
    {
        filter::Blur f;
        // Set before setParams, which computes the padding from the divider as it stands at that
        // moment.
        f.resolutionDivider = c.divider;
        f.setParams(Vantu::Vector2(c.x, c.y), c.offsetScale, TF_LINEAR);
        EXPECT_EQ(f.pad, c.pad) << c.x << "," << c.y << " spacing " << c.offsetScale << " divider " << c.divider;
        EXPECT_EQ(f.texFilter, TF_LINEAR);
    }
    // The constructor computes the padding too, so a blur that never saw setParams is already
    // padded.
    filter::Blur defaults;
    EXPECT_EQ(defaults.pad, 19);

    // Stored sizes are outside data: the padding stays a texture size.
    filter::Blur huge;
    // The product of these two exceeds the float range and becomes infinite, and converting such a
    // value to an integer is undefined in C++. The bound therefore has to be applied before the
    // conversion.
    huge.setParams(Vantu::Vector2(1e30f, 4), 1e30f, TF_NEAREST);
    EXPECT_GT(huge.pad, 0);
    EXPECT_LE(huge.pad, 1 << 16);
}

TEST_F(FilterTest, TheGlowColourMatrix)
{
    // Without the matrix mode, the colour sits in the last column of a row-major matrix, so the
    // output depends on the source's alpha alone.
    filter::Glow g;
    g.glowColor = r::Color(1.0f, 0.5f, 0.0f, 0.5f);
    g.intensity = 8.0f;
    const std::array<float, 16> m = g.glowMatrix();
    for (int i = 0; i < 16; ++i)
    {
        // Red is 1 x 0.5 x 8 = 4 and green 0.5 x 0.5 x 8 = 2: colour times its alpha times
        // intensity. Blue, at index 11, is 0 because the colour has none. Alpha stays 0.5, without
        // the intensity.
        const float expected = i == 3 ? 4.0f : i == 7 ? 2.0f : i == 15 ? 0.5f : 0.0f;
        EXPECT_FLOAT_EQ(m[size_t(i)], expected) << i;
    }
    // The matrix mode sends the matrix transposed.
    g.matrixMode = true;
    // Each element holds its own index, so a value read back tells where it came from: index 14 is
    // row 3, column 2, and must hold 11, from row 2, column 3.
    for (int i = 0; i < 16; ++i)
        g.colorMatrix.m[i] = float(i);
    const std::array<float, 16> t = g.glowMatrix();
    EXPECT_FLOAT_EQ(t[1], 4.0f);
    EXPECT_FLOAT_EQ(t[4], 1.0f);
    EXPECT_FLOAT_EQ(t[14], 11.0f);

    // The two flags are stored independently; setting one does not clear the other here.
    filter::Glow both(Vantu::Vector2(2, 2), r::Color(0, 1, 0, 1), 1.0f, TF_NEAREST, true, true);
    EXPECT_TRUE(both.knockout);
    EXPECT_TRUE(both.internal);
    EXPECT_EQ(both.pad, 10);
}

// matrixSource is a plain pointer, either to the filter's own control or to an array that belongs
// to someone else. A clone must tell the two apart: copying the pointer blindly would leave it
// aimed at the original's control, dangling once the original is deleted.
TEST_F(FilterTest, TheColourMatrixSourceFollowsItsOwnerThroughClones)
{
    filter::ColorMatrix own;
    EXPECT_EQ(own.ctrl.mode, ColorMatrixMode::Matrix);
    EXPECT_TRUE(own.ownsMatrixSource());
    std::unique_ptr<Filter> ownCopy(own.clone(nullptr));
    auto* c = dynamic_cast<filter::ColorMatrix*>(ownCopy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->matrixSource, c->ctrl.matrix.data()) << "its own control, not the source's";

    const float external[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The filter keeps this address and does not copy the values, so the array must outlive every
    // use by the filter and by its clones.
    own.setMatrixSource(external);
    std::unique_ptr<Filter> sharedCopy(own.clone(nullptr));
    EXPECT_EQ(dynamic_cast<filter::ColorMatrix*>(sharedCopy.get())->matrixSource, external);

    // setHSV stores the colour library's matrix transposed and asks for new results.
    own.count = 2;
    own.setHSV(90.0f, 0.5f, 1.0f);
    Vantu::Matrix44 hsv;
    rd::ColorLib::colorHSV(hsv, 90.0f, 0.5f, 1.0f);
    for (int r = 0; r < 4; ++r)
    {
        // Row and column change places between the two sides: element 3 of the control is element
        // 12 of the library's matrix.
        for (int col = 0; col < 4; ++col)
            EXPECT_FLOAT_EQ(own.ctrl.matrix[size_t(4 * r + col)], hsv.m[4 * col + r]);
    }
    EXPECT_EQ(own.count, 0);
}

// The stored numbers are exact in binary, such as 0.25 and 1.5, so exact comparison is enough and
// a difference means a lost or misplaced field.
TEST_F(FilterTest, RecordsOfEveryKindReadBack)
{
    filter::Blur blur(Vantu::Vector2(6, 2), 1.5f, TF_LINEAR);
    blur.mode = FM_Static;
    blur.enabled = false;
    filter::Blur blurBack;
    read(blurBack, write(blur));
    EXPECT_EQ(blurBack.size.x, 6.0f);
    EXPECT_EQ(blurBack.size.y, 2.0f);
    EXPECT_EQ(blurBack.offsetScale, 1.5f);
    EXPECT_EQ(blurBack.texFilter, TF_LINEAR);
    EXPECT_EQ(blurBack.mode, FM_Static);
    EXPECT_FALSE(blurBack.enabled);
    EXPECT_EQ(blurBack.pad, blur.pad) << "the padding follows what was read";

    filter::Glow glow(Vantu::Vector2(3, 3), r::Color(0.25f, 0.5f, 1.0f, 1.0f), 1.0f, TF_NEAREST, true, false);
    glow.matrixMode = true;
    glow.colorMatrix.m[1] = 0.5f;
    glow.glowColorBlit = r::Color(1, 1, 1, 0.5f);
    glow.compositingFilter = TF_LINEAR;
    const std::string text = write(glow);
    // The glow's own keys sit beside the filter's object, in the node's.
    EXPECT_NE(text.find("\"filter\":{"), std::string::npos) << text;
    // The closing brace directly before the key shows that the filter's object has ended. This
    // relies on compact output and on knockout being the first of the glow's own keys.
    EXPECT_NE(text.find("},\"knockout\":true"), std::string::npos) << text;
    filter::Glow glowBack;
    read(glowBack, text);
    EXPECT_TRUE(glowBack.knockout);
    EXPECT_FALSE(glowBack.internal);
    EXPECT_TRUE(glowBack.matrixMode);
    EXPECT_EQ(glowBack.glowColor.b, 1.0f);
    EXPECT_EQ(glowBack.glowColorBlit.a, 0.5f);
    EXPECT_EQ(glowBack.colorMatrix.m[1], 0.5f);
    EXPECT_EQ(glowBack.compositingFilter, TF_LINEAR);
    EXPECT_EQ(glowBack.size.x, 3.0f);
    // Comparing whole records also covers saved fields that have no check of their own above.
    EXPECT_EQ(write(glowBack), text) << "written again, the same record";

    filter::ColorMatrix cm;
    cm.ctrl.mode = ColorMatrixMode::Colorize;
    cm.ctrl.hue = 30.0f;
    cm.ctrl.tint = r::Color(0.5f, 0.25f, 1.0f, 1.0f);
    // The matrix is saved even though the mode is Colorize, so switching the mode later does not
    // lose it.
    cm.ctrl.matrix[2] = 0.75f;
    filter::ColorMatrix cmBack;
    read(cmBack, write(cm));
    EXPECT_EQ(cmBack.ctrl.mode, ColorMatrixMode::Colorize);
    EXPECT_EQ(cmBack.ctrl.hue, 30.0f);
    EXPECT_EQ(cmBack.ctrl.tint.g, 0.25f);
    EXPECT_EQ(cmBack.ctrl.matrix[2], 0.75f);
    EXPECT_EQ(write(cmBack), write(cm));

    filter::Bloom bloom;
    bloom.settings.dx = 3.0f;
    bloom.settings.lum = Vantu::Vector3(0.25f, 0.5f, 0.25f);
    bloom.settings.skipColorPass = true;
    bloom.settings.doPad = false;
    bloom.settings.blurFilter = TF_NEAREST;
    bloom.settings.mul = r::Color(1, 0.5f, 0.25f, 1);
    bloom.settings.intensity = 2.0f;
    const std::string bloomText = write(bloom);
    // The quotes around the name make it match a whole key, not part of a longer one. The search
    // covers the whole text, so it proves presence, not position.
    for (const char* key : {"dx", "dy", "lum", "pass", "skipBloomPass", "skipColorPass", "doPad", "blurFilter",
                            "renderFilter", "offsetScale", "mul", "intensity"})
        EXPECT_NE(bloomText.find(std::string("\"") + key + "\""), std::string::npos) << key;
    filter::Bloom bloomBack;
    read(bloomBack, bloomText);
    EXPECT_EQ(bloomBack.settings.dx, 3.0f);
    EXPECT_EQ(bloomBack.settings.lum.y, 0.5f);
    EXPECT_TRUE(bloomBack.settings.skipColorPass);
    EXPECT_FALSE(bloomBack.settings.doPad);
    EXPECT_EQ(bloomBack.settings.blurFilter, TF_NEAREST);
    EXPECT_EQ(bloomBack.settings.mul.b, 0.25f);
    EXPECT_EQ(bloomBack.settings.intensity, 2.0f);
    EXPECT_EQ(write(bloomBack), bloomText);

    filter::Copy copy;
    copy.texFilter = TF_ANISOTROPIC;
    filter::Copy copyBack;
    read(copyBack, write(copy));
    EXPECT_EQ(copyBack.texFilter, TF_ANISOTROPIC);
}

TEST_F(FilterTest, StoredValuesOutOfRangeKeepTheField)
{
    struct Case
    {
        const char* json;
        int32_t mode, texFilter, type;
    };
    // The first two rows go past either end of the ranges, and the fields keep what a new Layer
    // has. The third has valid values, which must be taken, and a foreign type, which must not:
    // changing it would make the id disagree with the class.
    const Case cases[] = {
        {R"({"node":{"filter":{"mode":7,"texFilter":99}}})", FM_Dynamic, TF_NEAREST, FT_Layer},
        {R"({"node":{"filter":{"mode":-1,"texFilter":-5}}})", FM_Dynamic, TF_NEAREST, FT_Layer},
        {R"({"node":{"filter":{"mode":0,"texFilter":3,"type":5}}})", FM_Static, TF_INHERIT, FT_Layer},
    };
    for (const Case& c : cases)
    {
        filter::Layer f;
        read(f, c.json);
        EXPECT_EQ(f.mode, c.mode) << c.json;
        EXPECT_EQ(f.texFilter, c.texFilter) << c.json;
        EXPECT_EQ(f.type, c.type) << "the kind's own type stays: " << c.json;
    }
    filter::Glow g;
    // The glow's key is beside the filter's object, matching where the glow writes it; the bloom's
    // keys below are inside that object.
    read(g, R"({"node":{"filter":{},"compositingFilter":42}})");
    EXPECT_EQ(g.compositingFilter, TF_NEAREST);
    filter::Bloom b;
    read(b, R"({"node":{"filter":{"blurFilter":9,"renderFilter":-2}}})");
    EXPECT_EQ(b.settings.blurFilter, TF_LINEAR);
    EXPECT_EQ(b.settings.renderFilter, TF_LINEAR);
}

TEST_F(FilterTest, ClonesCopyWhatTheKindSaves)
{
    filter::Glow g(Vantu::Vector2(5, 1), r::Color(0, 0, 1, 1), 2.0f, TF_LINEAR, false, true);
    g.intensity = 30.0f;
    g.renderToBackbuffer = false;
    // A deliberately wrong padding: a clone that copied the field would show 3 instead of the
    // value computed from size 5 and spacing 2.
    g.pad = 3;
    g.compositingFilter = TF_LINEAR;
    std::unique_ptr<Filter> copy(g.clone(nullptr));
    auto* c = dynamic_cast<filter::Glow*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size.x, 5.0f);
    EXPECT_EQ(c->offsetScale, 2.0f);
    EXPECT_TRUE(c->internal);
    EXPECT_EQ(c->glowColor.b, 1.0f);
    EXPECT_EQ(c->compositingFilter, TF_LINEAR);
    EXPECT_EQ(c->texFilter, TF_LINEAR);
    EXPECT_EQ(c->intensity, 8.0f) << "the intensity is not copied";
    EXPECT_TRUE(c->renderToBackbuffer) << "nor the base's drawing switches";
    EXPECT_EQ(c->pad, 51) << "the padding is computed again from size and spacing";

    filter::Bloom b;
    b.settings.dy = 2.0f;
    std::unique_ptr<Filter> bc(b.clone(nullptr));
    // The bloom's settings travel with the clone, unlike the glow's intensity.
    EXPECT_EQ(dynamic_cast<filter::Bloom*>(bc.get())->settings.dy, 2.0f);
}

} // namespace
