/*
 * Wraps one of five kinds of chart in a control that binds it to a data set, a colour set and a
 * large group of string keys. Setting the chart type builds the inner chart view, replays the
 * settings the control holds itself, and makes the control its data source; the chart then asks
 * back for counts, values, colours and labels, which are read from the bound data set. Data set
 * events and colour changes mark the chart for reloading, while setNeedsToReloadData goes through
 * a throttled call. Keys without a registered property arrive at the undefined-key handlers, which
 * deal with the control's own settings first, then the table of chart keys, then a shared helper.
 * A key from that table is stored in the chart view alone, so it needs a chart of a fitting type
 * to have an effect.
 */
#include "charts/PAVOChartView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "charts/MKBarChartView.h"
#include "charts/MKLineChartView.h"
#include "charts/MKPieChartView.h"
#include "charts/MKScatterChartView.h"
#include "kit/DMObserver.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProject.h"
#include "project/MKProjectDataSet.h"
#include "project/MKProjectPalette.h"
#include "views/PAVOControlSupport.h"

#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <utility>

using namespace pavo::charts;

PAVO_OBJC_REGISTER(PAVOChartView)

namespace {

// Marks that no chart type was set before; setChartType compares the previous type with it and
// then leaves out the numberOfDatasets announcement.
constexpr int64_t kNoChart = 4294967295;

double numberOf(NSObject *v) {
    return double(floatValueOf(v));
}

// Accepts a number or a text. The text is read up to its first non-digit, so "12px" gives 12 and
// "abc" gives 0; null and other objects give 0 as well.
int64_t integerOf(NSObject *v) {
    if (auto *n = dynamic_cast<NSNumber *>(v)) return n->longLongValue();
    if (auto *s = dynamic_cast<NSString *>(v)) return std::strtoll(s->utf8().c_str(), nullptr, 10);
    return 0;
}

// Takes a number or a text, as integerOf does, with NO for null and other objects.
BOOL booleanOf(NSObject *v) {
    if (auto *n = dynamic_cast<NSNumber *>(v)) return n->boolValue();
    if (auto *s = dynamic_cast<NSString *>(v)) return s->boolValue();
    return NO;
}

// Ranges travel as text, the form rangeText writes when the same keys are read back. A value that
// is not a text gives the empty range {0, 0}.
_NSSignedRange rangeOf(NSObject *v) {
    auto *s = dynamic_cast<NSString *>(v);
    return s ? parseRangeText(s->utf8()) : _NSSignedRange{0, 0};
}

Ref<NSObject> number(double v) {
    return NSNumber::numberWithDouble(v);
}
Ref<NSObject> boolean(BOOL v) {
    return NSNumber::numberWithBool(v);
}
Ref<NSObject> text(const std::string &s) {
    return NSString::stringWithUTF8String(s.c_str());
}

// A text read as an "en_US" number (decimal point, nothing after it); none otherwise.
Ref<NSObject> parsedNumber(NSString *s) {
    const std::string t = s->utf8();
    char *end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // The whole text has to be consumed: "12.5" passes, while "12.5 kg" and "1,5" stop early and
    // give null. The empty text needs its own test, since strtod then leaves end on the
    // terminator, which looks like full success. Infinity and NaN are refused too.
    if (t.empty() || !end || *end != '\0' || !std::isfinite(d)) return nullptr;
    return NSNumber::numberWithDouble(d);
}

// Null when no project is current or it is of another class, so callers test it before reaching
// for the palette or data sets.
MKProject *runningProject() {
    return dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
}

} // namespace

void PAVOChartView::registerClass(pavo::objc::ClassBuilder<PAVOChartView> &b) {
    // The method names are what selectors are looked up by: "dataSetUpdateAction:" and
    // "reloadIfNeeded:" are used as SEL strings further down and have to be spelled the same in
    // both places.
    b.classMethod("initialLoadableProperties", &PAVOChartView::initialLoadableProperties)
        .classMethod("defaultProperties", &PAVOChartView::defaultProperties)
        .property("chartType", &PAVOChartView::chartType, &PAVOChartView::setChartType)
        .property("dataSetID", &PAVOChartView::dataSetID, &PAVOChartView::setDataSetID)
        .property("dataSet", &PAVOChartView::dataSet, &PAVOChartView::setDataSet)
        .property("colorset", &PAVOChartView::colorset, &PAVOChartView::setColorset)
        .property("runtimeInstance", &PAVOChartView::runtimeInstance, &PAVOChartView::setRuntimeInstance, "&")
        .method("numberOfFieldsInChartView:", &PAVOChartView::numberOfFieldsInChartView)
        .method("chartView:labelForRecordAtIndex:", &PAVOChartView::chartView_labelForRecordAtIndex)
        .method("chartView:labelForFieldAtIndex:", &PAVOChartView::chartView_labelForFieldAtIndex)
        .method("dataSetUpdateAction:", &PAVOChartView::dataSetUpdateAction)
        .method("setNeedsToReloadData", &PAVOChartView::setNeedsToReloadData)
        .method("reloadIfNeeded:", &PAVOChartView::reloadIfNeeded)
        .method("reload:", &PAVOChartView::reload)
        .method("notifyChangesToProperty:", &PAVOChartView::notifyChangesToProperty)
        .protocol<MKChartViewDataSource>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .protocol<PAVODataSetProtocol>()
        .exposed("", exposedMembers());
}

