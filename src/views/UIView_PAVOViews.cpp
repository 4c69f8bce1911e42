/*
 * Extends UIView with script-facing members: a runtime instance, safe area flag, background and
 * border IDs, backgrounds, layer shadow, descendant lookup, touch closures and animation. A static
 * initialiser registers the methods and property records on the UIView class and installs the
 * window-move and shared-key hooks. Extra state lives on each view as associated objects, so a
 * getter must cope with a view on which nothing was stored. Backgrounds pass from a loosely typed
 * object through a resolved colour, gradient or image to the layer or the background image, with a
 * frame observer that redraws gradients. Calls into script go through the view's runtime instance
 * and do nothing without one.
 */
#include "views/UIView_PAVOViews.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "kit/CategoryMethods.h"
#include "kit/DMObserver.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewAnimation.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProject.h"
#include "project/MKProjectObjectType.h"
#include "project/MKProjectPalette.h"
#include "project/SystemLog.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOControlClasses.h"
#include "views/PAVOGradient.h"
#include "views/UIImage_PAVOCarousel.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using K = UIView_PAVOViews;

namespace {
// Only the address of each key is used, to name one association slot. They all hold 0, but
// distinct objects have distinct addresses, so each must stay a separate variable.
const char kSafeAreaKey = 0;
const char kBorderColorIDKey = 0;
const char kRuntimeInstanceKey = 0;
const char kBackgroundIDKey = 0;
const char kBackgroundObjectKey = 0;
const char kPavoBackgroundKey = 0;
const char kInternalColorKey = 0;

// The string is made once and leaked on purpose of lifetime: the raw pointer returned here stays
// valid for as long as the process runs, so callers need not retain it.
NSString *frameKey() {
    static NSString *key = "frame"_ns.leak();
    return key;
}

// The property name doubles as a getter selector, so a method of exactly that name must be
// registered too. For safeArea that gives the selectors safeArea and setSafeArea: with the
// encoding B.
void addProperty(Class cls, const char *name, const char *encoding, const char *flags, const char *setter) {
    pavo::objc::addPropertyRecord(cls, {name, pavo::objc::buildAttributes(encoding, flags, false, ""),
                                        encoding, SEL(name), SEL(setter), "", false});
}

// The slot retains its value, so a caller may pass a freshly made number without holding on to it.
// The key must be the address of one of the constants above, as the getters look up the same
// address.
void retainAssociated(UIView *self, const char *key, NSObject *value) {
    self->setAssociatedObject(key, value, OBJC_ASSOCIATION_RETAIN);
}

// The collector stays paused while native code holds script values it made.
struct GCPause {
    brindle_vm *vm;
    // A null machine is accepted and turns both the pause and the resume into no-ops.
    explicit GCPause(brindle_vm *m) : vm(m) {
        if (vm) brindle_gc_setenabled(vm, false);
    }
    // Resuming in the destructor covers every way out of the scope, including the early return
    // when a list can't be made.
    ~GCPause() {
        if (vm) brindle_gc_setenabled(vm, true);
    }
};

// Show and hide events, from UIView's window-move observer.
void windowMoved(UIView *view, UIWindow *window, bool did) {
    // The observer is called for UIView in general, so the selector is checked before the runtime
    // instance is asked for.
    if (!view->respondsToSelector(SEL("runtimeInstance"))) return;
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(view);
    if (!ri) return;
    // The event runs script code, which may drop the last other reference to the view; this one
    // keeps it alive until the call returns.
    Ref<UIView> keep(view);
    const char *name;
    // After the move the view's own window tells the outcome; before it, only the destination
    // passed in does. Moving to a null window therefore gives WillHide and then, with no window
    // left on the view, DidHide.
    if (did)
        name = view->window() ? RUNTIME_EVENT_DID_SHOW : "DidHide";
    else
        name = window ? "WillShow" : "WillHide";
    runtime_fire_event(ri, view, name, nullptr, 0);
}

// Runs the named closure with a list of the touches and, if withInside is set, a flag telling
// whether a touch lies in the view. The result is the closure's own answer as a boolean. NO also
// covers a view with interaction turned off, no live instance, no closure for the event, or a list
// that could not be made.
BOOL touchClosure(UIView *self, const char *name, NSSet *touches, UIEvent *event, PAVORuntimeInstance *ri,
                  bool withInside) {
    if (!self->isUserInteractionEnabled() || !ri || !ri->instance()) return NO;
    // The lookup comes before any conversion, so a view without a handler for this event costs no
    // script values and no pause.
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), name);
    if (!closure) return NO;
    // The closure may remove the view or tear down its runtime instance, so both are held for the
    // length of the call.
    Ref<UIView> keep(self);
    Ref<PAVORuntimeInstance> keepRi(ri);
    brindle_vm *vm = ri->vm();
    // The converted touches sit in a native vector that the collector does not scan, so it must be
    // paused before the first conversion. Being declared after keepRi, the pause ends first, while
    // the runtime instance is still held.
    GCPause pause(vm);
    std::vector<brindle_value_t> items;
    // One touch inside is enough: in a 100 by 100 view with its origin at zero, touches at (5, 5)
    // and (200, 5) give true under the usual bounds test. Objects that are not UITouch still go
    // into the list but do not affect the flag.
    bool inside = false;
    Ref<NSArray> all = touches ? touches->allObjects() : NSArray::array();
    for (NSUInteger i = 0; i < all->count(); ++i) {
        NSObject *t = all->objectAtIndex(i);
        items.push_back(bridge_objc2brindle_gcsafe(vm, t, 17));
        if (auto *touch = dynamic_cast<UITouch *>(t))
            inside = inside || self->pointInside_withEvent(touch->locationInView(self), event);
    }
    brindle_list_t *list = brindle_list_from_array(vm, uint32_t(items.size()), items.data());
    if (!list) return NO;
    brindle_value_t args[2] = {brindle_value_from_object(list), brindle_value_from_bool(inside)};
    // Both arguments are always built, but the count decides what the closure receives: the list
    // alone for began and cancelled, the list and the flag for moved and ended.
    runtime_run_closure(ri, self, closure, nullptr, args, withInside ? 2 : 1);
    // The answer is read from the machine's result slot straight after the run, before anything
    // else can use the machine. A conversion that does not yield a boolean counts as NO.
    brindle_value_t answer = brindle_convert_to_bool(vm, brindle_vm_result(vm));
    return brindle_value_isbool(answer) && answer.n ? YES : NO;
}

