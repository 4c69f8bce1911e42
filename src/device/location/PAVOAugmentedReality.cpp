/*
 * Shows the rows of a bound data set as markers in an augmented-reality view and acts as that
 * view's delegate. A change of the data set or of a key path only marks the marker list stale; the
 * next draw rebuilds the whole list from the rows. A marker keeps its row index and the template
 * ID, and its view is filled later by reading the same row again through rowValue. Entering a
 * window starts listening and the view's own work, and leaving it ends both. Runtime events and
 * garbage-collector marking go through the bound runtime instance, so they do nothing without one.
 */
#include "device/location/PAVOAugmentedReality.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "device/location/PAVOAugmentedRealityGlossyMarkerView.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "project/MKObjectIDValue.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectCustomView.h"
#include "project/MKProjectDataSet.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOImageDownloader.h"
#include "views/PAVOListCellSupport.h"
#include "views/PAVOListSupport.h"
#include "views/UIView_PAVOViews.h"

#include <string>

PAVO_OBJC_REGISTER(PAVOAugmentedReality)

namespace ar_control_ops {

// The texts match the two actions named in registerClass. Adding and removing targets must use the
// same pairs of selector and event.
const SEL kChanged("dataSetChangedAction:");
const SEL kFinished("dataSetFinishedAction:");
// Put before an exposed property's name to form the project key of its mapping: "title" is looked
// up as "customViewProperty_title".
const std::string kPropertyPrefix = "customViewProperty_";
// setIcon takes an object ID for an image only when the project reports this type for it.
constexpr uint32_t kImageObjectType = 20;
// The starting frame of both kinds of marker view, the glossy bubble and the template instance.
constexpr CGRect kMarkerViewFrame{{0, 0}, {250, 100}};

// Null when there is no current project or it is not an MKProject, so callers test the result
// before use.
Ref<MKProject> runningProject() {
    Ref<NSObject> p = pavo::bridge::currentProject();
    return Ref<MKProject>(dynamic_cast<MKProject *>(p.get()));
}

double numberOrZero(NSObject *value) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->doubleValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->doubleValue();
    return 0;
}

// A number is not turned into text: a row whose name is the number 7 shows an empty title.
Ref<NSString> textOrEmpty(NSObject *value) {
    if (auto *s = dynamic_cast<NSString *>(value)) return Ref<NSString>(s);
    return ""_ns;
}

// These names are also the ones passed to rowValue and listed in exposedMembers; a new marker key
// has to be added in all of these places. "dataSetKeyPath" is absent because the setter handles it
// before asking here.
bool isMarkerKey(const std::string &k) {
    for (const char *key : {"markerIdentifier", "markerLatitude", "markerLongitude", "markerAltitude",
                            "markerName", "markerAddress", "markerIcon"})
        if (k == key) return true;
    return false;
}

// The exposed property names of a template.
std::vector<Ref<NSString>> exposedNames(uint32_t templateID) {
    std::vector<Ref<NSString>> names;
    Ref<MKProject> project = runningProject();
    if (!project || !project->customViews()) return names;
    Ref<NSMutableArray> rows =
        project->customViews()->exposedPropertiesIn_type_onlyID(templateID, MKExposedPropertyMapped, NO);
    // A null row list ends the loop at once, and an entry that is no dictionary or has no text
    // name is skipped, so the result holds usable names only.
    for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
        auto *entry = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        auto *name = entry ? dynamic_cast<NSString *>(entry->objectForKey("PROPERTY_NAME"_ns)) : nullptr;
        if (name) names.emplace_back(name);
    }
    return names;
}

} // namespace ar_control_ops

void PAVOAugmentedReality::registerClass(pavo::objc::ClassBuilder<PAVOAugmentedReality> &b) {
    using C = PAVOAugmentedReality;
    b.method("init", &C::init)
        .classMethod("defaultProperties", &C::defaultProperties)
        .property("runtimeInstance", &C::runtimeInstance, &C::setRuntimeInstance, "&")
        .property("dataSetID", &C::dataSetID, &C::setDataSetID, "N")
        .property("dataSet", &C::dataSet, &C::setDataSet, "&,N")
        .method("_reloadData", &C::reloadData)
        .method("brindleBlacken", &C::brindleBlacken)
        .method("executeEvent:arg:view:", &C::executeEvent_arg_view)
        .classMethod("markersWithGooglePlacesJson:", &C::markersWithGooglePlacesJson)
        .method("dataSetChangedAction:", &C::dataSetChangedAction)
        .method("dataSetFinishedAction:", &C::dataSetFinishedAction)
        .protocol<PAVOIDEProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVODataSetProtocol>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", exposedMembers());
}

