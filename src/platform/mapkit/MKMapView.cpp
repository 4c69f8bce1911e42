/*
 * Keeps a region in degrees and derives the place of the pins, the callout, the grid and the
 * user's dot from it. After initialisation each region change, whether from a caller, a drag, a
 * shown set of annotations or a location fix, goes through `setRegion_animated`, which clamps it,
 * moves the views and tells the delegate. Annotations live in `entries_` beside their views, and
 * selection is a single reference that should match one of those entries. Taps and callers share
 * the same select and deselect methods. The map is the delegate of its own location manager, which
 * exists only while the user location is shown.
 */
#include "platform/mapkit/MKMapView.h"

#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER_PROTOCOL(MKMapViewDelegate)
PAVO_OBJC_REGISTER(MKMapView)

namespace {
// A fixed start, as the platform's map starts over a continent.
constexpr MKCoordinateRegion kStartRegion{{0, 0}, {180, 360}};
// Movement below this many points is still a tap.
constexpr double kTapSlop = 4;
// The smallest span showAnnotations gives, so one annotation is not zoomed in without end.
constexpr double kShowMinimumSpan = 0.01;

// Grid lines every power of ten of degrees (or half of one) that gives at most ~8 lines across.
double gridStep(double span) {
    // Rounds an eighth of the span up to a power of ten, then halves it if that is still enough. A
    // span of 360 needs 45, which gives 100 and then 50, so about 7 lines; the floor of 1e-9 keeps
    // the logarithm finite.
    double step = std::pow(10.0, std::ceil(std::log10(std::max(span, 1e-9) / 8)));
    return step / 2 >= span / 8 ? step / 2 : step;
}
} // namespace

void MKMapViewDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    for (const char *s :
         {"mapView:regionWillChangeAnimated:", "mapView:regionDidChangeAnimated:",
          "mapViewWillStartLocatingUser:", "mapViewDidStopLocatingUser:", "mapView:didUpdateUserLocation:",
          "mapView:didFailToLocateUserWithError:", "mapView:didSelectAnnotationView:",
          "mapView:didDeselectAnnotationView:", "mapView:viewForAnnotation:"})
        b.method(SEL(s), "v@:@", false);
}

void MKMapView::registerClass(pavo::objc::ClassBuilder<MKMapView> &b) {
    b.property("delegate", &MKMapView::delegate, &MKMapView::setDelegate, "W,N")
        .property("zoomEnabled", &MKMapView::isZoomEnabled, &MKMapView::setZoomEnabled, "N,GisZoomEnabled")
        .property("scrollEnabled", &MKMapView::isScrollEnabled, &MKMapView::setScrollEnabled,
                  "N,GisScrollEnabled")
        .property("rotateEnabled", &MKMapView::isRotateEnabled, &MKMapView::setRotateEnabled,
                  "N,GisRotateEnabled")
        .property("pitchEnabled", &MKMapView::isPitchEnabled, &MKMapView::setPitchEnabled,
                  "N,GisPitchEnabled")
        .property("showsBuildings", &MKMapView::showsBuildings, &MKMapView::setShowsBuildings, "N")
        .property("showsPointsOfInterest", &MKMapView::showsPointsOfInterest,
                  &MKMapView::setShowsPointsOfInterest, "N")
        .property("showsUserLocation", &MKMapView::showsUserLocation, &MKMapView::setShowsUserLocation, "N")
        .property("userTrackingMode", &MKMapView::userTrackingMode, &MKMapView::setUserTrackingMode, "N")
        .readonlyProperty("userLocation", &MKMapView::userLocation, "N")
        .readonlyProperty("annotations", &MKMapView::annotations, "N")
        .readonlyProperty("selectedAnnotations", &MKMapView::selectedAnnotations, "N")
        .method("addAnnotation:", &MKMapView::addAnnotation)
        .method("addAnnotations:", &MKMapView::addAnnotations)
        .method("removeAnnotation:", &MKMapView::removeAnnotation)
        .method("removeAnnotations:", &MKMapView::removeAnnotations)
        .method("showAnnotations:animated:", &MKMapView::showAnnotations_animated)
        .method("selectAnnotation:animated:", &MKMapView::selectAnnotation_animated)
        .method("deselectAnnotation:animated:", &MKMapView::deselectAnnotation_animated)
        .method("viewForAnnotation:", &MKMapView::viewForAnnotation)
        .protocol<CLLocationManagerDelegate>();
}

