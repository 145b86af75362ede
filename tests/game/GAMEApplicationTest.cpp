/*
 * Checks how command-line words become an option map, and which settings an application reports
 * after construction. The parser tests feed argument lists through a small helper and compare
 * whole maps, so an extra key fails as surely as a missing one. The settings test builds one real
 * application, then reads global graphic and file state, and expects no captured assert by the
 * end.
 */
#include "game/GAMEApplication.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

GAMEApplication::Options parse(std::vector<const char*> args)
{
    // The table rows hold only the user's words, so the program name goes in front to fill
    // argv[0], as it would in main.
    args.insert(args.begin(), "vantu");
    GAMEApplication::Options options;
    GAMEApplication::parseCommandLine(static_cast<int>(args.size()), args.data(), options);
    return options;
}

TEST(GAMEApplicationCommandLine, OptionsTable)
{
    using Options = GAMEApplication::Options;
    struct Case
    {
        const char* name;
        std::vector<const char*> args;
        Options expected;
    };
    // A two-dash key takes the next word even if it starts with a dash, so "--x -y" expects x =
    // "-y".
    const Case cases[] = {
        {"no arguments", {}, {}},
        {"one dash", {"-game"}, {{"game", ""}}},
        {"first value wins", {"--tool", "x", "--tool", "y"}, {{"tool", "x"}}},
        {"two dashes last", {"--name"}, {{"-name", ""}}},
        {"valueless first", {"-a", "--a", "v"}, {{"a", ""}}},
        {"value that looks like a key", {"--x", "-y"}, {{"x", "-y"}}},
        {"lone dash", {"-"}, {{"", ""}}},
        {"plain words ignored", {"word", "--k", "v", "other"}, {{"k", "v"}}},
        {"case kept", {"-Game", "-game"}, {{"Game", ""}, {"game", ""}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.args), c.expected) << c.name;

    // The windowed entry passes no arguments at all.
    Options none;
    GAMEApplication::parseCommandLine(0, nullptr, none);
    EXPECT_TRUE(none.empty());
}

TEST(GAMEApplication, GameSettings)
{
    // Built before the application, so the capture is already there while the constructor runs.
    vtest::AssertCapture capture;
    GAMEApplication app;
    EXPECT_STREQ(app.getName(), "Kelvarrock - Editor");
    EXPECT_EQ(app.getTargetFrameMs(), 16);
    EXPECT_EQ(app.getMaxFrameMs(), 100);
    int32_t major = 0, minor = 0;
    Vantu::OGLGraphicContext::GetContextVersion(major, minor);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 1);
    const Vantu::GraphicContextSettings& settings = Vantu::GraphicContext::GetSettings();
    EXPECT_EQ(settings.m_numContexts, 2);
    EXPECT_EQ(settings.m_numTextureSlots[2], 1);
    EXPECT_EQ(settings.m_numRWBufferSlots[0], 1);
    EXPECT_EQ(settings.m_numRWBufferSlots[2], 1);

    Vantu::Application::setDataPath("res/");
    // Fatal on null, because the next line dereferences the singleton.
    ASSERT_NE(Vantu::FileMgr::getSingleton(), nullptr);
    EXPECT_EQ(Vantu::FileMgr::getSingleton()->getBasePath(), "res/");
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
