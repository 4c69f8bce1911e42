/*
 * Keeps a container's shown pages in pages_ and moves from one set to the next. Programmatic
 * calls, data-source turns and settled drags all end in change(), which adopts the new children,
 * swaps pages_ and then lays out at once, scrolls, or runs a picture curl on a clock. Whichever
 * way it goes, finishChange() closes the appearance and parenting calls that change() opened.
 * While a scroll, a curl or a drag is under way, scrolling_, animation_, changing_, before_ and
 * after_ keep ordinary layout passes from disturbing the views.
 */
#include "platform/uikit/UIPageViewController.h"

#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSSet.h"
#include "platform/graphics/CGContext.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIBarDrawing.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

// The constant is a raw pointer with no owner, so the string's reference is leaked to keep it
// valid for the life of the process.
NSString *const UIPageViewControllerOptionSpineLocationKey =
    "UIPageViewControllerOptionSpineLocationKey"_ns.leak();

PAVO_OBJC_REGISTER(UIPageViewController)

namespace {

// A picture of a page turning: the page (its picture) cut at the fold, the
// curled part's back to the spine side of the fold, and a shadow cast on the
// page beneath. Progress 0 shows the whole page, 1 none of it.
class UIPageCurlView : public UIView {
    PAVO_OBJC_CLASS(UIPageCurlView, UIView)
  public:
    UIPageCurlView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPageCurlView> &) {}
    Ref<UIImage> picture;
    bool horizontal = true;
    double progress = 0;
    // Every step of the animation comes through here; the picture stays the same and only the fold
    // moves, so a redraw is enough.
    void setProgress(double p) {
        progress = p;
        setNeedsDisplay();
    }
    void drawRect(CGRect) override {
        CGContextRef c = UIGraphicsGetCurrentContext();
        if (!c || !picture) return;
        const CGRect b = bounds();
        const CGFloat length = horizontal ? b.size.width : b.size.height;
        // The fold travels from the far edge to the origin. For a length of 320, progress 0.25
        // puts it at 240 with a flap of min(240, 40) = 40; at 0.75 it is at 80 and the flap is
        // min(80, 120) = 80, so the flap never reaches past the origin.
        const CGFloat fold = length * CGFloat(1 - progress);
        const CGFloat flap = std::min<CGFloat>(fold, (length - fold) / 2);
        auto span = [&](CGFloat from, CGFloat to) {
            return horizontal ? CGRect{{from, b.origin.y}, {to - from, b.size.height}}
                              : CGRect{{b.origin.x, from}, {b.size.width, to - from}};
        };
        CGContextSaveGState(c);
        // The picture is drawn at full size and clipped, not squeezed into the remaining span, so
        // the uncurled part stays still while the fold passes over it.
        CGContextClipToRect(c, span(0, fold));
        picture->drawInRect(b);
        CGContextRestoreGState(c);
        // The shadow the curl casts beyond the fold.
        const CGFloat shade = std::min<CGFloat>(24, length - fold);
        // Twelve strips fade from 0.28 alpha at the fold to about 0.02 at the outer end. The shade
        // is as wide as the uncovered part until that reaches 24, so at progress 0 there is none
        // and the loop is skipped.
        for (int i = 0; i < 12 && shade > 0; ++i) {
            const CGFloat from = fold + shade * i / 12, to = fold + shade * (i + 1) / 12;
            pavo::uikit::bars::fill(span(from, to), UIColor::colorWithWhite_alpha(0, 0.28 * (1 - i / 12.0)));
        }
        // The back of the curled part: pale, darkening towards the fold.
        for (int i = 0; i < 16 && flap > 0; ++i) {
            // Strips are counted from the fold back over the page: i = 0 touches the fold and i =
            // 15 ends at the flap's free edge.
            const CGFloat from = fold - flap * (i + 1) / 16, to = fold - flap * i / 16;
            // The two strips at the fold come out at 0.72 and 0.71 white; the others run from 0.95
            // beside them down to 0.82 at the free edge.
            pavo::uikit::bars::fill(
                span(from, to), UIColor::colorWithWhite_alpha(0.97 - 0.25 * (i < 2 ? 1 : 0) - 0.01 * i, 1));
        }
        // A half-point line just outside the flap marks its free edge against the page it lies on.
        if (flap > 0)
            pavo::uikit::bars::fill(span(fold - flap - 0.5, fold - flap),
                                    UIColor::colorWithWhite_alpha(0, 0.2));
    }
};
PAVO_OBJC_REGISTER(UIPageCurlView)