// The registered members, then the design keys that only the undefined-key
// handlers take, each with the value form it is set with.
std::vector<pavo::objc::ExposedMember> PAVOChartView::exposedMembers() {
    using M = pavo::objc::ExposedMember;
    std::vector<M> members = {"chartType",
                              "dataSet",
                              "dataSetID",
                              "colorset",
                              "runtimeInstance",
                              "setNeedsToReloadData",
                              {"reloadIfNeeded:", "reloadIfNeeded", {"null"}},
                              "reload:",
                              "notifyChangesToProperty:"};
    // These are Objective-C type encodings: d is a double, B a bool, q a 64-bit integer and @ an
    // object, with the class name in quotes where it is given.
    const char *kNumber = "d", *kBoolean = "B", *kInteger = "q", *kColour = "@", *kObject = "@",
               *kText = "@\"NSString\"", *kRichText = "@\"NSDictionary\"";
    // A key listed here also needs a branch in the undefined-key handlers or a row in chartKeys,
    // and its encoding should match how that code converts the value. The axis ranges are texts,
    // for example, because rangeOf parses a string.
    const std::pair<const char *, const char *> keys[] = {
        {"labelsColumns", kText},
        {"dataSetKeyPath", kText},
        {"animated", kBoolean},
        {"autoAxisRanges", kBoolean},
        {"showsLabelX", kBoolean},
        {"showsLabelY", kBoolean},
        {"axisLabelTextAttributesX", kRichText},
        {"axisLabelTextAttributesY", kRichText},
        {"pieRadius", kNumber},
        {"pieInnerRadius", kNumber},
        {"itemWidth", kNumber},
        {"itemDistance", kNumber},
        {"itemBorderWidth", kNumber},
        {"itemBorderColor", kColour},
        {"itemPointStyle", kInteger},
        {"itemCornerRadius", kNumber},
        {"itemDecorationStyle", kInteger},
        {"axisRangeX", kText},
        {"axisVisibleRangeX", kText},
        {"axisRangeY", kText},
        {"axisVisibleRangeY", kText},
        {"axisGridIntervalX", kNumber},
        {"axisGridIntervalY", kNumber},
        {"showsAxisX", kBoolean},
        {"showsAxisY", kBoolean},
        {"shadow", kObject},
        {"axisLineWidth", kNumber},
        {"axisLineColor", kColour},
        {"axisGridLineWidthX", kNumber},
        {"axisGridLineColorX", kColour},
        {"axisGridLineWidthY", kNumber},
        {"axisGridLineColorY", kColour},
        {"barStyle", kInteger},
        {"barGroupsPadding", kNumber},
        {"lineWidth", kNumber},
        {"lineSmooth", kBoolean},
        {"areaStyle", kInteger},
        {"areaLineWidth", kNumber},
        {"areaSmooth", kBoolean},
        {"areaLayeredStyleColorsAlpha", kNumber},
        {"pieClockwise", kBoolean},
        {"pieSlicePadding", kNumber},
        {"pieAngleOffset", kNumber},
        {"pieAngleLenght", kNumber},
        {"pieBevel", kBoolean},
    };
    for (const auto &[key, encoding] : keys)
        members.push_back(M::key(key, encoding));
    return members;
}

PAVOChartView::~PAVOChartView() {
    if (chartView_) {
        // The chart view is reference counted and may outlive the control, so its links back are
        // cut before the control goes away.
        chartView_->setDelegate(nullptr);
        chartView_->setDataSource(nullptr);
        chartView_->setItemMetricObserver(nullptr);
    }
    if (dataSetTargetConfigured_) removeDataSetTargetAction();
}

Ref<NSObject> PAVOChartView::init() {
    if (!UIView::initWithFrame(CGRect{{0, 0}, {240, 240}})) return nullptr;
    // The list exists from the start, even without a project; chartView_colorForRecordAtIndexPath
    // answers with the clear colour while it is empty.
    colors_ = NSMutableArray::array();
    // A new control takes the first colour set the project's palette offers. Without a project, a
    // palette or a numeric first entry, the colours stay empty.
    if (MKProject *project = runningProject(); project && project->palette()) {
        Ref<NSMutableArray> sets = project->palette()->availableColorSets();
        if (sets && sets->count())
            if (auto *first = dynamic_cast<NSNumber *>(sets->objectAtIndex(0)))
                setColorset(first->unsignedIntValue());
    }
    setOpaque(NO);
    return Ref<NSObject>(this);
}

Ref<NSArray> PAVOChartView::initialLoadableProperties() {
    Ref<NSMutableArray> keys = NSMutableArray::array();
    // The chart type leads the list. setChartKey drops a value while there is no chart view, so a
    // key such as itemWidth takes effect only once the type has been set.
    keys->addObject(text("chartType").get());
    keys->addObject(text("autoAxisRanges").get());
    return keys;
}

Ref<NSMutableDictionary> PAVOChartView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(240, 240), pavo::views::frameKey());
    // Type 1 is the pie chart in setChartType, which is why a pie key follows among the defaults.
    d->setObject_forKey(NSNumber::numberWithInt(1), "chartType"_ns);
    d->setObject_forKey(NSNumber::numberWithInt(0), "pieSlicePadding"_ns);
    return d;
}

// --- chart type

