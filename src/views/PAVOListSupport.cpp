/*
 * Holds what the list views have in common: the link to a data set, throttled reloads, reading
 * rows through project key paths, and passing events to scripts. Setting a data set detaches the
 * old one, attaches the list's actions under the selectors of its kind and starts a run. Reloads
 * requested through setNeedsReload are throttled and sent to the list under its kind's reload
 * selector, and reload either runs the data set or performs the list's own step. Views made for
 * items are tracked weakly, so the contract can reach them without owning them.
 */
#include "views/PAVOListSupport.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "kit/DMObserver.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProject.h"
#include "project/MKProjectCustomView.h"
#include "project/MKProjectDataSet.h"
#include "views/PAVOCustomView.h"

#include <algorithm>
#include <cstring>

PAVO_OBJC_REGISTER_PROTOCOL(PAVOCellProtocol)

void PAVOCellProtocol::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // In these type encodings @ is an object, : a selector, v void and ^v an untyped pointer. The
    // script instance therefore crosses the Objective-C runtime as a bare pointer, without retain
    // or release.
    b.method("customView", "@@:")
        .method("identifier", "@@:")
        .method("brindleInstance", "^v@:")
        .method("setBrindleInstance:", "v@:^v");
}

namespace pavo::views {

namespace {

Ref<MKProject> runningProject() {
    Ref<NSObject> p = pavo::bridge::currentProject();
    return Ref<MKProject>(dynamic_cast<MKProject *>(p.get()));
}

NSString *asString(NSObject *value) {
    return dynamic_cast<NSString *>(value);
}

} // namespace

// Each row gives the actions for new value, finished, failed and item updated, then the reload
// action. The names must match methods the list registers, colons included. Collection and
// carousel use one action for the first three events. The tables are static, so the returned
// reference stays valid.
const ListSelectors &listenerSelectors(ListKind kind) {
    static const ListSelectors table{
        "dataSetNewDataAction:value:", "dataSetCompletedAction:", "dataSetErrorAction:",
        "dataSetUpdatedAction:indexPath:", "reloadTableIfNeeded:"};
    static const ListSelectors collection{
        "dataSetUpdateAction:", "dataSetUpdateAction:", "dataSetUpdateAction:",
        "dataSetUpdateItemAction:indexPath:", "reloadIfNeeded:"};
    static const ListSelectors carousel{
        "dataSetUpdateAction:", "dataSetUpdateAction:", "dataSetUpdateAction:",
        "dataSetUpdateViewAction:indexPath:", "reloadIfNeeded:"};
    static const ListSelectors pages{
        "dataSetNewDataAction:value:", "dataSetCompletedAction:", "dataSetCompletedAction:",
        "dataSetUpdatedDataAction:indexPath:", "reloadIfNeeded:"};
    switch (kind) {
    case ListKind::table: return table;
    case ListKind::collection: return collection;
    case ListKind::carousel: return carousel;
    case ListKind::pageContainer: return pages;
    }
    // Reached only for a value outside the enumeration, which is treated as a table.
    return table;
}

const char *cellScriptClassName(ListKind kind) {
    switch (kind) {
    case ListKind::table: return "$TableViewCell";
    case ListKind::collection: return "$CollectionViewCell";
    case ListKind::carousel: return "$CarouselCell";
    case ListKind::pageContainer: return "$PageContainerCell";
    }
    return "$TableViewCell";
}

ListCollectorPause::ListCollectorPause(brindle_vm *vm) : vm_(vm) {
    // A null machine is allowed and makes both ends of the pause do nothing, so callers need not
    // test first.
    if (vm_) brindle_gc_setenabled(vm_, false);
}

ListCollectorPause::~ListCollectorPause() {
    if (vm_) brindle_gc_setenabled(vm_, true);
}

ListContract::~ListContract() {
    // The data set may outlive the list, and its registered actions point at the list, so they are
    // taken off before the contract goes.
    removeDataSetTargetAction();
}

// ---- script side ----

BOOL ListContract::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance, BOOL inWindow) {
    if (runtimeInstance_.get() == runtimeInstance) return NO;
    if (!runtimeInstance) {
        const SEL set("setRuntimeInstance:");
        // When the script side goes away, the item views are told first, while the list still has
        // its instance. allocatedViews returns strong references, so a view cannot vanish during
        // the loop. Views without the setter are passed over.
        for (const Ref<NSObject> &view : allocatedViews())
            if (view->respondsToSelector(set))
                pavo::objc::send(view.get(), set, static_cast<NSObject *>(nullptr));
    }
    runtimeInstance_ = runtimeInstance;
    // Outside a window the container is not initialised here; initContainerOnce can do it later,
    // and its own test makes repeated calls harmless.
    if (runtimeInstance && inWindow) initContainerOnce();
    return YES;
}

