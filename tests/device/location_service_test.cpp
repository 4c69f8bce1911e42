// The location service over the device hub's provider: the permission state
// machine and its alerts, the run / new value / stop cycle as scripts and
// listeners hear it, the dictionaries' keys and kinds, key paths, regions.
#include "../data/data_script_fixture.h"
#include "../support/scratch_dir.h"
#include "nmea_sentence.h"

#include "device/location/PAVOLocation.h"
#include "platform/corelocation/DeviceLocationProvider.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

// Records what a data set reports to its listeners.
class LocationListener : public NSObject {
    PAVO_OBJC_CLASS(LocationListener, NSObject)
  public:
    LocationListener() = default;
    // Ties the selector names to the methods. They must match the strings in listenTo, since an
    // action is looked up by its selector.
    static void registerClass(pavo::objc::ClassBuilder<LocationListener> &b) {
        b.method("newValue:value:", &LocationListener::newValue)
            .method("finished:", &LocationListener::finished)
            .method("failed:value:", &LocationListener::failed);
    }
    // Keeps the value as well as the event, and the Ref holds it alive after the report has ended,
    // so a test can look into it later.
    void newValue(NSObject *, NSObject *value) {
        heard.push_back("new");
        last = value;
    }
    void finished(NSObject *) { heard.push_back("finished"); }
    // Turns a failure into one comparable line, such as "failed PAVOLocation -1 No Active Sensors"
    // or "failed kCLErrorDomain 4". A value that is no NSError leaves the bare "failed".
    void failed(NSObject *, NSObject *value) {
        auto *error = dynamic_cast<NSError *>(value);
        if (!error) {
            heard.push_back("failed");
            return;
        }
        std::string domain = error->domain()->utf8();
        // The platform's own errors carry no description of ours.
        heard.push_back("failed " + domain + " " + std::to_string(error->code()) +
                        (domain == "PAVOLocation" ? " " + error->localizedDescription()->utf8() : ""));
    }
    // Has to be called for each data set a test wants to hear from. There is no action for the
    // start of a run, so heard begins with the first value, finish or failure.
    void listenTo(PAVODataSet *set) {
        set->addTarget_action_forEvent(this, SEL("newValue:value:"), PAVODataSetEventNewValue);
        set->addTarget_action_forEvent(this, SEL("finished:"), PAVODataSetEventRunFinished);
        set->addTarget_action_forEvent(this, SEL("failed:value:"), PAVODataSetEventRunFailed);
    }
    std::vector<std::string> heard;
    Ref<NSObject> last;
};
PAVO_OBJC_REGISTER(LocationListener)

namespace location_service_test {

using data_test::callOn;
using data_test::createInto;
using data_test::drainMainQueue;
using data_test::program;
using data_test::recordingClass;
using namespace std::chrono_literals;

// Two data sources that differ in their stored sensors: with 5 a run starts location and heading
// updates, with 0 it has nothing to start and fails.
const char *kProject = R"({"objects": [
  {"ref": "here", "name": "Here", "type": "DATA_SOURCE", "parent": "globals",
   "properties": {"CLASS": "PAVOLocation", "enabledSensors": 5}},
  {"ref": "none", "name": "Nothing", "type": "DATA_SOURCE", "parent": "globals",
   "properties": {"CLASS": "PAVOLocation", "enabledSensors": 0}}
]})";

// Gives a marker instead of crashing on null or on an object of another class, so a wrong type
// shows up as a readable mismatch.
std::string text(NSObject *o) {
    auto *s = dynamic_cast<NSString *>(o);
    return s ? s->utf8() : "<not a text>";
}

// "Float", "Int", "Bool", "Text" or "Map(...)" for each entry, sorted by key.
std::string kinds(NSObject *value) {
    // The boolean test comes first because a boolean is an NSNumber too and would otherwise be
    // reported as a number. The difference between Int and Float matters to the tests:
    // placeholders carry integers, real readings carry floating-point values.
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->isBoolean() ? "Bool" : n->isFloatingPoint() ? "Float" : "Int";
    if (dynamic_cast<NSString *>(value)) return "Text";
    auto *d = dynamic_cast<NSDictionary *>(value);
    // Null ends up here as well, since the casts above give null for it.
    if (!d) return "?";
    // The set sorts the keys, so the result does not depend on the order in which the dictionary
    // lists them.
    std::set<std::string> keys;
    Ref<NSArray> all = d->allKeys();
    for (const Ref<NSObject> &k : *all)
        keys.insert(text(k));
    std::string out = "{";
    // Nested dictionaries are described by the same function. A floating speed beside a floor with
    // an integer level gives "{floor:{level:Int} speed:Float}"; the size test keeps a space from
    // following the opening brace.
    for (const std::string &k : keys)
        out += (out.size() > 1 ? " " : "") + k + ":" + kinds(d->objectForKey(NSString::fromUTF8(k)));
    return out + "}";
}