// A plain view's shared keys: the ones the property helper takes; the
// script-facing views pass them on from their own handlers.
bool sharedKey(UIView *view, NSString *key, NSObject *value, bool write, Ref<NSObject> *read) {
    // False means the key is not the helper's and the caller should look elsewhere. Once the
    // helper does take the key the result is true, even for a read with no place to put the value,
    // which is then skipped.
    if (!PAVOPropertyHelper::handlesKey(key)) return false;
    if (write)
        PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, view);
    else if (read)
        *read = PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, view);
    return true;
}

// The helper's keys that no registered member of every view has, with the
// value forms they are written with, and the layout object's settings under
// "flex_", typed as the layout object's members.
void sharedKeyMembers(std::vector<pavo::objc::ExposedMember> &members) {
    using M = pavo::objc::ExposedMember;
    // The second string is an Objective-C type encoding: d is a double, q a 64-bit integer and @
    // an object. Thus anchorPoint is written as an integer here, not as a point.
    const std::pair<const char *, const char *> helperKeys[] = {
        {"transformString", "@\"NSString\""},
        {"rotationAngle", "d"},
        {"anchorPoint", "q"},
        {"borderColorValue", "@"},
        {"borderThickness", "d"},
        {"tintColorValue", "@"},
        {"fakeTintColorValue", "@"},
        {"layerShadowColorValue", "@"},
        {"layerShadowOffsetString", "@"},
    };
    for (const auto &[key, encoding] : helperKeys)
        members.push_back(M::key(key, encoding));
    static const char *const kLayoutKeys[] = {"isEnabled",
                                              "isIncludedInLayout",
                                              "isEnabledAndInLayout",
                                              "direction",
                                              "flexDirection",
                                              "justifyContent",
                                              "alignContent",
                                              "alignItems",
                                              "alignSelf",
                                              "position",
                                              "flexWrap",
                                              "overflow",
                                              "display",
                                              "flexGrow",
                                              "flexShrink",
                                              "valueFlexBasis",
                                              "valueWidth",
                                              "valueHeight",
                                              "valueMinWidth",
                                              "valueMinHeight",
                                              "valueMaxWidth",
                                              "valueMaxHeight",
                                              "structMargin",
                                              "structPadding",
                                              "structBorder",
                                              "structArrayPositionValue",
                                              "undefinedAspectRatio"};
    // Each setting is exposed under a prefixed name but typed by the layout class's own member:
    // flex_direction takes its type from direction on FlexLayout. The prefix keeps these names
    // apart from the view's own members.
    for (const char *key : kLayoutKeys)
        members.push_back(M::keyOf(std::string("flex_") + key, FlexLayout::class_(), key));
}

