// The sprite, bitmap, animated-bitmap, batch and filter inspectors and the colour-matrix control,
// driven headless under the sanitisers: every kind drawn with its sections open, viewing leaves
// the node's data as it was, and clicks on the widgets' labels reach the node.

#include "InspectorSupport.h"

#include "r2/Batch.h"
#include "r2/Bitmap.h"
#include "r2/EffectControls.h"
#include "r2/Filter.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"
#include "r2/VertexArray.h"
#include "r2/filter/Bloom.h"
#include "r2/filter/ColorMatrix.h"
#include "r2/filter/Glow.h"
#include "rd/ABitmap.h"
#include "rd/Anon.h"
#include "rd/Pools.h"
#include "rd/Promise.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using vtest::ImGuiHeadless;

// A matrix no inspector would make by itself.
constexpr std::array<float, 16> kStored = {0.5f, 0.1f, 0, 0, 0.2f, 0.6f, 0, 0, 0, 0.3f, 0.7f, 0, 0.05f, 0, 0, 1};

// Gives an empty vector both when the value is missing and when it is of another kind, so a
// comparison with expected floats fails instead of reading through null. The floats are copied
// out, so a result taken earlier stays valid when the sprite's value is later replaced or removed.
std::vector<float> shaderFloats(const r2::Sprite& s, const char* name)
{
    const rd::Anon* v = s.getShaderValue(name);
    if (!v || v->kind != rd::kAnonFloatArray)
        return {};
    return std::vector<float>(v->getFloats(), v->getFloats() + v->getCount());
}

// What a view must not change, as one comparable text.
std::string fingerprint(r2::Node& n)
{
    // The numbers are printed with %f, that is six decimals, so a change smaller than that goes
    // unnoticed. snprintf cuts the text at the buffer's size instead of writing past it.
    char text[512];
    std::snprintf(text, sizeof(text), "%f %f %f %f %f %f %f %u %d %s", n.x, n.y, n.z, n.scaleX, n.scaleY, n.rotation,
                  n.alpha, n.nodeFlags, n.vars.size(), n.name.c_str());
    std::string out = text;
    // The casts here and below are independent of each other, so a node gets the part of every
    // type it derives from, on top of the common fields.
    if (auto* s = dynamic_cast<r2::Sprite*>(&n))
    {
        std::snprintf(text, sizeof(text), " sprite %d %u %d %d %f %f %f %f %d %d", s->shader, s->shaderFlags,
                      s->blendmode, s->texFiltering, s->color.r, s->color.g, s->color.b, s->color.a,
                      s->shaderValues.size(), int(s->useSimpleZ));
        out += text;
        // Of the shader values only the count, the total byte size and the colour matrix floats
        // are recorded. Another value overwritten in place with the same size would not show.
        out += " " + std::to_string(s->shaderValues.byteSize());
        for (float f : shaderFloats(*s, r2::kColorMatrixUniform))
            out += " " + std::to_string(f);
    }
    // The tile may be null, in which case the bitmap is recorded without a tile part.
    if (auto* b = dynamic_cast<r2::Bitmap*>(&n); b && b->tile)
    {
        std::snprintf(text, sizeof(text), " tile %f %f %f %f %f %f", b->tile->x, b->tile->y, b->tile->width,
                      b->tile->height, b->tile->dx, b->tile->dy);
        out += text;
    }
    return out;
}

// Clicks each header and tree label in turn, so the next frames draw those sections open.
void openSections(ImGuiHeadless& gui, const std::vector<std::string>& labels, const std::function<void()>& draw)
{
    // A label can be clicked only once it has been drawn, hence the frame before the loop. For the
    // same reason outer sections must come before the ones inside them. The click results are
    // dropped, so callers check afterwards for a text that only an open section shows.
    gui.windowFrame(draw);
    for (const std::string& label : labels)
        itest::clickText(gui, label, draw);
}

// The caller owns the sprite and deletes it. The flag and the sixteen floats are set together, so
// the inspector finds the colour matrix already switched on with a stored value that it could
// spoil.
r2::Sprite* uberSprite()
{
    auto* s = new r2::Sprite();
    s->useUber();
    s->shaderFlags |= r2::kShaderColorMatrix;
    s->setShaderValue(r2::kColorMatrixUniform, kStored.data(), 16);
    return s;
}

