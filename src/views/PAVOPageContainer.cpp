/*
 * Hosts a page view controller inside a plain view and feeds it pages filled from the rows of a
 * bound data set. Changes of style, colour or data ask list_ for a reload; its callback,
 * rebuildPages, replaces the controller, queues the old pages and shows the stored selection.
 * Controller callbacks and programmatic jumps both get their pages from viewControllerForIndex,
 * which takes a loaded, queued or new page and refills it. A page's tag carries its index, which
 * the index getter, event forwarding and requeueing rely on. After a turn or jump, distant pages
 * leave loaded_ and observers of the index are told.
 */
#include "views/PAVOPageContainer.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "kit/DMObserver.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "project/MKObjectIDValue.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectCustomView.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOListCellSupport.h"
#include "views/PAVOPageContainerPaging.h"
#include "views/UIView_PAVOViews.h"

#include <string>

PAVO_OBJC_REGISTER(PAVOPageContainer)

namespace {

// Gives null when there is no current project or it is not an MKProject, so callers test the
// result first.
Ref<MKProject> pagesRunningProject() {
    Ref<NSObject> p = pavo::bridge::currentProject();
    return Ref<MKProject>(dynamic_cast<MKProject *>(p.get()));
}

// A null or untagged page counts as index 0, so the data source callbacks treat it as the first
// page.
NSInteger pageIndexOf(UIViewController *page) {
    auto *tagged = dynamic_cast<PAVOTaggedViewController *>(page);
    return tagged ? tagged->tag() : 0;
}

// The shell's page view controllers, made by name: they lie above this library.
Ref<UIPageViewController> makePageViewController(NSUInteger style, NSInteger orientation) {
    // Style 0 picks the curl controller, which gets a plain init and no orientation; any other
    // number picks the scroll controller.
    const char *name = style == 0 ? "PAVOPageCurlViewController" : "PAVOPageScrollViewController";
    Class cls = pavo::objc::classNamed(name);
    // With no class registered under the name the result is null, and the container has no
    // controller until a later reload makes one.
    if (!cls) return nullptr;
    Ref<UIPageViewController> pvc = pavo::objc::cast<UIPageViewController>(cls->alloc());
    if (!pvc) return nullptr;
    if (style == 0) {
        pvc->init();
    } else {
        pvc->initWithTransitionStyle_navigationOrientation_options(UIPageViewControllerTransitionStyleScroll,
                                                                   orientation, nullptr);
    }
    return pvc;
}

// Stored project values may be numbers or their text.
uint32_t pagesUnsignedOf(NSObject *value, uint32_t fallback) {
    // Null or an object of another class takes the fallback.
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->unsignedIntValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->unsignedIntValue();
    return fallback;
}

const SEL kPagesReloadIfNeeded("reloadIfNeeded:");

} // namespace

