/*
 * Drives a platform table from a data set, acting as its own data source and delegate. Changes to
 * settings, templates or data mark a reload as needed; once the table is in a window, the pending
 * reload either runs the data set, whose completion asks for another reload, or redraws the rows.
 * Cells are reused or cloned from a template and filled row by row, with list_ holding the data
 * set, runtime instance and allocated views. Rows that scripts insert or delete are recorded
 * beside the data and mapped back when a row is filled.
 */
#include "views/PAVOTableView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSAttributedString.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKObjectIDValue.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectCustomView.h"
#include "project/MKProjectDataSet.h"
#include "project/UIColor_MKProject.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOImageDownloader.h"
#include "views/PAVOTableViewRowAction.h"
#include "views/UIView_PAVOViews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

PAVO_OBJC_REGISTER(PAVOTableView)

namespace {

// showImage loads a numeric ID as an image only if the project gives the object this type; an ID
// of another type clears the image.
constexpr uint32_t kImageAssetType = 20;

Ref<MKProject> tableRunningProject() {
    Ref<NSObject> p = pavo::bridge::currentProject();
    return Ref<MKProject>(dynamic_cast<MKProject *>(p.get()));
}

// Pairs in this file are section first, row second, the order in which std::pair sorts them. The
// platform's factory takes the row first, hence the swap.
Ref<NSIndexPath> pathOf(std::pair<NSInteger, NSInteger> p) {
    return NSIndexPath::indexPathForRow_inSection(p.second, p.first);
}

// The project stores numbers and flags as text ("60", "1"); scripts set numbers.
bool truthy(NSObject *value) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->boolValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->boolValue();
    return false;
}

// The fallback is for values that are neither number nor text, null included. Text goes through
// doubleValue, so text that starts with no number gives 0 and not the fallback.
double tableNumber(NSObject *value, double fallback) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->doubleValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->doubleValue();
    return fallback;
}

// "{top, left, bottom, right}", as the platform writes edge insets.
bool parseInsets(NSString *text, UIEdgeInsets *out) {
    if (!text) return false;
    double t = 0, l = 0, b = 0, r = 0;
    // All four numbers have to be read, or the caller's insets stay untouched. "{0, 20, 0, 8}"
    // gives top 0, left 20, bottom 0, right 8; "{0, 20}" yields only two and is refused.
    if (std::sscanf(text->utf8().c_str(), " {%lf ,%lf ,%lf ,%lf }", &t, &l, &b, &r) != 4) return false;
    *out = UIEdgeInsets{CGFloat(t), CGFloat(l), CGFloat(b), CGFloat(r)};
    return true;
}

// Anything that is not text, null included, empties the label. Cells are reused, so a row without
// a value would otherwise show the text of the row that had the cell before.
void showText(UILabel *label, NSObject *value) {
    if (!label) return;
    if (auto *a = dynamic_cast<NSAttributedString *>(value))
        label->setAttributedText(a);
    else if (auto *t = dynamic_cast<NSString *>(value))
        label->setText(t);
    else
        label->setText(""_ns);
}

} // namespace

// Targets and respondsToSelector name methods by these same selector strings, so rename both sides
// together. "reloadData" and "reloadTableIfNeeded:" lead to C++ methods with other names,
// reloadTableData and reloadTableIfNeededFromThrottle. A braced pair in the exposed list gives a
// selector a separate name, such as "reloadKeepSelection".
void PAVOTableView::registerClass(pavo::objc::ClassBuilder<PAVOTableView> &b) {
    b.classMethod("classInitSelector", &PAVOTableView::classInitSelector)
        .classMethod("classInitArgsProperties", &PAVOTableView::classInitArgsProperties)
        .classMethod("defaultProperties", &PAVOTableView::defaultProperties)
        .method("initWithStyle:", &PAVOTableView::initWithStyle)
        .method("initWithStyleNumber:", &PAVOTableView::initWithStyleNumber)
        .property("runtimeInstance", &PAVOTableView::runtimeInstance, &PAVOTableView::setRuntimeInstance, "&")
        .property("dataSet", &PAVOTableView::dataSet, &PAVOTableView::setDataSet, "&,N")
        .property("dataSetID", &PAVOTableView::dataSetID, &PAVOTableView::setDataSetID, "N")
        .property("cells", &PAVOTableView::cells, &PAVOTableView::setCells, "&,N")
        .property("sectionHeaderView", &PAVOTableView::sectionHeaderView,
                  &PAVOTableView::setSectionHeaderView, "&,N")
        .property("sectionFooterView", &PAVOTableView::sectionFooterView,
                  &PAVOTableView::setSectionFooterView, "&,N")
        .property("sectionDataSet", &PAVOTableView::sectionDataSet, &PAVOTableView::setSectionDataSet, "&,N")
        .method("setSectionDataSetID:", &PAVOTableView::setSectionDataSetID)
        .property("cellHeight", &PAVOTableView::cellHeight, &PAVOTableView::setCellHeight, "N")
        .property("cellAutoHeight", &PAVOTableView::cellAutoHeight, &PAVOTableView::setCellAutoHeight, "N")
        .method("addDataSetTargetAction", &PAVOTableView::addDataSetTargetAction)
        .method("removeDataSetTargetAction", &PAVOTableView::removeDataSetTargetAction)
        .method("executeEvent:arg:view:", &PAVOTableView::executeEvent_arg_view)
        .method("brindleBlacken", &PAVOTableView::brindleBlacken)
        .method("setNeedsToReloadTable", &PAVOTableView::setNeedsToReloadTable)
        .method("reloadTableIfNeeded", &PAVOTableView::reloadTableIfNeeded)
        .method("reloadTableIfNeeded:", &PAVOTableView::reloadTableIfNeededFromThrottle)
        .method("reload:", &PAVOTableView::reload)
        .method("reload:keepSelection:", &PAVOTableView::reload_keepSelection)
        .method("reloadData", &PAVOTableView::reloadTableData)
        .method("dataSetNewDataAction:value:", &PAVOTableView::dataSetNewDataAction_value)
        .method("dataSetCompletedAction:", &PAVOTableView::dataSetCompletedAction)
        .method("dataSetErrorAction:", &PAVOTableView::dataSetErrorAction)
        .method("dataSetUpdatedAction:indexPath:", &PAVOTableView::dataSetUpdatedAction_indexPath)
        .method("refreshControlEvent", &PAVOTableView::refreshControlEvent)
        .method("selectRowAtIndex:animated:scrollPosition:",
                &PAVOTableView::selectRowAtIndex_animated_scrollPosition)
        .method("deselectRowAtIndex:animated:", &PAVOTableView::deselectRowAtIndex_animated)
        .method("scrollToRowAtIndex:atScrollPosition:animated:",
                &PAVOTableView::scrollToRowAtIndex_atScrollPosition_animated)
        .method("insertRowAtIndex:content:withRowAnimation:",
                &PAVOTableView::insertRowAtIndex_content_withRowAnimation)
        .method("insertRowsAtIndexPaths:content:withRowAnimation:",
                &PAVOTableView::insertRowsAtIndexPaths_content_withRowAnimation)
        .method("insertRowsAtIndexPaths:withRowAnimation:",
                &PAVOTableView::insertRowsAtIndexPaths_withRowAnimation)
        .method("deleteRowsAtIndexPaths:withRowAnimation:",
                &PAVOTableView::deleteRowsAtIndexPaths_withRowAnimation)
        .method("deleteRowAtIndex:withRowAnimation:", &PAVOTableView::deleteRowAtIndex_withRowAnimation)
        .method("setTableHeaderView:", &PAVOTableView::setTableHeaderView)
        .method("setTableFooterView:", &PAVOTableView::setTableFooterView)
        .method("scrollViewDidScroll:", &PAVOTableView::scrollViewDidScroll)
        .method("scrollViewDidEndDragging:willDecelerate:",
                &PAVOTableView::scrollViewDidEndDragging_willDecelerate)
        .method("scrollViewDidEndDecelerating:", &PAVOTableView::scrollViewDidEndDecelerating)
        .method("tableView:viewForHeaderInSection:", &PAVOTableView::tableView_viewForHeaderInSection)
        .method("tableView:viewForFooterInSection:", &PAVOTableView::tableView_viewForFooterInSection)
        .protocol<UITableViewDataSource>()
        .protocol<UITableViewDelegate>()
        .protocol<PAVOIDEProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVODataSetProtocol>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("TableView",
                 {"initWithStyle:",
                  "runtimeInstance",
                  "dataSet",
                  "dataSetID",
                  "cells",
                  "sectionHeaderView",
                  "sectionFooterView",
                  "sectionDataSet",
                  "setSectionDataSetID:",
                  "cellHeight",
                  "cellAutoHeight",
                  "reload:",
                  {"reload:keepSelection:", "reloadKeepSelection"},
                  "reloadData",
                  "selectRowAtIndex:animated:scrollPosition:",
                  "deselectRowAtIndex:animated:",
                  "scrollToRowAtIndex:atScrollPosition:animated:",
                  "insertRowAtIndex:content:withRowAnimation:",
                  "insertRowsAtIndexPaths:content:withRowAnimation:",
                  {"insertRowsAtIndexPaths:withRowAnimation:", "insertRowsAtIndexPathsWithRowAnimation"},
                  "deleteRowsAtIndexPaths:withRowAnimation:",
                  "deleteRowAtIndex:withRowAnimation:",
                  "setTableHeaderView:",
                  "setTableFooterView:",
                  "editing",
                  "setEditing:animated:",
                  "contentOffset",
                  "setContentOffset:animated:",
                  "setNeedsToReloadTable"});
}

