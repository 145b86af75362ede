/*
 * Feeds everything it is given through log(), which keeps the full text in logText, has the
 * producer lay out one line and moves that line's glyph elements into the batch, where
 * layoutLines() stacks them upwards from the command line. submitCommand() echoes a command
 * through the same path, runs it in the console's own Lua state and logs any error. The input
 * field's handler and onKeyUp() lead into it, while popUp() restarts the timers that update()
 * counts down to hide the console. The two statics let the crash dump and hello() find the
 * consoles that are alive.
 */
#include "rd/Console.h"

#include "Color.h"
#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Graphics.h"
#include "rui/InputField.h"
#include "r2/Im.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Font.h"
#include "rs/CrashHandler.h"
#include "rs/FileUtils.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace rd {

// The console built last. When it dies, the newest one still listed takes its place.
Console* Console::instance = nullptr;
// In order of construction and not owning: the constructor adds the console and the destructor
// takes it out.
std::vector<Console*> Console::consoles;

namespace {

// Works only inside closures pushed with the console as their first upvalue, as openLuaLibraries()
// does. Lua neither owns nor checks that pointer.
Console* consoleOf(lua_State* L)
{
    return static_cast<Console*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// log(value): any value, in its tostring form (nil included).
int luaLog(lua_State* L)
{
    // Pads a call without arguments to one nil, so log() writes "nil" instead of failing; extra
    // arguments are dropped.
    lua_settop(L, 1);
    size_t size = 0;
    const char* text = luaL_tolstring(L, 1, &size);
    // The size keeps zero bytes of a Lua string in logText, although the glyphs, laid out from
    // c_str(), stop at the first one.
    consoleOf(L)->log(std::string(text, size));
    return 0;
}

int luaDumpLog(lua_State* L)
{
    lua_pushboolean(L, consoleOf(L)->dumpLog());
    return 1;
}

// The crash dump's view of the logs: it runs in the signal handler, so it only reads.
void visitConsoleLogs(rs::CrashLogVisitor visit, void* context)
{
    // Hands over each console's own buffer without copying, so nothing is allocated here.
    for (const Console* console : Console::consoles)
        visit(console->logText.data(), console->logText.size(), context);
}

// Flushed at once, so the message is not left in the stdout buffer if the process dies soon after.
void printError(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

} // namespace

Console::Console(Font* consoleFont, r2::Node* parent, int noLuaState)
    : r2::Node(parent), noLua(noLuaState), font(consoleFont)
{
    instance = this;
    setUniqueName("Console");
    producer = new r2::Text(font, nullptr, nullptr);
    producer->setUniqueName(kProducerName);
    lua = std::make_unique<lua::State>();
    // The size plus 2, truncated: 14.5 gives 16. Without a font the default of 16 stays.
    if (font)
        lineHeight = static_cast<int32_t>(font->getSize() + 2.0f);
    nodeFlags |= r2::NF_AphaUnder0SkipsDraw;
    // The origin sits on the scene's bottom edge, which is why lines, background and input all get
    // negative y values. Without a scene the default width of 400 stays.
    if (r2::Scene* scene = getScene())
    {
        y = scene->height();
        width = static_cast<int32_t>(scene->width());
    }
    background = new r2::Graphics(this);
    background->setUniqueName(kBackgroundName);
    if (Vantu::InputMgr* input = Vantu::InputMgr::getSingleton())
        input->addControllerListener(this);
    glyphs = new r2::Batch(this);
    // Reads font, width and lineHeight, so those must be settled before this call.
    makeInput();
    if (noLua == 0)
        resetLua();
    consoles.push_back(this);
    rs::setCrashLogSource(&visitConsoleLogs);
}

Console::~Console()
{
    // First, while everything a finalizer may reach still stands.
    if (lua)
        lua->close();
    lua.reset();
    // Leaves the list before the members go, so the crash visitor cannot reach a logText that is
    // being destroyed.
    consoles.erase(std::remove(consoles.begin(), consoles.end(), this), consoles.end());
    // With A and B built in that order, the death of B makes A the instance again; the death of A
    // leaves B in place.
    if (instance == this)
        instance = consoles.empty() ? nullptr : consoles.back();
    if (Vantu::InputMgr* input = Vantu::InputMgr::getSingleton())
        input->removeControllerListener(this);
    if (consoles.empty())
        rs::traceHook = nullptr;
    // The glyph elements go with the batch, a child the node destructor destroys.
    lines.clear();
    // The producer has no parent, so the node destructor would not reach it.
    if (producer)
        producer->destroy();
    producer = nullptr;
}

// ---- Lua ----

void Console::openLuaLibraries()
{
    lua_State* L = lua->get();
    lua::openLibrary(L, LUA_GNAME, luaopen_base);
    lua::openLibrary(L, LUA_MATHLIBNAME, luaopen_math);
    lua::openLibrary(L, LUA_IOLIBNAME, luaopen_io);
    lua::openLibrary(L, LUA_STRLIBNAME, luaopen_string);
    lua::openLibrary(L, LUA_TABLIBNAME, luaopen_table);
    // A pasted line is text, and so is every chunk it loads.
    lua::restrictLoaders(L);
    // A bare pointer to this console: the state must be closed before the console is gone, and the
    // destructor does that first.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, luaLog, 1);
    lua_setglobal(L, "log");
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, luaDumpLog, 1);
    lua_setglobal(L, "dump_log");
}

// Globals and functions defined by earlier commands are lost; the log, the shown lines and the
// archive stay.
void Console::resetLua()
{
    if (lua && lua->get())
        lua_gc(lua->get(), LUA_GCCOLLECT);
    // The old state closes (its finalizers run) while this console is whole.
    lua.reset();
    lua = std::make_unique<lua::State>();
    openLuaLibraries();
}

void Console::initLua()
{
    if (noLua == 0)
        resetLua();
}

// Commands still run afterwards, but even log is undefined for them until resetLua() or initLua()
// installs the libraries again.
void Console::clearLua()
{
    if (noLua != 0)
        return;
    lua.reset();
    lua = std::make_unique<lua::State>();
}

// ---- Log ----

void Console::log(const char* text)
{
    log(std::string(text ? text : ""));
}

// logText keeps growing with each call, while lines is cut back to the last kShownLines by
// layoutLines(). With noAutoShow set, the text is recorded and laid out but does not bring the
// console up.
void Console::log(const std::string& text)
{
    logText += text;
    logText += "\n";
    Line line;
    line.content = text;
    produceGlyphs(line);
    lines.push_back(std::move(line));
    layoutLines();
    if (!noAutoShow)
        popUp();
}

// The producer lays the text out; its elements move into the batch with their places.
void Console::produceGlyphs(Line& line)
{
    // After dispose() there is no batch: the line then has no elements and height 0, and its text
    // still reaches logText.
    if (!producer || !glyphs)
        return;
    producer->setText(line.content.c_str());
    r2::BatchElem* e = producer->getFirstElem();
    while (e)
    {
        // Read before the element moves, because joining the batch's list may change its links.
        r2::BatchElem* next = e->next;
        producer->remove(e);
        line.elems.push_back(e);
        // The producer's own coordinates are saved, since layoutLines() overwrites those of the
        // element and must start from the same base each time.
        line.positions.emplace_back(e->x, e->y);
        glyphs->add(e);
        e = next;
    }
    line.height = producer->measure(line.content.c_str()).y;
    producer->forgetAll();
}

void Console::layoutLines()
{
    // The elements of a dropped line are destroyed before its record is erased; the record holds
    // the pointers needed to find them.
    while (lines.size() > kShownLines)
    {
        for (r2::BatchElem* e : lines.front().elems)
        {
            if (glyphs)
                glyphs->removeAndDestroy(e);
        }
        lines.erase(lines.begin());
    }
    for (Line& line : lines)
    {
        for (r2::BatchElem* e : line.elems)
            e->visible = false;
    }
    // Heights add up as integers, truncated after each addition.
    int32_t total = 0;
    // Two lines of height 17.5 give 17, then 34 (from 34.5), not 35. The loop below adds up top in
    // the same way, so both sums agree.
    for (const Line& line : lines)
        total = static_cast<int32_t>(total + line.height);
    // The oldest line highest, the newest just above the command line.
    int32_t top = 0;
    for (Line& line : lines)
    {
        for (size_t i = 0; i < line.elems.size(); ++i)
        {
            r2::BatchElem* e = line.elems[i];
            e->x = line.positions[i].x + 1.0f;
            // With lineHeight 16 and two lines of height 18, total is 36: a glyph at y 0 lands at
            // -52 in the first line and at -34 in the second, which then ends at -16, where the
            // input begins.
            e->y = line.positions[i].y - static_cast<float>(total) + static_cast<float>(top) -
                   static_cast<float>(lineHeight);
            e->visible = true;
        }
        top = static_cast<int32_t>(top + line.height);
    }
    drawBackground(total);
}

// Drawn anew on each layout, because total follows the lines now shown. The strip of the command
// line, from -lineHeight to 0, is left out.
void Console::drawBackground(int32_t total)
{
    if (!background)
        return;
    background->clear();
    background->setDefaultColor(r::Color(0.5f, 0.3f, 0.3f, 0.2f));
    background->drawRect(0.0f, -static_cast<float>(lineHeight + total), static_cast<float>(width),
                         -static_cast<float>(lineHeight));
}

bool Console::dumpLog()
{
    if (rs::writePersistentFile(kLogFileName, logText))
        return true;
    // This line joins logText as well, so a later dump that succeeds contains it.
    log("dump_log: cannot write log.txt");
    return false;
}

// ---- Commands ----

void Console::submitCommand(const char* text)
{
    submitCommand(std::string(text ? text : ""));
}

void Console::submitCommand(const std::string& text)
{
    // Stored before it runs and whatever the outcome, so a failed command can be recalled and
    // corrected. Empty and repeated entries are stored too.
    archive.push_back(text);
    // Back to "nothing chosen": the next arrow up starts from the newest entry.
    historyCursor = -1;
    log(text);
    if (noLua != 0 || !lua || !lua->get())
        return;
    std::string failure;
    try
    {
        lua_State* L = lua->get();
        // The saved top is restored after the chunk, so whatever it leaves on the stack is dropped
        // and does not pile up over many commands. A command shows a value only by calling log.
        const int top = lua_gettop(L);
        // Text only: a pasted line must not reach Lua's unchecked bytecode loader.
        const lua::Result result = lua::runChunk(L, text.data(), text.size(), lua::chunkNameOf(text).c_str(), "t", 0);
        lua_settop(L, top);
        if (result.kind == lua::Result::LuaError)
            failure = "Lua Error\n" + result.message;
        else if (result.kind == lua::Result::Unknown)
            failure = "Unknown Error\n";
    }
    catch (const std::exception& e)
    {
        failure = std::string("Std Error\n") + e.what();
    }
    // Reported after the try block, on the console and on stdout, so the message is seen even
    // while the console is hidden.
    if (!failure.empty())
    {
        log(failure);
        printError(failure);
    }
}

// ---- Visibility ----

void Console::popUp()
{
    // Restarts both timers and restores the alpha that a fade may have lowered, so a console
    // caught halfway through fading is fully opaque again.
    visible = true;
    showTime = kShowSeconds;
    fadeTime = kFadeSeconds;
    alpha = 1.0;
}

// Unforced calls, such as those of the key handlers, have no effect while noAutoShow is set.
void Console::reveal(bool force)
{
    if (force || !noAutoShow)
        popUp();
}

// With steps of 0.5 after popUp(), ten updates bring showTime to 0, still visible; the eleventh
// starts the fade at alpha 0.5 and the twelfth reaches 0 and hides the console.
void Console::update(double dt)
{
    // Updating the children may end this console; no member may be touched once the guard says so.
    const LifeGuard guard(*this);
    r2::Node::update(dt);
    if (guard.ended())
        return;
    showTime -= dt;
    if (showTime >= 0.0)
        visible = true;
    else if (visible)
    {
        if (fadeTime > 0.0)
        {
            fadeTime -= dt;
            alpha = fadeTime;
        }
        if (fadeTime <= 0.0)
        {
            // A hidden field must not go on taking keys.
            if (input)
                input->blur();
            visible = false;
            typing = false;
        }
    }
    // Checked last, so it overrides a popUp() made since the previous update. The negative
    // showTime keeps leftover time from showing the console when it is enabled again.
    if (!enabled)
    {
        visible = false;
        showTime = -1.0;
    }
    // Focus can be lost by other means, such as a click elsewhere; without this the opening keys
    // would stay ignored.
    if (!hasInputFocus())
        typing = false;
}

void Console::dispose()
{
    // The batch's elements end first (the line records point at them); the node's dispose
    // then destroys the batch and the background with the other children. (Disposing the
    // batch itself would take it out of this node, and nothing would destroy it.)
    for (Line& line : lines)
    {
        line.elems.clear();
        line.positions.clear();
    }
    if (glyphs)
        glyphs->destroyAll();
    // Only disposed here; the destructor still destroys it.
    if (producer)
        producer->dispose();
    r2::Node::dispose();
    // These children are gone now. The methods that use them test for null, so a late log() or key
    // event does not touch freed nodes.
    glyphs = nullptr;
    background = nullptr;
    input = nullptr;
}

// ---- Input ----

void Console::makeInput()
{
    r2::InputFieldDesc desc;
    desc.font = font;
    desc.width = static_cast<float>(width);
    desc.textColor = r::Color(1.0f, 1.0f, 1.0f, 1.0f);
    desc.bgColor = r::Color(0.0f, 0.0f, 0.0f, 1.0f);
    input = new r2::InputField(desc, this);
    // The handler is called when the entry is confirmed, not on each edit, or half-typed commands
    // would run.
    input->notifyOnValidateOnly = true;
    input->setUniqueName(kInputName);
    input->y = -lineHeight;
    // y was written directly, so the transform has to be marked stale by hand.
    input->trsDirty = true;
    // The field is a child of the console and dies with it, so it may call the console.
    input->onChangeHandler = [this](std::string& entered) {
        // A copy, so the command stays whole whatever happens to the field's string while it runs.
        const std::string command = entered;
        submitCommand(command);
        if (input)
            input->setText("");
    };
}

bool Console::hasInputFocus() const
{
    return input && input->isFocused();
}

// With three entries and the cursor at -1, arrow up gives index 2, then 1, 0 and 2 again; arrow
// down gives 0, 1, 2 and 0. The test for an empty archive also keeps the modulo from dividing by
// zero.
void Console::browseHistory(int32_t key)
{
    if (archive.empty())
        return;
    const int32_t count = static_cast<int32_t>(archive.size());
    if (key == kKeyArrowUp)
    {
        --historyCursor;
        if (historyCursor < 0)
            historyCursor = count - 1;
    }
    else if (key == kKeyArrowDown)
        historyCursor = (historyCursor + 1) % count;
    else
        return;
    if (input)
        input->setText(archive[static_cast<size_t>(historyCursor)]);
}

void Console::onKeyDown(int32_t, int32_t)
{
    reveal(false);
}

void Console::onConnectionChanged(int32_t, bool)
{
    reveal(false);
}

void Console::onKeyUp(int32_t device, int32_t key)
{
    if (device != kKeyboardDevice)
        return;
    // While typing, the opening keys are ordinary characters, so only the history arrows are
    // handled here.
    if (typing)
    {
        browseHistory(key);
        reveal(false);
        return;
    }
    if (key == kKeyKeypadDivide || key == kKeyGrave || key == kKeySlash)
    {
        // update() clears this flag again if the field does not hold the focus.
        typing = true;
        popUp();
        if (input)
            input->focus();
    }
}

void Console::hello()
{
    if (instance)
        instance->log("Hello!");
}

// ---- Inspector ----

void Console::im()
{
    if (ImGui::TreeNode("Console"))
    {
        r2::im::NodeButton(producer, "producer");
        if (ImGui::TreeNode("archive"))
        {
            for (const std::string& command : archive)
                ImGui::TextUnformatted(command.c_str());
            ImGui::TreePop();
        }
        for (size_t i = 0; i < lines.size(); ++i)
        {
            Line& line = lines[i];
            // The tree nodes all share the label "line", so the index is what tells their ids
            // apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::TreeNode("line", "%s", line.content.c_str()))
            {
                ImGui::Checkbox("isCommand", &line.isCommand);
                ImGui::TextUnformatted(line.content.c_str());
                ImGui::Text("height: %f", line.height);
                for (size_t g = 0; g < line.elems.size(); ++g)
                {
                    ImGui::PushID(static_cast<int>(g));
                    if (line.elems[g])
                        r2::im::BatchElemLink(line.elems[g]);
                    else
                    {
                        ImGui::TextUnformatted("no batch elem");
                        traceWarning("no batch elem");
                    }
                    ImGui::PopID();
                }
                for (const Vantu::Vector2& pos : line.positions)
                    ImGui::Text("pos %.1f %.1f", pos.x, pos.y);
                ImGui::TreePop();
            }
            ImGui::PopID();
        }
        ImGui::TreePop();
    }
    r2::Node::im();
}

} // namespace rd
