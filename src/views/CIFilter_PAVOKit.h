// Image filters as script objects: the category that gives CIFilter and
// CIVector a runtime instance, converts between what scripts hold (UIImage,
// UIColor, lists of numbers) and what filters take (CIImage, CIColor,
// CIVector), renders a filter's output into a UIImage at once or on the
// global queue with a script closure, shares one rendering context and
// prints a reference of every filter's attributes.
//
// A background render works on a snapshot: the filter's output image is
// taken on the calling thread (so later changes to its inputs do not reach
// it), only that immutable recipe travels to the global queue, and the
// filter itself is held weakly. The closure runs on the main queue, with the
// filter's script object as self, only while the filter and its machine are
// still there; it is released after delivery either way.
//
// `installFilterExtensions` adds the members to the platform classes and
// says which of them scripts see; the application calls it at start.
#pragma once

#include "bridge/bridge_closure_value.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/uikit/UIImage.h"

#include <string>

namespace pavo::views {
void installFilterExtensions();
// The text `dumpFilterReference` prints.
std::string filterReference();
} // namespace pavo::views

struct CIFilter_PAVOKit {
    static Ref<CIFilter> pavoFilterWithName(NSString *name);
    // The 14 category names, in the order the reference walks them.
    static Ref<NSArray> categories();
    // Made on first use, safely from any thread, and kept.
    static Ref<CIContext> ci2uiContext();
    static void dumpFilterReference();

    // A UIColor goes in as its CIColor, a UIImage as a CIImage of its
    // bitmap; anything else as it is. Raises as CIFilter's setters do.
    static void setBrindleValue_forKey(CIFilter *self, NSObject *value, NSString *key);
    // A CIColor comes out as a UIColor, a CIImage rendered over its extent
    // into a UIImage (scale 1, up; nil when the extent is infinite).
    static Ref<NSObject> brindleValueForKey(CIFilter *self, NSString *key);
    // Without a closure: the output rendered now (over its extent when rect
    // is zero or infinite). With one: nil now, the image to the closure later.
    static Ref<UIImage> outputImageWithClosure_rectToRender_scale_orientation(CIFilter *self,
                                                                              brindle_closure_t *closure,
                                                                              CGRect rect, double scale,
                                                                              NSInteger orientation);

    static Ref<NSObject> runtimeInstance(const CIFilter *self);
    static void setRuntimeInstance(CIFilter *self, NSObject *instance);
};

struct CIVector_PAVOKit {
    // The numbers' double values in order; other entries read as 0.
    static Ref<CIVector> initWithValues(CIVector *self, NSArray *values);
    static Ref<NSObject> runtimeInstance(const CIVector *self);
    static void setRuntimeInstance(CIVector *self, NSObject *instance);
};
