/*
 * Implements the view tree on top of a parallel tree of layers. Geometry, opacity and contents
 * live in each view's layer, while the view keeps its subviews, its superview link, tint and
 * gesture recognizers. Adding and removing subviews goes through insertSubviewAt and
 * detachSubview, which keep both trees in step, with the move hooks sent before and after the
 * change. The layer calls back as its delegate: layoutSublayersOfLayer leads to layoutSubviews,
 * and displayLayer leads through drawLayer_inContext to drawRect:. Overridable hooks run in the
 * middle of many of these steps, so the code holds references and loops over copies of the subview
 * list.
 */
#include "platform/uikit/UIView.h"

#include "platform/graphics/CGAffineTransform.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

PAVO_OBJC_REGISTER(UIView)

void UIView::registerClass(pavo::objc::ClassBuilder<UIView> &b) {
    // The attribute strings follow the Objective-C property encoding: C marks a copied property
    // and G names the getter, so hidden is read through isHidden.
    b.classMethod("layerClass", &UIView::layerClass)
        .method("initWithFrame:", &UIView::initWithFrame)
        .readonlyProperty("layer", &UIView::layer)
        .property("frame", &UIView::frame, &UIView::setFrame)
        .property("bounds", &UIView::bounds, &UIView::setBounds)
        .property("center", &UIView::center, &UIView::setCenter)
        .property("transform", &UIView::transform, &UIView::setTransform)
        .property("alpha", &UIView::alpha, &UIView::setAlpha)
        .property("hidden", &UIView::isHidden, &UIView::setHidden, "GisHidden")
        .property("opaque", &UIView::isOpaque, &UIView::setOpaque, "GisOpaque")
        .property("backgroundColor", &UIView::backgroundColor, &UIView::setBackgroundColor, "C")
        .property("tintColor", &UIView::tintColor, &UIView::setTintColor)
        .property("clipsToBounds", &UIView::clipsToBounds, &UIView::setClipsToBounds)
        .property("userInteractionEnabled", &UIView::isUserInteractionEnabled,
                  &UIView::setUserInteractionEnabled, "GisUserInteractionEnabled")
        .property("multipleTouchEnabled", &UIView::isMultipleTouchEnabled, &UIView::setMultipleTouchEnabled,
                  "GisMultipleTouchEnabled")
        .property("exclusiveTouch", &UIView::isExclusiveTouch, &UIView::setExclusiveTouch,
                  "GisExclusiveTouch")
        .property("tag", &UIView::tag, &UIView::setTag)
        .property("contentMode", &UIView::contentMode, &UIView::setContentMode)
        .property("autoresizingMask", &UIView::autoresizingMask, &UIView::setAutoresizingMask)
        .property("autoresizesSubviews", &UIView::autoresizesSubviews, &UIView::setAutoresizesSubviews)
        .readonlyProperty("subviews", &UIView::subviews, "C")
        .readonlyProperty("superview", &UIView::superview)
        .readonlyProperty("window", &UIView::window)
        .method("addSubview:", &UIView::addSubview)
        .method("insertSubview:atIndex:", &UIView::insertSubview_atIndex)
        .method("insertSubview:aboveSubview:", &UIView::insertSubview_aboveSubview)
        .method("insertSubview:belowSubview:", &UIView::insertSubview_belowSubview)
        .method("removeFromSuperview", &UIView::removeFromSuperview)
        .method("bringSubviewToFront:", &UIView::bringSubviewToFront)
        .method("sendSubviewToBack:", &UIView::sendSubviewToBack)
        .method("exchangeSubviewAtIndex:withSubviewAtIndex:",
                &UIView::exchangeSubviewAtIndex_withSubviewAtIndex)
        .method("isDescendantOfView:", &UIView::isDescendantOfView)
        .method("viewWithTag:", &UIView::viewWithTag)
        .method("willMoveToSuperview:", &UIView::willMoveToSuperview)
        .method("didMoveToSuperview", &UIView::didMoveToSuperview)
        .method("willMoveToWindow:", &UIView::willMoveToWindow)
        .method("didMoveToWindow", &UIView::didMoveToWindow)
        .method("didAddSubview:", &UIView::didAddSubview)
        .method("willRemoveSubview:", &UIView::willRemoveSubview)
        .method("convertPoint:toView:", &UIView::convertPoint_toView)
        .method("convertPoint:fromView:", &UIView::convertPoint_fromView)
        .method("convertRect:toView:", &UIView::convertRect_toView)
        .method("convertRect:fromView:", &UIView::convertRect_fromView)
        .method("hitTest:withEvent:", &UIView::hitTest_withEvent)
        .method("pointInside:withEvent:", &UIView::pointInside_withEvent)
        .method("setNeedsLayout", &UIView::setNeedsLayout)
        .method("layoutIfNeeded", &UIView::layoutIfNeeded)
        .method("layoutSubviews", &UIView::layoutSubviews)
        .readonlyProperty("safeAreaInsets", &UIView::safeAreaInsets)
        .method("safeAreaInsetsDidChange", &UIView::safeAreaInsetsDidChange)
        .method("sizeThatFits:", &UIView::sizeThatFits)
        .method("sizeToFit", &UIView::sizeToFit)
        .readonlyProperty("flexLayout", &UIView::flexLayout)
        .method("setNeedsDisplay", &UIView::setNeedsDisplay)
        .method("setNeedsDisplayInRect:", &UIView::setNeedsDisplayInRect)
        .method("drawRect:", &UIView::drawRect)
        .method("drawViewHierarchyInRect:afterScreenUpdates:",
                &UIView::drawViewHierarchyInRect_afterScreenUpdates)
        .method("tintColorDidChange", &UIView::tintColorDidChange)
        .method("addGestureRecognizer:", &UIView::addGestureRecognizer)
        .method("removeGestureRecognizer:", &UIView::removeGestureRecognizer)
        .readonlyProperty("gestureRecognizers", &UIView::gestureRecognizers)
        .protocol<CALayerDelegate>();
}

