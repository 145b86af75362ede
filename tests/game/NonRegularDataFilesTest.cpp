// Every loader of the game's data, given a pipe, a folder or a device where its file should be:
// each says "not a regular file" of it, never waits on the pipe, and the program goes on. One
// table of loaders by kinds of what stands in the file's place; each case runs in a child
// process with a time bound, so a loader that blocks fails its case instead of the run.

#include "engine_cpp/1-graphics/ShaderDescription.h"
#include "engine_cpp/1-files/FilesFixture.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "engine_win32/1-texts/WinTextMgr.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "game/Map.h"
#include "highlevel_cpp/1-lua/LuaScript.h"
#include "highlevel_cpp/10-debug/AssertConfig.h"
#include "highlevel_cpp/2-fonts/FontResource.h"
#include "r2/Node.h"
#include "r2/PrefabFiles.h"
#include "rd/LuaScriptHost.h"
#include "rd/Style.h"
#include "rd/TileLib.h"
#include "ri18n/ParseTSVHost.h"
#include "ri18n/SheetLoading.h"
#include "rs/ResourceHelpers.h"
#include "rs/Trace.h"
#include "shared/opengl/1-graphics/OGLShader.h"
#include "shared/opengl/1-graphics/OGLShaderPreprocessor.h"
#include "support/AssertCapture.h"
#include "support/BoundedRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Applies to each pair of loader and kind, not to the whole run. It has to leave room for a slow
// machine, since a loader that is merely late fails just like one that hangs.
constexpr int kBoundSeconds = 20;
// Searched for as a plain part of the collected text, so a loader may put its own words and the
// path around it but must keep this wording.
constexpr const char* kReason = "not a regular file";

// Works inside a folder of its own, m_root, which the test empties before each case. place() puts
// the wrong kind of thing at a path, and write() makes the proper files that some loaders read
// first.
class NonRegularDataFilesTest : public vtest::FilesFixture
{
protected:
    enum class Kind
    {
        Pipe,
        Folder,
        Device,
    };

    // What stands at the relative path instead of a file.
    void place(const std::string& relative, Kind kind)
    {
        // The assertions here end only this function, not the test that called it. A case whose
        // pipe or link could not be made goes on and then lacks the expected reason.
        const std::string at = path(relative);
        // Paths such as "fonts/f.fnt" need their folder first, or making the pipe or the link
        // would fail.
        fs::create_directories(fs::path(at).parent_path());
        switch (kind)
        {
        // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
        // does here. This is the kind that makes the time bound necessary.
        case Kind::Pipe: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
        case Kind::Folder: fs::create_directories(at); break;
        // A link to the null device needs no special rights, unlike making a device. Reading it
        // ends at once with no bytes, so a loader that did not look at the kind would take it for
        // an empty file.
        case Kind::Device: ASSERT_EQ(symlink("/dev/null", at.c_str()), 0); break;
        }
    }

    Vantu::WinTextureLoader m_loader;

public:
    // Public because the prepare steps get the fixture as a plain reference to this class, and the
    // test's own derived class may not reach protected members through such a reference.
    void write(const std::string& relative, const std::string& content) const { writeFile(relative, content); }
};

// Everything a loader said while it ran: its assertions, the framework's traces, the engine's
// debug output and the standard error, one text.
std::string reportsOf(const std::function<std::string()>& load)
{
    // Both the capture and the hook are in place before load() runs, so that nothing said early is
    // lost.
    vtest::AssertCapture capture;
    std::string traces;
    // The hook refers to a local string, so it is cleared below before the function returns.
    rs::traceHook = [&](const char* text) { traces += std::string(text) + "\n"; };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string text = load();
    // Each capture that was started has to be fetched, as the framework allows only one at a time
    // per stream.
    text += testing::internal::GetCapturedStderr();
    text += testing::internal::GetCapturedStdout();
    rs::traceHook = nullptr;
    for (const vtest::CapturedAssert& a : capture.asserts())
        text += a.message + "\n";
    return text + traces;
}

// A font file with one page, in the text form.
constexpr const char* kFontWithOnePage = "info face=\"F\" size=12\n"
                                         "common lineHeight=14 base=11 scaleW=64 scaleH=32 pages=1\n"
                                         "page id=0 file=\"page.png\"\n"
                                         "chars count=1\n"
                                         "char id=65 x=1 y=2 width=5 height=9 xadvance=6 page=0\n";

// One 2 x 2 tile on a page named atlas.png. The description itself is valid, so the only thing
// left to refuse is the page.
constexpr const char* kAtlasOfOnePage = "<TextureAtlas imagePath=\"atlas.png\">\n"
                                        "<SubTexture name=\"a\" x=\"0\" y=\"0\" width=\"2\" height=\"2\"/>\n"
                                        "</TextureAtlas>\n";