Ref<UIImage> picture_of(UIView *view) {
    // An empty view gives nil instead of an image, and the curl view then draws nothing.
    const CGSize size = view->bounds().size;
    if (size.width <= 0 || size.height <= 0) return nullptr;
    UIGraphicsBeginImageContextWithOptions(size, NO, 0);
    // Asking for the state after screen updates matters because change() inserts, hides and
    // reorders page views just before taking the picture. Scale 0 above means the screen's own
    // scale, and NO keeps transparent areas transparent.
    view->drawViewHierarchyInRect_afterScreenUpdates(CGRect{{0, 0}, size}, YES);
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

} // namespace

void UIPageViewController::registerClass(pavo::objc::ClassBuilder<UIPageViewController> &b) {
    // The scroll view callbacks are registered along with the public interface because this object
    // is the scroll view's delegate and has to answer those selectors. In the attribute strings, W
    // marks a weak property and G names a custom getter.
    b.method("initWithTransitionStyle:navigationOrientation:options:",
             &UIPageViewController::initWithTransitionStyle_navigationOrientation_options)
        .readonlyProperty("transitionStyle", &UIPageViewController::transitionStyle)
        .readonlyProperty("navigationOrientation", &UIPageViewController::navigationOrientation)
        .readonlyProperty("spineLocation", &UIPageViewController::spineLocation)
        .property("doubleSided", &UIPageViewController::isDoubleSided, &UIPageViewController::setDoubleSided,
                  "GisDoubleSided")
        .property("dataSource", &UIPageViewController::dataSource, &UIPageViewController::setDataSource, "W")
        .property("delegate", &UIPageViewController::delegate, &UIPageViewController::setDelegate, "W")
        .readonlyProperty("viewControllers", &UIPageViewController::viewControllers)
        .method("scrollViewWillBeginDragging:", &UIPageViewController::scrollViewWillBeginDragging)
        .method("scrollViewDidEndDecelerating:", &UIPageViewController::scrollViewDidEndDecelerating)
        .method("scrollViewDidEndScrollingAnimation:",
                &UIPageViewController::scrollViewDidEndScrollingAnimation);
}

// The scroll view may be retained elsewhere and outlive this object, so its delegate is cleared
// first.
UIPageViewController::~UIPageViewController() {
    if (scroll_) scroll_->setDelegate(nullptr);
}

// A plain init gives a horizontal page curl, although the field's own initial value is the scroll
// style.
Ref<NSObject> UIPageViewController::init() {
    return initWithTransitionStyle_navigationOrientation_options(UIPageViewControllerTransitionStylePageCurl,
                                                                 0, nullptr);
}

Ref<UIPageViewController> UIPageViewController::initWithTransitionStyle_navigationOrientation_options(
    NSInteger style, NSInteger orientation, NSDictionary *options) {
    // Unknown values are not rejected: any style other than scroll becomes page curl, and any
    // orientation other than vertical becomes horizontal.
    transitionStyle_ = style == UIPageViewControllerTransitionStyleScroll
                           ? style
                           : UIPageViewControllerTransitionStylePageCurl;
    orientation_ = orientation == UIPageViewControllerNavigationOrientationVertical ? orientation : 0;
    spineLocation_ = transitionStyle_ == UIPageViewControllerTransitionStyleScroll
                         ? UIPageViewControllerSpineLocationNone
                         : UIPageViewControllerSpineLocationMin;
    // The option counts only for page curl, and only as a number from 1 to 3; otherwise the
    // default chosen above stays. A value of 2 selects the middle spine, after which
    // setViewControllers demands two controllers.
    if (auto *n = options ? dynamic_cast<NSNumber *>(
                                options->objectForKey(UIPageViewControllerOptionSpineLocationKey))
                          : nullptr;
        n && transitionStyle_ == UIPageViewControllerTransitionStylePageCurl && n->integerValue() >= 1 &&
        n->integerValue() <= 3)
        spineLocation_ = n->integerValue();
    // This is only the starting value: setDoubleSided changes the flag later without moving the
    // spine.
    doubleSided_ = spineLocation_ == UIPageViewControllerSpineLocationMid;
    return Ref<UIPageViewController>(this);
}