Class UIView::layerClass() {
    return CALayer::class_();
}

UIView::~UIView() {
    // Subviews and recognizers can outlive this view through other references, so their links back
    // to it are cut here.
    for (auto &sub : subviews_)
        sub->superview_ = nullptr;
    for (auto &r : gestureRecognizers_)
        static_cast<UIGestureRecognizer *>(r.get())->detachFromView();
}

// --- Gesture recognizers

void UIView::addGestureRecognizer(UIGestureRecognizer *recognizer) {
    if (!recognizer) return;
    // Removal from the old view may drop the last other reference, so the recognizer is held here.
    // It belongs to one view at a time, and adding it again to the same view changes nothing.
    Ref<UIGestureRecognizer> keep(recognizer);
    if (Ref<UIView> old = recognizer->view()) {
        if (old.get() == this) return;
        old->removeGestureRecognizer(recognizer);
    }
    gestureRecognizers_.push_back(Ref<NSObject>(recognizer));
    recognizer->attachToView(this);
}

void UIView::removeGestureRecognizer(UIGestureRecognizer *recognizer) {
    auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                           [&](const Ref<NSObject> &r) { return r.get() == recognizer; });
    if (it == gestureRecognizers_.end()) return;
    // Held past the erase, because detachFromView is still to be called on it.
    Ref<NSObject> keep = *it;
    gestureRecognizers_.erase(it);
    recognizer->detachFromView();
}

Ref<NSArray> UIView::gestureRecognizers() const {
    // No recognizers reads as nil, not as an empty array.
    if (gestureRecognizers_.empty()) return nullptr;
    return NSArray::arrayWithVector(gestureRecognizers_);
}

std::vector<Ref<UIGestureRecognizer>> UIView::gestureRecognizerList() const {
    std::vector<Ref<UIGestureRecognizer>> list;
    for (auto &r : gestureRecognizers_)
        list.push_back(Ref<UIGestureRecognizer>(static_cast<UIGestureRecognizer *>(r.get())));
    return list;
}

Ref<NSObject> UIView::init() {
    return initWithFrame(CGRectZero);
}

Ref<UIView> UIView::initWithFrame(CGRect frame) {
    // The first call to layer() creates the layer. The display is asked for by hand, since
    // setFrame asks for one only when the size changes in redraw mode.
    CALayer *l = layer();
    l->setContentsScale(UIScreen::mainScreen()->scale());
    l->setNeedsDisplay();
    setFrame(frame);
    return Ref<UIView>(this);
}

CALayer *UIView::layer() const {
    // Made on first use, so geometry can be read or set before initWithFrame: has run.
    if (!layer_) {
        // The class method is sent, so a subclass's own layerClass is found.
        Class cls = nullptr;
        try {
            cls = pavo::objc::send<Class>(getClass(), SEL("layerClass"));
        } catch (const NSException &) {
        }
        // A plain CALayer is made when sending layerClass throws an NSException or gives no class
        // that can be allocated.
        Ref<CALayer> made;
        if (cls && cls->canAlloc()) made = pavo::objc::cast<CALayer>(cls->alloc());
        if (!made) made = CALayer::alloc();
        // As the layer's delegate the view receives the calls for layout and display.
        made->setDelegate(const_cast<UIView *>(this));
        layer_ = made;
    }
    return layer_.get();
}

// --- Geometry

void UIView::setFrame(CGRect frame) {
    // Read before the layer changes: boundsSizeChanged compares against it, and the subviews are
    // resized by the difference.
    CGSize old = bounds().size;
    willChange("frame");
    layer()->setFrame(frame);
    didChange("frame");
    boundsSizeChanged(old);
}

void UIView::setBounds(CGRect bounds) {
    CGSize old = this->bounds().size;
    willChange("bounds");
    // A negative size is turned round: x 10 with width -4 becomes x 6 with width 4.
    layer()->setBounds(CGRectStandardize(bounds));
    didChange("bounds");
    boundsSizeChanged(old);
}

