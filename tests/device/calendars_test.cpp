// The calendar store as scripts see it: access asked when the store is made
// from the project and on first need, one wrapper per calendar, events saved
// and found again, alarms and rules, reminders by state, and the calendar
// texts.
#include "device/calendars/PAVOEventStore.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNumber.h"
#include "project/SystemLog.h"

#include "support/device_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace calendars_test {

namespace fs = std::filesystem;
namespace cal = pavo::calendars;
using pavo::dispatch::RunLoop;

// Fixture for tests that work on real stores over the test's own data folder. Each test makes its
// store through the helper and keeps it, because wrapper identity is checked within one store.
class Calendars : public pavo_test::DeviceDataTest {
  protected:
    // The flags are positional, events first and reminders second, in the order of the
    // initializer's selector. A true flag asks for that access while the store is being made; a
    // false one leaves it unasked.
    static Ref<PAVOEventStore> store(bool events, bool reminders) {
        return PAVOEventStore::alloc()->initWithAuthorizationForEvent_andReminder(events, reminders);
    }
};

// Only the event flag is set, so the hub should know about calendars and nothing about reminders.
// The reminders answer is then set to deny before the first request, to show which calls depend on
// it.
TEST_F(Calendars, TheProjectsFlagsChooseWhichAccessIsAskedAtOnce) {
    auto &hub = pavo::hub::deviceHub();
    EXPECT_EQ(PAVOEventStore::classInitSelector(), SEL("initWithAuthorizationForEvent:andReminder:"));
    // One property for each of the two arguments in the selector above.
    EXPECT_EQ(PAVOEventStore::classInitArgsProperties()->count(), 2u);
    Ref<PAVOEventStore> s = store(true, false);
    EXPECT_EQ(hub.permissionStatus("calendars"), std::optional<std::string>("authorized"));
    // The status is optional: a permission nobody has asked for has no value at all, which differs
    // from a refused one.
    EXPECT_FALSE(hub.permissionStatus("reminders"));
    EXPECT_TRUE(s->authorizationForEvent());
    EXPECT_FALSE(s->authorizationForReminder());

    // Refused reminders: lookups that need both answer none.
    hub.setPermissionAnswer("reminders", "deny");
    EXPECT_FALSE(s->requestAccessForReminder());
    EXPECT_FALSE(s->authorizationForReminder());
    Ref<PAVOCalendar> c = s->defaultCalendarForNewEvents();
    ASSERT_TRUE(c);
    // The identifier belongs to a calendar that was just returned, so the empty answer comes from
    // the refused reminders and not from an unknown name.
    EXPECT_FALSE(s->calendarWithIdentifier(c->calendarIdentifier().get()));
    EXPECT_FALSE(s->createReminder());
    EXPECT_FALSE(s->calendarsForReminders());
}

// Wrappers are compared by address, not by content, so a lookup that built a second wrapper for
// the same calendar would fail here even if both read alike.
TEST_F(Calendars, EveryRoadToACalendarGivesTheSameWrapper) {
    Ref<PAVOEventStore> s = store(true, true);
    Ref<PAVOCalendar> made = s->defaultCalendarForNewEvents();
    Ref<NSArray> once = s->calendarsForEvents(), twice = s->calendarsForEvents();
    ASSERT_EQ(once->count(), 1u);
    EXPECT_EQ(once->objectAtIndex(0), twice->objectAtIndex(0));
    EXPECT_EQ(once->objectAtIndex(0), made.get());
    EXPECT_EQ(s->calendarWithIdentifier(made->calendarIdentifier().get()).get(), made.get());
    Ref<PAVOCalendar> fresh = s->createCalendarForReminders(0);
    fresh->setTitle("Errands"_ns.get());
    ASSERT_TRUE(fresh->save());
    // The list returns the very object that was created and saved, not a new wrapper around the
    // stored calendar.
    EXPECT_EQ(s->calendarsForReminders()->objectAtIndex(0), fresh.get());
    ASSERT_TRUE(fresh->remove());
    // The removed wrapper is still held and still gives its identifier, but the store no longer
    // resolves it.
    EXPECT_FALSE(s->PAVOCalendarFromEKCalendarIdentifier(fresh->calendarIdentifier().get()));
}

