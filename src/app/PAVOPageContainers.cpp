/*
 * Implements two containers that show one project window at a time, one turning pages with a curl
 * and one scrolling with dots of its own. The Paging template holds the steps they share: the page
 * list is replaced, a page is selected or opened, and each change of the shown page passes through
 * the container's setViewControllers:direction:animated:completion: override, which announces
 * selectedIndex. Swipes come back through the data source and delegate calls instead. In the
 * scrolling container a proxy stands in those two platform slots, so the initialiser must create
 * it before the container names itself as data source and delegate.
 */
#include "app/PAVOPageContainers.h"

#include "bridge/PAVOPropertyHelper.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "project/UIImage_MKProject.h"

#include <algorithm>
#include <cmath>

// Registration runs per class; the scrolling container builds on the custom page controller, whose
// own members are registered separately from those in register_paging.
PAVO_OBJC_REGISTER(PAVOPageCurlViewController)
PAVO_OBJC_REGISTER(PAVOCustomPageViewController)
PAVO_OBJC_REGISTER(PAVOPageScrollViewController)

NSUInteger PAVOPagedWindows::indexOf(UIPageViewController *pvc) const {
    // The first shown controller is looked up in the page list. With nothing shown, or with a
    // controller outside the list such as the blank one setPages puts up, the answer is
    // NSNotFound, so callers test for that before using the result as an index.
    Ref<NSArray> shown = pvc->viewControllers();
    if (!shown || !shown->count()) return NSUInteger(NSNotFound);
    auto it = std::find(pages.begin(), pages.end(), Ref<NSObject>(shown->objectAtIndex(0)));
    return it == pages.end() ? NSUInteger(NSNotFound) : NSUInteger(it - pages.begin());
}

namespace {

// The platform array holds NSObject references, so the typed list is first converted into a
// temporary vector of the base type. The caller gets a new array, separate from the page list.
Ref<NSArray> array_of(const std::vector<Ref<UIViewController>> &list) {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(list.begin(), list.end()));
}

Ref<UIViewController> shown_page(UIPageViewController *pvc) {
    Ref<NSArray> shown = pvc->viewControllers();
    return shown && shown->count()
               ? Ref<UIViewController>(dynamic_cast<UIViewController *>(shown->objectAtIndex(0)))
               : nullptr;
}

