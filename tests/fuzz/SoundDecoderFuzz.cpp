// The sound decoder over arbitrary bytes, as the runtime decodes a sound file it has read, from
// an exactly sized copy: what it accepts is mono or stereo at the mixer's rate, a whole number of
// frames within the decoded-size cap; what it refuses says why.

#include "platform/fmod/SoundDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(copy.get(), data, size);
    plat::audio::SoundData sound;
    std::string error;
    if (!plat::audio::decodeSound(copy.get(), size, sound, error))
    {
        if (error.empty() || !sound.samples.empty())
            abort();
        return 0;
    }
    if (sound.channels != 1 && sound.channels != 2)
        abort();
    if (sound.samples.size() != size_t(sound.frames) * size_t(sound.channels))
        abort();
    if (sound.samples.size() * sizeof(float) > plat::audio::kMaxDecodedBytes)
        abort();
    return 0;
}
