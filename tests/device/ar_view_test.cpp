// The augmented-reality view on the virtual clock over the simulated camera:
// which markers get views and where, the reuse of marker views, markers from
// dictionaries, the device manager's start count shared by two views, a
// refused camera, the marker model's own rules and places answers.
#include "device/location/PAVOAugmentedReality.h"
#include "device/location/PAVOAugmentedRealityDeviceManager.h"
#include "device/location/PAVOAugmentedRealityGlossyMarkerView.h"
#include "device/location/PAVOAugmentedRealityMarker.h"
#include "device/location/PAVOAugmentedRealityView.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/SimulatedCapture.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace ar_view_test {

using pavo::dispatch::RunLoop;

// Hands out 100 by 40 views, reusing the one it is given.
class Supplier : public NSObject, public PAVOAugmentedRealityViewDelegate {
    PAVO_OBJC_CLASS(Supplier, NSObject)
  public:
    Supplier() = default;
    static void registerClass(pavo::objc::ClassBuilder<Supplier> &) {}
    // Tests read these counters to tell a freshly built view from one that was lent on: made rises
    // when the caller has nothing to lend, reused when it passes a view back.
    int made = 0, reused = 0;
    Ref<UIView> viewforMarker_reusableView(PAVOAugmentedRealityMarker *, UIView *reusable) override {
        if (reusable) {
            ++reused;
            return Ref<UIView>(reusable);
        }
        ++made;
        Ref<UIView> v = UIView::alloc();
        v->initWithFrame(CGRect{{0, 0}, {100, 40}});
        return v;
    }
};
PAVO_OBJC_REGISTER(Supplier)

Ref<CLLocation> at(double latitude, double longitude) {
    return CLLocation::alloc()->initWithLatitude_longitude(latitude, longitude);
}

// Altitude is 0 and everything except position and name is null, so markers made here differ from
// each other just in where they lie and what they are called.
Ref<PAVOAugmentedRealityMarker> marker(double latitude, double longitude, const char *name) {
    return PAVOAugmentedRealityMarker::alloc()
        ->initWithLatitude_longitude_altitude_markerId_name_address_description_icon_types(
            latitude, longitude, 0, nullptr, NSString::fromUTF8(name), nullptr, nullptr, nullptr, nullptr);
}

// Puts a simulated camera, a virtual clock and a visible window around each test. The device
// manager is a shared instance that outlives a test, so SetUp gives it the same pose again each
// time and the tests compare its start count with a value read beforehand instead of with 0.
class ARView : public ::testing::Test {
  protected:
    std::shared_ptr<pavo::capture::SimulatedCaptureProvider> provider;
    Ref<UIWindow> window;
    Ref<Supplier> supplier;
    PAVOAugmentedRealityDeviceManager *manager = nullptr;

    void SetUp() override {
        // The clock is switched before anything else is set up, so that work queued from here on
        // waits for settle() or frame() rather than for real time.
        pavo::dispatch::useVirtualClock();
        pavo::hub::deviceHub().reset();
        // Set after the reset, so that the reset cannot undo it; a test that wants a refusal
        // overwrites it before it shows a view.
        pavo::hub::deviceHub().setPermissionStatus("camera", std::string("authorized"));
        provider = std::make_shared<pavo::capture::SimulatedCaptureProvider>();
        pavo::capture::setCaptureProvider(provider);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        window->makeKeyAndVisible();
        supplier = Supplier::alloc();
        supplier->init();
        manager = PAVOAugmentedRealityDeviceManager::sharedInstance();
        // Upright in portrait at the equator, facing north.
        manager->setGravity({0, -1, 0});
        manager->setLocation(at(0, 0).get());
        manager->setHeading(0);
    }
    void TearDown() override {
        // Queued work is drained twice: first what the test left behind, then what hiding and
        // releasing the window sets off. Both happen while the capture provider is still
        // installed, so a camera that is stopping still finds it.
        settle();
        window->setHidden(YES);
        window = nullptr;
        settle();
        pavo::capture::setCaptureProvider(nullptr);
        provider = nullptr;
        pavo::hub::deviceHub().reset();
    }
    static void settle() { RunLoop::main().runUntilIdle(); }
    // Moves virtual time on by one tick of a 60 Hz display; settle() by contrast runs what is
    // already due.
    static void frame() { RunLoop::main().advance(pavo::dispatch::fromSeconds(1.0 / 60)); }

