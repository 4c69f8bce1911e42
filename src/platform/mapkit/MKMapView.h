// A map without tiles: it keeps a region (a centre and a span in degrees),
// its gesture and display flags, its annotations with their views, one
// selected annotation with its callout, and the user's location from a
// location manager of its own, and draws a plain grid of parallels and
// meridians under its pins and the blue dot of the user.
//
// Geometry: the region fills the bounds linearly (degrees of longitude
// across, of latitude down), with the centre in the middle. A region is
// kept as set, made valid (`MKCoordinateRegionClamped`), not fitted to the
// view's aspect ratio. `annotationsInMapRect:` measures in map points.
//
// Touches: a drag moves the centre with the finger while scrolling is
// enabled; a tap selects the topmost annotation under it (its view's frame)
// or, on the bare map, deselects. Pinching and rotating are not taken.
//
// Locating: showing the user location (or a tracking mode, which turns it
// on) asks for access when it was never given, starts the manager and
// tells the delegate; each fix updates `userLocation` and, while tracking,
// centres the map on it; tracking with heading also follows the compass.
// `annotations` lists only what was added, not the user location.
//
// Ownership: the map owns its annotations (strongly, as on the platform),
// their views and the callout; the delegate is held weakly.
#pragma once

#include "platform/foundation/NSSet.h"
#include "platform/mapkit/CLLocationManager.h"
#include "platform/mapkit/MKAnnotationView.h"
#include "platform/mapkit/MKGeometry.h"
#include "platform/uikit/UIView.h"

#include <vector>

enum MKUserTrackingMode : NSInteger {
    MKUserTrackingModeNone = 0,
    MKUserTrackingModeFollow = 1,
    MKUserTrackingModeFollowWithHeading = 2,
};

class MKMapView;

class MKMapViewDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(MKMapViewDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual void mapView_regionWillChangeAnimated(MKMapView *, BOOL) {}
    virtual void mapView_regionDidChangeAnimated(MKMapView *, BOOL) {}
    virtual void mapViewWillStartLocatingUser(MKMapView *) {}
    virtual void mapViewDidStopLocatingUser(MKMapView *) {}
    virtual void mapView_didUpdateUserLocation(MKMapView *, MKUserLocation *) {}
    virtual void mapView_didFailToLocateUserWithError(MKMapView *, NSError *) {}
    virtual void mapView_didSelectAnnotationView(MKMapView *, MKAnnotationView *) {}
    virtual void mapView_didDeselectAnnotationView(MKMapView *, MKAnnotationView *) {}
    // The view for an annotation; nil for the default pin.
    virtual Ref<MKAnnotationView> mapView_viewForAnnotation(MKMapView *, NSObject *) { return nullptr; }
};

class MKMapView : public UIView, public CLLocationManagerDelegate {
    PAVO_OBJC_CLASS(MKMapView, UIView)
  public:
    MKMapView() = default;
    ~MKMapView() override;
    static void registerClass(pavo::objc::ClassBuilder<MKMapView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;

    // An object adopting MKMapViewDelegate, held weakly.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    MKCoordinateRegion region() const { return region_; }
    void setRegion(MKCoordinateRegion region) { setRegion_animated(region, NO); }
    virtual void setRegion_animated(MKCoordinateRegion region, BOOL animated);
    CLLocationCoordinate2D centerCoordinate() const { return region_.center; }
    void setCenterCoordinate_animated(CLLocationCoordinate2D center, BOOL animated);

    BOOL isZoomEnabled() const { return zoomEnabled_; }
    void setZoomEnabled(BOOL on) { zoomEnabled_ = on; }
    BOOL isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(BOOL on) { scrollEnabled_ = on; }
    BOOL isRotateEnabled() const { return rotateEnabled_; }
    void setRotateEnabled(BOOL on) { rotateEnabled_ = on; }
    BOOL isPitchEnabled() const { return pitchEnabled_; }
    void setPitchEnabled(BOOL on) { pitchEnabled_ = on; }
    BOOL showsBuildings() const { return showsBuildings_; }
    void setShowsBuildings(BOOL on) { showsBuildings_ = on; }
    BOOL showsPointsOfInterest() const { return showsPointsOfInterest_; }
    void setShowsPointsOfInterest(BOOL on) { showsPointsOfInterest_ = on; }

    BOOL showsUserLocation() const { return showsUserLocation_; }
    virtual void setShowsUserLocation(BOOL shows);
    Ref<MKUserLocation> userLocation() const { return userLocation_; }
    NSInteger userTrackingMode() const { return trackingMode_; }
    virtual void setUserTrackingMode(NSInteger mode) { setUserTrackingMode_animated(mode, NO); }
    void setUserTrackingMode_animated(NSInteger mode, BOOL animated);
    // The manager locating the user, while the user location is shown.
    Ref<CLLocationManager> locationManager() const { return locator_; }

    Ref<NSArray> annotations() const;
    // Objects that do not adopt MKAnnotation, and ones already on the map, are ignored.
    void addAnnotation(NSObject *annotation);
    void addAnnotations(NSArray *annotations);
    void removeAnnotation(NSObject *annotation);
    void removeAnnotations(NSArray *annotations);
    // A region holding all of them with a margin; one alone becomes the centre.
    void showAnnotations_animated(NSArray *annotations, BOOL animated);
    Ref<NSSet> annotationsInMapRect(MKMapRect rect) const;
    Ref<MKAnnotationView> viewForAnnotation(NSObject *annotation) const;

    Ref<NSArray> selectedAnnotations() const;
    void selectAnnotation_animated(NSObject *annotation, BOOL animated);
    void deselectAnnotation_animated(NSObject *annotation, BOOL animated);
    // The callout of the selected annotation, while one shows.
    Ref<MKCalloutView> calloutView() const { return callout_; }

    CGPoint convertCoordinate_toPointToView(CLLocationCoordinate2D coordinate, UIView *view) const;
    CLLocationCoordinate2D convertPoint_toCoordinateFromView(CGPoint point, UIView *view) const;

    void setFrame(CGRect frame) override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

    void locationManager_didUpdateLocations(CLLocationManager *manager, NSArray *locations) override;
    void locationManager_didUpdateHeading(CLLocationManager *manager, CLHeading *heading) override;
    void locationManager_didFailWithError(CLLocationManager *manager, NSError *error) override;
    void locationManager_didChangeAuthorizationStatus(CLLocationManager *manager,
                                                      CLAuthorizationStatus status) override;

  private:
    struct Entry {
        Ref<NSObject> annotation;
        Ref<MKAnnotationView> view;
    };
    MKMapViewDelegate *delegateProtocol(Ref<NSObject> &holder) const;
    const Entry *entryFor(NSObject *annotation) const;
    void placeViews();
    void showCallout();

    Weak<NSObject> delegate_;
    MKCoordinateRegion region_;
    BOOL zoomEnabled_ = YES, scrollEnabled_ = YES, rotateEnabled_ = YES, pitchEnabled_ = YES;
    BOOL showsBuildings_ = YES, showsPointsOfInterest_ = YES, showsUserLocation_ = NO;
    NSInteger trackingMode_ = MKUserTrackingModeNone;
    std::vector<Entry> entries_;
    Ref<NSObject> selected_;
    Ref<MKCalloutView> callout_;
    Ref<CLLocationManager> locator_;
    Ref<MKUserLocation> userLocation_;
    CGPoint touchStart_{0, 0}, lastTouch_{0, 0};
    bool touching_ = false, dragged_ = false;
};