// Must run once per process, which the once flag in installViewExtensions ensures. Methods are
// added first, so that the property records, the hooks and the exposure list refer to selectors
// that already exist.
void addMethods() {
    using pavo::kit::addInstanceMethod;
    Class c = UIView::class_();
    addInstanceMethod(c, "runtimeInstance", &K::runtimeInstance);
    addInstanceMethod(c, "setRuntimeInstance:", &K::setRuntimeInstance);
    addInstanceMethod(c, "blackenSubviews", &K::blackenSubviews);
    addInstanceMethod(c, "brindleBlacken", &K::brindleBlacken);
    addInstanceMethod(c, "safeArea", &K::safeArea);
    addInstanceMethod(c, "setSafeArea:", &K::setSafeArea);
    addInstanceMethod(c, "borderColorID", &K::borderColorID);
    addInstanceMethod(c, "setBorderColorID:", &K::setBorderColorID);
    addInstanceMethod(c, "instancesWithIDs:recursive:", &K::instancesWithIDs_recursive);
    addInstanceMethod(c, "instanceWithID:", &K::instanceWithID);
    addInstanceMethod(c, "logViewHierarchy", &K::logViewHierarchy);
    addInstanceMethod(c, "hitTest:", &K::hitTest);
    addInstanceMethod(c, "backgroundID", &K::backgroundID);
    addInstanceMethod(c, "setBackgroundID:", &K::setBackgroundID);
    addInstanceMethod(c, "backgroundObject", &K::backgroundObject);
    addInstanceMethod(c, "setBackgroundObject:", &K::setBackgroundObject);
    addInstanceMethod(c, "pavoBackgroundObject", &K::pavoBackgroundObject);
    addInstanceMethod(c, "setPavoBackgroundObject:", &K::setPavoBackgroundObject);
    addInstanceMethod(c, "exposedBackgroundColor", &K::exposedBackgroundColor);
    addInstanceMethod(c, "setExposedBackgroundColor:", &K::setExposedBackgroundColor);
    addInstanceMethod(c, "setInternalBackgroundColor:", &K::setInternalBackgroundColor);
    addInstanceMethod(c, "_shouldSetBackgroundColorToLayer", &K::shouldSetBackgroundColorToLayer);
    addInstanceMethod(c, "setBackgroundGradient:", &K::setBackgroundGradient);
    addInstanceMethod(c, "updateBackgroundGradientWhenSizeChanges",
                      &K::updateBackgroundGradientWhenSizeChanges);
    addInstanceMethod(c, "layerShadowColor", &K::layerShadowColor);
    addInstanceMethod(c, "setLayerShadowColor:", &K::setLayerShadowColor);
    addInstanceMethod(c, "layerShadowOffset", &K::layerShadowOffset);
    addInstanceMethod(c, "setLayerShadowOffset:", &K::setLayerShadowOffset);
    addInstanceMethod(c, "layerShadowRadius", &K::layerShadowRadius);
    addInstanceMethod(c, "setLayerShadowRadius:", &K::setLayerShadowRadius);
    addInstanceMethod(c, "layerShadowOpacity", &K::layerShadowOpacity);
    addInstanceMethod(c, "setLayerShadowOpacity:", &K::setLayerShadowOpacity);
    addInstanceMethod(c, "pavoEventTouchesBegan:withEvent:runtimeInstance:", &K::pavoEventTouchesBegan);
    addInstanceMethod(c, "pavoEventTouchesMoved:withEvent:runtimeInstance:", &K::pavoEventTouchesMoved);
    addInstanceMethod(c, "pavoEventTouchesEnded:withEvent:runtimeInstance:", &K::pavoEventTouchesEnded);
    addInstanceMethod(c,
                      "pavoEventTouchesCancelled:withEvent:runtimeInstance:", &K::pavoEventTouchesCancelled);
    addInstanceMethod(
        c, "animate:delay:options:closure:completion:", &K::animate_delay_options_closure_completion);
    addProperty(c, "runtimeInstance", "@\"PAVORuntimeInstance\"", "&", "setRuntimeInstance:");
    addProperty(c, "safeArea", "B", "N", "setSafeArea:");
    addProperty(c, "borderColorID", "I", "N", "setBorderColorID:");
    addProperty(c, "backgroundID", "I", "N", "setBackgroundID:");
    addProperty(c, "backgroundObject", "@", "&,N", "setBackgroundObject:");
    addProperty(c, "layerShadowColor", "@\"UIColor\"", "&,N", "setLayerShadowColor:");
    addProperty(c, "layerShadowOffset", "{CGSize=dd}", "N", "setLayerShadowOffset:");
    addProperty(c, "layerShadowRadius", "d", "N", "setLayerShadowRadius:");
    addProperty(c, "layerShadowOpacity", "d", "N", "setLayerShadowOpacity:");
    // From here on window moves and shared keys of views reach the functions above. windowMoved
    // relies on the runtimeInstance method registered earlier in this function.
    UIView::setWindowMoveObserver(&windowMoved);
    UIView::setSharedKeyHandler(&sharedKey);
    // What scripts see of every view: the platform's geometry, appearance and
    // hierarchy members, the kit's layer style, this extension's members and
    // the shared keys every view takes through the property helper.
    std::vector<pavo::objc::ExposedMember> members = {"frame",
                                                      "bounds",
                                                      "center",
                                                      "alpha",
                                                      "hidden",
                                                      "opaque",
                                                      "backgroundColor",
                                                      "tintColor",
                                                      "clipsToBounds",
                                                      "userInteractionEnabled",
                                                      "multipleTouchEnabled",
                                                      "exclusiveTouch",
                                                      "tag",
                                                      "contentMode",
                                                      "superview",
                                                      "window",
                                                      "subviews",
                                                      "addSubview:",
                                                      "insertSubview:atIndex:",
                                                      "removeFromSuperview",
                                                      "addGestureRecognizer:",
                                                      "removeGestureRecognizer:",
                                                      "gestureRecognizers",
                                                      "bringSubviewToFront:",
                                                      "sendSubviewToBack:",
                                                      "setNeedsLayout",
                                                      "layoutIfNeeded",
                                                      "setNeedsDisplay",
                                                      "sizeToFit",
                                                      "borderColor",
                                                      "borderWidth",
                                                      "cornerRadius",
                                                      "runtimeInstance",
                                                      "safeArea",
                                                      "backgroundID",
                                                      "backgroundObject",
                                                      "borderColorID",
                                                      "layerShadowColor",
                                                      "layerShadowOffset",
                                                      "layerShadowRadius",
                                                      "layerShadowOpacity",
                                                      "instanceWithID:",
                                                      "hitTest:",
                                                      "animate:delay:options:closure:completion:",
                                                      "instancesWithIDs:recursive:",
                                                      "logViewHierarchy",
                                                      "pavoBackgroundObject",
                                                      "exposedBackgroundColor",
                                                      "setInternalBackgroundColor:",
                                                      "setBackgroundGradient:",
                                                      "updateBackgroundGradientWhenSizeChanges",
                                                      {"convertPoint:toView:", "convertPointToView"},
                                                      {"convertPoint:fromView:", "convertPointFromView"},
                                                      {"convertRect:toView:", "convertRectToView"},
                                                      {"convertRect:fromView:", "convertRectFromView"},
                                                      {"insertSubview:aboveSubview:", "insertSubviewAbove"},
                                                      {"insertSubview:belowSubview:", "insertSubviewBelow"},
                                                      "exchangeSubviewAtIndex:withSubviewAtIndex:",
                                                      "isDescendantOfView:",
                                                      "viewWithTag:",
                                                      "sizeThatFits:",
                                                      "autoresizingMask",
                                                      "autoresizesSubviews",
                                                      "safeAreaInsets",
                                                      "viewController"};
    // The helper's keys are appended to the same list because the exposure is set for the class in
    // one call, and the list is moved into it.
    sharedKeyMembers(members);
    pavo::objc::setExposure(c, {"", std::move(members)});
}