// The registered members, then the design keys scripts set through the
// undefined-key handler: the marker key paths and the base key path, texts.
std::vector<pavo::objc::ExposedMember> PAVOAugmentedReality::exposedMembers() {
    using M = pavo::objc::ExposedMember;
    // The leading plus marks a class method; the other names belong to instances.
    std::vector<M> members = {"runtimeInstance", "dataSet", "dataSetID",
                              "+markersWithGooglePlacesJson:", "_reloadData"};
    // These keys have no registered property behind them, so their type is spelled out here as the
    // Objective-C encoding of an NSString object.
    for (const char *key : {"dataSetKeyPath", "markerIdentifier", "markerLatitude", "markerLongitude",
                            "markerAltitude", "markerName", "markerAddress", "markerIcon"})
        members.push_back(M::key(key, "@\"NSString\""));
    return members;
}

// The size equals the one init sets, so keep the two in step.
Ref<NSMutableDictionary> PAVOAugmentedReality::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(320, 320), pavo::views::frameKey());
    return d;
}

// Ends listening so that the data set holds no registration for a target that is gone. It does
// nothing when leaving the window has already done this.
PAVOAugmentedReality::~PAVOAugmentedReality() {
    removeDataSetTargetAction();
}

Ref<NSObject> PAVOAugmentedReality::init() {
    if (!PAVOAugmentedRealityView::init()) return nullptr;
    setFrame(CGRect{{0, 0}, {320, 320}});
    // Being its own delegate, the control gets the base view's requests for marker views and its
    // location reports in the overrides below.
    setDelegate(this);
    setRadius(kDefaultRadius);
    // Template 0 means the glossy bubble; any other value is the ID of a custom-view template.
    templateID_ = 0;
    // The camera, the feed and the display link start when the control enters a window.
    return Ref<NSObject>(this);
}

void PAVOAugmentedReality::didMoveToSuperview() {
    UIView *parent = superview();
    if (!parent) return;
    const CGRect f = frame();
    // A frame of four times -1 stands for "fill the parent". In a parent with bounds 0, 0, 320,
    // 480 the control takes exactly those; a frame with only some values at -1 stays as it is.
    if (f.origin.x == -1 && f.origin.y == -1 && f.size.width == -1 && f.size.height == -1)
        setFrame(parent->bounds());
}

void PAVOAugmentedReality::willMoveToWindow(UIWindow *window) {
    PAVOAugmentedRealityView::willMoveToWindow(window);
    // A null window means the control is being taken out of its window. Both branches may run
    // repeatedly over the control's life, which the flag in the add and remove methods allows for.
    if (window) {
        pavo::views::prepareForWindow(this, runtimeInstance_.get(), window);
        addDataSetTargetAction();
        start();
    } else {
        removeDataSetTargetAction();
        stop();
    }
}

void PAVOAugmentedReality::drawRect(CGRect rect) {
    // The rebuild comes before the base class draws, so the drawing works on the current rows.
    // However many changes came since the last draw, they cost one rebuild.
    if (needsToUpdateMarkers_) updateMarkers();
    PAVOAugmentedRealityView::drawRect(rect);
}

void PAVOAugmentedReality::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    if (runtimeInstance_.get() == runtimeInstance) return;
    // When the runtime goes away, the template views made in viewforMarker_reusableView are
    // released from theirs too, since they were connected to this one. A change to another
    // non-null instance does not touch them here.
    if (!runtimeInstance)
        for (const Ref<NSObject> &v : liveViews())
            if (auto *custom = dynamic_cast<PAVOCustomView *>(v.get())) custom->setRuntimeInstance(nullptr);
    pavo::views::bindRuntimeInstance(this, runtimeInstance_, runtimeInstance);
}

std::vector<Ref<NSObject>> PAVOAugmentedReality::liveViews() {
    std::vector<Ref<NSObject>> live;
    // Entries whose view has gone are dropped first, which keeps the list from growing with every
    // view ever made. The strong references returned keep the remaining views alive while a caller
    // walks them.
    std::erase_if(allocatedViews_, [](const Weak<NSObject> &w) { return !w.lock(); });
    for (const Weak<NSObject> &w : allocatedViews_)
        if (Ref<NSObject> v = w.lock()) live.push_back(v);
    return live;
}

