#pragma once
// OpenGL textures: the pixel-format table, storage, uploads, generated mipmaps and the sampling
// parameters last sent for each texture.

#include "engine_cpp/1-graphics/Texture.h"

#include <GL/glew.h>

#include <cstdint>

namespace Vantu {

struct OGLPixelFormat
{
    GLenum m_internalFormat = 0;
    GLenum m_format = 0; // client format of uploads and read-backs
    GLenum m_type = 0;
};

// The row of a format; the reserved formats and every value from Invalid up give zeros.
const OGLPixelFormat& GetOGLPixelFormat(TextureFormat format);
// Integer formats sample only with nearest filters.
bool IsIntegerTextureFormat(TextureFormat format);
// Bytes one level of that size holds in client memory (whole blocks for compressed formats).
uint64_t GetOGLImageSize(TextureFormat format, uint32_t width, uint32_t height, uint32_t depth);
// GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_3D or GL_TEXTURE_CUBE_MAP.
GLenum GetOGLTextureTarget(TextureType type);

class OGLTexture : public Texture
{
public:
    struct SamplerParams
    {
        GLint m_wrapS = GL_REPEAT;
        GLint m_wrapT = GL_REPEAT;
        GLint m_wrapR = GL_REPEAT;
        GLint m_magFilter = GL_LINEAR;
        GLint m_minFilter = GL_LINEAR;
        float m_anisotropy = 1.0f;
        float m_border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    };

    // Storage only.
    explicit OGLTexture(const TextureDesc& desc);
    // Storage and pixels. A level whose recorded size is smaller than its pixels is reported and
    // not uploaded.
    OGLTexture(const TextureData& data, uint32_t flags);
    ~OGLTexture() override;
    OGLTexture(const OGLTexture&) = delete;
    OGLTexture& operator=(const OGLTexture&) = delete;

    void setMipRange(uint32_t _baseLevel, uint32_t _maxLevel) override;

    GLuint getGLName() const { return m_name; }
    GLenum getGLTarget() const { return GetOGLTextureTarget(getType()); }
    // What GL holds for this texture; the render-state cache sends only what differs.
    SamplerParams& getSamplerParams() { return m_sampler; }

    // Render thread: makes the GPU wait for the thread that filled the texture, then forgets it.
    void waitFence();
    bool hasFence() const { return m_fence != nullptr; }

    // Answered once per process.
    static bool IsTextureStorageSupported();
    static bool IsAnisotropySupported();

private:
    void initFromDesc(const TextureDesc& desc);
    void setDefaultSamplerParams();
    void allocateStorage();
    void upload(const TextureData& data, uint32_t levels);
    void createFenceOffRenderThread();

    GLuint m_name = 0;
    SamplerParams m_sampler;
    GLsync m_fence = nullptr;
};

} // namespace Vantu