void UIView::setCenter(CGPoint center) {
    // A NaN or infinite centre is ignored and the layer keeps its position.
    if (!std::isfinite(center.x) || !std::isfinite(center.y)) return;
    willChange("center");
    layer()->setPosition(center);
    didChange("center");
}

void UIView::setTransform(CGAffineTransform transform) {
    willChange("transform");
    layer()->setAffineTransform(transform);
    didChange("transform");
}

void UIView::boundsSizeChanged(CGSize oldSize) {
    // A change of origin alone ends here, so moving a view or shifting its bounds origin asks for
    // no layout and resizes no subviews.
    if (bounds().size == oldSize) return;
    layer()->setNeedsLayout();
    if (contentMode_ == UIViewContentModeRedraw) layer()->setNeedsDisplay();
    if (autoresizesSubviews_) resizeSubviewsWithOldSize(oldSize);
}

namespace {
// One axis of autoresizing: the margin before, the size and the margin after
// take the change in the superview's size, shared by the flexible ones in
// proportion to their current values (evenly when those are all zero).
void resizeAxis(CGFloat &origin, CGFloat &size, CGFloat oldSuper, CGFloat delta, bool flexBefore,
                bool flexSize, bool flexAfter) {
    const int count = int(flexBefore) + int(flexSize) + int(flexAfter);
    if (count == 0 || delta == 0) return;
    // Both are read first, because origin and size are references that are overwritten below. In a
    // superview of 100, a view at 20 with size 60 has 20 after it. If the superview grows by 10
    // with the margin before and the size flexible, the total is 80, the origin becomes 22.5 and
    // the size 67.5, and the margin after stays 20.
    const CGFloat before = origin, after = oldSuper - origin - size;
    CGFloat total = (flexBefore ? std::max(before, CGFloat(0)) : 0) +
                    (flexSize ? std::max(size, CGFloat(0)) : 0) +
                    (flexAfter ? std::max(after, CGFloat(0)) : 0);
    auto share = [&](bool flex, CGFloat value) {
        if (!flex) return CGFloat(0);
        // Negative margins count as zero, so they take no share. If the flexible parts are all
        // zero, the change is split evenly: 30 over three parts is 10 each.
        return total > 0 ? delta * std::max(value, CGFloat(0)) / total : delta / count;
    };
    origin += share(flexBefore, before);
    // The size stops at zero when the superview shrinks. The margin after is not stored; it
    // follows from origin and size.
    size = std::max(CGFloat(0), size + share(flexSize, size));
}
} // namespace

void UIView::resizeSubviewsWithOldSize(CGSize oldSize) {
    const CGSize now = bounds().size;
    const CGFloat dw = now.width - oldSize.width, dh = now.height - oldSize.height;
    // A copy, since setFrame can run overridden code that changes subviews_ during the loop.
    std::vector<Ref<UIView>> subs = subviews_;
    for (auto &sub : subs) {
        const NSUInteger m = sub->autoresizingMask_;
        if (m == UIViewAutoresizingNone) continue;
        CGRect f = sub->frame();
        // The old size of the superview is passed, as the far margin has to be worked out from the
        // state before the change.
        resizeAxis(f.origin.x, f.size.width, oldSize.width, dw, m & UIViewAutoresizingFlexibleLeftMargin,
                   m & UIViewAutoresizingFlexibleWidth, m & UIViewAutoresizingFlexibleRightMargin);
        resizeAxis(f.origin.y, f.size.height, oldSize.height, dh, m & UIViewAutoresizingFlexibleTopMargin,
                   m & UIViewAutoresizingFlexibleHeight, m & UIViewAutoresizingFlexibleBottomMargin);
        sub->setFrame(f);
    }
}

// --- Appearance

void UIView::setAlpha(CGFloat alpha) {
    willChange("alpha");
    // NaN and both infinities become fully opaque, and other values are clamped, so 1.5 becomes 1
    // and -0.2 becomes 0.
    layer()->setOpacity(float(std::isfinite(alpha) ? std::clamp(alpha, CGFloat(0), CGFloat(1)) : 1));
    didChange("alpha");
}

void UIView::setHidden(BOOL hidden) {
    willChange("hidden");
    layer()->setHidden(hidden);
    didChange("hidden");
}

void UIView::setOpaque(BOOL opaque) {
    willChange("opaque");
    layer()->setOpaque(opaque);
    didChange("opaque");
}

void UIView::setBackgroundColor(UIColor *color) {
    changeValue("backgroundColor", backgroundColor_, Ref<UIColor>(color));
    if (color)
        layer()->setBackgroundColor(color->CGColor());
    else
        layer()->setBackgroundColor(std::nullopt);
}