// The array is built once and shared by all callers. The style stands apart from ordinary settings
// because a platform table's style is fixed when it is initialised; setValue_forUndefinedKey
// ignores the same key later.
Ref<NSArray> PAVOTableView::classInitArgsProperties() {
    static Ref<NSArray> keys = NSArray::arrayWithObjects({"tableStyle"_ns});
    return keys;
}

Ref<NSMutableDictionary> PAVOTableView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(375, 320), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithInt(0), "tableStyle"_ns);
    d->setObject_forKey("A"_ns, "cellText"_ns);
    d->setObject_forKey(NSNumber::numberWithInt(44), "sectionHeaderDelegateHeight"_ns);
    d->setObject_forKey(NSNumber::numberWithInt(30), "sectionFooterDelegateHeight"_ns);
    d->setObject_forKey(NSNull::null(), "backgroundObject"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "reloadOnPull"_ns);
    return d;
}

// Only 1 selects the second platform style; any other number, such as 2 or -1, becomes 0. The row
// height goes to the field as well as to the platform, because cellHeight_ has to survive a switch
// to automatic height, which overwrites the platform's value.
Ref<PAVOTableView> PAVOTableView::initWithStyle(NSInteger style) {
    if (!initWithFrame_style(CGRectZero, UITableViewStyle(style == 1 ? 1 : 0))) return nullptr;
    list_.setCellTemplateID(pavo::views::kNoCellTemplate);
    canEditRows_ = YES;
    cellHeight_ = 44;
    setRowHeight(44);
    setEstimatedRowHeight(44);
    setDataSource(this);
    setDelegate(this);
    keepSelection_ = YES;
    return Ref<PAVOTableView>(this);
}

Ref<PAVOTableView> PAVOTableView::initWithStyleNumber(NSObject *style) {
    auto *n = dynamic_cast<NSNumber *>(style);
    return initWithStyle(n ? n->integerValue() : 0);
}

Ref<NSObject> PAVOTableView::init() {
    return initWithStyle(0);
}

// ---- the list contract ----

Ref<PAVORuntimeInstance> PAVOTableView::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return list_.runtimeInstance();
}

void PAVOTableView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVOTableView> keep(this);
    list_.setRuntimeInstance(runtimeInstance, window() != nullptr);
}

void PAVOTableView::setDataSet(NSObject *dataSet) {
    list_.setDataSet(dataSet);
    // The table runs its data set again as well, through the throttle.
    list_.setNeedsReload();
    // Turns the pending reload into a run of the data set; without the flag the reload would only
    // redraw from what the set already holds. reload_keepSelection resets it.
    runLater_ = YES;
}

void PAVOTableView::setDataSetID(uint32_t objectID) {
    setDataSet(list_.lookUpDataSetID(objectID));
}

void PAVOTableView::executeEvent_arg_view(NSString *name, void *arg, NSObject *view) {
    auto *custom = dynamic_cast<PAVOCustomView *>(view);
    Ref<NSObject> cell = custom ? custom->cell() : nullptr;
    Ref<NSIndexPath> path = cell ? indexPathForCell(dynamic_cast<UITableViewCell *>(cell.get())) : nullptr;
    list_.forwardEvent(name, arg, cell, {path ? path->section() : 0, path ? path->row() : 0});
}

// Marks script instances so that the collector keeps them. Cells waiting for reuse need not be
// subviews, so the allocated cells are marked from list_ first and the view tree after that; a
// cell left out could lose its script instance while the table can still reuse it.
void PAVOTableView::brindleBlacken() {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->containerInited()) return;
    for (const Ref<NSObject> &v : list_.allocatedViews())
        if (auto *cell = dynamic_cast<PAVOTableViewCell *>(v.get())) list_.gray(cell->brindleInstance());
    UIView_PAVOViews::blackenSubviews(this);
}

// ---- templates and settings ----

void PAVOTableView::setCells(NSArray *cells) {
    cells_ = cells;
    setNeedsToReloadTable();
}

void PAVOTableView::setSectionHeaderView(PAVOTableViewHeaderFooterView *view) {
    // Has to be stored before the delegate is set again: respondsToSelector answers from this
    // field, and the platform asks while the delegate is being assigned. The footer setter below
    // depends on the same order.
    sectionHeaderView_ = view;
    // The platform asks again which optional operations the delegate has.
    setDelegate(nullptr);
    setDelegate(this);
    setNeedsToReloadTable();
}

void PAVOTableView::setSectionFooterView(PAVOTableViewHeaderFooterView *view) {
    sectionFooterView_ = view;
    setDelegate(nullptr);
    setDelegate(this);
    setNeedsToReloadTable();
}

// The old set is detached while sectionDataSet_ still points at it, since detaching removes the
// targets from whatever that field holds. An object of another type counts as null and leaves the
// table without section data. runLater_ makes the next reload run the main data set too.
void PAVOTableView::setSectionDataSet(NSObject *dataSet) {
    Ref<PAVODataSet> next(dynamic_cast<PAVODataSet *>(dataSet));
    detachSectionDataSet();
    sectionDataSet_ = next;
    attachSectionDataSet();
    runLater_ = YES;
    setNeedsToReloadTable();
}

void PAVOTableView::setSectionDataSetID(uint32_t objectID) {
    Ref<MKProject> project = tableRunningProject();
    setSectionDataSet(project && project->dataSet() ? project->dataSet()->objectWithID(objectID) : nullptr);
}

// Called again on each move into a window, so the flag keeps the targets from being added twice.
// The set runs only after the targets are in place; a run that finished at once would otherwise go
// unheard.
void PAVOTableView::attachSectionDataSet() {
    if (sectionListenersAttached_ || !sectionDataSet_) return;
    sectionListenersAttached_ = YES;
    const pavo::views::ListSelectors &s = pavo::views::listenerSelectors(pavo::views::ListKind::table);
    sectionDataSet_->addTarget_action_forEvent(this, SEL(s.newValue), PAVODataSetEventNewValue);
    sectionDataSet_->addTarget_action_forEvent(this, SEL(s.finished), PAVODataSetEventRunFinished);
    sectionDataSet_->addTarget_action_forEvent(this, SEL(s.failed), PAVODataSetEventRunFailed);
    sectionDataSet_->addTarget_action_forEvent(this, SEL(s.itemUpdated), PAVODataSetEventItemUpdated);
    sectionDataSet_->runOnce();
}

// Undoes attachSectionDataSet target by target, so an event added there needs its counterpart
// here. Clearing the flag lets the next set be attached.
void PAVOTableView::detachSectionDataSet() {
    if (!sectionListenersAttached_ || !sectionDataSet_) return;
    sectionListenersAttached_ = NO;
    const pavo::views::ListSelectors &s = pavo::views::listenerSelectors(pavo::views::ListKind::table);
    sectionDataSet_->removeTarget_action_forEvent(this, SEL(s.newValue), PAVODataSetEventNewValue);
    sectionDataSet_->removeTarget_action_forEvent(this, SEL(s.finished), PAVODataSetEventRunFinished);
    sectionDataSet_->removeTarget_action_forEvent(this, SEL(s.failed), PAVODataSetEventRunFailed);
    sectionDataSet_->removeTarget_action_forEvent(this, SEL(s.itemUpdated), PAVODataSetEventItemUpdated);
}