// Builds an event, saves it and reads it back by identifier. The identifier exists only after the
// save, so the lookup has to follow it.
TEST_F(Calendars, AnEventSavedIsFoundWithItsAlarmAndRule) {
    Ref<PAVOEventStore> s = store(true, true);
    Ref<PAVOEvent> e = s->createEvent();
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->eventIdentifier()); // not saved yet
    Ref<NSDate> start = NSDate::dateWithTimeIntervalSince1970(1790000000);
    e->setCalendar(s->defaultCalendarForNewEvents().get());
    e->setTitle("Planning"_ns.get());
    e->setStartDate(start.get());
    e->setEndDate(NSDate::dateWithTimeIntervalSince1970(1790003600).get());
    EXPECT_EQ(e->startDate()->timeIntervalSince1970(), 1790000000);
    Ref<PAVOAlarm> alarm = e->alarmWithRelativeOffset(-900);
    e->addAlarm(alarm.get());
    // The alarm is changed after it was added. The wrapper reads -600 at once, but the event keeps
    // the -900 it was given, as the saved copy shows below.
    alarm->setRelativeOffset(-600);
    EXPECT_EQ(alarm->relativeOffset(), -600);
    // Frequency 1 with interval 2 repeats every second week; the null end leaves the rule open, so
    // only the searched range limits the occurrences.
    Ref<PAVORecurrenceRule> rule = e->recurrenceWithFrequency_interval_end(1, 2, nullptr);
    EXPECT_EQ(rule->frequency(), 1);
    EXPECT_EQ(rule->interval(), 2);
    EXPECT_FALSE(rule->recurrenceEnd());
    e->addRecurrenceRule(rule.get());
    ASSERT_TRUE(e->saveIncludingFutureEvents(NO));

    Ref<PAVOEvent> found = s->eventWithIdentifier(e->eventIdentifier().get());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title()->utf8(), "Planning");
    EXPECT_EQ(found->calendar().get(), s->defaultCalendarForNewEvents().get());
    ASSERT_EQ(found->alarms()->count(), 1u);
    // Fifteen minutes before the start, in seconds: the value at the time of adding, not the later
    // -600.
    EXPECT_EQ(dynamic_cast<PAVOAlarm *>(found->alarms()->objectAtIndex(0))->relativeOffset(), -900);
    ASSERT_TRUE(found->hasRecurrenceRules());
    Ref<NSArray> rules = found->recurrenceRules();
    auto *r = dynamic_cast<PAVORecurrenceRule *>(rules->objectAtIndex(0));
    EXPECT_EQ(r->interval(), 2);
    EXPECT_EQ(found->compareStartDateWithEvent(e.get()), 0);
    // Every second week: the next occurrence is fourteen days on.
    Ref<NSArray> month = s->eventsInDateRange_endDate_inCalendars(start.get(),
                                                                  NSDate::dateWithTimeIntervalSince1970(1790000000 + 20 * 86400).get(),
                                                                  s->calendarsForEvents().get());
    // The range covers 20 days from the start: the occurrences on day 0 and day 14 fall inside it,
    // the one on day 28 does not.
    ASSERT_EQ(month->count(), 2u);
    // The hour of tolerance allows for a daylight saving change between the two occurrences, when
    // fourteen calendar days are not exactly 14 * 86400 seconds.
    EXPECT_NEAR(dynamic_cast<PAVOEvent *>(month->objectAtIndex(1))->startDate()->timeIntervalSince1970(),
                1790000000 + 14 * 86400, 3600);
    // An identifier that names nothing: an event without one, which cannot be saved.
    Ref<PAVOEvent> none = s->eventWithIdentifier("nothing"_ns.get());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->title());
    EXPECT_FALSE(none->saveIncludingFutureEvents(NO));
    // Unlike the event lookup, the item lookup answers null for an unknown identifier.
    EXPECT_FALSE(s->calendarItemWithIdentifier("nothing"_ns.get()));
    EXPECT_TRUE(found->removeIncludingFutureEvents(YES));
    // After removal the lookup again gives an event without content, so the missing title is the
    // sign to test, not a null pointer.
    EXPECT_FALSE(s->eventWithIdentifier(e->eventIdentifier().get())->title());
}

TEST_F(Calendars, RemindersWithStateZeroListCompletedOnesFirst) {
    Ref<PAVOEventStore> s = store(false, true);
    Ref<PAVOCalendar> c = s->defaultCalendarForNewReminders();
    for (int i = 0; i < 2; ++i) {
        Ref<PAVOReminder> r = s->createReminder();
        r->setCalendar(c.get());
        r->setTitle(i ? "done"_ns.get() : "todo"_ns.get());
        r->setCompleted(i == 1);
        ASSERT_TRUE(r->save());
    }
    // Null dates leave the range open on both sides, and state 0 takes reminders whether completed
    // or not.
    Ref<NSArray> all = s->remindersFromStartDate_endDate_completionState_inCalendars(nullptr, nullptr, 0,
                                                                                    s->calendarsForReminders().get());
    ASSERT_EQ(all->count(), 2u);
    EXPECT_EQ(dynamic_cast<PAVOReminder *>(all->objectAtIndex(0))->title()->utf8(), "done");
    // The test never sets a completion date; marking the reminder completed supplies it.
    EXPECT_TRUE(dynamic_cast<PAVOReminder *>(all->objectAtIndex(0))->completionDate());
    // State 2 keeps one of the two reminders, and null in place of the calendars does not empty
    // the result.
    EXPECT_EQ(s->remindersFromStartDate_endDate_completionState_inCalendars(nullptr, nullptr, 2, nullptr)->count(), 1u);
}