Ref<UIColor> UIView::tintColor() const {
    // The nearest view with a tint of its own decides, starting with this one. Nothing inherited
    // is stored, so a change higher up takes effect at once.
    for (const UIView *v = this; v; v = v->superview_)
        if (v->tintColor_) return v->tintColor_;
    // The system tint.
    return UIColor::colorWithRed_green_blue_alpha(0, 122.0 / 255, 1, 1);
}

void UIView::setTintColor(UIColor *color) {
    changeValue("tintColor", tintColor_, Ref<UIColor>(color));
    notifyTintChange();
}

void UIView::notifyTintChange() {
    tintColorDidChange();
    std::vector<Ref<UIView>> subs = subviews_;
    // A subview with its own tint is skipped along with the tree below it, since what they see has
    // not changed.
    for (auto &sub : subs)
        if (!sub->tintColor_) sub->notifyTintChange();
}

void UIView::setClipsToBounds(BOOL clips) {
    willChange("clipsToBounds");
    layer()->setMasksToBounds(clips);
    didChange("clipsToBounds");
}

void UIView::setContentMode(UIViewContentMode mode) {
    changeValue("contentMode", contentMode_, mode);
    // Modes not listed below, redraw among them, keep the resize gravity.
    NSString *gravity = kCAGravityResize;
    switch (mode) {
    case UIViewContentModeScaleAspectFit: gravity = kCAGravityResizeAspect; break;
    case UIViewContentModeScaleAspectFill: gravity = kCAGravityResizeAspectFill; break;
    case UIViewContentModeCenter: gravity = kCAGravityCenter; break;
    case UIViewContentModeTop: gravity = kCAGravityTop; break;
    case UIViewContentModeBottom: gravity = kCAGravityBottom; break;
    case UIViewContentModeLeft: gravity = kCAGravityLeft; break;
    case UIViewContentModeRight: gravity = kCAGravityRight; break;
    case UIViewContentModeTopLeft: gravity = kCAGravityTopLeft; break;
    case UIViewContentModeTopRight: gravity = kCAGravityTopRight; break;
    case UIViewContentModeBottomLeft: gravity = kCAGravityBottomLeft; break;
    case UIViewContentModeBottomRight: gravity = kCAGravityBottomRight; break;
    default: break;
    }
    layer()->setContentsGravity(gravity);
    layer()->setNeedsDisplayOnBoundsChange(mode == UIViewContentModeRedraw);
}

// --- Hierarchy

Ref<NSArray> UIView::subviews() const {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(subviews_.begin(), subviews_.end()));
}

UIWindow *UIView::window() const {
    // The view itself is tested first, so a window is its own window. The answer is looked up each
    // time and so changes as soon as a superview_ link does.
    for (const UIView *v = this; v; v = v->superview_)
        if (auto *w = dynamic_cast<const UIWindow *>(v)) return const_cast<UIWindow *>(w);
    return nullptr;
}

BOOL UIView::isDescendantOfView(const UIView *view) const {
    if (!view) return NO;
    // A view counts as a descendant of itself, which insertSubviewAt relies on.
    for (const UIView *v = this; v; v = v->superview_)
        if (v == view) return YES;
    return NO;
}