// Fixture that puts the device hub behind the location service. Tests set permission and feed
// samples with text commands, and the window gives alerts a controller to appear on. Much of the
// work is queued on the main queue, so its effects show after a drain.
class LocationService : public data_test::DataScript {
  protected:
    std::shared_ptr<pavo::location::HubLocationProvider> device;
    Ref<UIWindow> window;
    Ref<UIViewController> root;

    void SetUp() override {
        AppTest::SetUp();
        openProject(kProject);
        // The hub is shared by the whole process, so it is cleared before the provider starts;
        // otherwise a permission or sample from an earlier test could still be in force.
        pavo::hub::deviceHub().reset();
        device = std::make_shared<pavo::location::HubLocationProvider>();
        device->start();
        pavo::location::setProvider(device);
        // Alert controllers are presented from a view controller, and alertsShowing and shownAlert
        // look for them from root.
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {375, 667}});
        root = UIViewController::alloc();
        root->init();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Open alerts are answered and the queue drained while the window and provider still
        // exist, so that work set off by the dismissal does not run after they are gone.
        for (const Ref<UIAlertView> &a : UIAlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, NO);
        drainMainQueue();
        window->setHidden(YES);
        window = nullptr;
        pavo::location::setProvider(nullptr);
        device.reset();
        pavo::hub::deviceHub().reset();
        DataScript::TearDown();
    }
    // Sends one line to the hub. A failed ASSERT in here marks the test as failed but returns from
    // this helper alone, so the calling test goes on.
    void command(const std::string &line) {
        std::string error;
        ASSERT_TRUE(pavo::hub::deviceHub().command(line, error)) << error;
    }
    // Builds a service directly, without a script and without properties, so the sensor setting
    // stored in the project plays no part and a test starts updates by hand.
    Ref<PAVOLocation> made() {
        Ref<PAVOLocation> l = PAVOLocation::alloc();
        l->initWithProject_parent_properties(project, nullptr, nullptr);
        return l;
    }
    // Alert views and alert controllers on screen, stacked ones counted.
    size_t alertsShowing() {
        // Unlike shownAlert this leaves the alerts open, so a test can count first and dismiss
        // afterwards. The drain lets a queued presentation appear before counting.
        drainMainQueue();
        size_t n = UIAlertView::visibleAlerts().size();
        // Each presented controller may present another, so following the chain also finds alerts
        // stacked on top of one another.
        for (Ref<UIViewController> c = root->presentedViewController(); c; c = c->presentedViewController())
            n += dynamic_cast<UIAlertController *>(c.get()) ? 1 : 0;
        return n;
    }
    // The title of the alert shown since the last call, "" for none.
    std::string shownAlert() {
        // Reads the title and also dismisses the alert, so a second call finds just what was shown
        // in between. Some tests ignore the result and call it for the dismissal.
        drainMainQueue();
        std::string title;
        for (const Ref<UIAlertView> &a : UIAlertView::visibleAlerts()) {
            title = text(a->title());
            a->dismissWithClickedButtonIndex_animated(0, NO);
        }
        if (auto *c = dynamic_cast<UIAlertController *>(root->presentedViewController().get())) {
            title = text(c->title());
            root->dismissViewControllerAnimated_completion(NO, nullptr);
        }
        // The second drain runs what the dismissal queued, so callers can check the state right
        // after this call.
        drainMainQueue();
        return title;
    }
};