// The steps both page containers share, on a container T that is a page
// view controller and PAVOPagedWindows.
template <class T> struct Paging {
    // Calls the container's own override rather than the platform method, so showing a page from
    // here also announces selectedIndex and, in the scrolling container, refreshes the dots.
    static void show(T *t, UIViewController *page, NSInteger direction, BOOL animated) {
        t->setViewControllers_direction_animated_completion(NSArray::arrayWithObjects({page}), direction,
                                                            animated, nullptr);
    }

    // Replaces the whole list. Entries that are not view controllers are skipped, and a null list
    // leaves the container without pages.
    static void setPages(T *t, NSArray *list) {
        t->pages.clear();
        for (NSUInteger i = 0; list && i < list->count(); ++i)
            if (auto *c = dynamic_cast<UIViewController *>(list->objectAtIndex(i))) {
                // A view controller cannot contain itself, so this is reported as an invalid
                // argument before the platform is asked to show it.
                if (c == static_cast<UIViewController *>(t))
                    throw NSException(NSInvalidArgumentException, "A page container cannot be its own page");
                t->pages.emplace_back(c);
            }
        // The remembered choice is turned into a position in the new list here, which is how a
        // selection set before the pages arrived takes effect. It is asked for only when the list
        // has at least one page.
        if (!t->pages.empty()) {
            show(t, t->pages[t->choice.pick(t->pages)], UIPageViewControllerNavigationDirectionForward, NO);
        } else {
            // UIPageViewController does not accept an empty set of controllers, so an empty list
            // shows a blank one. It is not added to the pages, and indexOf therefore answers
            // NSNotFound while it is up.
            Ref<UIViewController> blank = UIViewController::alloc();
            blank->init();
            show(t, blank, UIPageViewControllerNavigationDirectionForward, NO);
        }
        // The titles are taken after the page is shown, because they are read from whatever the
        // platform now reports as shown.
        t->titles.follow(shown_page(t), t->navigationItem());
    }

    // Brings a window already in the list to the front. A window outside the list is ignored and
    // its closure is not stored; open adds the window first for that reason.
    static void select(T *t, UIViewController *window, BOOL animated, brindle_closure_t *closure,
                       long dotsPage) {
        auto it = std::find(t->pages.begin(), t->pages.end(), Ref<UIViewController>(window));
        if (it == t->pages.end()) return;
        const long k = long(it - t->pages.begin());
        // The closure is handed over before the transition starts, so that it is in place when the
        // window is about to appear. Pages may be plain view controllers without an open closure,
        // hence the selector test.
        if (window->respondsToSelector(SEL("setOpenClosure:")))
            pavo::objc::send(window, SEL("setOpenClosure:"), bridge_closure_or_null(closure));
        t->titles.follow(window, t->navigationItem());
        const NSUInteger shown = t->indexOf(t);
        // Selecting the page already shown ends here, after its closure and titles were updated.
        // When the blank page is up the index is NSNotFound and the selection goes on.
        if (shown == NSUInteger(NSNotFound) ? false : long(shown) == k) return;
        // With no listed page shown, the position counts as 0, so the direction comes out as
        // forward for any target.
        const long c = shown == NSUInteger(NSNotFound) ? 0 : long(shown);
        const NSInteger direction = k < c ? UIPageViewControllerNavigationDirectionReverse
                                          : UIPageViewControllerNavigationDirectionForward;
        // An animated jump over several pages animates only its last step.
        const long from = dotsPage >= 0 ? dotsPage : c;
        // With page 0 shown and page 4 wanted, the distance is 4, so page 3 is put up without
        // animation and page 4 then slides in forward. From page 4 to page 1 the step in between
        // is page 2, in reverse. A non-negative dotsPage replaces the shown index when measuring
        // the distance, but not when choosing the direction.
        if (shown != NSUInteger(NSNotFound) && std::labs(k - from) >= 2) {
            const long near = k < c ? k + 1 : k - 1;
            if (near >= 0 && size_t(near) < t->pages.size()) show(t, t->pages[size_t(near)], direction, NO);
        }
        show(t, window, direction, animated);
    }

    // Opens a window as a page: null is ignored, the container itself is refused, and a window not
    // yet in the list is appended before being selected.
    static void open(T *t, pavo::app::ContainerState &state, UIViewController *window,
                     brindle_closure_t *closure) {
        if (!window) return;
        if (window == static_cast<UIViewController *>(t))
            throw NSException(NSInvalidArgumentException, "A page container cannot be its own page");
        // Holds the container for the length of the call, since showing pages runs code of other
        // objects that might drop their last reference to it.
        Ref<UIViewController> keep(t);
        // Until the content is built the request is queued. The queued block holds both sides
        // weakly, so waiting keeps neither the container nor the window alive, and the request
        // lapses if one of them is gone. Otherwise it starts again from openController:closure:
        // with the closure the queue hands back.
        if (state.waiting()) {
            Weak<T> self(t);
            Weak<UIViewController> other(window);
            state.defer(closure, [self, other](brindle_closure_t *c) {
                Ref<T> s = self.lock();
                Ref<UIViewController> w = other.lock();
                if (s && w) s->openController_closure(w, c);
            });
            return;
        }
        if (std::find(t->pages.begin(), t->pages.end(), Ref<UIViewController>(window)) == t->pages.end()) {
            // The addition is made on a copy and passed through setViewControllers, so list, shown
            // page and titles are rebuilt together. With pages A and B, opening C sets A, B, C,
            // which shows the remembered choice first; the selection below then moves to C.
            std::vector<Ref<UIViewController>> more = t->pages;
            more.emplace_back(window);
            t->setViewControllers(array_of(more));
        }
        // Selected without animation, whether the window was just added or was already a page.
        t->setSelectedViewController_animated_closure(window, NO, closure);
    }

    // Answers the page one step before or after the given one. Null tells the platform that there
    // is nothing further that way: with three pages, index 2 plus 1 gives 3, which is past the
    // end, and index 0 minus 1 gives -1. A page outside the list, such as the blank one, has no
    // neighbours.
    static Ref<UIViewController> neighbour(T *t, UIViewController *page, int step) {
        auto it = std::find(t->pages.begin(), t->pages.end(), Ref<UIViewController>(page));
        if (it == t->pages.end()) return nullptr;
        const long i = long(it - t->pages.begin()) + step;
        return i >= 0 && size_t(i) < t->pages.size() ? t->pages[size_t(i)] : nullptr;
    }

    // The keys both containers take; false for any other.
    static bool setKey(T *t, NSObject *value, const std::string &k) {
        auto *number = dynamic_cast<NSNumber *>(value);
        // The object ID and the index are two ways to name the same choice, so setting one clears
        // the other. A value that is not a number clears both.
        if (k == "selectedItemObjectID" || k == "selectedItemIndex") {
            t->choice.objectID = k == "selectedItemObjectID" ? Ref<NSNumber>(number) : nullptr;
            t->choice.index = k == "selectedItemIndex" ? Ref<NSNumber>(number) : nullptr;
            // With pages present the choice takes effect at once; without them it is just
            // remembered for setPages. A negative index is raised to 0, so -3 selects the first
            // page, while an object ID or a cleared choice is resolved again by pick.
            if (!t->pages.empty()) {
                if (k == "selectedItemIndex" && number)
                    t->setSelectedIndex(NSUInteger(std::max<long>(0, number->integerValue())));
                else
                    show(t, t->pages[t->choice.pick(t->pages)],
                         UIPageViewControllerNavigationDirectionForward, NO);
            }
            return true;
        }
        // A value that is not a number counts as false. The shown page's titles are followed first
        // and the custom texts applied after them, so the custom ones have the last word.
        if (k == "inheritsTitle" || k == "inheritsNavItemPrompt") {
            (k == "inheritsTitle" ? t->titles.inheritsTitle : t->titles.inheritsPrompt) =
                number && number->boolValue();
            t->titles.follow(shown_page(t), t->navigationItem());
            t->titles.applyCustom(t->navigationItem());
            return true;
        }
        // A value that is not a string leaves the earlier text in place, yet the key still counts
        // as handled and does not reach the property helper.
        if (k == "customTitle" || k == "customNavItemPrompt") {
            if (auto *text = dynamic_cast<NSString *>(value)) {
                (k == "customTitle" ? t->titles.customTitle : t->titles.customPrompt) = text;
                t->titles.applyCustom(t->navigationItem());
            }
            return true;
        }
        // Tells the caller that the key is not a shared one, so that it can pass it on to the
        // property helper.
        return false;
    }

    // Reads the shared keys that have a plain value here. Null means not handled, and the caller
    // then asks the property helper; the selection keys and custom texts take that way too.
    static Ref<NSObject> key(T *t, const std::string &k) {
        if (k == "inheritsTitle") return NSNumber::numberWithBool(t->titles.inheritsTitle);
        if (k == "inheritsNavItemPrompt") return NSNumber::numberWithBool(t->titles.inheritsPrompt);
        if (k == "navigationOrientation") return NSNumber::numberWithInteger(t->navigationOrientation());
        return nullptr;
    }
};

