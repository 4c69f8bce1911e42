/*
 * Pages through child view controllers, one shown at a time, using three slots laid end to end in
 * a paging scroll view. Calls to setViewControllers, drags and taps on the dots all lead to
 * scrollSet, which starts the appearance calls, and then to finalizeScrollSet, which recentres the
 * new page and settles caches, children and appearance. The current page rests in the middle slot,
 * or in an end slot once the data source has no neighbour on that side. Changes asked for before
 * the view has appeared wait in pending_.
 */
#include "app/UICustomPageViewController.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewAnimation.h"

#include <cstdio>

PAVO_OBJC_REGISTER(UICustomPageViewController)

namespace {
constexpr NSUInteger kStretch = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
const SEL kBefore("pageViewController:viewControllerBeforeViewController:");
const SEL kAfter("pageViewController:viewControllerAfterViewController:");
const SEL kCount("presentationCountForPageViewController:");
const SEL kIndex("presentationIndexForPageViewController:");
const SEL kWillTransition("pageViewController:willTransitionToViewControllers:");
const SEL kDidFinish("pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:");

Ref<NSArray> listOf(UIViewController *page) {
    return page ? NSArray::arrayWithObjects({page}) : NSArray::array();
}
} // namespace

void UICustomPageViewController::registerClass(pavo::objc::ClassBuilder<UICustomPageViewController> &b) {
    using C = UICustomPageViewController;
    // The attributes use the Objective-C runtime encoding: W marks a weak reference, matching the
    // Weak fields, and G names the getter, so doubleSided is read through isDoubleSided. Keep
    // pageControlValueHasChanged: registered under that name, as resetPageControl passes it as the
    // dots' action.
    b.property("dataSource", &C::dataSource, &C::setDataSource, "W")
        .property("delegate", &C::delegate, &C::setDelegate, "W")
        .readonlyProperty("viewControllers", &C::currentViewControllers)
        .readonlyProperty("transitionStyle", &C::customTransitionStyle)
        .readonlyProperty("navigationOrientation", &C::customNavigationOrientation)
        .readonlyProperty("spineLocation", &C::customSpineLocation)
        .property("doubleSided", &C::customDoubleSided, &C::clearDoubleSided, "GisDoubleSided")
        .property("gestureRecognizers", &C::gestureRecognizers, &C::setGestureRecognizers)
        .property("pageControl", &C::pageControl, &C::setPageControl)
        .readonlyProperty("wantsFullScreenLayout", &C::wantsFullScreenLayout)
        .method("scrollViewWillBeginDragging:", &C::scrollViewWillBeginDragging)
        .method("scrollViewDidEndDecelerating:", &C::scrollViewDidEndDecelerating)
        .method("resetPageControl", &C::resetPageControl)
        .method("pageControlValueHasChanged:", &C::pageControlValueHasChanged)
        .method("didRotateFromInterfaceOrientation:", &C::didRotateFromInterfaceOrientation);
}

Ref<NSObject> UICustomPageViewController::init() {
    return initWithTransitionStyle_navigationOrientation_options(UIPageViewControllerTransitionStyleScroll, 0,
                                                                 nullptr);
}

Ref<UIPageViewController> UICustomPageViewController::initWithTransitionStyle_navigationOrientation_options(
    NSInteger style, NSInteger orientation, NSDictionary *options) {
    // The base is always set up horizontally and without options. The caller's real values live in
    // the fields below, where orientation_ drives pageStep and spine_ the controller count check.
    if (!UIPageViewController::initWithTransitionStyle_navigationOrientation_options(style, 0, nullptr))
        return nullptr;
    style_ = style;
    orientation_ = orientation;
    spine_ = 0;
    if (options)
        if (auto *n = dynamic_cast<NSNumber *>(options->objectForKey(
                NSString::fromUTF8("UIPageViewControllerOptionSpineLocationKey").get())))
            spine_ = n->integerValue();
    // Has to come before the doubleSided_ line: a scroll style given Mid in its options must end
    // up single-sided and take one controller, not two.
    if (style_ == UIPageViewControllerTransitionStyleScroll) spine_ = 0;
    doubleSided_ = spine_ == UIPageViewControllerSpineLocationMid;
    return Ref<UIPageViewController>(this);
}