// Nothing reads this constant; its initialiser is what counts, as it installs the extensions
// during static initialisation, without a call from elsewhere.
[[maybe_unused]] const bool installed = [] {
    pavo::views::installViewExtensions();
    return true;
}();
} // namespace

void pavo::views::installViewExtensions() {
    // Only addMethods is guarded by the flag. The carousel and control class steps run on every
    // call, after the UIView methods are in place.
    static std::once_flag once;
    std::call_once(once, addMethods);
    installCarouselImageExtension();
    linkControlClasses();
}

// --- Script side

Ref<PAVORuntimeInstance> UIView_PAVOViews::runtimeInstance(const UIView *self) {
    // The slot holds a plain object, so the cast gives null both when nothing is stored and when
    // the stored object is of another type. Callers treat either as a view without a runtime.
    return Ref<PAVORuntimeInstance>(
        dynamic_cast<PAVORuntimeInstance *>(self->associatedObject(&kRuntimeInstanceKey).get()));
}

void UIView_PAVOViews::setRuntimeInstance(UIView *self, PAVORuntimeInstance *runtimeInstance) {
    retainAssociated(self, &kRuntimeInstanceKey, runtimeInstance);
}

// Marks the script instances hosted below this view, so that the collector treats them as
// reachable through the view tree. The walk stops at a subview with a live instance and grays it
// in that instance's own machine; it goes deeper only through subviews that have none. In a chain
// of plain view, scripted view, scripted child, this call grays the scripted view but not its
// child.
void UIView_PAVOViews::blackenSubviews(UIView *self) {
    for (const Ref<UIView> &sub : self->subviewList()) {
        Ref<PAVORuntimeInstance> ri = runtime_instance_of(sub);
        if (ri && ri->instance() && ri->vm())
            brindle_gray_object(ri->vm(), ri->instance());
        else
            blackenSubviews(sub);
    }
}

void UIView_PAVOViews::blackenHosting(UIView *self, PAVORuntimeInstance *own, PAVORuntimeInstance *hosted) {
    // Marking needs a machine and a container that has been initialised; before that this does
    // nothing.
    if (!own || !own->containerInited() || !own->vm()) return;
    // The hosted instance is grayed in the owner's machine and apart from the walk, so it is
    // marked even if its view is not among the subviews.
    if (hosted && hosted->instance()) brindle_gray_object(own->vm(), hosted->instance());
    blackenSubviews(self);
}

BOOL UIView_PAVOViews::safeArea(const UIView *self) {
    auto *n = dynamic_cast<NSNumber *>(self->associatedObject(&kSafeAreaKey).get());
    // A view on which the flag was never set reads as NO.
    return n ? n->boolValue() : NO;
}

void UIView_PAVOViews::setSafeArea(UIView *self, BOOL flag) {
    retainAssociated(self, &kSafeAreaKey, NSNumber::numberWithBool(flag));
}