// Builds a new dictionary on each call, so a caller can change its copy without affecting other
// containers. The two entries are the creation arguments that page_init_keys names.
Ref<NSMutableDictionary> page_defaults() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithInt(0), "navigationOrientation"_ns);
    d->setObject_forKey(NSDictionary::dictionary(), "options"_ns);
    return d;
}

Ref<NSArray> page_init_keys() {
    // The order must match initWithNavigationOrientationNumber:options:, orientation first and
    // options second. The array is built once and shared by both containers.
    static Ref<NSArray> keys = NSArray::arrayWithObjects({"navigationOrientation"_ns, "options"_ns});
    return keys;
}

template <class T> void register_paging(pavo::objc::ClassBuilder<T> &b) {
    // Members are taken through T, so each container registers its own implementation under the
    // same selectors. A selector left out here cannot be found through the runtime, which is how
    // the platform and the proxy reach the data source and delegate methods.
    b.method("init", &T::init)
        .method("initWithNavigationOrientationNumber:options:",
                &T::initWithNavigationOrientationNumber_options)
        .classMethod("defaultProperties", &T::defaultProperties)
        .classMethod("classInitSelector", &T::classInitSelector)
        .classMethod("classInitArgsProperties", &T::classInitArgsProperties);
    T::registerGeometry(b);
    T::registerOpenMembers(b);
    T::registerStatusBar(b);
    // The template keyword before protocol is required because the builder's type depends on T;
    // without it the angle bracket would be parsed as a comparison.
    b.property("windows", &T::windows, &T::setWindows)
        .method("showViewController:sender:", &T::showViewController_sender)
        .property("selectedIndex", &T::selectedIndex, &T::setSelectedIndex)
        .method("setSelectedIndex:animated:closure:", &T::setSelectedIndex_animated_closure)
        .method("setSelectedViewController:animated:closure:", &T::setSelectedViewController_animated_closure)
        .method("pageViewController:viewControllerBeforeViewController:",
                &T::pageViewController_viewControllerBeforeViewController)
        .method("pageViewController:viewControllerAfterViewController:",
                &T::pageViewController_viewControllerAfterViewController)
        .method("pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:",
                &T::pageViewController_didFinishAnimating_previousViewControllers_transitionCompleted)
        .template protocol<PAVORuntimeInstanceProtocol>()
        .template protocol<PAVONavigationProtocol>();
}

// What scripts reach of both page containers, then each one's own.
std::vector<pavo::objc::ExposedMember> paging_surface(std::vector<pavo::objc::ExposedMember> own) {
    auto key = [](const char *name, const char *encoding) {
        return pavo::objc::ExposedMember::key(name, encoding);
    };
    // Plain names refer to members the classes have. Entries made with key have no registered
    // accessor and are handled by name in Paging::setKey, so they carry their own type encoding.
    std::vector<pavo::objc::ExposedMember> members = {
        "frame",
        "bounds",
        "center",
        "runtimeInstance",
        "open:",
        "openIn:closure:",
        "openController:closure:",
        "selectedViewController",
        "showViewController:sender:",
        "windows",
        "selectedIndex",
        "setSelectedIndex:animated:closure:",
        "setSelectedViewController:animated:closure:",
        "statusBarVisibility",
        "statusBarStyle",
        "statusBarManagedByWindows",
        "navigationOrientation",
        key("selectedItemObjectID", "@\"NSNumber\""),
        key("selectedItemIndex", "@\"NSNumber\""),
        key("inheritsTitle", "B"),
        key("customTitle", "@\"NSString\""),
        key("inheritsNavItemPrompt", "B"),
        key("customNavItemPrompt", "@\"NSString\""),
    };
    // A container's own members follow the shared ones, so both classes present the same leading
    // list.
    members.insert(members.end(), own.begin(), own.end());
    return members;
}

} // namespace

// ---- page curl ----

void PAVOPageCurlViewController::registerClass(pavo::objc::ClassBuilder<PAVOPageCurlViewController> &b) {
    register_paging(b);
    b.exposed("", paging_surface({}));
}

// Goes through the full initialiser, so a container made this way also gets its data source,
// delegate and presentation style. The orientation is 0 and there are no options.
Ref<NSObject> PAVOPageCurlViewController::init() {
    return initWithTransitionStyle_navigationOrientation_options(UIPageViewControllerTransitionStylePageCurl,
                                                                 0, nullptr);
}

// The creation path used with the project's properties. The transition style is fixed by the
// class, and a missing orientation counts as 0.
Ref<PAVOPageCurlViewController>
PAVOPageCurlViewController::initWithNavigationOrientationNumber_options(NSNumber *orientation,
                                                                        NSDictionary *options) {
    initWithTransitionStyle_navigationOrientation_options(
        UIPageViewControllerTransitionStylePageCurl, orientation ? orientation->integerValue() : 0, options);
    return Ref<PAVOPageCurlViewController>(this);
}

// The container is its own data source and delegate, so a page turn asks it for the neighbour and
// reports back to it. Both are set after the platform initialiser has run, on an object that is
// ready to take them.
Ref<UIPageViewController> PAVOPageCurlViewController::initWithTransitionStyle_navigationOrientation_options(
    NSInteger style, NSInteger orientation, NSDictionary *options) {
    UIPageViewController::initWithTransitionStyle_navigationOrientation_options(style, orientation, options);
    UIPageViewController::setDataSource(this);
    UIPageViewController::setDelegate(this);
    UIViewController::setModalPresentationStyle(UIModalPresentationFullScreen);
    return Ref<UIPageViewController>(this);
}

Ref<NSMutableDictionary> PAVOPageCurlViewController::defaultProperties() {
    return page_defaults();
}

Ref<NSArray> PAVOPageCurlViewController::classInitArgsProperties() {
    return page_init_keys();
}

