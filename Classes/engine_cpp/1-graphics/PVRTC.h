#pragma once
// Software expansion of PVRTC1 (2 and 4 bits per pixel) to RGBA8, for GPUs that cannot sample
// it: two low-resolution colour images upscaled bilinearly and blended per pixel by a
// modulation value, with the exact integer arithmetic of the format.

#include <cstddef>
#include <cstdint>

namespace Vantu {
namespace PVRTC {

// Bytes of compressed data one level of that size reads: at least 2 x 2 blocks of 8 bytes.
size_t GetCompressedSize(bool is2bpp, uint32_t width, uint32_t height);

// Writes width x height RGBA8 pixels, row by row, into output (width x height x 4 bytes).
// Refuses (false, nothing written) sizes that are not powers of two and input shorter than
// GetCompressedSize.
bool decompress(const void* compressed, size_t compressedSize, bool is2bpp, uint32_t width, uint32_t height,
                uint8_t* output);

} // namespace PVRTC
} // namespace Vantu
