// The inspector of r2::Graphics.

#include "r2/Graphics.h"

namespace r2 {

void Graphics::im()
{
    Sprite::im();
}

} // namespace r2
