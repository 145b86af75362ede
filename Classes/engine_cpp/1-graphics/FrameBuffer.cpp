/*
 * Sorts a list of texture attachments into colour, depth and stencil slots and, in own mode,
 * manages the lifetime of those textures. The texture classes are reached only through a table of
 * function pointers, which must be installed before init() and still be in place when an owning
 * frame buffer is destroyed. init() records each distinct stored texture once as it hands it to
 * the manager, and the destructor walks that record to give the textures up.
 */
#include "engine_cpp/1-graphics/FrameBuffer.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/Texture.h"

namespace Vantu {

namespace {

FrameBufferTextureAccess g_textureAccess;

// init() and the destructor call these pointers without testing them one by one, so a partly
// filled table counts as not ready.
bool accessReady()
{
    const FrameBufferTextureAccess& a = g_textureAccess;
    return a.getWidth && a.getHeight && a.getFormat && a.getFlags && a.addToManager && a.unuse;
}

uint32_t mipSize(uint32_t size, uint32_t mip)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the test. A size of 256 gives 32
    // at level 3, and at level 9 the shift gives 0, which becomes 1.
    const uint32_t s = mip < 32 ? size >> mip : 0;
    return s > 0 ? s : 1;
}

} // namespace

void setFrameBufferTextureAccess(const FrameBufferTextureAccess& access)
{
    g_textureAccess = access;
}
const FrameBufferTextureAccess& getFrameBufferTextureAccess()
{
    return g_textureAccess;
}

uint32_t FrameBuffer::GetMipWidth(const Attachment& a)
{
    if (!a.m_texture || !g_textureAccess.getWidth)
        return 1;
    return mipSize(g_textureAccess.getWidth(a.m_texture), a.m_mipLevel);
}

uint32_t FrameBuffer::GetMipHeight(const Attachment& a)
{
    if (!a.m_texture || !g_textureAccess.getHeight)
        return 1;
    return mipSize(g_textureAccess.getHeight(a.m_texture), a.m_mipLevel);
}

void FrameBuffer::init(const Attachment* _attachments, uint32_t _numAttachments, bool own)
{
    VANTU_ASSERT(_numAttachments <= kMaxAttachments);
    VANTU_ASSERT(_numAttachments > 0);
    m_own = own;
    m_numColorAttachments = 0;
    m_width = 0;
    m_height = 0;
    if (_numAttachments == 0 || !_attachments)
        return;
    if (!VANTU_VERIFY(accessReady(), "frame buffers need the texture access functions"))
        return;
    // The clamp also bounds m_ownedTextures: each pass of the loop adds at most one texture, so
    // its kMaxAttachments slots suffice.
    const uint32_t n = _numAttachments < kMaxAttachments ? _numAttachments : kMaxAttachments;

    // The first attachment sets the size of the whole frame buffer, and the others are asserted to
    // match it at their own mip levels.
    m_width = static_cast<uint16_t>(GetMipWidth(_attachments[0]));
    m_height = static_cast<uint16_t>(GetMipHeight(_attachments[0]));

    for (uint32_t i = 0; i < n; ++i)
    {
        Texture* texture = _attachments[i].m_texture;
        if (!VANTU_VERIFY(texture != nullptr, "attachment %u has no texture", i))
            continue;
        VANTU_ASSERT(GetMipWidth(_attachments[i]) == m_width && GetMipHeight(_attachments[i]) == m_height);
        if ((g_textureAccess.getFlags(texture) & kTextureRenderTarget) == 0)
        {
            VANTU_REPORT(-1, "(_attachments[i].m_texture->getFlags() & kTextureRenderTarget) != 0");
        }

        const TextureFormat format(g_textureAccess.getFormat(texture));
        bool stored = true;
        // A format with both parts fills both slots with the same attachment. A later depth or
        // stencil texture overwrites the slot, yet the earlier one stays in m_ownedTextures.
        if (TextureFormat::HasStencil(format) || TextureFormat::HasDepth(format))
        {
            if (TextureFormat::HasStencil(format))
                m_stencilAttachment = _attachments[i];
            if (TextureFormat::HasDepth(format))
                m_depthAttachment = _attachments[i];
        }
        else
        {
            VANTU_ASSERT(m_numColorAttachments < kMaxColorAttachments);
            // An attachment past the eighth colour is not stored, and stays its caller's.
            if (m_numColorAttachments < kMaxColorAttachments)
                m_colorAttachments[m_numColorAttachments++] = _attachments[i];
            else
                stored = false;
        }

        if (own && stored)
        {
            // One texture may appear in several attachments, for instance with different layers or
            // mip levels. Handing it over once matches the single unuse() in the destructor.
            bool known = false;
            for (uint32_t k = 0; k < m_numOwnedTextures; ++k)
                known = known || m_ownedTextures[k] == texture;
            if (!known)
            {
                m_ownedTextures[m_numOwnedTextures++] = texture;
                g_textureAccess.addToManager(texture);
            }
        }
    }
}

FrameBuffer::~FrameBuffer()
{
    if (!m_own)
        return;
    // Colour textures first, then depth, then stencil, then any a later one replaced; each once.
    Texture* order[kMaxAttachments + kMaxColorAttachments + 2];
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_numColorAttachments; ++i)
        order[n++] = m_colorAttachments[i].m_texture;
    // An empty depth or stencil slot puts null in the list. That matches nothing below, because
    // init() records only textures that are not null.
    order[n++] = m_depthAttachment.m_texture;
    order[n++] = m_stencilAttachment.m_texture;
    for (uint32_t k = 0; k < m_numOwnedTextures; ++k)
        order[n++] = m_ownedTextures[k];

    // Indexed like m_ownedTextures. A texture found again further down the order list is skipped,
    // so unuse() runs once for it.
    bool released[kMaxAttachments] = {};
    for (uint32_t i = 0; i < n; ++i)
    {
        for (uint32_t k = 0; k < m_numOwnedTextures; ++k)
        {
            if (order[i] == m_ownedTextures[k] && !released[k])
            {
                released[k] = true;
                g_textureAccess.unuse(m_ownedTextures[k]);
            }
        }
    }
}

} // namespace Vantu