    // Delegate and markers are set before the view enters the window, because entering it is what
    // starts the view, and settle() lets that start finish. The list may be null. The caller
    // removes the view again, which stops it.
    Ref<PAVOAugmentedRealityView> shown(NSArray *markers) {
        Ref<PAVOAugmentedRealityView> v = PAVOAugmentedRealityView::alloc();
        v->initWithFrame(CGRect{{0, 0}, {320, 480}});
        v->setDelegate(supplier.get());
        v->setMarkers(markers);
        window->addSubview(v.get());
        settle();
        return v;
    }
};

TEST_F(ARView, MarkersInViewArePlacedAtTheirOffsetAndTheOthersLendTheirViewsBack) {
    // About 111 m north and 111 m south of the device.
    Ref<PAVOAugmentedRealityMarker> north = marker(0.001, 0, "N"), south = marker(-0.001, 0, "S");
    // Both markers lie on the meridian of the device: the north one at bearing 0, the south one at
    // bearing 180, far outside the half angle of about 22 degrees on either side of the heading.
    Ref<NSMutableArray> list = NSMutableArray::array();
    list->addObject(north.get());
    list->addObject(south.get());
    Ref<PAVOAugmentedRealityView> v = shown(list.get());
    ASSERT_TRUE(v->isRunning());
    EXPECT_TRUE(v->cameraRunning());
    frame();
    ASSERT_TRUE(north->markerView());
    EXPECT_EQ(north->markerView()->superview(), v->markersView());
    EXPECT_FALSE(south->markerView()) << "behind the device";
    // Centred, then moved by the offset: straight ahead, 50 - 30 log10(111) points.
    CGPoint centre = north->markerView()->layer()->position();
    // The layer's position stays at the middle of the 320 by 480 view; the marker's displacement
    // is carried by the transform alone, which is why the two are checked separately.
    EXPECT_EQ(centre.x, 160);
    EXPECT_EQ(centre.y, 240);
    CGAffineTransform flat =
        CATransform3DGetProjectedAffineTransform(north->markerView()->layer()->transform());
    EXPECT_NEAR(flat.tx, 0, 1e-6);
    // (the forward tilt is taken in single precision, so upright is a few millionths off 0)
    EXPECT_NEAR(flat.ty, 50 - 30 * std::log10(north->currentDistance()), 1e-4);
    EXPECT_NEAR(north->currentDistance(), 111.2, 0.1);

    // Turning round swaps them; the north marker's view is lent to the south one.
    manager->setHeading(180);
    frame();
    EXPECT_FALSE(north->markerView());
    ASSERT_TRUE(south->markerView());
    // The count of made views stays at 1 because the view taken from the north marker was handed
    // to the delegate as the reusable one.
    EXPECT_EQ(supplier->made, 1);
    EXPECT_EQ(supplier->reused, 1);
    // Turned left until the marker is half a degree inside the angle of view: near the right edge.
    manager->setHeading(180 - pavo::ar::kAngleOfViewWide / 2 + 0.5);
    frame();
    flat = CATransform3DGetProjectedAffineTransform(south->markerView()->layer()->transform());
    // The sideways offset follows the sine of the angle, scaled so that the edge of the angle of
    // view falls on half the width: 160 * 0.3657 / 0.3738 is about 156.5 points right of the
    // centre.
    EXPECT_NEAR(flat.tx,
                160 * std::sin(21.4515 * pavo::ar::kPi / 180) / std::sin(21.9515 * pavo::ar::kPi / 180), 0.1);
    // Before any gravity sample nothing turns into NaN.
    manager->setGravity({0, 0, 0});
    frame();
    flat = CATransform3DGetProjectedAffineTransform(south->markerView()->layer()->transform());
    EXPECT_FALSE(std::isnan(flat.tx) || std::isnan(flat.ty) || std::isnan(flat.a));
    v->removeFromSuperview();
}