void PAVOChartView::setChartType(int64_t t) {
    // Observers run during willChange, didChange and the announcements below, and one of them
    // could release the control; this reference keeps it alive to the end of the method.
    Ref<PAVOChartView> keep(this);
    if (chartView_) {
        // The outgoing chart is disconnected before it leaves the view tree, so that it no longer
        // calls into this control if something else still holds it.
        chartView_->setDelegate(nullptr);
        chartView_->setDataSource(nullptr);
        chartView_->setItemMetricObserver(nullptr);
        chartView_->removeFromSuperview();
    }
    // Kept from before the assignment, to tell a first choice of type from a later change.
    const int64_t previous = chartType_;
    willChange("chartType");
    chartType_ = t;
    didChange("chartType");
    Ref<MKChartView> made;
    // These numbers are the stored values of the chartType property, so renumbering a case would
    // change what existing settings mean.
    switch (t) {
    case 0: made = MKBarChartView::alloc(); break;
    case 1: made = MKPieChartView::alloc(); break;
    case 2: made = MKLineChartView::alloc(); break;
    case 3: made = MKAreaChartView::alloc(); break;
    case 4: made = MKScatterChartView::alloc(); break;
    default: break;
    }
    if (made) {
        made->init();
        chartView_ = made;
    }
    // Null here means that no listed type has been set so far, which leaves nothing to configure.
    if (!chartView_) return;
    // The chart view belongs to this control and keeps the observer, so a strong capture would
    // form a cycle and neither would be freed.
    Weak<PAVOChartView> weak(this);
    chartView_->setItemMetricObserver([weak](const char *key) {
        if (Ref<PAVOChartView> c = weak.lock())
            c->notifyChangesToProperty(NSString::stringWithUTF8String(key).get());
    });
    if (previous != kNoChart) notifyChangesToProperty("numberOfDatasets"_ns);
    // From here the settings held by the control are replayed on the chart: label attributes,
    // label visibility, animation and automatic ranges. Values given through setChartKey are not
    // kept by the control and so do not carry over to a new chart.
    if (xAttributes_) chartView_->setXAxisLabelTextAttributes(xAttributes_.get());
    if (yAttributes_) chartView_->setYAxisLabelTextAttributes(yAttributes_.get());
    chartView_->setShowsXAxisLabels(showsXLabels_);
    chartView_->setShowsYAxisLabels(showsYLabels_);
    chartView_->setAnimated(animated_);
    chartView_->setAutoAxisRanges(autoranges_);
    chartView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    chartView_->setFrame(bounds());
    // The data source is connected after the settings and the frame, so whatever the chart asks
    // for from then on is laid out with them in place.
    chartView_->setDataSource(this);
    addSubview(chartView_.get());
}

void PAVOChartView::setFrame(CGRect frame) {
    UIView::setFrame(frame);
    // The pie radii are kept as fractions of the control's size, so a new frame means computing
    // them again.
    if (chartType_ == 1) applyPieRadii();
}

void PAVOChartView::applyPieRadii() {
    auto *pie = dynamic_cast<MKPieChartView *>(chartView_.get());
    if (!pie) return;
    // Half of the shorter side is the largest radius that fits. In bounds of 240 by 160 h is 80,
    // and a pieRadius_ of 0.5 becomes 40 points.
    const double h = std::min(bounds().size.width, bounds().size.height) / 2;
    // Before layout the size can be zero; the pie then keeps its radii until a frame with an area
    // is set. Written this way, the test also stops a NaN.
    if (!(h > 0)) return;
    pie->setRadius(pieRadius_ * h);
    pie->setInnerRadius(pieInnerRadius_ * h);
}

void PAVOChartView::setNeedsDisplayAll() {
    setNeedsDisplay();
    if (chartView_) chartView_->setNeedsDisplayAll();
}

bool PAVOChartView::isPie() const {
    // Looks at the chart view itself and not at chartType_, so the answer is false while no chart
    // exists.
    return dynamic_cast<MKPieChartView *>(chartView_.get()) != nullptr;
}

// --- colours

void PAVOChartView::setColorset(uint32_t colorSetID) {
    colorset_ = colorSetID;
    // The list stays null without a project or palette; the colours then end up empty and records
    // are drawn clear.
    Ref<NSObject> list;
    if (MKProject *project = runningProject(); project && project->palette())
        list = project->palette()->colorsByColorSetID(colorSetID);
    Ref<NSMutableArray> colors = NSMutableArray::array();
    if (auto *entries = dynamic_cast<NSArray *>(list.get()))
        for (NSUInteger i = 0; i < entries->count(); ++i) {
            // Entries may be colours or texts describing one. An entry that gives no colour is
            // replaced by the clear colour instead of being skipped, which keeps later colours at
            // their index, the one fields and slices are matched by.
            NSObject *entry = entries->objectAtIndex(i);
            if (auto *c = dynamic_cast<UIColor *>(entry))
                colors->addObject(c);
            else if (dynamic_cast<NSString *>(entry)) {
                Ref<UIColor> c = pavo::views::colorForValue(entry);
                colors->addObject(c ? static_cast<NSObject *>(c.get()) : UIColor::clearColor().get());
            } else
                colors->addObject(UIColor::clearColor().get());
        }
    colors_ = colors;
    if (chartView_) chartView_->setNeedsToReloadData();
}

void PAVOChartView::setColors(NSArray *colors) {
    // Entries that are not colours are left out here, so those after them move up: red, a text and
    // blue give red at 0 and blue at 1.
    colors_ = NSMutableArray::array();
    if (colors)
        for (NSUInteger i = 0; i < colors->count(); ++i)
            if (auto *c = dynamic_cast<UIColor *>(colors->objectAtIndex(i))) colors_->addObject(c);
    if (chartView_) chartView_->setNeedsToReloadData();
}

// --- data set

void PAVOChartView::setDataSetID(uint32_t objectID) {
    // The ID is kept even if nothing is found for it; in that case setDataSet receives null and
    // the control is unbound.
    dataSetID_ = objectID;
    Ref<NSObject> set;
    if (MKProject *project = runningProject(); project && project->dataSet())
        set = project->dataSet()->objectWithID(objectID);
    setDataSet(set.get());
}

