/*
 * Connects a platform map view to the project's scripts: it registers the map and its point
 * annotation under script-visible names, moves the map from a stored region, and turns delegate
 * callbacks into script events. The setters for zoom, latitude and longitude write the stored
 * centre or span and then push the whole region to the platform, while the geocoder's answer comes
 * back through the same keys. Annotations pass a type check on their way in, and one without a
 * coordinate is given the stored centre first. Events that carry an object go through one helper,
 * which converts the object with the script collector paused; the others fire directly. The
 * runtime instance sits behind a mutex, so it is read through its getter.
 */
#include "views/PAVOMap.h"

#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "project/UIColor_MKProject.h"
#include "views/PAVOControlSupport.h"

#include <cmath>

PAVO_OBJC_REGISTER(PAVOPointAnnotation)
PAVO_OBJC_REGISTER(PAVOMap)

namespace {
// Handed to the bridge with the event's argument: the first with an annotation, the second with
// the dictionary of "LocationDidChange".
constexpr uint32_t kMapAnyObjectTag = 17, kMapDictionaryTag = 25;

Ref<NSNumber> mapNumber(double v) {
    return NSNumber::numberWithDouble(v);
}
} // namespace

// ---- point annotation ----

void PAVOPointAnnotation::registerClass(pavo::objc::ClassBuilder<PAVOPointAnnotation> &b) {
    // The coordinate has no key of its own here, so scripts place an annotation through "latitude"
    // and "longitude". The "C" in the string properties matches setters that copy.
    b.readonlyProperty("inited", &PAVOPointAnnotation::inited)
        .property("latitude", &PAVOPointAnnotation::latitude, &PAVOPointAnnotation::setLatitude)
        .property("longitude", &PAVOPointAnnotation::longitude, &PAVOPointAnnotation::setLongitude)
        .property("tag", &PAVOPointAnnotation::tag, &PAVOPointAnnotation::setTag)
        .property("title", &PAVOPointAnnotation::title, &PAVOPointAnnotation::setTitle, "C,N")
        .property("subtitle", &PAVOPointAnnotation::subtitle, &PAVOPointAnnotation::setSubtitle, "C,N")
        .protocol<MKAnnotation>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"inited", "latitude", "longitude", "tag", "title", "subtitle"});
}

// Either setter alone marks the annotation as placed. One given just latitude 10 stays at (10, 0)
// and no longer takes the map's centre.
void PAVOPointAnnotation::setLatitude(double latitude) {
    latitude_ = latitude;
    inited_ = YES;
}

void PAVOPointAnnotation::setLongitude(double longitude) {
    longitude_ = longitude;
    inited_ = YES;
}

// Also the route by which a map hands over its centre, so an annotation placed that way counts as
// placed from then on.
void PAVOPointAnnotation::setCoordinate(CLLocationCoordinate2D coordinate) {
    latitude_ = coordinate.latitude;
    longitude_ = coordinate.longitude;
    inited_ = YES;
}

// The copy keeps a mutable string that the caller edits later from changing the title; nil clears
// it.
void PAVOPointAnnotation::setTitle(NSString *title) {
    title_ = title ? pavo::objc::cast<NSString>(title->copy()) : nullptr;
}

void PAVOPointAnnotation::setSubtitle(NSString *subtitle) {
    subtitle_ = subtitle ? pavo::objc::cast<NSString>(subtitle->copy()) : nullptr;
}

// ---- map: creation ----

