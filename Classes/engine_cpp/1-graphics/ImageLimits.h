#pragma once
// What a caller takes of an image file, checked by every decoder from the file's header alone,
// before it allocates anything: a claim above the caller's size, above the engine's bounds, or
// larger than the file's bytes can hold (a run-length packet repeats a bounded number of pixels,
// an uncompressed image needs its bytes) is refused. A few bytes of claim never cost the image.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <cstdint>
#include <string>

namespace Vantu {

// Why a file was refused before it was decoded.
struct ImageRefusal
{
    std::string reason;
    // The size the header claims (0 when it could not be read).
    uint32_t claimedWidth = 0;
    uint32_t claimedHeight = 0;
    // The claim is above the caller's own size (rather than the engine's bounds or the file's).
    bool aboveCallerSize = false;
};

struct ImageLimits
{
    uint32_t maxWidth = kMaxTextureDimension;
    uint32_t maxHeight = kMaxTextureDimension;
    // When given, a refusal is kept there and not reported (the caller reports it, naming the file);
    // otherwise the decoder reports it.
    ImageRefusal* refusal = nullptr;

    // Refuses the claim: kept or reported at the caller's line. Always false.
    bool refuse(const std::string& reason, uint64_t width, uint64_t height, bool aboveCallerSize,
                SourceLocation where = SourceLocation::current()) const;
    // The claim against the caller's size, then the engine's bounds on a side and on the bytes the
    // decode allocates (workBytes: the decoder's own buffers, not only the result). False when
    // refused. kind names the format in the reason.
    bool acceptSize(const char* kind, uint64_t width, uint64_t height, uint64_t workBytes,
                    SourceLocation where = SourceLocation::current()) const;
    // The claim against the file: neededBytes is the least any file making that claim holds.
    bool acceptFileBytes(const char* kind, uint64_t width, uint64_t height, uint64_t neededBytes, uint64_t fileBytes,
                         SourceLocation where = SourceLocation::current()) const;
};

// Ceiling of a / b for b > 0.
constexpr uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

} // namespace Vantu