// The strings are looked up at run time, so they must agree with the code that uses them:
// classInitSelector returns "initWithNavigationStyleNumber:", and willMoveToWindow cancels
// "reloadIfNeeded:". Keys such as "selectedItemIndex", "CLASS_TEMPLATE_ID" and
// "navigationOrientation" are not registered here and are handled in setValue_forUndefinedKey.
void PAVOPageContainer::registerClass(pavo::objc::ClassBuilder<PAVOPageContainer> &b) {
    using P = PAVOPageContainer;
    b.classMethod("classInitSelector", &P::classInitSelector)
        .classMethod("classInitArgsProperties", &P::classInitArgsProperties)
        .classMethod("initialLoadableProperties", &P::initialLoadableProperties)
        .classMethod("defaultProperties", &P::defaultProperties)
        .method("initWithNavigationStyle:", &P::initWithNavigationStyle)
        .method("initWithNavigationStyleNumber:", &P::initWithNavigationStyleNumber)
        .method("autoRespawnProperties", &P::autoRespawnProperties)
        .property("runtimeInstance", &P::runtimeInstance, &P::setRuntimeInstance, "&")
        .property("dataSet", &P::dataSet, &P::setDataSet, "&,N")
        .property("dataSetID", &P::dataSetID, &P::setDataSetID, "N")
        .property("dataSetKeyPath", &P::dataSetKeyPath, &P::setDataSetKeyPath, "C,N")
        .property("navigationStyle", &P::navigationStyle, &P::setNavigationStyle, "N")
        .property("selectedIndex", &P::selectedIndex, &P::setSelectedIndex, "N")
        .readonlyProperty("selectedPage", &P::selectedPage, "N")
        .property("customView", &P::customView, &P::setCustomView, "&,N")
        .property("subnodes", &P::subnodes, &P::setSubnodes, "&,N")
        .readonlyProperty("templateViewID", &P::templateViewID, "N")
        .readonlyProperty("pageViewController", &P::pageViewController, "N")
        .method("goToPageAtIndex:animated:", &P::goToPageAtIndex_animated)
        .method("addDataSetTargetAction", &P::addDataSetTargetAction)
        .method("removeDataSetTargetAction", &P::removeDataSetTargetAction)
        .method("executeEvent:arg:view:", &P::executeEvent_arg_view)
        .method("brindleBlacken", &P::brindleBlacken)
        .method("setNeedsToReload", &P::setNeedsToReload)
        .method("reloadIfNeeded:", &P::reloadIfNeeded)
        .method("reload:", &P::reload)
        .method("dataSetNewDataAction:value:", &P::dataSetNewDataAction_value)
        .method("dataSetCompletedAction:", &P::dataSetCompletedAction)
        .method("dataSetUpdatedDataAction:indexPath:", &P::dataSetUpdatedDataAction_indexPath)
        .method("pageViewController:viewControllerBeforeViewController:",
                &P::pageViewController_viewControllerBeforeViewController)
        .method("pageViewController:viewControllerAfterViewController:",
                &P::pageViewController_viewControllerAfterViewController)
        .method("presentationCountForPageViewController:", &P::presentationCountForPageViewController)
        .method("presentationIndexForPageViewController:", &P::presentationIndexForPageViewController)
        .method("pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:",
                &P::pageViewController_didFinishAnimating_previousViewControllers_transitionCompleted)
        .protocol<PAVOIDEProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("PageContainer",
                 {"initWithNavigationStyle:", "runtimeInstance", "dataSet", "dataSetID", "dataSetKeyPath",
                  "navigationStyle", "selectedIndex", "selectedPage", "customView", "subnodes",
                  "goToPageAtIndex:animated:", "reload:", "setNeedsToReload"});
}

// Names the one value needed at construction, matching the single argument of
// initWithNavigationStyleNumber. The array is made once and shared with initialLoadableProperties.
Ref<NSArray> PAVOPageContainer::classInitArgsProperties() {
    static Ref<NSArray> keys = NSArray::arrayWithObjects({"navigationStyle"_ns});
    return keys;
}

Ref<NSArray> PAVOPageContainer::initialLoadableProperties() {
    return classInitArgsProperties();
}

// Builds a new dictionary on each call, so a caller can change its copy without altering later
// defaults. Style 1 means the scroll controller.
Ref<NSMutableDictionary> PAVOPageContainer::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithInt(1), "navigationStyle"_ns);
    d->setObject_forKey(pavo::views::defaultFrame(300, 250), pavo::views::frameKey());
    d->setObject_forKey("FFFFFFFF"_ns, "backgroundObject"_ns);
    d->setObject_forKey(NSNumber::numberWithUnsignedInt(0xFFFFFFFF), "dataSetID"_ns);
    return d;
}

Ref<PAVOPageContainer> PAVOPageContainer::initWithNavigationStyle(NSUInteger style) {
    if (!UIView::initWithFrame(CGRectZero)) return nullptr;
    setOpaque(NO);
    // setValue_forUndefinedKey writes into this dictionary without testing it, so it has to exist
    // before keys arrive.
    pvcProperties_ = NSMutableDictionary::dictionary();
    templateViewID_ = pavo::views::kNoCellTemplate;
    // No controller exists yet, so this call stores the style, flags it as changed and requests
    // the first reload.
    setNavigationStyle(style);
    return Ref<PAVOPageContainer>(this);
}

Ref<PAVOPageContainer> PAVOPageContainer::initWithNavigationStyleNumber(NSObject *style) {
    auto *n = dynamic_cast<NSNumber *>(style);
    // Anything that is not a number, null included, gives style 1, the same default as init.
    return initWithNavigationStyle(n ? NSUInteger(n->unsignedLongValue()) : 1);
}

