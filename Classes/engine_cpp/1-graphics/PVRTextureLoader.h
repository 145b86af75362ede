#pragma once
// PVR version 3 files: uncompressed and block-compressed levels point into the file buffer;
// PVRTC1 levels are expanded to RGBA8 on the CPU, since no GPU here samples them.

#include "engine_cpp/1-graphics/ImageLimits.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <cstdint>

namespace Vantu {

class PVRTextureData : public TextureData
{
};

// Levels inside the file buffer, which it keeps (and gives back when asked).
class PVRTextureData_FromFile : public PVRTextureData
{
public:
    PVRTextureData_FromFile(uint8_t* fileData, bool freeData) : m_fileData(fileData), m_freeData(freeData ? 1 : 0) {}
    PVRTextureData_FromFile(const PVRTextureData_FromFile&) = delete;
    PVRTextureData_FromFile& operator=(const PVRTextureData_FromFile&) = delete;
    ~PVRTextureData_FromFile() override;

private:
    uint8_t* m_fileData;
    uint8_t m_freeData;
};

// Every expanded level in one engine-heap block, which it owns.
class PVRTextureData_FromMem : public PVRTextureData
{
public:
    explicit PVRTextureData_FromMem(uint8_t* block) : m_block(block) {}
    PVRTextureData_FromMem(const PVRTextureData_FromMem&) = delete;
    PVRTextureData_FromMem& operator=(const PVRTextureData_FromMem&) = delete;
    ~PVRTextureData_FromMem() override;

private:
    uint8_t* m_block;
};

// The first 32-bit word is the version 3 tag (size at least 4).
bool isPVR3Header(const uint8_t* data, uint32_t size);
// The older header's tag at byte 44 (size at least 48).
bool isLegacyPVRHeader(const uint8_t* data, uint32_t size);

class PVRTextureLoader
{
public:
    // Null for a file that fails a check, reported; with freeData the file data is given back
    // then too.
    static TextureData* load(uint8_t* data, uint32_t size, bool freeData, const ImageLimits& limits = ImageLimits{});
};

} // namespace Vantu
