/*
 * Turns a texture description or loaded pixel data into a GL texture object. Both constructors
 * first settle the type, the sizes and the mip count, then create the name, set the sampling
 * parameters, allocate storage and, when there is data, upload it. The order matters: setting the
 * parameters is what binds the texture, and the storage and upload steps work on that binding
 * without making one of their own. Every size and client format comes from one table indexed by
 * texture format, and the fence comes last so that it follows all the commands that fill the
 * texture.
 */
#include "shared/opengl/1-graphics/OGLTexture.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLFence.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLVersion.h"

#include <iterator>

namespace Vantu {

namespace {

// An internal format of 0 marks a row without a GL equivalent; allocateStorage and upload both
// test for it before touching GL.
constexpr OGLPixelFormat kNone{0, 0, 0};

// Integer formats upload with the *_INTEGER client formats, and D32FS8 with its packed type:
// OpenGL refuses the plain formats for them.
const OGLPixelFormat kPixelFormats[] = {
    kNone,
    kNone,
    kNone,
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
    {GL_R8I, GL_RED_INTEGER, GL_BYTE},
    {GL_RG8I, GL_RG_INTEGER, GL_BYTE},
    {GL_RGB8I, GL_RGB_INTEGER, GL_BYTE},
    {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE},
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT},
    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
    {GL_R16I, GL_RED_INTEGER, GL_SHORT},
    {GL_RG16I, GL_RG_INTEGER, GL_SHORT},
    {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT},
    {GL_R16F, GL_RED, GL_HALF_FLOAT},
    {GL_RG16F, GL_RG, GL_HALF_FLOAT},
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_R32F, GL_RED, GL_FLOAT},
    {GL_RG32F, GL_RG, GL_FLOAT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RED_RGTC1, GL_COMPRESSED_RED_RGTC1, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RG_RGTC2, GL_COMPRESSED_RG_RGTC2, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_ASTC_4x4_KHR, GL_COMPRESSED_RGBA_ASTC_4x4_KHR, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_PVRTC_2BPPV2_IMG, GL_COMPRESSED_RGBA_PVRTC_2BPPV2_IMG, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_PVRTC_4BPPV2_IMG, GL_COMPRESSED_RGBA_PVRTC_4BPPV2_IMG, GL_UNSIGNED_BYTE},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
    {GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV},
    kNone,
};
// Rows are found by enum value, so a new format needs its row at the same position. This check
// catches a missing row but not two rows in the wrong order.
static_assert(std::size(kPixelFormats) == TextureFormat::kCount);

// Each level halves the size, rounding down, and stops at 1: a width of 5 gives 5, 2, 1, 1.
// Shifting a 32-bit value by 32 or more is undefined in C++, hence the test on the level.
uint32_t mipSize(uint32_t size, uint32_t level)
{
    const uint32_t s = level < 32 ? size >> level : 0;
    return s > 0 ? s : 1;
}

// The default covers the one-component formats: red, red integer, depth and stencil index.
uint32_t componentsOf(GLenum format)
{
    switch (format)
    {
    case GL_RG:
    case GL_RG_INTEGER: return 2;
    case GL_RGB:
    case GL_RGB_INTEGER: return 3;
    case GL_RGBA:
    case GL_RGBA_INTEGER: return 4;
    default: return 1;
    }
}

// Plain types are counted per component, so RGBA16F takes 2 * 4 = 8 bytes. The packed types
// already hold a whole texel and are not multiplied. Compressed rows carry GL_UNSIGNED_BYTE too,
// so their result here means nothing; GetOGLImageSize handles them before it gets this far.
uint32_t texelBytes(const OGLPixelFormat& f)
{
    switch (f.m_type)
    {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE: return componentsOf(f.m_format);
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT: return 2 * componentsOf(f.m_format);
    case GL_UNSIGNED_INT:
    case GL_FLOAT: return 4 * componentsOf(f.m_format);
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_24_8: return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
    default: return 0;
    }
}

// Formats glGenerateMipmap accepts: colour-renderable and filterable.
bool canGenerateMipmaps(TextureFormat f)
{
    // The range relies on the enum order: the compressed and depth formats come after
    // R11F_G11F_B10F, and the integer formats inside the range are taken out by the last test.
    return f >= TextureFormat::R8 && f <= TextureFormat::R11F_G11F_B10F && !IsIntegerTextureFormat(f);
}

uint32_t largestOf(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t ab = a > b ? a : b;
    return ab > c ? ab : c;
}

} // namespace