void PAVOChartView::setDataSet(NSObject *dataSet) {
    // The targets come off before dataSet_ changes, because removal works on the data set bound at
    // that moment; afterwards the old one could no longer be reached.
    removeDataSetTargetAction();
    // An object of another class counts as no data set.
    auto *d = dynamic_cast<PAVODataSet *>(dataSet);
    willChange("dataSet");
    dataSet_ = d ? Ref<NSObject>(d) : nullptr;
    didChange("dataSet");
    if (d) addDataSetTargetAction();
}

void PAVOChartView::addDataSetTargetAction() {
    PAVODataSet *d = boundDataSet();
    // Both setDataSet and willMoveToWindow call this, and the flag keeps the second call from
    // registering the same targets again.
    if (dataSetTargetConfigured_ || !d) return;
    dataSetTargetConfigured_ = true;
    // The same four event codes have to appear in removeDataSetTargetAction; a code missing there
    // would leave a target behind on the data set.
    for (NSInteger code : {1, 0, 3, 2})
        d->addTarget_action_forEvent(this, SEL("dataSetUpdateAction:"), code);
    // Runs after the targets are in place, so events raised by this first run already reach
    // dataSetUpdateAction.
    d->runOnce();
    if (chartView_) chartView_->setNeedsToReloadData();
}

void PAVOChartView::removeDataSetTargetAction() {
    if (!dataSetTargetConfigured_) return;
    // Cleared even if the data set is gone by now, so a later addDataSetTargetAction can register
    // again.
    dataSetTargetConfigured_ = false;
    if (PAVODataSet *d = boundDataSet())
        for (NSInteger code : {1, 0, 3, 2})
            d->removeTarget_action_forEvent(this, SEL("dataSetUpdateAction:"), code);
}

void PAVOChartView::dataSetUpdateAction(NSObject *) {
    // The sender is ignored: whichever of the registered events arrives, the chart is marked for a
    // reload and fetches its data again through the data source methods.
    if (chartView_) chartView_->setNeedsToReloadData();
}

void PAVOChartView::willMoveToWindow(UIWindow *window) {
    if (window) {
        pavo::views::prepareForWindow(this, runtimeInstance().get(), window);
        // Reconnects a control that was taken out of a window earlier; it returns at once if
        // setDataSet has already registered the targets.
        addDataSetTargetAction();
    } else {
        // Outside a window the control stops listening and drops a pending throttled reload. The
        // cancel call names the same target, selector and null argument as the throttle call in
        // setNeedsToReloadData, since these identify the request.
        removeDataSetTargetAction();
        DMObserver::cancelRateLimiting_withObject(this, SEL("reloadIfNeeded:"), nullptr);
    }
    UIView::willMoveToWindow(window);
}

