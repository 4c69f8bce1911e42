/*
 * Hands out the shared device colour spaces and answers a space's model and component count,
 * reading null as unknown.
 */
#include "platform/graphics/CGColorSpace.h"

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
    // Built on the first call and kept; later calls return the same object, so its pointers
    // compare equal.
    static const CGColorSpaceRef space = std::make_shared<CGColorSpace>(kCGColorSpaceModelRGB);
    return space;
}

CGColorSpaceRef CGColorSpaceCreateDeviceGray() {
    static const CGColorSpaceRef space = std::make_shared<CGColorSpace>(kCGColorSpaceModelMonochrome);
    return space;
}

CGColorSpaceModel CGColorSpaceGetModel(const CGColorSpaceRef &space) {
    return space ? space->model() : kCGColorSpaceModelUnknown;
}

size_t CGColorSpaceGetNumberOfComponents(const CGColorSpaceRef &space) {
    switch (CGColorSpaceGetModel(space)) {
    case kCGColorSpaceModelRGB: return 3;
    case kCGColorSpaceModelMonochrome: return 1;
    case kCGColorSpaceModelCMYK: return 4;
    case kCGColorSpaceModelLab: return 3;
    default: return 0;
    }
}