// Before the view is loaded there is nowhere to put dots; viewWillAppear asks the data source
// then.
void UIPageViewController::setDataSource(NSObject *dataSource) {
    dataSource_ = dataSource;
    if (isViewLoaded()) refreshPageDots();
}

// Builds a new array on each call. During an animated change it already lists the incoming pages,
// because pages_ is swapped before the animation starts.
Ref<NSArray> UIPageViewController::viewControllers() const {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(pages_.begin(), pages_.end()));
}

void UIPageViewController::loadView() {
    // The base class has to make the view first, since everything below works on it. Page curl
    // needs no more than that view and returns before the scroll view is made.
    UIViewController::loadView();
    view()->setClipsToBounds(YES);
    if (transitionStyle_ != UIPageViewControllerTransitionStyleScroll) return;
    scroll_ = UIScrollView::alloc();
    scroll_->initWithFrame(view()->bounds());
    scroll_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    scroll_->setPagingEnabled(YES);
    // The neighbours come in once a drag begins, so the content must follow a finger before that.
    if (horizontal())
        scroll_->setAlwaysBounceHorizontal(YES);
    else
        scroll_->setAlwaysBounceVertical(YES);
    scroll_->setShowsHorizontalScrollIndicator(NO);
    scroll_->setShowsVerticalScrollIndicator(NO);
    scroll_->setScrollsToTop(NO);
    scroll_->setDelegate(this);
    view()->addSubview(scroll_);
}

void UIPageViewController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    layoutPages();
    refreshPageDots();
}

void UIPageViewController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    // layoutPages would remove the outgoing or neighbouring page views and reset the offset to
    // zero, so it must not run during a transition or while a drag has neighbours in place.
    if (!isTransitioning() && !before_ && !after_) layoutPages();
    if (pageDots_) {
        const CGRect b = view()->bounds();
        pageDots_->setFrame(CGRect{{b.origin.x, CGRectGetMaxY(b) - 37}, {b.size.width, 37}});
    }
}

// A scroll view's bounds origin is its content offset, so it is zeroed to get a frame in content
// coordinates. With two pages in a width of 600, the frames are 300 wide at x = 0 and x = 300.
// Without a scroll view, the view must already be loaded.
CGRect UIPageViewController::pageFrame(size_t index, size_t count) const {
    CGRect b = scroll_ ? scroll_->bounds() : viewIfLoaded()->bounds();
    b.origin = CGPointZero;
    if (count == 2) {
        b.size.width /= 2;
        b.origin.x = b.size.width * CGFloat(index);
    }
    return b;
}

// Puts the shown pages in (alone in the scroll view, at offset 0) and takes every other page view out.
void UIPageViewController::layoutPages() {
    if (!isViewLoaded()) return;
    UIView *holder = scroll_ ? static_cast<UIView *>(scroll_.get()) : view();
    // Works on a copy of the subview list, because removing a view changes the list being walked.
    for (const Ref<UIView> &sub : std::vector<Ref<UIView>>(holder->subviewList())) {
        bool shown = false;
        for (const Ref<UIViewController> &p : pages_)
            shown = shown || (p->isViewLoaded() && p->viewIfLoaded() == sub.get());
        // The dots, the scroll view and a running curl are this controller's own subviews, not
        // pages, and have to survive the sweep.
        if (!shown && sub != pageDots_ && sub != scroll_ && sub != curl_) sub->removeFromSuperview();
    }
    for (size_t i = 0; i < pages_.size(); ++i) {
        UIView *v = pages_[i]->view();
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        v->setFrame(pageFrame(i, pages_.size()));
        // A view already in the holder is not added again, which would change its place in the
        // stacking order.
        if (v->superview() != holder) holder->addSubview(v);
    }
    if (scroll_) {
        // The content shrinks to a single page, so offset zero is the shown page's place whatever
        // slots a drag or scroll used before.
        scroll_->setContentSize(scroll_->bounds().size);
        scroll_->setContentOffset(CGPointZero);
    }
    if (pageDots_) view()->bringSubviewToFront(pageDots_);
}