Ref<UIView> MKMapView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    // The default region has zero spans, which the coordinate conversion would divide by, so a
    // real one is set from the start.
    region_ = kStartRegion;
    // Drawing and the locating methods use this object without a null check, so it has to exist
    // before any of them runs.
    userLocation_ = MKUserLocation::alloc();
    setClipsToBounds(YES);
    setOpaque(YES);
    return Ref<UIView>(this);
}

MKMapView::~MKMapView() {
    if (locator_) {
        // A caller may still hold the manager through `locationManager()`, so it can outlive the
        // map. Its delegate is cleared first, so that it has no map to call back while it is being
        // stopped.
        locator_->setDelegate(nullptr);
        locator_->stopUpdatingLocation();
        locator_->stopUpdatingHeading();
    }
}

MKMapViewDelegate *MKMapView::delegateProtocol(Ref<NSObject> &holder) const {
    // The delegate is held weakly, so the caller's `holder` keeps it alive for as long as the
    // returned raw pointer is in use. The result is null if the delegate is gone or does not adopt
    // the protocol.
    holder = delegate_.lock();
    return dynamic_cast<MKMapViewDelegate *>(holder.get());
}

// ---- region ----

void MKMapView::setRegion_animated(MKCoordinateRegion region, BOOL animated) {
    Ref<NSObject> holder;
    MKMapViewDelegate *d = delegateProtocol(holder);
    // The delegate is called while `region()` still returns the old value, and again below once
    // the new one is in place. `animated` is only passed on to it; the change itself happens at
    // once.
    if (d) d->mapView_regionWillChangeAnimated(this, animated);
    region_ = MKCoordinateRegionClamped(region);
    placeViews();
    setNeedsDisplay();
    if (d) d->mapView_regionDidChangeAnimated(this, animated);
}

void MKMapView::setCenterCoordinate_animated(CLLocationCoordinate2D center, BOOL animated) {
    setRegion_animated(MKCoordinateRegion{center, region_.span}, animated);
}

CGPoint MKMapView::convertCoordinate_toPointToView(CLLocationCoordinate2D c, UIView *view) const {
    CGSize s = bounds().size;
    // A linear map from degrees to points. With a centre of 0, 0, spans of 180 by 360 and bounds
    // 360 wide and 180 high, latitude 45 and longitude 90 land at x 270, y 45. Latitude is
    // subtracted the other way round because y grows downwards.
    double x = ((c.longitude - region_.center.longitude) / region_.span.longitudeDelta + 0.5) * s.width;
    double y = ((region_.center.latitude - c.latitude) / region_.span.latitudeDelta + 0.5) * s.height;
    CGPoint p{x, y};
    return view && view != this ? convertPoint_toView(p, view) : p;
}

CLLocationCoordinate2D MKMapView::convertPoint_toCoordinateFromView(CGPoint point, UIView *view) const {
    CGPoint p = view && view != this ? convertPoint_fromView(point, view) : point;
    CGSize s = bounds().size;
    // A view without width or height has no scale to divide by, so the centre of the region is
    // returned on that axis.
    double lon =
        region_.center.longitude + (s.width > 0 ? (p.x / s.width - 0.5) : 0) * region_.span.longitudeDelta;
    double lat =
        region_.center.latitude - (s.height > 0 ? (p.y / s.height - 0.5) : 0) * region_.span.latitudeDelta;
    return CLLocationCoordinate2D{lat, lon};
}

void MKMapView::setFrame(CGRect frame) {
    UIView::setFrame(frame);
    // Pin positions are computed from the bounds, so a new size makes the old ones stale.
    placeViews();
}

// ---- annotations ----

Ref<NSArray> MKMapView::annotations() const {
    // The array is built afresh on each call, so a caller can pass it to `removeAnnotations`
    // without it changing during that loop.
    std::vector<Ref<NSObject>> out;
    for (const Entry &e : entries_)
        out.push_back(e.annotation);
    return NSArray::arrayWithVector(std::move(out));
}

const MKMapView::Entry *MKMapView::entryFor(NSObject *annotation) const {
    // Annotations are matched by identity, not equality. The returned pointer goes into the vector
    // and is valid only until `entries_` changes.
    for (const Entry &e : entries_)
        if (e.annotation.get() == annotation) return &e;
    return nullptr;
}