// Reading the answer clears the flag, so a second call without a new style change returns null.
Ref<NSSet> PAVOPageContainer::autoRespawnProperties() {
    if (!styleChanged_) return nullptr;
    styleChanged_ = NO;
    return NSSet::setWithObjects({"navigationStyle"_ns.get()});
}

// ---- the list contract ----

void PAVOPageContainer::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // The extra reference keeps the container alive while the contract swaps runtime instances,
    // even if the swap drops another reference to it.
    Ref<PAVOPageContainer> keep(this);
    list_.setRuntimeInstance(runtimeInstance, window() != nullptr);
}

void PAVOPageContainer::setDataSetKeyPath(NSString *path) {
    list_.setBaseKeyPath(path);
    setNeedsToReload();
}

void PAVOPageContainer::addDataSetTargetAction() {
    // A reload is requested only when the contract reports true, so a call that changes nothing
    // leaves the pages alone.
    if (list_.addDataSetTargetAction()) setNeedsToReload();
}

// Finds the row of an event by going from the template instance to its cell, the page set in
// viewControllerForIndex, and reading that page's tag. Without such a page the index passed on is
// 0.
void PAVOPageContainer::executeEvent_arg_view(NSString *name, void *arg, NSObject *view) {
    auto *custom = dynamic_cast<PAVOCustomView *>(view);
    Ref<NSObject> cell = custom ? custom->cell() : nullptr;
    auto *page = dynamic_cast<PAVOTaggedViewController *>(cell.get());
    list_.forwardEvent(name, arg, cell, {page ? page->tag() : 0});
}

void PAVOPageContainer::brindleBlacken() {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Before the runtime instance's container is initialised there is nothing to mark here, and
    // the subviews are skipped too.
    if (!ri || !ri->containerInited()) return;
    for (const Ref<NSObject> &v : list_.allocatedViews()) {
        auto *custom = dynamic_cast<PAVOCustomView *>(v.get());
        if (!custom) continue;
        // A page and the template instance inside it can have separate script objects, so both are
        // marked; going through the allocated views also reaches instances on queued pages outside
        // the view tree.
        if (auto *cell = dynamic_cast<PAVOCellProtocol *>(custom->cell().get()))
            list_.gray(cell->brindleInstance());
        if (Ref<PAVORuntimeInstance> cri = custom->runtimeInstance()) list_.gray(cri->instance());
    }
    UIView_PAVOViews::blackenSubviews(this);
}

// ---- pages ----

void PAVOPageContainer::setNavigationStyle(NSUInteger style) {
    // An equal style is skipped only once a controller exists. Init with style 1 equals the
    // field's initial value, and without the controller test it would return here and never
    // request the first build.
    if (pageViewController_ && style == navigationStyle_) return;
    navigationStyle_ = style;
    styleChanged_ = YES;
    setNeedsToReload();
}

// Null covers three cases: no controller, nothing shown, or a first controller that is not a
// tagged page.
Ref<PAVOTaggedViewController> PAVOPageContainer::shownPage() const {
    Ref<NSArray> shown = pageViewController_ ? pageViewController_->viewControllers() : nullptr;
    if (!shown || !shown->count()) return nullptr;
    return Ref<PAVOTaggedViewController>(dynamic_cast<PAVOTaggedViewController *>(shown->objectAtIndex(0)));
}

// The shown page's tag wins over selectedIndex_, so right after a jump this already gives the new
// index although the field may still hold the old one.
NSUInteger PAVOPageContainer::selectedIndex() const {
    Ref<NSArray> shown = pageViewController_ ? pageViewController_->viewControllers() : nullptr;
    if (!shown || !shown->count()) return selectedIndex_;
    return NSUInteger(pageIndexOf(dynamic_cast<UIViewController *>(shown->objectAtIndex(0))));
}

// Goes through key-value coding so that the work happens in the "selectedItemIndex" branch of
// setValue_forUndefinedKey, shared with values set by key.
void PAVOPageContainer::setSelectedIndex(NSUInteger index) {
    setValue_forKey(NSNumber::numberWithUnsignedLong(index), "selectedItemIndex"_ns);
}