// The fixed row height is left alone while heights are automatic. Setting 60 then stores 60 and
// uses it as the estimate, and a later setCellAutoHeight(NO) puts it into force.
void PAVOTableView::setCellHeight(double height) {
    cellHeight_ = height;
    setEstimatedRowHeight(height);
    if (!cellAutoHeight_) setRowHeight(height);
}

// The platform sizes each row by its cell while the table's row height is automatic.
void PAVOTableView::setCellAutoHeight(BOOL automatic) {
    cellAutoHeight_ = automatic;
    setRowHeight(automatic ? UITableViewAutomaticDimension : CGFloat(cellHeight_));
}

// The view is handed to the platform before its script container is initialised, so the
// container's code finds it already in place. Testing containerInited() keeps a view that is set a
// second time from being initialised again.
void PAVOTableView::setTableHeaderView(UIView *view) {
    if (view) view->setAutoresizingMask(UIViewAutoresizingNone);
    UITableView::setTableHeaderView(view);
    if (auto *custom = dynamic_cast<PAVOCustomView *>(view))
        if (Ref<PAVORuntimeInstance> ri = custom->runtimeInstance())
            if (!ri->containerInited()) ri->initContainer(custom);
}

void PAVOTableView::setTableFooterView(UIView *view) {
    if (view) view->setAutoresizingMask(UIViewAutoresizingNone);
    UITableView::setTableFooterView(view);
    if (auto *custom = dynamic_cast<PAVOCustomView *>(view))
        if (Ref<PAVORuntimeInstance> ri = custom->runtimeInstance())
            if (!ri->containerInited()) ri->initContainer(custom);
}

void PAVOTableView::setBackgroundColor(UIColor *color) {
    UITableView::setBackgroundColor(color ? Ref<UIColor>(color) : UIColor::clearColor());
}

// An all-zero inset counts as not set and is ignored, so it does not undo an earlier one. The left
// side is at least 15: {0, 4, 0, 0} is applied as {0, 15, 0, 0}. customSeparatorInset_ records
// that a real value was given, which valueForUndefinedKey needs for its answer.
void PAVOTableView::setSeparatorInset(UIEdgeInsets inset) {
    if (inset.top == 0 && inset.left == 0 && inset.bottom == 0 && inset.right == 0) return;
    willChangeValueForKey("separatorInsetString"_ns);
    customSeparatorInset_ = YES;
    inset.left = std::max<CGFloat>(inset.left, 15);
    UITableView::setSeparatorInset(inset);
    didChangeValueForKey("separatorInsetString"_ns);
}

// Both section view methods exist in the class, so the inherited answer would be yes even with no
// template. Tying the answer to the template means the platform asks for section views only when
// there is something to build them from.
BOOL PAVOTableView::respondsToSelector(SEL selector) const {
    if (selector == SEL("tableView:viewForHeaderInSection:")) return sectionHeaderView_ ? YES : NO;
    if (selector == SEL("tableView:viewForFooterInSection:")) return sectionFooterView_ ? YES : NO;
    return UITableView::respondsToSelector(selector);
}

// ---- reloads ----

void PAVOTableView::reloadTableIfNeeded() {
    // While the table is outside a window the request stays pending; willMoveToWindow asks again
    // on the way in.
    if (!list_.reloadPending() || !inWindow_) return;
    reload(runLater_);
}

// The remembered choice about the selection serves one reload and then returns to YES. A pull to
// refresh shows why: it stores NO and runs the data set, the completion leads to a reload here
// that reads NO and drops the selection, and the reload after that keeps it again.
void PAVOTableView::reload(BOOL run) {
    const BOOL keep = keepSelection_;
    reload_keepSelection(run, keep);
    keepSelection_ = YES;
}

// The three records describe the same edits and are valid only together: the change in row count,
// the content of inserted rows, and the sequence of edits used for mapping rows back.
void PAVOTableView::clearScriptRows() {
    rowDeltas_.clear();
    insertedContent_.clear();
    history_.clear();
}

void PAVOTableView::reload_keepSelection(BOOL run, BOOL keep) {
    Ref<PAVOTableView> hold(this);
    // The pending state is cleared first so that a request raised during the run, for instance by
    // a data set that completes at once, survives. Clearing runLater_ as well prevents a loop: the
    // completion asks for another reload, and that one must only redraw.
    list_.clearReloadPending();
    runLater_ = NO;
    clearScriptRows();
    if (run && list_.dataSet()) {
        // The redraw comes later, from the completion action, so the choice about the selection
        // waits in this field until then.
        keepSelection_ = keep;
        list_.dataSet()->run();
        return;
    }
    // Read before the reload, because the platform drops the selection when its data is reloaded.
    Ref<NSIndexPath> selected = indexPathForSelectedRow();
    reloadTableData();
    if (keep && selected) {
        Weak<PAVOTableView> weak(this);
        // The selection goes back after 50 ms (50,000,000 ns) and by position: if row 2 was
        // selected, row 2 is selected again whatever it now holds. The weak reference lets the
        // table go away in between.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 50'000'000LL), dispatch_get_main_queue(),
                       [weak, selected] {
                           if (Ref<PAVOTableView> t = weak.lock())
                               t->selectRowAtIndexPath_animated_scrollPosition(selected, NO,
                                                                               UITableViewScrollPositionNone);
                       });
    }
    if (refresh_ && refresh_->isRefreshing()) refresh_->endRefreshing();
}

// The record of handed-out cells is emptied together with the rows it describes. Script edits
// stay, so a script calling "reloadData" keeps its inserted and deleted rows, unlike with
// "reload:".
void PAVOTableView::reloadTableData() {
    lastCell_.clear();
    UITableView::reloadData();
}

void PAVOTableView::dataSetNewDataAction_value(NSObject *, NSObject *) {
    setNeedsToReloadTable();
}

// Stops the spinner here because a run started by a pull returns from reload_keepSelection before
// that method's own endRefreshing. The table holds itself, since the "DidReload" closure may
// release it. Failed runs end here too, by way of dataSetErrorAction.
void PAVOTableView::dataSetCompletedAction(NSObject *) {
    Ref<PAVOTableView> hold(this);
    if (refresh_ && refresh_->isRefreshing()) refresh_->endRefreshing();
    setNeedsToReloadTable();
    fire("DidReload");
}

void PAVOTableView::dataSetErrorAction(NSObject *dataSet) {
    dataSetCompletedAction(dataSet);
}

void PAVOTableView::dataSetUpdatedAction_indexPath(NSObject *, NSObject *indexPath) {
    Ref<NSIndexPath> path = indexPathFromIndex(indexPath);
    if (!path) return;
    reloadRowsAtIndexPaths_withRowAnimation(NSArray::arrayWithObjects({path.get()}),
                                            UITableViewRowAnimationNone);
}

// Run again after a change to any refresh setting, so it has to work from every state. The control
// is made once and kept, which also adds its target just once; turning the feature off only takes
// it out of the table. A title without a tint colour is drawn in black.
void PAVOTableView::resetRefreshControl() {
    if (!reloadOnPull_) {
        setRefreshControl(nullptr);
        return;
    }
    if (!refresh_) {
        refresh_ = UIRefreshControl::make();
        refresh_->addTarget_action_forControlEvents(this, SEL("refreshControlEvent"),
                                                    UIControlEventValueChanged);
    }
    if (reloadControlTitle_) {
        Ref<NSMutableDictionary> a = NSMutableDictionary::dictionary();
        a->setObject_forKey(reloadControlTintColor_ ? reloadControlTintColor_ : UIColor::blackColor(),
                            NSForegroundColorAttributeName);
        refresh_->setAttributedTitle(
            NSAttributedString::alloc()->initWithString_attributes(reloadControlTitle_, a));
    } else {
        refresh_->setAttributedTitle(nullptr);
    }
    refresh_->setTintColor(reloadControlTintColor_);
    setRefreshControl(refresh_);
}

// Asks for a run and for the selection to be dropped. With a data set, the NO outlives this call
// in keepSelection_, since the redraw happens on completion. Without one the table redraws at once
// and the spinner ends there.
void PAVOTableView::refreshControlEvent() {
    if (!refresh_) return;
    Ref<PAVOTableView> hold(this);
    fire("WillReload");
    reload_keepSelection(YES, NO);
}

// ---- events ----