uint32_t UIView_PAVOViews::borderColorID(const UIView *self) {
    auto *n = dynamic_cast<NSNumber *>(self->associatedObject(&kBorderColorIDKey).get());
    // All bits set stands for no border colour ID, so 0 stays distinct from an unset value. This
    // differs from backgroundID, whose unset value is 0.
    return n ? n->unsignedIntValue() : 0xFFFFFFFF;
}

void UIView_PAVOViews::setBorderColorID(UIView *self, uint32_t colorID) {
    retainAssociated(self, &kBorderColorIDKey, NSNumber::numberWithUnsignedInt(colorID));
}

// --- Descendants

namespace {
void removeID(std::vector<uint32_t> &ids, uint32_t id) {
    // Erases every copy of the ID. A request for 5, 5 and 7 is down to 7 after the first view with
    // ID 5, so duplicates in the request do not produce duplicate results.
    std::erase(ids, id);
}

// Checks all direct children before going down into any of them, so a match among the children
// wins over a deeper one with the same ID. The list of remaining IDs is shared by the whole
// recursion: each ID is matched at most once, and the search ends as soon as the list is empty.
void search(UIView *view, std::vector<uint32_t> &remaining, bool recursive, NSMutableArray *into) {
    std::vector<Ref<UIView>> subs = view->subviewList();
    for (const Ref<UIView> &sub : subs) {
        uint32_t id = pavo::bridge::objectIDOf(sub);
        if (std::find(remaining.begin(), remaining.end(), id) == remaining.end()) continue;
        removeID(remaining, id);
        // The value wraps a bare pointer and does not retain the view, so whoever unwraps it must
        // know that the view is still alive.
        into->addObject(NSValue::valueWithPointer(sub.get()));
        if (remaining.empty()) return;
    }
    if (!recursive) return;
    for (const Ref<UIView> &sub : subs) {
        if (remaining.empty()) return;
        search(sub, remaining, true, into);
    }
}
} // namespace

// Results come in the order the search meets the views, not in the order of the request, and IDs
// without a match are simply absent. The starting view itself is never tested. A null array or one
// without numbers gives an empty array, not null.
Ref<NSArray> UIView_PAVOViews::instancesWithIDs_recursive(UIView *self, NSArray *objectIDs, BOOL recursive) {
    Ref<NSMutableArray> found = NSMutableArray::array();
    std::vector<uint32_t> remaining;
    for (NSUInteger i = 0; objectIDs && i < objectIDs->count(); ++i)
        if (auto *n = dynamic_cast<NSNumber *>(objectIDs->objectAtIndex(i)))
            remaining.push_back(n->unsignedIntValue());
    if (!remaining.empty()) search(self, remaining, recursive, found);
    return found;
}

Ref<NSValue> UIView_PAVOViews::instanceWithID(UIView *self, uint32_t objectID) {
    Ref<NSArray> found = instancesWithIDs_recursive(
        self, NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(objectID).get()}), YES);
    // The static cast holds because search adds nothing but NSValue objects to the array.
    return found->count() ? Ref<NSValue>(static_cast<NSValue *>(found->objectAtIndex(0))) : nullptr;
}

// Visits the view itself first and then its subviews, depth first.
void UIView_PAVOViews::performHandlerOnViewHierarchy(UIView *self,
                                                     const std::function<void(UIView *)> &handler) {
    if (!handler) return;
    Ref<UIView> keep(self);
    handler(self);
    // The list is copied after the handler has run on this view, so it includes children the
    // handler added. Holding references in a copy lets later handlers remove views without
    // upsetting this loop.
    std::vector<Ref<UIView>> subs = self->subviewList();
    for (const Ref<UIView> &sub : subs)
        performHandlerOnViewHierarchy(sub, handler);
}

void UIView_PAVOViews::logViewHierarchy(UIView *self) {
    performHandlerOnViewHierarchy(self,
                                  [](UIView *v) { pavo::project::systemLog(v->description()->utf8()); });
}

Ref<UIView> UIView_PAVOViews::hitTest(UIView *self, CGPoint point) {
    // No event is passed, so any hitTest override reached from here must accept a null one.
    return self->hitTest_withEvent(point, nullptr);
}

// --- Backgrounds

uint32_t UIView_PAVOViews::backgroundID(const UIView *self) {
    auto *n = dynamic_cast<NSNumber *>(self->associatedObject(&kBackgroundIDKey).get());
    // Reads 0 when never set. Setting a hex string or a gradient as background stores 0xFFFFFFFF
    // instead, so the two values mean different things.
    return n ? n->unsignedIntValue() : 0;
}

void UIView_PAVOViews::setBackgroundID(UIView *self, uint32_t objectID) {
    retainAssociated(self, &kBackgroundIDKey, NSNumber::numberWithUnsignedInt(objectID));
}

Ref<NSObject> UIView_PAVOViews::backgroundObject(const UIView *self) {
    // The object that was set is preferred, so a script reads back the number, string or gradient
    // it wrote. Only with nothing stored is a hex string derived, from the layer's colour first
    // and the view's colour second; null means that neither exists.
    if (Ref<NSObject> stored = self->associatedObject(&kBackgroundObjectKey)) return stored;
    if (const auto &c = self->layer()->backgroundColor())
        return UIColor_PAVOKit::hexString(UIColor::colorWithCGColor(*c), YES);
    if (Ref<UIColor> c = self->backgroundColor()) return UIColor_PAVOKit::hexString(c, YES);
    return nullptr;
}

