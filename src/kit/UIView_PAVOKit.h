// What the kit adds to the platform's views: subviews of a class, the view
// controller that owns a view, and the layer's border colour, border width
// and corner radius as properties of the view, so that key-value coding from
// scripts and from the desktop tool's keys reaches them.
//
// Each operation is a C++ function taking the receiver first, also added to
// UIView's class record under its selector (the three style values as
// properties), as a category would. `installViewExtensions` adds them (once);
// it also runs at start-up whenever this file is linked in.
#pragma once

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace pavo::kit {
void installViewExtensions();
} // namespace pavo::kit

struct UIView_PAVOKit {
    // Direct subviews of the class or a subclass, in order; with `recursive`
    // each subview's own matches follow it (depth first, a view before its
    // descendants). A nil class matches nothing.
    static Ref<NSArray> subviewsKindOfClass_recursive(const UIView *self, Class cls, BOOL recursive);
    // The first view controller along the responder chain after the view; nil when the chain ends.
    static Ref<UIViewController> viewController(const UIView *self);
    // nil when the layer has no border colour.
    static Ref<UIColor> borderColor(const UIView *self);
    static void setBorderColor(UIView *self, UIColor *color);
    static double borderWidth(const UIView *self);
    static void setBorderWidth(UIView *self, double width);
    static double cornerRadius(const UIView *self);
    // Also marks the view as needing display.
    static void setCornerRadius(UIView *self, double radius);
};
