/*
 * Chooses a texture decoder from the leading bytes of the file data and settles who frees that
 * data. The signatures are tried in the order DDS, PNG, PVR, and loadWithStb takes whatever is
 * left.
 */
#include "engine_win32/1-graphics/WinTextureLoader.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DDSTextureLoader.h"
#include "engine_cpp/1-graphics/PNGTextureLoader.h"
#include "engine_cpp/1-graphics/PVRTextureLoader.h"

namespace Vantu {

TextureData* WinTextureLoader::loadFromMemory(uint8_t* fileData, uint32_t size, const char* /*extension*/,
                                              bool freeData, const ImageLimits& limits)
{
    if (!VANTU_VERIFY(fileData, "fileData"))
        return nullptr;
    // The DDS and PVR decoders keep the file data (or give it back themselves).
    if (DDSTextureLoader::isDDS(fileData, size))
        return DDSTextureLoader::load(fileData, size, freeData, limits);
    TextureData* data = nullptr;
    if (PNGTextureLoader::isPNG(fileData, size))
        data = PNGTextureLoader::load(fileData, size, nullptr, nullptr, limits);
    else if (isPVR3Header(fileData, size) || isLegacyPVRHeader(fileData, size))
        return PVRTextureLoader::load(fileData, size, freeData, limits);
    else
        data = loadWithStb(fileData, size, 0, limits);
    // Reached only after the PNG and stb decoders, even when they gave null. The DDS and PVR
    // branches have returned with freeData passed on, so their data is not released twice.
    if (freeData)
        FreeFileData(fileData);
    return data;
}

} // namespace Vantu
