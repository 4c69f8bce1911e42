/*
 * Shows a scrolling arrangement of item views supplied by a data source, keeping views only for
 * positions near the current one. scrollOffset_, counted in items, is the central state: touches,
 * animations and the offset setter change it through moveTo, which notifies observers, calls
 * loadVisibleViews and then tells the delegate. loadVisibleViews recycles and requests views, and
 * placeViews then gives each container its transform, stacking order, alpha and visibility. No
 * views are loaded until reloadData has run, which the first layout or scroll request brings
 * about. Options are asked of the delegate afresh on each use, so its answers may change between
 * passes.
 */
#include "platform/uikit/CarouselView.h"

#include "platform/dispatch/clock.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <chrono>
#include <cmath>

PAVO_OBJC_REGISTER_PROTOCOL(CarouselViewDataSource)
PAVO_OBJC_REGISTER_PROTOCOL(CarouselViewDelegate)
PAVO_OBJC_REGISTER(CarouselView)

using pavo::uikit::CarouselOption;
using pavo::uikit::CarouselType;

namespace {
// How far a finger moves before the items follow it.
constexpr CGFloat kDragSlop = 8;
// A lift-off faster than this (items a second) settles one item further.
constexpr double kFlick = 1.5;
// Limits loadVisibleViews whatever the delegate asks for and however many items a ring has.
constexpr int kMaxVisible = 30;

double nowSeconds() {
    return std::chrono::duration<double>(pavo::dispatch::now()).count();
}

// These types wrap by default, and their default visible count is the whole item count.
bool ringType(CarouselType t) {
    switch (t) {
    case CarouselType::rotary:
    case CarouselType::invertedRotary:
    case CarouselType::cylinder:
    case CarouselType::invertedCylinder:
    case CarouselType::wheel:
    case CarouselType::invertedWheel: return true;
    default: return false;
    }
}
} // namespace

void CarouselViewDataSource::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The strings are Objective-C type encodings: the return type, then self (@) and the selector
    // (:), then the arguments. "@@:@q@" returns an object and takes an object, a 64-bit integer
    // and an object.
    b.method("numberOfItemsInCarousel:", "q@:@")
        .method("carousel:viewForItemAtIndex:reusingView:", "@@:@q@")
        .method("numberOfPlaceholdersInCarousel:", "q@:@", false)
        .method("carousel:placeholderViewAtIndex:reusingView:", "@@:@q@", false);
}

void CarouselViewDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method("carousel:valueForOption:withDefault:", "d@:@qd", false)
        .method("carouselItemWidth:", "d@:@", false)
        .method("carousel:shouldSelectItemAtIndex:", "B@:@q", false)
        .method("carousel:didSelectItemAtIndex:", "v@:@q", false)
        .method("carouselWillBeginDragging:", "v@:@", false)
        .method("carouselDidEndDragging:willDecelerate:", "v@:@B", false)
        .method("carouselDidEndScrollingAnimation:", "v@:@", false)
        .method("carouselCurrentItemIndexDidChange:", "v@:@", false)
        .method("carouselDidScroll:", "v@:@", false);
}

