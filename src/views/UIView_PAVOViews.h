// What the view layer adds to every view: its script side and what scripts
// see of it. A view carries a runtime instance, fires "WillShow", "DidShow",
// "WillHide" and "DidHide" as it enters and leaves a window, can hand its
// touches to script closures, takes its background from a palette or image
// ID, a colour text or a gradient, exposes its border colour ID and layer
// shadow, finds its descendants by project object ID, can be marked for the
// safe-area wrapper, and lets the collector reach its subviews' script
// instances.
//
// Each operation is a C++ function taking the receiver first, added to
// UIView's class record under its selector (the values as properties), as a
// category would; `installViewExtensions` adds them and installs the window
// observer once, and runs at start-up whenever this file is linked in.
//
// Backgrounds: a colour goes on the view (the layer of labels, buttons and
// activity indicators, which paint their own content); an image or a
// gradient becomes the view's background image, drawn under its content and
// stretched to its bounds (the platform tiles a pattern colour instead). A
// gradient is drawn again whenever the view's size changes.
//
// The touch operations run "TouchesBegan" and its siblings with a List of
// the touches (and, moved and ended, whether one of them is inside the
// view), and answer YES only when the closure answers true.
//
// `animate` runs the platform's block animation with script closures for
// its two steps: the animation closure with the view's script instance as
// self, the completion with whether the animation finished. Both are
// retained in the view's machine until their step has come, and released
// then whether they ran or not, so an app closed while an animation is in
// flight leaves only unlinked closures to free. Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge_closure_value.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSValue.h"
#include "platform/uikit/UIView.h"

#include <functional>

class NSSet;
class UIEvent;

namespace pavo::views {
void installViewExtensions();
} // namespace pavo::views

struct UIView_PAVOViews {
    // --- Script side
    static Ref<PAVORuntimeInstance> runtimeInstance(const UIView *self);
    static void setRuntimeInstance(UIView *self, PAVORuntimeInstance *runtimeInstance);
    // Marks the script instances of the subviews (those without one are descended into).
    static void blackenSubviews(UIView *self);
    static void brindleBlacken(UIView *self) { blackenSubviews(self); }
    // The marking of a view that hosts one custom view: nothing until its
    // own runtime instance has built its container; then the hosted view's
    // script instance (when it has one) and the subviews'.
    static void blackenHosting(UIView *self, PAVORuntimeInstance *own, PAVORuntimeInstance *hosted);

    // NO unless set.
    static BOOL safeArea(const UIView *self);
    static void setSafeArea(UIView *self, BOOL flag);
    // 0xFFFFFFFF (none) unless set.
    static uint32_t borderColorID(const UIView *self);
    static void setBorderColorID(UIView *self, uint32_t colorID);

    // --- Descendants by project object ID: direct subviews before deeper
    // ones, each ID found once, the view itself never; NSValues holding the
    // views without retaining them.
    static Ref<NSArray> instancesWithIDs_recursive(UIView *self, NSArray *objectIDs, BOOL recursive);
    static Ref<NSValue> instanceWithID(UIView *self, uint32_t objectID);
    // Pre-order, the view first.
    static void performHandlerOnViewHierarchy(UIView *self, const std::function<void(UIView *)> &handler);
    static void logViewHierarchy(UIView *self);
    static Ref<UIView> hitTest(UIView *self, CGPoint point);

    // --- Backgrounds
    // 0 unless set; 0xFFFFFFFF for a colour text or gradient.
    static uint32_t backgroundID(const UIView *self);
    static void setBackgroundID(UIView *self, uint32_t objectID);
    // As set; else the layer's or the view's colour as colour text with alpha; else nil.
    static Ref<NSObject> backgroundObject(const UIView *self);
    // A number (project ID: image, favourite colour or favourite gradient),
    // a colour text, a gradient, or anything else for none. Raises
    // NSInvalidArgumentException for a number while no project is open.
    static void setBackgroundObject(UIView *self, NSObject *value);
    static Ref<NSObject> pavoBackgroundObject(const UIView *self);
    static void setPavoBackgroundObject(UIView *self, NSObject *value);
    static Ref<UIColor> exposedBackgroundColor(const UIView *self);
    static void setExposedBackgroundColor(UIView *self, UIColor *color);
    static void setInternalBackgroundColor(UIView *self, UIColor *color);
    // Labels, buttons and activity indicators paint their background on the layer.
    static BOOL shouldSetBackgroundColorToLayer(const UIView *self);
    static void setBackgroundGradient(UIView *self, NSObject *gradient);
    static void updateBackgroundGradientWhenSizeChanges(UIView *self);

    // --- Layer shadow
    static Ref<UIColor> layerShadowColor(const UIView *self);
    static void setLayerShadowColor(UIView *self, UIColor *color);
    static CGSize layerShadowOffset(const UIView *self);
    static void setLayerShadowOffset(UIView *self, CGSize offset);
    static double layerShadowRadius(const UIView *self);
    static void setLayerShadowRadius(UIView *self, double radius);
    static double layerShadowOpacity(const UIView *self);
    static void setLayerShadowOpacity(UIView *self, double opacity);

    // --- Touch closures
    static BOOL pavoEventTouchesBegan(UIView *self, NSSet *touches, UIEvent *event, PAVORuntimeInstance *ri);
    static BOOL pavoEventTouchesMoved(UIView *self, NSSet *touches, UIEvent *event, PAVORuntimeInstance *ri);
    static BOOL pavoEventTouchesEnded(UIView *self, NSSet *touches, UIEvent *event, PAVORuntimeInstance *ri);
    static BOOL pavoEventTouchesCancelled(UIView *self, NSSet *touches, UIEvent *event,
                                          PAVORuntimeInstance *ri);

    // --- Animation with script closures (either may be null)
    static void animate_delay_options_closure_completion(UIView *self, double duration, double delay,
                                                         NSUInteger options, brindle_closure_t *closure,
                                                         brindle_closure_t *completion);
};