TEST_F(ARView, DictionariesBecomeMarkersOnlyWithAPosition) {
    // Builds a place with the latitude as text and the longitude as a number, so that both forms
    // are tried in one marker. A null argument leaves its key out altogether.
    auto place = [](const char *lat, const char *lng) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        if (lat) d->setObject_forKey(NSString::fromUTF8(lat), "latitude"_ns);
        if (lng) d->setObject_forKey(NSNumber::numberWithDouble(std::stod(lng)), "longitude"_ns);
        d->setObject_forKey("Tower"_ns, "name"_ns);
        return d;
    };
    Ref<NSMutableArray> list = NSMutableArray::array();
    list->addObject(place("40.7128", "-74.006").get());
    list->addObject(place("1", nullptr).get());
    Ref<PAVOAugmentedRealityView> v = shown(list.get());
    // The second place has no longitude and is dropped, rather than being put at longitude 0.
    ASSERT_EQ(v->markers()->count(), 1u);
    auto *m = dynamic_cast<PAVOAugmentedRealityMarker *>(v->markers()->objectAtIndex(0));
    ASSERT_TRUE(m);
    // The dictionary carries no ID, so one is put together from the name and both coordinates with
    // six decimals.
    EXPECT_EQ(m->markerId()->description()->utf8(), "Tower_40.712800_-74.006000");
    // NaN stands for an unknown altitude, because 0 is a real height. It has to be tested with
    // isnan, as NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(m->altitude()));
    Ref<PAVOAugmentedRealityMarker> empty = PAVOAugmentedRealityMarker::alloc();
    empty->init();
    EXPECT_TRUE(std::isnan(empty->latitude()) && std::isnan(empty->longitude()) &&
                std::isnan(empty->altitude()));
    v->removeFromSuperview();
}

TEST_F(ARView, OneViewStoppingLeavesTheOthersFeedAndTheCameraRunsOnlyOnScreen) {
    const int before = manager->startCount();
    Ref<PAVOAugmentedRealityView> a = shown(nullptr), b = shown(nullptr);
    // Each running view adds one start to the shared manager, and the feed must last until the
    // last of them has given its start back.
    EXPECT_EQ(manager->startCount(), before + 2);
    a->removeFromSuperview();
    settle();
    EXPECT_FALSE(a->isRunning());
    EXPECT_FALSE(a->cameraRunning());
    EXPECT_FALSE(a->displayLinkRunning());
    EXPECT_EQ(manager->startCount(), before + 1) << "the other view still feeds";
    EXPECT_TRUE(b->cameraRunning());
    b->removeFromSuperview();
    settle();
    EXPECT_EQ(manager->startCount(), before);
    // A stop without a start leaves the count alone.
    b->stop();
    EXPECT_EQ(manager->startCount(), before);
}

TEST_F(ARView, ARefusedCameraKeepsTheViewStopped) {
    // The refusal must be in place before shown(), which already runs the view's start. A refused
    // start adds nothing to the manager's count, so there is nothing to give back later.
    pavo::hub::deviceHub().setPermissionStatus("camera", std::string("denied"));
    const int before = manager->startCount();
    Ref<PAVOAugmentedRealityView> v = shown(nullptr);
    EXPECT_FALSE(v->isRunning());
    EXPECT_FALSE(v->displayLinkRunning());
    EXPECT_EQ(manager->startCount(), before);
    v->removeFromSuperview();
}

// A null result means the answer could not be used, while an empty list means a valid answer
// without places; the table keeps the two apart with -1 and 0. A place without a position is left
// out without spoiling the others, so two results yield one marker.
TEST(ARPlaces, AnswersBecomeMarkerDictionaries) {
    struct Case {
        const char *json;
        int count; // -1: none
    } cases[] = {
        {R"({"status": "OK"})", -1},
        {R"([1, 2])", -1},
        {R"({"results": {}})", -1},
        {R"({"results": []})", 0},
        {R"({"results": [{"geometry": {"location": {"lat": 1.5, "lng": 2}}, "name": "A",
             "formatted_address": "1 Road", "id": "x", "types": ["cafe"]},
            {"name": "no position"}]})",
         1},
        {"not json", -1},
    };
    for (const Case &c : cases) {
        Ref<NSData> data = NSData::dataWithBytes_length(c.json, std::strlen(c.json));
        Ref<NSArray> got = PAVOAugmentedReality::markersWithGooglePlacesJson(data.get());
        EXPECT_EQ(got ? int(got->count()) : -1, c.count) << c.json;
        if (got && got->count()) {
            // Feeds the dictionary back through the marker's own reader, which shows that both
            // sides agree on the keys. The ID given in the answer is used as it is, not built from
            // name and position.
            Ref<PAVOAugmentedRealityMarker> m = PAVOAugmentedRealityMarker::markerWithDict(
                dynamic_cast<NSDictionary *>(got->objectAtIndex(0)));
            ASSERT_TRUE(m);
            EXPECT_EQ(m->latitude(), 1.5);
            EXPECT_EQ(m->address()->utf8(), "1 Road");
            EXPECT_EQ(m->markerId()->description()->utf8(), "x");
        }
    }
    EXPECT_FALSE(PAVOAugmentedReality::markersWithGooglePlacesJson(nullptr));
}

} // namespace ar_view_test