void MKMapView::addAnnotation(NSObject *annotation) {
    // The cast admits only adopters of MKAnnotation, which is why later loops over `entries_` use
    // the cast result without a null check.
    if (!dynamic_cast<MKAnnotation *>(annotation) || entryFor(annotation)) return;
    Ref<NSObject> holder;
    Ref<MKAnnotationView> view;
    if (MKMapViewDelegate *d = delegateProtocol(holder))
        view = d->mapView_viewForAnnotation(this, annotation);
    if (!view) view = MKPinAnnotationView::alloc()->initWithAnnotation_reuseIdentifier(annotation, nullptr);
    // The delegate may hand back a view that was made for another annotation, so the link is set
    // here whatever its source.
    view->setAnnotation(annotation);
    entries_.push_back({Ref<NSObject>(annotation), view});
    // A pin added while a callout is open goes beneath it, so the bubble stays in front.
    if (callout_)
        insertSubview_belowSubview(view, callout_);
    else
        addSubview(view);
    placeViews();
}

void MKMapView::addAnnotations(NSArray *annotations) {
    if (annotations)
        for (const Ref<NSObject> &a : *annotations)
            addAnnotation(a);
}

void MKMapView::removeAnnotation(NSObject *annotation) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [annotation](const Entry &e) { return e.annotation.get() == annotation; });
    if (it == entries_.end()) return;
    // Deselecting comes before the erase because it looks up the entry to reset the view and to
    // tell the delegate.
    if (selected_.get() == annotation) deselectAnnotation_animated(annotation, NO);
    // The copy keeps the view alive after its entry is erased, so it can still be taken out of the
    // map.
    Entry gone = *it;
    entries_.erase(it);
    gone.view->removeFromSuperview();
}

void MKMapView::removeAnnotations(NSArray *annotations) {
    if (annotations)
        for (const Ref<NSObject> &a : *annotations)
            removeAnnotation(a);
}

void MKMapView::showAnnotations_animated(NSArray *annotations, BOOL animated) {
    if (!annotations) return;
    // The bounds start inverted, so the first coordinate replaces both ends. A NaN fails the
    // comparisons in `std::min` and `std::max` and leaves them as they were.
    double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
    bool any = false;
    for (const Ref<NSObject> &o : *annotations) {
        auto *a = dynamic_cast<MKAnnotation *>(o.get());
        if (!a) continue;
        addAnnotation(o);
        CLLocationCoordinate2D c = a->coordinate();
        minLat = std::min(minLat, c.latitude);
        maxLat = std::max(maxLat, c.latitude);
        minLon = std::min(minLon, c.longitude);
        maxLon = std::max(maxLon, c.longitude);
        any = true;
    }
    if (!any) return;
    // The extent is widened by a fifth, a tenth on each side: latitudes 10 and 20 give a centre of
    // 15 and a span of 12, so 9 to 21 is visible. Spans beyond the world's size are cut down by
    // `setRegion_animated`.
    MKCoordinateRegion r{{(minLat + maxLat) / 2, (minLon + maxLon) / 2},
                         {std::max((maxLat - minLat) * 1.2, kShowMinimumSpan),
                          std::max((maxLon - minLon) * 1.2, kShowMinimumSpan)}};
    setRegion_animated(r, animated);
}

Ref<NSSet> MKMapView::annotationsInMapRect(MKMapRect rect) const {
    std::vector<Ref<NSObject>> inside;
    // Positions are compared in map points, so an annotation beyond the projection's last latitude
    // counts as lying on the square's edge.
    for (const Entry &e : entries_)
        if (MKMapRectContainsPoint(rect, MKMapPointForCoordinate(
                                             dynamic_cast<MKAnnotation *>(e.annotation.get())->coordinate())))
            inside.push_back(e.annotation);
    return NSSet::setWithArray(NSArray::arrayWithVector(std::move(inside)));
}

Ref<MKAnnotationView> MKMapView::viewForAnnotation(NSObject *annotation) const {
    const Entry *e = entryFor(annotation);
    return e ? e->view : nullptr;
}

// ---- selection ----

Ref<NSArray> MKMapView::selectedAnnotations() const {
    return selected_ ? NSArray::arrayWithObjects({selected_.get()}) : NSArray::array();
}

