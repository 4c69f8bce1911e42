// Views: the rectangles of the user interface, each backed by a layer that
// it is the delegate of. Geometry reads and writes the layer (frame, bounds,
// center = position, transform = the layer's affine transform, alpha =
// opacity); the subview list mirrors the layer tree, and rendering is the
// layer's. Views belong to the main thread.
//
// Ownership: a view owns its subviews (and its layer); the superview link is
// cleared when the view leaves it or the superview goes away. The view
// controller whose view it is is held weakly.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSArray.h"
#include "platform/graphics/CGContext.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIResponder.h"

#include <vector>

class FlexLayout;
class UIEvent;
class UIGestureRecognizer;
class UIViewController;
class UIWindow;

constexpr CGFloat UIViewNoIntrinsicMetric = -1;

enum UIViewContentMode : NSInteger {
    UIViewContentModeScaleToFill = 0,
    UIViewContentModeScaleAspectFit = 1,
    UIViewContentModeScaleAspectFill = 2,
    UIViewContentModeRedraw = 3,
    UIViewContentModeCenter = 4,
    UIViewContentModeTop = 5,
    UIViewContentModeBottom = 6,
    UIViewContentModeLeft = 7,
    UIViewContentModeRight = 8,
    UIViewContentModeTopLeft = 9,
    UIViewContentModeTopRight = 10,
    UIViewContentModeBottomLeft = 11,
    UIViewContentModeBottomRight = 12,
};

enum UIViewAutoresizing : NSUInteger {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleRightMargin = 1 << 2,
    UIViewAutoresizingFlexibleTopMargin = 1 << 3,
    UIViewAutoresizingFlexibleHeight = 1 << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

class UIView : public UIResponder, public CALayerDelegate {
    PAVO_OBJC_CLASS(UIView, UIResponder)
  public:
    UIView() = default;
    ~UIView() override;
    static void registerClass(pavo::objc::ClassBuilder<UIView> &b);

    // The class of the layer a view of this class makes (a class method,
    // looked up through the runtime so a subclass registers its own).
    static Class layerClass();

    Ref<NSObject> init() override;
    virtual Ref<UIView> initWithFrame(CGRect frame);

    // Made on first use, of the class's layerClass.
    CALayer *layer() const;

    // --- Geometry
    CGRect frame() const { return layer()->frame(); }
    virtual void setFrame(CGRect frame);
    CGRect bounds() const { return layer()->bounds(); }
    void setBounds(CGRect bounds);
    CGPoint center() const { return layer()->position(); }
    void setCenter(CGPoint center);
    CGAffineTransform transform() const { return layer()->affineTransform(); }
    void setTransform(CGAffineTransform transform);

    // --- Appearance
    CGFloat alpha() const { return layer()->opacity(); }
    void setAlpha(CGFloat alpha);
    BOOL isHidden() const { return layer()->isHidden(); }
    virtual void setHidden(BOOL hidden);
    BOOL isOpaque() const { return layer()->isOpaque(); }
    void setOpaque(BOOL opaque);
    Ref<UIColor> backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(UIColor *color);
    // Inherited from the superview while unset; the system blue at the top.
    Ref<UIColor> tintColor() const;
    void setTintColor(UIColor *color);
    // Called on the view and the subviews that inherit when the tint changes.
    virtual void tintColorDidChange() {}
    BOOL clipsToBounds() const { return layer()->masksToBounds(); }
    void setClipsToBounds(BOOL clips);
    BOOL isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(BOOL enabled) {
        changeValue("userInteractionEnabled", userInteractionEnabled_, enabled);
    }
    BOOL isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(BOOL enabled) {
        changeValue("multipleTouchEnabled", multipleTouchEnabled_, enabled);
    }
    BOOL isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(BOOL exclusive) { changeValue("exclusiveTouch", exclusiveTouch_, exclusive); }
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { changeValue("tag", tag_, tag); }
    // Also sets the layer's contentsGravity (and redisplay on size changes for Redraw).
    UIViewContentMode contentMode() const { return contentMode_; }
    // Views that draw their content fitted to the mode draw again.
    virtual void setContentMode(UIViewContentMode mode);
    NSUInteger autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(NSUInteger mask) { changeValue("autoresizingMask", autoresizingMask_, mask); }
    BOOL autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(BOOL autoresizes) {
        changeValue("autoresizesSubviews", autoresizesSubviews_, autoresizes);
    }