const OGLPixelFormat& GetOGLPixelFormat(TextureFormat format)
{
    // The unsigned cast lets a single comparison refuse every value past the table.
    const uint32_t i = static_cast<uint32_t>(format);
    return i < TextureFormat::kCount ? kPixelFormats[i] : kNone;
}

bool IsIntegerTextureFormat(TextureFormat f)
{
    // The integer formats form two runs, because the normalised R16, RG16 and RGBA16 lie between
    // the 8-bit and the 16-bit ones. Reordering the enum would break both ranges.
    return (f >= TextureFormat::R8UI && f <= TextureFormat::RGBA8I) ||
           (f >= TextureFormat::R16UI && f <= TextureFormat::RGBA16I);
}

// The result is the tightly packed size, with no row padding. The products are made in 64 bits,
// since a large volume can pass 4 GB.
uint64_t GetOGLImageSize(TextureFormat format, uint32_t width, uint32_t height, uint32_t depth)
{
    const uint64_t d = depth > 0 ? depth : 1;
    if (TextureFormat::IsCompressed(format))
    {
        if (format >= TextureFormat::PVRTC1_RGB_2bpp)
        {
            // PVRTC: 8x4 (2 bpp) or 4x4 (4 bpp) blocks of 8 bytes, at least 2x2 blocks.
            const bool twoBpp = format == TextureFormat::PVRTC1_RGB_2bpp || format == TextureFormat::PVRTC1_RGBA_2bpp ||
                                format == TextureFormat::PVRTC2_2bpp;
            // A 4x4 image at 4 bpp would need one block, but the minimum of 2x2 makes it 2 * 2 * 8
            // = 32 bytes.
            const uint64_t bw = twoBpp ? 8 : 4;
            uint64_t bx = (width + bw - 1) / bw, by = (height + 3) / 4;
            bx = bx < 2 ? 2 : bx;
            by = by < 2 ? 2 : by;
            return bx * by * 8 * d;
        }
        // A block covers 4x4 texels, so bytes per pixel times 16 gives the bytes of a block. Sizes
        // round up to whole blocks: a 10x10 DXT1 image takes 3 * 3 blocks of 8 bytes, 72 in all.
        const uint64_t blockBytes = static_cast<uint64_t>(TextureFormat::GetBytesPerPixel(format) * 16.0f);
        return uint64_t((width + 3) / 4) * ((height + 3) / 4) * blockBytes * d;
    }
    return uint64_t(width) * height * d * texelBytes(GetOGLPixelFormat(format));
}

GLenum GetOGLTextureTarget(TextureType type)
{
    // Indexed by TextureType, so the order has to follow that enum.
    static const GLenum kTargets[] = {GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP};
    static_assert(std::size(kTargets) == kNumTextureTypes);
    return type < kNumTextureTypes ? kTargets[type] : GL_TEXTURE_2D;
}

bool OGLTexture::IsTextureStorageSupported()
{
    // The extension has to be listed and the GLEW function pointers loaded, or the calls would go
    // through null. The answer is kept from the first call, which therefore needs a current
    // context.
    static const bool s_supported = isGLExtensionSupported("GL_ARB_texture_storage") && glTexStorage2D &&
                                    glTexStorage3D;
    return s_supported;
}

bool OGLTexture::IsAnisotropySupported()
{
    // Anisotropic filtering became core in OpenGL 4.6, where the version alone is enough: 4 * 10 +
    // 6 = 46. An unread version gives -11 and fails the test.
    static const bool s_supported = isGLExtensionSupported("GL_ARB_texture_filter_anisotropic") ||
                                    isGLExtensionSupported("GL_EXT_texture_filter_anisotropic") ||
                                    (OGLVersion::getMajor() * 10 + OGLVersion::getMinor() >= 46);
    return s_supported;
}