TEST(DrawableInspectorsTest, ViewingAnUberSpriteAndItsGlowKeepsBothMatrices)
{
    // The window is very tall so that the opened sections fit; Dear ImGui skips text that falls
    // outside the visible area.
    ImGuiHeadless gui(1280.0f, 8000.0f);
    r2::Sprite* sprite = uberSprite();
    auto* glow = new r2::filter::Glow();
    glow->matrixMode = true;
    // Cells 1 and 14 lie off the diagonal and their mirror cells 4 and 11 are not set, so a
    // transposed write-back would be caught as well as a reset.
    Vantu::Matrix44 glowMatrix;
    glowMatrix.m[1] = 0.25f;
    glowMatrix.m[14] = 0.5f;
    glow->colorMatrix = glowMatrix;
    sprite->filter = glow;
    // The node it last drew: only then does the glow know whose control to show.
    glow->node = sprite;
    // The controls are counted across the whole run, so the test compares with the count at its
    // start and not with a fixed number.
    const size_t controlsBefore = r2::im::colorMatrixControlCount();
    auto draw = [&] {
        sprite->im();
        glow->im();
    };
    // Taken before the first frame, so changes made while the sections are being opened count too.
    const std::string before = fingerprint(*sprite);
    openSections(gui, {"?Sprite", "?Shader"}, draw);
    // Several frames are drawn because a control that writes its own state back only after the
    // frame that created it would pass a single one.
    for (int i = 0; i < 3; ++i)
        gui.windowFrame(draw);
    EXPECT_TRUE(gui.shows("Color matrix"));
    EXPECT_TRUE(gui.shows("Color R:")) << "a control met first starts in the Matrix mode";
    EXPECT_EQ(fingerprint(*sprite), before);
    EXPECT_EQ(shaderFloats(*sprite, r2::kColorMatrixUniform), std::vector<float>(kStored.begin(), kStored.end()));
    // The fingerprint covers the sprite and not its filter, so the glow's matrix is compared cell
    // by cell.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(glow->colorMatrix.m[i], glowMatrix.m[i]) << i;
    EXPECT_EQ(r2::im::colorMatrixControlCount(), controlsBefore + 2) << "the sprite and its glow edit apart";

    // "Reset" of the sprite's control (drawn first) writes the identity to the sprite only.
    ASSERT_TRUE(itest::clickText(gui, "Reset", draw));
    EXPECT_EQ(shaderFloats(*sprite, r2::kColorMatrixUniform),
              std::vector<float>(r2::ColorMatrixControl::kIdentity.begin(), r2::ColorMatrixControl::kIdentity.end()));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(glow->colorMatrix.m[i], glowMatrix.m[i]) << i;
    // The glow's own "Reset".
    ASSERT_TRUE(itest::clickText(gui, "Reset", draw, 1));
    // The last argument of the click above selects the second "Reset" drawn, counting from 0. The
    // identity has its ones at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(glow->colorMatrix.m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
    // The glow is reachable through sprite->filter, and the test deletes only the sprite.
    delete sprite;
}