void CarouselView::registerClass(pavo::objc::ClassBuilder<CarouselView> &b) {
    using C = CarouselView;
    // The attribute strings follow the Objective-C property format: W is weak, N nonatomic, and G
    // names the getter, as in "GisVertical" below.
    b.property("dataSource", &C::dataSource, &C::setDataSource, "W,N")
        .property("delegate", &C::delegate, &C::setDelegate, "W,N")
        .property("type", &C::type, &C::setType)
        .property("perspective", &C::perspective, &C::setPerspective)
        .property("contentOffset", &C::contentOffset, &C::setContentOffset)
        .property("viewpointOffset", &C::viewpointOffset, &C::setViewpointOffset)
        .property("vertical", &C::isVertical, &C::setVertical, "GisVertical")
        .property("scrollEnabled", &C::isScrollEnabled, &C::setScrollEnabled, "GisScrollEnabled")
        .property("scrollOffset", &C::scrollOffset, &C::setScrollOffset)
        .property("currentItemIndex", &C::currentItemIndex, &C::setCurrentItemIndex)
        .readonlyProperty("numberOfItems", &C::numberOfItems)
        .readonlyProperty("numberOfPlaceholders", &C::numberOfPlaceholders)
        .readonlyProperty("itemWidth", &C::itemWidth)
        .readonlyProperty("visibleItemViews", &C::visibleItemViews)
        .method("reloadData", &C::reloadData)
        .method("reloadItemAtIndex:animated:", &C::reloadItemAtIndex_animated)
        .method("scrollToItemAtIndex:animated:", &C::scrollToItemAtIndex_animated)
        .method("itemViewAtIndex:", &C::itemViewAtIndex)
        .method("indexOfItemView:", &C::indexOfItemView)
        .method("indexOfItemViewOrSubview:", &C::indexOfItemViewOrSubview)
        .method("offsetForItemAtIndex:", &C::offsetForItemAtIndex);
}

Ref<UIView> CarouselView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    return Ref<UIView>(this);
}

void CarouselView::setDataSource(NSObject *dataSource) {
    dataSource_ = Weak<NSObject>(dataSource);
    // Makes the next layoutSubviews run a full reloadData, so counts and views from the previous
    // source are not carried on.
    loaded_ = false;
    setNeedsLayout();
}

void CarouselView::setDelegate(NSObject *delegate) {
    delegate_ = Weak<NSObject>(delegate);
    setNeedsLayout();
}

void CarouselView::setType(NSInteger type) {
    // A number outside 0 to 11 becomes linear, so type_ holds a named enumerator.
    const CarouselType t = type >= 0 && type <= 11 ? CarouselType(type) : CarouselType::linear;
    if (t == type_) return;
    type_ = t;
    // The default visible count and wrapping depend on the type, so the views are chosen again and
    // not merely placed again.
    if (loaded_) loadVisibleViews();
}

void CarouselView::setPerspective(CGFloat p) {
    perspective_ = std::isfinite(p) ? p : 0;
    // Perspective has no say in which views are needed, so placing the present ones is enough.
    if (loaded_) placeViews();
}

void CarouselView::setContentOffset(CGSize offset) {
    contentOffset_ = offset;
    if (loaded_) placeViews();
}

void CarouselView::setViewpointOffset(CGSize offset) {
    viewpointOffset_ = offset;
    if (loaded_) placeViews();
}

void CarouselView::setVertical(BOOL vertical) {
    vertical_ = vertical;
    // Item width and visible extent are measured along the scroll axis, so the set of views may
    // change too.
    if (loaded_) loadVisibleViews();
}

CarouselViewDataSource *CarouselView::source() const {
    // This strong reference ends on return. A caller that uses the raw pointer must hold its own
    // lock on dataSource_ meanwhile; del() has the same rule for delegate_.
    Ref<NSObject> s = dataSource_.lock();
    return s ? dynamic_cast<CarouselViewDataSource *>(s.get()) : nullptr;
}

CarouselViewDelegate *CarouselView::del() const {
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<CarouselViewDelegate *>(d.get()) : nullptr;
}

CGFloat CarouselView::option(CarouselOption code, CGFloat fallback) const {
    Ref<NSObject> hold = delegate_.lock();
    CarouselViewDelegate *d = del();
    const CGFloat v =
        d ? d->carousel_valueForOption_withDefault(const_cast<CarouselView *>(this), code, fallback)
          : fallback;
    // A NaN or infinite answer is replaced, but the fallback itself may be infinite, as the fade
    // limits in placeViews are.
    return std::isfinite(v) ? v : fallback;
}

bool CarouselView::wraps() const {
    // Rings close on themselves, so they wrap unless told otherwise.
    return option(pavo::uikit::CarouselOptionWrap, ringType(type_) ? 1 : 0) != 0 && itemCount_ > 0;
}

// ---- data