    // --- Hierarchy
    // A copy, back to front; subviewList is the same without the copy.
    Ref<NSArray> subviews() const;
    const std::vector<Ref<UIView>> &subviewList() const { return subviews_; }
    UIView *superview() const { return superview_; }
    // The window the view is in, or nil.
    UIWindow *window() const;
    // Each of these takes the view out of its current superview first and
    // sends the move hooks. Adding a view to itself or to a view under it
    // raises NSInvalidArgumentException, as does a sibling that is not a subview.
    void addSubview(UIView *view);
    // An index past the end appends.
    void insertSubview_atIndex(UIView *view, NSInteger index);
    void insertSubview_aboveSubview(UIView *view, UIView *sibling);
    void insertSubview_belowSubview(UIView *view, UIView *sibling);
    void removeFromSuperview();
    void bringSubviewToFront(UIView *view);
    void sendSubviewToBack(UIView *view);
    // Indexes out of range are ignored.
    void exchangeSubviewAtIndex_withSubviewAtIndex(NSInteger a, NSInteger b);
    // YES for the view itself and every view under it.
    BOOL isDescendantOfView(const UIView *view) const;
    // Depth first, the view itself first.
    UIView *viewWithTag(NSInteger tag) const;

    // Hooks around moves; the defaults do nothing.
    virtual void willMoveToSuperview(UIView *) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(UIWindow *) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(UIView *) {}
    virtual void willRemoveSubview(UIView *) {}

    // One process-wide observer of window moves, for the layer above that
    // turns them into script events: called after each view's own
    // willMoveToWindow: (did false, with the new window) and didMoveToWindow
    // (did true, with the window it now has). Set once at start-up.
    using WindowMoveObserver = void (*)(UIView *view, UIWindow *window, bool did);
    static void setWindowMoveObserver(WindowMoveObserver observer);

    // The keys the layer above gives every view beyond its own (layout and
    // layer settings under the design tool's names): a key no accessor takes
    // goes to this handler, which answers whether it took it; any other key
    // is undefined as for every object. Set once at start-up.
    using SharedKeyHandler = bool (*)(UIView *view, NSString *key, NSObject *value, bool write,
                                      Ref<NSObject> *read);
    static void setSharedKeyHandler(SharedKeyHandler handler);
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    // The view controller whose view this is, else the superview.
    Ref<UIResponder> nextResponder() const override;
    // The view controller whose view this is (set by the controller).
    Ref<UIViewController> owningViewController() const;
    void setOwningViewController(UIViewController *controller);

    // --- Coordinates and hit testing (a nil view is the window, or the top of
    // the view's tree when it has none)
    CGPoint convertPoint_toView(CGPoint point, const UIView *view) const;
    CGPoint convertPoint_fromView(CGPoint point, const UIView *view) const;
    CGRect convertRect_toView(CGRect rect, const UIView *view) const;
    CGRect convertRect_fromView(CGRect rect, const UIView *view) const;
    // The point is in the view's bounds space. Hidden views, views nearly
    // transparent (alpha below 0.01) and views that take no interaction find
    // nothing; subviews are tried front to back.
    virtual Ref<UIView> hitTest_withEvent(CGPoint point, UIEvent *event);
    virtual BOOL pointInside_withEvent(CGPoint point, UIEvent *event);

    // --- Gesture recognizers (UIGestureRecognizer.h); the view owns them.
    // Adding one that another view holds moves it here.
    void addGestureRecognizer(UIGestureRecognizer *recognizer);
    void removeGestureRecognizer(UIGestureRecognizer *recognizer);
    Ref<NSArray> gestureRecognizers() const;
    std::vector<Ref<UIGestureRecognizer>> gestureRecognizerList() const;

