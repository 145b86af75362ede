#pragma once
// Portable base of render targets: up to 8 colour attachments plus depth and stencil, chosen by
// the format of each texture. In "own" mode the frame buffer hands its textures to the texture
// manager and gives each of them up once when it is destroyed.

#include <cstdint>

namespace Vantu {

class Texture;

// What a frame buffer needs of its textures. The texture classes fill it in with
// setFrameBufferTextureAccess; until then no texture can be attached.
struct FrameBufferTextureAccess
{
    uint32_t (*getWidth)(const Texture*) = nullptr;
    uint32_t (*getHeight)(const Texture*) = nullptr;
    uint8_t (*getFormat)(const Texture*) = nullptr;
    uint32_t (*getFlags)(const Texture*) = nullptr;
    void (*addToManager)(Texture*) = nullptr; // the manager then holds it as a managed resource
    void (*unuse)(Texture*) = nullptr;        // gives up a managed texture
};
void setFrameBufferTextureAccess(const FrameBufferTextureAccess& access);
const FrameBufferTextureAccess& getFrameBufferTextureAccess();

class FrameBuffer
{
public:
    static constexpr uint32_t kMaxColorAttachments = 8;
    static constexpr uint32_t kMaxAttachments = 10;

    struct Attachment
    {
        Texture* m_texture = nullptr;
        uint16_t m_mipLevel = 0;
        uint16_t m_layer = 0; // array and volume textures
    };

    virtual ~FrameBuffer();

    // max(1, texture size >> mip level).
    static uint32_t GetMipWidth(const Attachment& attachment);
    static uint32_t GetMipHeight(const Attachment& attachment);

    bool isOwner() const { return m_own; }
    uint32_t getNumColorAttachments() const { return m_numColorAttachments; }
    uint16_t getWidth() const { return m_width; }
    uint16_t getHeight() const { return m_height; }
    const Attachment& getColorAttachment(uint32_t i) const
    {
        return m_colorAttachments[i < kMaxColorAttachments ? i : 0];
    }
    const Attachment& getDepthAttachment() const { return m_depthAttachment; }
    const Attachment& getStencilAttachment() const { return m_stencilAttachment; }

protected:
    FrameBuffer() = default;
    // Called by the back end's constructor with the graphic context's attachment list. Reads at
    // most kMaxAttachments entries.
    void init(const Attachment* attachments, uint32_t numAttachments, bool own);

    bool m_own = false;
    uint8_t m_numColorAttachments = 0;
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    Attachment m_colorAttachments[kMaxColorAttachments];
    Attachment m_depthAttachment;
    Attachment m_stencilAttachment;

private:
    // Every distinct texture handed to the manager in own mode, also those a later depth or
    // stencil texture replaced, so that each is given up exactly once.
    Texture* m_ownedTextures[kMaxAttachments] = {};
    uint8_t m_numOwnedTextures = 0;
};

} // namespace Vantu
