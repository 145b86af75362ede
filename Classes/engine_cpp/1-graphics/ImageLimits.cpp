/*
 * Judges the size an image header claims and turns a refusal into a stored record or a report.
 * Both accept methods build their reason with claim and end in refuse, whose false they return
 * directly, so a decoder can stop on the result.
 */
#include "engine_cpp/1-graphics/ImageLimits.h"

namespace Vantu {

namespace {

std::string claim(const char* kind, uint64_t width, uint64_t height)
{
    return std::string(kind) + " of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
}

uint32_t clamp32(uint64_t value)
{
    // Caps instead of wrapping, so a claim of 4294967297 is recorded as 4294967295 and not as 1.
    return value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
}

} // namespace

bool ImageLimits::refuse(const std::string& reason, uint64_t width, uint64_t height, bool aboveCallerSize,
                         SourceLocation where) const
{
    // A later refusal overwrites the one already stored.
    if (refusal)
        *refusal = {reason, clamp32(width), clamp32(height), aboveCallerSize};
    else
        reportFailure(kAssertCategoryEngineData, "false", where, "Image refused: %s", reason.c_str());
    return false;
}

bool ImageLimits::acceptSize(const char* kind, uint64_t width, uint64_t height, uint64_t workBytes,
                             SourceLocation where) const
{
    // Tested first, so a claim that also breaks the engine's bounds is still marked as above the
    // caller's size. Zero sizes pass here and are caught next.
    if (width > maxWidth || height > maxHeight)
        return refuse(claim(kind, width, height) + " is above the " + std::to_string(maxWidth) + "x" +
                          std::to_string(maxHeight) + " its caller takes",
                      width, height, true, where);
    if (width == 0 || height == 0 || width > kMaxTextureDimension || height > kMaxTextureDimension)
        return refuse(claim(kind, width, height) + " is outside 1 to " + std::to_string(kMaxTextureDimension) +
                          " on a side",
                      width, height, false, where);
    if (workBytes > kMaxDecodedBytes)
        return refuse(claim(kind, width, height) + " needs " + std::to_string(workBytes) + " bytes to decode, above " +
                          std::to_string(kMaxDecodedBytes),
                      width, height, false, where);
    return true;
}

bool ImageLimits::acceptFileBytes(const char* kind, uint64_t width, uint64_t height, uint64_t neededBytes,
                                  uint64_t fileBytes, SourceLocation where) const
{
    // An exact fit is accepted.
    if (neededBytes <= fileBytes)
        return true;
    return refuse(claim(kind, width, height) + " needs at least " + std::to_string(neededBytes) +
                      " bytes of file; it has " + std::to_string(fileBytes),
                  width, height, false, where);
}

} // namespace Vantu