void PAVOMap::registerClass(pavo::objc::ClassBuilder<PAVOMap> &b) {
    // The getter and setter of "latitude" and "longitude" look at different things: reading gives
    // the centre of the region now on screen, writing changes the stored centre. After a drag the
    // two differ, and "centerLatitude" and "centerLongitude" still give the stored one. A name in
    // the exposed list with no registration here has to be answered by the superclass or the
    // undefined-key fallback.
    b.classMethod("defaultProperties", &PAVOMap::defaultProperties)
        .property("zoom", &PAVOMap::zoom, &PAVOMap::setZoom)
        .readonlyProperty("centerLatitude", &PAVOMap::centerLatitude)
        .readonlyProperty("centerLongitude", &PAVOMap::centerLongitude)
        .readonlyProperty("spanLatitudeDelta", &PAVOMap::spanLatitudeDelta)
        .readonlyProperty("spanLongitudeDelta", &PAVOMap::spanLongitudeDelta)
        .property("latitude", &PAVOMap::latitude, &PAVOMap::setLatitude)
        .property("longitude", &PAVOMap::longitude, &PAVOMap::setLongitude)
        .property("address", &PAVOMap::address, &PAVOMap::setAddress, "C,N")
        .property("showsPointOfInterest", &PAVOMap::showsPointOfInterest, &PAVOMap::setShowsPointOfInterest)
        .property("runtimeInstance", &PAVOMap::runtimeInstance, &PAVOMap::setRuntimeInstance, "&")
        .readonlyProperty("pavoLocation", &PAVOMap::pavoLocation, "N")
        .property("frame", &PAVOMap::frame, &PAVOMap::setFrame)
        .method("addAnnotation:", &PAVOMap::addAnnotation)
        .method("addAnnotations:", &PAVOMap::addAnnotations)
        .method("removeAnnotation:", &PAVOMap::removeAnnotation)
        .method("removeAnnotations:", &PAVOMap::removeAnnotations)
        .method("showAnnotations:animated:", &PAVOMap::showAnnotations_animated)
        .method("annotationsInRect:", &PAVOMap::annotationsInRect)
        .protocol<MKMapViewDelegate>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"zoom",
                      "latitude",
                      "longitude",
                      "address",
                      "showsPointOfInterest",
                      "runtimeInstance",
                      "zoomEnabled",
                      "scrollEnabled",
                      "rotateEnabled",
                      "pitchEnabled",
                      "showsBuildings",
                      "showsUserLocation",
                      "userTrackingMode",
                      "annotations",
                      "addAnnotation:",
                      "addAnnotations:",
                      "removeAnnotation:",
                      "removeAnnotations:",
                      "showAnnotations:animated:",
                      "annotationsInRect:",
                      "centerLatitude",
                      "centerLongitude",
                      "spanLatitudeDelta",
                      "spanLongitudeDelta"});
}

// These values are just returned, not applied: a map made by init alone has centre 0, 0 and zoom 0
// until someone sets them.
Ref<NSMutableDictionary> PAVOMap::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(240, 140), pavo::views::frameKey());
    for (const char *key : {"zoomEnabled", "rotateEnabled", "scrollEnabled", "pitchEnabled"})
        d->setObject_forKey(NSNumber::numberWithBool(YES), NSString::fromUTF8(key));
    d->setObject_forKey(mapNumber(kDefaultLatitude), "latitude"_ns);
    d->setObject_forKey(mapNumber(kDefaultLongitude), "longitude"_ns);
    // Zoom 7 becomes a span of 5^3 * 0.0001 = 0.0125 degrees in setZoom.
    d->setObject_forKey(NSNumber::numberWithInteger(7), "zoom"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "showsPointOfInterest"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "showsBuildings"_ns);
    return d;
}

Ref<NSObject> PAVOMap::init() {
    return initWithFrame(CGRect{{0, 0}, {240, 140}});
}

// The delegate is set once the platform's initialiser has succeeded; a failure returns nil with no
// delegate set.
Ref<UIView> PAVOMap::initWithFrame(CGRect frame) {
    if (!MKMapView::initWithFrame(frame)) return nullptr;
    setDelegate(this);
    return Ref<UIView>(this);
}

// The platform part of the object is destroyed after this body, so the delegate is cleared here,
// before that part could call back into a map that is already gone.
PAVOMap::~PAVOMap() {
    if (pavoLocation_) pavo::objc::send(pavoLocation_.get(), SEL("stopUpdatingLocation"));
    setDelegate(nullptr);
}

