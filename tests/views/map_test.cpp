// The script-facing map: the zoom's span, the stored centre that keys move
// and drags do not, the user location freezing both, annotations given the
// centre, showAnnotations stopping at a stranger, frames re-applying the
// zoom, tracking modes keeping a location object, addresses geocoded, the
// factory's stored keys, and what a window shows.
#include "../project/project_images_fixture.h"

#include "device/location/PAVOLocation.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSSet.h"
#include "platform/graphics/ImageIO.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProjectControls.h"
#include "views/PAVOMap.h"

#include <filesystem>
#include <fstream>

namespace map_test {

using namespace project_test;

Ref<PAVOPointAnnotation> annotation(const char *title) {
    Ref<PAVOPointAnnotation> a = PAVOPointAnnotation::alloc();
    a->setValue_forKey(NSString::fromUTF8(title), "title"_ns);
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

class MapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device = std::make_shared<pavo::location::SimulatedLocationProvider>();
        device->setAuthorizationStatus(kCLAuthorizationStatusAuthorizedWhenInUse);
        pavo::location::setProvider(device);
        map = pavo::objc::cast<PAVOMap>(PAVOMap::alloc()->init());
        map->setValue_forKey(NSNumber::numberWithDouble(10), "latitude"_ns);
        map->setValue_forKey(NSNumber::numberWithDouble(20), "longitude"_ns);
        map->setValue_forKey(NSNumber::numberWithInt(4), "zoom"_ns);
    }
    void TearDown() override {
        map = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        pavo::location::setProvider(nullptr);
    }
    double number(const char *key) {
        return pavo::objc::cast<NSNumber>(map->valueForKey(NSString::fromUTF8(key)))->doubleValue();
    }
    std::shared_ptr<pavo::location::SimulatedLocationProvider> device;
    Ref<PAVOMap> map;
};

// 5^(10 - zoom) / 10000 degrees in single precision, capped at 180 (not a number gives 180).
TEST_F(MapTest, TheZoomGivesASquareSpan) {
    for (auto [zoom, span] : std::initializer_list<std::pair<double, double>>{{10, 0.0001},
                                                                              {7, 0.0125},
                                                                              {4, 1.5625},
                                                                              {3, 7.8125},
                                                                              {2, 39.0625},
                                                                              {1, 180},
                                                                              {0, 180},
                                                                              {NAN, 180}}) {
        map->setZoom(zoom);
        EXPECT_NEAR(map->spanLatitudeDelta(), span, span * 1e-6) << zoom;
        EXPECT_EQ(map->spanLatitudeDelta(), map->spanLongitudeDelta());
        EXPECT_EQ(map->region().span.latitudeDelta, map->spanLatitudeDelta());
    }
    EXPECT_EQ(map->region().center.latitude, 10);
    EXPECT_EQ(map->region().center.longitude, 20);
}

// A drag moves the region, not the stored centre: reading "latitude" answers
// the dragged centre, setting the stored value again moves nothing, and the
// next zoom goes back to the stored centre. With the user location shown,
// keys move nothing but the zoom is kept; hiding it restores the region.
TEST_F(MapTest, TheStoredCentreAgainstDragsAndTheUserLocation) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {240, 140}});
    window->addSubview(map);
    map->touchesBegan_withEvent(touch(map, {100, 70}, UITouchPhaseBegan), nullptr);
    map->touchesMoved_withEvent(touch(map, {100, 98}, UITouchPhaseMoved), nullptr);
    map->touchesEnded_withEvent(touch(map, {100, 98}, UITouchPhaseEnded), nullptr);
    EXPECT_DOUBLE_EQ(number("latitude"), 10 + 1.5625 * 28 / 140);
    EXPECT_EQ(map->centerLatitude(), 10);
    map->setValue_forKey(NSNumber::numberWithDouble(10), "latitude"_ns);
    EXPECT_DOUBLE_EQ(number("latitude"), 10 + 1.5625 * 28 / 140);
    map->setZoom(4);
    EXPECT_EQ(number("latitude"), 10);

    map->setValue_forKey(NSNumber::numberWithBool(YES), "showsUserLocation"_ns);
    map->setValue_forKey(NSNumber::numberWithDouble(30), "latitude"_ns);
    map->setValue_forKey(NSNumber::numberWithDouble(40), "longitude"_ns);
    map->setValue_forKey(NSNumber::numberWithInt(7), "zoom"_ns);
    EXPECT_EQ(number("zoom"), 7);
    EXPECT_EQ(map->centerLatitude(), 10);
    EXPECT_EQ(map->region().span.latitudeDelta, 1.5625);
    map->setValue_forKey(NSNumber::numberWithBool(NO), "showsUserLocation"_ns);
    EXPECT_EQ(map->region().center.longitude, 20);
}