void OGLTexture::initFromDesc(const TextureDesc& _texInfo)
{
    const TextureDesc* desc = &_texInfo;
    m_format = static_cast<uint8_t>(desc->getFormat());
    m_flags = desc->m_flags;
    // A depth-only flag on a format without depth is reported, but the texture is still built with
    // the format it was given.
    if (m_flags & kTextureDepthOnly)
    {
        if (!TextureFormat::IsDepth(desc->m_format))
        {
            VANTU_REPORT(-1, "TextureFormat::IsDepth(_texInfo->m_format)");
        }
    }
    if (TextureFormat::IsDepth(getFormat()))
        m_flags |= kTextureRenderTarget;
    // A depth of 0 is the default of a description that never set it: a 2D texture.
    const uint16_t depth = desc->m_depth > 0 ? desc->m_depth : 1;
    // The first match wins: a cube map stays one whatever its array size, and an array with a
    // depth above 1 is still a 2D array.
    m_type = desc->m_cubeMap         ? TEXTURE_CUBEMAP
             : desc->m_arraySize > 1 ? TEXTURE_2D_ARRAY
             : depth != 1            ? TEXTURE_3D
                                     : TEXTURE_2D;
    m_width = desc->m_width;
    m_height = desc->m_height;
    m_depth = depth;
    m_arraySize = desc->m_arraySize > 0 ? desc->m_arraySize : 1;
    // Depth shortens along the mip chain only in a 3D texture, so it counts towards the longest
    // side only there; array layers never do.
    const uint32_t most = GetMaxMipCount(largestOf(m_width, m_height, m_type == TEXTURE_3D ? m_depth : 1));
    uint32_t mips = desc->m_mipCount > 0 ? desc->m_mipCount : 1;
    // GL refuses storage with more levels than the size allows, so an excessive count is reported
    // and cut to the full chain.
    if (!VANTU_VERIFY(mips <= most, "%u mip levels asked of a %ux%u texture, which has %u", mips, m_width, m_height,
                      most))
        mips = most;
    m_mipCount = static_cast<uint8_t>(mips);
}

OGLTexture::OGLTexture(const TextureDesc& desc)
{
    // The description has to be read before anything else, because the GL target and the mip count
    // used by the next steps come from it.
    initFromDesc(desc);
    ogl::GenTextures(1, &m_name);
    setDefaultSamplerParams();
    allocateStorage();
    // Kept last so that the fence stands behind the allocation commands; commands issued after it
    // would not be covered by a wait on it.
    createFenceOffRenderThread();
}

OGLTexture::OGLTexture(const TextureData& data, uint32_t flags)
{
    m_format = static_cast<uint8_t>(data.m_format);
    m_flags = flags | (data.m_premultiplied ? kTexturePremultiplied : 0u);
    const uint16_t images = data.m_imageCount > 0 ? data.m_imageCount : 1;
    // Here several images make an array, and that is tested before depth, so data with both is
    // treated as a 2D array.
    m_type = data.m_cubeMap     ? TEXTURE_CUBEMAP
             : images > 1       ? TEXTURE_2D_ARRAY
             : data.m_depth > 1 ? TEXTURE_3D
                                : TEXTURE_2D;
    m_width = data.m_width;
    m_height = data.m_height;
    m_depth = data.m_depth > 0 ? data.m_depth : 1;
    m_arraySize = images;

    ogl::GenTextures(1, &m_name);
    // Rows in the data are packed without padding. With GL's default alignment of 4, a 5-pixel
    // RGB8 row of 15 bytes would be read as 16 and each following row would be shifted.
    ogl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);

    const uint32_t most = GetMaxMipCount(largestOf(m_width, m_height, m_type == TEXTURE_3D ? m_depth : 1));
    uint32_t mips = data.m_mipmapCount > 0 ? data.m_mipmapCount : 1;
    // The count is bounded both by the texture's size and by kMaxMips; the fallback takes the
    // smaller of the two.
    if (!VANTU_VERIFY(mips <= most && mips <= TextureData::kMaxMips, "texture data with %u mip levels for %ux%u pixels",
                      mips, m_width, m_height))
        mips = most < TextureData::kMaxMips ? most : TextureData::kMaxMips;
    bool generate = (m_flags & kTextureGenerateMipmaps) != 0;
    if (generate && !VANTU_VERIFY(canGenerateMipmaps(getFormat()), "mipmaps cannot be generated for format %s",
                                  TextureFormat::GetName(getFormat())))
        generate = false;
    // Data with a single level gets room for the full chain. Data that brings several levels keeps
    // its count, and generation fills just those. This has to be settled before the storage is
    // allocated, as the count fixes the number of levels.
    if (generate && mips == 1)
        mips = most;
    m_mipCount = static_cast<uint8_t>(mips);

    setDefaultSamplerParams();
    allocateStorage();
    if (getType() == TEXTURE_CUBEMAP)
    {
        // Cube maps cannot be filled from data.
        VANTU_REPORT(-1, "getType() != TEXTURE_CUBEMAP");
    }
    else
    {
        // With generation on, only level 0 is sent, because glGenerateMipmap derives the other
        // levels from it and would overwrite them.
        upload(data, generate ? 1u : mips);
        if (generate)
            ogl::GenerateMipmap(getGLTarget());
    }
    createFenceOffRenderThread();
}