// Each status, with each usage mode: whether updates start, stay pending,
// which alert shows and what the status becomes once the user answered.
TEST_F(LocationService, PermissionTable) {
    // One permission scenario. The status is the one before the start and the answer is what the
    // device gives if it is asked; the two "After" fields are checked once the queue has run. Mode
    // 0 asks for use while the app is open, mode 1 for permanent access.
    struct Case {
        const char *status, *answer;
        int mode;
        bool startsAtOnce;
        const char *alert;
        const char *statusAfter;
        bool startedAfter;
    };
    // Two rows are easy to misread. Asking for permanent access and getting "whenInUse" still
    // starts the updates. With "authorizedWhenInUse" already given, mode 1 starts at once and
    // shows an alert as well, because background access is missing.
    const Case cases[] = {
        {"none", "allow", 0, false, "", "authorizedWhenInUse", true},
        {"none", "allow", 1, false, "", "authorizedAlways", true},
        {"none", "whenInUse", 1, false, "", "authorizedWhenInUse", true},
        {"none", "deny", 0, false, "", "denied", false},
        {"restricted", "allow", 0, false, "Error", "restricted", false},
        {"denied", "allow", 0, false, "Location Access Denied or Disabled", "denied", false},
        {"authorizedWhenInUse", "allow", 0, true, "", "authorizedWhenInUse", true},
        {"authorizedWhenInUse", "allow", 1, true, "Background Location Access Disabled", "authorizedWhenInUse",
         true},
        {"authorizedAlways", "allow", 1, true, "", "authorizedAlways", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " mode " + std::to_string(c.mode) + " answer " + c.answer);
        command(std::string("status location ") + c.status);
        command(std::string("permission location ") + c.answer);
        // Delivers the change of status before the new service exists, so that it begins with a
        // settled permission.
        drainMainQueue();
        Ref<PAVOLocation> l = made();
        l->setLocationUsageMode(c.mode);
        l->startUpdatingLocation();
        // Checked before the queue is drained, so this sees just what the start did by itself. A
        // start that needs an answer must be marked as waiting here, not as running.
        EXPECT_EQ(bool(l->locationManager()->isUpdatingLocation()), c.startsAtOnce);
        EXPECT_EQ(bool(l->needsToStartUpdatingLocation()), !c.startsAtOnce);
        // Fetching the alert also drains the queue, which is when the answer arrives, so the
        // checks of the final state have to come after it.
        EXPECT_EQ(shownAlert(), c.alert);
        auto status = pavo::hub::deviceHub().permissionStatus("location");
        EXPECT_EQ(status.value_or("none"), c.statusAfter);
        EXPECT_EQ(bool(l->locationManager()->isUpdatingLocation()), c.startedAfter);
        EXPECT_EQ(bool(l->needsToStartUpdatingLocation()), !c.startedAfter);
        // Ends updates and waiting starts, so that the next row's change of status does not act on
        // this service.
        l->stopAll();
    }
}

// A second location start shows nothing more; each significant-change start asks again.
TEST_F(LocationService, RepeatedStartsWhileDenied) {
    command("status location denied");
    Ref<PAVOLocation> l = made();
    l->startUpdatingLocation();
    EXPECT_EQ(shownAlert(), "Location Access Denied or Disabled");
    // The first start is still waiting, so repeating it is silent. Its alert has been dismissed,
    // so the empty title means that no new one came up.
    l->startUpdatingLocation();
    EXPECT_EQ(shownAlert(), "");
    l->startMonitoringSignificantLocationChanges();
    EXPECT_EQ(shownAlert(), "Location Access Denied or Disabled");
    l->startMonitoringSignificantLocationChanges();
    EXPECT_EQ(shownAlert(), "Location Access Denied or Disabled");
    EXPECT_TRUE(l->needsToStartMonitoringSignificantLocationChanges());
    // Access granted later: both waiting starts happen.
    command("status location authorizedAlways");
    // The change of status is delivered through the queue, and it is what sets off both waiting
    // starts; the test makes no further start call.
    drainMainQueue();
    EXPECT_TRUE(l->locationManager()->isUpdatingLocation());
    EXPECT_TRUE(l->locationManager()->isMonitoringSignificantLocationChanges());
    EXPECT_FALSE(l->needsToStartMonitoringSignificantLocationChanges());
    ASSERT_FALSE(logLines().empty());
    EXPECT_EQ(logLines().back(), "Authorization permitted");
}

// A map's location service and a data set refused together: one alert, not
// stacked ones, and the refusal reported while a start waits shows none. Once
// answered, a later start asks again.
TEST_F(LocationService, OneAlertPerRefusal) {
    const char *statuses[] = {"denied", "restricted"};
    for (const char *status : statuses) {
        SCOPED_TRACE(status);
        // Going back to "none" lets the refusal arrive below as a change while a start is waiting,
        // which is a different path from starting when access is already denied.
        command("status location none");
        Ref<PAVOLocation> map = made(), here = made();
        map->setLocationUsageMode(2); // asks for nothing: the start waits
        map->startUpdatingLocation();
        drainMainQueue();
        command(std::string("status location ") + status);
        drainMainQueue();
        EXPECT_EQ(alertsShowing(), 0u);
        // A refusal does not cancel the start: it goes on waiting in case access is granted later.
        EXPECT_TRUE(map->needsToStartUpdatingLocation());
        // Clears the waiting start. Otherwise the next one would count as a repetition and stay
        // silent.
        map->stopAll();
        map->startUpdatingLocation();
        // Two services are refused in the same round before the queue runs, and a single alert has
        // to serve both.
        here->startUpdatingLocation();
        EXPECT_EQ(alertsShowing(), 1u);
        EXPECT_NE(shownAlert(), "");
        here->startMonitoringSignificantLocationChanges();
        EXPECT_EQ(alertsShowing(), 1u);
        // Called to close the alert, so that the next start counts as coming after an answer and
        // may show a new one.
        shownAlert();
        here->startMonitoringSignificantLocationChanges();
        EXPECT_EQ(alertsShowing(), 1u);
        shownAlert();
        map->stopAll();
        here->stopAll();
    }
}