// ---- centre, zoom and address ----

void PAVOMap::applyStoredRegion() {
    // Centre and span go out together, so changing one of them also undoes a drag or pinch by the
    // user, which the stored fields don't follow.
    setRegion_animated({{centerLatitude_, centerLongitude_}, {spanLatitudeDelta_, spanLongitudeDelta_}}, NO);
}

void PAVOMap::setZoom(double zoom) {
    // Stored before the early return, so the getter reports the new level even while the user
    // location shows and the span stays as it was.
    zoom_ = zoom;
    if (showsUserLocation()) return;
    // Each level up divides the span by five: zoom 10 gives 0.0001 degrees and zoom 2 gives
    // 39.0625. Zoom 1 would give 195.3 and is cut to 180 below.
    double d = double(std::pow(5.0f, float(10 - zoom))) * 0.0001;
    // NaN needs its own test, because std::min(NaN, 180.0) returns its first argument and would
    // let NaN into the region.
    d = std::isnan(d) ? 180 : std::min(d, 180.0);
    spanLatitudeDelta_ = spanLongitudeDelta_ = d;
    applyStoredRegion();
}

// Unlike the zoom, a value set while the user location shows is dropped, not stored. The
// comparison is with the stored centre, so setting the same latitude again after a drag does not
// bring the map back.
void PAVOMap::setLatitude(double latitude) {
    if (showsUserLocation() || latitude == centerLatitude_) return;
    centerLatitude_ = latitude;
    applyStoredRegion();
}

// Same rules as the latitude. Setting both keys moves the map twice, the first time with the old
// value of the other coordinate.
void PAVOMap::setLongitude(double longitude) {
    if (showsUserLocation() || longitude == centerLongitude_) return;
    centerLongitude_ = longitude;
    applyStoredRegion();
}

void PAVOMap::setAddress(NSString *address) {
    address_ = address ? pavo::objc::cast<NSString>(address->copy()) : nullptr;
    Ref<CLGeocoder> geocoder = CLGeocoder::alloc();
    // The answer may arrive after the map is gone. The weak reference lets the map be freed
    // meanwhile, and the handler then does nothing.
    Weak<PAVOMap> weak(this);
    geocoder->geocodeAddressString_completionHandler(address_, [weak](NSArray *placemarks, NSError *error) {
        Ref<PAVOMap> self = weak.lock();
        auto *first = placemarks && placemarks->count()
                          ? dynamic_cast<CLPlacemark *>(placemarks->objectAtIndex(0))
                          : nullptr;
        // An error, an empty result or a place without a location leaves the centre alone;
        // address_ keeps the new text regardless.
        if (!self || error || !first || !first->location()) return;
        CLLocationCoordinate2D c = first->location()->coordinate();
        self->setValue_forKey(mapNumber(c.latitude), "latitude"_ns);
        self->setValue_forKey(mapNumber(c.longitude), "longitude"_ns);
    });
}

void PAVOMap::setShowsUserLocation(BOOL shows) {
    MKMapView::setShowsUserLocation(shows);
    // While the user location showed, the centre setters were ignored, so hiding it returns the
    // map to the region stored before. The platform's own state is asked rather than the argument.
    if (!showsUserLocation()) applyStoredRegion();
}