void CarouselView::reloadData() {
    Ref<CarouselView> keep(this);
    Ref<NSObject> hold = dataSource_.lock();
    // Stops the animation before the counts change, so its steps do not go on towards a target
    // worked out for the old data.
    endAnimation();
    dropAll();
    // Has to be set before loadVisibleViews, which returns at once while it is false.
    loaded_ = true;
    CarouselViewDataSource *s = source();
    itemCount_ = s ? std::max<NSInteger>(0, s->numberOfItemsInCarousel(this)) : 0;
    placeholderCount_ = s ? std::max<NSInteger>(0, s->numberOfPlaceholdersInCarousel(this)) : 0;
    scrollOffset_ = clampOffset(scrollOffset_);
    // Records the index after clamping, so the next moveTo compares against the reloaded position.
    // The reload itself sends no index-change message.
    lastIndex_ = currentItemIndex();
    itemWidth_ = 0;
    loadVisibleViews();
}

void CarouselView::reloadItemAtIndex_animated(NSInteger index, BOOL) {
    auto it = items_.find(index);
    if (it == items_.end()) return;
    // The view goes to the back of the pool, where load() takes from, so the data source can be
    // handed it again to refresh. An index with no loaded view was already turned away above.
    recycle(it->second, false);
    items_.erase(it);
    loadVisibleViews();
}

void CarouselView::dropAll() {
    for (auto &[i, slot] : items_)
        recycle(slot, false);
    for (auto &[i, slot] : placeholders_)
        recycle(slot, true);
    items_.clear();
    placeholders_.clear();
}

CarouselView::Slot CarouselView::takeSlot(Ref<UIView> view) {
    Slot slot;
    slot.view = std::move(view);
    const CGRect f = slot.view->frame();
    // The container carries the transform, alpha and stacking order, so the supplied view keeps
    // its own. That view only has its origin moved to zero.
    slot.container = UIView::alloc()->initWithFrame(CGRectMake(0, 0, f.size.width, f.size.height));
    slot.view->setFrame(CGRectMake(0, 0, f.size.width, f.size.height));
    slot.container->addSubview(slot.view);
    addSubview(slot.container);
    return slot;
}

// Leaves the slot empty, so the caller must also erase its map entry: placeViews and itemAtPoint
// use the slot's pointers without a null check.
void CarouselView::recycle(Slot &slot, bool placeholder) {
    if (slot.container) slot.container->removeFromSuperview();
    if (!slot.view) return;
    slot.view->removeFromSuperview();
    (placeholder ? placeholderPool_ : itemPool_).push_back(slot.view);
    slot = {};
}

CGFloat CarouselView::clampOffset(CGFloat offset) const {
    if (!std::isfinite(offset)) return 0;
    if (itemCount_ <= 0) return 0;
    if (wraps()) {
        const CGFloat n = CGFloat(itemCount_);
        // fmod keeps the sign of its first argument: with 5 items, -1 stays -1 here and the next
        // line makes it 4.
        offset = std::fmod(offset, n);
        return offset < 0 ? offset + n : offset;
    }
    return std::clamp<CGFloat>(offset, 0, CGFloat(itemCount_ - 1));
}

NSInteger CarouselView::currentItemIndex() const {
    if (itemCount_ <= 0) return 0;
    NSInteger i = NSInteger(std::lround(scrollOffset_));
    // Rounding can reach the item count: with 5 items, offset 4.6 rounds to 5, which wraps to item
    // 0.
    if (wraps()) i = ((i % itemCount_) + itemCount_) % itemCount_;
    return std::clamp<NSInteger>(i, 0, itemCount_ - 1);
}

CGFloat CarouselView::offsetForItemAtIndex(NSInteger index) const {
    CGFloat d = CGFloat(index) - scrollOffset_;
    if (wraps() && index >= 0 && index < itemCount_) {
        const CGFloat n = CGFloat(itemCount_);
        // Picks the shorter way round. With 10 items at offset 9, item 0 starts at -9, which is
        // below -5, and so becomes 1: the next item on.
        d = std::fmod(d, n);
        if (d > n / 2) d -= n;
        if (d < -n / 2) d += n;
    }
    return d;
}