bool PAVOTableView::hasClosure(const char *name) const {
    // Lets a callback skip gathering arguments that no script listens for. A yes also means that
    // the runtime instance exists, which the callers below rely on when they use it without a
    // test.
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    return ri && ri->instance() && runtime_lookup_event(ri->instance(), name);
}

void PAVOTableView::fire(const char *name, std::initializer_list<brindle_value_t> args) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri) return;
    std::vector<brindle_value_t> values(args);
    runtime_fire_event(ri, this, name, values.data(), uint16_t(values.size()));
}

brindle_value_t PAVOTableView::cellValueAt(NSIndexPath *indexPath) {
    // The platform returns no cell for a row that is not visible, and the closure then gets null
    // in its place.
    Ref<UITableViewCell> cell = cellForRowAtIndexPath(indexPath);
    return cell ? list_.cellInstanceValue(cell) : brindle_value_from_null();
}

// ---- rows and cells ----

NSInteger PAVOTableView::numberOfSectionsInTableView(UITableView *) {
    // Zero sections without a data set is also what the insert and delete methods test before
    // touching the table. The one section is number 0, which is why script paths in other sections
    // are dropped.
    return list_.dataSet() ? 1 : 0;
}

NSInteger PAVOTableView::tableView_numberOfRowsInSection(UITableView *, NSInteger section) {
    Ref<PAVODataSet> ds = list_.dataSet();
    if (!ds) return 0;
    // A negative count gives no rows at all, even if scripts inserted some. Otherwise the script
    // edits are added: 5 rows in the data with two inserted and one deleted make 6. The clamp
    // keeps the sum from going below zero if the data has shrunk since rows were deleted.
    const NSInteger rows = ds->rowsForBaseKeyPath(list_.baseKeyPath());
    if (rows < 0) return 0;
    return std::max<NSInteger>(0, rows + rowDeltaInSection(section));
}

Ref<PAVOTableViewCell> PAVOTableView::templateCellWithObjID(uint32_t objectID) const {
    for (NSUInteger i = 0; cells_ && i < cells_->count(); ++i)
        if (auto *c = dynamic_cast<PAVOTableViewCell *>(cells_->objectAtIndex(i)))
            if (c->objectID() == objectID) return Ref<PAVOTableViewCell>(c);
    return nullptr;
}

// Makes a new cell with a script instance of its own. If a piece is missing, from the template to
// the script machine, the result is null and the caller falls back to a plain cell.
Ref<PAVOTableViewCell> PAVOTableView::lookupAndCloneSubnodeWithID(uint32_t objectID) {
    Ref<PAVOTableViewCell> t = templateCellWithObjID(objectID);
    Ref<PAVORuntimeInstance> own = runtimeInstance();
    if (!t || !own || !own->vm()) return nullptr;
    Ref<PAVORuntimeInstance> tri = t->runtimeInstance();
    if (!tri || !tri->instance()) return nullptr;
    brindle_vm *vm = own->vm();
    // The clone has no owner that marking can reach until noteAllocated records its cell, so
    // collection is held off for the whole build and resumes when pause leaves scope.
    pavo::views::ListCollectorPause pause(vm);
    // The machine's clone asks the application for a new cell of the same object.
    brindle_instance_t *clone = brindle_instance_clone(vm, tri->instance());
    if (!clone) return nullptr;
    Ref<PAVOTableViewCell> cell(dynamic_cast<PAVOTableViewCell *>(static_cast<NSObject *>(clone->xdata)));
    if (!cell) return nullptr;
    Ref<PAVORuntimeInstance> ri = PAVORuntimeInstance::alloc()->initWithInstance_vm(clone, vm);
    cell->setRuntimeInstance(ri);
    ri->loaded();
    if (!ri->containerInited()) ri->initContainer(cell);
    // Noted before collection resumes, so the marking reaches the new instance.
    list_.noteAllocated(cell);
    return cell;
}

// Reuse is tried only when a template is known, as its style is part of the reuse identifier. If
// the queue has nothing, a new cell comes from the project when no runtime is bound, or from
// cloning the template when one is.
Ref<UITableViewCell> PAVOTableView::tableView_cellForRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    const uint32_t templateID = list_.cellTemplateID();
    Ref<PAVOTableViewCell> t = templateCellWithObjID(templateID);
    Ref<UITableViewCell> reused;
    if (t)
        reused = dequeueReusableCellWithIdentifier(
            PAVOTableViewCell::reuseIdentifierFor(templateID, t->pavoStyle()));
    Ref<PAVOTableViewCell> cell(dynamic_cast<PAVOTableViewCell *>(reused.get()));
    if (!cell) {
        if (!runtimeInstance()) {
            Ref<MKProject> project = tableRunningProject();
            Ref<NSObject> made = project && project->controls()
                                     ? project->controls()->newInstanceOf_runtime(templateID, nullptr)
                                     : nullptr;
            cell = Ref<PAVOTableViewCell>(dynamic_cast<PAVOTableViewCell *>(made.get()));
        } else {
            cell = lookupAndCloneSubnodeWithID(templateID);
        }
        // Without a template to build from, a plain cell keeps the platform answered.
        if (!cell)
            cell = PAVOTableViewCell::alloc()->initWithStyle_objectID(
                NSNumber::numberWithInt(0), NSNumber::numberWithUnsignedInt(templateID));
        list_.noteAllocated(cell);
    }
    if (t) {
        cell->setPreferredEditingStyle(t->preferredEditingStyle());
        if (cell->customViewTemplateID() != t->customViewTemplateID())
            cell->setCustomViewTemplateID(t->customViewTemplateID());
    }
    if (Ref<PAVOCustomView> cv = cell->customView()) cv->setContainer(this);
    // Defaults go first and row values second, so a value for this row can override what the
    // template set.
    setupDefaultPropertiesInCellView(cell, indexPath);
    setDynamicValuesToCellView(cell, indexPath);
    // Kept weakly for cellForEditing, which may be asked about this row before the platform counts
    // the cell as visible.
    lastCell_[{indexPath->section(), indexPath->row()}] = Weak<UITableViewCell>(cell.get());
    return cell;
}

// All of this is written on each use, since a reused cell still carries the look of its last row.
// Rows with an odd index get the alternate colour if the template has one: rows 1, 3 and 5, but
// not 0. Without a template the cell serves as its own.
void PAVOTableView::setupDefaultPropertiesInCellView(PAVOTableViewCell *cell, NSIndexPath *indexPath) {
    Ref<PAVOTableViewCell> t = templateCellWithObjID(cell->objectID());
    if (!t) t = Ref<PAVOTableViewCell>(cell);
    Ref<UIColor> colour = t->mainBackgroundColor() ? t->mainBackgroundColor() : UIColor::clearColor();
    if (indexPath->row() % 2 == 1 && t->alternateBackgroundColor()) colour = t->alternateBackgroundColor();
    cell->setBackgroundColor(colour);
    cell->setSelectionStyle(t->selectionStyle());
    cell->setAccessoryType(t->accessoryType());
    cell->setEditingAccessoryType(t->editingAccessoryType());
}

// An inserted row takes its values from the script's dictionary under short keys such as "text",
// and a key missing there shows blank. Any other row takes them from the project under keys such
// as "cellText", at the data set row that the view row maps to; the two differ as soon as scripts
// have edited rows.
void PAVOTableView::setDynamicValuesToCellView(PAVOTableViewCell *cell, NSIndexPath *indexPath) {
    Ref<NSDictionary> content = insertedContentAt(indexPath);
    const NSInteger row = content ? indexPath->row() : dataSetRowForViewRow(indexPath);
    list_.fillRow(cell, cell->customView(), row, content);
    // For style -1 filling ends with fillRow, and the built-in labels and image are not touched.
    if (cell->pavoStyle() == -1) return;
    auto value = [&](const char *contentKey, const char *projectKey) -> Ref<NSObject> {
        if (content) return content->objectForKey(NSString::fromUTF8(contentKey));
        return list_.projectValueAt(row, NSString::fromUTF8(projectKey));
    };
    showText(cell->textLabel(), value("text", "cellText"));
    showText(cell->detailTextLabel(), value("detailText", "cellDetailText"));
    showImage(cell, value("image", "cellImage"));
}