OGLTexture::~OGLTexture()
{
    if (m_name)
        OGLGraphicContext::DeleteTexture(m_name);
    // A fence is still held here when nobody called waitFence before the texture was destroyed.
    if (m_fence)
        ogl::DeleteSync(m_fence);
}

// Sends the starting parameters and records the same values in m_sampler. The two have to agree: a
// difference would make the render-state cache skip a parameter that GL does not hold.
void OGLTexture::setDefaultSamplerParams()
{
    const bool integer = IsIntegerTextureFormat(getFormat());
    m_sampler = SamplerParams{};
    // GL treats an integer texture with a linear filter as incomplete, so these formats get
    // nearest filters, between mip levels too.
    m_sampler.m_magFilter = integer ? GL_NEAREST : GL_LINEAR;
    if (m_mipCount > 1)
        m_sampler.m_minFilter = integer ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
    else
        m_sampler.m_minFilter = integer ? GL_NEAREST : GL_LINEAR;

    const GLenum target = getGLTarget();
    // This first bind gives the new name its target. glTexParameter and the storage calls that
    // follow act on the active unit, so unit 0 has to be both bound and active.
    OGLGraphicContext::BindTexture(target, 0, m_name);
    OGLGraphicContext::ActivateTextureUnit(0);
    ogl::TexParameteri(target, GL_TEXTURE_WRAP_S, m_sampler.m_wrapS);
    ogl::TexParameteri(target, GL_TEXTURE_WRAP_T, m_sampler.m_wrapT);
    if (getType() == TEXTURE_3D)
        ogl::TexParameteri(target, GL_TEXTURE_WRAP_R, m_sampler.m_wrapR);
    ogl::TexParameteri(target, GL_TEXTURE_MAG_FILTER, m_sampler.m_magFilter);
    ogl::TexParameteri(target, GL_TEXTURE_MIN_FILTER, m_sampler.m_minFilter);
    // Without the extension or OpenGL 4.6 this parameter is an invalid enum.
    if (IsAnisotropySupported())
        ogl::TexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, m_sampler.m_anisotropy);
    // GL's default maximum level is 1000. A texture with a shorter chain than its size allows
    // would then be incomplete when its storage is allocated level by level.
    ogl::TexParameteri(target, GL_TEXTURE_MAX_LEVEL, m_mipCount - 1);
    ogl::TexParameterfv(target, GL_TEXTURE_BORDER_COLOR, m_sampler.m_border);
}

void OGLTexture::allocateStorage()
{
    const OGLPixelFormat& pf = GetOGLPixelFormat(getFormat());
    if (!VANTU_VERIFY(pf.m_internalFormat != 0, "a texture of format %s has no storage",
                      TextureFormat::GetName(getFormat())))
        return;
    const GLenum target = getGLTarget();
    const bool threeD = target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY;
    // The third dimension is depth for a volume and the layer count for an array.
    const uint32_t third = getType() == TEXTURE_3D ? m_depth : m_arraySize;
    if (IsTextureStorageSupported())
    {
        // One call reserves all the levels, and for a cube map all six faces. Such storage is
        // immutable, so size and format cannot be changed afterwards.
        if (threeD)
            ogl::TexStorage3D(target, m_mipCount, pf.m_internalFormat, m_width, m_height, third);
        else
            ogl::TexStorage2D(target, m_mipCount, pf.m_internalFormat, m_width, m_height);
        return;
    }

    const bool compressed = TextureFormat::IsCompressed(getFormat());
    // Without texture storage, each level is declared on its own with null pixels, which reserves
    // memory and leaves the contents undefined.
    for (uint32_t i = 0; i < m_mipCount; ++i)
    {
        const uint32_t w = mipSize(m_width, i), h = mipSize(m_height, i);
        // Volumes shrink in depth, arrays keep their layers: at level 1 a 16x16x8 volume is 8x8x4,
        // while a 16x16 array of 8 layers is 8x8 with 8 layers.
        const uint32_t d = getType() == TEXTURE_3D ? mipSize(m_depth, i) : m_arraySize;
        const GLsizei size = static_cast<GLsizei>(GetOGLImageSize(getFormat(), w, h, threeD ? d : 1));
        const uint32_t faces = getType() == TEXTURE_CUBEMAP ? 6 : 1;
        for (uint32_t f = 0; f < faces; ++f)
        {
            // The six cube face targets are consecutive enum values, starting at positive X.
            const GLenum t = getType() == TEXTURE_CUBEMAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : target;
            if (threeD && compressed)
                ogl::CompressedTexImage3D(t, i, pf.m_internalFormat, w, h, d, 0, size, nullptr);
            else if (threeD)
                ogl::TexImage3D(t, i, pf.m_internalFormat, w, h, d, 0, pf.m_format, pf.m_type, nullptr);
            else if (compressed)
                ogl::CompressedTexImage2D(t, i, pf.m_internalFormat, w, h, 0, size, nullptr);
            else
                ogl::TexImage2D(t, i, pf.m_internalFormat, w, h, 0, pf.m_format, pf.m_type, nullptr);
        }
    }
}

