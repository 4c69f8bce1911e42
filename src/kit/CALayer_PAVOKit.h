// What the kit adds to the platform's layers: moving a layer to the front or
// the back of the receiver's sublayers, the anchor point at an offset from
// the centre, and the layer rendered to PNG data.
//
// Each operation is a C++ function taking the receiver first, also added to
// CALayer's class record under its selector, as a category would.
// `installLayerExtensions` adds them (once); it also runs at start-up
// whenever this file is linked in.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/quartz/CALayer.h"

namespace pavo::kit {
void installLayerExtensions();
} // namespace pavo::kit

struct CALayer_PAVOKit {
    // The layer leaves its superlayer and becomes the receiver's front-most
    // (or back-most, index 0) sublayer. Nil does nothing; the receiver itself
    // or one of its ancestors raises NSInvalidArgumentException and moves nothing.
    static void bringSublayerToFront(CALayer *self, CALayer *layer);
    static void sendSublayerToBack(CALayer *self, CALayer *layer);
    // (0.5 + dx / frame width, 0.5 + dy / frame height); an empty side keeps 0.5.
    static CGPoint anchorPointShiftedFromCenterBy(const CALayer *self, CGPoint offset);
    // PNG data of the layer (its presentation layer while it has one) drawn
    // into an image context of its frame size at `scale`, the main screen's
    // scale for 0; nil when no image can be made (an empty or oversized frame).
    static Ref<NSData> dataRepresentationWithScale(CALayer *self, double scale);
};