// Forms are tried in order: no value or a ready image, encoded data, text with a URL scheme, and
// last an object ID as number or text. Text such as "60" has no scheme, so it is read as ID 60 and
// not sent to the downloader. A value of any other type leaves the image as it is.
void PAVOTableView::showImage(PAVOTableViewCell *cell, NSObject *value) {
    if (!value || dynamic_cast<UIImage *>(value)) return cell->setImage(dynamic_cast<UIImage *>(value));
    if (auto *data = dynamic_cast<NSData *>(value))
        return cell->setImage(UIImage::imageWithData_scale(data, 1.0));
    auto *text = dynamic_cast<NSString *>(value);
    if (text) {
        Ref<NSURL> url = NSURL::URLWithString(text);
        if (url && url->scheme() && url->scheme()->length()) {
            Weak<PAVOTableViewCell> weak(cell);
            pavo::views::ImageDownloader::shared().load(url, true,
                                                        [weak](Ref<UIImage> image, const std::string &) {
                                                            Ref<PAVOTableViewCell> c = weak.lock();
                                                            if (!c || !image) return;
                                                            c->setImage(image);
                                                            c->setNeedsLayout();
                                                        });
            return;
        }
    }
    auto *number = dynamic_cast<NSNumber *>(value);
    if (!number && !text) return;
    const uint32_t id = number ? number->unsignedIntValue() : text->unsignedIntValue();
    Ref<MKProject> project = tableRunningProject();
    if (!project || project->objectTypeOf(id) != kImageAssetType) return cell->setImage(nullptr);
    Ref<UIImage> image =
        UIImage_MKProject::imageWithNumberID_runtime(NSNumber::numberWithUnsignedInt(id), nullptr);
    cell->setImage(image ? image->imageWithRenderingMode(UIImageRenderingModeAutomatic) : nullptr);
}

// ---- heights ----

CGFloat PAVOTableView::tableView_heightForRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    // Used whenever a script gives no usable height. An answer of 52.5 is taken, while 0, infinity
    // or NaN gives this fallback; NaN fails the comparison with 0. The platform's automatic
    // constant is tested by itself first, so a script can return it although it is not an ordinary
    // height.
    const CGFloat fallback = cellAutoHeight_ ? UITableViewAutomaticDimension : CGFloat(cellHeight_);
    if (!hasClosure("RowHeight")) return fallback;
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_value_t args[2] = {brindle_value_from_int(indexPath->section()),
                               brindle_value_from_int(indexPath->row())};
    runtime_fire_event(ri, this, "RowHeight", args, 2);
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!vm) return fallback;
    // The closure's answer is left in the machine as its last result, so it has to be read before
    // any other script code runs.
    brindle_value_t answer = brindle_convert_to_float(vm, brindle_vm_result(vm));
    if (!brindle_value_isfloat(answer)) return fallback;
    const double h = answer.f;
    if (h == double(UITableViewAutomaticDimension)) return UITableViewAutomaticDimension;
    return h > 0 && std::isfinite(h) ? CGFloat(h) : fallback;
}

CGFloat PAVOTableView::tableView_heightForHeaderInSection(UITableView *, NSInteger) {
    return sectionHeaderView_ ? CGFloat(sectionHeaderDelegateHeight_) : 0;
}

CGFloat PAVOTableView::tableView_heightForFooterInSection(UITableView *, NSInteger) {
    return sectionFooterView_ ? CGFloat(sectionFooterDelegateHeight_) : 0;
}

// ---- section views ----

Ref<UIView> PAVOTableView::sectionViewFor(NSInteger section, bool header) {
    // Looks for a reusable view first, then makes one from the project, when no runtime is bound,
    // or by copying the template. Only a new view has its container initialised, but the values
    // are set on each use, because a reused view may come from another section.
    Ref<PAVOTableViewHeaderFooterView> t = header ? sectionHeaderView_ : sectionFooterView_;
    if (!t) return nullptr;
    // The identifier is built from the signed form of the ID: 25 gives "#25" and 0xFFFFFFFF gives
    // "#-1". A view must carry the same string to be found again, so the format cannot change here
    // alone.
    Ref<NSString> reuse = NSString::fromUTF8("#" + std::to_string(int32_t(t->objectID())));
    Ref<UITableViewHeaderFooterView> reused = dequeueReusableHeaderFooterViewWithIdentifier(reuse);
    Ref<PAVOTableViewHeaderFooterView> view(dynamic_cast<PAVOTableViewHeaderFooterView *>(reused.get()));
    if (!view) {
        if (!runtimeInstance()) {
            Ref<MKProject> project = tableRunningProject();
            Ref<NSObject> made = project && project->controls()
                                     ? project->controls()->newInstanceOf_runtime(t->objectID(), nullptr)
                                     : nullptr;
            view =
                Ref<PAVOTableViewHeaderFooterView>(dynamic_cast<PAVOTableViewHeaderFooterView *>(made.get()));
        } else {
            view = pavo::objc::cast<PAVOTableViewHeaderFooterView>(t->copy());
        }
        if (!view) return nullptr;
        if (Ref<PAVORuntimeInstance> ri = view->runtimeInstance())
            if (!ri->containerInited()) ri->initContainer(view);
    }
    setDynamicValuesToHeaderFooterView(view, section, header);
    return view;
}

// The section's number is used as the row in the section data set, so section 0 reads row 0. A
// custom view's exposed property is looked up under a prefixed key: "title" uses the key path
// stored for "customViewProperty_title". Without a section data set or key path the property is
// set to null and the label is emptied.
void PAVOTableView::setDynamicValuesToHeaderFooterView(PAVOTableViewHeaderFooterView *view, NSInteger section,
                                                       bool header) {
    Ref<PAVODataSet> ds = sectionDataSet_;
    auto valueAt = [&](NSString *key) -> Ref<NSObject> {
        Ref<NSObject> path = list_.projectKeyPath(key);
        auto *p = dynamic_cast<NSString *>(path.get());
        return ds && p ? ds->valueForBaseKeyPath_row_keyPath(list_.baseKeyPath(), section, p) : nullptr;
    };
    if (Ref<PAVOCustomView> cv = view->customView()) {
        Ref<MKProject> project = tableRunningProject();
        Ref<NSMutableArray> rows = project && project->customViews()
                                       ? project->customViews()->exposedPropertiesIn_type_onlyID(
                                             cv->customViewTemplateID(), MKExposedPropertyMapped, NO)
                                       : nullptr;
        for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
            auto *entry = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
            auto *name = entry ? dynamic_cast<NSString *>(entry->objectForKey("PROPERTY_NAME"_ns)) : nullptr;
            if (name)
                cv->setValue_forKey(valueAt(NSString::fromUTF8("customViewProperty_" + name->utf8())), name);
        }
    }
    showText(view->textLabel(), valueAt(header ? "sectionHeaderText"_ns : "sectionFooterText"_ns));
}

Ref<UIView> PAVOTableView::tableView_viewForHeaderInSection(UITableView *, NSInteger section) {
    return sectionViewFor(section, true);
}

Ref<UIView> PAVOTableView::tableView_viewForFooterInSection(UITableView *, NSInteger section) {
    return sectionViewFor(section, false);
}

// ---- editing ----

Ref<PAVOTableViewCell> PAVOTableView::cellForEditing(NSIndexPath *indexPath) const {
    // Tried in order: the visible cell, the last cell handed out for that row, and the template.
    // The second step helps when the platform asks about a row whose cell is not visible. The
    // template still knows the preferred editing style, though it stands for no particular row.
    if (Ref<UITableViewCell> c = cellForRowAtIndexPath(indexPath))
        if (auto *p = dynamic_cast<PAVOTableViewCell *>(c.get())) return Ref<PAVOTableViewCell>(p);
    auto it = lastCell_.find({indexPath->section(), indexPath->row()});
    if (it != lastCell_.end())
        if (Ref<UITableViewCell> c = it->second.lock())
            if (auto *p = dynamic_cast<PAVOTableViewCell *>(c.get())) return Ref<PAVOTableViewCell>(p);
    return templateCellWithObjID(list_.cellTemplateID());
}

BOOL PAVOTableView::tableView_canEditRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    // The canEditRows setting answers when no closure is there. With one, the closure's answer
    // counts: a result that is not a Bool after conversion means NO, even if canEditRows_ is YES.
    if (!hasClosure("CanEditCell")) return canEditRows_;
    Ref<PAVOTableViewCell> cell = cellForEditing(indexPath);
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri->vm();
    brindle_value_t args[3];
    {
        // The values are held only by the local array while they are gathered, so collection is
        // kept off until all three are ready.
        pavo::views::ListCollectorPause pause(vm);
        args[0] = cell ? list_.cellInstanceValue(cell) : brindle_value_from_null();
        args[1] = brindle_value_from_int(indexPath->section());
        args[2] = brindle_value_from_int(indexPath->row());
    }
    runtime_fire_event(ri, this, "CanEditCell", args, 3);
    if (!vm) return canEditRows_;
    brindle_value_t answer = brindle_convert_to_bool(vm, brindle_vm_result(vm));
    return brindle_value_isbool(answer) && answer.n ? YES : NO;
}