// A prefab of one bitmap whose tile is the image at img.png.
constexpr const char* kPrefabWithABitmapImage =
    "{\"children\": [{\"type\": 7, \"vars\": {\"hasData\": true, \"head\": "
    "[{\"name\": \"r2::bitmap::path\", \"type\": 3, \"szBytes\": 8, \"val\": \"img.png\"}]}}]}";

TEST_F(NonRegularDataFilesTest, EveryLoaderNamesWhatIsNoRegularFile)
{
    struct Loader
    {
        const char* label;
        const char* placed; // the path given something else than a file
        // Left empty when the loader needs no other file. It runs before place(), so it must not
        // create the path that will be replaced.
        std::function<void(NonRegularDataFilesTest&)> prepare;
        // Runs in the child process. When a loader accepts what it was given, the text must
        // contain " was ", as in "the map was built", because the check at the end looks for
        // exactly that.
        std::function<std::string(const std::string& relative)> load; // what it says besides its reports
    };
    const Loader loaders[] = {
        {"level",
         "level.png",
         {},
         [](const std::string& relative) {
             // A refused level still gives a map object, so success is read from the grid: width 0
             // means that no level was built.
             Map map(nullptr, relative.c_str());
             return std::string(map.blocked.width == 0 ? "" : "the map was built");
         }},
        {"atlas description",
         "atlas.xml",
         {},
         [](const std::string& relative) {
             std::unique_ptr<rd::TileLib> lib(rd::TileLib::loadTexturePacker(relative, nullptr));
             return std::string(lib ? "the atlas was made" : "");
         }},
        {"atlas page", "atlas.png", [](NonRegularDataFilesTest& t) { t.write("atlas.xml", kAtlasOfOnePage); },
         [](const std::string&) {
             std::unique_ptr<rd::TileLib> lib(rd::TileLib::loadTexturePacker("atlas.xml", nullptr));
             // The description is fine here, so a library may well be returned. Only a page in it
             // would mean that the image was accepted.
             return std::string(lib && !lib->pages.empty() ? "the page was made" : "");
         }},
        {"font file",
         "fonts/f.fnt",
         {},
         [](const std::string& relative) {
             Vantu::FontResource font(relative.c_str());
             font.load();
             font.unload();
             return std::string();
         }},
        {"font page", "fonts/page.png", [](NonRegularDataFilesTest& t) { t.write("fonts/f.fnt", kFontWithOnePage); },
         [](const std::string&) {
             // The font names its page as "page.png", and the case replaces "fonts/page.png", so
             // the page is looked for beside the font file.
             Vantu::FontResource font("fonts/f.fnt");
             font.load();
             font.unload();
             return std::string();
         }},
        {"shader source",
         "shaders/s.glsl",
         {},
         [](const std::string& relative) {
             Vantu::ShaderDescription desc;
             desc.setPath(relative.c_str());
             Vantu::OGLShader shader(0, desc);
             shader.load();
             return std::string(shader.isLoaded() ? "the shader was made" : "");
         }},
        {"shader include",
         "shaders/inc.glsl",
         {},
         [](const std::string& relative) {
             Vantu::OGLShaderPreprocessor p;
             p.setShaderVersion("330");
             p.setSourceName("main.glsl");
             // The source is passed as text, not as a path. The include line is the only thing
             // that makes the preprocessor open a file, and a file count of 0 shows that it was
             // not taken in.
             p.addSourceFile(("#include \"" + relative + "\"\nvoid main() {}\n").c_str());
             return std::string(p.getFileCount() == 0 ? "" : "the include was read");
         }},
        {"localisation table",
         "LOCALIZATION/en.lproj/Localizable.strings",
         {},
         [](const std::string&) {
             // init() takes no path and goes to the table by itself, so the placed path in this
             // row has to match the one it uses.
             Vantu::WinTextMgr texts;
             texts.init();
             return std::string();
         }},
        {"JSON file",
         "data/d.json",
         {},
         [](const std::string& relative) {
             rs::JsonFile json = rs::loadJsonFile(relative);
             // Noted before release(), after which root should no longer be relied on.
             const bool read = json.root != nullptr;
             json.release();
             return std::string(read ? "the JSON was read" : "");
         }},
        {"window icon",
         "icon.png",
         {},
         [](const std::string& relative) {
             std::vector<uint8_t> rgba;
             int32_t width = 0, height = 0;
             std::string reason;
             if (Vantu::HWNDWindowMgr::readIconFile(relative, rgba, width, height, reason))
                 return std::string("the icon was made");
             // This loader hands its reason back in a parameter instead of reporting it, so the
             // text has to be returned for the check to see it.
             return reason + "\n";
         }},
        {"Lua script",
         "scripts/s.lua",
         {},
         [](const std::string& relative) {
             Vantu::LuaScript script(relative);
             // The reason for a failed read is kept in the script object and would be lost with it
             // if it were not returned.
             return std::string(script.LoadFromPath() ? "the script was read" : script.getError());
         }},
        {"Lua script loaded by a script",
         "scripts/s.lua",
         {},
         [](const std::string& relative) {
             Vantu::LuaScript script;
             // Lua's loadfile gives nil and a message instead of raising an error, so the outer
             // script is expected to run to its end. Only the first value is kept, so the reason
             // must come from what the loader itself reports.
             const std::string text = "f = loadfile('" + relative + "')";
             if (!script.CreateState(text.c_str(), text.size()) || !script.run())
                 return "the script did not run: " + script.getError();
             return std::string();
         }},
        {"Lua script host",
         "scripts/s.lua",
         {},
         [](const std::string& relative) {
             rd::LuaScriptHost host(relative, nullptr, "");
             host.load();
             return std::string(host.loaded ? "the script was run" : "");
         }},
        {"sheet",
         "loc/s.tsv",
         {},
         [](const std::string& relative) {
             return std::string(ParseTSVHost::parseFile(relative.c_str(), {}) ? "the sheet was read" : "");
         }},
        {"dialogue sheet",
         "dialogs/d.tsv",
         {},
         [](const std::string& relative) {
             ri18n::loadDialogFile(relative.c_str());
             // The dialogue files are kept outside any object of this case, so they are dropped by
             // hand.
             ri18n::clearDialogFiles();
             return std::string();
         }},
        {"prefab",
         "editor/prefabs/p.meta.json",
         {},
         [](const std::string&) {
             r2::Node node(nullptr);
             return std::string(
                 r2::loadJsonFile(node, r2::kPrefabFolder, "p.meta.json", nullptr) ? "the prefab was read" : "");
         }},
        {"bitmap image of a prefab", "img.png",
         [](NonRegularDataFilesTest& t) { t.write("editor/prefabs/b.meta.json", kPrefabWithABitmapImage); },
         [](const std::string&) {
             r2::Node node(nullptr);
             // The prefab itself is readable and may load, so the result is not looked at. What
             // counts is the report about its image.
             r2::loadJsonFile(node, r2::kPrefabFolder, "b.meta.json", nullptr);
             return std::string();
         }},
        {"style sheet",
         "editor/prefabs/s.style.json",
         {},
         [](const std::string&) {
             rd::Style style;
             // The path is built from the name: "s" leads to editor/prefabs/s.style.json.
             style.name = "s";
             style.load();
             return std::string();
         }},
        {"assert configuration",
         "assertconfig.lua",
         {},
         [](const std::string& relative) {
             // The path is a setting of the whole process. Set in the child, it does not reach the
             // cases that follow.
             Vantu::AssertConfig::setConfigPath(relative.c_str());
             return std::string(Vantu::AssertConfig::load() ? "the configuration was read" : "");
         }},
    };
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Pipe, "a pipe"},
        {Kind::Folder, "a folder"},
        {Kind::Device, "a device"},
    };
    for (const Loader& loader : loaders)
    {
        for (const auto& [kind, kindLabel] : kinds)
        {
            SCOPED_TRACE(std::string(loader.label) + " given " + kindLabel);
            // What the previous case left must go, as neither a pipe nor a link can be made where
            // something already stands.
            fs::remove_all(m_root);
            fs::create_directories(m_root);
            if (loader.prepare)
                loader.prepare(*this);
            // Comes last, so that the files the loader reads on its way to this one are already
            // there.
            place(loader.placed, kind);
            // The last sentence is added only after reportsOf() has returned, so finding it proves
            // that the loader came back and did not end the process.
            const vtest::BoundedResult result = vtest::runBounded(
                [&] { return reportsOf([&] { return loader.load(loader.placed); }) + "\nthe program goes on"; },
                kBoundSeconds);
            // Without an end there is no complete text to examine, so a loader that hangs stops
            // the test here.
            ASSERT_TRUE(result.ended) << "never returned";
            EXPECT_NE(result.text.find("the program goes on"), std::string::npos) << result.text;
            EXPECT_NE(result.text.find(kReason), std::string::npos) << result.text;
            // Looks for the success phrases of the load functions. Because any " was " counts, a
            // loader whose own report used the word would fail here too.
            EXPECT_EQ(result.text.find(" was "), std::string::npos) << result.text;
        }
    }
}

} // namespace