void UIPageViewController::refreshPageDots() {
    if (!isViewLoaded()) return;
    Ref<NSObject> d = dataSource();
    const SEL count("presentationCountForPageViewController:"),
        index("presentationIndexForPageViewController:");
    // Both questions must be answerable: a count without an index, or the reverse, shows no dots.
    const bool wanted = transitionStyle_ == UIPageViewControllerTransitionStyleScroll && d &&
                        d->respondsToSelector(count) && d->respondsToSelector(index);
    if (!wanted) {
        if (pageDots_) pageDots_->removeFromSuperview();
        pageDots_ = nullptr;
        return;
    }
    if (!pageDots_) {
        pageDots_ = UIPageControl::alloc();
        const CGRect b = view()->bounds();
        pageDots_->initWithFrame(CGRect{{b.origin.x, CGRectGetMaxY(b) - 37}, {b.size.width, 37}});
        pageDots_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        // Nothing here listens for the control's value change, so a tap would move the dots
        // without turning the page.
        pageDots_->setUserInteractionEnabled(NO);
        pageDots_->setPageIndicatorTintColor(UIColor::colorWithWhite_alpha(0.5, 0.5));
        pageDots_->setCurrentPageIndicatorTintColor(UIColor::colorWithWhite_alpha(0.2, 1));
    }
    // Runs on every refresh; adding a view that is already a subview moves it to the front, which
    // keeps the dots above the scroll view.
    view()->addSubview(pageDots_);
    // The count goes in before the index because the control keeps its current page within the
    // count; on a new control with no pages, the index would be clamped.
    pageDots_->setNumberOfPages(pavo::objc::send<NSInteger>(d.get(), count, static_cast<NSObject *>(this)));
    pageDots_->setCurrentPage(pavo::objc::send<NSInteger>(d.get(), index, static_cast<NSObject *>(this)));
}

Ref<UIViewController> UIPageViewController::neighbour(UIViewController *of, bool after) {
    Ref<NSObject> d = dataSource();
    const SEL sel(after ? "pageViewController:viewControllerAfterViewController:"
                        : "pageViewController:viewControllerBeforeViewController:");
    // Nil stands for every kind of missing neighbour: no data source, no such method, or, through
    // the cast below, an answer that is not a view controller. Callers treat them all as the end
    // of the book.
    if (!d || !of || !d->respondsToSelector(sel)) return nullptr;
    Ref<NSObject> got = pavo::objc::send<Ref<NSObject>>(d.get(), sel, static_cast<NSObject *>(this),
                                                        static_cast<NSObject *>(of));
    return Ref<UIViewController>(dynamic_cast<UIViewController *>(got.get()));
}

void UIPageViewController::finishTransition() {
    if (animation_) {
        // The local reference keeps the animation alive even if code run by finish() starts
        // another change and replaces animation_.
        auto running = animation_;
        running->finish();
    }
    if (scrolling_ && scroll_) {
        // Setting the offset to its present value without animation halts the scroll where it is.
        // The end handler is then called by hand; it clears scrolling_, so a later call for the
        // same scroll does nothing.
        scroll_->setContentOffset(scroll_->contentOffset());
        scrollViewDidEndScrollingAnimation(scroll_);
    }
}

