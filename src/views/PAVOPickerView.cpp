/*
 * Shows a data set in a wheel picker and links the wheels to script closures for sizes and picks.
 * Data-set events and several design-tool keys mark a reload as pending and pass through a
 * throttle, while the two public reload calls act at once and also run the data set again. During
 * a reload the platform picker asks this object for columns, rows and titles, and the column count
 * it was last given bounds the reselection that follows. Listeners must come off the old data set
 * before the new one is stored.
 */
#include "views/PAVOPickerView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "data/PAVOGridDataSet.h"
#include "kit/DMObserver.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "project/MKProjectDataSet.h"
#include "views/PAVOControlSupport.h"

#include <cmath>

PAVO_OBJC_REGISTER(PAVOPickerView)

namespace {
// The throttle and the data set are handed these selectors, so each text must match a name
// registered in registerClass.
const SEL kReloadIfNeeded("reloadIfNeeded:");
const SEL kUpdate("dataSetUpdateAction:");
const SEL kCompleted("dataSetCompletedAction:");
} // namespace

void PAVOPickerView::registerClass(pavo::objc::ClassBuilder<PAVOPickerView> &b) {
    b.classMethod("defaultProperties", &PAVOPickerView::defaultProperties)
        .property("dataSetID", &PAVOPickerView::dataSetID, &PAVOPickerView::setDataSetID, "N")
        .property("dataSet", &PAVOPickerView::dataSet, &PAVOPickerView::setDataSet, "&,N")
        .property("runtimeInstance", &PAVOPickerView::runtimeInstance, &PAVOPickerView::setRuntimeInstance,
                  "&")
        .method("reloadIfNeeded:", &PAVOPickerView::reloadIfNeeded)
        .method("dataSetUpdateAction:", &PAVOPickerView::dataSetUpdateAction)
        .method("dataSetCompletedAction:", &PAVOPickerView::dataSetCompletedAction)
        .protocol<UIPickerViewDataSource>()
        .protocol<UIPickerViewDelegate>()
        .protocol<PAVODataSetProtocol>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"dataSetID", "dataSet", "runtimeInstance", "numberOfComponents",
                      "numberOfRowsInComponent:", "selectedRowInComponent:",
                      "selectRow:inComponent:animated:", "reloadAllComponents", "reloadComponent:"});
}

Ref<NSObject> PAVOPickerView::init() {
    if (!initWithFrame(CGRect{{0, 0}, {375, 216}})) return nullptr;
    setDataSource(this);
    setDelegate(this);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOPickerView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(375, 216), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithInteger(2), "selectedRow"_ns);
    // Size 0 stands for the 216-point height, so it agrees with the frame given above.
    d->setObject_forKey(NSNumber::numberWithInteger(0), "pickerSize"_ns);
    return d;
}

// --- The data set

void PAVOPickerView::setDataSetID(uint32_t objectID) {
    // The ID is stored before the lookup, so dataSetID() reports the last ID given even when the
    // data set stays unchanged.
    dataSetID_ = objectID;
    auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
    Ref<NSObject> found =
        project && project->dataSet() ? project->dataSet()->objectWithID(objectID) : nullptr;
    if (!found || !dynamic_cast<PAVODataSet *>(found.get())) return;
    willChangeValueForKey("selectedRow"_ns);
    // A grid data set starts on row 2, others on row 0. The setDataSet call below clears the
    // remembered rows, so the next reload applies this default to each column.
    defSelectedRow_ = dynamic_cast<PAVOGridDataSet *>(found.get()) ? 2 : 0;
    didChangeValueForKey("selectedRow"_ns);
    setDataSet(found);
}

// Rows remembered for the old data set are dropped first, since they mean nothing in the new one.
// An object that is not a data set counts as null, and the pending reload then finds no columns.
void PAVOPickerView::setDataSet(NSObject *dataSet) {
    selectedRowForComponent_.clear();
    // Must come before dataSet_ changes, because the removal works on whatever dataSet_ holds at
    // that moment.
    removeDataSetTargetAction();
    dataSet_ = Ref<PAVODataSet>(dynamic_cast<PAVODataSet *>(dataSet));
    if (dataSet_)
        addDataSetTargetAction();
    else
        setNeedsToReload();
}