void PAVOPageCurlViewController::openController_closure(UIViewController *controller,
                                                        brindle_closure_t *closure) {
    Paging<PAVOPageCurlViewController>::open(this, state_, controller, closure);
}

Ref<UIViewController> PAVOPageCurlViewController::selectedViewController() {
    return shown_page(this);
}

Ref<NSArray> PAVOPageCurlViewController::windows() const {
    return array_of(pages);
}

// Takes the full list of pages, not just the visible one; what the platform shows is set by the
// four-argument method below.
void PAVOPageCurlViewController::setViewControllers(NSArray *windows) {
    Paging<PAVOPageCurlViewController>::setPages(this, windows);
}

void PAVOPageCurlViewController::setSelectedIndex_animated_closure(NSUInteger index, BOOL animated,
                                                                   brindle_closure_t *closure) {
    // An index past the end and the index already shown are ignored, along with their closures.
    // While the blank page is up indexOf gives NSNotFound, which equals no valid index, so each
    // page can still be selected.
    if (index >= pages.size() || index == indexOf(this)) return;
    setSelectedViewController_animated_closure(pages[index], animated, closure);
}

void PAVOPageCurlViewController::setSelectedViewController_animated_closure(UIViewController *window,
                                                                            BOOL animated,
                                                                            brindle_closure_t *closure) {
    // The -1 stands for no dots, so the length of a jump is measured from the page that is shown.
    Paging<PAVOPageCurlViewController>::select(this, window, animated, closure, -1);
}

void PAVOPageCurlViewController::setViewControllers_direction_animated_completion(NSArray *controllers,
                                                                                  NSInteger direction,
                                                                                  BOOL animated,
                                                                                  Completion completion) {
    // The platform call comes first, so observers that read the selection on notification see the
    // new page. They are told as soon as the call returns, not when an animated turn ends.
    UIPageViewController::setViewControllers_direction_animated_completion(controllers, direction, animated,
                                                                           std::move(completion));
    willChange("selectedIndex");
    didChange("selectedIndex");
}

Ref<UIViewController>
PAVOPageCurlViewController::pageViewController_viewControllerBeforeViewController(UIPageViewController *,
                                                                                  UIViewController *page) {
    return Paging<PAVOPageCurlViewController>::neighbour(this, page, -1);
}

Ref<UIViewController>
PAVOPageCurlViewController::pageViewController_viewControllerAfterViewController(UIPageViewController *,
                                                                                 UIViewController *page) {
    return Paging<PAVOPageCurlViewController>::neighbour(this, page, 1);
}

void PAVOPageCurlViewController::
    pageViewController_didFinishAnimating_previousViewControllers_transitionCompleted(UIPageViewController *,
                                                                                      BOOL, NSArray *, BOOL) {
    // A turn made by hand does not pass through setViewControllers, so titles and observers are
    // brought up to date here. The flags are not needed: the shown page is read afresh, and after
    // a cancelled turn that is the page it fell back to.
    titles.follow(shown_page(this), navigationItem());
    willChange("selectedIndex");
    didChange("selectedIndex");
}

Ref<NSObject> PAVOPageCurlViewController::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : "";
    // Names are tried from the most specific outwards: the orientation mask in the container's
    // state, then the shared paging keys, then the property helper for the rest.
    if (k == "supportedInterfaceOrientations")
        return NSNumber::numberWithUnsignedLongLong(state_.orientations);
    if (Ref<NSObject> v = Paging<PAVOPageCurlViewController>::key(this, k)) return v;
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOPageCurlViewController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    auto *number = dynamic_cast<NSNumber *>(value);
    if (k == "navigationOrientation") {
        // A vertical book exists: the orientation changes here.
        setNavigationOrientation(number ? number->integerValue() : 0);
        return;
    }
    // A value that is not a number stores an empty mask of 0.
    if (k == "supportedInterfaceOrientations") {
        state_.orientations = number ? NSUInteger(number->unsignedLongLongValue()) : 0;
        return;
    }
    if (Paging<PAVOPageCurlViewController>::setKey(this, value, k)) return;
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

// ---- the page view controller with dots of its own ----