void UIPageViewController::setViewControllers_direction_animated_completion(NSArray *controllers,
                                                                            NSInteger direction,
                                                                            BOOL animated,
                                                                            Completion completion) {
    // A nil array counts as zero controllers and therefore raises below.
    const NSUInteger n = controllers ? controllers->count() : 0;
    const bool mid = spineLocation_ == UIPageViewControllerSpineLocationMid;
    if (n != (mid ? 2u : 1u)) {
        char text[200];
        if (mid)
            std::snprintf(
                text, sizeof text,
                "The number of provided view controllers (%lu) doesn't match the number required (2) for "
                "the requested spine location (UIPageViewControllerSpineLocationMid)",
                (unsigned long)n);
        else
            std::snprintf(
                text, sizeof text,
                "The number of provided view controllers (%lu) doesn't match the number required (1) for "
                "the requested transition",
                (unsigned long)n);
        throw NSException(NSInvalidArgumentException, text);
    }
    // All pages are checked and collected before change() is called, so an exception leaves the
    // shown pages and any running transition untouched.
    std::vector<Ref<UIViewController>> pages;
    for (NSUInteger i = 0; i < n; ++i) {
        auto *c = dynamic_cast<UIViewController *>(controllers->objectAtIndex(i));
        if (!c)
            throw NSException(NSInvalidArgumentException,
                              "A page of a page view controller must be a view controller");
        if (dynamic_cast<UIPageViewController *>(c) == this)
            throw NSException(NSInvalidArgumentException, "A page view controller cannot be its own page");
        pages.emplace_back(c);
    }
    change(std::move(pages), direction, animated, false, std::move(completion));
}

BOOL UIPageViewController::turnPage(NSInteger direction) {
    if (pages_.empty() || isTransitioning()) return NO;
    const bool forward = direction == UIPageViewControllerNavigationDirectionForward;
    // Forward asks from the last shown page and reverse from the first, so that a two-page spread
    // looks outward from its own edge.
    Ref<UIViewController> next = neighbour(forward ? pages_.back() : pages_.front(), forward);
    if (!next) return NO;
    std::vector<Ref<UIViewController>> pages{next};
    if (spineLocation_ == UIPageViewControllerSpineLocationMid) {
        // A spread needs two pages in reading order. From {3, 4}, forward finds 5 then 6 and shows
        // {5, 6}; reverse finds 2 then 1 and shows {1, 2}. If only one page is left, the turn is
        // refused.
        Ref<UIViewController> other = neighbour(next, forward);
        if (!other) return NO;
        pages = forward ? std::vector<Ref<UIViewController>>{next, other}
                        : std::vector<Ref<UIViewController>>{other, next};
    }
    // The delegate is told only once every page of the turn is known, and before change() touches
    // anything.
    Ref<NSObject> d = delegate();
    const SEL will("pageViewController:willTransitionToViewControllers:");
    if (d && d->respondsToSelector(will))
        pavo::objc::send(
            d.get(), will, static_cast<NSObject *>(this),
            static_cast<NSObject *>(
                NSArray::arrayWithVector(std::vector<Ref<NSObject>>(pages.begin(), pages.end())).get()));
    change(std::move(pages), direction, YES, true, nullptr);
    return YES;
}