// Views for the items (and placeholders) within the visible count around
// the current position, asked for nearest first; the rest go to the pools.
void CarouselView::loadVisibleViews() {
    if (!loaded_) return;
    Ref<CarouselView> keep(this);
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    CarouselViewDataSource *s = source();
    auto load = [&](NSInteger index) {
        if (items_.count(index) || !s) return;
        Ref<UIView> reuse;
        if (!itemPool_.empty()) {
            reuse = itemPool_.back();
            itemPool_.pop_back();
        }
        Ref<UIView> view = s->carousel_viewForItemAtIndex_reusingView(this, index, reuse.get());
        if (view) items_.emplace(index, takeSlot(view));
    };
    const NSInteger current = currentItemIndex();
    // The current item is loaded before anything is measured, because without a width from the
    // delegate the size of a loaded view supplies it.
    if (itemCount_ > 0) load(current);
    CGFloat width = 0;
    if (CarouselViewDelegate *d = del()) width = d->carouselItemWidth(this);
    if (width <= 0 && !items_.empty()) {
        const CGRect f = items_.begin()->second.view->bounds();
        width = vertical_ ? f.size.height : f.size.width;
    }
    itemWidth_ = std::max<CGFloat>(0, width);
    const CGFloat spacing = option(pavo::uikit::CarouselOptionSpacing, 1);
    // The floor of 1 keeps the division below finite when the width or the spacing is zero.
    const CGFloat step = std::max<CGFloat>(1, itemWidth_ * std::fabs(spacing));
    const CGFloat extent = vertical_ ? bounds().size.height : bounds().size.width;
    // Outside rings, enough items to fill the view plus two: an extent of 320 with a step of 100
    // gives 4 + 2 = 6. The types tested next get at least 9.
    CGFloat fallback = ringType(type_) ? CGFloat(itemCount_) : std::ceil(extent / step) + 2;
    if (type_ == CarouselType::coverFlow || type_ == CarouselType::coverFlow2 ||
        type_ == CarouselType::timeMachine || type_ == CarouselType::invertedTimeMachine ||
        type_ == CarouselType::custom)
        fallback = std::max<CGFloat>(fallback, 9);
    const CGFloat asked = option(pavo::uikit::CarouselOptionVisibleItems, fallback);
    const NSInteger visible = std::clamp<NSInteger>(NSInteger(std::ceil(asked)), 1, kMaxVisible);
    const bool wrap = wraps();
    // Positions around the current one, nearest first.
    std::vector<NSInteger> positions{0};
    // Alternates sides, starting with the later one: a visible count of 4 gives 0, 1, -1, 2.
    for (NSInteger k = 1; NSInteger(positions.size()) < visible && k <= visible; ++k) {
        positions.push_back(k);
        if (NSInteger(positions.size()) < visible) positions.push_back(-k);
    }
    const NSInteger centre = NSInteger(std::lround(scrollOffset_));
    std::map<NSInteger, bool> wantItems, wantPlaceholders;
    for (NSInteger p : positions) {
        NSInteger at = centre + p;
        if (itemCount_ > 0 && wrap) {
            // With fewer items than places, positions well past halfway round would only name
            // items already covered from the other side. Each item has one view, so it can stand
            // in one place only.
            if (visible > itemCount_ && std::abs(p) > itemCount_ / 2 + 1) continue;
            wantItems[((at % itemCount_) + itemCount_) % itemCount_] = true;
        } else if (at >= 0 && at < itemCount_) {
            wantItems[at] = true;
        } else if (!wrap && placeholderCount_ > 0) {
            // The later side gets the odd one: 5 placeholders split into 2 before the items and 3
            // after. They are keyed by position, so those before have negative keys.
            const NSInteger before = placeholderCount_ / 2, after = placeholderCount_ - before;
            if ((at < 0 && -at <= before) || (at >= itemCount_ && at - itemCount_ < after))
                wantPlaceholders[at] = true;
        }
    }
    // Unwanted views are recycled before the loading loop below, so that loop can offer them for
    // reuse in the same pass.
    for (auto it = items_.begin(); it != items_.end();) {
        if (wantItems.count(it->first)) {
            ++it;
            continue;
        }
        recycle(it->second, false);
        it = items_.erase(it);
    }
    for (auto it = placeholders_.begin(); it != placeholders_.end();) {
        if (wantPlaceholders.count(it->first)) {
            ++it;
            continue;
        }
        recycle(it->second, true);
        it = placeholders_.erase(it);
    }
    for (NSInteger p : positions) {
        const NSInteger at = centre + p;
        if (itemCount_ > 0 && wrap) {
            // The same remainder as in the first loop, so that a position finds the key stored
            // there. Adding itemCount_ handles negative positions.
            const NSInteger i = ((at % itemCount_) + itemCount_) % itemCount_;
            if (wantItems.count(i)) load(i);
        } else if (wantItems.count(at)) {
            load(at);
        } else if (wantPlaceholders.count(at) && !placeholders_.count(at) && s) {
            // Placeholders before the items are numbered first, then those after.
            const NSInteger before = placeholderCount_ / 2;
            // With 5 placeholders, positions -2 and -1 become indices 0 and 1, and the first
            // position after the items becomes 2.
            const NSInteger index = at < 0 ? before + at : before + (at - itemCount_);
            Ref<UIView> reuse;
            if (!placeholderPool_.empty()) {
                reuse = placeholderPool_.back();
                placeholderPool_.pop_back();
            }
            Ref<UIView> view = s->carousel_placeholderViewAtIndex_reusingView(this, index, reuse.get());
            if (view) placeholders_.emplace(at, takeSlot(view));
        }
    }
    placeViews();
}