void UICustomPageViewController::setDataSource(NSObject *dataSource) {
    before_ = nullptr;
    after_ = nullptr;
    dataSource_ = dataSource;
    if (isViewLoaded()) resetPageControl();
}

Ref<NSArray> UICustomPageViewController::currentViewControllers() const {
    return listOf(current_.get());
}

// ---- geometry ----

CGPoint UICustomPageViewController::pageStep() const {
    // The distance between slots runs along one axis: a 320 by 480 view gives (320, 0) when
    // horizontal and (0, 480) when vertical. Using viewIfLoaded avoids loading the view from here;
    // until it exists the step is zero.
    CGSize size = viewIfLoaded() ? viewIfLoaded()->bounds().size : CGSize{0, 0};
    return orientation_ == 0 ? CGPoint{size.width, 0} : CGPoint{0, size.height};
}

CGPoint UICustomPageViewController::slotOrigin(int i) const {
    CGPoint s = pageStep();
    return {s.x * i, s.y * i};
}

void UICustomPageViewController::layoutSlots() {
    if (!queue_) return;
    CGSize size = view()->bounds().size;
    CGPoint s = pageStep();
    // One page plus two steps: 960 by 480 for a horizontal 320 by 480 view. The other axis stays
    // one page long, so there is nothing to scroll across it.
    queue_->setContentSize({size.width + 2 * s.x, size.height + 2 * s.y});
    for (int i = 0; i < 3; i++)
        if (slots_[i]) slots_[i]->setFrame({slotOrigin(i), size});
    laidOutSize_ = size;
}

void UICustomPageViewController::jumpTo(int slot) {
    if (queue_) queue_->setContentOffset(slotOrigin(slot));
}

void UICustomPageViewController::place(UIViewController *page, int slot) {
    if (!page || !slots_[slot]) return;
    UIView *v = page->view();
    v->setFrame(slots_[slot]->bounds());
    v->setAutoresizingMask(kStretch);
    // A view has one superview, so adding it here also takes it out of the slot that held it.
    // Pages change slots this way, without an explicit removal.
    slots_[slot]->addSubview(v);
}

// ---- the view ----

void UICustomPageViewController::loadView() {
    setView(UIView::alloc()->initWithFrame(UIScreen::mainScreen()->bounds()));
}

void UICustomPageViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    UIView *root = view();
    root->setAutoresizingMask(kStretch);
    root->setClipsToBounds(YES);
    queue_ = UIScrollView::alloc();
    queue_->initWithFrame(root->bounds());
    queue_->setAutoresizingMask(kStretch);
    queue_->setPagingEnabled(YES);
    queue_->setScrollsToTop(NO);
    queue_->setShowsHorizontalScrollIndicator(NO);
    queue_->setShowsVerticalScrollIndicator(NO);
    // Without bouncing, the ends of the content are hard stops, so a first page resting in slot 0
    // or a last page in slot 2 can't be pulled into empty space.
    queue_->setBounces(NO);
    for (auto &s : slots_)
        s = UIView::alloc()->initWithFrame({{0, 0}, root->bounds().size});
    layoutSlots();
    queue_->setDelegate(this);
    for (auto &s : slots_)
        queue_->addSubview(s);
    root->addSubview(queue_);
    resetPageControl();
}

void UICustomPageViewController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    if (!queue_ || laidOutSize_ == view()->bounds().size) return;
    layoutSlots();
    bool shownInSlot = false;
    // The offset still belongs to the old size: slot 1 began at 320 in a view 320 wide but begins
    // at 480 in one 480 wide. The right slot is found from where the current page's view actually
    // hangs.
    for (int i = 0; i < 3 && current_; i++)
        if (current_->viewIfLoaded() && current_->viewIfLoaded()->superview() == slots_[i].get()) {
            jumpTo(i);
            shownInSlot = true;
        }
    if (!shownInSlot) jumpTo(1);
    if (pageControl_) {
        CGRect b = view()->bounds();
        pageControl_->setFrame({{0, b.size.height - 37}, {b.size.width, 37}});
    }
}