void PAVOAugmentedReality::brindleBlacken() {
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    // Until the runtime's container is set up there is nothing to mark, and the subviews are not
    // visited either.
    if (!ri || !ri->containerInited()) return;
    brindle_vm *vm = ri->vm();
    // Marks the script objects that only native marker views refer to; the collector could
    // otherwise free them while a view still uses them. The walk covers the views recorded in
    // allocatedViews_, whether or not they are subviews at the moment.
    for (const Ref<NSObject> &v : liveViews()) {
        auto *custom = dynamic_cast<PAVOCustomView *>(v.get());
        if (!custom || !vm) continue;
        // A custom view can lead to two script objects, its cell's instance and that of its own
        // runtime instance. Either may be missing, so each is tested separately.
        if (auto *cell = dynamic_cast<PAVOCellProtocol *>(custom->cell().get()))
            if (brindle_instance_t *instance = cell->brindleInstance()) brindle_gray_object(vm, instance);
        if (Ref<PAVORuntimeInstance> cri = custom->runtimeInstance())
            if (cri->instance()) brindle_gray_object(vm, cri->instance());
    }
    UIView_PAVOViews::blackenSubviews(this);
}

void PAVOAugmentedReality::executeEvent_arg_view(NSString *name, void *arg, NSObject *) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    if (!ri || !name) return;
    const std::string event = name->utf8();
    // Without an argument the event fires with none, which differs from an empty list only in the
    // path taken.
    if (!arg) {
        runtime_fire_event(ri, this, event.c_str(), nullptr, 0);
        return;
    }
    // A non-null arg must point to a brindle_list_t. Its elements become separate arguments: a
    // list of two values fires the event with two arguments, not with one list.
    auto *args = static_cast<brindle_list_t *>(arg);
    // The closure may change the list; it runs on a copy of its elements.
    std::vector<brindle_value_t> values(args->array.items, args->array.items + args->array.count);
    runtime_fire_event(ri, this, event.c_str(), values.data(), uint16_t(values.size()));
}

// ---- places answers ----

Ref<NSArray> PAVOAugmentedReality::markersWithGooglePlacesJson(NSData *data) {
    if (!data) return nullptr;
    Ref<NSObject> top = NSJSONSerialization::JSONObjectWithData_options(data, 0);
    auto *root = dynamic_cast<NSDictionary *>(top.get());
    auto *results = root ? dynamic_cast<NSArray *>(root->objectForKey("results"_ns)) : nullptr;
    // Missing data, an answer that is no dictionary and one without a "results" array all give
    // null. An empty "results" array gives an empty array, so a caller can tell "no places" from
    // "no usable answer".
    if (!results) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    // Looks up one level and gives null when the parent is null or no dictionary, which lets the
    // calls be nested without a test between levels.
    auto member = [](NSObject *from, const char *key) -> NSObject * {
        auto *d = dynamic_cast<NSDictionary *>(from);
        return d ? d->objectForKey(NSString::fromUTF8(key).get()) : nullptr;
    };
    for (NSUInteger i = 0; i < results->count(); ++i) {
        NSObject *place = results->objectAtIndex(i);
        NSObject *where = member(member(place, "geometry"), "location");
        NSObject *lat = member(where, "lat"), *lng = member(where, "lng");
        // A place without a position can make no marker; the other members may be missing.
        if (!lat || !lng) continue;
        // Values are copied over unconverted under new names: a place with lat 48.1, lng 11.5 and
        // formatted_address "Main St" becomes latitude 48.1, longitude 11.5 and address "Main St".
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(lat, "latitude"_ns);
        d->setObject_forKey(lng, "longitude"_ns);
        if (NSObject *v = member(place, "name")) d->setObject_forKey(v, "name"_ns);
        if (NSObject *v = member(place, "formatted_address")) d->setObject_forKey(v, "address"_ns);
        if (NSObject *v = member(place, "id")) d->setObject_forKey(v, "id"_ns);
        if (NSObject *v = member(place, "types")) d->setObject_forKey(v, "types"_ns);
        out->addObject(d.get());
    }
    return out;
}

// ---- keys ----

