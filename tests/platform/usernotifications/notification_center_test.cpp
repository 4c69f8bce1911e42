// The local-notification centre: requests wait for their triggers on the
// virtual clock, the delegate decides how a firing notification is presented
// before it is listed as delivered, and responses reach the delegate.
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what it hears; answers willPresent with `options`, or not at all
// while `holdAnswers` is set.
class Listener : public NSObject, public UNUserNotificationCenterDelegate {
    PAVO_OBJC_CLASS(Listener, NSObject)
  public:
    // Declares the delegate protocol on the registered class; the C++ base class alone would not
    // tell the object runtime about it.
    static void registerClass(pavo::objc::ClassBuilder<Listener> &b) {
        b.protocol<UNUserNotificationCenterDelegate>();
    }
    // Includes the badge, so a notification carrying one changes the application's badge unless a
    // test narrows these options.
    NSUInteger options = UNNotificationPresentationOptionBadge | UNNotificationPresentationOptionAlert;
    bool holdAnswers = false;
    std::vector<std::string> heard;
    // Copies of the unanswered handlers, so a test can answer after the callback has returned, and
    // more than once.
    std::vector<PresentationHandler> held;

    void userNotificationCenter_willPresentNotification_withCompletionHandler(
        UNUserNotificationCenter *center, UNNotification *n, PresentationHandler completion) override {
        // The delivered count is taken at the moment of asking. An entry such as "present:b
        // delivered 0" thus proves that the notification was not yet listed when the delegate was
        // consulted.
        heard.push_back("present:" + n->request()->identifier()->utf8() + " delivered " +
                        std::to_string(center->deliveredNotifications()->count()));
        if (holdAnswers)
            held.push_back(completion);
        else
            completion(options);
    }
    void userNotificationCenter_didReceiveNotificationResponse_withCompletionHandler(
        UNUserNotificationCenter *, UNNotificationResponse *r, std::function<void()> completion) override {
        heard.push_back("response:" + r->notification()->request()->identifier()->utf8() + ":" +
                        r->actionIdentifier()->utf8());
        completion();
    }
    void userNotificationCenter_openSettingsForNotification(UNUserNotificationCenter *,
                                                            UNNotification *n) override {
        // The notification may be null when settings are opened without one, so it is tested
        // before its request is read.
        heard.push_back("settings:" + (n ? n->request()->identifier()->utf8() : std::string("none")));
    }
};
PAVO_OBJC_REGISTER(Listener)

Ref<UNNotificationRequest> request(const char *identifier, double delay, bool repeats = false,
                                   int badge = -1) {
    Ref<UNMutableNotificationContent> content = UNMutableNotificationContent::alloc();
    content->setTitle(NSString::fromUTF8(identifier));
    // A negative badge, the default, leaves the content without one. Zero would still be set, as a
    // real badge value.
    if (badge >= 0) content->setBadge(NSNumber::numberWithInteger(badge));
    // A delay of zero or less gives a request with no trigger, which is delivered as soon as the
    // main loop runs, without the clock moving.
    Ref<UNNotificationTrigger> trigger =
        delay > 0 ? Ref<UNNotificationTrigger>(
                        UNTimeIntervalNotificationTrigger::triggerWithTimeInterval_repeats(delay, repeats))
                  : nullptr;
    return UNNotificationRequest::requestWithIdentifier_content_trigger(NSString::fromUTF8(identifier),
                                                                        content, trigger);
}

// Takes lists of requests and lists of notifications alike, keeping their order. Elements of other
// types are skipped, so comparing the result does not by itself prove that the list holds nothing
// else.
std::vector<std::string> identifiersOf(NSArray *values) {
    std::vector<std::string> out;
    for (NSUInteger i = 0; i < values->count(); ++i) {
        NSObject *v = values->objectAtIndex(i);
        if (auto *r = dynamic_cast<UNNotificationRequest *>(v)) out.push_back(r->identifier()->utf8());
        if (auto *n = dynamic_cast<UNNotification *>(v)) out.push_back(n->request()->identifier()->utf8());
    }
    return out;
}

using Ids = std::vector<std::string>;