Ref<UIView> PAVOPageContainer::selectedPage() const {
    Ref<PAVOTaggedViewController> page = shownPage();
    if (!page) return nullptr;
    // The template instance is the first subview added to a page; a page made without a template
    // has none and gives null.
    Ref<NSArray> subviews = page->view()->subviews();
    return subviews && subviews->count() ? Ref<UIView>(dynamic_cast<UIView *>(subviews->objectAtIndex(0)))
                                         : nullptr;
}

std::vector<NSInteger> PAVOPageContainer::loadedPageIndexes() const {
    std::vector<NSInteger> out;
    // The map is ordered by index, so the result is ascending.
    for (const auto &[index, page] : loaded_)
        out.push_back(index);
    return out;
}

NSInteger PAVOPageContainer::rowCount() const {
    return list_.rowCount();
}

Ref<UIViewController> PAVOPageContainer::viewControllerForIndex(NSInteger index) {
    if (index < 0) return nullptr;
    // With a data set the index must lie below the row count; without one there is a single page,
    // index 0. With 3 rows, index 3 gives null, which is how the last page ends the paging.
    if (list_.dataSet() ? index >= rowCount() : index != 0) return nullptr;
    Ref<PAVOTaggedViewController> page;
    // A loaded page is preferred so that one index never has two pages; next comes the oldest
    // queued page, and a new one is made last.
    if (auto it = loaded_.find(index); it != loaded_.end()) page = it->second;
    if (!page && !reusable_.empty()) {
        page = reusable_.front();
        reusable_.erase(reusable_.begin());
    }
    const CGRect frame = pageViewController_ ? pageViewController_->view()->bounds() : bounds();
    if (!page) {
        page = pavo::objc::cast<PAVOTaggedViewController>(PAVOTaggedViewController::alloc()->init());
        page->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // The frame is set before the template instance is added, because the instance copies its
        // own frame from this view's bounds.
        page->view()->setFrame(frame);
    }
    // A page keeps the template instance it hosts; one made before the
    // template was known gets its instance now.
    if (!page->customView()) {
        Ref<PAVORuntimeInstance> ri = runtimeInstance();
        brindle_vm *vm = ri ? ri->vm() : nullptr;
        Ref<MKProject> project = pagesRunningProject();
        auto fromProject = [&](uint32_t templateID) -> Ref<PAVOCustomView> {
            Ref<NSObject> made = project && project->controls()
                                     ? project->controls()->newInstanceOf_runtime(templateID, nullptr)
                                     : nullptr;
            return Ref<PAVOCustomView>(dynamic_cast<PAVOCustomView *>(made.get()));
        };
        // The prototype is remade when the wanted template differs from the one it was made from.
        // The pause lasts until the new view has been connected and noted with the contract.
        if (!customView_ || customView_->customViewTemplateID() != templateViewID_) {
            pavo::views::ListCollectorPause pause(vm);
            customView_ = fromProject(templateViewID_);
            if (customView_) {
                customView_->connectRuntimeInstance(ri);
                list_.noteAllocated(customView_);
            }
        }
        if (customView_ && pavo::views::isCustomViewTemplate(customView_->customViewTemplateID())) {
            pavo::views::ListCollectorPause pause(vm);
            // With a runtime instance, pages are copies of the connected prototype; without one,
            // each is made afresh from the project.
            Ref<PAVOCustomView> instance = ri ? pavo::objc::cast<PAVOCustomView>(customView_->copy())
                                              : fromProject(customView_->customViewTemplateID());
            if (instance) {
                if (Ref<PAVORuntimeInstance> iri = instance->runtimeInstance())
                    if (!iri->containerInited()) iri->initContainer(instance);
                list_.noteAllocated(instance);
                instance->setFrame(page->view()->bounds());
                page->view()->addSubview(instance);
                page->setCustomView(instance);
            }
        }
    }
    // Set again on each request: executeEvent_arg_view and brindleBlacken reach the page through
    // the instance's cell.
    if (Ref<PAVOCustomView> instance = page->customView()) {
        instance->setContainer(this);
        instance->setCell(page);
    }
    // Reused pages still carry the tag and values of their former index, so they are refilled
    // before being recorded under the new one.
    setDynamicValuesToVC(page, index);
    loaded_[index] = page;
    return page;
}

