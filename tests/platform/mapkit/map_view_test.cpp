// The map view without tiles: regions kept valid, coordinates placed
// linearly in the bounds, annotations and their pins, selection by tap with
// a callout, dragging, map rectangles in map points, and locating the user
// through the simulated provider (authorization asked once, updates counted,
// tracking centring the map).
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/mapkit/MKMapView.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace map_view_test {

// Records what the map tells its delegate.
class MapLog : public NSObject, public MKMapViewDelegate {
    PAVO_OBJC_CLASS(MapLog, NSObject)
  public:
    MapLog() = default;
    static void registerClass(pavo::objc::ClassBuilder<MapLog> &b) { b.protocol<MKMapViewDelegate>(); }
    void mapViewWillStartLocatingUser(MKMapView *) override { log += "start|"; }
    void mapViewDidStopLocatingUser(MKMapView *) override { log += "stop|"; }
    void mapView_didUpdateUserLocation(MKMapView *, MKUserLocation *) override { log += "update|"; }
    void mapView_didFailToLocateUserWithError(MKMapView *, NSError *e) override {
        log += "fail" + std::to_string(e ? e->code() : -1) + "|";
    }
    void mapView_didSelectAnnotationView(MKMapView *, MKAnnotationView *v) override {
        log += "select:" + pavo::objc::cast<MKPointAnnotation>(v->annotation())->title()->utf8() + "|";
    }
    void mapView_didDeselectAnnotationView(MKMapView *, MKAnnotationView *v) override {
        log += "deselect:" + pavo::objc::cast<MKPointAnnotation>(v->annotation())->title()->utf8() + "|";
    }
    std::string log;
};
PAVO_OBJC_REGISTER(MapLog)

Ref<MKPointAnnotation> point(double lat, double lon, const char *title) {
    Ref<MKPointAnnotation> a = MKPointAnnotation::alloc();
    a->setCoordinate({lat, lon});
    a->setTitle(NSString::fromUTF8(title));
    return a;
}

Ref<NSSet> touch(UIView *view, CGPoint at, UITouchPhase phase) {
    Ref<UITouch> t = UITouch::alloc();
    t->setWindow(view->window());
    t->setView(view);
    t->setWindowLocation(at);
    t->setPhase(phase);
    return NSSet::setWithObjects({t.get()});
}

class MapViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device = std::make_shared<pavo::location::SimulatedLocationProvider>();
        pavo::location::setProvider(device);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {200, 100}});
        map = MKMapView::alloc();
        map->initWithFrame(CGRect{{0, 0}, {200, 100}});
        log = MapLog::alloc();
        map->setDelegate(log);
        window->addSubview(map);
        map->setRegion({{10, 20}, {1, 2}}); // a degree of latitude per 100 points, two of longitude per 200
    }
    void TearDown() override {
        map = nullptr;
        window = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        pavo::location::setProvider(nullptr);
    }
    void tap(CGPoint at) {
        map->touchesBegan_withEvent(touch(map, at, UITouchPhaseBegan), nullptr);
        map->touchesEnded_withEvent(touch(map, at, UITouchPhaseEnded), nullptr);
    }
    std::shared_ptr<pavo::location::SimulatedLocationProvider> device;
    Ref<UIWindow> window;
    Ref<MKMapView> map;
    Ref<MapLog> log;
};