namespace {
// Stands between the platform and the real data source and delegate: it
// forwards the neighbour questions and the delegate calls, and answers
// neither presentation question.
class PAVOCustomPageViewControllerDataSourceAndDelegate : public NSObject {
    // The container's proxy_ owns this object, while it refers back to the container as its owner.
    // All its references are weak, which avoids a cycle, above all when the container is its own
    // data source and delegate.
    PAVO_OBJC_CLASS(PAVOCustomPageViewControllerDataSourceAndDelegate, NSObject)
  public:
    PAVOCustomPageViewControllerDataSourceAndDelegate() = default;
    Weak<NSObject> dataSource, delegate;
    Weak<PAVOCustomPageViewController> owner;
    static void
    registerClass(pavo::objc::ClassBuilder<PAVOCustomPageViewControllerDataSourceAndDelegate> &b) {
        using P = PAVOCustomPageViewControllerDataSourceAndDelegate;
        // The platform draws its own page indicator when a data source answers both presentation
        // selectors. Neither is registered here, so the indicator stays away and does not double
        // the dots made by resetPageControl.
        b.method("pageViewController:viewControllerBeforeViewController:", &P::before)
            .method("pageViewController:viewControllerAfterViewController:", &P::after)
            .method("pageViewController:willTransitionToViewControllers:", &P::will)
            .method("pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:",
                    &P::did);
    }
    // Forwards one neighbour question to the real data source. A data source that is gone or lacks
    // the method, and an answer that is not a view controller, all give null, which the platform
    // reads as no page on that side.
    Ref<UIViewController> ask(const char *selector, UIPageViewController *pvc, UIViewController *page) {
        Ref<NSObject> d = dataSource.lock();
        if (!d || !d->respondsToSelector(SEL(selector))) return nullptr;
        Ref<NSObject> got = pavo::objc::send<Ref<NSObject>>(
            d.get(), SEL(selector), static_cast<NSObject *>(pvc), static_cast<NSObject *>(page));
        return Ref<UIViewController>(dynamic_cast<UIViewController *>(got.get()));
    }
    Ref<UIViewController> before(UIPageViewController *p, UIViewController *page) {
        return ask("pageViewController:viewControllerBeforeViewController:", p, page);
    }
    Ref<UIViewController> after(UIPageViewController *p, UIViewController *page) {
        return ask("pageViewController:viewControllerAfterViewController:", p, page);
    }
    // The dots are refreshed before the delegate hears of the transition, so a delegate that looks
    // at them finds them up to date. A delegate without the method is passed over, but the refresh
    // still happens.
    void will(UIPageViewController *p, NSArray *pages) {
        if (Ref<PAVOCustomPageViewController> o = owner.lock()) o->resetPageControl();
        Ref<NSObject> d = delegate.lock();
        const SEL sel("pageViewController:willTransitionToViewControllers:");
        if (d && d->respondsToSelector(sel))
            pavo::objc::send(d.get(), sel, static_cast<NSObject *>(p), pages);
    }
    // The same order at the end of a swipe: dots first, then the delegate with its arguments
    // unchanged. The dots catch up with the new page here, because a swipe does not call
    // setViewControllers.
    void did(UIPageViewController *p, BOOL finished, NSArray *previous, BOOL completed) {
        if (Ref<PAVOCustomPageViewController> o = owner.lock()) o->resetPageControl();
        Ref<NSObject> d = delegate.lock();
        const SEL sel("pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:");
        if (d && d->respondsToSelector(sel))
            pavo::objc::send(d.get(), sel, static_cast<NSObject *>(p), finished, previous, completed);
    }
};
PAVO_OBJC_REGISTER(PAVOCustomPageViewControllerDataSourceAndDelegate)

PAVOCustomPageViewControllerDataSourceAndDelegate *proxy_of(const Ref<NSObject> &p) {
    // Null when no proxy was made, which the accessors below take as the sign to use the
    // platform's own slots.
    return dynamic_cast<PAVOCustomPageViewControllerDataSourceAndDelegate *>(p.get());
}
} // namespace

void PAVOCustomPageViewController::registerClass(pavo::objc::ClassBuilder<PAVOCustomPageViewController> &b) {
    // The second selector must stay the same as the one resetPageControl gives to the dots as
    // their action.
    b.method("resetPageControl", &PAVOCustomPageViewController::resetPageControl)
        .method("pageControlValueHasChanged:", &PAVOCustomPageViewController::pageControlValueHasChanged);
}

// Picks the scroll style, so a controller made this way gets the proxy and with it the dots.
Ref<NSObject> PAVOCustomPageViewController::init() {
    return initWithTransitionStyle_navigationOrientation_options(UIPageViewControllerTransitionStyleScroll, 0,
                                                                 nullptr);
}

Ref<UIPageViewController> PAVOCustomPageViewController::initWithTransitionStyle_navigationOrientation_options(
    NSInteger style, NSInteger orientation, NSDictionary *) {
    UIPageViewController::initWithTransitionStyle_navigationOrientation_options(style, orientation, nullptr);
    // Other styles get no proxy and so no dots; the later tests of proxy_ rest on this. The
    // platform holds its data source and delegate weakly, so proxy_ is what keeps the proxy alive.
    if (style == UIPageViewControllerTransitionStyleScroll) {
        Ref<PAVOCustomPageViewControllerDataSourceAndDelegate> p =
            PAVOCustomPageViewControllerDataSourceAndDelegate::alloc();
        p->owner = this;
        proxy_ = p;
        UIPageViewController::setDataSource(p);
        UIPageViewController::setDelegate(p);
    }
    return Ref<UIPageViewController>(this);
}

// Answers the object the caller set, not the proxy in the platform's slot. resetPageControl relies
// on this, since the proxy does not answer the presentation questions.
Ref<NSObject> PAVOCustomPageViewController::dataSource() const {
    if (auto *p = proxy_of(proxy_)) return p->dataSource.lock();
    return UIPageViewController::dataSource();
}

// With a proxy in place the new object is stored there, and the platform's slot keeps pointing at
// the proxy. Whether dots are wanted depends on the data source, so they are worked out again,
// though not before the view exists; viewDidLoad covers that case.
void PAVOCustomPageViewController::setDataSource(NSObject *dataSource) {
    auto *p = proxy_of(proxy_);
    if (!p) {
        UIPageViewController::setDataSource(dataSource);
        return;
    }
    p->dataSource = dataSource;
    if (isViewLoaded()) resetPageControl();
}

Ref<NSObject> PAVOCustomPageViewController::delegate() const {
    if (auto *p = proxy_of(proxy_)) return p->delegate.lock();
    return UIPageViewController::delegate();
}

// Needs no refresh of the dots, as they depend on the data source alone.
void PAVOCustomPageViewController::setDelegate(NSObject *delegate) {
    if (auto *p = proxy_of(proxy_))
        p->delegate = delegate;
    else
        UIPageViewController::setDelegate(delegate);
}

// The dots are refreshed after the platform call, so that the data source is asked for its index
// once the new page is set.
void PAVOCustomPageViewController::setViewControllers_direction_animated_completion(NSArray *controllers,
                                                                                    NSInteger direction,
                                                                                    BOOL animated,
                                                                                    Completion completion) {
    UIPageViewController::setViewControllers_direction_animated_completion(controllers, direction, animated,
                                                                           std::move(completion));
    if (proxy_) resetPageControl();
}

