#pragma once
// An on-screen Lua console anchored at the bottom-left of its scene: the last ten logged lines
// over a one-line input, shown for five seconds when something happens, then faded over one.
// Each entered line runs as a text chunk in a Lua state of the console's own (base, math, io,
// string, table, plus "log" and "dump_log"); the whole log is kept for "dump_log" and for the
// crash dump, which reads rd::Console::consoles.
//
// Each logged line is laid out once by a producer text that belongs to no tree; its glyph
// elements then move into the console's own batch and are only placed again when lines come
// and go. The command line is an input field one line above the console's origin: Return runs
// its text and empties it; the arrows browse the history while it has the focus.
//
// The Lua state is closed first when the console dies, so finalizers a command installed still
// find a whole console. Main thread only.

#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "r2/Node.h"
#include "rd/LuaBind.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace r2 {
class Batch;
class BatchElem;
class Graphics;
class InputField;
class Text;
} // namespace r2

namespace rd {

class Font;

class Console : public r2::Node, public Vantu::ControllerListener
{
public:
    static constexpr size_t kShownLines = 10;
    static constexpr double kShowSeconds = 5.0;
    static constexpr double kFadeSeconds = 1.0;
    static constexpr int32_t kKeyboardDevice = 9;
    static constexpr int32_t kKeyArrowDown = 73;
    static constexpr int32_t kKeyArrowUp = 75;
    static constexpr int32_t kKeyKeypadDivide = 87;
    static constexpr int32_t kKeyGrave = 112;
    static constexpr int32_t kKeySlash = 132;
    static constexpr const char* kLogFileName = "log.txt";

    // noLua non-zero: no Lua state, commands are only echoed.
    Console(Font* font, r2::Node* parent, int noLua = 0);
    ~Console() override;

    void log(const char* text);
    void log(const std::string& text);
    void submitCommand(const char* text);
    void submitCommand(const std::string& text);
    void execute(const std::string& text) { submitCommand(text); }

    void resetLua();
    void initLua();
    void initLuaState() { initLua(); }
    // A state with no libraries and no functions.
    void clearLua();
    void reveal(bool force);
    void browseHistory(int32_t key);
    bool hasInputFocus() const;
    static void hello();

    void update(double dt) override;
    void dispose() override;
    void im() override;

    void onKeyDown(int32_t device, int32_t key) override;
    void onKeyUp(int32_t device, int32_t key) override;
    void onConnectionChanged(int32_t device, bool connected) override;

    // "dump_log": logText as the raw file "log.txt" of the saved-data container; false, with a
    // logged line, when it could not be written.
    bool dumpLog();

    static constexpr const char* kBackgroundName = "cons.bg";
    static constexpr const char* kProducerName = "cons.prod";
    static constexpr const char* kInputName = "cons.input";

    struct Line
    {
        std::string content;
        // Elements of glyphs, with their places as the producer laid them out.
        std::vector<r2::BatchElem*> elems;
        std::vector<Vantu::Vector2> positions;
        double height = 0.0;
        bool isCommand = false;
    };

    r2::Batch* glyphs = nullptr;
    r2::Graphics* background = nullptr;
    r2::Text* producer = nullptr;
    std::string logText;
    bool noAutoShow = true;
    int noLua = 0;
    std::unique_ptr<lua::State> lua;
    bool enabled = true;
    r2::InputField* input = nullptr;
    Font* font = nullptr;
    bool typing = false;
    std::vector<Line> lines;
    int32_t lineHeight = 16;
    int32_t width = 400;
    double showTime = 0.0;
    double fadeTime = kFadeSeconds;
    int32_t historyCursor = -1;
    std::vector<std::string> archive;

    static Console* instance;
    static std::vector<Console*> consoles;

private:
    void popUp();
    void produceGlyphs(Line& line);
    void layoutLines();
    void drawBackground(int32_t total);
    void openLuaLibraries();
    void makeInput();
};

} // namespace rd