void ListContract::initContainerOnce() {
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    if (ri && !ri->containerInited()) ri->initContainer(list_);
}

// ---- allocated views ----

void ListContract::noteAllocated(NSObject *view) {
    if (!view) return;
    // Dropping freed entries as new ones come keeps the list as long as the live cells.
    if (allocated_.size() >= 16 && allocated_.size() % 16 == 0) allocatedViews();
    allocated_.emplace_back(view);
}

std::vector<Ref<NSObject>> ListContract::allocatedViews() {
    std::vector<Ref<NSObject>> live;
    live.reserve(allocated_.size());
    std::vector<Weak<NSObject>> kept;
    kept.reserve(allocated_.size());
    // Each entry is locked once: the live ones go to the caller as strong references and stay here
    // as weak ones, in the same order. The dead ones disappear with the swap, so a mere query also
    // tidies the list.
    for (const Weak<NSObject> &w : allocated_)
        if (Ref<NSObject> v = w.lock()) {
            live.push_back(v);
            kept.push_back(w);
        }
    allocated_.swap(kept);
    return live;
}

size_t ListContract::allocatedCount() {
    return allocatedViews().size();
}

// ---- data set ----

Ref<NSObject> ListContract::lookUpDataSetID(uint32_t objectID) {
    // The ID is remembered even when no project or data set table is there to look it up in.
    dataSetID_ = objectID;
    Ref<MKProject> project = runningProject();
    if (!project || !project->dataSet()) return nullptr;
    return project->dataSet()->objectWithID(objectID);
}

BOOL ListContract::setDataSet(NSObject *dataSet) {
    Ref<PAVODataSet> next(dynamic_cast<PAVODataSet *>(dataSet));
    // Detaching has to come before the assignment, since it works on dataSet_ and would otherwise
    // address the new data set. An object that is not a PAVODataSet is treated as null and leaves
    // the list without one.
    removeDataSetTargetAction();
    dataSet_ = next;
    if (!next) return NO;
    addDataSetTargetAction();
    return YES;
}

BOOL ListContract::addDataSetTargetAction() {
    if (attached_ || !dataSet_) return NO;
    // Set before the registrations and the run, so a call that comes back here meanwhile does not
    // register the actions twice.
    attached_ = YES;
    const ListSelectors &s = listenerSelectors(kind_);
    // A local reference keeps the data set alive if one of the actions replaces dataSet_ while it
    // is running.
    Ref<PAVODataSet> ds = dataSet_;
    ds->addTarget_action_forEvent(list_, SEL(s.newValue), PAVODataSetEventNewValue);
    ds->addTarget_action_forEvent(list_, SEL(s.finished), PAVODataSetEventRunFinished);
    ds->addTarget_action_forEvent(list_, SEL(s.failed), PAVODataSetEventRunFailed);
    ds->addTarget_action_forEvent(list_, SEL(s.itemUpdated), PAVODataSetEventItemUpdated);
    // The run comes last, so that the list is already listening when the first results are
    // reported.
    ds->runOnce();
    return YES;
}