void PAVOPageContainer::setDynamicValuesToVC(PAVOTaggedViewController *page, NSInteger index) {
    page->view()->setBackgroundColor(backgroundColor());
    Ref<PAVOCustomView> instance = page->customView();
    const bool bound = list_.dataSet() != nullptr;
    if (bound && instance) {
        // A missing or non-text identifier becomes null, which also replaces the one left by a
        // reused page's former row.
        auto *identifier = dynamic_cast<NSString *>(list_.projectValueAt(index, "cellIdentifier"_ns).get());
        instance->setIdentifier(identifier);
    }
    // Done before the early return, since a page without a template instance also needs its index.
    page->setTag(index);
    if (!instance) return;
    Ref<MKProject> project = pagesRunningProject();
    if (!project || !project->customViews()) return;
    Ref<NSMutableArray> rows = project->customViews()->exposedPropertiesIn_type_onlyID(
        instance->customViewTemplateID(), MKExposedPropertyMapped, NO);
    for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
        auto *entry = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        auto *name = entry ? dynamic_cast<NSString *>(entry->objectForKey("PROPERTY_NAME"_ns)) : nullptr;
        if (!name) continue;
        // A template property "title" is looked up as "customViewProperty_title" and its value is
        // set on the instance under "title".
        Ref<NSString> key = NSString::fromUTF8("customViewProperty_" + name->utf8());
        // Without a data set the stored key path text itself is shown.
        Ref<NSObject> value = bound ? list_.projectValueAt(index, key) : list_.projectKeyPath(key);
        instance->setValue_forKey(value, name);
    }
}

void PAVOPageContainer::queueReusableViewControllers() {
    std::vector<int32_t> indexes;
    for (const auto &[index, page] : loaded_)
        indexes.push_back(int32_t(index));
    // The indexes are copied out first, since erasing from loaded_ while iterating over it would
    // invalidate the iterator. With pages 1 to 4 loaded and 4 shown, 1 and 2 move to the queue.
    for (int32_t index : pavo::views::pagesToRequeue(indexes, uint32_t(selectedIndex()))) {
        auto it = loaded_.find(index);
        if (it == loaded_.end()) continue;
        reusable_.push_back(it->second);
        loaded_.erase(it);
    }
}

void PAVOPageContainer::show(UIViewController *page, bool forward, bool animated) {
    // A null page is ignored, so the controller keeps what it shows.
    if (!pageViewController_ || !page) return;
    pageViewController_->setViewControllers_direction_animated_completion(
        NSArray::arrayWithObjects({page}),
        forward ? UIPageViewControllerNavigationDirectionForward
                : UIPageViewControllerNavigationDirectionReverse,
        animated, nullptr);
}

// Sent after the page has changed, so the getter already returns the new index when the first of
// the two calls is made.
void PAVOPageContainer::announceSelectedIndex() {
    willChangeValueForKey("selectedIndex"_ns);
    didChangeValueForKey("selectedIndex"_ns);
}

// Turns the request into one or two steps and shows each page in order. When the target is already
// current there are no steps, and observers are not notified.
void PAVOPageContainer::goToPageAtIndex_animated(NSUInteger index, BOOL animated) {
    Ref<PAVOPageContainer> hold(this);
    Ref<PAVOTaggedViewController> shown = shownPage();
    const uint32_t current = shown ? uint32_t(shown->tag()) : 0;
    std::vector<pavo::views::PageStep> steps = pavo::views::pageJumpSteps(
        current, shown != nullptr, uint32_t(index), uint64_t(rowCount()), animated);
    if (steps.empty()) return;
    for (const pavo::views::PageStep &step : steps)
        if (Ref<UIViewController> page = viewControllerForIndex(NSInteger(step.index)))
            show(page, step.forward, step.animated);
    // Has to follow the steps: the distances are measured from selectedIndex, which reads the page
    // now shown.
    queueReusableViewControllers();
    announceSelectedIndex();
}

// ---- reloads ----

