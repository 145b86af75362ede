#include "extern/imgui/4-menus/ImGuiH.h"

#include "engine_cpp/1-containers/Vector.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/1-memory/Memory.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-time/Profiler.h"
#include "engine_cpp/1-time/TimeMgr.h"
#include "engine_cpp/2-application/Application.h"
#include "engine_win32/1-input/WinInputMgr.h"
#include "extern/imgui/4-menus/ImGuiHWin.h"
#include "extern/imgui/4-menus/ImGuiFonts.h"
#include "extern/imgui/4-menus/imgui_user.h"
#include "platform/FileSystem.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

namespace Vantu {

namespace ImGuiH {

namespace {

// The renderer reads ImDrawVert as declared below and the library's indices as 16-bit values.
static_assert(sizeof(ImDrawVert) == 20,
              "ImDrawVert is two floats of position, two of texture coordinates, 4 bytes of colour");
static_assert(sizeof(ImDrawIdx) == 2, "Debian's Dear ImGui is built with 16-bit draw indices");

constexpr uint32_t kVertexStride = sizeof(ImDrawVert);
constexpr uint32_t kIndexSize = sizeof(ImDrawIdx);
constexpr uint32_t kIndexFlags = 0; // 16-bit indices
constexpr uint8_t kTextureStage = static_cast<uint8_t>(ShaderStage::Fragment);
constexpr uint8_t kTriangleList = static_cast<uint8_t>(PrimitiveType::TriangleList);
constexpr uint32_t kAtlasShaderFlags = kBasicShaderVertexColor | kBasicShaderTexture;
// Linear minification and magnification, nearest mip: the atlas' sampling.
constexpr uint32_t kAtlasFilterFlags = 0x1500;
static_assert((kAtlasFilterFlags & ~kTextureFilterMask) == 0, "atlas sampling uses filter bits only");
constexpr uint8_t kAtlasChannelEncoding = 1;
constexpr float kDefaultDeltaSeconds = 1.0f / 60.0f;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Engine key codes of the keyboard (device 9) and of the pad keys read for navigation.
constexpr int32_t kKeyTab = 109, kKeyLeft = 72, kKeyRight = 74, kKeyUp = 75, kKeyDown = 73;
constexpr int32_t kKeyPageUp = 121, kKeyPageDown = 122, kKeyHome = 120, kKeyEnd = 119, kKeyInsert = 118;
constexpr int32_t kKeyDelete = 117, kKeyBackspace = 105, kKeySpace = 108, kKeyEnter = 107, kKeyEscape = 106;
constexpr int32_t kKeyA = 29, kKeyC = 31, kKeyV = 50, kKeyX = 52, kKeyY = 53, kKeyZ = 54;
constexpr int32_t kKeyPadEnter = 91;
constexpr int32_t kKeyLeftAlt = 66, kKeyRightAlt = 67, kKeyLeftControl = 68, kKeyRightControl = 69;
constexpr int32_t kKeyLeftShift = 70, kKeyRightShift = 71;

struct KeyMapEntry
{
    ImGuiKey imgui;
    int32_t engine;
};
// Every key of Dear ImGui's legacy map that the engine has; the others stay unmapped (-1).
constexpr KeyMapEntry kKeyMap[] = {
    {ImGuiKey_Tab, kKeyTab},
    {ImGuiKey_LeftArrow, kKeyLeft},
    {ImGuiKey_RightArrow, kKeyRight},
    {ImGuiKey_UpArrow, kKeyUp},
    {ImGuiKey_DownArrow, kKeyDown},
    {ImGuiKey_PageUp, kKeyPageUp},
    {ImGuiKey_PageDown, kKeyPageDown},
    {ImGuiKey_Home, kKeyHome},
    {ImGuiKey_End, kKeyEnd},
    {ImGuiKey_Insert, kKeyInsert},
    {ImGuiKey_Delete, kKeyDelete},
    {ImGuiKey_Backspace, kKeyBackspace},
    {ImGuiKey_Space, kKeySpace},
    {ImGuiKey_Enter, kKeyEnter},
    {ImGuiKey_Escape, kKeyEscape},
    {ImGuiKey_A, kKeyA},
    {ImGuiKey_C, kKeyC},
    {ImGuiKey_V, kKeyV},
    {ImGuiKey_X, kKeyX},
    {ImGuiKey_Y, kKeyY},
    {ImGuiKey_Z, kKeyZ},
};
static_assert(std::size(kKeyMap) == 21, "the engine maps 21 of Dear ImGui's keys");

// Pad keys of the navigation pad.
enum NavSource : uint8_t
{
    kNavDigital,
    kNavPositive, // (a - 0.3) / 0.6
    kNavNegative, // (a + 0.3) / -0.6
};
struct NavMapEntry
{
    ImGuiNavInput input;
    int32_t padKey;
    NavSource source;
};
constexpr NavMapEntry kNavMap[] = {
    {ImGuiNavInput_Activate, 18, kNavDigital},   {ImGuiNavInput_Cancel, 17, kNavDigital},
    {ImGuiNavInput_Menu, 19, kNavDigital},       {ImGuiNavInput_Input, 16, kNavDigital},
    {ImGuiNavInput_DpadUp, 3, kNavDigital},      {ImGuiNavInput_DpadRight, 2, kNavDigital},
    {ImGuiNavInput_DpadDown, 1, kNavDigital},    {ImGuiNavInput_DpadLeft, 0, kNavDigital},
    {ImGuiNavInput_FocusPrev, 20, kNavDigital},  {ImGuiNavInput_FocusNext, 21, kNavDigital},
    {ImGuiNavInput_TweakSlow, 20, kNavDigital},  {ImGuiNavInput_TweakFast, 21, kNavDigital},
    {ImGuiNavInput_LStickUp, 7, kNavPositive},   {ImGuiNavInput_LStickDown, 7, kNavNegative},
    {ImGuiNavInput_LStickLeft, 4, kNavNegative}, {ImGuiNavInput_LStickRight, 4, kNavPositive},
};
static_assert(std::size(kNavMap) == 16, "sixteen navigation inputs come from the pad");
constexpr float kStickDeadZone = 0.3f;
constexpr float kStickRange = 0.6f;

// Fonts: sizes, ranges and offsets of the atlas.
constexpr float kMaterialIconsSize = 15.0f;
constexpr float kMaterialIconsOffsetY = 4.0f;
constexpr float kFontAwesomeSize = 13.0f;
constexpr float kSmallFontSize = 10.0f;
constexpr float kSmallFontOffsetY = 1.0f;
// The atlas keeps these pointers until it is built: static storage. Material Icons stops below
// U+F000: the embedded file has glyphs of its own there, and the first merged font wins, so they
// would hide the Font Awesome icons the tools name at those code points.
const ImWchar kMaterialIconsRange[] = {0xE000, 0xEFFF, 0};
const ImWchar kFontAwesomeRange[] = {0xF000, 0xF6AD, 0};

struct State
{
    Texture* fontTexture = nullptr;
    ShadedTexture atlas;
    ImFont* defaultFont = nullptr;
    ImFont* smallFont = nullptr;
    float scale = 1.0f;
    Vector<NewFrameCallback> callbacks;
    int32_t navPad = 0;
    int64_t previousTimeUs = 0;
    bool timeStarted = false;
    bool initialised = false;
    VertexDeclIdx vertexDecl;
    bool vertexDeclMade = false;
    float lastMainWidth = 0.0f;
    bool settingsSaveFailed = false;
};
State& state()
{
    static State s;
    return s;
}

void* imguiAlloc(size_t size, void*)
{
    return sysMalloc(size, "", 0);
}
void imguiFree(void* block, void*)
{
    sysFree(block, "", 0);
}

int64_t readClockUs()
{
    if (TimeMgr* time = TimeMgr::getSingleton())
        return time->getTimeUs();
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

float displayScale()
{
    return state().scale > 0.0f ? state().scale : 1.0f;
}

void updateDisplaySizeFromDevice(ImGuiIO& io)
{
    DeviceMgr* devices = DeviceMgr::getSingleton();
    if (!devices)
        return;
    const float scale = displayScale();
    io.DisplaySize = ImVec2(static_cast<float>(devices->getResolutionWidth()) / scale,
                            static_cast<float>(devices->getResolutionHeight()) / scale);
}

void addFonts(ImGuiIO& io)
{
    State& s = state();
    s.defaultFont = io.Fonts->AddFontDefault();

    // The embedded files are static: the atlas must never free them.
    ImFontConfig icons;
    icons.MergeMode = true;
    icons.FontDataOwnedByAtlas = false;
    icons.GlyphOffset = ImVec2(0.0f, kMaterialIconsOffsetY);
    const FontFile material = fonts::materialIcons();
    io.Fonts->AddFontFromMemoryTTF(const_cast<void*>(material.data), material.size, kMaterialIconsSize, &icons,
                                   kMaterialIconsRange);

    ImFontConfig awesome;
    awesome.MergeMode = true;
    awesome.FontDataOwnedByAtlas = false;
    const FontFile fa = fonts::fontAwesome();
    io.Fonts->AddFontFromMemoryTTF(const_cast<void*>(fa.data), fa.size, kFontAwesomeSize, &awesome, kFontAwesomeRange);

    ImFontConfig small;
    small.FontDataOwnedByAtlas = false;
    small.GlyphOffset = ImVec2(0.0f, kSmallFontOffsetY);
    const FontFile proggy = fonts::proggyTiny();
    s.smallFont = io.Fonts->AddFontFromMemoryTTF(const_cast<void*>(proggy.data), proggy.size, kSmallFontSize, &small);
}

void applyStyle()
{
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(4.0f, 4.0f);
    style.WindowMinSize = ImVec2(16.0f, 16.0f);
    style.FramePadding = ImVec2(3.0f, 2.0f);
    style.ItemSpacing = ImVec2(7.0f, 3.0f);
    style.Colors[ImGuiCol_ScrollbarGrab] = ImVec4(0.5f, 0.5f, 0.8f, 0.4f);
    style.Colors[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.5f, 0.5f, 0.8f, 0.6f);
    ImGui::SetColorEditOptions(ImGuiColorEditFlags_NoOptions | ImGuiColorEditFlags_AlphaBar |
                               ImGuiColorEditFlags_AlphaPreview);
}

// ---- Clipboard: the system's, through the platform layer ----

const char* getClipboard(void*)
{
    static std::string s_text;
    s_text = ImGuiHWin::getClipboardText();
    return s_text.c_str();
}

void setClipboard(void*, const char* text)
{
    ImGuiHWin::setClipboardText(text);
}

// ---- Frame start ----

void feedTime(ImGuiIO& io)
{
    State& s = state();
    const int64_t now = readClockUs();
    if (!s.timeStarted)
    {
        s.previousTimeUs = now;
        s.timeStarted = true;
    }
    // A clock that has not moved still gives a positive step.
    const int64_t elapsed = std::max<int64_t>(now - s.previousTimeUs, 1);
    s.previousTimeUs = readClockUs();
    io.DeltaTime = static_cast<float>(elapsed) / static_cast<float>(kMicrosecondsPerSecond);
}

void feedMouse(ImGuiIO& io, InputMgr& input)
{
    // Window-client coordinates: without extra viewports that is what Dear ImGui expects.
    if (io.WantSetMousePos)
    {
        input.setCursorPosition(static_cast<int32_t>(io.MousePos.x), static_cast<int32_t>(io.MousePos.y));
    }
    else if (WinInputMgr* win = dynamic_cast<WinInputMgr*>(&input))
    {
        const Vector2i p = win->getCursorScreenPos();
        io.MousePos = ImVec2(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    else
    {
        uint16_t x = 0, y = 0;
        if (input.getTouchWindowPosition(x, y))
            io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }

    // The primary button follows its edges, so a press holds from its frame to the release's.
    if (input.isTouchBegan())
        io.MouseDown[0] = true;
    else if (input.isTouchEnded())
        io.MouseDown[0] = false;
    io.MouseDown[1] = input.isKeyDown(kDeviceMouse, kKeyMouseRight);
    io.MouseDown[2] = input.isKeyDown(kDeviceMouse, kKeyMouseMiddle);
    io.MouseWheel = std::clamp(input.getKeyValue(kDeviceMouse, kKeyMouseWheel), -1.0f, 1.0f);
}

void feedKeyboard(ImGuiIO& io, InputMgr& input)
{
    for (int32_t c = KB_BEGIN_ENUM; c < KB_END_ENUM; ++c)
        io.KeysDown[c] = input.isKeyDown(kDeviceKeyboard, c);
    io.KeysDown[kKeyEnter] = io.KeysDown[kKeyEnter] || io.KeysDown[kKeyPadEnter];
    io.KeyCtrl = io.KeysDown[kKeyLeftControl] || io.KeysDown[kKeyRightControl];
    io.KeyShift = io.KeysDown[kKeyLeftShift] || io.KeysDown[kKeyRightShift];
    io.KeyAlt = io.KeysDown[kKeyLeftAlt] || io.KeysDown[kKeyRightAlt];
}

void feedGamepad(ImGuiIO& io, InputMgr& input)
{
    // 1.86 leaves clearing the navigation inputs to the back end.
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
    if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) == 0)
    {
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
        return;
    }
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    const int32_t pad = state().navPad;
    for (const NavMapEntry& e : kNavMap)
    {
        float& slot = io.NavInputs[e.input];
        if (e.source == kNavDigital)
        {
            if (input.isKeyDown(pad, e.padKey))
                slot = 1.0f;
            continue;
        }
        const float a = input.getKeyValue(pad, e.padKey);
        const float v = std::min(e.source == kNavPositive ? (a - kStickDeadZone) / kStickRange
                                                          : (a + kStickDeadZone) / -kStickRange,
                                 1.0f);
        if (v > slot)
            slot = v;
    }
}

// ---- Renderer ----

VertexDeclIdx vertexDecl()
{
    State& s = state();
    if (!s.vertexDeclMade)
    {
        const VertexAttribute attributes[] = {
            {static_cast<uint8_t>(offsetof(ImDrawVert, pos)), VertexSemantic::Position, VertexComponentType::Float32,
             2},
            {static_cast<uint8_t>(offsetof(ImDrawVert, uv)), VertexSemantic::Texcoord0, VertexComponentType::Float32,
             2},
            {static_cast<uint8_t>(offsetof(ImDrawVert, col)), VertexSemantic::Color, VertexComponentType::UInt8Norm, 4},
            {},
        };
        s.vertexDecl = GraphicContext::CreateVertexDecl(attributes);
        s.vertexDeclMade = true;
    }
    return s.vertexDecl;
}

// What the command loop remembers between commands.
struct DrawCache
{
    Texture* texture = nullptr;
    Texture* secondTexture = nullptr;
    bool textureKnown = false;
    ShaderProgram* program = nullptr;
};

void setupRenderState(Graphic* graphic, DrawCache& cache)
{
    Graphic::resetStates();
    graphic->setBlendMode(TT_ALPHA);
    ShaderProgram* program = Graphic::getBasicShader(kAtlasShaderFlags);
    state().atlas.m_program = program;
    graphic->setColor(1.0f, 1.0f, 1.0f);
    graphic->setAlpha(1.0f);
    Graphic::setShaderProgram(program);
    cache = DrawCache{};
    cache.program = program;
}

// The vertices of one list, in one buffer: the frame's transient buffer when they fit, a buffer
// of their own otherwise. Each part between two VtxOffset values gets its own range, whose
// offset serves as the base vertex of the 16-bit indices that address it.
class ListVertices
{
public:
    ListVertices(const ImDrawList& list) : m_list(list)
    {
        const uint64_t bytes = uint64_t(list.VtxBuffer.Size) * kVertexStride;
        if (bytes == 0)
            return;
        if (bytes < GraphicContext::GetTransientVertexBufferCapacity())
        {
            m_whole = GraphicContext::AllocTransientVertices(vertexDecl(), list.VtxBuffer.Size, 0);
        }
        else
        {
            m_own = GraphicContext::CreateVertexBuffer(vertexDecl(), list.VtxBuffer.Size, 0);
            m_whole = GraphicContext::MakeVertexRange(m_own);
        }
    }
    ~ListVertices()
    {
        if (m_own)
            GraphicContext::DestroyVertexBuffer(m_own);
    }
    ListVertices(const ListVertices&) = delete;
    ListVertices& operator=(const ListVertices&) = delete;

    bool valid() const { return m_whole.m_buffer != nullptr; }

    // Binds the part that starts at the command's VtxOffset, unless it is bound already.
    void bind(const ImDrawCmd& cmd, bool force)
    {
        if (!force && m_bound && cmd.VtxOffset == m_boundOffset)
            return;
        const uint32_t end = partEnd(cmd);
        VertexRange r = m_whole;
        r.m_offset = m_whole.m_offset + cmd.VtxOffset * kVertexStride;
        r.m_size = (end - cmd.VtxOffset) * kVertexStride;
        r.m_vertexDecl = vertexDecl();
        // The back end copies from the list's own array the first time a draw uses the part.
        const bool uploaded = std::find(m_uploaded.begin(), m_uploaded.end(), cmd.VtxOffset) != m_uploaded.end();
        r.m_cpu = uploaded ? nullptr : const_cast<ImDrawVert*>(m_list.VtxBuffer.Data + cmd.VtxOffset);
        if (!uploaded)
            m_uploaded.push_back(cmd.VtxOffset);
        Graphic::setVertexRange(r);
        m_bound = true;
        m_boundOffset = cmd.VtxOffset;
    }

private:
    // The next larger VtxOffset of the list, else its end.
    uint32_t partEnd(const ImDrawCmd& cmd) const
    {
        uint32_t end = static_cast<uint32_t>(m_list.VtxBuffer.Size);
        for (const ImDrawCmd& c : m_list.CmdBuffer)
            if (c.VtxOffset > cmd.VtxOffset && c.VtxOffset < end)
                end = c.VtxOffset;
        return end;
    }

    const ImDrawList& m_list;
    VertexRange m_whole;
    VertexBuffer* m_own = nullptr;
    std::vector<uint32_t> m_uploaded;
    bool m_bound = false;
    uint32_t m_boundOffset = 0;
};

// The command's clip rectangle in framebuffer pixels, cut to the framebuffer; false when nothing
// of it is left.
bool clipRect(const ImDrawData& data, const ImDrawCmd& cmd, int32_t fbWidth, int32_t fbHeight, ScissorRect& out)
{
    const ImVec2 pos = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const float x0 = std::max((cmd.ClipRect.x - pos.x) * scale.x, 0.0f);
    const float y0 = std::max((cmd.ClipRect.y - pos.y) * scale.y, 0.0f);
    const float x1 = std::min((cmd.ClipRect.z - pos.x) * scale.x, static_cast<float>(fbWidth));
    const float y1 = std::min((cmd.ClipRect.w - pos.y) * scale.y, static_cast<float>(fbHeight));
    out.x = static_cast<int32_t>(x0);
    out.y = static_cast<int32_t>(y0);
    out.width = static_cast<int32_t>(x1 - x0);
    out.height = static_cast<int32_t>(y1 - y0);
    return out.width > 0 && out.height > 0;
}

void bindRecord(const ShadedTexture* record, DrawCache& cache)
{
    if (!record)
        return;
    // Both textures count: two records may share the first and differ in the second.
    if (!cache.textureKnown || record->m_texture != cache.texture || record->m_secondTexture != cache.secondTexture)
    {
        Graphic::setTexture(kTextureStage, 0, record->m_texture);
        Graphic::setTexture(kTextureStage, 1, record->m_secondTexture);
        cache.texture = record->m_texture;
        cache.secondTexture = record->m_secondTexture;
        cache.textureKnown = true;
    }
    if (record->m_program != cache.program)
    {
        Graphic::setShaderProgram(record->m_program);
        cache.program = record->m_program;
    }
    if (record->m_program)
    {
        for (const ShadedTexture::Param& p : record->m_params)
            if (ShaderParam* param = record->m_program->getParam(p.m_name.c_str()))
                param->setFloats(&p.m_value, 1);
    }
}

// One command's indices, from the frame's transient buffer or a buffer of its own.
void drawIndices(Graphic* graphic, const ImDrawList& list, const ImDrawCmd& cmd)
{
    const uint64_t bytes = uint64_t(cmd.ElemCount) * kIndexSize;
    IndexBuffer* own = nullptr;
    IndexRange range;
    if (bytes < GraphicContext::GetTransientIndexBufferCapacity())
    {
        range = GraphicContext::AllocTransientIndices(cmd.ElemCount, kIndexFlags);
    }
    else
    {
        own = GraphicContext::CreateIndexBuffer(cmd.ElemCount, kIndexFlags);
        range = GraphicContext::MakeIndexRange(own);
    }
    if (range.m_buffer)
    {
        range.m_cpu = const_cast<ImDrawIdx*>(list.IdxBuffer.Data + cmd.IdxOffset);
        Graphic::setIndexRange(range);
        graphic->applyBlendMode();
        graphic->drawBound(kTriangleList);
    }
    if (own)
        GraphicContext::DestroyIndexBuffer(own);
}

// False when a user callback shut Dear ImGui down: the draw data went with its context.
bool drawList(Graphic* graphic, const ImDrawData& data, const ImDrawList& list, int32_t fbWidth, int32_t fbHeight,
              DrawCache& cache)
{
    const ImGuiContext* context = ImGui::GetCurrentContext();
    ListVertices vertices(list);
    bool rebind = true;
    for (const ImDrawCmd& cmd : list.CmdBuffer)
    {
        if (cmd.UserCallback)
        {
            // The reset request is a marker value, not a function.
            if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
                setupRenderState(graphic, cache);
            else
                cmd.UserCallback(&list, &cmd);
            if (ImGui::GetCurrentContext() != context || !state().initialised)
                return false;
            rebind = true;
            continue;
        }
        if (cmd.ElemCount == 0 || !vertices.valid())
            continue;
        ScissorRect clip;
        if (!clipRect(data, cmd, fbWidth, fbHeight, clip))
            continue;
        graphic->setScissor(static_cast<uint16_t>(clip.x), static_cast<uint16_t>(clip.y),
                            static_cast<uint16_t>(clip.width), static_cast<uint16_t>(clip.height));
        bindRecord(static_cast<const ShadedTexture*>(cmd.GetTexID()), cache);
        vertices.bind(cmd, rebind);
        rebind = false;
        drawIndices(graphic, list, cmd);
    }
    return true;
}

} // namespace

// ---- Settings file ----

namespace {

// No settings file of this program comes near it; a larger one would take seconds to parse.
constexpr uint64_t kMaxSettingsBytes = 1u << 20;

// Dear ImGui reads its settings file itself with stdio on the first frame, taking a folder in its
// place for a file of size -1 and parsing a huge one for seconds. It is read here instead,
// through the platform's regular-file read, and handed over as bytes. A file that is refused
// is reported and left as it is: its settings are then not saved over it either.
void loadSettingsFile(ImGuiIO& io)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.SettingsLoaded || !io.IniFilename)
        return;
    std::vector<uint8_t> bytes;
    const int err = plat::readRegularFile(io.IniFilename, kMaxSettingsBytes, bytes);
    // An empty text would be measured with strlen.
    if (err == 0 && !bytes.empty())
    {
        ImGui::LoadIniSettingsFromMemory(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    if (err != 0 && err != ENOENT)
    {
        VANTU_REPORT(kAssertCategoryEngineData, "err == 0",
                     "[imgui] the settings file '%s' is refused (%s); its settings are neither read nor saved\n",
                     io.IniFilename, err == EFBIG ? "larger than 1 MiB" : plat::readErrorText(err).c_str());
        io.IniFilename = nullptr;
    }
    g.SettingsLoaded = true;
}

// Dear ImGui would write its settings file itself, in place: a full disk leaves it cut in the
// middle of an entry. The settings are written here instead, through the replace-by-rename of
// every other file, so a failed save is reported and the old file stays whole.
void saveSettingsFile(ImGuiIO& io)
{
    State& s = state();
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    io.WantSaveIniSettings = false;
    const std::span<const uint8_t> blocks[] = {
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), text ? size : 0)};
    const plat::WriteResult result = plat::writeFileReplacing(io.IniFilename, blocks);
    // Told once while saves keep failing, in the system log and where the player sees it; a save
    // that succeeds again ends the run.
    if (result.error != 0 && !s.settingsSaveFailed)
    {
        const std::string reason = plat::errorText(result.error);
        sysLog("[imgui] the settings file '%s' could not be saved (%s); the old file is kept\n", io.IniFilename,
               reason.c_str());
        VANTU_REPORT(kAssertCategoryEngineData, "result.error == 0",
                     "[imgui] the settings file '%s' could not be saved (%s); the old file is kept\n", io.IniFilename,
                     reason.c_str());
    }
    s.settingsSaveFailed = result.error != 0;
}

// Dear ImGui's own saves: the one of the frame, with its path hidden so that it only asks for a
// save, and the one of its shutdown, which finds no path.
void newImGuiFrame(ImGuiIO& io)
{
    const char* path = io.IniFilename;
    io.IniFilename = nullptr;
    ImGui::NewFrame();
    io.IniFilename = path;
    if (path && io.WantSaveIniSettings)
        saveSettingsFile(io);
}

void destroyImGuiContext(ImGuiContext* context)
{
    ImGuiIO& io = ImGui::GetIO();
    if (context->SettingsLoaded && io.IniFilename)
        saveSettingsFile(io);
    io.IniFilename = nullptr;
    ImGui::DestroyContext(context);
}

} // namespace

// ---- Lifecycle ----

void init()
{
    State& s = state();
    if (!VANTU_VERIFY(s.fontTexture == nullptr && !s.initialised, "sFontTexture == 0"))
        return;
    IMGUI_CHECKVERSION();
    ImGui::SetAllocatorFunctions(imguiAlloc, imguiFree, nullptr);
    ImGui::CreateContext(nullptr);

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(0.0f, 0.0f);
    updateDisplaySizeFromDevice(io);
    // Lists above 65,535 vertices are split by VtxOffset, which the renderer honours.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendRendererName = "vantu_graphic";
    io.BackendPlatformName = "vantu_platform";
    io.DeltaTime = kDefaultDeltaSeconds;
    io.GetClipboardTextFn = getClipboard;
    io.SetClipboardTextFn = setClipboard;

    ImGuiHWin::init();

    for (const KeyMapEntry& e : kKeyMap)
        io.KeyMap[e.imgui] = e.engine;

    applyStyle();

    addFonts(io);
    createFontTexture(false);

    s.lastMainWidth = io.DisplaySize.x;
    s.initialised = true;
}

void shutdown()
{
    State& s = state();
    if (!VANTU_VERIFY(s.initialised, "sFontTexture != 0"))
        return;
    if (s.fontTexture)
        GraphicContext::DestroyTexture(s.fontTexture);
    s.fontTexture = nullptr;
    s.atlas = ShadedTexture{};
    s.defaultFont = nullptr;
    s.smallFont = nullptr;
    ImGuiHWin::shutdown();
    if (ImGuiContext* context = ImGui::GetCurrentContext())
        destroyImGuiContext(context);
    s.initialised = false;
    s.timeStarted = false;
    // The declaration table goes with the graphic back end: the next init registers it again.
    s.vertexDeclMade = false;
}

bool isInitialised()
{
    return state().initialised;
}
Texture* getFontTexture()
{
    return state().fontTexture;
}
ShadedTexture* getAtlasRecord()
{
    return &state().atlas;
}

void createFontTexture(bool plainSampling)
{
    State& s = state();
    if (s.fontTexture)
    {
        GraphicContext::DestroyTexture(s.fontTexture);
        s.fontTexture = nullptr;
    }
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // The data only points at the atlas' pixels, which stay the atlas'.
    TextureLoader* loader = TextureLoader::getSingleton();
    std::unique_ptr<TextureData> data(loader ? loader->createFromPixels(pixels, static_cast<uint16_t>(width),
                                                                        static_cast<uint16_t>(height),
                                                                        TextureFormat::RGBA8, kAtlasChannelEncoding)
                                             : nullptr);
    // A program whose window could not open has no graphic context and draws nothing: its
    // start-up must reach the message that says why without a second report.
    if (data && !GraphicContext::GetCurrent())
        sysLog("[imgui] no graphic context: the font texture is not made\n");
    else if (data)
    {
        s.fontTexture = GraphicContext::CreateTexture(*data, plainSampling ? 0u : kAtlasFilterFlags);
        if (s.fontTexture)
            s.fontTexture->setDescription("ImGuiAtlas");
    }
    s.atlas.m_texture = s.fontTexture;
    s.atlas.m_program = nullptr;
    io.Fonts->SetTexID(static_cast<ImTextureID>(&s.atlas));
}

// ---- Frames ----

void newFrame()
{
    State& s = state();
    if (!s.initialised)
        return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // A frame that was never rendered is ended here, so its typed characters are not handed out
    // a second time.
    if (g.WithinFrameScope)
        ImGui::EndFrame();

    ImGuiIO& io = ImGui::GetIO();
    InputMgr* input = InputMgr::getSingleton();
    if (input)
    {
        input->setMouseDisabled(false);
        input->setKeyboardDisabled(false);
    }
    feedTime(io);
    updateDisplaySizeFromDevice(io);
    if (input)
    {
        feedMouse(io, *input);
        feedKeyboard(io, *input);
        feedGamepad(io, *input);
        input->showCursor(!(io.MouseDrawCursor || ImGui::GetMouseCursor() == ImGuiMouseCursor_None));
    }
    // A callback may add callbacks (they wait for the next frame) or shut Dear ImGui down (the
    // frame ends there); the input manager is asked for again after them.
    const size_t callbackCount = s.callbacks.size();
    for (size_t i = 0; i < callbackCount && i < s.callbacks.size(); ++i)
    {
        s.callbacks[i]();
        if (!s.initialised || ImGui::GetCurrentContext() != &g)
            return;
    }
    input = InputMgr::getSingleton();

    loadSettingsFile(io);
    newImGuiFrame(io);

    if (input)
    {
        if (io.WantCaptureMouse)
        {
            input->setMouseDisabled(true);
            input->markMouseCaptured();
        }
        if (io.WantCaptureKeyboard)
            input->setKeyboardDisabled(true);
    }
    ImGuiUser::PrunePlotHistories();
}

void render(Graphic* graphic)
{
    State& s = state();
    if (!s.initialised || !ImGui::GetCurrentContext()->WithinFrameScope)
        return;
    Profiling::Scope cpuScope("ImGui", 0);
    Profiling::GpuScope gpuScope("ImGui", GraphicContext::GetCurrent(), 0);
    ImGui::GetIO().UserData = graphic ? graphic : Graphic::getCurrent();
    ImGui::Render();
    renderDrawData(ImGui::GetDrawData());
}

void renderDrawData(ImDrawData* drawData)
{
    if (!drawData || drawData->CmdListsCount == 0)
        return;
    Graphic* graphic = static_cast<Graphic*>(ImGui::GetIO().UserData);
    if (!graphic)
        graphic = Graphic::getCurrent();
    GraphicContext* context = GraphicContext::GetCurrent();
    const int32_t fbWidth = static_cast<int32_t>(drawData->DisplaySize.x * drawData->FramebufferScale.x);
    const int32_t fbHeight = static_cast<int32_t>(drawData->DisplaySize.y * drawData->FramebufferScale.y);
    // A minimised window has nothing to draw into, and its projection would not be finite.
    if (!graphic || !context || fbWidth <= 0 || fbHeight <= 0)
        return;

    const Matrix44 savedProjection = graphic->getProjection();
    const Matrix44 savedModelView = graphic->getModelView();
    const VertexDeclIdx savedFormat = Graphic::getVertexFormat();
    uint16_t vx = 0, vy = 0, vw = 0, vh = 0;
    context->GetViewport(vx, vy, vw, vh);

    Graphic::setViewport(0, 0, static_cast<uint16_t>(std::min(fbWidth, 0xFFFF)),
                         static_cast<uint16_t>(std::min(fbHeight, 0xFFFF)));
    const ImVec2 pos = drawData->DisplayPos;
    const ImVec2 size = drawData->DisplaySize;
    graphic->setProjection(Matrix44::ortho(pos.x, pos.x + size.x, pos.y + size.y, pos.y, -1.0f, 1.0f));
    graphic->loadMatrix(Matrix44::identity);
    // The vertex format the basic shaders are chosen by when a record asks for them.
    Graphic::setVertexFormatId(vertexDecl());

    DrawCache cache;
    setupRenderState(graphic, cache);
    for (int32_t n = 0; n < drawData->CmdListsCount; ++n)
    {
        if (!drawList(graphic, *drawData, *drawData->CmdLists[n], fbWidth, fbHeight, cache))
            break;
    }

    Graphic::setVertexBuffer(nullptr);
    Graphic::setIndexBuffer(nullptr);
    graphic->setProjection(savedProjection);
    graphic->loadMatrix(savedModelView);
    graphic->setScissor(0, 0, 0, 0);
    Graphic::setShaderProgram(nullptr);
    Graphic::setVertexFormatId(savedFormat);
    Graphic::setViewport(vx, vy, vw, vh);
}

// ---- Resolution ----

void onResolutionChange()
{
    State& s = state();
    if (!s.initialised)
        return;
    ImGuiIO& io = ImGui::GetIO();
    const float oldWidth = s.lastMainWidth;
    updateDisplaySizeFromDevice(io);
    const float newWidth = io.DisplaySize.x;
    // A minimised window reports no width: windows keep their places until it comes back.
    if (newWidth <= 0.0f)
        return;
    s.lastMainWidth = newWidth;
    if (oldWidth <= 0.0f || oldWidth == newWidth)
        return;
    const float factor = newWidth / oldWidth;
    // The library's own rescaling belongs to its docking branch; this is the same for 1.86.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    {
        for (ImVec2* v : {&window->Pos, &window->Size, &window->SizeFull, &window->ContentSize})
            *v = ImVec2(std::floor(v->x * factor), std::floor(v->y * factor));
    }
}