void MKMapView::selectAnnotation_animated(NSObject *annotation, BOOL animated) {
    const Entry *e = entryFor(annotation);
    // Selecting the current selection again does nothing, so the delegate hears of it once.
    if (!e || selected_.get() == annotation) return;
    // Deselecting the old annotation calls the delegate, which may add or remove annotations and
    // so invalidate `e`. The view is therefore held on its own from here on.
    Ref<MKAnnotationView> view = e->view;
    if (selected_) deselectAnnotation_animated(selected_, animated);
    // Must be set before `showCallout`, which finds its entry through `selected_`.
    selected_ = annotation;
    view->setSelected(YES);
    showCallout();
    Ref<NSObject> holder;
    if (MKMapViewDelegate *d = delegateProtocol(holder)) d->mapView_didSelectAnnotationView(this, view);
}

void MKMapView::deselectAnnotation_animated(NSObject *annotation, BOOL) {
    if (!annotation || selected_.get() != annotation) return;
    // Callers pass `selected_` itself, so the next line could drop the last reference to the
    // annotation; `was` keeps it for the lookup below.
    Ref<NSObject> was = selected_;
    // The selection is cleared before the delegate is told, so it sees none in
    // `selectedAnnotations`, and a nested call for the same annotation returns at the first check.
    selected_ = nullptr;
    if (callout_) callout_->removeFromSuperview();
    callout_ = nullptr;
    const Entry *e = entryFor(was);
    if (!e) return;
    Ref<MKAnnotationView> view = e->view;
    view->setSelected(NO);
    Ref<NSObject> holder;
    if (MKMapViewDelegate *d = delegateProtocol(holder)) d->mapView_didDeselectAnnotationView(this, view);
}

void MKMapView::showCallout() {
    const Entry *e = entryFor(selected_);
    if (!e || !e->view->canShowCallout()) return;
    MKAnnotation *a = e->view->annotationProtocol();
    Ref<NSString> title = a ? a->title() : nullptr;
    // A callout needs a title; a subtitle alone does not open one.
    if (!title || title->length() == 0) return;
    callout_ = MKCalloutView::alloc()->initWithTitle_subtitle(title, a->subtitle());
    addSubview(callout_);
    // The new callout has a size but no position yet, and `placeViews` gives it one above the
    // selected pin.
    placeViews();
}

// ---- layout and drawing ----

void MKMapView::placeViews() {
    for (const Entry &e : entries_) {
        auto *a = dynamic_cast<MKAnnotation *>(e.annotation.get());
        // The coordinate is read again on each pass, so an annotation that has moved gets its new
        // place at the next one.
        CGPoint at = convertCoordinate_toPointToView(a->coordinate(), this);
        // A coordinate that is not a number has no place on the map.
        const bool placed = std::isfinite(at.x) && std::isfinite(at.y);
        e.view->setHidden(!placed);
        if (!placed) continue;
        CGPoint anchor = e.view->anchorPoint();
        CGRect f = e.view->frame();
        // Shifts the frame so that the anchor falls on the coordinate. A default pin has its
        // anchor at 12, 36, so a coordinate at 100, 200 puts its origin at 88, 164. The view's
        // size is left alone.
        e.view->setFrame(CGRect{{at.x - anchor.x, at.y - anchor.y}, f.size});
    }
    if (!callout_) return;
    const Entry *e = entryFor(selected_);
    if (!e || e->view->isHidden()) return;
    CGRect pin = e->view->frame();
    CGPoint anchor = e->view->anchorPoint();
    CGSize s = callout_->frame().size;
    // Centred on the anchor and overlapping the pin's top by 2 points. For a pin at 88, 164 with
    // anchor x 12, a callout of 100 by 40 goes to 50, 126 and ends at y 166.
    callout_->setFrame(CGRect{{pin.origin.x + anchor.x - s.width / 2, pin.origin.y - s.height + 2}, s});
}

void MKMapView::layoutSubviews() {
    placeViews();
}

