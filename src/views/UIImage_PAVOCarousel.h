// The picture a carousel item shows for an image: the image scaled into a
// square canvas filled with the border colour (clear without a border),
// centred on it. Without a target size the square's side is a share of the
// given size (0.4 with room for a reflection, 0.5 without) and the picture
// fits inside the border; with one, the side is the target's smaller side
// and the picture takes the target's width less the border at the image's
// aspect. Rounding is to the nearest whole point in single precision,
// halves away from zero. Nothing here draws the reflection itself.
//
// `installCarouselImageExtension` adds the operation to UIImage's class
// record under "imageInCarouselOfSize:targetSize:reflection:borderColor:borderWidth:"
// and to what scripts see of every image; the view extensions install it.
#pragma once

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

namespace pavo::views {
void installCarouselImageExtension();
} // namespace pavo::views

struct UIImage_PAVOCarousel {
    // nil for an image without pixels.
    static Ref<UIImage> imageInCarouselOfSize_targetSize_reflection_borderColor_borderWidth(
        const UIImage *self, CGSize size, CGSize targetSize, BOOL reflection, UIColor *borderColor,
        double borderWidth);
};