void CarouselView::placeViews() {
    Ref<NSObject> holdDelegate = delegate_.lock();
    pavo::uikit::CarouselGeometry g;
    g.type = type_;
    g.itemWidth = itemWidth_;
    g.vertical = vertical_;
    g.spacing = option(pavo::uikit::CarouselOptionSpacing, 1);
    g.tilt = option(pavo::uikit::CarouselOptionTilt, 0.9);
    g.count = option(pavo::uikit::CarouselOptionCount, CGFloat(itemCount_));
    g.arc = option(pavo::uikit::CarouselOptionArc, 2 * 3.14159265358979323846);
    // The default is computed from the fields set above while g.radius is still 0, so width,
    // spacing, count and arc must come first. For inverted types it is negative; the sign is
    // removed below and carouselRadius applies it again.
    g.radius = option(pavo::uikit::CarouselOptionRadius, pavo::uikit::carouselRadius(g, CGFloat(itemCount_)));
    if (type_ == CarouselType::invertedRotary || type_ == CarouselType::invertedCylinder ||
        type_ == CarouselType::invertedWheel)
        g.radius = std::fabs(g.radius);
    const CGFloat multiplier = option(pavo::uikit::CarouselOptionOffsetMultiplier, 1);
    const bool backfaces = option(pavo::uikit::CarouselOptionShowBackfaces, 1) != 0;
    const CGFloat fadeMin = option(pavo::uikit::CarouselOptionFadeMin, -INFINITY);
    const CGFloat fadeMax = option(pavo::uikit::CarouselOptionFadeMax, INFINITY);
    const CGFloat fadeRange = option(pavo::uikit::CarouselOptionFadeRange, 1);
    const CGFloat fadeMinAlpha = option(pavo::uikit::CarouselOptionFadeMinAlpha, 0);
    const CGRect b = bounds();
    const CGPoint centre{b.origin.x + b.size.width / 2 + contentOffset_.width,
                         b.origin.y + b.size.height / 2 + contentOffset_.height};
    auto place = [&](Slot &slot, CGFloat offset) {
        CATransform3D t;
        // A custom arrangement gets the plain offset; the offset multiplier applies to the
        // built-in types only.
        if (type_ == CarouselType::custom) {
            CarouselViewDelegate *d = del();
            t = d ? d->carousel_itemTransformForOffset_baseTransform(this, offset, CATransform3DIdentity)
                  : CATransform3DIdentity;
        } else {
            t = pavo::uikit::carouselTransform(g, offset * multiplier, CGFloat(itemCount_));
        }
        // Shifting the item before projection and back afterwards moves the vanishing point to the
        // viewpoint offset. Without perspective the two shifts cancel out.
        t.m41 -= viewpointOffset_.width;
        t.m42 -= viewpointOffset_.height;
        const CGSize size = slot.view->bounds().size;
        pavo::uikit::CarouselProjection p = pavo::uikit::carouselProjection(t, perspective_, size);
        p.transform.tx += viewpointOffset_.width;
        p.transform.ty += viewpointOffset_.height;
        // UIKit leaves a view's frame undefined while its transform is not the identity, so the
        // old transform is cleared before the frame is set.
        slot.container->setTransform(CGAffineTransformIdentity);
        slot.container->setFrame(CGRectMake(0, 0, size.width, size.height));
        slot.container->setCenter(centre);
        slot.container->setTransform(p.transform);
        // Of items at one depth, the one nearer the current position goes in front.
        slot.container->layer()->setZPosition(p.depth - std::fabs(offset) * 1e-3);
        // Fading goes by the offset in items, before any multiplier.
        slot.container->setAlpha(
            pavo::uikit::carouselFadeAlpha(offset, fadeMin, fadeMax, fadeRange, fadeMinAlpha));
        slot.container->setHidden(p.backFacing && !backfaces);
    };
    for (auto &[i, slot] : items_)
        place(slot, offsetForItemAtIndex(i));
    for (auto &[at, slot] : placeholders_)
        place(slot, CGFloat(at) - scrollOffset_);
}