void PAVOPageContainer::loadPageViewController() {
    // A view already in a superview gets no move callbacks for this swap, so the appearance calls
    // that those callbacks would send are made here by hand, around the removal and the adding.
    const bool shown = superview() != nullptr;
    if (Ref<UIPageViewController> old = std::move(pageViewController_)) {
        if (shown) old->viewWillDisappear(NO);
        old->view()->removeFromSuperview();
        if (shown) old->viewDidDisappear(NO);
    }
    pageViewController_ = makePageViewController(navigationStyle_, navigationOrientation_);
    if (!pageViewController_) return;
    try {
        // Replays the remembered keys before the view is added, so the new controller first
        // appears with its settings.
        pageViewController_->setValuesForKeysWithDictionary(pvcProperties_);
    } catch (const NSException &) {
        // A remembered key the controller refuses leaves the rest applied before it.
    }
    if (shown) pageViewController_->viewWillAppear(NO);
    UIView *pages = pageViewController_->view();
    pages->setFrame(bounds());
    pages->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(pages);
    if (shown) pageViewController_->viewDidAppear(NO);
}

void PAVOPageContainer::rebuildPages() {
    loadPageViewController();
    if (pageViewController_) {
        pageViewController_->setDataSource(this);
        pageViewController_->setDelegate(this);
    }
    // Loaded pages are queued rather than dropped, so their views are reused; clearing the map
    // also forgets indexes that the new rows may no longer have.
    for (auto &[index, page] : loaded_)
        reusable_.push_back(page);
    loaded_.clear();
    if (pageViewController_) {
        // A stored index of 5 with 3 rows falls back to 0; the field itself keeps 5.
        const NSUInteger target = selectedIndex_ < NSUInteger(rowCount()) ? selectedIndex_ : 0;
        Ref<UIViewController> page = viewControllerForIndex(NSInteger(target));
        if (!page) {
            Ref<PAVOTaggedViewController> empty =
                pavo::objc::cast<PAVOTaggedViewController>(PAVOTaggedViewController::alloc()->init());
            // Reached when a bound data set has no rows. The blank page carries the stored index,
            // so selectedIndex still reports it.
            empty->setTag(NSInteger(selectedIndex_));
            page = empty;
        }
        show(page, true, false);
    }
}

void PAVOPageContainer::dataSetUpdatedDataAction_indexPath(NSObject *, NSObject *indexPath) {
    auto *path = dynamic_cast<NSIndexPath *>(indexPath);
    // Rows live in section 0, so other sections are ignored. A row with no loaded page needs no
    // work, because queued pages are refilled when taken out.
    if (!path || path->section() >= 1) return;
    auto it = loaded_.find(path->row());
    if (it != loaded_.end()) setDynamicValuesToVC(it->second, path->row());
}

// ---- page view controller data source and delegate ----

Ref<UIViewController>
PAVOPageContainer::pageViewController_viewControllerBeforeViewController(UIPageViewController *,
                                                                         UIViewController *page) {
    const NSInteger index = pageIndexOf(page);
    return index == 0 ? nullptr : viewControllerForIndex(index - 1);
}

Ref<UIViewController>
PAVOPageContainer::pageViewController_viewControllerAfterViewController(UIPageViewController *,
                                                                        UIViewController *page) {
    const NSInteger index = pageIndexOf(page);
    // On the last of 3 pages, 2 is below 3, so index 3 is requested and viewControllerForIndex
    // answers null.
    return index < rowCount() ? viewControllerForIndex(index + 1) : nullptr;
}

NSInteger PAVOPageContainer::presentationCountForPageViewController(UIPageViewController *) {
    return rowCount();
}

NSInteger PAVOPageContainer::presentationIndexForPageViewController(UIPageViewController *) {
    return NSInteger(selectedIndex());
}

void PAVOPageContainer::pageViewController_didFinishAnimating_previousViewControllers_transitionCompleted(
    UIPageViewController *, BOOL, NSArray *, BOOL) {
    Ref<PAVOPageContainer> hold(this);
    // The index is read back from the shown page instead of the callback's arguments, and stored
    // before the event fires because the event passes it on.
    if (Ref<PAVOTaggedViewController> shown = shownPage()) selectedIndex_ = NSUInteger(shown->tag());
    queueReusableViewControllers();
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (pavo::views::hasEvent(ri, "DidSelectCell")) {
        pavo::views::ListCollectorPause pause(ri->vm());
        Ref<PAVOTaggedViewController> shown = shownPage();
        brindle_value_t cell = shown ? list_.cellInstanceValue(shown) : brindle_value_from_null();
        pavo::views::fireWithArgs(ri, this, "DidSelectCell",
                                  {cell, brindle_value_from_int(int64_t(selectedIndex_))});
    }
    announceSelectedIndex();
}