    // --- Layout
    void setNeedsLayout();
    void layoutIfNeeded();
    // The default does nothing (autoresizing happens when the size changes).
    virtual void layoutSubviews() {}
    virtual CGSize sizeThatFits(CGSize size);
    // Keeps the frame's origin and takes sizeThatFits: of the current size.
    void sizeToFit();
    // The size the content asks for; UIViewNoIntrinsicMetric on an axis
    // where it asks for none (a plain view on both).
    virtual CGSize intrinsicContentSize() { return CGSize{UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric}; }

    // --- Safe area
    // The part of the view that nothing of the device covers, as insets from
    // its bounds: a window takes the screen's (the device profile's safe
    // area), any other view what its superview's safe area leaves of its
    // bounds; zero out of a window.
    virtual UIEdgeInsets safeAreaInsets() const;
    // Called in a layout pass, before the view is laid out, when its insets
    // differ from those of its last pass; its controller then hears
    // viewSafeAreaInsetsDidChange.
    virtual void safeAreaInsetsDidChange() {}

    // The view's flexbox layout object, made on first use.
    FlexLayout *flexLayout() const;

    // --- Drawing
    void setNeedsDisplay();
    void setNeedsDisplayInRect(CGRect rect);
    // Draws into the current UIKit context, in bounds coordinates. A view
    // that keeps UIView's own drawRect: (which draws nothing) gets no backing
    // store; an override need not call it.
    virtual void drawRect(CGRect rect);
    // Lays out and displays what is pending in the view's tree, then renders
    // it into the current UIKit context, its bounds scaled into rect.
    // NO when there is no current context.
    BOOL drawViewHierarchyInRect_afterScreenUpdates(CGRect rect, BOOL afterUpdates);
    // Lays out and displays what is pending in the view's tree.
    void updateForRendering();
    // A picture behind the view's own drawing, stretched to its bounds (a
    // gradient or image background): the whole content of a view that draws
    // nothing, painted first by one that does. Null removes it.
    const CGImageRef &backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(CGImageRef image);

    // --- CALayerDelegate
    BOOL displayLayer(CALayer *layer) override;
    void drawLayer_inContext(CALayer *layer, const CGContextRef &context) override;
    void layoutSublayersOfLayer(CALayer *layer) override;

  protected:
    // The insets that keep the part of bounds inside safe (both in bounds
    // space) uncovered, each between 0 and the bounds' size.
    static UIEdgeInsets insetsLeaving(CGRect bounds, CGRect safe);

  private:
    void insertSubviewAt(UIView *view, size_t index, const char *method);
    void placeLayerOf(UIView *view, size_t index);
    void detachSubview(UIView *view);
    void resizeSubviewsWithOldSize(CGSize oldSize);
    void boundsSizeChanged(CGSize oldSize);
    void notifyTintChange();
    static void moveToWindow(UIView *view, UIWindow *from, UIWindow *to, bool did);
    bool classDrawsContent() const;

    mutable Ref<CALayer> layer_;
    std::vector<Ref<UIView>> subviews_; // back to front
    UIView *superview_ = nullptr;
    Weak<UIViewController> viewController_;
    Ref<UIColor> backgroundColor_;
    Ref<UIColor> tintColor_;
    BOOL userInteractionEnabled_ = YES;
    BOOL multipleTouchEnabled_ = NO;
    BOOL exclusiveTouch_ = NO;
    BOOL autoresizesSubviews_ = YES;
    NSInteger tag_ = 0;
    UIViewContentMode contentMode_ = UIViewContentModeScaleToFill;
    NSUInteger autoresizingMask_ = UIViewAutoresizingNone;
    // Set by UIView's own drawRect:, so display learns the class draws nothing.
    bool reachedBaseDrawRect_ = false;
    // A FlexLayout; held by its base so this header needs no engine types.
    mutable Ref<NSObject> flexLayout_;
    CGImageRef backgroundImage_;
    // The safe area the last layout pass saw.
    UIEdgeInsets lastSafeAreaInsets_;
    // UIGestureRecognizer objects, in the order added; held as their base so
    // this header needs no recognizer types.
    std::vector<Ref<NSObject>> gestureRecognizers_;
};