void CarouselView::layoutSubviews() {
    UIView::layoutSubviews();
    if (!loaded_) {
        reloadData();
        return;
    }
    // Runs on later layouts as well, because a change of bounds can alter how many items fit.
    loadVisibleViews();
}

// ---- position

void CarouselView::moveTo(CGFloat offset) {
    if (!std::isfinite(offset)) return;
    Ref<CarouselView> keep(this);
    // While dragging without wrapping the ends give a little, at a third of the finger's pace.
    if (!wraps() && dragging_ && itemCount_ > 0) {
        // With 10 items the last index is 9: a drag to -1.5 shows -0.5, and a drag to 12 shows 10.
        // The clamp stops the give at one item past either end.
        const CGFloat last = CGFloat(itemCount_ - 1);
        if (offset < 0) offset = offset / 3;
        if (offset > last) offset = last + (offset - last) / 3;
        offset = std::clamp<CGFloat>(offset, -1, last + 1);
    } else {
        offset = clampOffset(offset);
    }
    // An unchanged position sends no notifications and loads nothing.
    if (offset == scrollOffset_) return;
    willChange("scrollOffset");
    scrollOffset_ = offset;
    didChange("scrollOffset");
    // Views are brought up to date before the delegate hears of the scroll, so item lookups from
    // its callback match the new position.
    loadVisibleViews();
    Ref<NSObject> holdDelegate = delegate_.lock();
    if (CarouselViewDelegate *d = del()) d->carouselDidScroll(this);
    const NSInteger index = currentItemIndex();
    if (index != lastIndex_) {
        // Stored before the callback, so a scroll started inside it compares with the new index
        // and does not report this change twice.
        lastIndex_ = index;
        if (CarouselViewDelegate *d = del()) d->carouselCurrentItemIndexDidChange(this);
    }
}

void CarouselView::setScrollOffset(CGFloat offset) {
    // A running animation would overwrite the new offset at its next step. The reload that follows
    // supplies the item count that clamping needs.
    endAnimation();
    if (!loaded_) reloadData();
    moveTo(offset);
}

void CarouselView::endAnimation() {
    if (!animation_) return;
    // Moved to a local first, which holds the animation until cancel() has returned.
    auto running = std::move(animation_);
    running->cancel();
}