// Annotations without a coordinate take the stored centre; strangers are
// skipped, and stop showAnnotations before anything is shown.
TEST_F(MapTest, AnnotationsTakeTheCentreAndStrangersAreSkipped) {
    Ref<PAVOPointAnnotation> bare = annotation("bare"), placed = annotation("placed");
    placed->setValue_forKey(NSNumber::numberWithDouble(-5), "latitude"_ns);
    EXPECT_TRUE(placed->inited());
    map->addAnnotations(NSArray::arrayWithObjects({bare.get(), "text"_ns.get(), placed.get()}));
    EXPECT_EQ(map->annotations()->count(), 2u);
    EXPECT_TRUE(bare->inited());
    EXPECT_EQ(bare->latitude(), 10);
    EXPECT_EQ(bare->longitude(), 20);
    EXPECT_EQ(placed->longitude(), 0);
    EXPECT_EQ(bare->title()->utf8(), "bare");

    Ref<PAVOPointAnnotation> later = annotation("later");
    map->showAnnotations_animated(NSArray::arrayWithObjects({later.get(), "text"_ns.get()}), NO);
    EXPECT_TRUE(later->inited()); // it received the centre before the stranger stopped the walk
    EXPECT_EQ(map->annotations()->count(), 2u);
    EXPECT_EQ(map->region().span.latitudeDelta, 1.5625);
    map->showAnnotations_animated(NSArray::arrayWithObjects({bare.get(), placed.get()}), NO);
    EXPECT_DOUBLE_EQ(map->region().center.latitude, 2.5);

    Ref<NSArray> north = map->annotationsInRect(CGRect{{0, 0}, {MKMapSizeWorldSide, MKMapSizeWorldSide / 2}});
    ASSERT_EQ(north->count(), 1u);
    EXPECT_EQ(north->objectAtIndex(0), bare.get());
    map->removeAnnotations(NSArray::arrayWithObjects({"text"_ns.get(), bare.get()}));
    EXPECT_EQ(map->annotations()->count(), 1u);
}

// A new size re-applies the zoom only for a centre north and east of 0, 0 and a zoom above 0.
TEST_F(MapTest, AFrameChangeReappliesTheZoomOnlyForAPositiveCentre) {
    map->setRegion({{1, 1}, {3, 3}});
    map->setFrame(CGRect{{0, 0}, {300, 200}});
    EXPECT_EQ(map->region().center.latitude, 10);
    map->setValue_forKey(NSNumber::numberWithDouble(-10), "latitude"_ns);
    map->setRegion({{1, 1}, {3, 3}});
    map->setFrame(CGRect{{0, 0}, {100, 100}});
    EXPECT_EQ(map->region().center.latitude, 1);
}

// Mode 2 starts location and heading updates on a location object; mode 0
// stops all of them and drops it.
TEST_F(MapTest, TrackingModesKeepALocationObject) {
    map->setValue_forKey(NSNumber::numberWithInt(2), "userTrackingMode"_ns);
    ASSERT_TRUE(map->pavoLocation());
    // The location service drives its own platform manager.
    auto *service = pavo::objc::cast<PAVOLocation>(map->pavoLocation().get());
    ASSERT_TRUE(service);
    Ref<CLLocationManager> location = service->locationManager();
    ASSERT_TRUE(location);
    EXPECT_TRUE(location->isUpdatingLocation());
    EXPECT_TRUE(location->isUpdatingHeading());
    EXPECT_EQ(device->headingClients(), 2u); // the map's own locator and the location object
    map->setValue_forKey(NSNumber::numberWithInt(0), "userTrackingMode"_ns);
    EXPECT_FALSE(map->pavoLocation());
    EXPECT_FALSE(location->isUpdatingLocation());
    EXPECT_FALSE(location->isUpdatingHeading());
    EXPECT_EQ(device->headingClients(), 0u);
    EXPECT_EQ(pavo::objc::cast<NSNumber>(map->valueForKey("userTrackingMode"_ns))->integerValue(), 0);
    map->setValue_forKey(NSNumber::numberWithInt(7), "userTrackingMode"_ns); // no such mode: none
    EXPECT_FALSE(map->pavoLocation());
}