void UICustomPageViewController::didRotateFromInterfaceOrientation(NSInteger) {
    layoutSlots();
    jumpTo(showingFirst_ ? 0 : showingLast_ ? 2 : 1);
}

void UICustomPageViewController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    // Automatic forwarding is off in the header, so the page hears of this only from here. Each
    // begin call needs its matching end, here in viewDidAppear and for the other pair in
    // viewDidDisappear.
    if (current_) current_->beginAppearanceTransition_animated(YES, animated);
}

void UICustomPageViewController::viewDidAppear(BOOL animated) {
    UIViewController::viewDidAppear(animated);
    if (current_) current_->endAppearanceTransition();
    appeared_ = true;
    if (pending_) {
        // Moved out and emptied first, because scrollSet can run the completion at once, and a
        // completion that calls setViewControllers resets pending_ while this change is still
        // being worked on.
        Pending p = std::move(*pending_);
        pending_.reset();
        scrollSet(p.page, p.direction, p.animated, std::move(p.completion), false);
        resetPageControl();
    }
}

void UICustomPageViewController::viewWillDisappear(BOOL animated) {
    UIViewController::viewWillDisappear(animated);
    if (current_) current_->beginAppearanceTransition_animated(NO, animated);
}

void UICustomPageViewController::viewDidDisappear(BOOL animated) {
    UIViewController::viewDidDisappear(animated);
    if (current_) current_->endAppearanceTransition();
    appeared_ = false;
}

// ---- page changes ----

void UICustomPageViewController::setViewControllers_direction_animated_completion(NSArray *controllers,
                                                                                  NSInteger direction,
                                                                                  BOOL animated,
                                                                                  Completion completion) {
    const NSUInteger n = controllers ? controllers->count() : 0;
    const bool mid = spine_ == UIPageViewControllerSpineLocationMid;
    // A null list counts as 0 and throws. Two controllers are required only for a mid spine, which
    // the scroll style can't have, and even then just the first one becomes the page.
    if (n != (mid ? 2u : 1u)) {
        char text[256];
        if (mid)
            std::snprintf(
                text, sizeof text,
                "The number of provided view controllers (%lu) doesn't match the number required (2) "
                "for the requested spine location (UIPageViewControllerSpineLocationMid)",
                (unsigned long)n);
        else
            std::snprintf(
                text, sizeof text,
                "The number of provided view controllers (%lu) doesn't match the number required (1) "
                "for the requested transition",
                (unsigned long)n);
        throw NSException(NSInvalidArgumentException, text);
    }
    auto *page = dynamic_cast<UIViewController *>(controllers->objectAtIndex(0));
    if (!page || page == this)
        throw NSException(NSInvalidArgumentException,
                          "A page of a page view controller must be another view controller");
    if (!appeared_) {
        // The reference keeps the page alive while it waits. When a later call replaces this
        // change, its completion is dropped without being called.
        pending_ = Pending{Ref<UIViewController>(page), direction, animated, std::move(completion)};
        return;
    }
    pending_.reset();
    scrollSet(Ref<UIViewController>(page), direction, animated, std::move(completion), false);
    resetPageControl();
}

void UICustomPageViewController::tellWillTransition(UIViewController *page) {
    Ref<NSObject> d = delegate();
    if (d && d->respondsToSelector(kWillTransition))
        pavo::objc::send(d.get(), kWillTransition, static_cast<NSObject *>(this), listOf(page).get());
}

