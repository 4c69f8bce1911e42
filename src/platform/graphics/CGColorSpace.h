// Colour spaces: device RGB and device grey are what drawing knows.
#pragma once

#include "platform/graphics/CGColor.h"

#include <memory>

class CGColorSpace {
  public:
    explicit CGColorSpace(CGColorSpaceModel model) : model_(model) {}
    CGColorSpaceModel model() const { return model_; }

  private:
    CGColorSpaceModel model_;
};
using CGColorSpaceRef = std::shared_ptr<const CGColorSpace>;

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
CGColorSpaceRef CGColorSpaceCreateDeviceGray();
// The model of a space; kCGColorSpaceModelUnknown for null.
CGColorSpaceModel CGColorSpaceGetModel(const CGColorSpaceRef &space);
// Colour components without alpha: 3 for RGB, 1 for grey, 0 for null.
size_t CGColorSpaceGetNumberOfComponents(const CGColorSpaceRef &space);