void PAVOCustomPageViewController::viewDidLoad() {
    UIPageViewController::viewDidLoad();
    // Refreshes asked for before the view was loaded did nothing, so the dots get their first
    // chance to appear here.
    if (proxy_) resetPageControl();
}

void PAVOCustomPageViewController::viewWillLayoutSubviews() {
    UIPageViewController::viewWillLayoutSubviews();
    // Keeps the dots in a strip 37 points high along the bottom edge: in a view 800 points high it
    // starts at 763.
    if (dots_) {
        const CGRect b = view()->bounds();
        dots_->setFrame(CGRect{{0, b.size.height - 37}, {b.size.width, 37}});
    }
}

// Brings the dots into line with the data source: creates, updates or removes them. It can be
// called at any time, and does nothing until the view is loaded or when there is no proxy.
void PAVOCustomPageViewController::resetPageControl() {
    if (!isViewLoaded() || !proxy_) return;
    Ref<NSObject> d = dataSource();
    const SEL count("presentationCountForPageViewController:"),
        index("presentationIndexForPageViewController:");
    // Both the count and the index are needed. If either is missing the dots are taken down and
    // dropped, so a later refresh that finds both answers makes a new control.
    if (!d || !d->respondsToSelector(count) || !d->respondsToSelector(index)) {
        if (dots_) dots_->removeFromSuperview();
        dots_ = nullptr;
        return;
    }
    const CGRect b = view()->bounds();
    if (!dots_) {
        dots_ = DMPageControl::alloc();
        dots_->initWithFrame(CGRect{{0, b.size.height - 37}, {b.size.width, 37}});
        dots_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        dots_->addTarget_action_forControlEvents(this, SEL("pageControlValueHasChanged:"),
                                                 UIControlEventValueChanged);
        // Gives a subclass the chance to apply stored colours and sizes to each newly made
        // control, before it is first put on screen.
        pageDotsMade();
    }
    // Adding a view that is already a subview moves it to the front, which keeps the dots above
    // page content added since.
    view()->addSubview(dots_);
    // The count is set before the index, since a page control keeps its current page within its
    // count.
    dots_->setNumberOfPages(pavo::objc::send<NSInteger>(d.get(), count, static_cast<NSObject *>(this)));
    dots_->setCurrentPage(pavo::objc::send<NSInteger>(d.get(), index, static_cast<NSObject *>(this)));
}

// Runs after a touch has moved the dots. The data source still reports the page on show, so
// comparing the two gives the direction: with page 2 shown and the dots now at 3 it goes forward.
// It moves one page at a time, and stops when both agree or no neighbour exists.
void PAVOCustomPageViewController::pageControlValueHasChanged(NSObject *) {
    Ref<NSObject> d = dataSource();
    Ref<NSArray> shown = viewControllers();
    if (!dots_ || !d || !shown || !shown->count()) return;
    const NSInteger index = pavo::objc::send<NSInteger>(
        d.get(), SEL("presentationIndexForPageViewController:"), static_cast<NSObject *>(this));
    if (dots_->currentPage() == index) return;
    const bool back = dots_->currentPage() < index;
    auto *first = dynamic_cast<UIViewController *>(shown->objectAtIndex(0));
    Ref<UIViewController> next = neighbour(first, !back);
    if (!next) return;
    // The completion may run after the container is gone, so it holds it weakly. The previous
    // pages are held strongly, because they must still be there to report.
    Weak<PAVOCustomPageViewController> weak(this);
    Ref<NSArray> previous = shown;
    // The platform does not call its delegate for changes made in code, so the completion sends
    // the message itself. It goes to the real delegate, with finished as YES and the platform's
    // flag as the completed argument.
    setViewControllers_direction_animated_completion(
        NSArray::arrayWithObjects({next.get()}),
        back ? UIPageViewControllerNavigationDirectionReverse
             : UIPageViewControllerNavigationDirectionForward,
        YES, [weak, previous](BOOL finished) {
            Ref<PAVOCustomPageViewController> self = weak.lock();
            if (!self) return;
            Ref<NSObject> del = self->delegate();
            const SEL sel(
                "pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:");
            if (del && del->respondsToSelector(sel))
                pavo::objc::send(del.get(), sel, static_cast<NSObject *>(self.get()), BOOL(YES),
                                 previous.get(), finished);
        });
}

// ---- page scroll ----

void PAVOPageScrollViewController::registerClass(pavo::objc::ClassBuilder<PAVOPageScrollViewController> &b) {
    register_paging(b);
    // resetPageControl finds these two through the runtime on the data source, which is the
    // container itself, so the dots depend on their being registered.
    b.method("presentationCountForPageViewController:",
             &PAVOPageScrollViewController::presentationCountForPageViewController)
        .method("presentationIndexForPageViewController:",
                &PAVOPageScrollViewController::presentationIndexForPageViewController)
        .property("pageControlHidden", &PAVOPageScrollViewController::pageControlHidden,
                  &PAVOPageScrollViewController::setPageControlHidden)
        .method("setPageControlIndicatorImages:",
                &PAVOPageScrollViewController::setPageControlIndicatorImages);
    auto key = [](const char *name, const char *encoding) {
        return pavo::objc::ExposedMember::key(name, encoding);
    };
    // The typed keys are not registered members; they are served by the undefined-key methods
    // below, where colours are read back as hex strings and the two sizes as doubles.
    b.exposed("", paging_surface(
                      {"pageControlHidden",
                       "setPageControlIndicatorImages:", key("pageControlBackgroundColorValue", "@"),
                       key("pageControlOnColorValue", "@"), key("pageControlOffColorValue", "@"),
                       key("pageControlIndicatorDiameter", "d"), key("pageControlIndicatorSpace", "d")}));
}