// The settings alert's message: a set text, else the project's "PLIST" by mode, else none.
TEST_F(LocationService, UsageDescriptionFromTheProject) {
    Ref<PAVOLocation> l = made();
    // Without a text of its own and without a "PLIST" in the project there is no description, so
    // the alert below has a title but no message.
    EXPECT_FALSE(l->locationUsageDescription());
    command("status location denied");
    l->startUpdatingLocation();
    drainMainQueue();
    // The denied alert with its way to the settings is a UIAlertController, so it is found through
    // root and not among the alert views.
    auto *alert = dynamic_cast<UIAlertController *>(root->presentedViewController().get());
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->message());
    ASSERT_EQ(alert->actions()->count(), 2u);
    EXPECT_EQ(text(pavo::objc::cast<UIAlertAction>(alert->actions()->objectAtIndex(0))->title()), "Cancel");
    EXPECT_EQ(text(pavo::objc::cast<UIAlertAction>(alert->actions()->objectAtIndex(1))->title()), "Open Settings");
    shownAlert();

    // The preference holds JSON text. With the three keys present, mode 0 picks the when-in-use
    // text and mode 1 the permanent one.
    project->setPref_forKey(NSString::fromUTF8(R"({"NSLocationWhenInUseUsageDescription": "to find cafés",
        "NSLocationAlwaysUsageDescription": "to track walks",
        "NSLocationAlwaysAndWhenInUseUsageDescription": "both"})"),
                            "PLIST"_ns);
    EXPECT_EQ(text(l->locationUsageDescription()), "to find cafés");
    l->setLocationUsageMode(1);
    EXPECT_EQ(text(l->locationUsageDescription()), "to track walks");
    // With the specific key gone, mode 1 falls back to the combined one.
    project->setPref_forKey(NSString::fromUTF8(R"({"NSLocationAlwaysAndWhenInUseUsageDescription": "both"})"),
                            "PLIST"_ns);
    EXPECT_EQ(text(l->locationUsageDescription()), "both");
    // Text that does not parse counts as no description and is no error.
    project->setPref_forKey("not json"_ns, "PLIST"_ns);
    EXPECT_FALSE(l->locationUsageDescription());
    l->setLocationUsageDescription("mine"_ns);
    EXPECT_EQ(text(l->locationUsageDescription()), "mine");
}