// ---- view ----

void PAVOPageContainer::setBackgroundColor(UIColor *color) {
    UIView::setBackgroundColor(color);
    // Pages copy the container's colour when they are filled, so loaded ones pick up the new
    // colour through a reload.
    setNeedsToReload();
}

void PAVOPageContainer::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "CLASS_TEMPLATE_ID") {
        // Only stored here; viewControllerForIndex compares it with the prototype's template when
        // a page still lacks an instance.
        templateViewID_ = pavo::project::objectIDOf(value, pavo::views::kNoCellTemplate);
        return;
    }
    if (k == "selectedItemIndex") {
        const NSUInteger index = pagesUnsignedOf(value, 0);
        if (index == selectedIndex_) return;
        // Stored before the jump so that, with no controller yet, the first rebuild opens on this
        // index.
        selectedIndex_ = index;
        return goToPageAtIndex_animated(index, NO);
    }
    // A key belonging to the page template leads to a refill from the project's values and is not
    // passed to the controller.
    if (customView_ && pavo::views::templateExposes(customView_->customViewTemplateID(), key))
        return setNeedsToReload();
    // A dictionary cannot hold nil, so NSNull stands in; setValuesForKeysWithDictionary turns it
    // back into nil on replay.
    pvcProperties_->setObject_forKey(value ? Ref<NSObject>(value) : Ref<NSObject>(NSNull::null()), key);
    if (pageViewController_) {
        try {
            pageViewController_->setValue_forKey(value, key);
        } catch (const NSException &) {
            // The controller refused the value; the container keeps it for the next one.
        }
    }
    if (k == "navigationOrientation") {
        // Orientation is an argument of the scroll controller's initialiser, so a change takes
        // effect through a new controller.
        navigationOrientation_ = NSInteger(pagesUnsignedOf(value, 0));
        setNeedsToReload();
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

// Asks the container's own keys first, then the controller, then the shared helper. An exception
// from the controller counts as having no value.
Ref<NSObject> PAVOPageContainer::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "CLASS_TEMPLATE_ID") return NSNumber::numberWithUnsignedInt(templateViewID_);
    if (k == "selectedItemIndex") return NSNumber::numberWithUnsignedLong(selectedIndex_);
    if (pageViewController_) {
        Ref<NSObject> v;
        try {
            v = pageViewController_->valueForKey(key);
        } catch (const NSException &) {
        }
        if (v) return v;
    }
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOPageContainer::willMoveToSuperview(UIView *superview) {
    // The controller has no parent view controller here, so the container forwards appearance
    // calls itself; this half pairs with didMoveToSuperview, and a null superview means removal.
    if (pageViewController_) {
        if (superview)
            pageViewController_->viewWillAppear(NO);
        else
            pageViewController_->viewWillDisappear(NO);
    }
    UIView::willMoveToSuperview(superview);
}

void PAVOPageContainer::didMoveToSuperview() {
    if (pageViewController_) {
        if (superview())
            pageViewController_->viewDidAppear(NO);
        else
            pageViewController_->viewDidDisappear(NO);
    }
    UIView::didMoveToSuperview();
}

void PAVOPageContainer::willMoveToWindow(UIWindow *window) {
    // Keeps the container alive until the base class call, should unregistering or cancelling
    // release the last other reference.
    Ref<PAVOPageContainer> hold(this);
    if (window) {
        addDataSetTargetAction();
        list_.initContainerOnce();
    } else {
        list_.removeDataSetTargetAction();
        // Cancels a reload still waiting, so that none runs for a container that has left its
        // window.
        DMObserver::cancelRateLimiting_withObject(this, kPagesReloadIfNeeded, nullptr);
    }
    UIView::willMoveToWindow(window);
}