// Gives each test a new notification centre, a listening delegate and a shared application to
// receive badge numbers. Time is virtual: nothing fires until a test calls advance() or idle(), so
// delays of minutes cost no real waiting.
class NotificationCenterTest : public ::testing::Test {
  protected:
    UNUserNotificationCenter *center = nullptr;
    Ref<Listener> listener;
    Ref<UIApplication> app;

    void SetUp() override {
        // The virtual clock comes first, so that the centre and whatever it schedules run on it.
        // The reset then drops any centre left from an earlier test before the current one is
        // fetched.
        pavo::dispatch::useVirtualClock();
        UNUserNotificationCenter::resetCurrentNotificationCenter();
        center = UNUserNotificationCenter::currentNotificationCenter();
        listener = Listener::alloc();
        center->setDelegate(listener);
        app = UIApplication::alloc();
        UIApplication::setSharedApplication(app);
    }
    void TearDown() override {
        UNUserNotificationCenter::resetCurrentNotificationCenter();
        UIApplication::setSharedApplication(nullptr);
        // Runs what is still queued on the main loop, so that work left by this test does not run
        // inside the next one.
        idle();
    }
    static void advance(double seconds) {
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(seconds));
    }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
    void add(UNNotificationRequest *r) { center->addNotificationRequest_withCompletionHandler(r, nullptr); }
};

// A request fires at its time: the delegate is asked first, then the notification is delivered.
TEST_F(NotificationCenterTest, ARequestFiresOnTheClockAfterTheDelegateAnswers) {
    // Added first although it is due later, which shows that pending requests are listed in the
    // order they were added and not by time.
    add(request("a", 5, false, 3));
    add(request("b", 2));
    EXPECT_EQ(identifiersOf(center->pendingNotificationRequests()), (Ids{"a", "b"}));
    advance(1.9);
    EXPECT_TRUE(listener->heard.empty());
    // The clock goes from 1.9 to 2.1 seconds, past the 2 second trigger but well short of 5.
    advance(0.2);
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"present:b delivered 0"}));
    EXPECT_EQ(identifiersOf(center->pendingNotificationRequests()), (Ids{"a"}));
    EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (Ids{"b"}));
    EXPECT_EQ(app->applicationIconBadgeNumber(), 0) << "a content without a badge leaves it";
    // The clock reaches 5.1 seconds, so the remaining request fires and brings its badge of 3.
    advance(3);
    EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (Ids{"b", "a"}));
    EXPECT_EQ(app->applicationIconBadgeNumber(), 3);
    EXPECT_TRUE(center->pendingNotificationRequests()->count() == 0);

    // Without the badge among the answer's options the badge stays.
    listener->options = UNNotificationPresentationOptionAlert;
    add(request("c", 1, false, 9));
    advance(1);
    EXPECT_EQ(app->applicationIconBadgeNumber(), 3);
}

// Delivery waits for the delegate's answer, and counts it once.
TEST_F(NotificationCenterTest, DeliveryWaitsForTheAnswer) {
    listener->holdAnswers = true;
    add(request("late", 1, false, 4));
    advance(1);
    // Stops the test here if no handler was kept, since the next lines index the first one.
    ASSERT_EQ(listener->held.size(), 1u);
    EXPECT_EQ(center->deliveredNotifications()->count(), 0u);
    listener->held[0](UNNotificationPresentationOptionBadge);
    // A second answer through the same handler has to be ignored; otherwise the notification would
    // be listed twice.
    listener->held[0](UNNotificationPresentationOptionBadge);
    EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (Ids{"late"}));

    // No delegate: delivered, not presented, no badge.
    center->setDelegate(nullptr);
    // The zero delay means no trigger, so running the loop is enough to deliver it. Its badge of 8
    // is not applied, and the 4 from the earlier answer stays.
    add(request("quiet", 0, false, 8));
    idle();
    EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (Ids{"late", "quiet"}));
    EXPECT_EQ(app->applicationIconBadgeNumber(), 4);
}