void PAVOAugmentedReality::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // The control's own keys are handled first and return; whatever is left goes to the shared
    // property helper at the end.
    const std::string k = key ? key->utf8() : std::string();
    Ref<NSObject> runtime = runtimeInstance_;
    if (k == "radarTintColorValue")
        return setRadarTextColor(UIColor_PAVOKit::colorWithValue_runtime(value, runtime));
    if (k == "radarBackgroundColorValue")
        return setRadarBackgroundColor(UIColor_PAVOKit::colorWithValue_runtime(value, runtime));
    if (k == "radarAngleOfViewColorValue")
        return setRadarAngleOfViewColor(UIColor_PAVOKit::colorWithValue_runtime(value, runtime));
    if (k == "radarMarkersColorValue")
        return setRadarMarkersColor(UIColor_PAVOKit::colorWithValue_runtime(value, runtime));
    if (k == "CLASS_TEMPLATE_ID") {
        templateID_ = pavo::project::objectIDOf(value, 0);
        // Markers built so far carry the old template ID as their reuse identifier, so they are
        // dropped.
        setMarkers(nullptr);
        return;
    }
    if (k == "dataSetKeyPath") {
        // A value that is not text clears the base key path.
        baseKeyPath_ = Ref<NSString>(dynamic_cast<NSString *>(value));
        setNeedsToUpdateMarkers();
        return;
    }
    // The value itself is not kept here. rowValue asks the project for the key path at each read,
    // so this only marks the list stale.
    if (ar_control_ops::isMarkerKey(k)) {
        setNeedsToUpdateMarkers();
        return;
    }
    // A property exposed by the current template can affect what the markers show, so the list is
    // refreshed, and the value is still handed on to the helper below.
    if (templateID_ && pavo::views::templateExposes(templateID_, key)) setNeedsToUpdateMarkers();
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOAugmentedReality::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // Colours are read back as hex text, and an unset colour as null.
    auto hex = [](const Ref<UIColor> &c) -> Ref<NSObject> {
        return c ? Ref<NSObject>(UIColor_PAVOKit::hexString(c.get(), YES)) : nullptr;
    };
    if (k == "radarTintColorValue") return hex(radarTextColor());
    if (k == "radarBackgroundColorValue") return hex(radarBackgroundColor());
    if (k == "radarAngleOfViewColorValue") return hex(radarAngleOfViewColor());
    if (k == "radarMarkersColorValue") return hex(radarMarkersColor());
    if (k == "CLASS_TEMPLATE_ID") return NSNumber::numberWithUnsignedInt(templateID_);
    if (k == "dataSetKeyPath") return baseKeyPath_;
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// ---- the data set ----

void PAVOAugmentedReality::setDataSetID(uint32_t objectID) {
    // The ID is kept even when no data set is found for it; the control then has a null data set
    // and listens to nothing.
    dataSetID_ = objectID;
    Ref<MKProject> project = ar_control_ops::runningProject();
    Ref<NSObject> found =
        project && project->dataSet() ? project->dataSet()->objectWithID(objectID) : nullptr;
    setDataSet(found.get());
}

void PAVOAugmentedReality::setDataSet(NSObject *dataSet) {
    // Must be read before the removal, which clears the flag. The removal in turn must come before
    // dataSet_ is replaced, because it works on the old data set.
    const bool wasListening = dataSetTargetConfigured_;
    removeDataSetTargetAction();
    dataSet_ = Ref<PAVODataSet>(dynamic_cast<PAVODataSet *>(dataSet));
    // Listening carries over from the old data set, or begins if the control is already in a
    // window. Otherwise it waits for willMoveToWindow.
    if (dataSet_ && (wasListening || window())) addDataSetTargetAction();
    setNeedsToUpdateMarkers();
}

void PAVOAugmentedReality::addDataSetTargetAction() {
    // Both willMoveToWindow and setDataSet can lead here; the flag keeps the four registrations
    // from being made twice.
    if (dataSetTargetConfigured_ || !dataSet_) return;
    dataSetTargetConfigured_ = true;
    dataSet_->addTarget_action_forEvent(this, ar_control_ops::kChanged, PAVODataSetEventNewValue);
    dataSet_->addTarget_action_forEvent(this, ar_control_ops::kChanged, PAVODataSetEventItemUpdated);
    dataSet_->addTarget_action_forEvent(this, ar_control_ops::kFinished, PAVODataSetEventRunFinished);
    dataSet_->addTarget_action_forEvent(this, ar_control_ops::kFinished, PAVODataSetEventRunFailed);
    // Runs after the targets are added, so that the events of this run reach the control.
    dataSet_->runOnce();
    // Rows the data set already holds are shown at the next draw without waiting for an event.
    setNeedsToUpdateMarkers();
}