UIView *UIView::viewWithTag(NSInteger tag) const {
    // Depth first: the receiver, then the whole tree of each subview in order, so a deep match in
    // an early subview wins over a later sibling.
    if (tag_ == tag) return const_cast<UIView *>(this);
    for (auto &sub : subviews_)
        if (UIView *found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

namespace {
// One observer for the whole process. It is atomic, and moveToWindow loads it once into a local,
// so a change by another thread cannot fall between the test and the call.
std::atomic<UIView::WindowMoveObserver> window_move_observer{nullptr};
} // namespace

void UIView::setWindowMoveObserver(WindowMoveObserver observer) {
    window_move_observer = observer;
}

namespace {
// One handler for all views, loaded once per use like the observer above.
std::atomic<UIView::SharedKeyHandler> shared_key_handler{nullptr};
} // namespace

void UIView::setSharedKeyHandler(SharedKeyHandler handler) {
    shared_key_handler = handler;
}

void UIView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // The handler is asked before the responder's own handling and returns true if it took the
    // key. The fourth argument is true for a write and false for a read, which hands its result
    // back through the last one.
    if (SharedKeyHandler handler = shared_key_handler; handler && handler(this, key, value, true, nullptr))
        return;
    UIResponder::setValue_forUndefinedKey(value, key);
}

Ref<NSObject> UIView::valueForUndefinedKey(NSString *key) {
    Ref<NSObject> read;
    if (SharedKeyHandler handler = shared_key_handler; handler && handler(this, key, nullptr, false, &read))
        return read;
    return UIResponder::valueForUndefinedKey(key);
}

void UIView::moveToWindow(UIView *view, UIWindow *from, UIWindow *to, bool did) {
    // Called once before the tree changes and once after it, with the same from and to, as
    // window() answers differently by then. Equal windows, or nil on both sides, send no hooks.
    if (from == to) return;
    if (did)
        view->didMoveToWindow();
    else
        view->willMoveToWindow(to);
    // After the move the observer is given the window read at that moment, since the hook just
    // called may have moved the view again.
    if (WindowMoveObserver observer = window_move_observer) observer(view, did ? view->window() : to, did);
    // Superviews hear before their subviews. The list is copied after the hook, so subviews added
    // in it are visited too.
    std::vector<Ref<UIView>> subs = view->subviews_;
    for (auto &sub : subs)
        moveToWindow(sub, from, to, did);
}

// The layer of a subview goes just below the layer of the subview that
// follows it, else on top; other sublayers keep their places.
void UIView::placeLayerOf(UIView *view, size_t index) {
    CALayer *mine = layer();
    // The view must already stand at index in subviews_, so index + 1 is the one in front of it.
    // If that one's layer is not a sublayer here, there is nothing to go below and the layer goes
    // on top.
    if (index + 1 < subviews_.size()) {
        CALayer *next = subviews_[index + 1]->layer();
        if (next->superlayer() == mine) {
            mine->insertSublayer_below(view->layer(), next);
            return;
        }
    }
    mine->addSublayer(view->layer());
}

void UIView::insertSubviewAt(UIView *view, size_t index, const char *method) {
    if (!view) return;
    // This one test covers adding a view to itself and adding one of its own ancestors. Either
    // would close a loop, and the walks up superview_ would never end.
    if (isDescendantOfView(view))
        throw NSException(NSInvalidArgumentException,
                          std::string("-[UIView ") + method +
                              "]: a view cannot be added to itself or to a view under it");
    // Taking the view out of a list of subviews may drop its last other reference.
    Ref<UIView> keep(view);
    if (view->superview_ == this) {
        // A move within the same superview sends no hooks.
        auto it = std::find(subviews_.begin(), subviews_.end(), keep);
        size_t old = size_t(it - subviews_.begin());
        subviews_.erase(it);
        // The index counts places before the erase, so a view coming from further back lowers it
        // by one. Bringing A to the front of A, B, C passes 3, which becomes 2 and gives B, C, A.
        if (old < index) --index;
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + std::ptrdiff_t(index), keep);
        placeLayerOf(view, index);
        return;
    }
    // Window and tint are read while the view still hangs in its old place, because both can
    // change once it is linked here.
    UIWindow *oldWindow = view->window();
    UIWindow *newWindow = window();
    Ref<UIColor> oldTint = view->tintColor();
    view->willMoveToSuperview(this);
    moveToWindow(view, oldWindow, newWindow, false);
    // The old parent is told through detachSubview and not removeFromSuperview, so the view gets
    // one set of hooks for the whole move and never hears of a nil superview in between.
    if (view->superview_) view->superview_->detachSubview(view);
    // Clamped only now, since the hooks above may have changed subviews_. This also takes care of
    // an index past the end from a caller.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + std::ptrdiff_t(index), keep);
    view->superview_ = this;
    placeLayerOf(view, index);
    view->layer()->setContentsScale(UIScreen::mainScreen()->scale());
    layer()->setNeedsLayout();
    // The did hooks run once the view and layer trees agree, so they see the finished hierarchy.
    moveToWindow(view, oldWindow, newWindow, true);
    view->didMoveToSuperview();
    didAddSubview(view);
    // An inherited tint can differ under the new superview. The tree hears of it only if the
    // colour in effect has changed.
    if (!view->tintColor()->isEqual(oldTint)) view->notifyTintChange();
}

void UIView::detachSubview(UIView *view) {
    willRemoveSubview(view);
    // Looked up after the hook, which may itself have changed the list; if the view is gone by
    // then, nothing is left to do.
    auto it = std::find(subviews_.begin(), subviews_.end(), Ref<UIView>(view));
    if (it == subviews_.end()) return;
    Ref<UIView> keep = *it;
    subviews_.erase(it);
    view->superview_ = nullptr;
    // A layer that has been moved under some other layer is left there.
    if (view->layer()->superlayer() == layer()) view->layer()->removeFromSuperlayer();
    layer()->setNeedsLayout();
}

void UIView::addSubview(UIView *view) {
    insertSubviewAt(view, subviews_.size(), "addSubview:");
}

void UIView::insertSubview_atIndex(UIView *view, NSInteger index) {
    // A negative index puts the view at the back, and one past the end puts it in front.
    insertSubviewAt(view, index < 0 ? 0 : size_t(index), "insertSubview:atIndex:");
}

static size_t indexOfSubview(const std::vector<Ref<UIView>> &list, UIView *sibling, const char *method) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == sibling) return i;
    throw NSException(NSInvalidArgumentException,
                      std::string("-[UIView ") + method + "]: the sibling is not a subview of the receiver");
}

void UIView::insertSubview_aboveSubview(UIView *view, UIView *sibling) {
    if (!view || view == sibling) return;
    // The slot just after the sibling: above A in A, B is index 1. Without a sibling the view goes
    // in front.
    size_t index =
        sibling ? indexOfSubview(subviews_, sibling, "insertSubview:aboveSubview:") + 1 : subviews_.size();
    insertSubviewAt(view, index, "insertSubview:aboveSubview:");
}