void ListContract::removeDataSetTargetAction() {
    if (!attached_) return;
    attached_ = NO;
    Ref<PAVODataSet> ds = dataSet_;
    if (!ds) return;
    // The same selectors and events as in addDataSetTargetAction, so the two lists must change
    // together.
    const ListSelectors &s = listenerSelectors(kind_);
    ds->removeTarget_action_forEvent(list_, SEL(s.newValue), PAVODataSetEventNewValue);
    ds->removeTarget_action_forEvent(list_, SEL(s.finished), PAVODataSetEventRunFinished);
    ds->removeTarget_action_forEvent(list_, SEL(s.failed), PAVODataSetEventRunFailed);
    ds->removeTarget_action_forEvent(list_, SEL(s.itemUpdated), PAVODataSetEventItemUpdated);
}

// ---- throttled reload ----

void ListContract::setNeedsReload() {
    reloadPending_ = YES;
    // Repeated requests within a tenth of a second are rate limited, so a burst of changes does
    // not cost one reload each.
    DMObserver::throttle_withObject_duration(list_, SEL(listenerSelectors(kind_).reloadIfNeeded), nullptr,
                                             double(0.1f));
}

void ListContract::cancelPendingReload() {
    // Names the same target, selector and null object as setNeedsReload. reloadPending_ is left as
    // it was.
    DMObserver::cancelRateLimiting_withObject(list_, SEL(listenerSelectors(kind_).reloadIfNeeded), nullptr);
}

void ListContract::bindDataSet(NSObject *dataSet) {
    // Attaching already starts a run; the reload is requested as well, so a null or unsuitable
    // data set also refreshes the list.
    setDataSet(dataSet);
    setNeedsReload();
}

void ListContract::reload(BOOL run) {
    // Keeps the list alive through the run and the reload step, either of which can reach outside
    // code.
    Ref<NSObject> hold(list_);
    reloadPending_ = NO;
    const bool rebuildsFirst = kind_ == ListKind::pageContainer;
    // For a table, collection or carousel, reload(YES) with a data set only runs it and skips the
    // reload step. With no data set, or with run off, the step is performed. The page container
    // performs its step first and runs afterwards.
    if (run && dataSet_ && !rebuildsFirst) {
        Ref<PAVODataSet> ds = dataSet_;
        ds->run();
        return;
    }
    if (reloadStep_) reloadStep_();
    // dataSet_ is tested again here because the step may have changed it.
    if (run && dataSet_ && rebuildsFirst) {
        Ref<PAVODataSet> ds = dataSet_;
        ds->run();
    }
}

// ---- rows ----

NSInteger ListContract::rowCount() const {
    Ref<PAVODataSet> ds = dataSet_;
    if (!ds) return 0;
    // A negative count from the data set becomes 0, so callers can use the result directly as a
    // number of rows.
    return std::max<NSInteger>(0, ds->rowsForBaseKeyPath(baseKeyPath_));
}

Ref<NSObject> ListContract::valueAt(NSInteger row, NSObject *keyPath) const {
    Ref<PAVODataSet> ds = dataSet_;
    NSString *path = asString(keyPath);
    if (!ds || !path) return nullptr;
    return ds->valueForBaseKeyPath_row_keyPath(baseKeyPath_, row, path);
}

Ref<NSObject> ListContract::projectKeyPath(NSString *key) const {
    Ref<MKProject> project = runningProject();
    if (!project) return nullptr;
    // The project stores key paths as properties of the list object, so the list's object ID
    // selects whose setting is read.
    return project->property_of(key, pavo::bridge::objectIDOf(list_));
}

Ref<NSObject> ListContract::projectValueAt(NSInteger row, NSString *key) const {
    // Two lookups in a row: the project turns the key into a key path, then the data set reads
    // that path in the given row. If "cellIdentifier" is set to the path "name", row 3 gives the
    // "name" value of row 3.
    Ref<NSObject> path = projectKeyPath(key);
    return path ? valueAt(row, path) : nullptr;
}