// Scripts hear "DidStart", then "NewValue" for each fix and heading, then
// "DidFinish"; listeners hear the same on the main queue.
TEST_F(LocationService, RunNewValueStopAsAScriptHearsThem) {
    command("status location authorizedWhenInUse");
    // The script defines a class that logs its events, creates the project's "here" object as the
    // global of that name and runs it. That the log holds "DidStart;" straight afterwards shows
    // that the start is not queued.
    ASSERT_TRUE(run(program(recordingClass("Here"), createInto(package.id("here"), "Here", "here") +
                                                        callOn("here", "run"))))
        << last_error();
    // Fetches the native object behind the script's global, so that both sides of the same data
    // set can be checked.
    Ref<PAVOLocation> l = native<PAVOLocation>("here");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->enabledSensors(), 5); // from the project's stored keys
    EXPECT_TRUE(l->isRunning());
    EXPECT_EQ(log(), "DidStart;");
    auto listener = LocationListener::alloc();
    listener->listenTo(l);
    command("sample location latitude=48.8584 longitude=2.2945 altitude=35 speed=1.5 course=90");
    drainMainQueue();
    EXPECT_EQ(log(), "DidStart;NewValue;");
    // Searching backwards from position 0 can match at the beginning alone, so this tests that the
    // script received the value as a map.
    EXPECT_EQ(describe(global("last")).rfind("Map:", 0), 0u) << describe(global("last"));
    EXPECT_EQ(listener->heard, std::vector<std::string>{"new"});
    auto *value = dynamic_cast<NSDictionary *>(listener->last.get());
    ASSERT_TRUE(value);
    // Heading updates run, no heading yet: its placeholder.
    EXPECT_EQ(kinds(value), "{heading:{headingAccuracy:Int magneticHeading:Int timestamp:Text trueHeading:Int x:Int "
                            "y:Int z:Int} location:{altitude:Float coordinate:{latitude:Float longitude:Float} "
                            "course:Float horizontalAccuracy:Float speed:Float timestamp:Text "
                            "verticalAccuracy:Float}}");
    // The key path reaches through the nested dictionaries to a single reading, here the 1.5 from
    // the sample command.
    EXPECT_DOUBLE_EQ(pavo::objc::cast<NSNumber>(l->valueForKeyPath("value.location.speed"_ns))->doubleValue(), 1.5);
    EXPECT_DOUBLE_EQ(pavo::objc::cast<NSNumber>(l->valueForKeyPath("value.location.coordinate.latitude"_ns))
                         ->doubleValue(),
                     48.8584);
    // An accuracy of -1 marks the placeholder: heading updates are on but have not delivered
    // anything yet.
    EXPECT_EQ(pavo::objc::cast<NSNumber>(l->valueForKeyPath("value.heading.headingAccuracy"_ns))->intValue(), -1);
    // "value" alone is the base data set's.
    EXPECT_EQ(l->valueForKeyPath("value"_ns).get(), l->value().get());

    command("sample heading magneticHeading=90 trueHeading=92 x=1 y=2 z=3");
    drainMainQueue();
    EXPECT_EQ(log(), "DidStart;NewValue;NewValue;");
    // Now that a heading has arrived, its entries change from the placeholder's integers to
    // floating-point values.
    value = dynamic_cast<NSDictionary *>(listener->last.get());
    EXPECT_EQ(kinds(value->objectForKey("heading"_ns)),
              "{headingAccuracy:Float magneticHeading:Float timestamp:Text trueHeading:Float x:Float y:Float "
              "z:Float}");
    EXPECT_DOUBLE_EQ(pavo::objc::cast<NSNumber>(l->valueForKeyPath("value.heading.trueHeading"_ns))->doubleValue(),
                     92);

    // The second program starts with an empty log, which is why only "DidFinish;" is expected,
    // while the listener keeps its history across both.
    ASSERT_TRUE(run(program(recordingClass("Here2"), callOn("here", "stop")))) << last_error();
    drainMainQueue();
    EXPECT_EQ(log(), "DidFinish;");
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"new", "new", "finished"}));
    EXPECT_FALSE(l->isRunning());
    EXPECT_FALSE(l->locationManager()->isUpdatingLocation());
    // Stopped: no more values.
    command("sample location latitude=1 longitude=2");
    // The hub still accepts the sample, so the unchanged count shows that the stopped service no
    // longer passes fixes on.
    drainMainQueue();
    EXPECT_EQ(listener->heard.size(), 3u);
}

// Stop without a run still finishes; a run with no sensor starts and fails.
TEST_F(LocationService, StopWithoutRunAndNoActiveSensors) {
    ASSERT_TRUE(run(program(recordingClass("Nothing"), createInto(package.id("none"), "Nothing", "none") +
                                                           callOn("none", "stop"))))
        << last_error();
    Ref<PAVOLocation> l = native<PAVOLocation>("none");
    ASSERT_TRUE(l);
    // The listener joins after the script's stop. Its list later holds one "finished" for two
    // stops, so it does not hear the finish that was asked for before it joined, even though the
    // queue runs afterwards.
    auto listener = LocationListener::alloc();
    listener->listenTo(l);
    drainMainQueue();
    EXPECT_EQ(log(), "DidFinish;");
    l->stop();
    drainMainQueue();
    EXPECT_EQ(log(), "DidFinish;DidFinish;");
    EXPECT_EQ(listener->heard, std::vector<std::string>{"finished"});
    // Two runs give one "DidStart" and one failure, so the second call does nothing. The failure
    // does not end the run either: isRunning stays true until a stop.
    l->run();
    l->run(); // running already
    drainMainQueue();
    EXPECT_EQ(log(), "DidFinish;DidFinish;DidStart;");
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"finished", "failed PAVOLocation -1 No Active Sensors"}));
    EXPECT_TRUE(l->isRunning());
}

