// The carousel view: items from a data source arranged in space by one of
// the arrangement types (CarouselArrangement.h) around the current
// position, scrolled by the finger in whole items. Only the items within
// the visible count around the current position have views; views that
// leave go to a reuse pool and come back as the `reusingView` argument of
// the data source's next question. With wrapping off the ends show the
// data source's placeholder views, half of them before the first item and
// half after the last.
//
// Each item view sits in a container view of the carousel's own, which
// carries the item's projected transform, its fade and its depth order, so
// the item keeps the frame its data source gave it. A tap on an item asks
// the delegate whether it may be selected, tells it, and scrolls the item
// to the centre; a drag moves the items and, on lift-off, the carousel
// settles on the nearest item (one further along a flick) as a clock
// animation, telling the delegate when it ends. The options (wrap,
// backfaces, spacing, tilt, fade, ...) are asked of the delegate on every
// layout with the carousel's defaults. Data source and delegate are held
// weakly.
#pragma once

#include "platform/uikit/CarouselArrangement.h"
#include "platform/uikit/UIClockAnimation.h"
#include "platform/uikit/UIView.h"

#include <map>
#include <memory>
#include <vector>

class CarouselView;

class CarouselViewDataSource : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(CarouselViewDataSource)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual NSInteger numberOfItemsInCarousel(CarouselView *carousel) = 0;
    virtual Ref<UIView> carousel_viewForItemAtIndex_reusingView(CarouselView *carousel, NSInteger index,
                                                                UIView *view) = 0;
    virtual NSInteger numberOfPlaceholdersInCarousel(CarouselView *) { return 0; }
    virtual Ref<UIView> carousel_placeholderViewAtIndex_reusingView(CarouselView *, NSInteger, UIView *) {
        return nullptr;
    }
};

class CarouselViewDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(CarouselViewDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual CGFloat carousel_valueForOption_withDefault(CarouselView *, NSInteger, CGFloat value) {
        return value;
    }
    // 0 or less: the width (height when vertical) of the first item view.
    virtual CGFloat carouselItemWidth(CarouselView *) { return 0; }
    // The custom arrangement's transform for an item at `offset`.
    virtual CATransform3D carousel_itemTransformForOffset_baseTransform(CarouselView *, CGFloat,
                                                                        CATransform3D base) {
        return base;
    }
    virtual BOOL carousel_shouldSelectItemAtIndex(CarouselView *, NSInteger) { return YES; }
    virtual void carousel_didSelectItemAtIndex(CarouselView *, NSInteger) {}
    virtual void carouselWillBeginDragging(CarouselView *) {}
    virtual void carouselDidEndDragging_willDecelerate(CarouselView *, BOOL) {}
    virtual void carouselDidEndScrollingAnimation(CarouselView *) {}
    virtual void carouselCurrentItemIndexDidChange(CarouselView *) {}
    virtual void carouselDidScroll(CarouselView *) {}
};

class CarouselView : public UIView {
    PAVO_OBJC_CLASS(CarouselView, UIView)
  public:
    CarouselView() = default;
    static void registerClass(pavo::objc::ClassBuilder<CarouselView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;

    Ref<NSObject> dataSource() const { return dataSource_.lock(); }
    void setDataSource(NSObject *dataSource);
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate);

    NSInteger type() const { return NSInteger(type_); }
    virtual void setType(NSInteger type);
    CGFloat perspective() const { return perspective_; }
    void setPerspective(CGFloat p);
    // Moves the whole arrangement on the screen.
    CGSize contentOffset() const { return contentOffset_; }
    void setContentOffset(CGSize offset);
    // Moves the eye: the arrangement shifts the other way.
    CGSize viewpointOffset() const { return viewpointOffset_; }
    void setViewpointOffset(CGSize offset);
    BOOL isVertical() const { return vertical_; }
    void setVertical(BOOL vertical);
    BOOL isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(BOOL enabled) { scrollEnabled_ = enabled; }

    // ---- data
    void reloadData();
    void reloadItemAtIndex_animated(NSInteger index, BOOL animated);
    NSInteger numberOfItems() const { return itemCount_; }
    NSInteger numberOfPlaceholders() const { return placeholderCount_; }
    // Along the scroll direction, as last measured.
    CGFloat itemWidth() const { return itemWidth_; }

    // ---- position
    // In items; while wrapping kept within [0, count).
    CGFloat scrollOffset() const { return scrollOffset_; }
    void setScrollOffset(CGFloat offset);
    NSInteger currentItemIndex() const;
    void setCurrentItemIndex(NSInteger index) { scrollToItemAtIndex_animated(index, NO); }
    void scrollToItemAtIndex_animated(NSInteger index, BOOL animated);
    BOOL isDragging() const { return dragging_; }
    BOOL isScrolling() const { return animation_ != nullptr; }

    // ---- item views (the data source's views, not their containers)
    Ref<UIView> itemViewAtIndex(NSInteger index) const;
    // The index of an item view, or of a view inside one; -1 when none.
    NSInteger indexOfItemView(UIView *view) const;
    NSInteger indexOfItemViewOrSubview(UIView *view) const;
    Ref<NSArray> visibleItemViews() const;
    // The offset of an item from the current position, the shortest way round when wrapping.
    CGFloat offsetForItemAtIndex(NSInteger index) const;

    void layoutSubviews() override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

  private:
    struct Slot {
        Ref<UIView> container; // carries transform, alpha and depth
        Ref<UIView> view;      // the data source's view
    };
    CarouselViewDataSource *source() const;
    CarouselViewDelegate *del() const;
    CGFloat option(pavo::uikit::CarouselOption code, CGFloat fallback) const;
    bool wraps() const;
    void loadVisibleViews();
    void placeViews();
    void dropAll();
    Slot takeSlot(Ref<UIView> view);
    void recycle(Slot &slot, bool placeholder);
    CGFloat clampOffset(CGFloat offset) const;
    void moveTo(CGFloat offset);
    void animateTo(CGFloat target, double duration);
    void endAnimation();
    NSInteger itemAtPoint(CGPoint point) const;
    CGFloat along(CGPoint p) const { return vertical_ ? p.y : p.x; }

    Weak<NSObject> dataSource_, delegate_;
    pavo::uikit::CarouselType type_ = pavo::uikit::CarouselType::linear;
    CGFloat perspective_ = 1;
    CGSize contentOffset_{0, 0}, viewpointOffset_{0, 0};
    BOOL vertical_ = NO, scrollEnabled_ = YES;
    bool loaded_ = false;
    NSInteger itemCount_ = 0, placeholderCount_ = 0;
    CGFloat itemWidth_ = 0;
    CGFloat scrollOffset_ = 0;
    NSInteger lastIndex_ = 0;                // for currentItemIndexDidChange
    std::map<NSInteger, Slot> items_;        // item index to its view
    std::map<NSInteger, Slot> placeholders_; // negative before the first item, else after the last
    std::vector<Ref<UIView>> itemPool_, placeholderPool_;
    BOOL dragging_ = NO, tracking_ = NO;
    CGFloat touchStart_ = 0, offsetStart_ = 0, lastAlong_ = 0;
    double lastTime_ = 0, velocity_ = 0;
    std::shared_ptr<pavo::uikit::ClockAnimation> animation_;
};
