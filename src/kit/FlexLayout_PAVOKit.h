// What the kit adds to the views' flexbox layout object so that the desktop
// tool's "flex_" keys and scripts work with text, boxed and FlexValue forms:
// sizes as texts ("120" points, "50%" percent), margin, padding and border as
// boxed edge insets, the position as four texts, the aspect ratio as text,
// every length as a FlexValue (`FV<Name>` / `setFV<Name>:`), the combined
// enabled-and-included flag, and the layout entry points containers use.
//
// Each operation is a C++ function taking the receiver first, also added to
// FlexLayout's class record under its selector, as a category would.
// `installFlexLayoutExtensions` adds them (once); installExtensions calls it.
#pragma once

#include "kit/FlexValue.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIView.h"

namespace pavo::kit {
void installFlexLayoutExtensions();
} // namespace pavo::kit

struct FlexLayout_PAVOKit {
    // Texts, read and written with the "en_US_POSIX" formatter: "" or an
    // unreadable text gives `fallback`.
    static pavo::flex::Length lengthFromString(NSString *text, pavo::flex::Length fallback);
    // Points and percent as text; nil for other units.
    static Ref<NSString> stringFromLength(pavo::flex::Length length);

    static Ref<NSString> stringFlexUndefinedFromValue(const FlexLayout *self, pavo::flex::Length length);
    static pavo::flex::Length valueFlexUndefinedFromString(const FlexLayout *self, NSString *text);

    // Boxed edge insets (top, left = start, bottom, right = end); any object
    // answering UIEdgeInsetsValue sets them.
    static Ref<NSObject> structMargin(const FlexLayout *self);
    static void setStructMargin(FlexLayout *self, NSObject *insets);
    static Ref<NSObject> structPadding(const FlexLayout *self);
    static void setStructPadding(FlexLayout *self, NSObject *insets);
    static Ref<NSObject> structBorder(const FlexLayout *self);
    static void setStructBorder(FlexLayout *self, NSObject *insets);
    // Top, start, bottom and end as texts; "" stands for a length that has no text.
    static Ref<NSArray> structArrayPositionValue(const FlexLayout *self);
    // Not an array: all four undefined; an array of another count: ignored.
    static void setStructArrayPositionValue(FlexLayout *self, NSObject *positions);
    static Ref<NSString> undefinedAspectRatio(const FlexLayout *self);
    // "", unreadable text and 0 leave the ratio undefined.
    static void setUndefinedAspectRatio(FlexLayout *self, NSString *text);

    static BOOL isEnabledAndInLayout(const FlexLayout *self);
    static void setIsEnabledAndInLayout(FlexLayout *self, BOOL flag);

    static void applyLayoutPreservingFrameAndOrigin(FlexLayout *self);
    // Scroll views only: the content size becomes the larger of the computed
    // and the frame size per axis; the BOOL has no effect.
    static void applyLayoutAsContentSizePreservingOrigin_dimensionFlexibility(FlexLayout *self, BOOL preserve,
                                                                              NSInteger flexibility);
    static void applyLayoutIgnoringMarginAndPreservingOrigin(FlexLayout *self, BOOL preserve);
    static void applyRootLayout(FlexLayout *self);
    // The top-most view up the chain of enabled layouts; nil when the view's own is not enabled.
    static Ref<UIView> rootView(const FlexLayout *self);
    static Ref<FlexLayout> root(const FlexLayout *self);
};
