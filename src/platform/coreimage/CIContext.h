// Turns images into bitmaps: the only place pixels are computed. A context
// holds no state of its own, so one may serve every thread at once.
#pragma once

#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSDictionary.h"

#include <string>

class CIContext : public NSObject {
    PAVO_OBJC_CLASS(CIContext, NSObject)
  public:
    CIContext() = default;
    static void registerClass(pavo::objc::ClassBuilder<CIContext> &b);

    // Options are accepted and not read: there is one way to render here.
    static Ref<CIContext> contextWithOptions(NSDictionary *options);

    // The image over rect (made integral), as a premultiplied 8-bit bitmap
    // whose top row is the rect's top. Null for no image, an empty, infinite
    // or oversized rect, or a step over the render limit; `error` (when
    // given) then says which.
    CGImageRef createCGImage_fromRect(CIImage *image, CGRect rect, std::string *error = nullptr) const;
};
