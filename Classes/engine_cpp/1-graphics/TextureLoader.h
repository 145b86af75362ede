#pragma once
// Decoding of texture files, in its least form so far: the process-wide instance that the
// platform application creates. The decoders come with the texture loader itself.

namespace Vantu {

class TextureLoader
{
public:
    // Registers itself as the process-wide instance.
    TextureLoader();
    virtual ~TextureLoader();
    TextureLoader(const TextureLoader&) = delete;
    TextureLoader& operator=(const TextureLoader&) = delete;

    static TextureLoader* getSingleton();
};

} // namespace Vantu