void updateDisplaySize()
{
    onResolutionChange();
}

// ---- Settings ----

void addNewFrameCallback(NewFrameCallback callback)
{
    state().callbacks.push_back(callback);
}

void setScale(float scale)
{
    // A scale of zero or less would make the display size infinite.
    if (VANTU_VERIFY(scale > 0.0f, "display scale %f", static_cast<double>(scale)))
        state().scale = scale;
}

int32_t getScale()
{
    return static_cast<int32_t>(state().scale);
}
ImFont* getDefaultFont()
{
    return state().defaultFont;
}
ImFont* getSmallFont()
{
    return state().smallFont;
}
const void* getIconFontData()
{
    return fonts::fontAwesome().data;
}
int32_t getIconFontDataSize()
{
    return fonts::fontAwesome().size;
}

namespace {
void setConfigFlag(ImGuiConfigFlags flag, bool enable)
{
    ImGuiIO& io = ImGui::GetIO();
    if (enable)
        io.ConfigFlags |= flag;
    else
        io.ConfigFlags &= ~flag;
}
} // namespace

void setNavGamepad(bool enable)
{
    setConfigFlag(ImGuiConfigFlags_NavEnableGamepad, enable);
}
void setNavKeyboard(bool enable)
{
    setConfigFlag(ImGuiConfigFlags_NavEnableKeyboard, enable);
}
bool isNavGamepad()
{
    return (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0;
}
bool isNavKeyboard()
{
    return (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
}
int32_t getNavPad()
{
    return state().navPad;
}

} // namespace ImGuiH

} // namespace Vantu