// Keeps the value as given for reading back, then resolves it to something that can be painted: a
// number is an ID in the current project, a string a hex colour, and a gradient stands for itself.
// A value of any other type, null included, clears the background.
void UIView_PAVOViews::setBackgroundObject(UIView *self, NSObject *value) {
    Ref<UIView> keep(self);
    retainAssociated(self, &kBackgroundObjectKey, value);
    // Stopped here as well as in setPavoBackgroundObject, because the number branch can throw or
    // finish without getting there.
    DMObserver::stopObservingKeypathChange_from(self, frameKey(), self);
    if (auto *number = dynamic_cast<NSNumber *>(value)) {
        const uint32_t id = number->unsignedIntValue();
        setBackgroundID(self, id);
        Ref<MKProject> project = pavo::objc::cast<MKProject>(pavo::bridge::currentProject());
        if (!project) {
            char message[160];
            // The ID is printed as a signed integer, so 0xFFFFFFFF appears as -1. The text with
            // the longest number fits well within the buffer.
            std::snprintf(message, sizeof message,
                          "Cannot get favourite with ID [%d]. No project associated with runtime ((null))",
                          int(id));
            throw NSException(NSInvalidArgumentException, message);
        }
        // The type of the project object decides which lookup applies. An ID of any type not
        // listed leaves the painted background as it is.
        switch (project->objectTypeOf(id)) {
        // The image is requested at the view's present size, so the bounds should be set before
        // the background if the size matters.
        case LOGICAL_IMAGE:
            setPavoBackgroundObject(self, UIImage_MKProject::imageWithNumberID_size_runtime(
                                              number, self->bounds().size, nullptr));
            break;
        case FAVOURITE_GRADIENT:
            setPavoBackgroundObject(self, project->palette() ? project->palette()->favouriteGradientWithID(id)
                                                             : nullptr);
            break;
        case FAVOURITE_COLOR:
            setPavoBackgroundObject(self, pavo::objc::send<Ref<UIColor>>(UIColor::class_(),
                                                                         SEL("colorWithValue:runtime:"),
                                                                         static_cast<NSObject *>(number),
                                                                         static_cast<NSObject *>(nullptr)));
            break;
        default: break;
        }
        return;
    }
    if (auto *text = dynamic_cast<NSString *>(value)) {
        // A literal colour has no project object behind it, so the ID is overwritten to keep an
        // earlier one from lingering. The gradient branch does the same.
        setBackgroundID(self, 0xFFFFFFFF);
        setPavoBackgroundObject(self, UIColor_PAVOKit::colorWithRGBAHexString(text));
        return;
    }
    if (dynamic_cast<PAVOGradient *>(value)) {
        setBackgroundID(self, 0xFFFFFFFF);
        setPavoBackgroundObject(self, value);
        return;
    }
    setPavoBackgroundObject(self, nullptr);
}

Ref<NSObject> UIView_PAVOViews::pavoBackgroundObject(const UIView *self) {
    return self->associatedObject(&kPavoBackgroundKey);
}

// The single place where a resolved background is put on the view. Each branch replaces both the
// colour and the picture, so that nothing of the previous kind shows through, and the object is
// then stored for pavoBackgroundObject.
void UIView_PAVOViews::setPavoBackgroundObject(UIView *self, NSObject *value) {
    Ref<UIView> keep(self);
    // The value may be the very object now in the slot, or one that only the caller's temporary
    // keeps; this reference carries it through to the final store.
    Ref<NSObject> hold(value);
    // Must come before the new background is applied. The frame callback passes whatever is stored
    // to setBackgroundGradient, so an observer left from an earlier gradient would hand it a
    // colour or an image.
    DMObserver::stopObservingKeypathChange_from(self, frameKey(), self);
    if (auto *color = dynamic_cast<UIColor *>(value)) {
        self->setBackgroundImage(nullptr);
        setInternalBackgroundColor(self, color);
    } else if (dynamic_cast<PAVOGradient *>(value)) {
        pavo::project::systemLog("setBackgroundGradient: " + value->description()->utf8());
        // Stored ahead of the common store at the end because the frame callback reads the
        // gradient from this slot, and the observer is registered two lines below.
        retainAssociated(self, &kPavoBackgroundKey, value);
        setBackgroundGradient(self, value);
        updateBackgroundGradientWhenSizeChanges(self);
    } else if (auto *image = dynamic_cast<UIImage *>(value)) {
        setInternalBackgroundColor(self, nullptr);
        self->setBackgroundImage(image->CGImage());
    } else {
        setInternalBackgroundColor(self, nullptr);
        self->setBackgroundImage(nullptr);
        // Anything that is not a colour, gradient or image is not kept, so the slot agrees with
        // the empty background just painted.
        hold = nullptr;
    }
    retainAssociated(self, &kPavoBackgroundKey, hold);
}

