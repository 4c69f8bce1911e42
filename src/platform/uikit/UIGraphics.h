// The platform's UIGraphics functions: a stack of current drawing contexts per
// thread, image contexts, and the PNG and JPEG forms of an image.
//
// Each thread has its own stack. Beginning an image context pushes it and
// makes it current; pushing any context (UIGraphicsPushContext) does too.
// A begin whose size or scale cannot make a context (a side not above 0,
// not a number, or a bitmap above the size limits) pushes an empty entry:
// the current context is then nil and "get image" answers nil, and the
// matching end pops that entry, so begin/end pairs stay balanced.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSData.h"
#include "platform/graphics/CGContext.h"
#include "platform/objc/Ref.h"

class UIImage;

// An image context of size points at scale 1, not opaque.
void UIGraphicsBeginImageContext(CGSize size);
// scale 0 (or below) means the main screen's scale. Opaque contexts have no
// alpha.
void UIGraphicsBeginImageContextWithOptions(CGSize size, BOOL opaque, CGFloat scale);
// The top of this thread's stack; nil when the stack is empty.
CGContextRef UIGraphicsGetCurrentContext();
void UIGraphicsPushContext(const CGContextRef &context);
// Pops the top entry; nothing when the stack is empty.
void UIGraphicsPopContext();
// The current image context's pixels as an image at the context's scale,
// orientation up; nil when the current context is not an image context.
Ref<UIImage> UIGraphicsGetImageFromCurrentImageContext();
// Pops the current entry when it is an image context (or an empty entry from
// a refused begin).
void UIGraphicsEndImageContext();

// PNG and JPEG data of the image, drawn upright first when its orientation
// is not up; nil for nil. JPEG quality runs from 0 to 1.
Ref<NSData> UIImagePNGRepresentation(const UIImage *image);
Ref<NSData> UIImageJPEGRepresentation(const UIImage *image, CGFloat compressionQuality);

namespace pavo::uikit {
// The main screen's scale (UIScreen, from the device profile).
CGFloat mainScreenScale();
} // namespace pavo::uikit