void MKMapView::drawRect(CGRect) {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    CGSize s = bounds().size;
    CGContextSetRGBFillColor(c, 0.949, 0.937, 0.914, 1);
    CGContextFillRect(c, CGRect{{0, 0}, s});

    CGContextSetRGBStrokeColor(c, 0.80, 0.80, 0.78, 1);
    CGContextSetLineWidth(c, 1);
    // The lines start at the first multiple of the step inside the region, so they stay on fixed
    // degrees as the map moves. For the start region with a step of 50, meridians run from -150 to
    // 150 and parallels from 50 to -50.
    const MKCoordinateRegion r = region_;
    const double lonStep = gridStep(r.span.longitudeDelta), latStep = gridStep(r.span.latitudeDelta);
    const double west = r.center.longitude - r.span.longitudeDelta / 2;
    const double north = r.center.latitude + r.span.latitudeDelta / 2;
    for (double lon = std::ceil(west / lonStep) * lonStep; lon <= west + r.span.longitudeDelta;
         lon += lonStep) {
        double x = std::round(convertCoordinate_toPointToView({r.center.latitude, lon}, this).x) + 0.5;
        CGContextMoveToPoint(c, x, 0);
        CGContextAddLineToPoint(c, x, s.height);
    }
    for (double lat = std::floor(north / latStep) * latStep; lat >= north - r.span.latitudeDelta;
         lat -= latStep) {
        double y = std::round(convertCoordinate_toPointToView({lat, r.center.longitude}, this).y) + 0.5;
        CGContextMoveToPoint(c, 0, y);
        CGContextAddLineToPoint(c, s.width, y);
    }
    CGContextStrokePath(c);

    CGPoint at = convertCoordinate_toPointToView(userLocation_->coordinate(), this);
    // Before the first fix there is no location, and so no dot. The white disc of 18 under the
    // blue one of 12 leaves a ring 3 points wide.
    if (showsUserLocation_ && userLocation_->location() && std::isfinite(at.x) && std::isfinite(at.y)) {
        CGContextSetRGBFillColor(c, 1, 1, 1, 1);
        CGContextAddEllipseInRect(c, CGRect{{at.x - 9, at.y - 9}, {18, 18}});
        CGContextFillPath(c);
        CGContextSetRGBFillColor(c, 0.0, 0.48, 1.0, 1);
        CGContextAddEllipseInRect(c, CGRect{{at.x - 6, at.y - 6}, {12, 12}});
        CGContextFillPath(c);
    }
}

// ---- touches ----

void MKMapView::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    auto *t = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (!t) return;
    touching_ = true;
    dragged_ = false;
    touchStart_ = lastTouch_ = t->locationInView(this);
}

void MKMapView::touchesMoved_withEvent(NSSet *touches, UIEvent *) {
    auto *t = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (!t || !touching_) return;
    CGPoint p = t->locationInView(this);
    // Distance is measured from where the touch began, and the flag stays set, so a finger that
    // wanders off and returns is no tap. This holds with scrolling disabled too.
    if (std::hypot(p.x - touchStart_.x, p.y - touchStart_.y) > kTapSlop) dragged_ = true;
    CGSize s = bounds().size;
    if (dragged_ && scrollEnabled_ && s.width > 0 && s.height > 0) {
        // The map moves with the finger, so the centre moves against it.
        MKCoordinateRegion r = region_;
        // With bounds 300 wide and a span of 30 degrees, moving the finger 30 points right takes
        // the centre 3 degrees west. Latitude has the opposite sign because y grows downwards.
        r.center.longitude -= (p.x - lastTouch_.x) / s.width * r.span.longitudeDelta;
        r.center.latitude += (p.y - lastTouch_.y) / s.height * r.span.latitudeDelta;
        setRegion_animated(r, NO);
    }
    // Updated even while the movement is within the slop, so the map does not jump by the whole
    // distance once a drag begins.
    lastTouch_ = p;
}

void MKMapView::touchesEnded_withEvent(NSSet *touches, UIEvent *) {
    auto *t = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    bool tap = touching_ && !dragged_;
    touching_ = false;
    if (!t || !tap) return;
    CGPoint p = t->locationInView(this);
    // Goes backwards because views added later lie above earlier ones, so the topmost pin wins
    // where frames overlap.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (!it->view->isHidden() && CGRectContainsPoint(it->view->frame(), p)) {
            // Selecting calls the delegate, which may change `entries_`, so the annotation is held
            // apart from the iterator.
            Ref<NSObject> hit = it->annotation;
            selectAnnotation_animated(hit, YES);
            return;
        }
    if (selected_) deselectAnnotation_animated(selected_, YES);
}

void MKMapView::touchesCancelled_withEvent(NSSet *, UIEvent *) {
    // With the flag down, later moves are ignored and the end of the touch is no tap, so the
    // selection stays as it is.
    touching_ = false;
}

// ---- locating the user ----