void UIPageViewController::change(std::vector<Ref<UIViewController>> pages, NSInteger direction,
                                  BOOL animated, bool byUser, Completion completion) {
    // Completion blocks and delegate calls below may drop the last outside reference to this
    // controller.
    Ref<UIPageViewController> keep(this);
    // Must come before pages_ is copied into old: ending the earlier transition can run callbacks
    // that change the pages.
    finishTransition();
    // Layout passes the pictures below run must not put the pages in place yet.
    changing_ = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{changing_};
    std::vector<Ref<UIViewController>> old = pages_;
    // Setting the pages already shown is not a transition: the completion still runs, but the
    // delegate hears nothing.
    if (old == pages) {
        if (completion) completion(YES);
        return;
    }
    const bool shown = isAppeared();
    for (const Ref<UIViewController> &p : pages)
        if (p->parentViewController().get() != this) {
            // A controller has one parent at a time, so it leaves any other container first. Its
            // didMoveToParentViewController call waits for finishChange.
            if (p->parentViewController()) p->removeFromParentViewController();
            addChildViewController(p);
        }
    // Only pages that come or go are told; one present in both sets keeps its appearance state.
    // finishChange ends what is begun here.
    if (shown) {
        for (const Ref<UIViewController> &p : pages)
            if (std::find(old.begin(), old.end(), p) == old.end())
                p->beginAppearanceTransition_animated(YES, animated);
        for (const Ref<UIViewController> &p : old)
            if (std::find(pages.begin(), pages.end(), p) == pages.end())
                p->beginAppearanceTransition_animated(NO, animated);
    }
    // Observers of viewControllers are notified around the swap. From here on pages_ is the new
    // set, and only old remembers the pages to be retired.
    willChange("viewControllers");
    pages_ = pages;
    didChange("viewControllers");
    const bool forward = direction != UIPageViewControllerNavigationDirectionReverse;
    if (!animated || !shown || old.empty() || !isViewLoaded()) {
        // Cleared before the callbacks, because turnPage refuses to run while isTransitioning() is
        // true and they may want to turn again.
        changing_ = false;
        layoutPages();
        finishChange(old, byUser, true);
        if (completion) completion(YES);
        return;
    }
    if (scroll_) {
        // The new page goes beside the old one and the content scrolls to it.
        const CGSize size = scroll_->bounds().size;
        const CGPoint step = horizontal() ? CGPoint{size.width, 0} : CGPoint{0, size.height};
        UIView *in = pages.front()->view();
        UIView *out = old.front()->view();
        // For a 320 by 480 horizontal page, step is (320, 0) and the content 640 by 480. Forward
        // puts the new page at x = 320 and scrolls from 0 to 320; reverse puts the new page at 0,
        // the old at 320, and scrolls back from 320 to 0.
        in->setFrame(CGRect{forward ? step : CGPointZero, size});
        out->setFrame(CGRect{forward ? CGPointZero : step, size});
        if (in->superview() != scroll_.get()) scroll_->addSubview(in);
        scroll_->setContentSize(CGSize{size.width + step.x, size.height + step.y});
        scroll_->setContentOffset(forward ? CGPointZero : step);
        // The flag and the pending values are stored before the scroll starts, since the end
        // handler ignores calls while scrolling_ is false and reads the rest. scrolling_ also
        // keeps isTransitioning() true once changing_ is reset on return.
        scrolling_ = true;
        pendingCompletion_ = std::move(completion);
        pendingOld_ = old;
        pendingByUser_ = byUser;
        scroll_->setContentOffset_animated(forward ? step : CGPointZero, YES);
        return;
    }
    // Page curl: the page on top is a picture; forward it curls the old page
    // away over the new, reverse the new page uncurls over the old.
    UIView *root = view();
    for (size_t i = 0; i < pages.size(); ++i) {
        UIView *v = pages[i]->view();
        v->setFrame(pageFrame(i, pages.size()));
        // Index 0 puts the new pages beneath the old ones, so the forward picture taken below
        // still shows the old pages.
        if (v->superview() != root) root->insertSubview_atIndex(v, 0);
    }
    Ref<UIPageCurlView> curl = UIPageCurlView::alloc();
    curl->initWithFrame(root->bounds());
    curl->setOpaque(NO);
    curl->horizontal = horizontal();
    curl->picture = forward ? picture_of(root) : nullptr;
    if (!forward) {
        // The picture of the new pages, then the old ones back on top beneath the curl.
        for (const Ref<UIViewController> &p : old)
            if (p->isViewLoaded()) p->viewIfLoaded()->setHidden(YES);
        // With the old pages hidden, the picture catches only the new ones.
        curl->picture = picture_of(root);
        for (const Ref<UIViewController> &p : old)
            if (p->isViewLoaded()) {
                p->viewIfLoaded()->setHidden(NO);
                root->bringSubviewToFront(p->viewIfLoaded());
            }
    } else {
        // The old pages now exist on screen only as the curl's picture; with their views gone, the
        // new pages show beyond the fold.
        for (const Ref<UIViewController> &p : old)
            if (p->isViewLoaded()) p->viewIfLoaded()->removeFromSuperview();
    }
    // Forward starts with the whole picture showing, reverse with none of it, so the first frame
    // looks the same as before the change.
    curl->setProgress(forward ? 0 : 1);
    root->addSubview(curl);
    // Remembered so that layoutPages does not sweep the curl away as a stray page view.
    curl_ = curl;
    // The animation's blocks hold weak references, so a running curl keeps neither the controller
    // nor its view alive.
    Weak<UIPageViewController> weak(this);
    Weak<UIPageCurlView> weakCurl(curl.get());
    animation_ = pavo::uikit::ClockAnimation::start(
        transitionDuration(),
        [weakCurl, forward](double p) {
            // Reverse plays the curl backwards: a quarter of the way through, p = 0.25 gives
            // progress 0.75 and a quarter of the new page is down.
            if (Ref<UIPageCurlView> c = weakCurl.lock()) c->setProgress(forward ? p : 1 - p);
        },
        [weak, weakCurl, old, byUser, completion](bool finished) {
            // The curl view is removed even if the controller has gone; in that case the
            // completion is not called.
            if (Ref<UIPageCurlView> c = weakCurl.lock()) c->removeFromSuperview();
            Ref<UIPageViewController> self = weak.lock();
            if (!self) return;
            self->curl_ = nullptr;
            self->layoutPages();
            self->finishChange(old, byUser, true);
            if (completion) completion(finished);
        });
}