// The class operations: the full forms, the placeholders and none.
TEST_F(LocationService, DictionariesAndPlaceholders) {
    // The time is 08:15:02.75 UTC on 1 March 2020. The fraction checks that the text form drops
    // it, giving 08:15:02.
    Ref<NSDate> start = NSDate::dateWithTimeIntervalSince1970(1583050502.75);
    // With neither a reading nor a start time there is no dictionary at all. A start time alone
    // means that updates are running without a result yet, and gives the placeholder.
    EXPECT_FALSE(PAVOLocation::dictForLocation_updatingLocationStartTime(nullptr, nullptr));
    EXPECT_FALSE(PAVOLocation::dictForHeading_updatingHeadingStartTime(nullptr, nullptr));
    Ref<NSDictionary> placeholder = PAVOLocation::dictForLocation_updatingLocationStartTime(nullptr, start);
    EXPECT_EQ(kinds(placeholder), "{altitude:Int coordinate:{latitude:Int longitude:Int} course:Int floor:{level:Int} "
                                  "horizontalAccuracy:Int speed:Int timestamp:Text verticalAccuracy:Int}");
    EXPECT_EQ(text(placeholder->objectForKey("timestamp"_ns)), "2020-03-01 08:15:02 +0000");
    // The negative accuracy tells a reader of the dictionary that the zeros or other numbers
    // beside it are no measurement.
    EXPECT_EQ(pavo::objc::cast<NSNumber>(placeholder->objectForKey("horizontalAccuracy"_ns))->intValue(), -1);
    Ref<CLLocation> at = CLLocation::alloc()->initWithLatitude_longitude_altitude_horizontalAccuracy_verticalAccuracy_timestamp(
        -41.29, 174.78, 12, 5, 8, start);
    Ref<NSDictionary> full = PAVOLocation::dictForLocation_updatingLocationStartTime(at, start);
    // The entries are altitude, coordinate, course, the two accuracies, speed and timestamp. The
    // placeholder has a "floor" as well, but a location made without one leaves the key out.
    EXPECT_EQ(full->count(), 7u);
    EXPECT_FALSE(full->objectForKey("floor"_ns));
    EXPECT_EQ(text(full->objectForKey("timestamp"_ns)), "2020-03-01 08:15:02 +0000");
    EXPECT_DOUBLE_EQ(pavo::objc::cast<NSNumber>(full->objectForKey("verticalAccuracy"_ns))->doubleValue(), 8);
    // The location itself reports level 0 here, so a missing floor can be told from floor 0 by the
    // absent key and not by this number.
    EXPECT_EQ(at->floorLevel(), 0);
    Ref<NSDictionary> heading = PAVOLocation::dictForHeading_updatingHeadingStartTime(nullptr, start);
    EXPECT_EQ(kinds(heading), "{headingAccuracy:Int magneticHeading:Int timestamp:Text trueHeading:Int x:Int y:Int z:Int}");
}

// A heading before any fix gives a value with "heading" only; after a stop
// the stored fix stays, the placeholder goes.
TEST_F(LocationService, HeadingFirstAndWhatAStopKeeps) {
    command("status location authorizedWhenInUse");
    Ref<PAVOLocation> l = made();
    auto listener = LocationListener::alloc();
    listener->listenTo(l);
    // Just the heading is started, so there is neither a fix nor a start time for location, and
    // the value has no "location" entry, not even a placeholder.
    l->startUpdatingHeading();
    command("sample heading magneticHeading=10");
    drainMainQueue();
    auto *value = dynamic_cast<NSDictionary *>(listener->last.get());
    ASSERT_TRUE(value);
    EXPECT_EQ(value->count(), 1u);
    EXPECT_TRUE(value->objectForKey("heading"_ns));
    // The stop clears the start time of the heading updates but keeps the last heading that was
    // received.
    l->stopAll();
    l->startUpdatingLocation();
    command("sample location latitude=1 longitude=2");
    drainMainQueue();
    value = dynamic_cast<NSDictionary *>(listener->last.get());
    // The stored heading still gives its dictionary.
    EXPECT_EQ(value->count(), 2u);
    // With no start time left a placeholder is ruled out, so the second entry of the value above
    // comes from the stored heading.
    EXPECT_FALSE(l->updatingHeadingStartTime());
}