Ref<PAVORuntimeInstance> PAVOChartView::runtimeInstance() const {
    // The returned reference is taken under the lock, so the caller's object stays alive even if
    // another thread replaces the instance right after.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOChartView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Holds the old instance until the method ends, so replacing the member below cannot run its
    // destructor while the lock is held. It is also what bindRuntimeInstance needs to see as the
    // previous value.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Called after the lock is released, so code reached from here can use the runtimeInstance
    // getter without waiting on this same call.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

// --- throttled reload

void PAVOChartView::setNeedsToReloadData() {
    // The flag records that a reload is due and the throttled call carries it out, so a burst of
    // requests does not turn into a reload for each one.
    needsToReloadData_ = true;
    DMObserver::throttle_withObject_duration(this, SEL("reloadIfNeeded:"), nullptr, 0.1);
}

void PAVOChartView::reloadIfNeeded(NSObject *) {
    // If reload has run directly in the meantime, the flag is already clear and the delayed call
    // has nothing left to do.
    if (needsToReloadData_) reload(NO);
}

void PAVOChartView::reload(BOOL runDataSet) {
    // Cleared before the work starts, so a request made during the reload sets it again and is not
    // lost.
    needsToReloadData_ = false;
    if (runDataSet && boundDataSet()) {
        // With YES and a bound data set only the data set is run; the chart follows when the
        // resulting events reach dataSetUpdateAction. The local reference keeps the data set alive
        // in case an event unbinds it during the run.
        Ref<PAVODataSet> d(boundDataSet());
        d->run();
    } else if (chartView_) {
        chartView_->reloadData();
    }
}

// Sends the change pair without changing anything itself, which makes key-value observers read the
// key again. It serves values that live in the chart view and have no setter on the control.
void PAVOChartView::notifyChangesToProperty(NSString *key) {
    willChangeValueForKey(key);
    didChangeValueForKey(key);
}

// --- data source

NSInteger PAVOChartView::columnCount() const {
    PAVODataSet *d = boundDataSet();
    // Clamped at zero, because callers compare this count with signed indexes and convert the
    // result to unsigned; a negative count would become a huge number there. rowCount does the
    // same.
    return d ? std::max<NSInteger>(0, d->columns()) : 0;
}

NSInteger PAVOChartView::rowCount() const {
    PAVODataSet *d = boundDataSet();
    return d ? std::max<NSInteger>(0, d->rows()) : 0;
}

// Finds the column whose name equals labelsColumn_ by searching the data set's keys in order; the
// first match wins. NSNotFound stands for no data set, no name set, or a name that is not among
// the keys.
NSInteger PAVOChartView::labelsColumnIndex() const {
    PAVODataSet *d = boundDataSet();
    if (!d || !labelsColumn_ || labelsColumn_->length() == 0) return NSNotFound;
    Ref<NSObject> keys = d->keysForBaseKeyPath(baseKeyPath_.get());
    auto *list = dynamic_cast<NSArray *>(keys.get());
    if (!list) return NSNotFound;
    for (NSUInteger i = 0; i < list->count(); ++i)
        if (auto *name = dynamic_cast<NSString *>(list->objectAtIndex(i));
            name && name->isEqual(labelsColumn_.get()))
            return NSInteger(i);
    return NSNotFound;
}

NSUInteger PAVOChartView::numberOfFieldsInChartView(MKChartView *) {
    const NSInteger C = columnCount();
    if (C < 1) return 0;
    // The column that supplies the labels is not plotted: 4 columns with one of them for labels
    // give 3 fields.
    return NSUInteger(labelsColumnIndex() != NSNotFound ? C - 1 : C);
}

NSInteger PAVOChartView::dataSetIndexForField(NSUInteger field) {
    NSInteger k = NSInteger(field);
    const NSInteger Lc = labelsColumnIndex();
    // Steps over the labels column. With labels in column 1 of 4, fields 0, 1 and 2 map to columns
    // 0, 2 and 3, and field 3 lands on 4, which is past the end and gives NSNotFound.
    if (Lc != NSNotFound && Lc <= NSInteger(field)) ++k;
    return k < columnCount() ? k : NSNotFound;
}

NSInteger PAVOChartView::chartView_numberOfRecordsForField(MKChartView *, NSUInteger field) {
    const NSInteger C = columnCount(), R = rowCount();
    // A pie fed by a single row uses its columns as slices, so 1 row with 5 columns gives 5
    // records. chartView_valueAtIndexPath tests for the same case and has to stay in step with
    // this condition.
    if (isPie() && R == 1 && C >= 2 && field == 0) return C;
    return R;
}

Ref<NSObject> PAVOChartView::chartView_valueAtIndexPath(MKChartView *, NSIndexPath *path) {
    PAVODataSet *d = boundDataSet();
    if (!d) return number(0);
    const NSUInteger f = fieldOf(path), r = recordOf(path);
    const NSInteger C = columnCount(), R = rowCount();
    Ref<NSObject> v;
    // In the single-row pie the record number is the column, read directly and without the shift
    // for the labels column.
    if (isPie() && C >= 2 && R == 1 && f == 0 && NSInteger(r) < C) {
        v = d->valueForRow_column(0, NSInteger(r));
    } else {
        const NSInteger k = dataSetIndexForField(f);
        // The chart may ask with indexes from before the data set shrank; such a request gets 0
        // and does not reach the data set.
        if (k == NSNotFound || k >= C || NSInteger(r) >= R) return number(0);
        v = d->valueForRow_column(NSInteger(r), k);
    }
    // Text is converted to a number, and text that is not one gives null, which differs from the 0
    // returned above for a missing cell.
    if (auto *s = dynamic_cast<NSString *>(v.get())) return parsedNumber(s);
    return v;
}

Ref<UIColor> PAVOChartView::chartView_colorForRecordAtIndexPath(MKChartView *, NSIndexPath *path) {
    // Besides giving a default, this keeps the modulo below from dividing by zero.
    if (!colors_ || colors_->count() == 0) return UIColor::clearColor();
    // Slices of a pie differ by record, the series of other charts by field. The list wraps
    // around: with 3 colours, index 4 takes colour 1.
    const NSUInteger i = isPie() ? recordOf(path) : fieldOf(path);
    return Ref<UIColor>(dynamic_cast<UIColor *>(colors_->objectAtIndex(i % colors_->count())));
}

Ref<NSString> PAVOChartView::chartView_labelForRecordAtIndex(MKChartView *, NSUInteger record) {
    const NSInteger Lc = labelsColumnIndex();
    PAVODataSet *d = boundDataSet();
    // Without a usable labels column or row, the label falls through to the record's position
    // counted from 1, so record 0 reads "1".
    if (Lc != NSNotFound && d && NSInteger(record) < rowCount()) {
        Ref<NSObject> v = d->valueForRow_column(NSInteger(record), Lc);
        if (auto *s = dynamic_cast<NSString *>(v.get())) return Ref<NSString>(s);
        // A label cell that is not text, such as a number, is shown by its description, and an
        // empty cell by an empty label.
        return v ? v->description() : NSString::stringWithUTF8String("");
    }
    return NSString::stringWithUTF8String(std::to_string(uint64_t(record) + 1).c_str());
}

Ref<NSString> PAVOChartView::chartView_labelForFieldAtIndex(MKChartView *, NSUInteger field) {
    // The field number is first mapped to a column, so the name matches the values plotted for
    // that field. A column without a name falls back to the field number counted from 1.
    const NSInteger k = dataSetIndexForField(field);
    PAVODataSet *d = boundDataSet();
    if (k == NSNotFound || !d) return NSString::stringWithUTF8String("");
    Ref<NSObject> name = d->nameForColumn(k);
    if (auto *s = dynamic_cast<NSString *>(name.get()); s && s->length()) return Ref<NSString>(s);
    return NSString::stringWithUTF8String(std::to_string(uint64_t(field) + 1).c_str());
}

// --- keys

namespace {

// One row per key the control passes straight to its chart view: which chart
// types take it, how a value is given and how it reads back. A key whose
// chart type is not the current one is still the control's: ignored when set,
// no value when read.
struct ChartKey {
    // Has to return true before set or get is called: most rows cast the chart view without
    // checking, relying on this test.
    bool (*applies)(MKChartView *);
    void (*set)(MKChartView *, NSObject *);
    Ref<NSObject> (*get)(MKChartView *);
    // A key the control announces whenever it is set, whatever the chart type.
    const char *alsoAnnounces = nullptr;
};

bool anyChart(MKChartView *) {
    return true;
}
// A dynamic_cast, so a chart derived from T is accepted as well.
template <class T> bool is(MKChartView *c) {
    return dynamic_cast<T *>(c) != nullptr;
}
bool hasPointStyle(MKChartView *c) {
    return is<MKLineChartView>(c) || is<MKScatterChartView>(c);
}
// An unchecked cast, valid only after the row's applies function has accepted the same chart view.
template <class T> T *as(MKChartView *c) {
    return static_cast<T *>(c);
}
// Reads a signed setting back as unsigned, so a stored -1 would come out as 4294967295.
Ref<NSObject> unsignedNumber(int32_t v) {
    return NSNumber::numberWithUnsignedInt(uint32_t(v));
}
using pavo::views::colorForValue;

const std::unordered_map<std::string, ChartKey> &chartKeys() {
    // Built once, on first use, and then shared by all controls. The lambdas capture nothing,
    // which is what lets them convert to the plain function pointers in ChartKey; the chart view
    // has to come in as an argument.
    static const std::unordered_map<std::string, ChartKey> keys = {
        {"itemWidth",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setItemWidth(numberOf(v)); },
          [](MKChartView *c) { return number(c->itemWidth()); }}},
        {"itemDistance",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setItemDistance(numberOf(v)); },
          [](MKChartView *c) { return number(c->itemDistance()); }}},
        {"itemBorderWidth",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setItemBorderWidth(numberOf(v)); },
          [](MKChartView *c) { return number(c->itemBorderWidth()); }}},
        {"itemBorderColor",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setItemBorderColor(colorForValue(v).get()); },
          [](MKChartView *c) -> Ref<NSObject> { return c->itemBorderColor(); }}},
        {"itemCornerRadius",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setItemCornerRadius(numberOf(v)); },
          [](MKChartView *c) { return number(c->itemCornerRadius()); }}},
        {"itemDecorationStyle",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setItemDecorationStyle(int32_t(integerOf(v))); },
          [](MKChartView *c) { return unsignedNumber(c->itemDecorationStyle()); }}},
        {"axisRangeX",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setXAxisRange(rangeOf(v)); },
          [](MKChartView *c) { return text(rangeText(c->xAxisRange())); }}},
        {"axisVisibleRangeX",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setXAxisVisibleRange(rangeOf(v)); },
          [](MKChartView *c) { return text(rangeText(c->xAxisVisibleRange())); }}},
        {"axisRangeY",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setYAxisRange(rangeOf(v)); },
          [](MKChartView *c) { return text(rangeText(c->yAxisRange())); }}},
        {"axisVisibleRangeY",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setYAxisVisibleRange(rangeOf(v)); },
          [](MKChartView *c) { return text(rangeText(c->yAxisVisibleRange())); }}},
        {"axisGridIntervalX",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setXAxisGridInterval(numberOf(v)); },
          [](MKChartView *c) { return number(c->xAxisGridInterval()); }}},
        {"axisGridIntervalY",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setYAxisGridInterval(numberOf(v)); },
          [](MKChartView *c) { return number(c->yAxisGridInterval()); }}},
        {"showsAxisX",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setShowsXAxis(booleanOf(v)); },
          [](MKChartView *c) { return boolean(c->showsXAxis()); }}},
        {"showsAxisY",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setShowsYAxis(booleanOf(v)); },
          [](MKChartView *c) { return boolean(c->showsYAxis()); }}},
        {"shadow",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setShadow(v); },
          [](MKChartView *c) -> Ref<NSObject> { return c->shadow(); }}},
        {"axisLineWidth",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setAxisLineWidth(numberOf(v)); },
          [](MKChartView *c) { return number(c->axisLineWidth()); }}},
        {"axisLineColor",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setAxisLineColor(colorForValue(v).get()); },
          [](MKChartView *c) -> Ref<NSObject> { return c->axisLineColor(); }}},
        {"axisGridLineWidthX",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setXAxisGridLineWidth(numberOf(v)); },
          [](MKChartView *c) { return number(c->xAxisGridLineWidth()); }}},
        {"axisGridLineColorX",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setXAxisGridLineColor(colorForValue(v).get()); },
          [](MKChartView *c) -> Ref<NSObject> { return c->xAxisGridLineColor(); }}},
        {"axisGridLineWidthY",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setYAxisGridLineWidth(numberOf(v)); },
          [](MKChartView *c) { return number(c->yAxisGridLineWidth()); }}},
        {"axisGridLineColorY",
         {anyChart, [](MKChartView *c, NSObject *v) { c->setYAxisGridLineColor(colorForValue(v).get()); },
          [](MKChartView *c) -> Ref<NSObject> { return c->yAxisGridLineColor(); }}},
        {"itemPointStyle",
         {hasPointStyle,
          [](MKChartView *c, NSObject *v) {
              // This row accepts two chart classes, so the setter tries both casts and the one
              // that succeeds takes the value.
              if (auto *line = dynamic_cast<MKLineChartView *>(c)) line->setPointStyle(int32_t(integerOf(v)));
              if (auto *scatter = dynamic_cast<MKScatterChartView *>(c))
                  scatter->setPointStyle(int32_t(integerOf(v)));
          },
          [](MKChartView *c) -> Ref<NSObject> {
              if (auto *line = dynamic_cast<MKLineChartView *>(c))
                  return NSNumber::numberWithInt(line->pointStyle());
              // hasPointStyle admits just these two classes, so a chart that is not a line chart
              // is a scatter chart here.
              return NSNumber::numberWithInt(as<MKScatterChartView>(c)->pointStyle());
          }}},
        {"barStyle",
         {is<MKBarChartView>,
          [](MKChartView *c, NSObject *v) { as<MKBarChartView>(c)->setBarStyle(int32_t(integerOf(v))); },
          [](MKChartView *c) { return unsignedNumber(as<MKBarChartView>(c)->barStyle()); },
          "barGroupsPadding"}},
        {"barGroupsPadding",
         {is<MKBarChartView>,
          [](MKChartView *c, NSObject *v) { as<MKBarChartView>(c)->setGroupsPadding(numberOf(v)); },
          [](MKChartView *c) { return number(as<MKBarChartView>(c)->groupsPadding()); }}},
        {"lineWidth",
         {is<MKLineChartView>,
          [](MKChartView *c, NSObject *v) { as<MKLineChartView>(c)->setLineWidth(numberOf(v)); },
          [](MKChartView *c) { return number(as<MKLineChartView>(c)->lineWidth()); }}},
        {"lineSmooth",
         {is<MKLineChartView>,
          [](MKChartView *c, NSObject *v) { as<MKLineChartView>(c)->setSmooth(booleanOf(v)); },
          [](MKChartView *c) { return boolean(as<MKLineChartView>(c)->smooth()); }}},
        {"areaStyle",
         {is<MKAreaChartView>,
          [](MKChartView *c, NSObject *v) { as<MKAreaChartView>(c)->setAreaStyle(int32_t(integerOf(v))); },
          [](MKChartView *c) { return unsignedNumber(as<MKAreaChartView>(c)->areaStyle()); }}},
        {"areaLineWidth",
         {is<MKAreaChartView>,
          [](MKChartView *c, NSObject *v) { as<MKAreaChartView>(c)->setLineWidth(numberOf(v)); },
          [](MKChartView *c) { return number(as<MKAreaChartView>(c)->lineWidth()); }}},
        {"areaSmooth",
         {is<MKAreaChartView>,
          [](MKChartView *c, NSObject *v) { as<MKAreaChartView>(c)->setSmooth(booleanOf(v)); },
          [](MKChartView *c) { return boolean(as<MKAreaChartView>(c)->smooth()); }}},
        {"areaLayeredStyleColorsAlpha",
         {is<MKAreaChartView>,
          [](MKChartView *c, NSObject *v) {
              as<MKAreaChartView>(c)->setLayeredStyleColorsAlpha(numberOf(v));
          },
          [](MKChartView *c) { return number(as<MKAreaChartView>(c)->layeredStyleColorsAlpha()); }}},
        {"pieClockwise",
         {is<MKPieChartView>,
          [](MKChartView *c, NSObject *v) { as<MKPieChartView>(c)->setClockwise(booleanOf(v)); },
          [](MKChartView *c) { return boolean(as<MKPieChartView>(c)->clockwise()); }}},
        {"pieSlicePadding",
         {is<MKPieChartView>,
          [](MKChartView *c, NSObject *v) { as<MKPieChartView>(c)->setSlicePadding(numberOf(v)); },
          [](MKChartView *c) { return number(as<MKPieChartView>(c)->slicePadding()); }}},
        {"pieAngleOffset",
         {is<MKPieChartView>,
          [](MKChartView *c, NSObject *v) { as<MKPieChartView>(c)->setAngleOffset(numberOf(v)); },
          [](MKChartView *c) { return number(as<MKPieChartView>(c)->angleOffset()); }}},
        {"pieAngleLenght",
         {is<MKPieChartView>,
          [](MKChartView *c, NSObject *v) { as<MKPieChartView>(c)->setAngleLenght(numberOf(v)); },
          [](MKChartView *c) { return number(as<MKPieChartView>(c)->angleLenght()); }}},
        {"pieBevel",
         {is<MKPieChartView>,
          [](MKChartView *c, NSObject *v) { as<MKPieChartView>(c)->setBevel(booleanOf(v)); },
          [](MKChartView *c) { return boolean(as<MKPieChartView>(c)->bevel()); }}},
    };
    return keys;
}

} // namespace