void ListContract::fillRow(NSObject *cell, PAVOCustomView *customView, NSInteger row, NSDictionary *content) {
    // With a content dictionary the values come from it alone and the data set is not consulted.
    // An identifier that is not a string is set as null, so a reused cell does not keep its old
    // one.
    Ref<NSObject> identifier = content ? Ref<NSObject>(content->objectForKey("identifier"_ns))
                                       : projectValueAt(row, "cellIdentifier"_ns);
    if (cell) cell->setValue_forKey(asString(identifier) ? identifier.get() : nullptr, "identifier"_ns);
    if (!customView) return;
    Ref<MKProject> project = runningProject();
    if (!project || !project->customViews()) return;
    Ref<NSMutableArray> rows = project->customViews()->exposedPropertiesIn_type_onlyID(
        customView->customViewTemplateID(), MKExposedPropertyMapped, NO);
    for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
        auto *entry = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        NSString *name = entry ? asString(entry->objectForKey("PROPERTY_NAME"_ns)) : nullptr;
        if (!name) continue;
        // For a property "title" the project is asked for "customViewProperty_title", while
        // content is read under plain "title". A missing value is still assigned as null, which
        // clears what the view showed for an earlier row.
        Ref<NSObject> value =
            content ? Ref<NSObject>(content->objectForKey(name))
                    : projectValueAt(row, NSString::fromUTF8("customViewProperty_" + name->utf8()));
        customView->setValue_forKey(value, name);
    }
}

// ---- script values and events ----

brindle_value_t ListContract::cellInstanceValue(NSObject *cell) {
    auto *c = dynamic_cast<PAVOCellProtocol *>(cell);
    if (!c) return brindle_value_from_null();
    brindle_vm *machine = vm();
    // The script instance is created on first need and stored on the cell, so later events reuse
    // the same one. Without a machine, or if wrapping fails, the script sees null.
    if (!c->brindleInstance() && machine) {
        const char *name = cellScriptClassName(kind_);
        brindle_value_t made = bridge_wrap_object_in_class(machine, cell, name, uint32_t(std::strlen(name)));
        if (brindle_value_isinstance(made)) c->setBrindleInstance(BRINDLE_AS_INSTANCE(made));
    }
    brindle_instance_t *instance = c->brindleInstance();
    return instance ? brindle_value_from_object(instance) : brindle_value_from_null();
}

void ListContract::forwardEvent(NSString *name, void *list, NSObject *cell,
                                std::initializer_list<NSInteger> position) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    if (!ri || !name) return;
    const std::string event = name->utf8();
    // Without an argument list the event is fired bare, and the cell and position are ignored.
    if (!list) {
        runtime_fire_event(ri, list_, event.c_str(), nullptr, 0);
        return;
    }
    auto *args = static_cast<brindle_list_t *>(list);
    {
        // Wrapping the cell and growing the array can allocate, so the collector is off until the
        // values are in the list. The braces end the pause before the closure runs.
        ListCollectorPause pause(ri->vm());
        brindle_array_push(args->array, cellInstanceValue(cell));
        // The cell comes first, then the position numbers, all after what the list already holds:
        // two elements and the position {0, 3} make five arguments.
        for (NSInteger n : position)
            brindle_array_push(args->array, brindle_value_from_int(n));
    }
    // The closure may change the list; it runs on a copy of its elements.
    std::vector<brindle_value_t> values(args->array.items, args->array.items + args->array.count);
    runtime_fire_event(ri, list_, event.c_str(), values.data(), uint16_t(values.size()));
}

void ListContract::gray(brindle_instance_t *instance) const {
    brindle_vm *machine = vm();
    // Marks an object the collector would not find by itself from the list; with no machine or no
    // instance there is nothing to mark.
    if (machine && instance) brindle_gray_object(machine, instance);
}

} // namespace pavo::views