// Regions: crossing a circle reaches the manager's delegate; a bad region
// fails to listeners and to the native handler.
TEST_F(LocationService, RegionMonitoringAndHandlers) {
    command("status location authorizedAlways");
    Ref<PAVOLocation> l = made();
    auto listener = LocationListener::alloc();
    listener->listenTo(l);
    std::vector<std::string> handled;
    // The native handler hears fixes and errors alike, with one of the two arguments set. It
    // writes into a local vector by reference, so it must not be called after the test ends.
    l->startUpdatingLocationWithHandler([&](CLLocation *location, NSError *error) {
        handled.push_back(location ? "fix" : error ? "error " + std::to_string(error->code()) : "?");
    });
    Ref<CLCircularRegion> cafe =
        CLCircularRegion::alloc()->initWithLatitude_longitude_radius_identifier(10, 20, 100, "cafe"_ns);
    l->startMonitoringForRegion(cafe);
    drainMainQueue();
    EXPECT_EQ(l->locationManager()->monitoredRegions()->count(), 1u);
    // A hundredth of a degree of latitude is about 1.1 km, well outside the 100 m circle; the next
    // sample is about 11 m from its centre. The pair therefore crosses the border inwards.
    command("sample location latitude=10.01 longitude=20");
    command("sample location latitude=10.0001 longitude=20");
    drainMainQueue();
    EXPECT_EQ(handled, (std::vector<std::string>{"fix", "fix"}));
    // A negative radius makes the region invalid. The failure comes back through the queue, after
    // the call has returned.
    Ref<CLCircularRegion> bad = CLCircularRegion::alloc()->initWithLatitude_longitude_radius_identifier(10, 20, -1, "x"_ns);
    l->startMonitoringForRegion(bad);
    // A request to defer updates fails as well, with a code of its own, so the handler and the
    // listener each hear two errors in the order of the calls.
    l->allowDeferredLocationUpdatesUntilTraveled_timeout(100, 60);
    drainMainQueue();
    EXPECT_EQ(handled, (std::vector<std::string>{"fix", "fix", "error 4", "error 11"}));
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"new", "new", "failed kCLErrorDomain 4",
                                                         "failed kCLErrorDomain 11"}));
    // Circles can be monitored, but the base class of regions cannot: the answer depends on the
    // exact class that is asked about.
    EXPECT_TRUE(PAVOLocation::isMonitoringAvailableForClass(CLCircularRegion::class_()));
    EXPECT_FALSE(PAVOLocation::isMonitoringAvailableForClass(CLRegion::class_()));
}

// Geocoding goes through the provider's places; only a failure reaches listeners.
TEST_F(LocationService, GeocodingFailuresReachListeners) {
    command("sample place address=Harbour latitude=-41.28 longitude=174.78");
    drainMainQueue();
    Ref<PAVOLocation> l = made();
    auto listener = LocationListener::alloc();
    listener->listenTo(l);
    l->geocodeAddressString("Harbour"_ns);
    // The lookup is answered through the main queue, so it is still under way here and finished
    // after the drain.
    EXPECT_TRUE(l->isGeocoding());
    drainMainQueue();
    EXPECT_FALSE(l->isGeocoding());
    EXPECT_TRUE(listener->heard.empty());
    l->geocodeAddressString("Nowhere"_ns);
    // This point is about a dozen metres from the place set up above. Of the two requests made
    // here one is expected to fail, and just that one is heard.
    l->reverseGeocodeLocation(CLLocation::alloc()->initWithLatitude_longitude(-41.2801, 174.7801));
    drainMainQueue();
    EXPECT_EQ(listener->heard, std::vector<std::string>{"failed kCLErrorDomain 8"});
}

} // namespace location_service_test

// ---- gpsd ----