TEST(DrawableInspectorsTest, EffectTogglesWriteTheirValues)
{
    ImGuiHeadless gui(1280.0f, 8000.0f);
    auto* sprite = new r2::Sprite();
    sprite->useUber();
    auto draw = [&] { sprite->im(); };
    openSections(gui, {"?Sprite", "?Shader"}, draw);

    ASSERT_TRUE(itest::clickText(gui, "Dithering", draw));
    EXPECT_TRUE(sprite->shaderFlags & r2::kShaderDithering);
    // The pattern has 8 * 8 = 64 entries stored row by row. Index 1 is the second cell of the
    // first row (32) and index 8 the first cell of the second row (48), so a transposed table
    // would fail.
    const std::vector<float> bayer = shaderFloats(*sprite, "uDitherPattern");
    ASSERT_EQ(bayer.size(), 64u);
    EXPECT_EQ(bayer[0], 0.0f);
    EXPECT_EQ(bayer[1], 32.0f);
    EXPECT_EQ(bayer[8], 48.0f);
    EXPECT_EQ(bayer[63], 21.0f);
    // Off again: the pattern is written again and only the bit changes.
    sprite->removeShaderValue("uDitherPattern");
    ASSERT_TRUE(itest::clickText(gui, "Dithering", draw));
    EXPECT_FALSE(sprite->shaderFlags & r2::kShaderDithering);
    EXPECT_EQ(shaderFloats(*sprite, "uDitherPattern").size(), 64u);

    ASSERT_TRUE(itest::clickText(gui, "Dissolve", draw));
    EXPECT_TRUE(sprite->shaderFlags & r2::kShaderDissolve);
    // getShaderValue gives null for a value that was not set, so this is asserted before the value
    // is read.
    ASSERT_NE(sprite->getShaderValue("uDissolveProgress"), nullptr);
    EXPECT_FLOAT_EQ(sprite->getShaderValue("uDissolveProgress")->getFloat(), 0.2f);
    EXPECT_FLOAT_EQ(sprite->getShaderValue("uDissolveZoom")->getFloat(), 30.0f);
    EXPECT_TRUE(gui.shows("Amount"));

    ASSERT_TRUE(itest::clickText(gui, "Vignette", draw));
    // One click sets two bits, so both are masked out and compared at once.
    EXPECT_EQ(sprite->shaderFlags & (r2::kShaderVignette | r2::kShaderRenderRes),
              uint32_t(r2::kShaderVignette | r2::kShaderRenderRes));
    EXPECT_EQ(shaderFloats(*sprite, r2::kVignetteAmountUniform), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(shaderFloats(*sprite, r2::kVignetteColorUniform), (std::vector<float>{0, 0, 0}));
    ASSERT_TRUE(itest::clickText(gui, "Vignette", draw));
    EXPECT_FALSE(sprite->shaderFlags & r2::kShaderVignette) << "unchecking clears the vignette's bit";
    // The second click leaves kShaderRenderRes set, so that bit alone does not tell whether the
    // vignette is on.
    EXPECT_TRUE(sprite->shaderFlags & r2::kShaderRenderRes);

    // Basic: the toggles are hidden and the flags stay.
    const uint32_t flags = sprite->shaderFlags;
    // The shader is switched in code, without a click, so any change of the flags afterwards could
    // only come from drawing the inspector.
    sprite->shader = r2::SF_BASIC;
    gui.windowFrame(draw);
    gui.windowFrame(draw);
    EXPECT_FALSE(gui.shows("Dithering"));
    EXPECT_EQ(sprite->shaderFlags, flags);
    delete sprite;
}

TEST(DrawableInspectorsTest, EveryDrawableKindDrawsOpenAndViewingChangesNothing)
{
    ImGuiHeadless gui(1280.0f, 8000.0f);
    struct Kind
    {
        // Owned by the list: the loop at the end of the test deletes each node.
        r2::Node* node;
        // Labels in the order they are clicked, an outer section before those inside it.
        std::vector<std::string> sections;
        // A text only an open section shows.
        const char* shown;
    };
    const std::vector<std::string> spriteSections = {"?Sprite", "?Shader", "Shader values"};
    std::vector<Kind> kinds;
    kinds.push_back({uberSprite(), spriteSections, "Color R:"});
    auto* bitmap = new r2::Bitmap();
    // A size and pivot of its own give the tile part of the fingerprint values that a reset to
    // defaults would alter.
    bitmap->tile->setSize(16, 8);
    bitmap->tile->setPivot(-4, -2);
    kinds.push_back({bitmap, {"?Bitmap", "?Tile", "?Sprite", "?Shader"}, "Tile info:"});
    auto* animated = new rd::ABitmap();
    animated->groupName = "walk";
    kinds.push_back({animated, {"?Animated Bitmap", "?Tile", "?Sprite"}, "Frame Rate"});
    auto* batch = new r2::Batch();
    // The elements have no tile, so the list must cope with null. The x of 4 set on the second one
    // is the text looked for, which proves that the list is open.
    batch->alloc(nullptr, 2.0);
    batch->alloc(nullptr, 1.0)->x = 4.0f;
    kinds.push_back({batch, {"?Sprite", "?Shader", "?Batch", "BatchElem list"}, "x:  4.00"});
    // Kinds whose own sections come first: the sprite part still follows.
    kinds.push_back({new r2::Graphics(), {"?Graphics", "?Sprite"}, "Tex Filtering"});
    kinds.push_back({new r2::VertexArray(), {"?Sprite"}, "Tex Filtering"});
    // Each filter kind on a node of its own, with its debug panels.
    for (int32_t type = r2::FT_Base; type < r2::kFilterTypeCount; ++type)
    {
        // The loop runs up to kFilterTypeCount, so a type added below that limit is covered
        // without touching the test. The debug switches bring up the panels that hold the expected
        // text.
        auto* n = new r2::Sprite();
        n->filter = r2::makeFilter(type);
        n->filter->debugFilter = true;
        n->filter->debugUseClearColor = true;
        kinds.push_back({n, {"Blur infos"}, "Capture View Matrix"});
    }
    for (const Kind& k : kinds)
    {
        r2::Node* n = k.node;
        auto draw = [&] {
            n->im();
            if (n->filter)
                n->filter->im();
        };
        // Covers the node only: the settings of its filter are not part of the comparison.
        const std::string before = fingerprint(*n);
        openSections(gui, k.sections, draw);
        for (int i = 0; i < 2; ++i)
            gui.windowFrame(draw);
        EXPECT_TRUE(gui.shows(k.shown)) << k.shown;
        EXPECT_EQ(fingerprint(*n), before) << n->getType();
        gui.release(draw);
    }
    // The nodes are deleted after the last one was drawn, so no two kinds share an address during
    // the run.
    for (const Kind& k : kinds)
        delete k.node;
}

TEST(DrawableInspectorsTest, BatchAndBitmapSectionsShowTheirData)
{
    ImGuiHeadless gui(1280.0f, 8000.0f);
    r2::Batch batch;
    // alloc returns the new element, whose x is set in place; y and z stay 0 and appear so in the
    // row checked below.
    batch.alloc(nullptr, 2.0)->x = 3.0f;
    batch.alloc(nullptr, 1.0);
    auto drawBatch = [&] { batch.im(); };
    openSections(gui, {"?Batch", "BatchElem list"}, drawBatch);
    EXPECT_TRUE(gui.shows("Number of elements: 2"));
    // The uneven spaces belong to the text: numbers are padded, so 3 is written as " 3.00".
    EXPECT_TRUE(gui.shows("x:  3.00  y:  0.00 z:  0.00"));

    r2::Bitmap bitmap;
    bitmap.tile->setSize(20, 10);
    auto drawBitmap = [&] { bitmap.im(); };
    openSections(gui, {"?Bitmap", "?Tile"}, drawBitmap);
    EXPECT_TRUE(gui.shows("Tile info:"));
    EXPECT_TRUE(gui.shows("No Texture !!!"));
    EXPECT_TRUE(gui.shows("pivot - ratio ()"));
    // "Flip X" mirrors the tile about the origin.
    const double dxBefore = bitmap.tile->dx;
    ASSERT_TRUE(itest::clickText(gui, "Flip X", drawBitmap));
    // Checks only that the offset moved, not its new value.
    EXPECT_NE(bitmap.tile->dx, dxBefore);
}

TEST(DrawableInspectorsTest, SwitchingAFilterOffDropsItsResultAndShowsNothingElseThatFrame)
{
    ImGuiHeadless gui(1280.0f, 8000.0f);
    r2::Filter filter;
    filter.mode = r2::FM_Static;
    // The result is a tile on the stack, so switching the filter off may only forget the pointer;
    // deleting the tile would be an error.
    r2::Tile stale;
    filter.result = &stale;
    filter.count = 2;
    auto draw = [&] { filter.im(); };
    gui.windowFrame(draw);
    EXPECT_TRUE(gui.shows("Render to backbuffer"));
    EXPECT_TRUE(gui.shows("Static"));
    ASSERT_TRUE(itest::clickText(gui, "enabled", draw));
    EXPECT_FALSE(filter.enabled);
    EXPECT_EQ(filter.result, nullptr);
    EXPECT_EQ(filter.count, 0) << "a static filter makes its result again once re-enabled";
    // True although the filter is off at this point, so the answer does not tell whether the
    // filter is enabled.
    EXPECT_TRUE(filter.needsProcess());
    gui.windowFrame(draw);
    EXPECT_TRUE(gui.shows("Render to backbuffer")) << "the next frame shows the settings again";
}

TEST(DrawableInspectorsTest, BloomPresetsChangeOnlyTheirFields)
{
    ImGuiHeadless gui(1280.0f, 8000.0f);
    r2::filter::Bloom bloom;
    // The first three fields are outside the preset and must survive the click. mul belongs to the
    // preset, so its alpha must go from 0.5 to 1.
    bloom.settings.doPad = false;
    bloom.settings.skipColorPass = true;
    bloom.settings.blurFilter = r2::TF_NEAREST;
    bloom.settings.mul = r::Color(0.5f, 0.5f, 0.5f, 0.5f);
    auto draw = [&] { bloom.im(); };
    gui.windowFrame(draw);
    ASSERT_TRUE(itest::clickText(gui, "abused", draw));
    EXPECT_EQ(bloom.settings.dx, 64.0f);
    EXPECT_EQ(bloom.settings.dy, 64.0f);
    // 1.33 and 0.33 have no exact float form and are compared with a tolerance; 64, 16 and 1 are
    // exact.
    EXPECT_FLOAT_EQ(bloom.settings.offsetScale, 1.33f);
    EXPECT_EQ(bloom.settings.intensity, 16.0f);
    EXPECT_FLOAT_EQ(bloom.settings.pass, 0.33f);
    EXPECT_EQ(bloom.settings.mul.a, 1.0f);
    EXPECT_FALSE(bloom.settings.doPad);
    EXPECT_TRUE(bloom.settings.skipColorPass);
    EXPECT_EQ(bloom.settings.blurFilter, r2::TF_NEAREST);
}

TEST(DrawableInspectorsTest, ColorMatrixControlKeepsStoredMatricesUntilEdited)
{
    ImGuiHeadless gui(1280.0f, 8000.0f);
    // Made from a matrix, in the HSV mode: viewing must not recompute it from hue 0.
    Vantu::Matrix44 m;
    m.m[2] = 0.75f;
    r2::filter::ColorMatrix filter(m);
    // A copy of the control's own matrix and not of m, so the test is about viewing and not about
    // how the constructor takes the matrix over.
    const auto stored = filter.ctrl.matrix;
    auto drawFilter = [&] { filter.im(); };
    for (int i = 0; i < 3; ++i)
        gui.windowFrame(drawFilter);
    EXPECT_EQ(filter.ctrl.matrix, stored);

    // The per-object form: nothing reported on the first frame, then Reset is a change.
    std::array<float, 16> object = kStored;
    // Counts the frames on which the control reports a change. The id 991 stands for the edited
    // object and stays the same, so all the frames talk to one control, which edits the sixteen
    // floats in place.
    int changes = 0;
    auto drawObject = [&] { changes += r2::im::colorMatrixControlFor(991, object.data()) ? 1 : 0; };
    for (int i = 0; i < 3; ++i)
        gui.windowFrame(drawObject);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(object, kStored);
    ASSERT_TRUE(itest::clickText(gui, "Reset", drawObject));
    // Exactly one: a control that went on reporting after the click would make its caller treat
    // each frame as an edit.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(object, r2::ColorMatrixControl::kIdentity);
}

TEST(DrawableInspectorsTest, ControlSourceTextRebuildsEachMode)
{
    r2::ColorMatrixControl c;
    c.mode = r2::ColorMatrixMode::Colorize;
    c.tint = r::Color(1.0f, 0.5f, 0.0f, 1.0f);
    // Colorize writes only the ratios and the tint, and leaves out hue, sat and val. The ratios
    // 0.8 and 0.2 are defaults, as the test never sets them.
    EXPECT_EQ(c.sourceText(), "r2::ColorMatrixControl ctrl;\n"
                              "ctrl.mode = r2::ColorMatrixMode::Colorize;\n"
                              "ctrl.ratioNew = 0.800000f;\n"
                              "ctrl.ratioOld = 0.200000f;\n"
                              "ctrl.tint = r::Color( 1.000000,0.500000,0.000000,1.000000 );\n"
                              "ctrl.sync({obj});\n");
    // The same control is used again, so the tint set for Colorize appears here too: the HSV text
    // holds the ratios and tint besides its own three fields.
    c.mode = r2::ColorMatrixMode::HSV;
    c.hue = 90.0f;
    EXPECT_EQ(c.sourceText(), "r2::ColorMatrixControl ctrl;\n"
                              "ctrl.mode = r2::ColorMatrixMode::HSV;\n"
                              "ctrl.hue = 90.000000f;\n"
                              "ctrl.sat = 1.000000f;\n"
                              "ctrl.val = 1.000000f;\n"
                              "ctrl.ratioNew = 0.800000f;\n"
                              "ctrl.ratioOld = 0.200000f;\n"
                              "ctrl.tint = r::Color( 1.000000,0.500000,0.000000,1.000000 );\n"
                              "ctrl.sync({obj});\n");
    // Setting the mode, hue and tint fields did not recompute the matrix, so it still begins with
    // 1, 0 and ends with 0, 1. Only these two ends of the text are checked.
    c.mode = r2::ColorMatrixMode::Matrix;
    const std::string matrix = c.sourceText();
    EXPECT_NE(matrix.find("ctrl.matrix = { 1.000000f, 0.000000f,"), std::string::npos) << matrix;
    EXPECT_NE(matrix.find("0.000000f, 1.000000f };\n"), std::string::npos) << "the 16 floats, not an empty text";
}

TEST(DrawableInspectorsTest, ChosenFilesMustLieBelowTheDataFolder)
{
    // The working directory plays the data folder here. generic_string gives forward slashes on
    // each platform, so the cases can be built by appending.
    const std::string cwd = std::filesystem::current_path().generic_string();
    struct Case
    {
        std::string chosen;
        bool accepted;
        const char* relative;
    };
    // "tex/../b.png" is reduced to "b.png" before the test for the folder. "/../outside.png"
    // begins with the folder's text yet leads out of it, so comparing the beginnings of the raw
    // strings would not do. The folder itself is refused as well.
    const Case cases[] = {
        {cwd + "/tex/a.png", true, "tex/a.png"},
        {cwd + "/tex/../b.png", true, "b.png"},
        {cwd + "/../outside.png", false, ""},
        {"/definitely/not/here/a.png", false, ""},
        {cwd, false, ""},
    };
    for (const Case& c : cases)
    {
        // The starting text shows that a refused path leaves the output untouched instead of
        // clearing it.
        std::string out = "kept";
        EXPECT_EQ(r2::im::dataRelativePath(c.chosen, out), c.accepted) << c.chosen;
        EXPECT_EQ(out, c.accepted ? std::string(c.relative) : std::string("kept")) << c.chosen;
    }
}

TEST(DrawableInspectorsTest, PicksReachOnlyLiveNodesAndReplaceTheOtherSource)
{
    r2::Tile picked;
    picked.setSize(12, 6);
    {
        r2::Bitmap bitmap;
        bitmap.vars.setString(r2::kBitmapPathKey, "old.png");
        rd::Promise* p = r2::im::pickSpriteTile(&bitmap);
        // The promise carries its value as std::any, which gives it back only as the exact type
        // put in, so a non-const r2::Tile pointer is passed.
        p->resolve(std::any(&picked));
        EXPECT_EQ(bitmap.tile->width, 12.0);
        EXPECT_FALSE(bitmap.vars.has(r2::kBitmapPathKey)) << "the tile is the source now";
    }
    // Gone before the pick resolves.
    auto* gone = new r2::Bitmap();
    rd::Promise* late = r2::im::pickSpriteTile(gone);
    delete gone;
    // There is nothing to compare: resolving must simply do nothing. Writing to the deleted bitmap
    // would be a use after free, which the sanitisers report.
    late->resolve(std::any(&picked));

    // Handed out again by its pool: the next owner is left alone.
    r2::Bitmap* pooled = r2::Bitmap::fromPool();
    // Comparing addresses would not be enough for pooled nodes, since a pool may hand out the same
    // object again. The watch must give null once the node was destroyed, even if its memory is in
    // use by a new owner.
    r2::im::NodeWatch watch(pooled);
    EXPECT_EQ(watch.get(), pooled);
    pooled->destroy();
    r2::Bitmap* again = r2::Bitmap::fromPool();
    EXPECT_EQ(watch.get(), nullptr);
    again->destroy();

    r2::Tile target;
    // This form writes to a bare tile and not to a node, so target has to be alive when the
    // promise resolves.
    r2::im::pickTileRef(&target)->resolve(std::any(&picked));
    EXPECT_EQ(target.width, 12.0);
}

} // namespace