// Regions are made valid; coordinates map linearly with the centre in the
// middle, and back; map rectangles are measured in map points.
TEST_F(MapViewTest, RegionsCoordinatesAndMapRects) {
    struct Case {
        MKCoordinateRegion in, out;
    };
    for (Case c : {Case{{{95, 190}, {200, 400}}, {{90, -170}, {180, 360}}},
                   Case{{{-10, -180}, {0, -1}}, {{-10, -180}, {1e-7, 1e-7}}},
                   Case{{{NAN, INFINITY}, {NAN, 3}}, {{0, 0}, {180, 3}}}}) {
        MKCoordinateRegion r = MKCoordinateRegionClamped(c.in);
        EXPECT_DOUBLE_EQ(r.center.latitude, c.out.center.latitude);
        EXPECT_DOUBLE_EQ(r.center.longitude, c.out.center.longitude);
        EXPECT_DOUBLE_EQ(r.span.latitudeDelta, c.out.span.latitudeDelta);
        EXPECT_DOUBLE_EQ(r.span.longitudeDelta, c.out.span.longitudeDelta);
    }
    CGPoint p = map->convertCoordinate_toPointToView({10.25, 20.5}, map);
    EXPECT_DOUBLE_EQ(p.x, 150);
    EXPECT_DOUBLE_EQ(p.y, 25);
    CLLocationCoordinate2D back = map->convertPoint_toCoordinateFromView({150, 25}, map);
    EXPECT_DOUBLE_EQ(back.latitude, 10.25);
    EXPECT_DOUBLE_EQ(back.longitude, 20.5);

    MKMapPoint origin = MKMapPointForCoordinate({0, 0});
    EXPECT_DOUBLE_EQ(origin.x, MKMapSizeWorldSide / 2);
    EXPECT_NEAR(origin.y, MKMapSizeWorldSide / 2, 1e-6);
    EXPECT_NEAR(MKCoordinateForMapPoint(MKMapPointForCoordinate({45, 90})).latitude, 45, 1e-9);
    Ref<MKPointAnnotation> north = point(10, 20, "N"), south = point(-10, 20, "S");
    map->addAnnotations(NSArray::arrayWithObjects({north.get(), south.get()}));
    Ref<NSSet> inside =
        map->annotationsInMapRect(MKMapRectMake(0, 0, MKMapSizeWorldSide, MKMapSizeWorldSide / 2));
    ASSERT_EQ(inside->count(), 1u);
    EXPECT_EQ(inside->anyObject(), north.get());
}

// A pin's point lies on its coordinate; adding twice or adding a
// non-annotation does nothing; showing annotations spans them all.
TEST_F(MapViewTest, AnnotationsGetPinsAndShowAnnotationsSpansThem) {
    Ref<MKPointAnnotation> a = point(10, 20, "A"), b = point(10.5, 19, "B");
    map->addAnnotation(a);
    map->addAnnotation(a);
    map->addAnnotation("text"_ns);
    EXPECT_EQ(map->annotations()->count(), 1u);
    Ref<MKAnnotationView> pin = map->viewForAnnotation(a);
    ASSERT_TRUE(dynamic_cast<MKPinAnnotationView *>(pin.get()));
    EXPECT_EQ(pin->frame().origin.x, 100 - MKPinAnnotationView::kWidth / 2);
    EXPECT_EQ(pin->frame().origin.y, 50 - MKPinAnnotationView::kHeight);
    map->showAnnotations_animated(NSArray::arrayWithObjects({a.get(), b.get()}), NO);
    EXPECT_EQ(map->annotations()->count(), 2u);
    EXPECT_DOUBLE_EQ(map->region().center.latitude, 10.25);
    EXPECT_DOUBLE_EQ(map->region().center.longitude, 19.5);
    EXPECT_DOUBLE_EQ(map->region().span.latitudeDelta, 0.6);
    EXPECT_DOUBLE_EQ(map->region().span.longitudeDelta, 1.2);
    // A coordinate that is not a number hides its pin (and a window still draws).
    Ref<MKPointAnnotation> lost = point(NAN, 20, "Lost");
    map->addAnnotation(lost);
    EXPECT_TRUE(map->viewForAnnotation(lost)->isHidden());
    EXPECT_TRUE(window->snapshotImage(1));
    map->removeAnnotation(a);
    EXPECT_FALSE(map->viewForAnnotation(a));
    EXPECT_FALSE(pin->superview());
}