namespace location_gpsd_test {

using data_test::callOn;
using data_test::createInto;
using data_test::drainMainQueue;
using data_test::program;
using data_test::recordingClass;

// A loopback port nothing listens on now.
int freePort() {
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname then reads
    // which one it was. The socket is closed again so that gpsd can take the port; -1 tells the
    // caller that none was found.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

using pavo_test::nmea;

// gpsfake in a process group of its own (it starts the gpsd), ended by that group's id.
struct Gpsfake {
    // Stays at -1 until a process is spawned, and the destructor then does nothing. That test
    // matters because negating -1 would signal process 1, and 0 would signal the test's own group.
    pid_t pid = -1;
    ~Gpsfake() {
        if (pid <= 0) return;
        // The negative id addresses a whole process group, so the gpsd started by gpsfake ends
        // too. This relies on the spawn below making the process the leader of its own group, so
        // that group and process share one id.
        kill(-pid, SIGTERM);
        int status = 0;
        // Collects gpsfake's exit status, so that it does not remain as a zombie.
        waitpid(pid, &status, 0);
    }
};

// Takes over the hub-based fixture, which still supplies the permission, the window and the
// provider to return to after the replay.
class LocationGpsd : public location_service_test::LocationService {};

// gpsfake replays a log through a gpsd on a loopback port; the service's
// script hears "NewValue" with the log's coordinates. gpsfake runs in real
// time, so the wait is on the run loop with a generous bound.
TEST_F(LocationGpsd, AReplayReachesTheScriptAsNewValue) {
    if (access("/usr/bin/gpsfake", X_OK) != 0 || access("/usr/sbin/gpsd", X_OK) != 0)
        GTEST_SKIP() << "needs gpsfake and gpsd (scripts/setup installs gpsd and gpsd-clients)";
    std::filesystem::path folder = pavo_test::scratchDir("gpsd", "replay");
    std::string nmeaLog;
    // Writes ten seconds of track, from 08:15:02 to 08:15:11, with two sentences for each second.
    // NMEA gives degrees and minutes together: 4117.4 S is 41 degrees and 17.4 minutes, thus
    // -41.29, and 17446.8 E is 174 degrees and 46.8 minutes, thus 174.78.
    for (int i = 0; i < 10; ++i) {
        char t[16];
        std::snprintf(t, sizeof t, "0815%02d.00", 2 + i);
        nmeaLog += nmea(std::string("GPGGA,") + t + ",4117.4000,S,17446.8000,E,1,08,1.0,12.0,M,20.0,M,,");
        nmeaLog += nmea(std::string("GPRMC,") + t + ",A,4117.4000,S,17446.8000,E,2.0,45.0,010320,,,A");
    }
    std::filesystem::path logPath = folder / "harbour.nmea";
    std::ofstream(logPath) << nmeaLog;
    int port = freePort();
    ASSERT_GT(port, 0);
    std::string portText = std::to_string(port);

    // Declared before the spawn so that its destructor ends the processes however the test leaves,
    // including through a failed ASSERT.
    Gpsfake fake;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group id of 0 makes the child the leader of a new group named after its own process id,
    // which is the id that Gpsfake signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // The child gets this variable as its whole environment. gpsfake has to find gpsd by name, so
    // the path includes /usr/sbin.
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    std::vector<std::string> args = {"/usr/bin/gpsfake", "-P", portText, "-c", "0.2", logPath.string()};
    // The pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> env = {path.data(), nullptr};
    int spawned = posix_spawn(&fake.pid, argv[0], &files, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(spawned, 0);

    // Permission still comes from the hub although the fixes will come from gpsd, so the run does
    // not stop to ask for it.
    command("status location authorizedWhenInUse");
    // The spawn returns without waiting for gpsd to listen, so the provider has to cope with a
    // port that is not open yet.
    auto gpsd = std::make_shared<pavo::location::GpsdLocationProvider>("127.0.0.1", portText);
    gpsd->start();
    pavo::location::setProvider(gpsd);
    ASSERT_TRUE(run(program(recordingClass("Here"), createInto(package.id("here"), "Here", "here") +
                                                        callOn("here", "run"))))
        << last_error();
    Ref<PAVOLocation> l = native<PAVOLocation>("here");
    ASSERT_TRUE(l);
    auto listener = LocationListener::alloc();
    listener->listenTo(l);

    // The bound: a block queued after 60 s of real time ends the wait.
    bool timedOut = false, done = false;
    std::mutex m;
    std::condition_variable cv;
    // The thread uses the test's local variables by reference, so it is joined before the first
    // ASSERT that could leave the function.
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        // The wait returns false just when the 60 seconds are over and done is still false. The
        // flag for the timeout is then set by a block on the main queue, so it is written on the
        // thread that reads it, and the block wakes the run loop.
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }))
            dispatch_async(dispatch_get_main_queue(), [&] { timedOut = true; });
    });
    // Waits for the script and the listener both, since one may hear the value before the other.
    pavo::dispatch::RunLoop::main().runUntil([&] {
        return timedOut || (log().find("NewValue;") != std::string::npos && listener->last);
    });
    {
        // done is set under the lock, so the change cannot slip in between the watchdog's test of
        // it and its going to sleep, which would lose the wake-up.
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    // Comes after the join, when the watchdog can queue nothing more, and runs a block it may have
    // left while timedOut still exists.
    drainMainQueue();
    ASSERT_FALSE(timedOut) << "no fix from gpsd within 60 s; heard " << log();
    // Checks the beginning of the log alone, because the replay goes on and more values may have
    // arrived by now.
    EXPECT_EQ(log().rfind("DidStart;NewValue;", 0), 0u) << log();
    EXPECT_TRUE(gpsd->connected());
    auto *value = dynamic_cast<NSDictionary *>(listener->last.get());
    ASSERT_TRUE(value);
    // A millionth of a degree is roughly a tenth of a metre, which leaves room for rounding in the
    // conversion from minutes.
    EXPECT_NEAR(pavo::objc::cast<NSNumber>(l->valueForKeyPath("value.location.coordinate.latitude"_ns))->doubleValue(),
                -41.29, 1e-6);
    EXPECT_NEAR(pavo::objc::cast<NSNumber>(l->valueForKeyPath("value.location.coordinate.longitude"_ns))->doubleValue(),
                174.78, 1e-6);
    // The run is stopped while its own provider is still installed. The fixture's provider is then
    // put back, so that TearDown finds the state that SetUp made.
    l->stop();
    pavo::location::setProvider(device);
    gpsd.reset(); // the reader thread ends with its provider
}

} // namespace location_gpsd_test