// Subscribes once however often it is called: both setDataSet and entering a window lead here. The
// flag is set even without a data set.
void PAVOPickerView::addDataSetTargetAction() {
    if (dataSetTargetConfigured_) return;
    dataSetTargetConfigured_ = true;
    if (dataSet_) {
        dataSet_->addTarget_action_forEvent(this, kCompleted, 1);
        dataSet_->addTarget_action_forEvent(this, kCompleted, 2);
        dataSet_->addTarget_action_forEvent(this, kUpdate, 0);
        dataSet_->addTarget_action_forEvent(this, kUpdate, 3);
        // Runs only after the listeners are in place, so an event raised during the run already
        // reaches the picker.
        dataSet_->runOnce();
    }
    setNeedsToReload();
}

void PAVOPickerView::removeDataSetTargetAction() {
    if (!dataSetTargetConfigured_) return;
    // Cleared before the null check, because the flag may have been set while there was no data
    // set. If it stayed set, the next addDataSetTargetAction would return early and a new data set
    // would get no listeners.
    dataSetTargetConfigured_ = false;
    if (!dataSet_) return;
    // These four pairs mirror the ones in addDataSetTargetAction; a pair added there must be
    // removed here too.
    dataSet_->removeTarget_action_forEvent(this, kCompleted, 1);
    dataSet_->removeTarget_action_forEvent(this, kCompleted, 2);
    dataSet_->removeTarget_action_forEvent(this, kUpdate, 0);
    dataSet_->removeTarget_action_forEvent(this, kUpdate, 3);
}

void PAVOPickerView::dataSetUpdateAction(NSObject *) {
    setNeedsToReload();
}

void PAVOPickerView::dataSetCompletedAction(NSObject *) {
    // Lets the next throttled reload still honour a single-column request, and only then go back
    // to reloading every column.
    needsToResetComponentToReload_ = true;
    setNeedsToReload();
}

Ref<NSArray> PAVOPickerView::keys() const {
    if (!dataSet_) return nullptr;
    return pavo::objc::cast<NSArray>(dataSet_->keysForBaseKeyPath(baseKeyPath_));
}

// --- Reloading

void PAVOPickerView::setNeedsToReload() {
    // The flag outlives the throttled call: if a direct reload happens first it clears the flag,
    // and the late call to reloadIfNeeded does nothing.
    needsToReload_ = true;
    DMObserver::throttle_withObject_duration(this, kReloadIfNeeded, nullptr, 0.1);
}

void PAVOPickerView::reloadIfNeeded(NSObject *) {
    if (needsToReload_) reload(false);
}

void PAVOPickerView::reloadAllComponents() {
    componentToReload_ = kAllComponents;
    reload(true);
}

// The cast turns -1 into kAllComponents, so -1 reloads every column. Other negative numbers become
// huge, fail the bound check in reload and refresh no column, though the data set still runs.
void PAVOPickerView::reloadComponent(NSInteger component) {
    componentToReload_ = NSUInteger(component);
    reload(true);
}

// Refreshes the wheels, restores their rows and, when run is true, starts the data set again. The
// run is what brings new data, whose events later lead to reload(false).
void PAVOPickerView::reload(bool run) {
    // The calls below can reach script closures and data-set listeners, so a local reference keeps
    // the picker alive while its members are still in use.
    Ref<PAVOPickerView> keep(this);
    needsToReload_ = false;
    ++reloads_;
    if (componentToReload_ == kAllComponents)
        UIPickerView::reloadAllComponents();
    else if (componentToReload_ < numberOfComponents_)
        UIPickerView::reloadComponent(NSInteger(componentToReload_));
    // Goes through the override, which stores each row again. After one reload a column that used
    // the default has an entry of its own, so a later change of defSelectedRow_ alone no longer
    // moves it.
    for (NSUInteger c = 0; c < numberOfComponents_; ++c)
        selectRow_inComponent_animated(rememberedRowForComponent(NSInteger(c)), NSInteger(c), YES);
    // Returns with componentToReload_ untouched. After reloadComponent(1), throttled reloads keep
    // to column 1 until one that follows a completion event resets it to all columns.
    if (run && dataSet_) {
        dataSet_->run();
        return;
    }
    if (needsToResetComponentToReload_) {
        needsToResetComponentToReload_ = false;
        componentToReload_ = kAllComponents;
    }
}