void UIView::insertSubview_belowSubview(UIView *view, UIView *sibling) {
    if (!view || view == sibling) return;
    // Taking the sibling's own index pushes the sibling one forward. Without a sibling the view
    // goes to the back.
    size_t index = sibling ? indexOfSubview(subviews_, sibling, "insertSubview:belowSubview:") : 0;
    insertSubviewAt(view, index, "insertSubview:belowSubview:");
}

void UIView::removeFromSuperview() {
    UIView *parent = superview_;
    if (!parent) return;
    // The parent may hold the last reference to this view, and a hook may release the parent, so
    // both are held until the did hooks have run.
    Ref<UIView> keep(this);
    Ref<UIView> keepParent(parent);
    UIWindow *oldWindow = window();
    Ref<UIColor> oldTint = tintColor();
    willMoveToSuperview(nullptr);
    // The same order as in insertSubviewAt: will hooks, the change, did hooks, then the tint. The
    // nil window stands for leaving the screen.
    moveToWindow(this, oldWindow, nullptr, false);
    parent->detachSubview(this);
    moveToWindow(this, oldWindow, nullptr, true);
    didMoveToSuperview();
    if (!tintColor()->isEqual(oldTint)) notifyTintChange();
}

void UIView::bringSubviewToFront(UIView *view) {
    // Only a present subview is moved, so insertSubviewAt takes its path within one superview and
    // sends no hooks.
    if (!view || view->superview_ != this) return;
    insertSubviewAt(view, subviews_.size(), "bringSubviewToFront:");
}

void UIView::sendSubviewToBack(UIView *view) {
    if (!view || view->superview_ != this) return;
    insertSubviewAt(view, 0, "sendSubviewToBack:");
}

void UIView::exchangeSubviewAtIndex_withSubviewAtIndex(NSInteger a, NSInteger b) {
    const NSInteger n = NSInteger(subviews_.size());
    // Indices out of range change nothing. Exchanging 0 and 2 in A, B, C gives C, B, A: C's layer
    // goes below B's, and A's goes on top.
    if (a < 0 || b < 0 || a >= n || b >= n || a == b) return;
    std::swap(subviews_[size_t(a)], subviews_[size_t(b)]);
    // Put both layers back in the subviews' order.
    for (size_t i : {size_t(std::min(a, b)), size_t(std::max(a, b))})
        placeLayerOf(subviews_[i], i);
}

Ref<UIViewController> UIView::owningViewController() const {
    return viewController_.lock();
}

void UIView::setOwningViewController(UIViewController *controller) {
    viewController_ = controller;
}

Ref<UIResponder> UIView::nextResponder() const {
    // A view owned by a controller passes events to the controller in place of its superview.
    if (Ref<UIViewController> vc = viewController_.lock()) return vc;
    return Ref<UIResponder>(superview_);
}

// --- Coordinates and hit testing

namespace {
// The view the nil view stands for: the window, else the top of the tree.
const UIView *resolve(const UIView *self, const UIView *view) {
    if (view) return view;
    if (UIWindow *w = self->window()) return w;
    const UIView *top = self;
    while (top->superview())
        top = top->superview();
    return top;
}
} // namespace

CGPoint UIView::convertPoint_toView(CGPoint point, const UIView *view) const {
    // The layers hold the geometry, so conversion runs between the layers of the two views.
    return layer()->convertPoint_toLayer(point, resolve(this, view)->layer());
}

CGPoint UIView::convertPoint_fromView(CGPoint point, const UIView *view) const {
    return layer()->convertPoint_fromLayer(point, resolve(this, view)->layer());
}

CGRect UIView::convertRect_toView(CGRect rect, const UIView *view) const {
    return layer()->convertRect_toLayer(rect, resolve(this, view)->layer());
}

CGRect UIView::convertRect_fromView(CGRect rect, const UIView *view) const {
    return layer()->convertRect_fromLayer(rect, resolve(this, view)->layer());
}

Ref<UIView> UIView::hitTest_withEvent(CGPoint point, UIEvent *event) {
    // Compared as the layer keeps it (single precision), so an alpha of 0.01 counts.
    if (isHidden() || !userInteractionEnabled_ || layer()->opacity() < 0.01f) return nullptr;
    // A point outside ends the search for the whole tree, so a part of a subview that sticks out
    // of these bounds cannot be hit, even if it is visible.
    if (!pointInside_withEvent(point, event)) return nullptr;
    Ref<UIView> keep(this);
    std::vector<Ref<UIView>> subs = subviews_;
    // From the last subview to the first, that is from front to back, so the view on top gets the
    // touch. If none of them takes it, this view does.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        CGPoint inner = convertPoint_toView(point, *it);
        if (Ref<UIView> hit = (*it)->hitTest_withEvent(inner, event)) return hit;
    }
    return keep;
}

