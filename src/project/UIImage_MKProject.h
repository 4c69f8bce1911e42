// Images named by the project: the variant of a logical image chosen by device
// family and screen scale (with cap insets and resizing mode), images of an
// exact size drawn from a logical image, a favourite gradient or a favourite
// colour, the drawing initialisers and encodings scripts use, and images from
// bridge values of other type tags.
//
// The project is the running one (the shared application's `project`) unless
// an operation takes one; the runtime argument only says which machine a new
// object belongs to. Every image made from a project object carries that
// object's ID as `objectID` (for a logical image, the logical image's ID,
// never the variant's). Nothing is cached here.
//
// Gradients and image buffers belong to the view layer above; they are
// reached by class name ("PAVOGradient", "PAVOImageBuffer") and selector, so
// a host must link those classes in for gradient images and `RGBBuffer`.
//
// The operations are added to UIImage's class record under their selectors
// by `installImageAndColorExtensions`, which also installs the colour
// operations (UIColor_MKProject.h); the application and tests call it.
#pragma once

#include "bridge/bridge_closure_value.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "project/MKProject.h"

#include <cstdint>

namespace pavo::project {
void installImageAndColorExtensions();
// JPEGRepresentation's quality: 0.7 held in single precision.
inline constexpr double kDefaultJPEGQuality = double(0.7f);
// The resolution text for a screen scale: "@3x" from 3, "@2x" from 2, else "@1x".
Ref<NSString> resolutionForScale(CGFloat scale);
// Edge insets from "{top, left, bottom, right}": the first four numbers of
// the text, missing ones 0.
UIEdgeInsets edgeInsetsFromString(NSString *text);
} // namespace pavo::project

struct UIImage_MKProject {
    // ---- class operations ----

    // Raises NSInvalidArgumentException without a running project.
    static Ref<UIImage> imageWithID_runtime(uint32_t objectID, NSObject *runtime);
    static Ref<UIImage> imageWithID_in_runtime(uint32_t objectID, MKProject *project, NSObject *runtime);
    static Ref<UIImage> imageWithID_assignToRuntime_preferredPlatform_andResolution_strictly_project(
        uint32_t objectID, NSObject *runtime, uint32_t family, NSString *resolution, BOOL strictly,
        MKProject *project);
    // The record under the wanted resolution, else the first of "@3x", "@2x", "@1x"; nil otherwise.
    static Ref<NSDictionary> p_bestMatchResolutionVariant_searchFor(NSDictionary *variants,
                                                                    NSString *resolution);
    // A number: that ID as is; text: its integer when it names a logical image; else nil.
    static Ref<UIImage> imageWithNumberID_runtime(NSObject *value, NSObject *runtime);
    static Ref<UIImage> imageWithNumberID_size_runtime(NSObject *value, CGSize size, NSObject *runtime);
    // Exactly `size` from a logical image (blank when it gives no image), a
    // favourite gradient or a favourite colour; nil for other objects.
    // Raises without a running project.
    static Ref<UIImage> imageWithID_size_runtime(uint32_t objectID, CGSize size, NSObject *runtime);
    static Ref<MKProject> projectFromUIKitRuntime(NSObject *runtime);
    // A URL, a file object (its `url`) or a path: the file decoded, or nil.
    static Ref<UIImage> open(NSObject *value);
    static Ref<NSObject> convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                 NSObject *destination);

    // ---- initialisers (each answers the image to use in place of the receiver) ----

    static Ref<UIImage> initWithID_in_runtime(UIImage *self, uint32_t objectID, MKProject *project,
                                              NSObject *runtime);
    static Ref<UIImage>
    initWithID_preferredPlatform_andResolution_strictly_project(UIImage *self, uint32_t objectID,
                                                                uint32_t family, NSString *resolution,
                                                                BOOL strictly, MKProject *project);
    static Ref<UIImage> initWithResourceName(UIImage *self, NSString *name);
    // nil when a side is 0 (or the bitmap cannot be made).
    static Ref<UIImage> initWithColor_size_text(UIImage *self, UIColor *color, CGSize size, NSString *text);
    // nil when the value is no PAVOGradient.
    static Ref<UIImage> initWithGradient_size(UIImage *self, NSObject *gradient, CGSize size);
    static Ref<UIImage> initWithImage_scaledToSize(UIImage *self, UIImage *image, CGSize size);

    // ---- instance operations ----

    static Ref<UIImage> drawImage_atPoint(const UIImage *self, UIImage *image, CGPoint point);
    static Ref<UIImage> imageByCombiningImage_atPoint(const UIImage *self, UIImage *image, CGPoint point);
    static Ref<NSData> PNGRepresentation(UIImage *self);
    static Ref<NSData> JPEGRepresentation(UIImage *self);
    static Ref<NSData> JPEGRepresentationWithCompressionQuality(UIImage *self, double quality);
    // The receiver's bitmap through the CIFilters in order, each taking the
    // last one's output as its input image (a step a filter raises at is
    // skipped; entries that are no filters take no part). Rendered by the
    // last filter's outputImageWithClosure:rectToRender:scale:orientation:
    // (the view layer's category, reached by selector) at the receiver's
    // scale and orientation: with a closure nil now and the image to the
    // closure later. A zero rectangle is the last output's extent, or the
    // receiver's whole bitmap when that extent is zero or infinite. nil
    // without filters.
    static Ref<UIImage> imageWithFilters_completionClosure_rectToRender(UIImage *self, NSArray *filters,
                                                                        brindle_closure_t *closure,
                                                                        CGRect rect);
    // A PAVOImageBuffer of the bitmap, or nil when that class is not linked in.
    static Ref<NSObject> RGBBuffer(const UIImage *self);

    // Associated with the image, retained, read and written atomically.
    static Ref<NSObject> runtimeInstance(const UIImage *self);
    static void setRuntimeInstance(UIImage *self, NSObject *instance);
};