UITableViewCellEditingStyle PAVOTableView::tableView_editingStyleForRowAtIndexPath(UITableView *,
                                                                                   NSIndexPath *indexPath) {
    Ref<PAVOTableViewCell> cell = cellForEditing(indexPath);
    return cell ? UITableViewCellEditingStyle(cell->preferredEditingStyle())
                : UITableViewCellEditingStyleNone;
}

void PAVOTableView::tableView_commitEditingStyle_forRowAtIndexPath(UITableView *,
                                                                   UITableViewCellEditingStyle style,
                                                                   NSIndexPath *indexPath) {
    if (!hasClosure("CommitEdit")) return;
    Ref<PAVOTableView> hold(this);
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri->vm();
    brindle_value_t args[4];
    {
        pavo::views::ListCollectorPause pause(vm);
        args[0] = cellValueAt(indexPath);
        args[1] = brindle_value_from_int(indexPath->section());
        args[2] = brindle_value_from_int(indexPath->row());
        args[3] = brindle_value_from_int(NSInteger(style));
    }
    runtime_fire_event(ri, this, "CommitEdit", args, 4);
    // Only a delete that the closure answers with true removes the row, and it goes through the
    // script deletion method so that the row records and the platform stay in step. For other
    // editing styles the answer is ignored.
    if (!vm || style != UITableViewCellEditingStyleDelete) return;
    brindle_value_t answer = brindle_convert_to_bool(vm, brindle_vm_result(vm));
    if (brindle_value_isbool(answer) && answer.n)
        deleteRowsAtIndexPaths_withRowAnimation(NSArray::arrayWithObjects({indexPath}),
                                                UITableViewRowAnimationAutomatic);
}

// ---- selection, display, scrolling ----

void PAVOTableView::tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    if (!hasClosure("DidSelectCell")) return;
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_value_t args[3];
    {
        pavo::views::ListCollectorPause pause(ri->vm());
        args[0] = cellValueAt(indexPath);
        args[1] = brindle_value_from_int(indexPath->section());
        args[2] = brindle_value_from_int(indexPath->row());
    }
    runtime_fire_event(ri, this, "DidSelectCell", args, 3);
}

void PAVOTableView::tableView_didDeselectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    if (!hasClosure("DidDeselectCell")) return;
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_value_t args[3];
    {
        pavo::views::ListCollectorPause pause(ri->vm());
        args[0] = cellValueAt(indexPath);
        args[1] = brindle_value_from_int(indexPath->section());
        args[2] = brindle_value_from_int(indexPath->row());
    }
    runtime_fire_event(ri, this, "DidDeselectCell", args, 3);
}

// "WillShowCell" goes to the table's instance with the cell as argument, while "WillShow" and
// "DidShow" go to the cell's own instance. Those two need the enqueued mark that the end of an
// earlier display sets, and it is cleared before they fire, so they come once per return. Table
// and cell are held because a closure may drop either.
void PAVOTableView::tableView_willDisplayCell_forRowAtIndexPath(UITableView *, UITableViewCell *cell,
                                                                NSIndexPath *indexPath) {
    Ref<PAVOTableView> hold(this);
    Ref<UITableViewCell> keepCell(cell);
    if (hasClosure("WillShowCell")) {
        Ref<PAVORuntimeInstance> ri = runtimeInstance();
        brindle_value_t args[3];
        {
            pavo::views::ListCollectorPause pause(ri->vm());
            args[0] = list_.cellInstanceValue(cell);
            args[1] = brindle_value_from_int(indexPath->section());
            args[2] = brindle_value_from_int(indexPath->row());
        }
        runtime_fire_event(ri, this, "WillShowCell", args, 3);
    }
    auto *p = dynamic_cast<PAVOTableViewCell *>(cell);
    if (p && p->enqueued()) {
        p->setEnqueued(NO);
        runtime_fire_event(p->runtimeInstance(), this, "WillShow", nullptr, 0);
        runtime_fire_event(p->runtimeInstance(), this, "DidShow", nullptr, 0);
    }
}

// Marks the cell before its "WillHide" and "DidHide" events, which pair with the show events sent
// on its next display. Both come after the cell has left the screen.
void PAVOTableView::tableView_didEndDisplayingCell_forRowAtIndexPath(UITableView *, UITableViewCell *cell,
                                                                     NSIndexPath *) {
    auto *p = dynamic_cast<PAVOTableViewCell *>(cell);
    if (!p) return;
    Ref<PAVOTableViewCell> keep(p);
    p->setEnqueued(YES);
    runtime_fire_event(p->runtimeInstance(), this, "WillHide", nullptr, 0);
    runtime_fire_event(p->runtimeInstance(), this, "DidHide", nullptr, 0);
}

void PAVOTableView::scrollViewDidScroll(UIScrollView *) {
    fire("DidScroll");
}

void PAVOTableView::scrollViewDidEndDragging_willDecelerate(UIScrollView *, BOOL decelerate) {
    if (hasClosure("DidEndDragging")) fire("DidEndDragging", {brindle_value_from_bool(decelerate)});
}

void PAVOTableView::scrollViewDidEndDecelerating(UIScrollView *) {
    fire("DidEndDecelerating");
}

// ---- swipe actions ----

Ref<UISwipeActionsConfiguration> PAVOTableView::swipeConfiguration(NSIndexPath *indexPath, bool leading) {
    // The actions belong to the cell on screen, so a row without a visible cell offers none.
    // Leading swipes use its left actions and trailing ones its right actions.
    Ref<UITableViewCell> visible = cellForRowAtIndexPath(indexPath);
    auto *cell = dynamic_cast<PAVOTableViewCell *>(visible.get());
    Ref<NSArray> actions = cell ? (leading ? cell->leftActions() : cell->rightActions()) : nullptr;
    if (!actions || !actions->count()) return nullptr;
    std::vector<Ref<NSObject>> made;
    Ref<NSIndexPath> path(indexPath);
    Weak<PAVOTableView> weakTable(this);
    for (NSUInteger i = 0; i < actions->count(); ++i) {
        auto *ra = dynamic_cast<PAVOTableViewRowAction *>(actions->objectAtIndex(i));
        if (!ra) continue;
        Weak<PAVOTableViewRowAction> weakAction(ra);
        Ref<UIContextualAction> a = UIContextualAction::contextualActionWithStyle_title_handler(
            ra->style() == 0 ? UIContextualActionStyleDestructive : UIContextualActionStyleNormal,
            ra->title(),
            [weakAction, weakTable, path](UIContextualAction *, UIView *,
                                          UIContextualAction::Completion done) {
                Ref<PAVOTableView> table = weakTable.lock();
                Ref<PAVOTableViewRowAction> action = weakAction.lock();
                if (!table || !action || !table->runtimeInstance()) return;
                brindle_value_t cellValue;
                {
                    pavo::views::ListCollectorPause pause(table->listContract().vm());
                    cellValue = table->cellValueAt(path);
                }
                action->callActionEventForCellInstance_indexPath_completion(cellValue, path, [done](BOOL ok) {
                    if (done) done(ok);
                });
            });
        if (ra->backgroundColor()) a->setBackgroundColor(ra->backgroundColor());
        a->setImage(ra->image());
        made.emplace_back(a);
    }
    return UISwipeActionsConfiguration::configurationWithActions(NSArray::arrayWithVector(std::move(made)));
}

Ref<UISwipeActionsConfiguration>
PAVOTableView::tableView_leadingSwipeActionsConfigurationForRowAtIndexPath(UITableView *,
                                                                           NSIndexPath *indexPath) {
    return swipeConfiguration(indexPath, true);
}

Ref<UISwipeActionsConfiguration>
PAVOTableView::tableView_trailingSwipeActionsConfigurationForRowAtIndexPath(UITableView *,
                                                                            NSIndexPath *indexPath) {
    return swipeConfiguration(indexPath, false);
}

// ---- window ----