// Takes page by value because callers pass before_ or after_, which the loop below sets to null; a
// reference to the field would lose the page halfway through.
void UICustomPageViewController::scrollSet(Ref<UIViewController> page, NSInteger direction, BOOL animated,
                                           Completion completion, bool gestureDriven) {
    // A change that arrives during an animation or while the user is moving the scroll view is
    // dropped and its completion isn't called. Two changes would otherwise move the same slots and
    // offset.
    if (animating_ || !queue_ || queue_->isDragging() || queue_->isDecelerating()) return;
    Ref<UIViewController> old = current_;
    page->beginAppearanceTransition_animated(YES, animated);
    if (old) old->beginAppearanceTransition_animated(NO, animated);
    // The old page's neighbours don't fit the new page, so they leave both slots and cache. The
    // incoming page may be one of them and keeps its view where it is.
    for (Ref<UIViewController> *cached : {&before_, &after_}) {
        if (*cached && (*cached)->viewIfLoaded() && *cached != page)
            (*cached)->viewIfLoaded()->removeFromSuperview();
        *cached = nullptr;
    }
    if (gestureDriven) tellWillTransition(page);
    if (!animated) {
        finalizeScrollSet(page, direction, std::move(completion), gestureDriven, YES);
        return;
    }
    const bool forward = direction == UIPageViewControllerNavigationDirectionForward;
    // Aims at the slot beside the one where the current page rests. From the middle that is 2
    // forward and 0 back; a first page rests in 0, so forward leads to 1, and a last page rests in
    // 2, so back leads to 1.
    const int target = forward ? (showingFirst_ ? 1 : 2) : (showingLast_ ? 1 : 0);
    place(page.get(), target);
    animating_ = true;
    // If the controller has gone when the animation ends, the weak reference is empty and neither
    // the final step nor the caller's completion runs.
    Weak<UICustomPageViewController> weak(this);
    CGPoint origin = slotOrigin(target);
    pavo::uikit::animateWithDuration_animations_completion(
        0.4, [this, origin] { queue_->setContentOffset(origin); },
        [weak, page, direction, completion, gestureDriven](BOOL finished) {
            Ref<UICustomPageViewController> self = weak.lock();
            if (!self) return;
            self->finalizeScrollSet(page, direction, completion, gestureDriven, finished);
            self->animating_ = false;
        });
}

// Restores the resting layout around the new page. After going forward from A to B, A is cached in
// before_ and sits in slot 0, B sits in slot 1 and the offset returns to slot 1, leaving room to
// scroll either way. A reverse change mirrors this with after_ and slot 2.
void UICustomPageViewController::finalizeScrollSet(Ref<UIViewController> page, NSInteger direction,
                                                   Completion completion, bool gestureDriven, BOOL finished) {
    showingFirst_ = showingLast_ = false;
    Ref<UIViewController> old = current_;
    const bool forward = direction == UIPageViewControllerNavigationDirectionForward;
    if (old && old != page) {
        (forward ? before_ : after_) = old;
        place(old.get(), forward ? 0 : 2);
    }
    current_ = page;
    place(page.get(), 1);
    jumpTo(1);
    // The current page and the slots are settled by now but the parent links are not, so the
    // completion and the delegate still find the old page as a child.
    if (completion) completion(finished);
    Ref<NSObject> d = dataSource();
    if (pageControl_ && d && d->respondsToSelector(kIndex))
        pageControl_->setCurrentPage(
            pavo::objc::send<NSInteger>(d.get(), kIndex, static_cast<NSObject *>(this)));
    if (gestureDriven) {
        Ref<NSObject> del = delegate();
        if (del && del->respondsToSelector(kDidFinish))
            pavo::objc::send(del.get(), kDidFinish, static_cast<NSObject *>(this), finished,
                             listOf(old.get()).get(), BOOL(YES));
    }
    if (old && old != page) {
        old->willMoveToParentViewController(nullptr);
        old->removeFromParentViewController();
    }
    if (page->parentViewController().get() != this) {
        addChildViewController(page);
        page->didMoveToParentViewController(this);
    }
    page->endAppearanceTransition();
    if (old && old != page) old->endAppearanceTransition();
    // Dragged and dot changes fetch neighbours ahead. After a change from setViewControllers a
    // missing neighbour is asked for only when a drag or the dots need it.
    if (gestureDriven) lookUpNeighbours();
}