BOOL UIView::pointInside_withEvent(CGPoint point, UIEvent *) {
    return CGRectContainsPoint(bounds(), point);
}

// --- Layout

void UIView::setNeedsLayout() {
    layer()->setNeedsLayout();
}

void UIView::layoutIfNeeded() {
    layer()->layoutIfNeeded();
}

void UIView::layoutSublayersOfLayer(CALayer *l) {
    // Calls for a layer other than the view's own are ignored.
    if (l != layer_.get()) return;
    Ref<UIView> keep(this);
    Ref<UIViewController> vc = viewController_.lock();
    if (UIEdgeInsets now = safeAreaInsets(); now != lastSafeAreaInsets_) {
        // Stored before the hooks run, so a layout pass started inside them does not report the
        // same change again.
        lastSafeAreaInsets_ = now;
        safeAreaInsetsDidChange();
        if (vc) vc->viewSafeAreaInsetsDidChange();
    }
    // The controller's hooks enclose layoutSubviews, so it can prepare beforehand and read final
    // frames afterwards.
    if (vc) vc->viewWillLayoutSubviews();
    layoutSubviews();
    if (vc) vc->viewDidLayoutSubviews();
    // A subview whose safe area this layout moved is laid out later in the
    // same pass (the pass reaches subviews after their superview).
    std::vector<Ref<UIView>> subs = subviews_;
    for (auto &sub : subs)
        if (sub->safeAreaInsets() != sub->lastSafeAreaInsets_) sub->setNeedsLayout();
}

UIEdgeInsets UIView::insetsLeaving(CGRect b, CGRect safe) {
    auto clamp = [](CGFloat v, CGFloat most) {
        // The inner max keeps the upper limit from falling below zero, as std::clamp is undefined
        // when its limits are reversed.
        return std::clamp(v, CGFloat(0), std::max(most, CGFloat(0)));
    };
    // Each side is how far the safe rect lies inside b. With b from 0 to 480 and safe from 20 to
    // 480, the top is 20 and the bottom 0; a safe edge beyond b would be negative and becomes 0.
    return {clamp(CGRectGetMinY(safe) - CGRectGetMinY(b), b.size.height),
            clamp(CGRectGetMinX(safe) - CGRectGetMinX(b), b.size.width),
            clamp(CGRectGetMaxY(b) - CGRectGetMaxY(safe), b.size.height),
            clamp(CGRectGetMaxX(b) - CGRectGetMaxX(safe), b.size.width)};
}

UIEdgeInsets UIView::safeAreaInsets() const {
    if (!superview_) return UIEdgeInsetsZero;
    // Found by asking up the tree, then converting the superview's safe rect to this view's
    // coordinates. Under a top inset of 20, a subview at y 0 gets 20, while one at y 44 sees the
    // rect start at -24 and gets 0.
    const UIEdgeInsets outer = superview_->safeAreaInsets();
    // No insets above means none here, which saves the conversion.
    if (outer == UIEdgeInsetsZero) return UIEdgeInsetsZero;
    const CGRect sb = superview_->bounds();
    const CGRect safe{{sb.origin.x + outer.left, sb.origin.y + outer.top},
                      {sb.size.width - outer.left - outer.right, sb.size.height - outer.top - outer.bottom}};
    const CGRect b = bounds();
    return insetsLeaving(b, convertRect_fromView(safe, superview_));
}

CGSize UIView::sizeThatFits(CGSize) {
    // The base answer is the present size, so sizeToFit changes nothing for a view that does not
    // override this.
    return bounds().size;
}

FlexLayout *UIView::flexLayout() const {
    // Made at the first request and kept for later ones.
    if (!flexLayout_) flexLayout_ = FlexLayout::layoutForView(const_cast<UIView *>(this));
    return static_cast<FlexLayout *>(flexLayout_.get());
}

void UIView::sizeToFit() {
    CGRect f = frame();
    CGSize size = sizeThatFits(bounds().size);
    setFrame({f.origin, size});
}

// --- Drawing

void UIView::setNeedsDisplay() {
    layer()->setNeedsDisplay();
}

void UIView::setNeedsDisplayInRect(CGRect rect) {
    layer()->setNeedsDisplayInRect(rect);
}

void UIView::drawRect(CGRect) {
    // Records that drawing got down to this method; displayLayer reads the flag to learn whether
    // the class has content of its own.
    reachedBaseDrawRect_ = true;
}

namespace {
// Classes seen to keep UIView's own drawRect: (so they draw nothing): a
// process-wide memo of a fact about each class, filled as views display.
std::mutex non_drawing_mutex;
// The caller must hold non_drawing_mutex for as long as it uses the map.
std::unordered_map<Class, bool> &nonDrawingClasses() {
    static std::unordered_map<Class, bool> classes;
    return classes;
}
} // namespace