Ref<NSObject> PAVOPageScrollViewController::init() {
    return initWithTransitionStyle_navigationOrientation_options(UIPageViewControllerTransitionStyleScroll, 0,
                                                                 nullptr);
}

// As in the curl container, the style is fixed by the class and a missing orientation counts as 0.
Ref<PAVOPageScrollViewController>
PAVOPageScrollViewController::initWithNavigationOrientationNumber_options(NSNumber *orientation,
                                                                          NSDictionary *options) {
    initWithTransitionStyle_navigationOrientation_options(
        UIPageViewControllerTransitionStyleScroll, orientation ? orientation->integerValue() : 0, options);
    return Ref<PAVOPageScrollViewController>(this);
}

Ref<UIPageViewController> PAVOPageScrollViewController::initWithTransitionStyle_navigationOrientation_options(
    NSInteger style, NSInteger orientation, NSDictionary *options) {
    // The base initialiser must run first, as it creates the proxy. The two setters that follow
    // then store the container in the proxy, whereas without one they would put it straight into
    // the platform's slots.
    PAVOCustomPageViewController::initWithTransitionStyle_navigationOrientation_options(style, orientation,
                                                                                        options);
    setDataSource(this);
    setDelegate(this);
    UIViewController::setModalPresentationStyle(UIModalPresentationFullScreen);
    return Ref<UIPageViewController>(this);
}

Ref<NSMutableDictionary> PAVOPageScrollViewController::defaultProperties() {
    return page_defaults();
}

Ref<NSArray> PAVOPageScrollViewController::classInitArgsProperties() {
    return page_init_keys();
}

// The answer changes with a flag, so one class can offer dots or not at run time. Denying the
// count alone is enough, because resetPageControl wants both selectors.
BOOL PAVOPageScrollViewController::respondsToSelector(SEL selector) const {
    // Hidden dots: no presentation count, so the dots go.
    if (pageControlHidden_ && selector == SEL("presentationCountForPageViewController:")) return NO;
    return PAVOCustomPageViewController::respondsToSelector(selector);
}

void PAVOPageScrollViewController::setPageControlHidden(BOOL hidden) {
    pageControlHidden_ = hidden;
    // Setting the same data source again is what makes the dots be worked out anew, and so appear
    // or vanish at once. Before the view is loaded the flag simply waits for viewDidLoad.
    setDataSource(this);
}

void PAVOPageScrollViewController::setPageControlIndicatorImages(NSArray *list) {
    // The list is kept as well as applied, because the dots may not exist yet or may be made again
    // later.
    indicatorImages_ = list;
    applyIndicatorImages();
}

void PAVOPageScrollViewController::applyIndicatorImages() {
    if (!dots_ || !indicatorImages_) return;
    // The position in the list is the page index. An entry that is not a dictionary is skipped and
    // leaves that page's dot as it is, while a dictionary without an image ID passes a null image
    // for its page.
    for (NSUInteger i = 0; i < indicatorImages_->count(); i++) {
        auto *entry = dynamic_cast<NSDictionary *>(indicatorImages_->objectAtIndex(i));
        if (!entry) continue;
        NSObject *id = entry->objectForKey("pageControlIndicatorImageId"_ns.get());
        Ref<UIImage> image =
            id ? UIImage_MKProject::imageWithNumberID_runtime(id, runtimeInstance().get()) : nullptr;
        dots_->setImage_forPageIndex(image, NSInteger(i));
    }
}

// Carries over what was set while no dots existed. The two colour flags tell a colour that was
// never set from one set to null, and a negative size leaves the control's own value alone; 0
// counts as set.
void PAVOPageScrollViewController::pageDotsMade() {
    if (!dots_) return;
    if (dotsBackground_) dots_->setBackgroundColor(dotsBackground_.get());
    if (dotsOnSet_) dots_->setOnColor(dotsOn_.get());
    if (dotsOffSet_) dots_->setOffColor(dotsOff_.get());
    if (dotsDiameter_ >= 0) dots_->setIndicatorDiameter(dotsDiameter_);
    if (dotsSpace_ >= 0) dots_->setIndicatorSpace(dotsSpace_);
}

void PAVOPageScrollViewController::viewDidLoad() {
    PAVOCustomPageViewController::viewDidLoad();
    // The base call may just have made the dots, and the images can be applied only once they
    // exist.
    applyIndicatorImages();
}

void PAVOPageScrollViewController::openController_closure(UIViewController *controller,
                                                          brindle_closure_t *closure) {
    Paging<PAVOPageScrollViewController>::open(this, state_, controller, closure);
}

Ref<UIViewController> PAVOPageScrollViewController::selectedViewController() {
    Ref<UIViewController> shown = shown_page(this);
    return std::find(pages.begin(), pages.end(), shown) == pages.end() ? nullptr : shown;
}

Ref<NSArray> PAVOPageScrollViewController::windows() const {
    return array_of(pages);
}

void PAVOPageScrollViewController::setViewControllers(NSArray *windows) {
    Paging<PAVOPageScrollViewController>::setPages(this, windows);
}

void PAVOPageScrollViewController::setSelectedIndex_animated_closure(NSUInteger index, BOOL animated,
                                                                     brindle_closure_t *closure) {
    // The same guard as in the curl container: an index past the end or already shown changes
    // nothing.
    if (index >= pages.size() || index == indexOf(this)) return;
    setSelectedViewController_animated_closure(pages[index], animated, closure);
}

void PAVOPageScrollViewController::setSelectedViewController_animated_closure(UIViewController *window,
                                                                              BOOL animated,
                                                                              brindle_closure_t *closure) {
    // The length of a jump is measured from the dot that is current before the change, or from 0
    // when there are no dots.
    Paging<PAVOPageScrollViewController>::select(this, window, animated, closure,
                                                 dots_ ? long(dots_->currentPage()) : 0);
}

