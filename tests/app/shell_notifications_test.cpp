// Local notifications while an app runs: scripts schedule and remove them
// through the application, and the application, the centre's delegate since
// launch, hands presentation, responses and the settings request to the
// script closures with their arguments.
#include "shell_fixture.h"

#include "platform/usernotifications/UNUserNotificationCenter.h"

#include <optional>
#include <sstream>

namespace shell_notifications_test {
using namespace shell_test;

using Texts = std::vector<std::string>;

// Generates assembly text for small application members that schedule or remove notifications,
// runs them inside the first-light program, and checks the outcome both at the notification centre
// and in the script's globals. Each test passes its members to runWith, triggers them by name with
// fire, and moves time on with advance so that triggers come due. The delegate closures copy their
// arguments into globals, which is how native code sees what a script received. The centre
// outlives a single test, so its state is reset in teardown.
const char *kSchedule =
    "scheduleNotification:title:delay:body:subtitle:badge:userInfo:threadIdentifier:actions:repeats:";

// An application member `name` that schedules notification `id` after
// `delay` (an assembly literal) with the user info {"k": "v-<id>"}, the
// thread "thread-<id>", badge 2 and the given actions (identifier, title).
std::string scheduler(const std::string &name, const std::string &id, const std::string &delay,
                      const std::vector<std::pair<std::string, std::string>> &actions, bool repeats = false) {
    // r0 is the parameter and the twenty temporaries are r1 to r20. Action maps start at r14, so
    // at most seven actions fit before ntemp has to grow.
    std::ostringstream s;
    s << ".function " << name << " nparam=1 ntemp=20\n  .map info\n    k \"v-" << id << "\"\n  .end\n";
    // Each action becomes a constant map a0, a1 and so on. Empty texts are written out as they
    // are, which lets a test send an action that lacks an identifier or a title.
    for (size_t i = 0; i < actions.size(); ++i)
        s << "  .map a" << i << "\n    identifier \"" << actions[i].first << "\"\n    title \""
          << actions[i].second << "\"\n  .end\n";
    // The call passes r2 to r14, thirteen values: the ObjC receiver, the target, the selector,
    // then ten arguments in r5 to r14, one for each colon of kSchedule. Adding or moving an
    // argument means changing the selector, the registers and the count together.
    s << "  LOADG r1, \"ObjC\"\n  LOADK r2, \"send\"\n  LOAD r1, r1, r2\n  LOADG r2, \"ObjC\"\n"
      << "  LOADG r3, \"app\"\n  LOADK r4, \"" << kSchedule << "\"\n  LOADK r5, \"" << id << "\"\n"
      << "  LOADK r6, \"Title\"\n  LOADK r7, " << delay << "\n  LOADK r8, \"Body\"\n  LOADK r9, \"Sub\"\n"
      << "  LOADK r10, 2\n  LOADK r11, @info\n  LOADK r12, \"thread-" << id << "\"\n"
      << "  LISTNEW r13, " << actions.size() << "\n";
    // The list's items must sit in the registers right after r13, where SETLIST picks them up.
    for (size_t i = 0; i < actions.size(); ++i)
        s << "  LOADK r" << 14 + i << ", @a" << i << "\n";
    if (!actions.empty()) s << "  SETLIST r13, " << actions.size() << "\n";
    // r14 held the first action until SETLIST stored it in the list, so the repeats flag may be
    // loaded into it only now.
    s << "  LOADK r14, " << (repeats ? "true" : "false") << "\n  CALL r1, r1, 13\n  RET0\n.end\n";
    return s.str();
}

// An application member that sends `selector`, with a List of the
// identifiers when `ids` is given.
std::string sender(const std::string &name, const std::string &selector,
                   const std::optional<std::vector<std::string>> &ids = std::nullopt) {
    std::ostringstream s;
    size_t n = ids ? ids->size() : 0;
    // The identifiers start at r6, so the frame grows with them: two identifiers give ntemp=8 and
    // use r6 and r7.
    s << ".function " << name << " nparam=1 ntemp=" << 6 + n << "\n"
      << "  LOADG r1, \"ObjC\"\n  LOADK r2, \"send\"\n  LOAD r1, r1, r2\n  LOADG r2, \"ObjC\"\n"
      << "  LOADG r3, \"app\"\n  LOADK r4, \"" << selector << "\"\n";
    // An empty vector still sends an empty List, while nullopt sends no argument at all, as a
    // selector without a colon requires.
    if (ids) {
        s << "  LISTNEW r5, " << n << "\n";
        for (size_t i = 0; i < n; ++i)
            s << "  LOADK r" << 6 + i << ", \"" << (*ids)[i] << "\"\n";
        if (n) s << "  SETLIST r5, " << n << "\n";
    }
    // Receiver, target and selector make three values; the List in r5 is the fourth.
    s << "  CALL r1, r1, " << (ids ? 4 : 3) << "\n  RET0\n.end\n";
    return s.str();
}

// The delegate closures keep their arguments in globals (the user info by its "k").
const char *kClosures = ".function WillPresentNotification nparam=3 ntemp=2\n"
                        "  STOREG r1, \"presentId\"\n  LOADK r3, \"k\"\n  LOADAT r4, r2, r3\n"
                        "  STOREG r4, \"presentInfo\"\n  RET0\n.end\n"
                        ".function DidReceiveNotification nparam=5 ntemp=2\n"
                        "  STOREG r1, \"responseId\"\n  LOADK r5, \"k\"\n  LOADAT r6, r2, r5\n"
                        "  STOREG r6, \"responseInfo\"\n  STOREG r3, \"responseThread\"\n"
                        "  STOREG r4, \"responseAction\"\n  RET0\n.end\n"
                        ".function OpenSettingsForNotification nparam=3 ntemp=0\n"
                        "  STOREG r1, \"settingsId\"\n  STOREG r2, \"settingsInfo\"\n  RET0\n.end\n";

class NotificationsTest : public ShellTest {
  protected:
    UNUserNotificationCenter *center() { return UNUserNotificationCenter::currentNotificationCenter(); }
    // The centre is reset first, while the fixture's application still exists, so no request,
    // category or delegate carries over into the next test.
    void TearDown() override {
        UNUserNotificationCenter::resetCurrentNotificationCenter();
        ShellTest::TearDown();
    }
    // Joins the delegate closures to the test's own members, so every program run this way can
    // receive the notification callbacks.
    void runWith(const std::string &appMembers) {
        run(packageDescription(vmcodeOf(firstLightProgram("", "", std::string(kClosures) + appMembers))));
        ASSERT_TRUE(app->runtimeInstance());
    }
    void fire(const char *event) { runtime_fire_event(app->runtimeInstance(), app, event, nullptr, 0); }
    std::string global(const char *name) const {
        brindle_value_t v = brindle_vm_getvalue(app->vm(), name, uint32_t(strlen(name)));
        // A global not yet set, or set to another type, gives a marker text, so comparing it fails
        // plainly instead of reading a string that is not there.
        if (!brindle_value_isstring(v)) return "<not a string>";
        return std::string(BRINDLE_AS_STRING(v)->s, BRINDLE_AS_STRING(v)->len);
    }
    // Identifiers in the order the centre holds them; the tests compare that order too.
    std::vector<std::string> pending() {
        std::vector<std::string> out;
        Ref<NSArray> all = center()->pendingNotificationRequests();
        for (NSUInteger i = 0; i < all->count(); ++i)
            out.push_back(dynamic_cast<UNNotificationRequest *>(all->objectAtIndex(i))->identifier()->utf8());
        return out;
    }
    // Flattens the categories into one list: a "category <id>" entry, followed by
    // "identifier=title" for each of its actions.
    std::vector<std::string> categoryActions() {
        std::vector<std::string> out;
        Ref<NSArray> all = center()->notificationCategories()->allObjects();
        for (NSUInteger i = 0; i < all->count(); ++i) {
            auto *c = dynamic_cast<UNNotificationCategory *>(all->objectAtIndex(i));
            out.push_back("category " + c->identifier()->utf8());
            for (NSUInteger j = 0; j < c->actions()->count(); ++j) {
                auto *a = dynamic_cast<UNNotificationAction *>(c->actions()->objectAtIndex(j));
                out.push_back(a->identifier()->utf8() + "=" + a->title()->utf8());
            }
        }
        return out;
    }
};

// The application is the centre's delegate from launch; a scheduled
// notification reaches the script when it fires, and the user's response after.
TEST_F(NotificationsTest, AScheduledNotificationReachesTheScriptWithItsArguments) {
    EXPECT_EQ(center()->delegate().get(), static_cast<NSObject *>(app.get()));
    runWith(scheduler("Schedule", "n1", "5", {{"yes", "Yes"}}));
    fire("Schedule");
    EXPECT_EQ(pending(), (Texts{"n1"}));
    Ref<UNNotificationRequest> r =
        dynamic_cast<UNNotificationRequest *>(center()->pendingNotificationRequests()->objectAtIndex(0));
    Ref<UNNotificationContent> content = r->content();
    EXPECT_EQ(content->title()->utf8() + "|" + content->body()->utf8() + "|" + content->subtitle()->utf8(),
              "Title|Body|Sub");
    EXPECT_EQ(content->categoryIdentifier()->utf8(), "notificationCategoryIdentifier");
    EXPECT_TRUE(content->sound());
    // Badge is 1, sound 2 and alert 4, which add up to 7.
    EXPECT_EQ(center()->authorizedOptions(), NSUInteger(7)) << "badge, sound and alert were asked for";

    // 4.5 and then 0.5 seconds reach the delay of 5 exactly, so the two checks bracket the moment
    // of firing.
    advance(4.5);
    EXPECT_NE(global("presentId"), "n1") << "not yet";
    advance(0.5);
    EXPECT_EQ(global("presentId"), "n1");
    EXPECT_EQ(global("presentInfo"), "v-n1");
    EXPECT_EQ(app->badgeNumber(), 2) << "presented with the badge";
    ASSERT_EQ(center()->deliveredNotifications()->count(), 1u);

    EXPECT_TRUE(center()->respondToNotificationWithIdentifier_actionIdentifier("n1"_ns, "yes"_ns));
    EXPECT_EQ(global("responseId") + "|" + global("responseInfo") + "|" + global("responseThread") + "|" +
                  global("responseAction"),
              "n1|v-n1|thread-n1|yes");

    // A tap answers the default action; settings from elsewhere give empty values.
    fire("Schedule");
    // The first n1 has already fired, so the same identifier can be scheduled again and comes due
    // after another five seconds.
    advance(5);
    center()->respondToNotificationWithIdentifier_actionIdentifier("n1"_ns, nullptr);
    EXPECT_EQ(global("responseAction"), UNNotificationDefaultActionIdentifier);
    center()->openSettingsForNotification(nullptr);
    EXPECT_EQ(global("settingsId"), "");
    // 12 is the length of "settingsInfo".
    brindle_value_t info = brindle_vm_getvalue(app->vm(), "settingsInfo", 12);
    EXPECT_TRUE(brindle_value_ismap(info));
}

// Only actions with both texts count; a later schedule with actions replaces
// the categories, one without leaves them.
TEST_F(NotificationsTest, ALaterScheduleWithActionsReplacesTheCategories) {
    // In First, the second action lacks an identifier and the fourth a title, so only yes and no
    // remain. Third sends an empty list, whereas Bare sends a list with nothing usable in it, and
    // the two must act differently.
    runWith(scheduler("First", "n1", "5", {{"yes", "Yes"}, {"", "Empty"}, {"no", "No"}, {"x", ""}}) +
            scheduler("Second", "n2", "5", {{"maybe", "Maybe"}}) + scheduler("Third", "n3", "5", {}) +
            scheduler("Bare", "n4", "5", {{"", ""}}));
    fire("First");
    EXPECT_EQ(categoryActions(), (Texts{"category notificationCategoryIdentifier", "yes=Yes", "no=No"}));
    fire("Second");
    EXPECT_EQ(categoryActions(), (Texts{"category notificationCategoryIdentifier", "maybe=Maybe"}));
    fire("Third");
    EXPECT_EQ(categoryActions(), (Texts{"category notificationCategoryIdentifier", "maybe=Maybe"}));
    fire("Bare");
    EXPECT_EQ(categoryActions(), (Texts{"category notificationCategoryIdentifier"}))
        << "no usable action: a category without actions";
    // Time has not advanced, so all four requests are still waiting, in the order they were
    // scheduled.
    EXPECT_EQ(pending(), (Texts{"n1", "n2", "n3", "n4"}));
}

TEST_F(NotificationsTest, RemovalsFromTheScriptReachTheCentre) {
    runWith(scheduler("First", "n1", "5", {}) + scheduler("Second", "n2", "10", {}) +
            scheduler("Third", "n3", "10", {}) +
            sender("RemovePending", "removePendingNotifications:", Texts{"n2", "none"}) +
            sender("RemoveDelivered", "removeDeliveredNotifications:", Texts{"n1"}) +
            sender("RemoveAllPending", "removeAllPendingNotifications") +
            sender("RemoveAllDelivered", "removeAllDeliveredNotifications"));
    fire("First");
    fire("Second");
    fire("Third");
    // "none" matches no request and is passed over; n2 goes and its neighbours stay.
    fire("RemovePending");
    EXPECT_EQ(pending(), (Texts{"n1", "n3"}));
    // Only n1 is due at five seconds; n3 has five more to run.
    advance(5);
    EXPECT_EQ(center()->deliveredNotifications()->count(), 1u);
    fire("RemoveDelivered");
    EXPECT_EQ(center()->deliveredNotifications()->count(), 0u);
    fire("RemoveAllPending");
    EXPECT_TRUE(pending().empty());
    // Goes well past the moment n3 was due, so a request that survived the removal would show up
    // as delivered.
    advance(10);
    EXPECT_EQ(center()->deliveredNotifications()->count(), 0u) << "n3 never fires";
    // Delivers n1 afresh so that the last removal has something to clear.
    fire("First");
    advance(5);
    fire("RemoveAllDelivered");
    EXPECT_EQ(center()->deliveredNotifications()->count(), 0u);
}

// A delay the centre cannot take schedules nothing and says so; a
// notification that fires after its app closed is still delivered, and no
// script runs.
TEST_F(NotificationsTest, ImpossibleDelaysAndClosedAppsAreHarmless) {
    // A time interval trigger needs a delay above zero, and at least 60 seconds when it repeats.
    // So 0 and a repeating 30 are refused, while 3600.0 repeating and a single 5 are accepted.
    runWith(scheduler("Zero", "z", "0", {}) + scheduler("Fast", "f", "30", {}, true) +
            scheduler("Later", "l", "5", {}) + scheduler("Hourly", "h", "3600.0", {}, true));
    fire("Zero");
    fire("Fast");
    EXPECT_TRUE(pending().empty());
    bool logged = false;
    for (const std::string &line : logLines())
        logged |= line.find("Notification \"f\" not scheduled") != std::string::npos;
    EXPECT_TRUE(logged);
    fire("Hourly");
    fire("Later");
    EXPECT_EQ(pending(), (Texts{"h", "l"}));
    app->closeApp(nullptr);
    // Lets work queued on the main queue finish before the state is checked.
    idle();
    ASSERT_FALSE(app->isRunning());
    // Brings l due; h still has most of its hour left, hence a single delivery.
    advance(5);
    EXPECT_EQ(center()->deliveredNotifications()->count(), 1u);
    // The centre still accepts the response with no machine behind the delegate; the settings
    // request after it has only to return.
    EXPECT_TRUE(center()->respondToNotificationWithIdentifier_actionIdentifier("l"_ns, nullptr));
    center()->openSettingsForNotification(nullptr);
}

} // namespace shell_notifications_test