void PAVOMap::setUserTrackingMode(NSInteger mode) {
    MKMapView::setUserTrackingMode(mode);
    mode = userTrackingMode(); // a mode the map does not know is none
    if (mode == MKUserTrackingModeNone) {
        // The updates are stopped before the reference is dropped, since another owner could keep
        // the object alive and running.
        if (pavoLocation_) pavo::objc::send(pavoLocation_.get(), SEL("stopAll"));
        pavoLocation_ = nullptr;
        return;
    }
    // An existing object is reused, so going from plain following to following with heading just
    // adds the heading updates.
    if (!pavoLocation_) {
        // The location service asks for permission and shows its own alerts.
        Class cls = pavo::objc::classNamed("PAVOLocation");
        // The class is found by name at run time. If it is missing or is not a data set, the map
        // keeps its tracking mode but has no location object.
        pavoLocation_ = cls ? pavo::objc::cast<PAVODataSet>(cls->alloc()) : nullptr;
        if (!pavoLocation_) return;
        pavoLocation_->initWithProject_parent_properties(pavo::project::runningProject(), nullptr, nullptr);
        pavo::objc::send(pavoLocation_.get(), SEL("startUpdatingLocation"));
    }
    if (mode == MKUserTrackingModeFollowWithHeading) pavo::objc::send(pavoLocation_.get(), SEL("startUpdatingHeading"));
}

void PAVOMap::setFrame(CGRect frame) {
    // Read before the platform takes the new frame, or the sizes would always compare equal. A
    // move without a change of size leaves the region alone.
    CGSize old = this->frame().size;
    MKMapView::setFrame(frame);
    if ((old.width != frame.size.width || old.height != frame.size.height) && centerLongitude_ > 0 &&
        centerLatitude_ > 0 && zoom_ > 0)
        setZoom(zoom_);
}

// ---- annotations ----

void PAVOMap::giveCentre(PAVOPointAnnotation *annotation) const {
    // The centre is given once: setCoordinate marks the annotation, so it stays put when the map's
    // centre changes later.
    if (!annotation->inited()) annotation->setCoordinate({centerLatitude_, centerLongitude_});
}

void PAVOMap::addAnnotation(NSObject *annotation) {
    auto *point = dynamic_cast<PAVOPointAnnotation *>(annotation);
    if (!point) return;
    // Done before the platform receives the annotation, so that it is placed at its final
    // coordinate.
    giveCentre(point);
    MKMapView::addAnnotation(point);
}

// Adds one by one through addAnnotation, so an element of another kind is skipped and the rest
// still go in.
void PAVOMap::addAnnotations(NSArray *annotations) {
    if (annotations)
        for (const Ref<NSObject> &a : *annotations)
            addAnnotation(a);
}

// The type check leaves annotations of other kinds, such as the platform's own for the user
// location, on the map.
void PAVOMap::removeAnnotation(NSObject *annotation) {
    if (dynamic_cast<PAVOPointAnnotation *>(annotation)) MKMapView::removeAnnotation(annotation);
}

void PAVOMap::removeAnnotations(NSArray *annotations) {
    if (annotations)
        for (const Ref<NSObject> &a : *annotations)
            removeAnnotation(a);
}

void PAVOMap::showAnnotations_animated(NSArray *annotations, BOOL animated) {
    if (!annotations) return;
    for (const Ref<NSObject> &a : *annotations) {
        auto *point = dynamic_cast<PAVOPointAnnotation *>(a.get());
        // Stricter than adding: one element of another kind ends the call and nothing is shown,
        // though the annotations before it may already have taken the centre.
        if (!point) return;
        giveCentre(point);
    }
    MKMapView::showAnnotations_animated(annotations, animated);
}