// Tells whether the colour belongs on the layer instead of the view. Subclasses count too, so a
// custom button is painted like UIButton. Classes are looked up by name on each call, and one that
// is not registered is passed over.
BOOL UIView_PAVOViews::shouldSetBackgroundColorToLayer(const UIView *self) {
    Class c = self->getClass();
    for (const char *name : {"UIButton", "UILabel", "UIActivityIndicatorView"})
        if (Class layerPainted = pavo::objc::classNamed(name);
            layerPainted && c->isSubclassOfClass(layerPainted))
            return YES;
    return NO;
}

Ref<UIColor> UIView_PAVOViews::exposedBackgroundColor(const UIView *self) {
    // Such views never receive the colour through setBackgroundColor here, so it is read from the
    // slot that setInternalBackgroundColor fills.
    if (shouldSetBackgroundColorToLayer(self))
        return Ref<UIColor>(dynamic_cast<UIColor *>(self->associatedObject(&kInternalColorKey).get()));
    return self->backgroundColor();
}

void UIView_PAVOViews::setExposedBackgroundColor(UIView *self, UIColor *color) {
    // Goes through the full background path, so setting a colour also removes a gradient or image
    // and its frame observer. A null colour clears the background.
    setPavoBackgroundObject(self, color);
}

void UIView_PAVOViews::setInternalBackgroundColor(UIView *self, UIColor *color) {
    if (shouldSetBackgroundColorToLayer(self)) {
        // The layer keeps only colour components, so the UIColor object is stored beside it for
        // exposedBackgroundColor to return. Both must change together, and null empties both.
        retainAssociated(self, &kInternalColorKey, color);
        self->layer()->setBackgroundColor(color ? std::optional<CGColorComponents>(color->CGColor())
                                                : std::nullopt);
    } else {
        self->setBackgroundColor(color);
    }
    self->setNeedsDisplay();
}

void UIView_PAVOViews::setBackgroundGradient(UIView *self, NSObject *gradient) {
    const CGSize size = self->bounds().size;
    // A size of 0 by 40 has nothing to draw, so no image is made and the picture is cleared. With
    // the frame observer in place, a later resize to 100 by 40 draws it. A null gradient clears
    // the picture too.
    Ref<UIImage> image = gradient && size.width > 0 && size.height > 0
                             ? UIImage_MKProject::initWithGradient_size(UIImage::alloc(), gradient, size)
                             : nullptr;
    // The picture stands for the internal colour, on the layer-painted views too.
    setInternalBackgroundColor(self, nullptr);
    self->setBackgroundImage(image ? image->CGImage() : nullptr);
}

// Expects the gradient to be stored as the view's pavo background and any earlier observer to be
// stopped. The initial picture is drawn by the caller, as the options ask only for old and new
// values on a change.
void UIView_PAVOViews::updateBackgroundGradientWhenSizeChanges(UIView *self) {
    // The view is observed by itself, so a strong reference in the callback could keep it alive
    // through its own observer.
    Weak<UIView> weak(self);
    DMObserver::onKeypathChange_options_from_do(
        self, frameKey(), NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, self,
        [weak](DMObservationItem *, NSDictionary *change) {
            Ref<UIView> view = weak.lock();
            if (!view || !change) return;
            auto *now = dynamic_cast<NSValue *>(change->objectForKey(NSKeyValueChangeNewKey));
            auto *was = dynamic_cast<NSValue *>(change->objectForKey(NSKeyValueChangeOldKey));
            // A pure move needs no new picture: going from (0, 0, 100, 40) to (20, 0, 100, 40)
            // leaves the size equal and returns here. If either value is missing the sizes cannot
            // be compared, and the gradient is redrawn.
            if (now && was && now->CGRectValue().size == was->CGRectValue().size) return;
            // The gradient is looked up when the change happens, not captured, so the callback
            // draws the one stored at that moment.
            setBackgroundGradient(view, pavoBackgroundObject(view));
        });
}

// --- Layer shadow

Ref<UIColor> UIView_PAVOViews::layerShadowColor(const UIView *self) {
    const auto &c = self->layer()->shadowColor();
    // The layer holds components, so the object returned is built from them and need not be the
    // one that was set. Null means no shadow colour.
    return c ? UIColor::colorWithCGColor(*c) : nullptr;
}

void UIView_PAVOViews::setLayerShadowColor(UIView *self, UIColor *color) {
    self->layer()->setShadowColor(color ? std::optional<CGColorComponents>(color->CGColor()) : std::nullopt);
}

CGSize UIView_PAVOViews::layerShadowOffset(const UIView *self) {
    return self->layer()->shadowOffset();
}

void UIView_PAVOViews::setLayerShadowOffset(UIView *self, CGSize offset) {
    self->layer()->setShadowOffset(offset);
}

double UIView_PAVOViews::layerShadowRadius(const UIView *self) {
    return self->layer()->shadowRadius();
}