TEST_F(Calendars, TheCalendarTexts) {
    struct Case {
        NSInteger type;
        const char *text;
    };
    // Type 5 has no text and gives null; both sides turn null into "none" so that the comparison
    // never dereferences it.
    for (Case c : {Case{0, "Local"}, {1, "iCloud"}, {2, "Exchange"}, {3, "Subscription"}, {4, "Birthday"}, {5, nullptr}}) {
        Ref<NSString> t = PAVOCalendar::readableType(c.type);
        EXPECT_EQ(t ? t->utf8() : std::string("none"), c.text ? c.text : "none");
    }
    EXPECT_EQ(PAVOCalendar::readableEntityMask(1)->utf8(), "Event");
    EXPECT_EQ(PAVOCalendar::readableEntityMask(2)->utf8(), "Reminder");
    // 1 and 2 are separate bits; the mask with both set has no text of its own.
    EXPECT_FALSE(PAVOCalendar::readableEntityMask(3));

    fs::create_directories(data / "Calendars");
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the store is made.
    std::ofstream(data / "Calendars" / "feed.ics") << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nX-WR-CALNAME:Feed\r\n"
                                                      "X-PAVO-CALENDAR-TYPE:subscription\r\nX-PAVO-ENTITIES:VEVENT\r\n"
                                                      "END:VCALENDAR\r\n";
    Ref<PAVOEventStore> s = store(true, true);
    // The identifier is the file's name without its extension, while the title comes from
    // X-WR-CALNAME.
    Ref<PAVOCalendar> feed = s->calendarWithIdentifier("feed"_ns.get());
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->description()->utf8(), "<id:feed> <title:Feed> <type:Subscription> <entity:Event>");
    EXPECT_TRUE(feed->subscribed());
    EXPECT_FALSE(feed->allowsContentModifications());
    // The default calendar is never a read-only one.
    EXPECT_NE(s->defaultCalendarForNewEvents().get(), feed.get());
}

TEST_F(Calendars, SourcesTheRealItemsAndTheErrorTextsInTheSystemLog) {
    fs::create_directories(data / "Calendars");
    std::ofstream(data / "Calendars" / "feed.ics")
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
           "X-PAVO-CALENDAR-TYPE:subscription\r\nEND:VCALENDAR\r\n";
    Ref<PAVOEventStore> s = store(true, true);
    // The store's own sources: the local one, and the subscribed one of the feed.
    Ref<NSDictionary> local = s->EKSourceFromSourceType(pavo::calendars::kSourceTypeLocal);
    ASSERT_TRUE(local);
    EXPECT_EQ(dynamic_cast<NSString *>(local->objectForKey("title"_ns.get()))->utf8(), "Local");
    EXPECT_TRUE(s->EKSourceFromSourceType(pavo::calendars::kSourceTypeSubscribed));
    EXPECT_FALSE(s->EKSourceFromSourceType(pavo::calendars::kSourceTypeExchange));
    // A calendar is made in the source asked for.
    Ref<PAVOCalendar> subscribed = s->createCalendarForEvents(pavo::calendars::kSourceTypeSubscribed);
    EXPECT_EQ(subscribed->type(), pavo::calendars::kCalendarTypeSubscription);
    // Asking for a source that does not exist still returns a calendar object; the failure shows
    // only when it is saved.
    Ref<PAVOCalendar> nowhere = s->createCalendarForReminders(pavo::calendars::kSourceTypeExchange);
    EXPECT_FALSE(nowhere->save()) << "no Exchange source to save it in";

    // The platform item as its iCalendar text.
    Ref<PAVOEvent> e = s->createEvent();
    e->setTitle("Review"_ns.get());
    // The event has not been saved, so this text reflects the fields set so far.
    Ref<NSString> real = e->realEvent();
    ASSERT_TRUE(real);
    EXPECT_NE(real->utf8().find("BEGIN:VEVENT"), std::string::npos);
    EXPECT_NE(real->utf8().find("SUMMARY:Review"), std::string::npos);
    Ref<PAVOReminder> r = s->createReminder();
    ASSERT_TRUE(r->realReminder());
    EXPECT_NE(r->realReminder()->utf8().find("BEGIN:VTODO"), std::string::npos);
    // The placeholder for an unknown identifier has no platform item behind it, hence no text.
    EXPECT_FALSE(s->eventWithIdentifier("nothing"_ns.get())->realEvent());

    // The capture has to exist before the three calls, since it collects the lines they log. Whole
    // lines are compared, so wording and order both count.
    pavo::project::SystemLogCapture log;
    s->eventError("a"_ns.get());
    e->eventError("b"_ns.get());
    r->eventError("c"_ns.get());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Error occured: a", "Error occured creating event: b",
                                                     "Error occured creating reminder: c"}));
}

} // namespace calendars_test