void PAVOPageScrollViewController::setViewControllers_direction_animated_completion(NSArray *controllers,
                                                                                    NSInteger direction,
                                                                                    BOOL animated,
                                                                                    Completion completion) {
    // The base method moves the dots as well, so observers of selectedIndex are told after both
    // the page and the dots have changed.
    PAVOCustomPageViewController::setViewControllers_direction_animated_completion(
        controllers, direction, animated, std::move(completion));
    willChange("selectedIndex");
    didChange("selectedIndex");
}

NSInteger PAVOPageScrollViewController::presentationIndexForPageViewController(UIPageViewController *) {
    // resetPageControl asks for the index after setting the page count, so the images are put back
    // on each refresh, including the first one after the dots were made. The blank page has no
    // index and reports 0.
    applyIndicatorImages();
    const NSUInteger i = indexOf(this);
    return i == NSUInteger(NSNotFound) ? 0 : NSInteger(i);
}

Ref<UIViewController>
PAVOPageScrollViewController::pageViewController_viewControllerBeforeViewController(UIPageViewController *,
                                                                                    UIViewController *page) {
    return Paging<PAVOPageScrollViewController>::neighbour(this, page, -1);
}

Ref<UIViewController>
PAVOPageScrollViewController::pageViewController_viewControllerAfterViewController(UIPageViewController *,
                                                                                   UIViewController *page) {
    return Paging<PAVOPageScrollViewController>::neighbour(this, page, 1);
}

void PAVOPageScrollViewController::
    pageViewController_didFinishAnimating_previousViewControllers_transitionCompleted(UIPageViewController *,
                                                                                      BOOL, NSArray *, BOOL) {
    // Reached through the proxy after a swipe, and from the completion of a change made with the
    // dots, so titles and observers are updated the same way for both.
    titles.follow(shown_page(this), navigationItem());
    willChange("selectedIndex");
    didChange("selectedIndex");
}

Ref<NSObject> PAVOPageScrollViewController::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : "";
    // Colours are read back as hex strings, or as null when there is none.
    auto hex = [](UIColor *c) { return c ? Ref<NSObject>(UIColor_PAVOKit::hexString(c, YES)) : nullptr; };
    if (k == "supportedInterfaceOrientations")
        return NSNumber::numberWithUnsignedLongLong(state_.orientations);
    // The two dot colours come from the control while it exists and otherwise from the stored
    // value. The background goes the other way round: the stored colour wins, and the control is
    // asked only when none was stored.
    if (k == "pageControlOnColorValue") return dots_ ? hex(dots_->onColor()) : hex(dotsOn_.get());
    if (k == "pageControlOffColorValue") return dots_ ? hex(dots_->offColor()) : hex(dotsOff_.get());
    if (k == "pageControlBackgroundColorValue")
        return hex(dotsBackground_ ? dotsBackground_.get()
                   : dots_         ? dots_->backgroundColor().get()
                                   : nullptr);
    // Without a control, a size that was never set is stored as a negative number and reads as 0:
    // the larger of 0.0 and -1 is 0.
    if (k == "pageControlIndicatorDiameter")
        return NSNumber::numberWithDouble(dots_ ? dots_->indicatorDiameter() : std::max(0.0, dotsDiameter_));
    if (k == "pageControlIndicatorSpace")
        return NSNumber::numberWithDouble(dots_ ? dots_->indicatorSpace() : std::max(0.0, dotsSpace_));
    if (Ref<NSObject> v = Paging<PAVOPageScrollViewController>::key(this, k)) return v;
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOPageScrollViewController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    auto *number = dynamic_cast<NSNumber *>(value);
    if (k == "navigationOrientation") return; // fixed at creation
    if (k == "supportedInterfaceOrientations") {
        state_.orientations = number ? NSUInteger(number->unsignedLongLongValue()) : 0;
        return;
    }
    if (k == "pageControlBackgroundColorValue" || k == "pageControlOnColorValue" ||
        k == "pageControlOffColorValue") {
        // The colour is stored before any control is touched, so it outlives dots that are taken
        // down and is applied again by pageDotsMade. The flags are raised even when the value
        // gives no colour.
        Ref<UIColor> c = UIColor_PAVOKit::colorWithValue_runtime(value, nullptr);
        if (k == "pageControlBackgroundColorValue") dotsBackground_ = c;
        if (k == "pageControlOnColorValue") {
            dotsOn_ = c;
            dotsOnSet_ = true;
        }
        if (k == "pageControlOffColorValue") {
            dotsOff_ = c;
            dotsOffSet_ = true;
        }
        // Dots already on screen take the new colour at once.
        if (dots_) {
            if (k == "pageControlBackgroundColorValue")
                dots_->setBackgroundColor(c);
            else if (k == "pageControlOnColorValue")
                dots_->setOnColor(c);
            else
                dots_->setOffColor(c);
        }
        return;
    }
    if (k == "pageControlIndicatorDiameter" || k == "pageControlIndicatorSpace") {
        // Sizes are rounded to whole points, so 6.6 becomes 7. A value that is not a number gives
        // 0, which counts as a size that was set and is applied to dots made later.
        const double v = number ? std::round(double(number->floatValue())) : 0;
        (k == "pageControlIndicatorDiameter" ? dotsDiameter_ : dotsSpace_) = v;
        if (dots_) {
            if (k == "pageControlIndicatorDiameter")
                dots_->setIndicatorDiameter(v);
            else
                dots_->setIndicatorSpace(v);
        }
        return;
    }
    // The shared paging keys come after the container's own, and whatever neither takes goes to
    // the property helper.
    if (Paging<PAVOPageScrollViewController>::setKey(this, value, k)) return;
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}