Ref<NSArray> PAVOMap::annotationsInRect(CGRect rect) {
    Ref<NSSet> inside =
        annotationsInMapRect(MKMapRectMake(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
    // The platform answers a set, so the order of the array means nothing.
    return inside ? inside->allObjects() : nullptr;
}

// ---- events ----

Ref<NSDictionary> PAVOMap::dictionaryForLocation(CLLocation *location) {
    Class cls = pavo::objc::classNamed("PAVOLocation");
    // Without the location service's class there is no dictionary, and the event leaves out that
    // key.
    if (!location || !cls) return nullptr;
    return pavo::objc::cast<NSDictionary>(pavo::objc::send<Ref<NSObject>>(
        cls, SEL("dictForLocation:updatingLocationStartTime:"), location, static_cast<NSObject *>(nullptr)));
}

Ref<NSDictionary> PAVOMap::dictionaryForHeading(CLHeading *heading) {
    Class cls = pavo::objc::classNamed("PAVOLocation");
    if (!heading || !cls) return nullptr;
    return pavo::objc::cast<NSDictionary>(pavo::objc::send<Ref<NSObject>>(
        cls, SEL("dictForHeading:updatingHeadingStartTime:"), heading, static_cast<NSObject *>(nullptr)));
}

void PAVOMap::fireWithObject(const char *name, NSObject *argument, uint32_t tag) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Checked first, so no argument is converted when the script has no such event.
    if (!ri || !ri->instance() || !runtime_lookup_event(ri->instance(), name)) return;
    brindle_vm *vm = ri->vm();
    if (!vm) return;
    // The handler may drop the last other reference to the map; this one keeps it alive until the
    // call returns.
    Ref<PAVOMap> keep(this);
    // Until the event takes it, the converted value is held just by a local variable that the
    // collector does not see. The pause therefore covers both the conversion and the call.
    brindle_gc_setenabled(vm, false);
    brindle_value_t arg = bridge_objc2brindle_gcsafe(vm, argument, tag);
    runtime_fire_event(ri, this, name, &arg, 1);
    brindle_gc_setenabled(vm, true);
}

void PAVOMap::mapViewWillStartLocatingUser(MKMapView *) {
    runtime_fire_event(runtimeInstance(), this, "WillStart", nullptr, 0);
}

void PAVOMap::mapViewDidStopLocatingUser(MKMapView *) {
    runtime_fire_event(runtimeInstance(), this, "DidStop", nullptr, 0);
}

// The event fires even when neither dictionary could be made; the script then receives an empty
// one, so it must test for each key.
void PAVOMap::mapView_didUpdateUserLocation(MKMapView *, MKUserLocation *userLocation) {
    if (!userLocation) return;
    Ref<NSMutableDictionary> arg = NSMutableDictionary::dictionary();
    if (Ref<NSDictionary> location = dictionaryForLocation(userLocation->location()))
        arg->setObject_forKey(location, "location"_ns);
    if (Ref<NSDictionary> heading = dictionaryForHeading(userLocation->heading()))
        arg->setObject_forKey(heading, "heading"_ns);
    fireWithObject("LocationDidChange", arg, kMapDictionaryTag);
}

void PAVOMap::mapView_didFailToLocateUserWithError(MKMapView *, NSError *) {
    runtime_fire_event(runtimeInstance(), this, "DidFail", nullptr, 0);
}

// The annotation is passed on without the type check used for adding, so a script can receive one
// it never added.
void PAVOMap::mapView_didSelectAnnotationView(MKMapView *, MKAnnotationView *view) {
    if (view) fireWithObject("DidSelectAnnotation", view->annotation(), kMapAnyObjectTag);
}

void PAVOMap::mapView_didDeselectAnnotationView(MKMapView *, MKAnnotationView *view) {
    if (view) fireWithObject("DidDeselectAnnotation", view->annotation(), kMapAnyObjectTag);
}

// ---- script side ----

Ref<PAVORuntimeInstance> PAVOMap::runtimeInstance() const {
    // The strong reference is taken under the lock, so a swap on another thread cannot free the
    // instance while the caller uses it.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOMap::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Keeps the old instance alive after the field lets go of it, because the binding step below
    // still needs it.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Runs after the lock is released: std::mutex is not recursive, so a call back to
    // runtimeInstance() from here would deadlock under it.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOMap::willMoveToWindow(UIWindow *window) {
    // The script side is prepared before the platform handles the move. The window is nil when the
    // map is being taken out of one.
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    MKMapView::willMoveToWindow(window);
}

// Keys that neither this class nor its superclass answers end up here and go to the shared helper,
// with the map as the object concerned; reading does the same below.
void PAVOMap::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOMap::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