// A tap on a pin selects it and shows its callout; a tap on another pin moves
// the selection; a tap on the bare map deselects; a drag moves the centre
// against the finger and selects nothing.
TEST_F(MapViewTest, TapsSelectAndDragsScroll) {
    Ref<MKPointAnnotation> a = point(10, 20, "A"), b = point(10, 20.5, "B");
    a->setSubtitle("first"_ns);
    map->addAnnotations(NSArray::arrayWithObjects({a.get(), b.get()}));
    tap({100, 40});
    EXPECT_TRUE(map->viewForAnnotation(a)->isSelected());
    ASSERT_TRUE(map->calloutView());
    EXPECT_EQ(map->calloutView()->subtitle()->utf8(), "first");
    EXPECT_LT(map->calloutView()->frame().origin.y + map->calloutView()->frame().size.height,
              map->viewForAnnotation(a)->frame().origin.y + 4);
    tap({150, 40});
    tap({20, 90});
    EXPECT_EQ(log->log, "select:A|deselect:A|select:B|deselect:B|");
    EXPECT_FALSE(map->calloutView());

    map->touchesBegan_withEvent(touch(map, {100, 50}, UITouchPhaseBegan), nullptr);
    map->touchesMoved_withEvent(touch(map, {150, 75}, UITouchPhaseMoved), nullptr);
    map->touchesEnded_withEvent(touch(map, {150, 75}, UITouchPhaseEnded), nullptr);
    EXPECT_DOUBLE_EQ(map->region().center.longitude, 19.5);
    EXPECT_DOUBLE_EQ(map->region().center.latitude, 10.25);
    EXPECT_EQ(map->selectedAnnotations()->count(), 0u);
    map->setScrollEnabled(NO);
    map->touchesBegan_withEvent(touch(map, {100, 50}, UITouchPhaseBegan), nullptr);
    map->touchesMoved_withEvent(touch(map, {150, 75}, UITouchPhaseMoved), nullptr);
    EXPECT_DOUBLE_EQ(map->region().center.longitude, 19.5);
}

// Showing the user location asks for access once, starts the manager and
// hears fixes once granted; following centres the map; with heading the
// compass is counted too; hiding stops everything. A denied device fails.
TEST_F(MapViewTest, LocatingTheUserThroughTheProvider) {
    device->moveTo(40, 50);
    map->setShowsUserLocation(YES);
    EXPECT_EQ(device->authorizationRequests(), 1);
    EXPECT_EQ(device->locationClients(), 1u);
    EXPECT_EQ(log->log, "start|");
    pavo::dispatch::RunLoop::main().runUntilIdle(); // the user answers, the known fix arrives
    EXPECT_EQ(device->authorizationStatus(), kCLAuthorizationStatusAuthorizedWhenInUse);
    ASSERT_TRUE(map->userLocation()->location());
    EXPECT_EQ(map->userLocation()->coordinate().latitude, 40);
    EXPECT_EQ(map->region().center.latitude, 10); // not following
    map->setUserTrackingMode(MKUserTrackingModeFollowWithHeading);
    EXPECT_EQ(map->region().center.latitude, 40);
    EXPECT_EQ(device->headingClients(), 1u);
    device->moveTo(41, 51);
    EXPECT_EQ(map->region().center.longitude, 51);
    device->turnTo(90, 92);
    EXPECT_EQ(map->userLocation()->heading()->trueHeading(), 92);
    device->fail(kCLErrorLocationUnknown);
    map->setShowsUserLocation(NO);
    EXPECT_EQ(device->locationClients(), 0u);
    EXPECT_EQ(device->headingClients(), 0u);
    device->moveTo(0, 0);
    EXPECT_EQ(map->userLocation()->coordinate().latitude, 41);
    // One fix at the start, two while following, the heading, the failure.
    EXPECT_EQ(log->log, "start|update|update|update|fail0|stop|");

    log->log.clear();
    device->setAuthorizationStatus(kCLAuthorizationStatusDenied);
    map->setShowsUserLocation(YES);
    EXPECT_EQ(device->authorizationRequests(), 1); // not asked again
    device->setAuthorizationStatus(kCLAuthorizationStatusDenied);
    EXPECT_EQ(log->log, "start|fail1|");
}

} // namespace map_view_test