bool PAVOChartView::setChartKey(const std::string &k, NSObject *value) {
    const auto found = chartKeys().find(k);
    // False means the key is not in the table, which sends the caller on to the shared helper. A
    // known key returns true even if the current chart cannot take it, so the value is dropped
    // here and goes no further.
    if (found == chartKeys().end()) return false;
    const ChartKey &key = found->second;
    if (MKChartView *c = chartView_.get(); c && key.applies(c)) key.set(c, value);
    // Runs whether or not the value was applied: setting barStyle announces barGroupsPadding even
    // on a pie.
    if (key.alsoAnnounces) notifyChangesToProperty(NSString::stringWithUTF8String(key.alsoAnnounces).get());
    return true;
}

bool PAVOChartView::readChartKey(const std::string &k, Ref<NSObject> &out) {
    const auto found = chartKeys().find(k);
    if (found == chartKeys().end()) return false;
    const ChartKey &key = found->second;
    MKChartView *c = chartView_.get();
    // A known key that does not fit the current chart gives null with a true result, so the caller
    // reports no value and does not ask the shared helper.
    out = c && key.applies(c) ? key.get(c) : nullptr;
    return true;
}

void PAVOChartView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // A null key becomes an empty string, matches no branch and ends at the shared helper.
    const std::string k = key ? key->utf8() : std::string();
    // The announcements and chart calls below can run outside code, so the control is kept alive
    // until the method returns.
    Ref<PAVOChartView> keep(this);
    if (k == "labelsColumns") {
        auto *s = dynamic_cast<NSString *>(value);
        // A value that is not a text clears the name. The reload is needed because the labels
        // column is taken out of the fields, so field count, values and labels can all change.
        labelsColumn_ = s ? Ref<NSString>(s) : nullptr;
        if (chartView_) chartView_->setNeedsToReloadData();
        return;
    }
    if (k == "dataSetKeyPath") {
        auto *s = dynamic_cast<NSString *>(value);
        // The base path is used in labelsColumnIndex to list the column names, so changing it can
        // move the labels column.
        baseKeyPath_ = s ? Ref<NSString>(s) : nullptr;
        if (chartView_) chartView_->setNeedsToReloadData();
        return;
    }
    if (k == "animated") {
        // Stored in the control even while no chart exists; setChartType hands it to the chart it
        // builds.
        animated_ = booleanOf(value);
        if (chartView_) chartView_->setAnimated(animated_);
        return;
    }
    if (k == "autoAxisRanges") {
        autoranges_ = booleanOf(value);
        if (chartView_) chartView_->setAutoAxisRanges(autoranges_);
        // Switching automatic ranges can change these six values inside the chart view, so
        // observers are told to read them again.
        for (const char *announced : {"axisRangeX", "axisVisibleRangeX", "axisRangeY", "axisVisibleRangeY",
                                      "axisGridIntervalX", "axisGridIntervalY"})
            notifyChangesToProperty(NSString::stringWithUTF8String(announced).get());
        return;
    }
    if (k == "showsLabelX" || k == "showsLabelY") {
        // Kept in the control as well as in the chart, so the choice survives a change of chart
        // type.
        const BOOL on = booleanOf(value);
        (k == "showsLabelX" ? showsXLabels_ : showsYLabels_) = on;
        if (chartView_)
            k == "showsLabelX" ? chartView_->setShowsXAxisLabels(on) : chartView_->setShowsYAxisLabels(on);
        return;
    }
    if (k == "axisLabelTextAttributesX" || k == "axisLabelTextAttributesY") {
        auto *rich = dynamic_cast<NSDictionary *>(value);
        // Null is a valid value and clears the attributes, while an object that is not a
        // dictionary is ignored and leaves them as they were.
        if (value && !rich) return;
        Ref<NSDictionary> attrs =
            rich ? NSAttributedString_PAVOKit::iOSAttributedStringDictionaryWithRuntime(rich, nullptr)
                 : nullptr;
        const bool isX = k == "axisLabelTextAttributesX";
        (isX ? xAttributes_ : yAttributes_) = attrs;
        if (chartView_)
            isX ? chartView_->setXAxisLabelTextAttributes(attrs.get())
                : chartView_->setYAxisLabelTextAttributes(attrs.get());
        return;
    }
    if (k == "pieRadius" || k == "pieInnerRadius") {
        // On other charts the value is dropped and not remembered for a later pie.
        if (!isPie()) return;
        const double f = numberOf(value);
        // Radii are fractions from 0 to 1. A value such as 1.5, or a NaN, fails the test and the
        // previous fraction stays in use.
        if (f >= 0 && f <= 1) (k == "pieRadius" ? pieRadius_ : pieInnerRadius_) = f;
        applyPieRadii();
        return;
    }
    // The table is asked after the branches above, and the shared helper sees only keys that
    // neither of them knows.
    if (setChartKey(k, value)) return;
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOChartView::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // Read from the chart view, so there is no value without one, though the setter accepts and
    // stores the key in that state.
    if (k == "animated") return chartView_ ? boolean(chartView_->animated()) : nullptr;
    if (k == "autoAxisRanges") return chartView_ ? boolean(chartView_->autoAxisRanges()) : nullptr;
    // Label visibility comes from the control's own field and can be read before a chart exists.
    if (k == "showsLabelX") return boolean(showsXLabels_);
    if (k == "showsLabelY") return boolean(showsYLabels_);
    if (k == "axisLabelTextAttributesX" || k == "axisLabelTextAttributesY") {
        if (!chartView_) return nullptr;
        Ref<NSDictionary> attrs = k == "axisLabelTextAttributesX" ? chartView_->xAxisLabelTextAttributes()
                                                                  : chartView_->yAxisLabelTextAttributes();
        if (!attrs) return nullptr;
        // Converts the chart's attributes back to the dictionary form that the setter accepts.
        Ref<NSDictionary> rich = NSAttributedString_PAVOKit::PAVOAttributedStringDictionary(attrs.get());
        if (!rich) return nullptr;
        // The attributes describe a style without a text, so a sample string is added to complete
        // the rich text. It goes into a mutable copy, leaving the converted dictionary unchanged.
        Ref<NSMutableDictionary> out = NSMutableDictionary::dictionaryWithDictionary(rich.get());
        out->setObject_forKey(text("Label").get(), pavo::kit::PAVOAttributedStringString);
        return out;
    }
    if (k == "pieRadius" || k == "pieInnerRadius") {
        const double h = std::min(bounds().size.width, bounds().size.height) / 2;
        // Reads back the stored fraction and not points: a radius set to 0.5 reads 0.5 at whatever
        // size. There is no value while the chart is not a pie or has no area.
        if (!isPie() || !(h > 0)) return nullptr;
        return number(k == "pieRadius" ? pieRadius_ : pieInnerRadius_);
    }
    Ref<NSObject> out;
    // A true result with a null out is a final answer: the key is known but the current chart has
    // no value for it.
    if (readChartKey(k, out)) return out;
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