void CarouselView::animateTo(CGFloat target, double duration) {
    endAnimation();
    const CGFloat from = scrollOffset_;
    Weak<CarouselView> weak(this);
    // The carousel holds the animation, so the callbacks capture it weakly; a strong capture would
    // form a cycle.
    animation_ = pavo::uikit::ClockAnimation::start(
        duration,
        [weak, from, target](double p) {
            // Interpolates between fixed ends instead of reading scrollOffset_, which moveTo may
            // have wrapped. Going from 9 to 10 of 10 items therefore ends at 0 without running
            // backwards.
            if (Ref<CarouselView> c = weak.lock()) c->moveTo(from + (target - from) * p);
        },
        [weak](bool finished) {
            Ref<CarouselView> c = weak.lock();
            // A cancelled animation sends no end message. For a finished one the handle is cleared
            // before the delegate is called, so a new animation started there is not discarded.
            if (!c || !finished) return;
            c->animation_ = nullptr;
            Ref<NSObject> holdDelegate = c->delegate_.lock();
            if (CarouselViewDelegate *d = c->del()) d->carouselDidEndScrollingAnimation(c.get());
        });
}

void CarouselView::scrollToItemAtIndex_animated(NSInteger index, BOOL animated) {
    if (!loaded_) reloadData();
    if (itemCount_ <= 0) return;
    CGFloat target;
    if (wraps()) {
        // The shortest way round.
        target = scrollOffset_ + offsetForItemAtIndex(((index % itemCount_) + itemCount_) % itemCount_);
    } else {
        target = CGFloat(std::clamp<NSInteger>(index, 0, itemCount_ - 1));
    }
    if (!animated) {
        endAnimation();
        moveTo(target);
        return;
    }
    animateTo(target, 0.4);
}

// ---- item views

Ref<UIView> CarouselView::itemViewAtIndex(NSInteger index) const {
    auto it = items_.find(index);
    return it == items_.end() ? nullptr : it->second.view;
}

NSInteger CarouselView::indexOfItemView(UIView *view) const {
    // Compares supplied views only, so a container or a placeholder gives -1.
    for (const auto &[i, slot] : items_)
        if (slot.view.get() == view) return i;
    return -1;
}

NSInteger CarouselView::indexOfItemViewOrSubview(UIView *view) const {
    // Climbs from the view through its superviews and stops at the carousel, so a button deep
    // inside an item still finds its index.
    for (UIView *v = view; v && v != this; v = v->superview()) {
        const NSInteger i = indexOfItemView(v);
        if (i >= 0) return i;
    }
    return -1;
}

Ref<NSArray> CarouselView::visibleItemViews() const {
    std::vector<Ref<NSObject>> views;
    // Covers the loaded items, including those whose container is hidden, and leaves placeholders
    // out.
    for (const auto &[i, slot] : items_)
        views.emplace_back(slot.view);
    return NSArray::arrayWithVector(std::move(views));
}

// The nearest item under the point, front first.
NSInteger CarouselView::itemAtPoint(CGPoint point) const {
    NSInteger best = -1;
    CGFloat depth = -INFINITY;
    for (const auto &[i, slot] : items_) {
        if (slot.container->isHidden()) continue;
        // Converting into the container's own space undoes its transform, so a plain rectangle
        // test works for turned and scaled items.
        const CGPoint local = slot.container->convertPoint_fromView(point, this);
        const CGRect r = slot.container->bounds();
        if (local.x < 0 || local.y < 0 || local.x >= r.size.width || local.y >= r.size.height) continue;
        const CGFloat z = slot.container->layer()->zPosition();
        // zPosition is the value placeViews set, so the hit goes to the item drawn in front. On an
        // exact tie the first one found stays.
        if (z > depth) {
            depth = z;
            best = i;
        }
    }
    return best;
}

// ---- touches

void CarouselView::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (!touch) return;
    // Stops a moving carousel where it is, so offsetStart_ below is a resting position for the
    // drag to build on.
    endAnimation();
    tracking_ = YES;
    dragging_ = NO;
    touchStart_ = lastAlong_ = along(touch->locationInView(this));
    offsetStart_ = scrollOffset_;
    lastTime_ = nowSeconds();
    velocity_ = 0;
}