void UIView_PAVOViews::setLayerShadowRadius(UIView *self, double radius) {
    self->layer()->setShadowRadius(radius);
}

double UIView_PAVOViews::layerShadowOpacity(const UIView *self) {
    return self->layer()->shadowOpacity();
}

void UIView_PAVOViews::setLayerShadowOpacity(UIView *self, double opacity) {
    // Scripts use doubles but the layer is given a float, so precision is lost: 0.1 is stored as
    // about 0.100000001. Comparisons with the written value need a tolerance.
    self->layer()->setShadowOpacity(float(opacity));
}

// --- Touch closures

BOOL UIView_PAVOViews::pavoEventTouchesBegan(UIView *self, NSSet *touches, UIEvent *event,
                                             PAVORuntimeInstance *ri) {
    return touchClosure(self, "TouchesBegan", touches, event, ri, false);
}

BOOL UIView_PAVOViews::pavoEventTouchesMoved(UIView *self, NSSet *touches, UIEvent *event,
                                             PAVORuntimeInstance *ri) {
    return touchClosure(self, "TouchesMoved", touches, event, ri, true);
}

BOOL UIView_PAVOViews::pavoEventTouchesEnded(UIView *self, NSSet *touches, UIEvent *event,
                                             PAVORuntimeInstance *ri) {
    return touchClosure(self, "TouchesEnded", touches, event, ri, true);
}

BOOL UIView_PAVOViews::pavoEventTouchesCancelled(UIView *self, NSSet *touches, UIEvent *event,
                                                 PAVORuntimeInstance *ri) {
    return touchClosure(self, "TouchesCancelled", touches, event, ri, false);
}

// --- Animation with script closures

namespace {
// A closure held for one step of an animation, retained in the machine that
// the view's runtime instance named when the animation began. It runs only
// while that runtime instance still names that machine and an instance, and
// the closure was not unlinked by a teardown; the release needs no live
// machine (a torn-down one has unlinked the closure).
class HeldClosure {
  public:
    // With a null machine the closure is dropped at once, so the object tests false and neither
    // runs nor releases anything.
    HeldClosure(brindle_vm *vm, brindle_closure_t *closure) : vm_(vm), closure_(vm ? closure : nullptr) {
        if (closure_) brindle_closure_retain(vm_, closure_);
    }
    // Each object owns exactly one retain. A copy would release it a second time.
    HeldClosure(const HeldClosure &) = delete;
    HeldClosure &operator=(const HeldClosure &) = delete;
    ~HeldClosure() { release(); }

    explicit operator bool() const { return closure_ != nullptr; }

    // Runs the closure once through the view's runtime instance, then lets it go.
    void runOnce(UIView *view, brindle_value_t *args, uint16_t nargs) {
        if (!closure_) return;
        Ref<PAVORuntimeInstance> ri = runtime_instance_of(view);
        // The instance is looked up again at run time, because between the start of the animation
        // and its completion the view may have been given another runtime or lost its own.
        if (!closure_->orphaned && ri && ri->vm() == vm_ && ri->instance())
            runtime_run_closure(ri, view, closure_, nullptr, args, nargs);
        // Released whether or not the closure ran, so a second call finds nothing and returns at
        // the top.
        release();
    }

  private:
    void release() {
        // The field is cleared before the release call is made, so the destructor, or a call that
        // comes back in during the release, cannot let go of the closure twice.
        if (closure_) brindle_closure_release(vm_, std::exchange(closure_, nullptr));
    }
    brindle_vm *vm_;             // borrowed; may be gone by the time the closure is let go
    brindle_closure_t *closure_; // retained while held
};
} // namespace

// Runs the first closure as the animation block and the second when the animation finishes,
// passing it the finished flag. Both are retained in the machine the view's runtime instance names
// now. Without a runtime the animation call is still made, with a block that does nothing and no
// completion.
void UIView_PAVOViews::animate_delay_options_closure_completion(UIView *self, double duration, double delay,
                                                                NSUInteger options,
                                                                brindle_closure_t *closure,
                                                                brindle_closure_t *completion) {
    Ref<UIView> view(self);
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(self);
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    // Without a machine there is nothing to run the closures in, so none is held.
    HeldClosure animations(vm, bridge_closure_or_null(closure));
    // The completion outlives this function, and std::function needs a copyable target, which
    // HeldClosure is not. Shared ownership solves both: the closure is released when it has run or
    // when the last copy of the step is destroyed.
    auto finished = std::make_shared<HeldClosure>(vm, bridge_closure_or_null(completion));
    std::function<void(BOOL)> completionStep;
    if (*finished)
        completionStep = [view, finished](BOOL done) {
            brindle_value_t arg = brindle_value_from_bool(done);
            finished->runOnce(view, &arg, 1);
        };
    // The animation block refers to locals of this function, so it must be run before the call
    // returns, as UIKit does with its animations block. The completion step owns all that it needs
    // and may run later.
    pavo::uikit::animateWithDuration_delay_options_animations_completion(
        duration, delay, options, [&] { animations.runOnce(view, nullptr, 0); }, std::move(completionStep));
}