namespace ar_view_test {

TEST_F(ARView, TheControlsKeysAndItsEmptyMarkerList) {
    Ref<PAVOAugmentedReality> control = PAVOAugmentedReality::alloc();
    control->init();
    EXPECT_EQ(control->radius(), 5000);
    EXPECT_FALSE(control->isRunning()) << "nothing runs before the control is in a window";
    control->setValue_forKey("FF000080"_ns, "radarTintColorValue"_ns);
    EXPECT_EQ(control->valueForKey("radarTintColorValue"_ns)->description()->utf8(), "FF000080");
    control->setValue_forKey("00FF00FF"_ns, "radarMarkersColorValue"_ns);
    EXPECT_EQ(control->valueForKey("radarMarkersColorValue"_ns)->description()->utf8(), "00FF00FF");
    // A marker key asks for a rebuild at the next draw; without a data set the list is empty.
    control->setValue_forKey("lat"_ns, "markerLatitude"_ns);
    EXPECT_TRUE(control->needsToUpdateMarkers());
    // Called directly instead of waiting for a draw. The result must be an empty list and not
    // null.
    control->updateMarkers();
    ASSERT_TRUE(control->markers());
    EXPECT_EQ(control->markers()->count(), 0u);
    // A template clears the markers at once.
    Ref<NSMutableArray> list = NSMutableArray::array();
    list->addObject(marker(0.001, 0, "N").get());
    control->setMarkers(list.get());
    control->setValue_forKey(NSNumber::numberWithInt(7), "CLASS_TEMPLATE_ID"_ns);
    // Either no list or an empty one counts as cleared.
    EXPECT_FALSE(control->markers() && control->markers()->count());
    EXPECT_EQ(static_cast<NSNumber *>(control->valueForKey("CLASS_TEMPLATE_ID"_ns).get())->intValue(), 7);
    // A stored project gives the ID as text.
    control->setValue_forKey("9"_ns, "CLASS_TEMPLATE_ID"_ns);
    // The text must have been turned into a number when it was set: the static_cast checks nothing
    // and would be undefined behaviour on a stored string.
    EXPECT_EQ(static_cast<NSNumber *>(control->valueForKey("CLASS_TEMPLATE_ID"_ns).get())->intValue(), 9);
    // In a window it runs and listens; out of it, it stops.
    window->addSubview(control.get());
    settle();
    EXPECT_TRUE(control->isRunning());
    control->removeFromSuperview();
    settle();
    EXPECT_FALSE(control->isRunning());
    EXPECT_FALSE(control->cameraRunning());
}

} // namespace ar_view_test

namespace ar_view_test {

TEST_F(ARView, IconsComeFromDataProjectImagesOrTheWebOnly) {
    Ref<PAVOAugmentedReality> control = PAVOAugmentedReality::alloc();
    control->init();
    Ref<PAVOAugmentedRealityGlossyMarkerView> view = PAVOAugmentedRealityGlossyMarkerView::alloc();
    view->initWithFrame(CGRect{{0, 0}, {250, 100}});
    // The blank 8 by 8 picture serves twice, as PNG bytes for the data case and as a ready image
    // that fills the view before a case that must clear it.
    UIGraphicsBeginImageContext(CGSize{8, 8});
    Ref<UIImage> dot = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    Ref<NSData> png = UIImagePNGRepresentation(dot.get());
    ASSERT_TRUE(png);
    control->setIcon(view.get(), png.get());
    EXPECT_TRUE(view->imageView()->image()) << "data";
    // This step relies on the image left by the one before: a date is no kind of icon, so the call
    // must change nothing.
    control->setIcon(view.get(), NSDate::date().get());
    EXPECT_TRUE(view->imageView()->image()) << "another kind of value leaves the image";
    // A file URL names something on the device, not on the web: nothing is read.
    control->setIcon(view.get(), "file:///usr/share/pixmaps/debian-logo.png"_ns);
    // Runs whatever the call may have queued, so that an image loaded late would be noticed too.
    settle();
    EXPECT_FALSE(view->imageView()->image());
    control->setIcon(view.get(), dot.get());
    control->setIcon(view.get(), ""_ns);
    EXPECT_FALSE(view->imageView()->image()) << "the empty text is ID 0";
    // The image is put back first; otherwise the view would already be empty and the null icon
    // would prove nothing.
    control->setIcon(view.get(), dot.get());
    control->setIcon(view.get(), nullptr);
    EXPECT_FALSE(view->imageView()->image());
}

} // namespace ar_view_test