void CarouselView::touchesMoved_withEvent(NSSet *touches, UIEvent *) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (!tracking_ || !touch || !scrollEnabled_ || itemCount_ <= 0) return;
    const CGFloat here = along(touch->locationInView(this));
    if (!dragging_) {
        if (std::fabs(here - touchStart_) < kDragSlop) return;
        dragging_ = YES;
        // Restarts the measure at the point where the drag begins, so the items do not jump by the
        // slop distance.
        touchStart_ = here;
        Ref<NSObject> holdDelegate = delegate_.lock();
        if (CarouselViewDelegate *d = del()) d->carouselWillBeginDragging(this);
    }
    const CGFloat step =
        std::max<CGFloat>(1, itemWidth_ * std::fabs(option(pavo::uikit::CarouselOptionSpacing, 1)));
    const double t = nowSeconds();
    // Items per second, negated because a finger moving towards the start brings later items in.
    // The time check avoids dividing by zero when two events share a time.
    if (t > lastTime_) velocity_ = -(here - lastAlong_) / step / (t - lastTime_);
    lastAlong_ = here;
    lastTime_ = t;
    // Measured from the start of the drag, not added to scrollOffset_, which may have been wrapped
    // or held back at an end. With a step of 100, a finger going from 200 to 150 adds 0.5.
    moveTo(offsetStart_ - (here - touchStart_) / step);
}

void CarouselView::touchesEnded_withEvent(NSSet *touches, UIEvent *) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (!tracking_) return;
    tracking_ = NO;
    // The delegate callbacks below could release the last outside reference to the carousel.
    Ref<CarouselView> keep(this);
    Ref<NSObject> holdDelegate = delegate_.lock();
    // No drag began, so this counts as a tap. It selects the item under the finger if the delegate
    // agrees, and scrolls to it unless it is already current.
    if (!dragging_) {
        const NSInteger index = touch ? itemAtPoint(touch->locationInView(this)) : -1;
        if (index < 0) return;
        CarouselViewDelegate *d = del();
        if (d && !d->carousel_shouldSelectItemAtIndex(this, index)) return;
        if (d) d->carousel_didSelectItemAtIndex(this, index);
        if (index != currentItemIndex()) scrollToItemAtIndex_animated(index, YES);
        return;
    }
    dragging_ = NO;
    // A finger held still before lifting flicks nothing.
    if (nowSeconds() - lastTime_ > 0.1) velocity_ = 0;
    if (CarouselViewDelegate *d = del()) d->carouselDidEndDragging_willDecelerate(this, YES);
    // Read after the delegate call, so a position it has changed is respected.
    CGFloat target = std::round(scrollOffset_);
    // Steps on only if rounding has not already gone that way: a forward flick at 2.3 rounds to 2
    // and goes to 3, while at 2.7 it rounds to 3 and stays there.
    if (velocity_ > kFlick && target <= scrollOffset_) target += 1;
    if (velocity_ < -kFlick && target >= scrollOffset_) target -= 1;
    // A flick at either end may aim one item too far. When wrapping, the target is left alone and
    // moveTo brings it round.
    if (!wraps() && itemCount_ > 0) target = std::clamp<CGFloat>(target, 0, CGFloat(itemCount_ - 1));
    animateTo(target, 0.3);
}

void CarouselView::touchesCancelled_withEvent(NSSet *, UIEvent *) {
    if (!tracking_) return;
    tracking_ = NO;
    const bool wasDragging = dragging_;
    dragging_ = NO;
    // A touch cancelled before the drag began moved nothing, so there is no end message and
    // nothing to settle.
    if (!wasDragging) return;
    Ref<NSObject> holdDelegate = delegate_.lock();
    if (CarouselViewDelegate *d = del()) d->carouselDidEndDragging_willDecelerate(this, YES);
    // Settles on the nearest item; the velocity is ignored, since the finger did not lift of its
    // own accord.
    CGFloat target = std::round(scrollOffset_);
    if (!wraps() && itemCount_ > 0) target = std::clamp<CGFloat>(target, 0, CGFloat(itemCount_ - 1));
    animateTo(target, 0.3);
}