Ref<UIViewController> UICustomPageViewController::ask(UIViewController *of, bool after) {
    Ref<NSObject> d = dataSource();
    const SEL sel = after ? kAfter : kBefore;
    // Callers read null as no page on that side, whether the source has none, has gone or doesn't
    // implement the method.
    if (!d || !of || !d->respondsToSelector(sel)) return nullptr;
    return pavo::objc::cast<UIViewController>(pavo::objc::send<Ref<NSObject>>(
        d.get(), sel, static_cast<NSObject *>(this), static_cast<NSObject *>(of)));
}

void UICustomPageViewController::lookUpNeighbours() {
    Weak<UICustomPageViewController> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak] {
        Ref<UICustomPageViewController> self = weak.lock();
        if (!self || !self->current_) return;
        // A cached neighbour isn't asked for again: after a forward change before_ holds the old
        // page, so only the page after is looked up. No answer sets the flag that sends the
        // current page to an end slot.
        if (!self->before_) {
            self->before_ = self->ask(self->current_.get(), false);
            if (!self->before_) self->showingFirst_ = true;
        }
        if (!self->after_) {
            self->after_ = self->ask(self->current_.get(), true);
            if (!self->after_) self->showingLast_ = true;
        }
        if (self->showingFirst_ || self->showingLast_) self->adjustScrollForMissingViewController();
    });
}

// ---- dragging ----

void UICustomPageViewController::scrollViewWillBeginDragging(UIScrollView *) {
    preloadScrollViewSubviews();
}

void UICustomPageViewController::preloadScrollViewSubviews() {
    // The free slots depend on where the current page rests. A first or last page has its one
    // neighbour in slot 1, a middle page has them in 0 and 2, and with both flags set there is a
    // single page and nothing to load.
    if (showingFirst_ && !showingLast_) {
        loadPage(1, true);
    } else if (showingLast_ && !showingFirst_) {
        loadPage(1, false);
    } else if (!showingFirst_ && !showingLast_) {
        loadPage(0, false);
        loadPage(2, true);
    }
}

void UICustomPageViewController::showLoaded(UIViewController *page, int slot) {
    page->beginAppearanceTransition_animated(YES, YES);
    if (current_) current_->beginAppearanceTransition_animated(NO, YES);
    place(page, slot);
}

void UICustomPageViewController::loadPage(int slot, bool after) {
    Ref<UIViewController> &cached = after ? after_ : before_;
    if (cached) {
        showLoaded(cached.get(), slot);
        return;
    }
    Weak<UICustomPageViewController> weak(this);
    // The data source is asked in a later main-queue turn, so the controller and its page are
    // checked again there. If no page comes back, the end is recorded and the current page moves
    // to its end slot.
    dispatch_async(dispatch_get_main_queue(), [weak, slot, after] {
        Ref<UICustomPageViewController> self = weak.lock();
        if (!self || !self->current_) return;
        Ref<UIViewController> page = self->ask(self->current_.get(), after);
        if (!page) {
            (after ? self->showingLast_ : self->showingFirst_) = true;
            self->adjustScrollForMissingViewController();
            return;
        }
        (after ? self->after_ : self->before_) = page;
        self->showLoaded(page.get(), slot);
    });
}

void UICustomPageViewController::scrollViewDidEndDecelerating(UIScrollView *) {
    finalizeScrollDragging();
}