// Old pages are compared with pages_, so this must run after the swap. Going from {A, B} to {B,
// C}, C is told it has arrived, A is retired, and B hears nothing.
void UIPageViewController::finishChange(std::vector<Ref<UIViewController>> old, bool byUser, bool completed) {
    const bool shown = isAppeared() || isViewLoaded();
    for (const Ref<UIViewController> &p : pages_)
        if (std::find(old.begin(), old.end(), p) == old.end()) {
            if (shown) p->endAppearanceTransition();
            p->didMoveToParentViewController(this);
        }
    for (const Ref<UIViewController> &p : old)
        if (std::find(pages_.begin(), pages_.end(), p) == pages_.end()) {
            if (shown) p->endAppearanceTransition();
            // Containment order: a child hears that its parent will become nil before it is
            // removed from it.
            p->willMoveToParentViewController(nullptr);
            if (p->isViewLoaded() && p->viewIfLoaded()->superview()) p->viewIfLoaded()->removeFromSuperview();
            p->removeFromParentViewController();
        }
    // Asked only now, when viewControllers already gives the new page, so the data source can work
    // out the index from it.
    refreshPageDots();
    Ref<NSObject> d = delegate();
    const SEL did("pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:");
    if (byUser && d && d->respondsToSelector(did))
        pavo::objc::send(
            d.get(), did, static_cast<NSObject *>(this), BOOL(YES),
            static_cast<NSObject *>(
                NSArray::arrayWithVector(std::vector<Ref<NSObject>>(old.begin(), old.end())).get()),
            BOOL(completed));
}

// ---- scroll style ----

void UIPageViewController::placeScrollSlots(UIViewController *before, UIViewController *after) {
    // Slots are filled without gaps. With a width of 320 and both neighbours, the pages sit at 0,
    // 320 and 640 in a content 960 wide, at offset 320; without a previous page, the shown one
    // sits at 0 and the content is 640 wide.
    const CGSize size = scroll_->bounds().size;
    const CGPoint step = horizontal() ? CGPoint{size.width, 0} : CGPoint{0, size.height};
    CGFloat slot = 0;
    for (UIViewController *c : {before, pages_.empty() ? nullptr : pages_.front().get(), after}) {
        if (!c) continue;
        UIView *v = c->view();
        v->setFrame(CGRect{{step.x * slot, step.y * slot}, size});
        if (v->superview() != scroll_.get()) scroll_->addSubview(v);
        ++slot;
    }
    // Along the paging axis the content is the slot count times the page length, and at least one
    // page; across it, exactly one page.
    scroll_->setContentSize(
        CGSize{std::max<CGFloat>(1, slot) * (step.x ? step.x : 0) + (step.x ? 0 : size.width),
               std::max<CGFloat>(1, slot) * (step.y ? step.y : 0) + (step.y ? 0 : size.height)});
    // The shown page has moved to the second slot if there is a previous one, so the offset moves
    // with it and nothing appears to jump.
    scroll_->setContentOffset(before ? step : CGPointZero);
}