// Expects the texture bound on the active unit, its storage allocated and the unpack alignment at
// 1. A level that fails the check below keeps undefined contents, while the others are still sent.
void OGLTexture::upload(const TextureData& data, uint32_t levels)
{
    const OGLPixelFormat& pf = GetOGLPixelFormat(getFormat());
    if (pf.m_internalFormat == 0)
        return;
    const GLenum target = getGLTarget();
    const bool compressed = TextureFormat::IsCompressed(getFormat());
    // Takes the smaller of the layer count and the image records, so that neither the storage nor
    // the vector is overrun.
    const uint32_t images = m_arraySize < data.m_images.size() ? m_arraySize
                                                               : static_cast<uint32_t>(data.m_images.size());
    // Only arrays use more than one record. A 2D or 3D texture is filled from the first, and an
    // empty list sends nothing.
    const uint32_t imagesToSend = getType() == TEXTURE_2D_ARRAY ? images : (images > 0 ? 1u : 0u);
    for (uint32_t i = 0; i < levels; ++i)
    {
        const uint32_t w = mipSize(m_width, i), h = mipSize(m_height, i);
        // Array layers are sent one at a time at z offset j, so their expected size is that of a
        // single layer; a volume goes in one call with its full depth.
        const uint32_t d = getType() == TEXTURE_3D ? mipSize(m_depth, i) : 1;
        const uint64_t expected = GetOGLImageSize(getFormat(), w, h, d);
        for (uint32_t j = 0; j < imagesToSend; ++j)
        {
            const TextureData::ImageRecord& img = data.m_images[j];
            const void* pixels = img.m_pixels[i];
            // OpenGL reads the whole level whatever the data says it holds.
            if (!VANTU_VERIFY(pixels != nullptr && img.m_sizes[i] >= expected,
                              "level %u of image %u holds %u bytes, %llu are needed", i, j, img.m_sizes[i],
                              static_cast<unsigned long long>(expected)))
                continue;
            const GLsizei n = static_cast<GLsizei>(expected);
            if (getType() == TEXTURE_2D_ARRAY)
            {
                if (compressed)
                    ogl::CompressedTexSubImage3D(target, i, 0, 0, j, w, h, 1, pf.m_internalFormat, n, pixels);
                else
                    ogl::TexSubImage3D(target, i, 0, 0, j, w, h, 1, pf.m_format, pf.m_type, pixels);
            }
            else if (getType() == TEXTURE_3D)
            {
                if (compressed)
                    ogl::CompressedTexSubImage3D(target, i, 0, 0, 0, w, h, d, pf.m_internalFormat, n, pixels);
                else
                    ogl::TexSubImage3D(target, i, 0, 0, 0, w, h, d, pf.m_format, pf.m_type, pixels);
            }
            else if (compressed)
                ogl::CompressedTexSubImage2D(target, i, 0, 0, w, h, pf.m_internalFormat, n, pixels);
            else
                ogl::TexSubImage2D(target, i, 0, 0, w, h, pf.m_format, pf.m_type, pixels);
        }
    }
}

void OGLTexture::createFenceOffRenderThread()
{
    Vantu::fenceOffRenderThread(m_fence);
}

void OGLTexture::waitFence()
{
    waitAndDropFence(m_fence);
}

void OGLTexture::setMipRange(uint32_t _baseLevel, uint32_t _maxLevel)
{
    // Both checks run before the return, so a call that breaks both rules reports both. The range
    // is inclusive: a texture with 9 levels accepts 2 to 8 and refuses a maximum of 9.
    const bool maxOk = VANTU_VERIFY(_maxLevel < getMipCount());
    const bool orderOk = VANTU_VERIFY(_baseLevel <= _maxLevel);
    if (!maxOk || !orderOk)
        return;
    const GLenum target = getGLTarget();
    OGLGraphicContext::BindTexture(target, 0, m_name);
    OGLGraphicContext::ActivateTextureUnit(0);
    // These two limits are not part of SamplerParams, so m_sampler does not show a change made
    // here.
    ogl::TexParameteri(target, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(_baseLevel));
    ogl::TexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(_maxLevel));
}

} // namespace Vantu