void PAVOAugmentedReality::removeDataSetTargetAction() {
    if (!dataSetTargetConfigured_) return;
    // Cleared even when there is no data set, so a later add can register again.
    dataSetTargetConfigured_ = false;
    if (!dataSet_) return;
    dataSet_->removeTarget_action_forEvent(this, ar_control_ops::kChanged, PAVODataSetEventNewValue);
    dataSet_->removeTarget_action_forEvent(this, ar_control_ops::kChanged, PAVODataSetEventItemUpdated);
    dataSet_->removeTarget_action_forEvent(this, ar_control_ops::kFinished, PAVODataSetEventRunFinished);
    dataSet_->removeTarget_action_forEvent(this, ar_control_ops::kFinished, PAVODataSetEventRunFailed);
}

// Asks for a new run; its end is reported through dataSetFinishedAction while the control listens.
void PAVOAugmentedReality::reloadData() {
    if (dataSet_) dataSet_->run();
}

// Only marks the list, so a burst of item updates does not rebuild it each time.
void PAVOAugmentedReality::dataSetChangedAction(NSObject *) {
    setNeedsToUpdateMarkers();
}

// Registered for both finished and failed runs, so "DidReload" fires after a failure as well. The
// markers are rebuilt at the next draw, so a handler of the event still finds the earlier list.
void PAVOAugmentedReality::dataSetFinishedAction(NSObject *) {
    setNeedsToUpdateMarkers();
    runtime_fire_event(runtimeInstance_.get(), this, "DidReload", nullptr, 0);
}

// ---- markers ----

void PAVOAugmentedReality::setNeedsToUpdateMarkers() {
    // The flag alone changes nothing until drawRect runs, hence the request to draw.
    needsToUpdateMarkers_ = true;
    setNeedsDisplay();
}

// Works in two steps: the project gives the key path stored under projectKey for this control's
// object ID, then the data set evaluates it for the row. With base path "results" and "markerName"
// mapped to "title", row 2 asks for "title" in row 2 of "results". Gives null without a project, a
// data set or a text mapping.
Ref<NSObject> PAVOAugmentedReality::rowValue(NSInteger row, const char *projectKey) const {
    Ref<MKProject> project = ar_control_ops::runningProject();
    if (!project || !dataSet_) return nullptr;
    Ref<NSObject> path = project->property_of(
        NSString::fromUTF8(projectKey), pavo::bridge::objectIDOf(const_cast<PAVOAugmentedReality *>(this)));
    auto *keyPath = dynamic_cast<NSString *>(path.get());
    if (!keyPath) return nullptr;
    return dataSet_->valueForBaseKeyPath_row_keyPath(baseKeyPath_, row, keyPath);
}

void PAVOAugmentedReality::updateMarkers() {
    // Cleared before the rows are read, so a change signalled during the rebuild sets it again and
    // leads to another one.
    needsToUpdateMarkers_ = false;
    const NSInteger count = dataSet_ ? dataSet_->rowsForBaseKeyPath(baseKeyPath_) : 0;
    Ref<NSMutableArray> list = NSMutableArray::array();
    // A negative row count shows an empty list, as zero does.
    if (count < 0) {
        setMarkers(list);
        return;
    }
    for (NSInteger row = 0; row < count; ++row) {
        // Markers are made anew at each rebuild; nothing is carried over from the previous list.
        Ref<PAVOAugmentedRealityMarker> marker = PAVOAugmentedRealityMarker::alloc();
        marker->init();
        fillMarker(marker.get(), row);
        list->addObject(marker.get());
    }
    setMarkers(list);
}