void UIPageViewController::scrollViewWillBeginDragging(UIScrollView *) {
    // A programmatic scroll has its own two-page arrangement, which a drag must not replace.
    if (pages_.size() != 1 || scrolling_) return;
    before_ = neighbour(pages_.front(), false);
    after_ = neighbour(pages_.front(), true);
    placeScrollSlots(before_, after_);
}

void UIPageViewController::scrollViewDidEndDecelerating(UIScrollView *) {
    if (!scroll_ || scrolling_ || pages_.size() != 1) return;
    Ref<UIPageViewController> keep(this);
    const CGSize size = scroll_->bounds().size;
    const CGFloat length = horizontal() ? size.width : size.height;
    const CGFloat at = horizontal() ? scroll_->contentOffset().x : scroll_->contentOffset().y;
    // Rounds to the nearest slot: an offset of 310 with a length of 320 is slot 1. With a previous
    // page in place, slot 1 is the page already shown, 0 the previous and 2 the next.
    const long slot = length > 0 ? std::lround(at / length) : 0;
    const long current = before_ ? 1 : 0;
    // Takes its own reference, because before_ and after_ are cleared before the page is used.
    Ref<UIViewController> to = slot < current ? before_ : slot > current ? after_ : nullptr;
    const NSInteger direction = slot < current ? UIPageViewControllerNavigationDirectionReverse
                                               : UIPageViewControllerNavigationDirectionForward;
    before_ = after_ = nullptr;
    if (!to) {
        // The drag settled back on the same page, so the neighbours' views are taken out and the
        // delegate hears nothing.
        layoutPages();
        return;
    }
    Ref<NSObject> d = delegate();
    const SEL will("pageViewController:willTransitionToViewControllers:");
    if (d && d->respondsToSelector(will))
        pavo::objc::send(d.get(), will, static_cast<NSObject *>(this),
                         static_cast<NSObject *>(NSArray::arrayWithObjects({to.get()}).get()));
    // Not animated, as the finger has already brought the page into view; the layout inside
    // change() only moves it to offset zero. Passing true for byUser makes the delegate hear the
    // end of the change.
    change({to}, direction, NO, true, nullptr);
}

void UIPageViewController::scrollViewDidEndScrollingAnimation(UIScrollView *) {
    if (!scrolling_) return;
    Ref<UIPageViewController> keep(this);
    // The flag and pending values are taken out before any callback runs, since the delegate or
    // the completion may start another change that fills them again.
    scrolling_ = false;
    std::vector<Ref<UIViewController>> old = std::move(pendingOld_);
    Completion completion = std::move(pendingCompletion_);
    layoutPages();
    finishChange(old, pendingByUser_, true);
    if (completion) completion(YES);
}

// ---- page-curl swipes ----

void UIPageViewController::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    // The start point is recorded only for page curl, which is what makes touchesEnded do nothing
    // in the scroll style.
    if (touch && transitionStyle_ == UIPageViewControllerTransitionStylePageCurl && isViewLoaded())
        swipeStart_ = touch->locationInView(view());
}

void UIPageViewController::touchesEnded_withEvent(NSSet *touches, UIEvent *) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (!touch || !swipeStart_ || !isViewLoaded()) return;
    const CGPoint end = touch->locationInView(view());
    const CGFloat delta = horizontal() ? end.x - swipeStart_->x : end.y - swipeStart_->y;
    // Each start point serves one swipe; a further touch end without a new begin is ignored.
    swipeStart_.reset();
    // A swipe towards the spine turns forward; away from it, back.
    if (std::fabs(delta) < 30) return;
    // Moving from x = 200 to 150 gives -50 and turns forward, and 200 to 250 turns back; 200 to
    // 190 is under the 30-point threshold and counts as no swipe.
    turnPage(delta < 0 ? UIPageViewControllerNavigationDirectionForward
                       : UIPageViewControllerNavigationDirectionReverse);
}