void PAVOTableView::willMoveToWindow(UIWindow *window) {
    Ref<PAVOTableView> hold(this);
    if (window) {
        // The table keeps its own flag because window() still has its old value inside this
        // callback. It is set before the reload request, as reloadTableIfNeeded does nothing while
        // it is NO.
        inWindow_ = YES;
        list_.addDataSetTargetAction();
        attachSectionDataSet();
        list_.initContainerOnce();
        setNeedsToReloadTable();
    } else {
        // On the way out the pending reload is cancelled, so that the table does not reload while
        // it is not shown. Coming back into a window asks for a new one.
        list_.removeDataSetTargetAction();
        list_.cancelPendingReload();
        inWindow_ = NO;
    }
    UITableView::willMoveToWindow(window);
}

// ---- key-value coding ----

void PAVOTableView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "tableStyle") return;
    if (k == "tableBackgroundValue") {
        setBackgroundColor(UIColor_MKProject::colorWithValue_runtime(value, nullptr));
        return resetRefreshControl();
    }
    if (k == "canEditRows") {
        canEditRows_ = truthy(value) ? YES : NO;
        return setNeedsToReloadTable();
    }
    if (k == "separatorColorValue")
        return setSeparatorColor(UIColor_MKProject::colorWithValue_runtime(value, nullptr));
    if (k == "separatorInsetString") {
        UIEdgeInsets inset{};
        // NSNumber is a kind of NSValue but holds no insets, so it is shut out before
        // UIEdgeInsetsValue is read. Text goes through parseInsets, and a value that cannot be
        // read changes nothing.
        if (auto *v = dynamic_cast<NSValue *>(value); v && !dynamic_cast<NSNumber *>(value))
            setSeparatorInset(v->UIEdgeInsetsValue());
        else if (parseInsets(dynamic_cast<NSString *>(value), &inset))
            setSeparatorInset(inset);
        return;
    }
    if (k == "CLASS_TEMPLATE_ID") {
        list_.setCellTemplateID(pavo::project::objectIDOf(value, pavo::views::kNoCellTemplate));
        return setNeedsToReloadTable();
    }
    if (k == "dataSetKeyPath") {
        list_.setBaseKeyPath(dynamic_cast<NSString *>(value));
        return setNeedsToReloadTable();
    }
    if (k == "tableCellHeight") {
        // Heights set by this key are whole points: "60.4" becomes 60 and 60.5 becomes 61. A value
        // that is neither number nor text gives 44.
        const double h = std::round(tableNumber(value, 44));
        setCellHeight(h);
        return setNeedsToReloadTable();
    }
    if (k == "tableCellAutomaticHeight") {
        setCellAutoHeight(truthy(value) ? YES : NO);
        return setNeedsToReloadTable();
    }
    if (k == "sectionHeaderDelegateHeight") {
        sectionHeaderDelegateHeight_ = tableNumber(value, 0);
        return setNeedsToReloadTable();
    }
    if (k == "sectionFooterDelegateHeight") {
        sectionFooterDelegateHeight_ = tableNumber(value, 0);
        return setNeedsToReloadTable();
    }
    // The value itself is not stored here: text and image are read through list_.projectValueAt as
    // each row is filled, so a reload is enough.
    if (k == "cellText" || k == "cellDetailText" || k == "cellImage" || k == "cellIdentifier")
        return setNeedsToReloadTable();
    if (k == "reloadOnPull") {
        reloadOnPull_ = truthy(value) ? YES : NO;
        return resetRefreshControl();
    }
    if (k == "reloadControlTintColor") {
        reloadControlTintColor_ = UIColor_MKProject::colorWithValue_runtime(value, nullptr);
        return resetRefreshControl();
    }
    if (k == "reloadControlTitle") {
        reloadControlTitle_ = dynamic_cast<NSString *>(value);
        return resetRefreshControl();
    }
    // A key naming an exposed property of the template's custom view asks for a reload.
    static const std::string prefix = "customViewProperty_";
    // Strips the prefix only when the key starts with it, so "customViewProperty_title" and
    // "title" both test the property "title". The key then goes on to the helper below at full
    // length.
    const std::string name = k.rfind(prefix, 0) == 0 ? k.substr(prefix.size()) : k;
    if (Ref<PAVOTableViewCell> t = templateCellWithObjID(list_.cellTemplateID()))
        if (Ref<PAVOCustomView> cv = t->customView()) {
            uint32_t type = 0;
            if (cv->containsPropertyWithName_objCType(NSString::fromUTF8(name), &type))
                setNeedsToReloadTable();
        }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

// Colours come back as hex text and not as colour objects. "separatorInsetString" reports zero
// insets until a custom one has been set, which keeps the platform's own default out of the
// answer.
Ref<NSObject> PAVOTableView::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "separatorColorValue") {
        Ref<UIColor> c =
            separatorColor() ? separatorColor() : UIColor::colorWithRed_green_blue_alpha(0.784, 0.78, 0.8, 1);
        return UIColor_PAVOKit::hexString(c.get(), YES);
    }
    if (k == "separatorInsetString")
        return NSValue::valueWithUIEdgeInsets(customSeparatorInset_ ? separatorInset() : UIEdgeInsets{});
    if (k == "tableBackgroundValue")
        return backgroundColor() ? Ref<NSObject>(UIColor_PAVOKit::hexString(backgroundColor().get(), YES))
                                 : nullptr;
    if (k == "canEditRows") return NSNumber::numberWithBool(canEditRows_);
    if (k == "CLASS_TEMPLATE_ID") return NSNumber::numberWithUnsignedInt(list_.cellTemplateID());
    if (k == "dataSetID") return NSNumber::numberWithUnsignedInt(list_.dataSetID());
    if (k == "tableCellHeight") return NSNumber::numberWithDouble(cellHeight_);
    if (k == "tableCellAutomaticHeight") return NSNumber::numberWithBool(cellAutoHeight_);
    if (k == "dataSetKeyPath") return list_.baseKeyPath();
    if (k == "sectionHeaderDelegateHeight") return NSNumber::numberWithDouble(sectionHeaderDelegateHeight_);
    if (k == "sectionFooterDelegateHeight") return NSNumber::numberWithDouble(sectionFooterDelegateHeight_);
    if (k == "reloadOnPull") return NSNumber::numberWithBool(reloadOnPull_);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// ---- operations for scripts ----

Ref<NSIndexPath> PAVOTableView::indexPathFromIndex(NSObject *index) {
    // Scripts may give an index path or a bare number; 3 means row 3 of section 0. A null result
    // makes the single-row methods below do nothing.
    if (auto *p = dynamic_cast<NSIndexPath *>(index)) return Ref<NSIndexPath>(p);
    if (auto *n = dynamic_cast<NSNumber *>(index))
        return NSIndexPath::indexPathForRow_inSection(NSInteger(n->unsignedIntValue()), 0);
    return nullptr;
}

// An array that holds only index paths, or is empty, is returned as it is. Otherwise a new one is
// built: the number 1 beside a path for row 4 becomes two index paths, and elements that are
// neither are dropped. Null gives an empty array, which lets callers loop without a test.
Ref<NSArray> PAVOTableView::sanitizedIndexPaths(NSArray *indexes) {
    if (!indexes) return NSArray::array();
    bool all = true;
    for (NSUInteger i = 0; i < indexes->count() && all; ++i)
        all = dynamic_cast<NSIndexPath *>(indexes->objectAtIndex(i)) != nullptr;
    if (all) return Ref<NSArray>(indexes);
    std::vector<Ref<NSObject>> out;
    for (NSUInteger i = 0; i < indexes->count(); ++i)
        if (Ref<NSIndexPath> p = indexPathFromIndex(indexes->objectAtIndex(i))) out.emplace_back(p);
    return NSArray::arrayWithVector(std::move(out));
}

void PAVOTableView::selectRowAtIndex_animated_scrollPosition(NSObject *index, BOOL animated,
                                                             NSInteger position) {
    if (Ref<NSIndexPath> p = indexPathFromIndex(index))
        selectRowAtIndexPath_animated_scrollPosition(p, animated, UITableViewScrollPosition(position));
}

void PAVOTableView::deselectRowAtIndex_animated(NSObject *index, BOOL animated) {
    if (Ref<NSIndexPath> p = indexPathFromIndex(index)) deselectRowAtIndexPath_animated(p, animated);
}