// A geocoded address moves the map once the answer arrives; an unknown one leaves it.
TEST_F(MapTest, AnAddressMovesTheMapToItsPlace) {
    device->addPlace("1 Harbour Road", 33.5, 44.25);
    map->setValue_forKey("Nowhere at all"_ns, "address"_ns);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(map->centerLatitude(), 10);
    map->setValue_forKey("1 Harbour Road"_ns, "address"_ns);
    EXPECT_EQ(map->centerLatitude(), 10); // not before the answer
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(number("latitude"), 33.5);
    EXPECT_EQ(number("longitude"), 44.25);
    EXPECT_EQ(map->address()->utf8(), "1 Harbour Road");
}

// The factory applies the stored keys to a map of a project; the class's defaults hold for one made by class.
TEST(MapFactory, StoredKeysAndDefaults) {
    Package pkg = makePackage(R"({"objects": [
      {"ref": "map", "name": "Map", "type": "UI_CONTROL", "parent": "navigationVariant",
       "properties": {"CLASS": "PAVOMap", "GMT_RECT": "{{0, 0}, {300, 200}}", "latitude": 51.5,
                      "longitude": 7.25, "zoom": 3, "showsPointOfInterest": false, "scrollEnabled": false}}]})",
                              "mapfactory");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    RunningProject running(p.get());
    Ref<PAVOMap> map(
        dynamic_cast<PAVOMap *>(p->controls()->newInstanceOf_runtime(pkg.id("map"), nullptr).get()));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->region().center.latitude, 51.5);
    EXPECT_EQ(map->region().center.longitude, 7.25);
    EXPECT_EQ(map->region().span.latitudeDelta, 7.8125);
    EXPECT_FALSE(map->showsPointsOfInterest());
    EXPECT_FALSE(map->isScrollEnabled());
    EXPECT_EQ(map->frame().size.width, 300);

    Ref<NSObject> byClass =
        p->controls()->newInstanceFromClass_runtime_objectID_templateID_objectProperties_inheritedProperties(
            PAVOMap::class_(), nullptr, 0xFFFFFFFF, 0, PAVOMap::defaultProperties(), nullptr);
    auto *plain = dynamic_cast<PAVOMap *>(byClass.get());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->frame().size.width, 240);
    EXPECT_EQ(plain->zoom(), 7);
    EXPECT_EQ(plain->region().center.latitude, PAVOMap::kDefaultLatitude);
}

// One PNG check: the grid background, a pin at the centre with its callout
// above it, and the user's blue dot.
TEST_F(MapTest, AWindowShowsTheGridPinsCalloutAndUserDot) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {240, 140}});
    window->setHidden(NO);
    window->addSubview(map);
    map->setZoom(7); // 0.0125 degrees across the view: grid lines every 0.002 degrees
    // The view spans 0.0125 degrees each way: 240 points across, 140 down.
    auto lat = [](double y) { return 10 - (y - 70) / 140 * 0.0125; };
    auto lon = [](double x) { return 20 + (x - 120) / 240 * 0.0125; };
    Ref<PAVOPointAnnotation> pin = annotation("Harbour");
    pin->setValue_forKey("Pier 4"_ns, "subtitle"_ns);
    pin->setCoordinate({lat(120), lon(120)});
    map->addAnnotation(pin);
    map->selectAnnotation_animated(pin, NO);
    device->moveTo(lat(40), lon(50));
    map->setShowsUserLocation(YES);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    CGImageRef shot = window->snapshotImage(1);
    ASSERT_TRUE(shot);
    std::filesystem::create_directories(PAVO_BINARY_DIR "/render-results");
    std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
    std::ofstream(PAVO_BINARY_DIR "/render-results/pavo_map.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    using pavo::graphics::pixelAt;
    EXPECT_EQ(pixelAt(shot, 5, 130), 0xFFF2EFE9u);             // background
    EXPECT_EQ(pixelAt(shot, 120, 120 - 26), 0xFFFF0000u);      // the pin's head, its point on the coordinate
    EXPECT_EQ(pixelAt(shot, 120, 120 - 2), 0xFF404040u);       // the needle
    EXPECT_EQ(pixelAt(shot, 90, 74), 0xFFFFFFFFu);             // the callout above the pin
    EXPECT_EQ(pixelAt(shot, 120 - 20, 120 - 20), 0xFFF2EFE9u); // beside the pin
    EXPECT_EQ(pixelAt(shot, 50, 40), 0xFF007AFFu);             // the user's dot
}

} // namespace map_test