void PAVOAugmentedReality::fillMarker(PAVOAugmentedRealityMarker *marker, NSInteger row) {
    marker->setMarkerId(rowValue(row, "markerIdentifier").get());
    // The index is the marker's only link to its data: viewforMarker_reusableView uses it to read
    // the row's texts, icon and properties.
    marker->setIndex(row);
    // A missing or unreadable coordinate counts as 0; the row still gets a marker.
    const double latitude = ar_control_ops::numberOrZero(rowValue(row, "markerLatitude").get());
    const double longitude = ar_control_ops::numberOrZero(rowValue(row, "markerLongitude").get());
    const double altitude = ar_control_ops::numberOrZero(rowValue(row, "markerAltitude").get());
    // This is 0.1 in single precision, widened to double. Altitude 0, which is also what a missing
    // altitude gives, gets vertical accuracy 0; altitude 120 gets this value.
    constexpr double accuracy = 0.10000000149011612;
    marker->setLocation(
        CLLocation::alloc()
            ->initWithLatitude_longitude_altitude_horizontalAccuracy_verticalAccuracy_timestamp(
                latitude, longitude, altitude, accuracy, altitude != 0 ? accuracy : 0, NSDate::date())
            .get());
    // Using the template ID as reuse identifier ties a recycled view to markers of the same
    // template, and tells viewforMarker_reusableView which kind to make.
    marker->setReuseIdentifier(NSNumber::numberWithUnsignedInt(templateID_).get());
}

// None or an image: that image; data: an image made from it; text that is a URL
// with a scheme: loaded when http or https, else none; other text or a number: a
// project image by ID, else none; anything else leaves the image as it is.
void PAVOAugmentedReality::setIcon(UIView *markerView, NSObject *value) {
    // Only the glossy bubble has an icon; for any other view the call does nothing.
    auto *glossy = dynamic_cast<PAVOAugmentedRealityGlossyMarkerView *>(markerView);
    if (!glossy) return;
    UIImageView *imageView = glossy->imageView();
    if (!value) return imageView->setImage(nullptr);
    if (auto *image = dynamic_cast<UIImage *>(value)) return imageView->setImage(image);
    if (auto *data = dynamic_cast<NSData *>(value))
        return imageView->setImage(UIImage::imageWithData_scale(data, 1.0));
    unsigned int objectID = 0;
    if (auto *text = dynamic_cast<NSString *>(value)) {
        Ref<NSURL> url = NSURL::URLWithString(text);
        Ref<NSString> scheme = url ? url->scheme() : nullptr;
        // Text such as "12" has no scheme, so it passes this test and is read as an object ID
        // below.
        if (scheme && scheme->length()) {
            // Icons come from the web only; other schemes (file among them) load nothing.
            const std::string s = scheme->utf8();
            if (s != "http" && s != "https") return imageView->setImage(nullptr);
            // The download may outlive the marker view, so the callback holds it weakly and does
            // not keep it alive.
            Weak<PAVOAugmentedRealityGlossyMarkerView> weak(glossy);
            pavo::views::ImageDownloader::shared().load(
                url.get(), true, [weak](Ref<UIImage> image, const std::string &) {
                    Ref<PAVOAugmentedRealityGlossyMarkerView> view = weak.lock();
                    // When the view has gone or no image arrived, the image view is left
                    // untouched.
                    if (!view || !image) return;
                    view->imageView()->setImage(image.get());
                    view->setNeedsLayout();
                });
            return;
        }
        // Text that does not start with a number gives 0, which the test below rejects, so the
        // icon is cleared.
        objectID = unsigned(text->intValue());
    } else if (auto *n = dynamic_cast<NSNumber *>(value)) {
        objectID = n->unsignedIntValue();
    } else {
        return;
    }
    Ref<MKProject> project = ar_control_ops::runningProject();
    if (project && objectID && project->objectTypeOf(objectID) == ar_control_ops::kImageObjectType) {
        Ref<UIImage> image = UIImage_MKProject::imageWithNumberID_runtime(
            NSNumber::numberWithUnsignedInt(objectID).get(), runtimeInstance_.get());
        imageView->setImage(image ? image->imageWithRenderingMode(UIImageRenderingModeAutomatic).get()
                                  : nullptr);
        return;
    }
    imageView->setImage(nullptr);
}

