#pragma once
// The framework's Dear ImGui helpers shared by the inspectors and developer panels.

namespace Vantu {
class Texture;
}

namespace r2::im {

// Rows with the texture's format, channels, flags, type and sizes; hovering the format names it,
// hovering the flags names its filter and wrap modes. Nothing for null.
void TextureInfo(const Vantu::Texture* texture);

} // namespace r2::im
