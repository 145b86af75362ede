/*
 * Keeps the process-wide texture loader and carries a path to decoded data: load normalizes the
 * path, has the file manager read the whole file, and passes the bytes to the virtual
 * loadFromMemory. The base class decodes nothing, so a derived loader must supply that step. A
 * loader has to be constructed before getSingleton gives anything but null.
 */
#include "engine_cpp/1-graphics/TextureLoader.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <cstring>

namespace Vantu {

namespace {

TextureLoader* g_textureLoader = nullptr;

} // namespace

TextureLoader::TextureLoader()
{
    // The loader constructed last wins.
    g_textureLoader = this;
}

TextureLoader::~TextureLoader()
{
    // Destroying an older loader must not unregister a newer one that has taken its place.
    if (g_textureLoader == this)
        g_textureLoader = nullptr;
}

TextureLoader* TextureLoader::getSingleton()
{
    return g_textureLoader;
}

TextureData* TextureLoader::loadFromMemory(uint8_t* /*fileData*/, uint32_t /*size*/, const char* /*extension*/,
                                           bool /*freeData*/, const ImageLimits& /*limits*/)
{
    VANTU_ASSERT(false);
    return nullptr;
}

TextureData* TextureLoader::load(const char* path, const ImageLimits& limits)
{
    const std::string normalized = Texture::NormalizePath(path);
    const std::string extension = GetExtension(normalized.c_str());
    FileMgr* fileMgr = FileMgr::getSingleton();
    if (!VANTU_VERIFY(fileMgr, "FileMgr::getSingleton()"))
        return nullptr;
    const std::string fullPath = fileMgr->getFullPath(normalized);
    uint32_t size = 0;
    uint8_t* data = fileMgr->loadFile(fullPath, &size);
    if (!data)
        return nullptr;
    // The caller collects the reason itself, so nothing is reported here. Passing true hands the
    // bytes to the decoder, which is why load never frees them.
    if (limits.refusal)
        return loadFromMemory(data, size, extension.c_str(), true, limits);
    // Kept here to be reported with the file's name.
    ImageRefusal refusal;
    // A copy, because the caller's limits are const. Its pointer leads to a local, so decoders may
    // use it only during the call.
    ImageLimits named = limits;
    named.refusal = &refusal;
    TextureData* decoded = loadFromMemory(data, size, extension.c_str(), true, named);
    // A null result without a reason is not reported here.
    if (!decoded && !refusal.reason.empty())
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Image file \"%s\" refused: %s", fullPath.c_str(),
                         refusal.reason.c_str());
    return decoded;
}

std::string TextureLoader::loadRefusal(const char* path)
{
    FileMgr* fileMgr = FileMgr::getSingleton();
    // Resolves the path as load does, so the answer concerns the same file. Without a file manager
    // the text is empty, as for a file that is not refused.
    return fileMgr ? fileMgr->loadRefusal(fileMgr->getFullPath(Texture::NormalizePath(path))) : std::string();
}

TextureData* TextureLoader::createFromPixels(uint8_t* pixels, uint16_t width, uint16_t height, TextureFormat format,
                                             uint8_t channelEncoding)
{
    TextureData* data = new TextureData();
    data->m_width = width;
    data->m_height = height;
    data->m_depth = 1;
    data->m_format = format;
    data->m_channelEncoding = channelEncoding;
    // Record 0 exists from the start, and the image and mip counts already default to 1.
    data->m_images[0].m_pixels[0] = pixels;
    // Recorded so that a copy of this data copies the whole level.
    data->m_images[0].m_sizes[0] = static_cast<uint32_t>(TextureData::ComputeLevelSize(format, width, height, 1));
    return data;
}

void TextureLoader::release(TextureData* data)
{
    // The virtual destructor lets each subclass free its pixels in its own way.
    delete data;
}

std::string TextureLoader::GetExtension(const char* path)
{
    // "a/b.tar.gz" gives "gz"; "name." and a null path give an empty string. The letter case is
    // kept.
    const char* dot = path ? strrchr(path, '.') : nullptr;
    if (!dot || dot[1] == 0)
        return std::string();
    return std::string(dot + 1);
}

void TextureLoader::FreeFileData(void* fileData)
{
    if (!fileData)
        return;
    FileMgr* fileMgr = FileMgr::getSingleton();
    if (VANTU_VERIFY(fileMgr, "file data handed over with no FileMgr to give it back to"))
        fileMgr->freeFileData(fileData);
}

} // namespace Vantu