bool UIView::classDrawsContent() const {
    // A plain view draws nothing: no backing store to find that out with.
    if (getClass() == UIView::class_()) return false;
    std::lock_guard lock(non_drawing_mutex);
    // A class not yet in the map counts as drawing, so its first display takes the full path and
    // finds out. Each class has its own entry, and nothing is concluded about subclasses.
    return !nonDrawingClasses().count(getClass());
}

void UIView::setBackgroundImage(CGImageRef image) {
    backgroundImage_ = std::move(image);
    setNeedsDisplay();
}

// Answers NO only for a layer that is not the view's own; otherwise the contents have been set,
// even if to nothing.
BOOL UIView::displayLayer(CALayer *l) {
    if (l != layer_.get()) return NO;
    if (!classDrawsContent()) {
        // With nothing to draw, the background image, or none, becomes the contents directly and
        // no bitmap is made.
        l->setContents(backgroundImage_);
        return YES;
    }
    Ref<UIView> keep(this);
    CGRect b = bounds();
    CGContextRef context = pavo::graphics::createImageContext(b.size, false, l->contentsScale());
    // Without a bitmap the old contents are cleared, so no stale picture stays on screen.
    if (!context) {
        l->setContents(nullptr);
        return YES;
    }
    // Moves the bounds origin to the bitmap's origin: with bounds starting at y 50, something
    // drawn at y 50 lands at 0.
    CGContextTranslateCTM(context, -b.origin.x, -b.origin.y);
    if (backgroundImage_) {
        UIGraphicsPushContext(context);
        UIImage::imageWithCGImage(backgroundImage_)->drawInRect(b);
        UIGraphicsPopContext();
    }
    // Cleared just before drawing, so that what is read afterwards belongs to this pass alone.
    reachedBaseDrawRect_ = false;
    drawLayer_inContext(l, context);
    if (reachedBaseDrawRect_) {
        // The class draws nothing, so it is remembered and the bitmap is dropped in favour of the
        // background image. Later displays of its views return early at the top.
        std::lock_guard lock(non_drawing_mutex);
        nonDrawingClasses()[getClass()] = true;
        l->setContents(backgroundImage_);
        return YES;
    }
    l->setContents(pavo::graphics::takeImage(context));
    return YES;
}

void UIView::drawLayer_inContext(CALayer *l, const CGContextRef &context) {
    if (l != layer_.get() || !context) return;
    Ref<UIView> keep(this);
    UIGraphicsPushContext(context);
    // The context pushed above must also be popped when drawRect: throws, or later drawing would
    // land in it; the exception then goes on to the caller.
    try {
        // Without a backing store the background image is drawn with the content.
        if (l->drawsDirectly() && backgroundImage_)
            UIImage::imageWithCGImage(backgroundImage_)->drawInRect(bounds());
        drawRect(bounds());
    } catch (...) {
        UIGraphicsPopContext();
        throw;
    }
    UIGraphicsPopContext();
}

static void displayTree(CALayer *l) {
    // Drawing runs view code that could release the layer, so it is held here. Its sublayers are
    // listed only after it has been displayed, which picks up any added meanwhile.
    Ref<CALayer> keep(l);
    l->displayIfNeeded();
    if (CALayer *m = l->mask()) displayTree(m);
    std::vector<Ref<CALayer>> subs = l->sublayerList();
    for (auto &s : subs)
        displayTree(s);
}

void UIView::updateForRendering() {
    Ref<UIView> keep(this);
    // Layout goes first, because it can add layers and mark others for display, and displayTree
    // then draws them in the same call.
    layoutIfNeeded();
    displayTree(layer());
}

BOOL UIView::drawViewHierarchyInRect_afterScreenUpdates(CGRect rect, BOOL) {
    CGContextRef context = UIGraphicsGetCurrentContext();
    // NO means that there is no current context to draw into.
    if (!context) return NO;
    updateForRendering();
    CGRect b = bounds();
    rect = CGRectStandardize(rect);
    // An empty source or target has nothing to draw and still counts as success; the test also
    // keeps the divisions below from dividing by zero. Written as a negated comparison, it catches
    // NaN sizes as well.
    if (!(b.size.width > 0) || !(b.size.height > 0) || CGRectIsEmpty(rect)) return YES;
    CGContextSaveGState(context);
    // These apply to a point from the last to the first: the bounds origin goes to zero, then
    // comes the scale, then the move to rect. With bounds (0, 50, 100, 100) and rect (10, 10, 50,
    // 50), the point (20, 70) becomes (20, 20), then (10, 10), then (20, 20).
    CGContextTranslateCTM(context, rect.origin.x, rect.origin.y);
    CGContextScaleCTM(context, rect.size.width / b.size.width, rect.size.height / b.size.height);
    CGContextTranslateCTM(context, -b.origin.x, -b.origin.y);
    layer()->renderInContext(context);
    // Undoes the mapping, so the caller's later drawing is not moved or scaled.
    CGContextRestoreGState(context);
    return YES;
}