void PAVOTableView::scrollToRowAtIndex_atScrollPosition_animated(NSObject *index, NSInteger position,
                                                                 BOOL animated) {
    if (Ref<NSIndexPath> p = indexPathFromIndex(index))
        scrollToRowAtIndexPath_atScrollPosition_animated(p, UITableViewScrollPosition(position), animated);
}

NSInteger PAVOTableView::rowDeltaInSection(NSInteger section) const {
    auto it = rowDeltas_.find(section);
    return it == rowDeltas_.end() ? 0 : it->second;
}

// A dictionary, even an empty one, marks the row as inserted by a script; null means the row
// belongs to the data set.
Ref<NSDictionary> PAVOTableView::insertedContentAt(NSIndexPath *indexPath) const {
    if (!indexPath) return nullptr;
    auto it = insertedContent_.find({indexPath->section(), indexPath->row()});
    return it == insertedContent_.end() ? nullptr : it->second;
}

namespace {
std::vector<std::pair<NSInteger, NSInteger>> pathsOf(NSArray *paths) {
    std::vector<std::pair<NSInteger, NSInteger>> out;
    for (NSUInteger i = 0; paths && i < paths->count(); ++i)
        if (auto *p = dynamic_cast<NSIndexPath *>(paths->objectAtIndex(i)))
            out.emplace_back(p->section(), p->row());
    return out;
}
} // namespace

// Rows the platform has no room for (no section, or past the end) are left
// out, so the platform's count check never fails on a script's request.
void PAVOTableView::insertRowsAtIndexPaths_content_withRowAnimation(NSArray *indexes, NSArray *content,
                                                                    NSInteger animation) {
    Ref<PAVOTableView> hold(this);
    if (numberOfSectionsInTableView(this) == 0) return;
    std::vector<Path> given = pathsOf(sanitizedIndexPaths(indexes));
    std::vector<Path> p;
    std::vector<Ref<NSDictionary>> contents;
    // Paths are positions after the insertion, so the limit grows with each accepted one. With 3
    // rows, requests for 3 and then 4 both pass, while a following 6 is left out because only 5
    // rows exist by then.
    NSInteger count = tableView_numberOfRowsInSection(this, 0);
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i].first != 0 || given[i].second < 0 || given[i].second > count) continue;
        ++count;
        p.push_back(given[i]);
        // A row without a dictionary of its own gets an empty one, so that it still counts as
        // inserted and shows blank instead of a data set row.
        auto *c = content && i < content->count() ? dynamic_cast<NSDictionary *>(content->objectAtIndex(i))
                                                  : nullptr;
        contents.emplace_back(c ? Ref<NSDictionary>(c) : NSDictionary::dictionary());
    }
    if (p.empty()) return;
    history_.push_back({true, p});
    // Script rows already there move down past the new ones, last first.
    std::vector<Path> ascending = p;
    std::sort(ascending.begin(), ascending.end());
    std::map<Path, Ref<NSDictionary>> moved;
    for (auto it = insertedContent_.rbegin(); it != insertedContent_.rend(); ++it) {
        const Path k = it->first;
        // Ascending targets let the shift grow step by step. For content at row 2 with rows
        // inserted at 1 and 3, 1 <= 2 gives shift 1, then 3 <= 2 + 1 gives shift 2, so it ends at
        // row 4.
        NSUInteger shift = 0;
        for (const Path &q : ascending)
            if (q.first == k.first && NSUInteger(q.second) <= NSUInteger(k.second) + shift) ++shift;
        moved[{k.first, k.second + NSInteger(shift)}] = it->second;
    }
    insertedContent_.swap(moved);
    // New content is added only after the old has moved, or the new entries would be shifted as
    // well.
    for (size_t i = 0; i < p.size(); ++i) {
        rowDeltas_[p[i].first] += 1;
        insertedContent_[p[i]] = contents[i];
    }
    std::vector<Ref<NSObject>> paths;
    for (const Path &q : p)
        paths.emplace_back(pathOf(q));
    // Called last: the platform asks for the row count during the call and expects the old count
    // plus the inserted rows, so rowDeltas_ must already include them.
    UITableView::insertRowsAtIndexPaths_withRowAnimation(NSArray::arrayWithVector(std::move(paths)),
                                                         UITableViewRowAnimation(animation));
}

void PAVOTableView::insertRowAtIndex_content_withRowAnimation(NSObject *index, NSDictionary *content,
                                                              NSInteger animation) {
    Ref<NSIndexPath> p = indexPathFromIndex(index);
    if (!p) return;
    insertRowsAtIndexPaths_content_withRowAnimation(NSArray::arrayWithObjects({p.get()}),
                                                    content ? NSArray::arrayWithObjects({content}) : nullptr,
                                                    animation);
}

void PAVOTableView::insertRowsAtIndexPaths_withRowAnimation(NSArray *indexes,
                                                            UITableViewRowAnimation animation) {
    insertRowsAtIndexPaths_content_withRowAnimation(indexes, nullptr, animation);
}

void PAVOTableView::deleteRowsAtIndexPaths_withRowAnimation(NSArray *indexes,
                                                            UITableViewRowAnimation animation) {
    Ref<PAVOTableView> hold(this);
    if (numberOfSectionsInTableView(this) == 0) return;
    // Paths here are positions before the deletion, so all are tested against the one count taken
    // at the start. Duplicates are dropped because each path lowers rowDeltas_ by one, while a row
    // can be removed only once.
    const NSInteger count = tableView_numberOfRowsInSection(this, 0);
    std::vector<Path> p;
    for (const Path &q : pathsOf(sanitizedIndexPaths(indexes)))
        if (q.first == 0 && q.second >= 0 && q.second < count && std::find(p.begin(), p.end(), q) == p.end())
            p.push_back(q);
    if (p.empty()) return;
    history_.push_back({false, p});
    for (const Path &q : p)
        rowDeltas_[q.first] -= 1;
    std::map<Path, Ref<NSDictionary>> moved;
    // Content of deleted rows is dropped, and the rest moves up by the number of deleted rows
    // above it: with rows 1 and 3 deleted, content at row 5 moves to row 3.
    for (auto &[k, content] : insertedContent_) {
        if (std::find(p.begin(), p.end(), k) != p.end()) continue;
        NSInteger below = 0;
        for (const Path &q : p)
            if (q.first == k.first && q.second < k.second) ++below;
        moved[{k.first, k.second - below}] = content;
    }
    insertedContent_.swap(moved);
    std::vector<Ref<NSObject>> paths;
    for (const Path &q : p)
        paths.emplace_back(pathOf(q));
    // As with inserting, the records are finished before the platform is told, because it compares
    // the new row count with the old one minus the deleted rows.
    UITableView::deleteRowsAtIndexPaths_withRowAnimation(NSArray::arrayWithVector(std::move(paths)),
                                                         animation);
}

void PAVOTableView::deleteRowAtIndex_withRowAnimation(NSObject *index, NSInteger animation) {
    Ref<NSIndexPath> p = indexPathFromIndex(index);
    if (p)
        deleteRowsAtIndexPaths_withRowAnimation(NSArray::arrayWithObjects({p.get()}),
                                                UITableViewRowAnimation(animation));
}

// Walks the edits from newest to oldest and undoes each, so the row ends as a position in the
// unedited data set. The result has meaning only for rows without inserted content, so
// insertedContentAt has to be asked first. With no edits the row comes back unchanged, and a null
// path gives 0.
NSInteger PAVOTableView::dataSetRowForViewRow(NSIndexPath *indexPath) const {
    if (!indexPath) return 0;
    const NSInteger section = indexPath->section();
    NSInteger row = indexPath->row();
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        if (it->inserted) {
            // Undoing an insertion moves the row up by the inserted rows at or before it: with
            // rows inserted at 1 and 2, view row 4 was row 2.
            NSInteger before = 0;
            for (const Path &q : it->paths)
                if (q.first == section && q.second <= row) ++before;
            row -= before;
        } else {
            std::vector<Path> sorted = it->paths;
            std::sort(sorted.begin(), sorted.end());
            // Undoing a deletion moves the row down past the removed rows, tested in ascending
            // order with the shift so far. For view row 3 after rows 1 and 4 were deleted, 1 <= 3
            // gives shift 1 and 4 <= 3 + 1 gives shift 2, so it was row 5.
            NSUInteger shift = 0;
            for (const Path &q : sorted)
                if (q.first == section && NSUInteger(q.second) <= NSUInteger(row) + shift) ++shift;
            row += NSInteger(shift);
        }
    }
    return row;
}