void UICustomPageViewController::finalizeScrollDragging() {
    if (!queue_) return;
    CGPoint step = pageStep(), offset = queue_->contentOffset();
    const CGFloat length = orientation_ == 0 ? step.x : step.y;
    const CGFloat at = orientation_ == 0 ? offset.x : offset.y;
    // Rounds to the nearest slot: at 320 a page, offset 330 gives 1.53 and slot 1, while 490 gives
    // 2.03 and slot 2. A zero length counts as the middle and avoids dividing by zero.
    const int slot = length > 0 ? int(at / length + 0.5) : 1;
    // Slot 1 means no move for a middle page, but a step back for a last page and a step forward
    // for a first one. With both flags set neither direction holds.
    bool back = (slot == 0 && !showingFirst_) || (slot == 1 && showingLast_ && !showingFirst_);
    bool forward = (slot == 2 && !showingLast_) || (slot == 1 && showingFirst_ && !showingLast_);
    // The drag has already brought the neighbour into sight, so the change runs without animation
    // and only recentres the slots.
    if (back && before_)
        scrollSet(before_, UIPageViewControllerNavigationDirectionReverse, NO, nullptr, true);
    else if (forward && after_)
        scrollSet(after_, UIPageViewControllerNavigationDirectionForward, NO, nullptr, true);
    else
        return;
    showingFirst_ = showingLast_ = false;
}

void UICustomPageViewController::adjustScrollForMissingViewController() {
    if (!current_) return;
    // Resting at the end leaves no empty slot beyond the last page. A single page has both flags
    // set and, as this test comes first, rests in slot 2.
    if (showingLast_) {
        place(current_.get(), 2);
        if (before_) place(before_.get(), 1);
        jumpTo(2);
    } else if (showingFirst_) {
        place(current_.get(), 0);
        if (after_) place(after_.get(), 1);
        jumpTo(0);
    }
}

// ---- page dots ----

void UICustomPageViewController::resetPageControl() {
    if (!isViewLoaded()) return;
    Ref<NSObject> d = dataSource();
    // Both methods are required, so a source that answers only the count or only the index gets no
    // dots, and switching to such a source removes them.
    if (!d || !d->respondsToSelector(kCount) || !d->respondsToSelector(kIndex)) {
        if (pageControl_) pageControl_->removeFromSuperview();
        pageControl_ = nullptr;
        return;
    }
    const CGRect b = view()->bounds();
    if (!pageControl_) {
        pageControl_ = DMPageControl::alloc();
        pageControl_->initWithFrame({{0, b.size.height - 37}, {b.size.width, 37}});
        pageControl_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                          UIViewAutoresizingFlexibleTopMargin);
        pageControl_->addTarget_action_forControlEvents(this, SEL("pageControlValueHasChanged:"),
                                                        UIControlEventValueChanged);
    }
    // Runs on every reset, not just after creation: it brings the dots in front of the scroll view
    // and also places a control handed in through setPageControl.
    view()->addSubview(pageControl_);
    pageControl_->setNumberOfPages(
        pavo::objc::send<NSInteger>(d.get(), kCount, static_cast<NSObject *>(this)));
    pageControl_->setCurrentPage(pavo::objc::send<NSInteger>(d.get(), kIndex, static_cast<NSObject *>(this)));
}

void UICustomPageViewController::pageControlValueHasChanged(NSObject *) {
    Ref<NSObject> d = dataSource();
    if (!pageControl_ || !d || !current_ || !d->respondsToSelector(kIndex)) return;
    const NSInteger index = pavo::objc::send<NSInteger>(d.get(), kIndex, static_cast<NSObject *>(this));
    // The control already holds the chosen value, so comparing it with the source's index gives
    // the direction. The move is one page however far the choice: at index 2 with dot 4 chosen,
    // the page after the current one comes in, and finalizeScrollSet sets the dot from the source
    // again.
    if (pageControl_->currentPage() == index) return;
    const bool after = pageControl_->currentPage() > index;
    Ref<UIViewController> page = after ? after_ : before_;
    if (!page) page = ask(current_.get(), after);
    if (!page) return;
    // The last argument treats the choice like a drag, so the delegate hears of the change and the
    // neighbours are looked up afterwards.
    scrollSet(page,
              after ? UIPageViewControllerNavigationDirectionForward
                    : UIPageViewControllerNavigationDirectionReverse,
              YES, nullptr, true);
}