NSInteger PAVOPickerView::rememberedRowForComponent(NSInteger component) const {
    auto it = selectedRowForComponent_.find(component);
    return it == selectedRowForComponent_.end() ? defSelectedRow_ : it->second;
}

// Remembers the row before passing it on, without checking it against the row count, so a choice
// made before the data arrives is kept for later reloads.
void PAVOPickerView::selectRow_inComponent_animated(NSInteger row, NSInteger component, BOOL animated) {
    selectedRowForComponent_[component] = row;
    UIPickerView::selectRow_inComponent_animated(row, component, animated);
}

// --- Data source and delegate

NSInteger PAVOPickerView::numberOfComponentsInPickerView(UIPickerView *) {
    Ref<NSArray> k = keys();
    // The count is cached because reload uses it to check the requested column and to loop over
    // the selections.
    numberOfComponents_ = k ? k->count() : 0;
    return NSInteger(numberOfComponents_);
}

NSInteger PAVOPickerView::pickerView_numberOfRowsInComponent(UIPickerView *, NSInteger) {
    if (!dataSet_) return 0;
    // Every column has the same number of rows, and a negative answer from the data set counts as
    // none.
    return std::max<NSInteger>(0, dataSet_->rowsForBaseKeyPath(baseKeyPath_));
}

// The fallback applies only when no closure could be called: without a "RowHeight" closure the
// height is defRowHeight_, initially 24. Once a closure has run, an answer that does not convert
// to a finite float gives 0 instead.
double PAVOPickerView::askSize(const char *name, NSInteger component, double fallback) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance()) return fallback;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), name);
    brindle_vm *vm = ri->vm();
    if (!closure || !vm) return fallback;
    brindle_value_t arg = brindle_value_from_int(component);
    runtime_run_closure(ri, this, closure, nullptr, &arg, 1);
    // The closure may have left the instance without its VM, so this is checked before the result
    // is read from the saved pointer.
    if (!ri->vm()) return 0;
    brindle_value_t answer = brindle_convert_to_float(vm, brindle_vm_result(vm));
    return brindle_value_isfloat(answer) && std::isfinite(answer.f) ? answer.f : 0;
}

CGFloat PAVOPickerView::pickerView_widthForComponent(UIPickerView *, NSInteger component) {
    return askSize("ColumnWidth", component, defComponentWidth_);
}

CGFloat PAVOPickerView::pickerView_rowHeightForComponent(UIPickerView *, NSInteger component) {
    return askSize("RowHeight", component, defRowHeight_);
}

Ref<NSAttributedString> PAVOPickerView::pickerView_attributedTitleForRow_forComponent(UIPickerView *,
                                                                                      NSInteger row,
                                                                                      NSInteger component) {
    Ref<NSString> text = NSString::string();
    Ref<NSArray> k = keys();
    // The column number is checked against the current keys, which may be fewer than when the
    // wheels were last loaded; a column past the end gets an empty title.
    if (dataSet_ && k && component >= 0 && NSUInteger(component) < k->count()) {
        auto *key = dynamic_cast<NSString *>(k->objectAtIndex(NSUInteger(component)));
        Ref<NSObject> value = dataSet_->valueForBaseKeyPath_row_keyPath(baseKeyPath_, row, key);
        if (auto *s = dynamic_cast<NSString *>(value.get())) text = Ref<NSString>(s);
    }
    if (!textColor_) return NSAttributedString::alloc()->initWithString(text);
    Ref<NSMutableDictionary> a = NSMutableDictionary::dictionary();
    a->setObject_forKey(textColor_, NSForegroundColorAttributeName);
    return NSAttributedString::alloc()->initWithString_attributes(text, a);
}

