/*
 * Encodes raw samples into an in-memory PNG with LodePNG, giving the input and the file the same
 * colour mode so the samples are stored as passed.
 */
#include "support/TextureFixtures.h"

#include <lodepng.h>

namespace vtest {

Bytes encodePng(const Bytes& raw, unsigned width, unsigned height, PngColour colour, unsigned bitDepth,
                const Bytes& palette)
{
    lodepng::State state;
    // Left on, this lets the encoder choose a smaller colour type than the one asked for.
    state.encoder.auto_convert = 0;
    for (LodePNGColorMode* mode : {&state.info_raw, &state.info_png.color})
    {
        mode->colortype = LodePNGColorType(colour);
        mode->bitdepth = bitDepth;
        for (size_t i = 0; i + 3 < palette.size(); i += 4)
            lodepng_palette_add(mode, palette[i], palette[i + 1], palette[i + 2], palette[i + 3]);
    }
    std::vector<unsigned char> out;
    // Any encoder error gives an empty result.
    if (lodepng::encode(out, raw.data(), width, height, state) != 0)
        return {};
    return Bytes(out.begin(), out.end());
}

} // namespace vtest
