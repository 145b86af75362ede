#pragma once
// Decoding of texture files: the process-wide loader that reads a whole file through the file
// manager and hands its bytes to the decoder its content calls for (the platform loader picks
// it), the texture data made around a caller's pixels, and the generic image decoder.

#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/ImageLimits.h"

#include <cstdint>
#include <string>

namespace Vantu {

class TextureData;

class TextureLoader
{
public:
    // Registers itself as the process-wide instance.
    TextureLoader();
    virtual ~TextureLoader();
    TextureLoader(const TextureLoader&) = delete;
    TextureLoader& operator=(const TextureLoader&) = delete;

    static TextureLoader* getSingleton();

    // The decoded file data, owned by the caller; null when none can be had. With freeData the
    // decoders own fileData from then on (given back through the file manager). A claim outside
    // the limits, or more than the file can hold, is refused before anything is decoded.
    virtual TextureData* loadFromMemory(uint8_t* fileData, uint32_t size, const char* extension, bool freeData,
                                        const ImageLimits& limits);
    TextureData* loadFromMemory(uint8_t* fileData, uint32_t size, const char* extension, bool freeData)
    {
        return loadFromMemory(fileData, size, extension, freeData, ImageLimits{});
    }
    virtual TextureData* load(const std::string& path) { return load(path.c_str()); }
    // The file of a path relative to the data folder, opened as given (case kept).
    virtual TextureData* load(const char* path) { return load(path, ImageLimits{}); }
    // The same within the caller's limits. A refusal the limits do not keep is reported with the
    // path.
    virtual TextureData* load(const char* path, const ImageLimits& limits);
    // Why load(path) finds no file to decode when the file manager refuses it unread ("not a
    // regular file", a size above its bound); empty otherwise. See FileMgr::loadRefusal.
    static std::string loadRefusal(const char* path);
    // Data around the caller's pixels, which are not copied and must outlive it: one image, one
    // level of width x height (its byte size recorded).
    virtual TextureData* createFromPixels(uint8_t* pixels, uint16_t width, uint16_t height, TextureFormat format,
                                          uint8_t channelEncoding);
    // Null is ignored.
    virtual void release(TextureData* data);

    // Any image format the generic decoder reads. requiredComponents 0 keeps the file's channels
    // (two-channel images become RGBA8); 1 to 4 ask for that many.
    static TextureData* loadWithStb(const uint8_t* fileData, uint32_t size, int32_t requiredComponents,
                                    const ImageLimits& limits = ImageLimits{});

    // The text after the last '.' of the path, when that dot is not its last character.
    static std::string GetExtension(const char* path);
    // Gives file data back to the file manager (reported when there is none).
    static void FreeFileData(void* fileData);
};

} // namespace Vantu