void MKMapView::setShowsUserLocation(BOOL shows) {
    // Repeating the current value must not create a second manager or call the delegate again.
    if (shows == showsUserLocation_) return;
    showsUserLocation_ = shows;
    Ref<NSObject> holder;
    MKMapViewDelegate *d = delegateProtocol(holder);
    if (shows) {
        locator_ = CLLocationManager::alloc();
        // Set before any request or start, so that no callback comes before the map can receive
        // it.
        locator_->setDelegate(this);
        userLocation_->setUpdating(YES);
        if (CLLocationManager::authorizationStatus() == kCLAuthorizationStatusNotDetermined)
            locator_->requestWhenInUseAuthorization();
        if (d) d->mapViewWillStartLocatingUser(this);
        locator_->startUpdatingLocation();
        // The tracking mode survives turning the location off, so the compass has to be started
        // again here if that mode asks for it.
        if (trackingMode_ == MKUserTrackingModeFollowWithHeading) locator_->startUpdatingHeading();
    } else {
        if (locator_) {
            locator_->setDelegate(nullptr);
            locator_->stopUpdatingLocation();
            locator_->stopUpdatingHeading();
        }
        locator_ = nullptr;
        userLocation_->setUpdating(NO);
        if (d) d->mapViewDidStopLocatingUser(this);
    }
    setNeedsDisplay();
}

void MKMapView::setUserTrackingMode_animated(NSInteger mode, BOOL) {
    if (mode < MKUserTrackingModeNone || mode > MKUserTrackingModeFollowWithHeading)
        mode = MKUserTrackingModeNone;
    // Stored before the location is turned on, because `setShowsUserLocation` reads it to decide
    // about the heading. Going back to no tracking leaves the location shown.
    trackingMode_ = mode;
    if (mode != MKUserTrackingModeNone) setShowsUserLocation(YES);
    if (!locator_) return;
    if (mode == MKUserTrackingModeFollowWithHeading)
        locator_->startUpdatingHeading();
    else
        locator_->stopUpdatingHeading();
    // With a known location the map centres at once; otherwise the next fix does it.
    if (mode != MKUserTrackingModeNone && userLocation_->location())
        setCenterCoordinate_animated(userLocation_->coordinate(), NO);
}

void MKMapView::locationManager_didUpdateLocations(CLLocationManager *, NSArray *locations) {
    auto *last =
        locations && locations->count() ? dynamic_cast<CLLocation *>(locations->lastObject()) : nullptr;
    // A fix that arrives after the location was turned off is dropped.
    if (!last || !showsUserLocation_) return;
    userLocation_->setLocation(last);
    if (trackingMode_ != MKUserTrackingModeNone) setCenterCoordinate_animated(last->coordinate(), NO);
    // The dot is drawn by the map itself, not by a view, so a fix needs a redraw even when no
    // tracking moves the region.
    setNeedsDisplay();
    Ref<NSObject> holder;
    if (MKMapViewDelegate *d = delegateProtocol(holder))
        d->mapView_didUpdateUserLocation(this, userLocation_);
}

void MKMapView::locationManager_didUpdateHeading(CLLocationManager *, CLHeading *heading) {
    if (!heading || !showsUserLocation_) return;
    // No redraw follows, since the dot does not show a direction; the delegate learns of it
    // through the same call as for a new location.
    userLocation_->setHeading(heading);
    Ref<NSObject> holder;
    if (MKMapViewDelegate *d = delegateProtocol(holder))
        d->mapView_didUpdateUserLocation(this, userLocation_);
}

void MKMapView::locationManager_didFailWithError(CLLocationManager *, NSError *error) {
    Ref<NSObject> holder;
    if (MKMapViewDelegate *d = delegateProtocol(holder)) d->mapView_didFailToLocateUserWithError(this, error);
}

void MKMapView::locationManager_didChangeAuthorizationStatus(CLLocationManager *,
                                                             CLAuthorizationStatus status) {
    if (!showsUserLocation_) return;
    // A refusal reaches the delegate as a location error, by the same path as a failure of the
    // manager. Other statuses are ignored.
    if (status == kCLAuthorizationStatusDenied || status == kCLAuthorizationStatusRestricted)
        locationManager_didFailWithError(
            locator_, NSError::errorWithDomain_code_userInfo(kCLErrorDomain, kCLErrorDenied, nullptr));
}
