// The icon side of the window manager: the image a window shows as its icon, read from the data
// folder through the texture loader (decoded only, never uploaded), once per name.

#include "engine_win32/2-application/HWNDWindowMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "engine_cpp/2-application/Application.h"
#include "platform/Utf.h"

#include <memory>

namespace Vantu {

namespace {

constexpr uint32_t kIconBytesPerPixel = 4;
constexpr uint8_t kOpaque = 255;

// Hands decoded data back to the loader that produced it. The loader is looked up at the moment of
// release, and plain delete is used if it no longer exists.
struct ReleaseTextureData
{
    void operator()(TextureData* data) const
    {
        if (TextureLoader* loader = TextureLoader::getSingleton())
            loader->release(data);
        else
            delete data;
    }
};

} // namespace

// Null and an empty name both give the system icon's path. Any other name is converted to UTF-8
// and gets the extension: "tank" becomes "tank.png".
std::string HWNDWindowMgr::iconPath(const char16_t* name)
{
    const std::u16string_view given = name ? std::u16string_view(name) : std::u16string_view();
    return plat::utf16ToUtf8(given.empty() ? std::u16string_view(kSystemIconName) : given) + ".png";
}

// Expands decoded pixels to tightly packed RGBA. On false, rgba is left empty and reason points to
// a string literal, so the caller need not free or copy it; on true, reason is untouched.
bool HWNDWindowMgr::iconPixels(const TextureData& data, std::vector<uint8_t>& rgba, const char*& reason)
{
    rgba.clear();
    if (data.m_width == 0 || data.m_height == 0 || data.m_width > kMaxIconSide || data.m_height > kMaxIconSide)
    {
        reason = "its size is not one of an icon";
        return false;
    }
    const bool grey = data.m_format == TextureFormat::R8;
    const bool rgb = data.m_format == TextureFormat::RGB8;
    if (!grey && !rgb && data.m_format != TextureFormat::RGBA8)
    {
        reason = "its pixels are not 8-bit grey, RGB or RGBA";
        return false;
    }
    uint32_t bytesPerPixel = 0, byteSize = 0;
    const uint8_t* pixels = data.getPixels(&bytesPerPixel, &byteSize, 0, 0);
    const uint32_t count = uint32_t(data.m_width) * data.m_height;
    // Compared in 64 bits against the bytes really held: a 32 x 32 RGB image needs 1024 x 3 =
    // 3072, so a buffer of 3000 is refused before the loop could read past its end.
    if (!pixels || uint64_t(count) * bytesPerPixel > byteSize)
    {
        reason = "its pixels are missing";
        return false;
    }
    rgba.resize(size_t(count) * kIconBytesPerPixel);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* in = pixels + size_t(i) * bytesPerPixel;
        uint8_t* out = &rgba[size_t(i) * kIconBytesPerPixel];
        // Grey is repeated in all three colours, so a value of 128 becomes 128, 128, 128, 255.
        // Formats without alpha become fully opaque.
        out[0] = in[0];
        out[1] = grey ? in[0] : in[1];
        out[2] = grey ? in[0] : in[2];
        out[3] = grey || rgb ? kOpaque : in[3];
    }
    return true;
}

// Width and height are written only on success; on failure rgba is empty and reason says why. The
// file's existence is tested first, so that a missing file is not reported as an undecodable one.
bool HWNDWindowMgr::readIconFile(const std::string& path, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height,
                                 std::string& reason)
{
    rgba.clear();
    FileMgr* files = FileMgr::getSingleton();
    TextureLoader* loader = TextureLoader::getSingleton();
    if (!files || !files->exists(files->getFullPath(path)))
    {
        reason = "the file is missing";
        return false;
    }
    if (!loader)
    {
        reason = "no texture loader";
        return false;
    }
    std::unique_ptr<TextureData, ReleaseTextureData> data(loader->load(path.c_str()));
    if (!data)
    {
        // A specific refusal from the loader is preferred; if it has none, control falls through
        // to the general text in why.
        const std::string refusal = TextureLoader::loadRefusal(path.c_str());
        if (!refusal.empty())
        {
            reason = refusal;
            return false;
        }
    }
    const char* why = "it is not an image that can be decoded";
    if (data && iconPixels(*data, rgba, why))
    {
        width = data->m_width;
        height = data->m_height;
        return true;
    }
    rgba.clear();
    reason = why;
    return false;
}

// Returns the cached entry for a name, reading the file only on the first request. Null and ""
// share one key. An entry with empty rgba means "no icon", which is how failures are remembered.
const HWNDWindowMgr::WindowIcon& HWNDWindowMgr::loadIcon(const char16_t* name)
{
    const std::u16string key = name ? name : u"";
    for (const WindowIcon& icon : m_icons)
    {
        if (icon.name == key)
            return icon;
    }
    // Added before the file is read, so every early return below leaves an entry behind and the
    // read is not repeated.
    WindowIcon& icon = m_icons.emplace_back();
    icon.name = key;

    const std::string path = iconPath(name);
    FileMgr* files = FileMgr::getSingleton();
    // Without a name the window falls back to the system's logo: a data folder without the
    // stand-in image leaves the window manager's own icon, as no data is at fault.
    if (key.empty() && !(files && files->exists(files->getFullPath(path))))
        return icon;
    std::string reason;
    if (readIconFile(path, icon.rgba, icon.width, icon.height, reason))
        return icon;
    // Reported here only: the entry is kept, so later windows use no icon without asking again.
    VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "window icon \"%s\" not used: %s", path.c_str(), reason.c_str());
    return icon;
}

// An icon is optional: having none is silent here, and a refusal by the platform is only logged,
// so createGLWindow carries on in either case.
void HWNDWindowMgr::applyIcon(plat::Window* window, const char16_t* name)
{
    if (!window)
        return;
    const WindowIcon& icon = loadIcon(name);
    if (icon.rgba.empty())
        return;
    if (!plat::setWindowIcon(window, icon.rgba.data(), icon.width, icon.height))
        sysLog("[graphics] window icon not set: %s\n", plat::lastError());
}

} // namespace Vantu