Ref<UIView> PAVOAugmentedReality::viewforMarker_reusableView(PAVOAugmentedRealityMarker *marker,
                                                             UIView *reusable) {
    // Reads back the template ID that fillMarker stored; a marker without a number there is
    // treated as template 0.
    auto *number = dynamic_cast<NSNumber *>(marker->reuseIdentifier().get());
    const uint32_t t = number ? number->unsignedIntValue() : 0;
    const NSInteger row = NSInteger(marker->index());
    if (t == 0) {
        Ref<PAVOAugmentedRealityGlossyMarkerView> view(
            dynamic_cast<PAVOAugmentedRealityGlossyMarkerView *>(reusable));
        // Also reached when the reusable view is of another class, because the cast then gives
        // null.
        if (!view) {
            view = PAVOAugmentedRealityGlossyMarkerView::alloc();
            view->initWithFrame(ar_control_ops::kMarkerViewFrame);
        }
        // Title and address are set on every use, with empty text for a missing value, so a
        // recycled bubble does not keep those of its earlier row.
        view->title()->setText(ar_control_ops::textOrEmpty(rowValue(row, "markerName").get()).get());
        view->address()->setText(ar_control_ops::textOrEmpty(rowValue(row, "markerAddress").get()).get());
        setIcon(view.get(), rowValue(row, "markerIcon").get());
        // One decimal is shown: 12.34 becomes "12.3 meters". renderingMarker_withTransform later
        // refreshes the text as the distance changes.
        view->distance()->setText(NSString::stringWithFormat("%.1f meters", marker->currentDistance()).get());
        view->setNeedsLayout();
        return view;
    }
    Ref<UIView> view(reusable);
    if (!view) {
        // An ID that is not a custom-view template gives no view, as does a project that cannot
        // make the instance.
        if (!pavo::views::isCustomViewTemplate(t)) return nullptr;
        Ref<MKProject> project = ar_control_ops::runningProject();
        Ref<NSObject> made =
            project && project->controls() ? project->controls()->newInstanceOf_runtime(t, nullptr) : nullptr;
        auto *custom = dynamic_cast<PAVOCustomView *>(made.get());
        if (!custom) return nullptr;
        custom->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        custom->setFrame(ar_control_ops::kMarkerViewFrame);
        custom->setClipsToBounds(YES);
        // Recorded weakly so that brindleBlacken and setRuntimeInstance can reach the view without
        // keeping it alive.
        allocatedViews_.emplace_back(custom);
        // The instance was made without a runtime, so it is connected here if the control has one;
        // this happens once, when the view is created.
        if (runtimeInstance_) custom->connectRuntimeInstance(runtimeInstance_.get());
        view = Ref<UIView>(custom);
    }
    if (auto *custom = dynamic_cast<PAVOCustomView *>(view.get())) custom->setContainer(this);
    // Every exposed property is written on each use, with null where no mapping or value exists,
    // so a recycled view does not keep values of its earlier row.
    for (const Ref<NSString> &name : ar_control_ops::exposedNames(t))
        view->setValue_forKey(rowValue(row, (ar_control_ops::kPropertyPrefix + name->utf8()).c_str()).get(),
                              name);
    return view;
}

// Serves to keep the shown distance current while markers are rendered; the transform is returned
// unchanged.
CATransform3D PAVOAugmentedReality::renderingMarker_withTransform(PAVOAugmentedRealityMarker *marker,
                                                                  CATransform3D t) {
    Ref<UIView> view = marker->markerView();
    Ref<NSString> text = NSString::stringWithFormat("%.1f meters", marker->currentDistance());
    if (auto *glossy = dynamic_cast<PAVOAugmentedRealityGlossyMarkerView *>(view.get()))
        glossy->distance()->setText(text.get());
    else if (auto *custom = dynamic_cast<PAVOCustomView *>(view.get()))
        // A template that exposes "distance" is given the text under that name.
        if (pavo::views::templateExposes(custom->customViewTemplateID(), "distance"_ns))
            custom->setValue_forKey(text.get(), "distance"_ns);
    return t;
}

void PAVOAugmentedReality::locationDidChange(CLLocation *location) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    // The handler is looked up first, so a location is not converted for a script that does not
    // listen.
    if (!ri || !ri->instance() || !location || !runtime_lookup_event(ri->instance(), "LocationDidChange"))
        return;
    brindle_vm *vm = ri->vm();
    if (!vm) return;
    // The handler runs script code that may drop the last other reference to the control; this one
    // keeps it alive until the method ends.
    Ref<PAVOAugmentedReality> keep(this);
    // The converted location is held only in a local variable, which the collector does not know
    // as a reference. Collection stays off from before the conversion until the event has run, so
    // the value cannot be freed in between.
    brindle_gc_setenabled(vm, false);
    brindle_value_t arg = bridge_objc2brindle_gcsafe(vm, location, 100);
    runtime_fire_event(ri, this, "LocationDidChange", &arg, 1);
    brindle_gc_setenabled(vm, true);
}