void PAVOPickerView::pickerView_didSelectRow_inComponent(UIPickerView *, NSInteger row, NSInteger component) {
    Ref<PAVOPickerView> keep(this);
    // A row picked by hand does not pass through selectRow_inComponent_animated, so it is
    // remembered here, before the early returns, or the next reload would turn the wheel back.
    selectedRowForComponent_[component] = row;
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance()) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "DidSelectCell");
    if (!closure) return;
    brindle_value_t args[2] = {brindle_value_from_int(component), brindle_value_from_int(row)};
    runtime_run_closure(ri, this, closure, nullptr, args, 2);
}

// --- Runtime instance and window

Ref<PAVORuntimeInstance> PAVOPickerView::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOPickerView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Called after the lock is released, since the runtimeInstance() getter takes the same
    // non-recursive mutex. The local slot still holds the previous instance for the handover.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOPickerView::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    if (window) {
        addDataSetTargetAction();
    } else {
        removeDataSetTargetAction();
        // The target, selector and null argument must equal those in setNeedsToReload for the
        // pending call to be found. A reload dropped here is asked for again by
        // addDataSetTargetAction when the picker enters a window.
        DMObserver::cancelRateLimiting_withObject(this, kReloadIfNeeded, nullptr);
    }
    UIPickerView::willMoveToWindow(window);
}

// --- The design tool's keys

void PAVOPickerView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    auto *n = dynamic_cast<NSNumber *>(value);
    if (k == "DATATABLE_ID") return setNeedsToReload();
    if (k == "dataSetKeyPath") {
        baseKeyPath_ = Ref<NSString>(dynamic_cast<NSString *>(value));
        return setNeedsToReload();
    }
    if (k == "defaultComponentWidth" || k == "defaultRowHeight") {
        // Narrowed to single precision, so 0.1 is stored as about 0.100000001; a value that is not
        // a number gives 0.
        const double v = n ? double(float(n->doubleValue())) : 0;
        (k == "defaultComponentWidth" ? defComponentWidth_ : defRowHeight_) = v;
        // Asked anew for sizes, as a new delegate is.
        setDelegate(this);
        return setNeedsDisplay();
    }
    if (k == "selectedRow") {
        defSelectedRow_ = n ? n->integerValue() : 0;
        // Overwrites the remembered row of each column, since changing the default alone would not
        // move columns that have one.
        for (NSInteger c = 0; c < numberOfComponents(); ++c)
            selectRow_inComponent_animated(defSelectedRow_, c, YES);
        return;
    }
    if (k == "pickerSize") {
        // A value that is not a number becomes -1 and is ignored like any size outside 0 to 2.
        const NSInteger size = n ? n->integerValue() : -1;
        if (size < 0 || size > 2) return;
        CGRect f = frame();
        f.size.height = size == 0 ? 216 : size == 1 ? 180 : 162;
        return setFrame(f);
    }
    if (k == "textColorValue") {
        textColor_ = pavo::views::colorForValue(value);
        return setNeedsToReload();
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOPickerView::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "defaultComponentWidth") return NSNumber::numberWithDouble(defComponentWidth_);
    if (k == "defaultRowHeight") return NSNumber::numberWithDouble(defRowHeight_);
    if (k == "selectedRow") return NSNumber::numberWithInteger(defSelectedRow_);
    if (k == "pickerSize") {
        const double h = frame().size.height;
        // Derived from the current height rather than stored: 216 gives 0, 180 gives 1 and 162
        // gives 2. Heights in between take the smaller size, so 200 also gives 1.
        return NSNumber::numberWithInteger(h < 180 ? 2 : h < 216 ? 1 : 0);
    }
    if (k == "textColorValue") return textColor_;
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