// A repeating request stays pending and fires each interval; its delivery replaces the last.
TEST_F(NotificationCenterTest, ARepeatingRequestFiresEveryInterval) {
    add(request("tick", 60, true));
    // It fires at 60, 120 and 180 seconds, so the delegate hears of it three times, yet one entry
    // is listed because each delivery shares the same identifier.
    advance(180);
    EXPECT_EQ(listener->heard.size(), 3u);
    EXPECT_EQ(identifiersOf(center->pendingNotificationRequests()), (Ids{"tick"}));
    EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (Ids{"tick"}));
    center->removePendingNotificationRequestsWithIdentifiers(NSArray::arrayWithObjects({"tick"_ns}));
    // Long enough for two more intervals, had the request still been pending.
    advance(120);
    EXPECT_EQ(listener->heard.size(), 3u) << "removed requests never fire again";
}

TEST_F(NotificationCenterTest, RemovalsAndReplacements) {
    add(request("a", 10));
    add(request("b", 10));
    add(request("c", 10));
    // A request of an identifier already pending replaces it (and its time).
    add(request("a", 30));
    // The replacement goes to the end of the list instead of taking the old request's place.
    EXPECT_EQ(identifiersOf(center->pendingNotificationRequests()), (Ids{"b", "c", "a"}));
    // An identifier that matches nothing and an element that is not a string are both passed over,
    // and the valid one beside them is still removed.
    center->removePendingNotificationRequestsWithIdentifiers(
        NSArray::arrayWithObjects({"b"_ns, "unknown"_ns, NSNumber::numberWithInt(1).get()}));
    EXPECT_EQ(identifiersOf(center->pendingNotificationRequests()), (Ids{"c", "a"}));
    // At 10 seconds only the third request is due: the second was removed, and the replaced first
    // now waits until 30, which the next advance reaches.
    advance(10);
    EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (Ids{"c"})) << "the first a never fires";
    advance(20);
    EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (Ids{"c", "a"}));

    center->removeDeliveredNotificationsWithIdentifiers(NSArray::arrayWithObjects({"c"_ns}));
    EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (Ids{"a"}));
    center->removeAllDeliveredNotifications();
    EXPECT_EQ(center->deliveredNotifications()->count(), 0u);

    add(request("d", 5));
    add(request("e", 5));
    center->removeAllPendingNotificationRequests();
    advance(10);
    EXPECT_EQ(center->deliveredNotifications()->count(), 0u);
    // The two are the deliveries at 10 and 30 seconds. The last pair was removed while pending, so
    // the delegate was never asked about it.
    EXPECT_EQ(listener->heard.size(), 2u);
}

// A response takes the notification off the delivered list and reaches the delegate.
TEST_F(NotificationCenterTest, ResponsesAndSettingsReachTheDelegate) {
    add(request("a", 1));
    add(request("b", 1));
    advance(1);
    // Forgets the two presentation entries, leaving only responses and settings to compare.
    listener->heard.clear();
    // A null action stands for the default one, and the delegate receives
    // UNNotificationDefaultActionIdentifier in its place.
    EXPECT_TRUE(center->respondToNotificationWithIdentifier_actionIdentifier("a"_ns, nullptr));
    EXPECT_TRUE(center->respondToNotificationWithIdentifier_actionIdentifier("b"_ns, "reply"_ns));
    // The first response took the notification off the delivered list, so the same identifier now
    // finds nothing and the call returns false without reaching the delegate. A null identifier
    // fails in the same way.
    EXPECT_FALSE(center->respondToNotificationWithIdentifier_actionIdentifier("a"_ns, nullptr))
        << "answered already";
    EXPECT_FALSE(center->respondToNotificationWithIdentifier_actionIdentifier(nullptr, nullptr));
    center->openSettingsForNotification(nullptr);
    EXPECT_EQ(listener->heard,
              (std::vector<std::string>{std::string("response:a:") + UNNotificationDefaultActionIdentifier,
                                        "response:b:reply", "settings:none"}));
    EXPECT_EQ(center->deliveredNotifications()->count(), 0u);
}

// Completions come on the main queue, after the call.
TEST_F(NotificationCenterTest, AuthorizationIsGrantedThroughTheMainQueue) {
    std::vector<std::string> log;
    center->requestAuthorizationWithOptions_completionHandler(
        UNAuthorizationOptionBadge | UNAuthorizationOptionAlert,
        [&](BOOL granted, NSError *error) { log.push_back(granted && !error ? "granted" : "refused"); });
    // A null request is not dropped silently: its completion still runs, with an error.
    center->addNotificationRequest_withCompletionHandler(
        nullptr, [&](NSError *error) { log.push_back(error ? "no request" : "added"); });
    center->addNotificationRequest_withCompletionHandler(
        request("x", 100), [&](NSError *error) { log.push_back(error ? "no request" : "added"); });
    // Nothing may have run yet, even the failing case, so callers can rely on the completion
    // coming after the call returns. The handlers refer to the local log, so the queue must be
    // drained before this test ends.
    EXPECT_TRUE(log.empty());
    idle();
    // The completions keep the order of the calls. The last one reports that the request was
    // added, not that it fired, so it comes without waiting the 100 seconds.
    EXPECT_EQ(log, (std::vector<std::string>{"granted", "no request", "added"}));
    EXPECT_EQ(center->authorizedOptions(),
              NSUInteger(UNAuthorizationOptionBadge | UNAuthorizationOptionAlert));
}

TEST_F(NotificationCenterTest, ValuesKeepWhatTheyWereMadeWith) {
    // An interval must be finite and above zero, and a repeating one must be at least 60 seconds.
    // So 0.5 is accepted once, while 59 repeating gives null and 60 repeating is accepted.
    struct Case {
        double seconds;
        bool repeats, made;
    } cases[] = {{0, false, false},  {-1, false, false}, {NAN, false, false}, {INFINITY, false, false},
                 {0.5, false, true}, {59, true, false},  {60, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(
            bool(UNTimeIntervalNotificationTrigger::triggerWithTimeInterval_repeats(c.seconds, c.repeats)),
            c.made);
    }

    // The request keeps a copy of the content as it was.
    Ref<UNMutableNotificationContent> content = UNMutableNotificationContent::alloc();
    content->setTitle("first"_ns);
    content->setUserInfo(nullptr);
    Ref<UNNotificationRequest> r =
        UNNotificationRequest::requestWithIdentifier_content_trigger("id"_ns, content, nullptr);
    content->setTitle("second"_ns);
    EXPECT_EQ(r->content()->title()->utf8(), "first");
    // The stored copy is of the immutable type, so the request's content cannot be cast back and
    // changed through it.
    EXPECT_FALSE(dynamic_cast<UNMutableNotificationContent *>(r->content().get()));
    // User info set to null reads back as an empty dictionary, and a thread identifier that was
    // never set reads back as an empty string, so readers need no null checks for either.
    EXPECT_EQ(r->content()->userInfo()->count(), 0u);
    EXPECT_EQ(r->content()->threadIdentifier()->utf8(), "");
    // An identifier is required; without one no request is made.
    EXPECT_FALSE(UNNotificationRequest::requestWithIdentifier_content_trigger(nullptr, content, nullptr));

    // A category keeps only its actions; setting categories replaces the set.
    Ref<UNNotificationAction> action =
        UNNotificationAction::actionWithIdentifier_title_options("ok"_ns, "OK"_ns, 0);
    // The string among the actions is filtered out, leaving one, and null intent identifiers are
    // accepted.
    Ref<UNNotificationCategory> category =
        UNNotificationCategory::categoryWithIdentifier_actions_intentIdentifiers_options(
            "cat"_ns, NSArray::arrayWithObjects({action.get(), "stray"_ns}), nullptr, 0);
    EXPECT_EQ(category->actions()->count(), 1u);
    // The same filtering applies to the set: the string is dropped and the category kept. Passing
    // null afterwards empties the set, and reading it still gives a set with a count of 0.
    center->setNotificationCategories(NSSet::setWithObjects({category.get(), "stray"_ns}));
    EXPECT_EQ(center->notificationCategories()->count(), 1u);
    center->setNotificationCategories(nullptr);
    EXPECT_EQ(center->notificationCategories()->count(), 0u);
}

} // namespace
