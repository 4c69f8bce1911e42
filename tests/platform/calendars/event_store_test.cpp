// The calendar store: events and reminders saved and read back (by ours and
// by Python's icalendar, and its files by ours), repeating events expanded
// across a change of summer time, single occurrences changed and removed,
// files changed on disk since they were read never overwritten, malformed
// files left alone, and access.
#include "platform/calendars/EventStore.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimeZone.h"

#include "support/device_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace event_store_test {

namespace fs = std::filesystem;
namespace cal = pavo::calendars;
using pavo::dispatch::RunLoop;

using pavo_test::readFile;
using pavo_test::writeFile;

// Hands one file to the Python script and returns what it printed. In "read" mode the tests search
// that output for JSON fields; in "write" mode they take empty output as success.
std::string peer(const std::string &mode, const fs::path &file) {
    return pavo_test::runPeer("tests/platform/calendars/ical_peer.py", mode, file);
}

// Seconds since 1970 of a UTC time.
double utc(int y, int mo, int d, int h, int mi = 0) {
    // The tm structure counts years from 1900 and months from 0, so May 2026 becomes 126 and 4.
    // timegm reads the fields as UTC whatever zone the process is in, where mktime would apply the
    // local one.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return double(timegm(&tm));
}

// The fixture has the same name as the class under test, so the store itself has to be written
// cal::EventStore throughout.
class EventStore : public pavo_test::DeviceDataTest {
  protected:
    void SetUp() override {
        // The base goes first because the folder set below is built from its data path.
        DeviceDataTest::SetUp();
        pavo::hub::deviceHub().setPermissionStatus("calendars", "authorized");
        pavo::hub::deviceHub().setPermissionStatus("reminders", "authorized");
        // A fixed zone makes local times the same on every machine. Berlin also has summer time,
        // which the repeating events need: 12:00 UTC on 4 May is written as 14:00+02:00.
        NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Europe/Berlin"_ns).get());
        folder = data / "Calendars";
    }
    void TearDown() override {
        DeviceDataTest::TearDown();
        NSTimeZone::setDefaultTimeZone(nullptr);
    }
    // Each call makes a separate store over the same folder, so a second call shows what really
    // reached the disk. A failure is noted without ending the test, and the caller then holds
    // null.
    std::shared_ptr<cal::EventStore> open() {
        std::string error;
        auto store = cal::EventStore::create(error);
        EXPECT_TRUE(store) << error;
        return store;
    }
    // Builds an event in memory only; nothing is on disk until the caller passes it to saveItem.
    // The end is the start plus minutes times 60, as times are in seconds.
    static cal::ItemRef event(cal::EventStore &store, const cal::CalendarRef &c, const std::string &title, double start,
                              double minutes) {
        cal::ItemRef e = store.newItem(cal::kEntityTypeEvent);
        e->setCalendarIdentifier(c->identifier);
        e->setText(ICAL_SUMMARY_PROPERTY, title);
        e->setTime(ICAL_DTSTART_PROPERTY, start);
        e->setTime(ICAL_DTEND_PROPERTY, start + minutes * 60);
        return e;
    }
    // Keeps the order the store returned, so comparing the result checks sorting as well as times.
    // Each item must have a start, since the value is read without a test.
    static std::vector<double> starts(const std::vector<cal::ItemRef> &items) {
        std::vector<double> out;
        for (const auto &i : items)
            out.push_back(*i->time(ICAL_DTSTART_PROPERTY));
        return out;
    }
    fs::path folder;
};

TEST_F(EventStore, AnEventSavedIsFoundByItsIdentifierAndItsDates) {
    auto store = open();
    cal::CalendarRef c = store->defaultCalendar(cal::kEntityTypeEvent);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "Calendar");
    // Semicolons and commas are separators in iCalendar text and must be escaped in the file; this
    // title shows that they come back unchanged.
    cal::ItemRef e = event(*store, c, "Review; with, punctuation", utc(2026, 5, 4, 12), 30);
    e->setText(ICAL_LOCATION_PROPERTY, "Room 4");
    // The alarm is relative to the start: -900 seconds is 15 minutes before it, and the Python
    // reader below reports the same number.
    e->setAlarms({cal::Alarm{std::nullopt, -900, 0}});
    cal::Error error;
    ASSERT_TRUE(store->saveItem(e, cal::kSpanThisEvent, error)) << error.text;

    // A new store has to read the file, so the checks below cannot be met by the object that was
    // just saved.
    auto again = open();
    cal::ItemRef found = again->item(e->uid());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->text(ICAL_SUMMARY_PROPERTY), "Review; with, punctuation");
    EXPECT_EQ(found->text(ICAL_LOCATION_PROPERTY), "Room 4");
    EXPECT_EQ(found->time(ICAL_DTSTART_PROPERTY), utc(2026, 5, 4, 12));
    EXPECT_EQ(found->time(ICAL_DTEND_PROPERTY), utc(2026, 5, 4, 12, 30));
    EXPECT_EQ(found->timeZone(), "Europe/Berlin");
    EXPECT_EQ(found->alarms(), (std::vector<cal::Alarm>{{std::nullopt, -900, 0}}));
    EXPECT_EQ(starts(again->events(utc(2026, 5, 4, 0), utc(2026, 5, 5, 0), {c->identifier})),
              std::vector<double>{utc(2026, 5, 4, 12)});
    EXPECT_TRUE(again->events(utc(2026, 5, 5, 0), utc(2026, 5, 6, 0), {c->identifier}).empty());
    // Outside the calendars asked for, nothing.
    EXPECT_TRUE(again->events(utc(2026, 5, 4, 0), utc(2026, 5, 5, 0), {}).empty());

    // A calendar's file is named after its identifier, which is how the test finds it.
    std::string read = peer("read", folder / (c->identifier + ".ics"));
    EXPECT_NE(read.find("\"calname\": \"Calendar\""), std::string::npos) << read;
    EXPECT_NE(read.find("\"start\": \"2026-05-04T14:00:00+02:00\""), std::string::npos) << read;
    EXPECT_NE(read.find("\"summary\": \"Review; with, punctuation\""), std::string::npos) << read;
    EXPECT_NE(read.find("\"alarms\": [-900]"), std::string::npos) << read;
}

TEST_F(EventStore, AWeeklyEventKeepsItsLocalTimeAcrossTheChangeToSummerTime) {
    fs::create_directories(folder);
    // The file must be in place before open(), since the store is expected to know it from its
    // first read.
    std::string out = peer("write", folder / "theirs.ics");
    ASSERT_TRUE(out.empty()) << out;
    auto store = open();
    ASSERT_TRUE(store->problems().empty());
    // The identifier is the file name without its extension; the title "Theirs" is a separate
    // thing.
    cal::CalendarRef c = store->calendar("theirs");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "Theirs");
    EXPECT_EQ(c->entities, cal::kEntityMaskEvent | cal::kEntityMaskReminder);
    // 09:00 in Berlin: 08:00 UTC in winter time, 07:00 UTC from 29 March on.
    auto all = store->events(utc(2026, 3, 1, 0), utc(2026, 5, 1, 0), {"theirs"});
    EXPECT_EQ(starts(all), (std::vector<double>{utc(2026, 3, 16, 8), utc(2026, 3, 23, 8), utc(2026, 3, 30, 7),
                                                utc(2026, 4, 6, 7)}));
    for (const auto &o : all) {
        EXPECT_EQ(*o->time(ICAL_DTEND_PROPERTY) - *o->time(ICAL_DTSTART_PROPERTY), 15 * 60);
        EXPECT_EQ(o->uid(), "weekly-standup@peer");
        // An occurrence that was not moved names its own start as the slot it fills in the series.
        EXPECT_EQ(o->occurrenceOf(), o->time(ICAL_DTSTART_PROPERTY));
    }
    // A range catching only the middle of the series.
    EXPECT_EQ(starts(store->events(utc(2026, 3, 29, 0), utc(2026, 4, 1, 0), {"theirs"})),
              std::vector<double>{utc(2026, 3, 30, 7)});
    // An occurrence that started before the range and still runs in it.
    EXPECT_EQ(starts(store->events(utc(2026, 3, 23, 8, 10), utc(2026, 3, 23, 9), {"theirs"})),
              std::vector<double>{utc(2026, 3, 23, 8)});
    // The 2 asks for open reminders only; with no bounds given, the due date does not limit the
    // result.
    auto todo = store->reminders(std::nullopt, std::nullopt, 2, {"theirs"});
    ASSERT_EQ(todo.size(), 1u);
    EXPECT_EQ(todo[0]->time(ICAL_DUE_PROPERTY), utc(2026, 4, 1, 17));
    EXPECT_EQ(todo[0]->text(ICAL_SUMMARY_PROPERTY), "File the report");
}

TEST_F(EventStore, OneOccurrenceChangedOrRemovedLeavesTheRestOfTheSeries) {
    auto store = open();
    cal::CalendarRef c = store->defaultCalendar(cal::kEntityTypeEvent);
    cal::ItemRef e = event(*store, c, "Daily", utc(2026, 6, 1, 7), 60);
    std::string why;
    // Five days from 1 June, each at 07:00 UTC, which is 09:00 in Berlin. The rule is dereferenced
    // at once, so the text has to be one that parses.
    e->setRules({*cal::RecurrenceRule::fromText("FREQ=DAILY;COUNT=5", why)});
    cal::Error error;
    ASSERT_TRUE(store->saveItem(e, cal::kSpanThisEvent, error)) << error.text;
    // The query runs afresh on each call, so an index below refers to the series as it stands
    // after the latest change.
    auto range = [&] { return store->events(utc(2026, 6, 1, 0), utc(2026, 7, 1, 0), {c->identifier}); };
    ASSERT_EQ(range().size(), 5u);

    // The third alone moves an hour later: a detached occurrence.
    cal::ItemRef third = range()[2];
    third->setTime(ICAL_DTSTART_PROPERTY, utc(2026, 6, 3, 8));
    third->setTime(ICAL_DTEND_PROPERTY, utc(2026, 6, 3, 9));
    ASSERT_TRUE(store->saveItem(third, cal::kSpanThisEvent, error)) << error.text;
    // There are still five: the moved occurrence takes the place of the one at 07:00 on 3 June
    // instead of adding to it.
    EXPECT_EQ(starts(range()), (std::vector<double>{utc(2026, 6, 1, 7), utc(2026, 6, 2, 7), utc(2026, 6, 3, 8),
                                                    utc(2026, 6, 4, 7), utc(2026, 6, 5, 7)}));
    EXPECT_TRUE(range()[2]->isDetached());

    // The second alone goes: an exception date.
    ASSERT_TRUE(store->removeItem(range()[1], cal::kSpanThisEvent, error)) << error.text;
    EXPECT_EQ(range().size(), 4u);
    std::string read = peer("read", folder / (c->identifier + ".ics"));
    // Both entries name the original slot, 09:00 local time. For the moved occurrence that is not
    // its new start, 10:00; the slot is what ties it to the series.
    EXPECT_NE(read.find("\"exdates\": [\"2026-06-02T09:00:00+02:00\"]"), std::string::npos) << read;
    EXPECT_NE(read.find("\"recurrence_id\": \"2026-06-03T09:00:00+02:00\""), std::string::npos) << read;

    // The fourth and later: the series ends before it.
    ASSERT_TRUE(store->removeItem(range()[2], cal::kSpanFutureEvents, error)) << error.text;
    EXPECT_EQ(starts(range()), (std::vector<double>{utc(2026, 6, 1, 7), utc(2026, 6, 3, 8)}));

    // From the first on: all of it.
    ASSERT_TRUE(store->removeItem(range()[0], cal::kSpanFutureEvents, error)) << error.text;
    EXPECT_TRUE(range().empty());
    // Nothing of the series is left, so its identifier finds nothing either, and the detached
    // occurrence has gone with it.
    EXPECT_FALSE(store->item(e->uid()));
}

TEST_F(EventStore, AChangeOnDiskSinceTheReadFailsTheSave) {
    auto store = open();
    cal::CalendarRef c = store->defaultCalendar(cal::kEntityTypeEvent);
    cal::ItemRef e = event(*store, c, "Mine", utc(2026, 2, 2, 10), 60);
    cal::Error error;
    ASSERT_TRUE(store->saveItem(e, cal::kSpanThisEvent, error));
    fs::path file = folder / (c->identifier + ".ics");

    // This second store reads the same file and saves to it, so the first store's knowledge of the
    // file is out of date until it is told.
    auto other = open();
    cal::ItemRef theirs = other->item(e->uid());
    theirs->setText(ICAL_SUMMARY_PROPERTY, "Theirs");
    ASSERT_TRUE(other->saveItem(theirs, cal::kSpanThisEvent, error)) << error.text;
    // The news between stores travels over the main run loop; without this run the first store
    // would not have taken up the change yet.
    RunLoop::main().runUntilIdle();
    // The other store's save reached this one as a change from outside...
    EXPECT_EQ(store->item(e->uid())->text(ICAL_SUMMARY_PROPERTY), "Theirs");

    // ...but a person editing the file by hand is only seen on a rescan.
    std::string edited = readFile(file);
    // The line goes in just before the calendar's end, which keeps the file valid: the save must
    // fail because the file changed, not because it cannot be read.
    edited.insert(edited.find("END:VCALENDAR"), "X-HAND-EDIT:yes\r\n");
    writeFile(file, edited);
    e->setText(ICAL_SUMMARY_PROPERTY, "Mine again");
    EXPECT_FALSE(store->saveItem(e, cal::kSpanThisEvent, error));
    EXPECT_EQ(error.code, cal::kErrorConflict);
    EXPECT_NE(error.text.find("changed on disk since it was read"), std::string::npos) << error.text;
    // The refused save left the file byte for byte as the person wrote it. Removing an item, tried
    // next, is held to the same check.
    EXPECT_EQ(readFile(file), edited);
    EXPECT_FALSE(store->removeItem(store->item(e->uid()), cal::kSpanThisEvent, error));
    EXPECT_EQ(error.code, cal::kErrorConflict);
    store->reset();
    // After reset() has read the file again, the very same item can be saved, and the line added
    // by hand survives the rewrite.
    ASSERT_TRUE(store->saveItem(e, cal::kSpanThisEvent, error)) << error.text;
    EXPECT_NE(readFile(file).find("X-HAND-EDIT:yes"), std::string::npos);
}

TEST_F(EventStore, AMalformedFileIsReportedAndNeverWritten) {
    fs::create_directories(folder);
    // The structure is sound and only the start time is impossible, with month 13 and day 45, so
    // it is a bad value that gets the file refused.
    const std::string broken = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:x\r\n"
                               "DTSTART:2026-13-45T99\r\nSUMMARY:Broken\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    writeFile(folder / "broken.ics", broken);
    writeFile(folder / "empty.ics", "");
    writeFile(folder / "bad name.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
    auto store = open();
    ASSERT_EQ(store->problems().size(), 3u);
    // Keyed by file name, so the test does not depend on the order in which the folder was read.
    std::map<std::string, std::string> problems;
    for (const auto &p : store->problems())
        problems[p.file] = p.message;
    EXPECT_NE(problems["broken.ics"].find("libical cannot read it"), std::string::npos) << problems["broken.ics"];
    EXPECT_EQ(problems["empty.ics"], "it holds no VCALENDAR");
    EXPECT_EQ(problems["bad name.ics"], "the name is no calendar identifier");
    EXPECT_FALSE(store->calendar("broken"));
    // A calendar of that identifier cannot be made over it either.
    auto c = store->newCalendar(cal::kEntityTypeEvent);
    // Setting the identifier by hand aims the save at broken.ics. The unreadable file still holds
    // its name, so the answer is a conflict and not an overwrite.
    c->identifier = "broken";
    cal::Error error;
    EXPECT_FALSE(store->saveCalendar(c, error));
    EXPECT_EQ(error.code, cal::kErrorConflict);
    EXPECT_EQ(readFile(folder / "broken.ics"), broken);
}

TEST_F(EventStore, RemindersByStateCompletedFirst) {
    auto store = open();
    cal::CalendarRef c = store->defaultCalendar(cal::kEntityTypeReminder);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->entities, cal::kEntityMaskReminder);
    cal::Error error;
    // Here due is a day of January 2026, not a time: 5 means 09:00 in Berlin on 5 January, which
    // is 08:00 UTC.
    auto make = [&](const std::string &title, double due, bool done) {
        cal::ItemRef r = store->newItem(cal::kEntityTypeReminder);
        r->setCalendarIdentifier(c->identifier);
        r->setText(ICAL_SUMMARY_PROPERTY, title);
        r->setComponents(ICAL_DUE_PROPERTY, cal::DateComponents{2026, 1, int(due), 9, 0, 0, "Europe/Berlin"});
        if (done) {
            r->setCompleted(true);
            // The completion time is set explicitly to noon UTC of the due day, so the queries by
            // date do not depend on when the test runs.
            r->setTime(ICAL_COMPLETED_PROPERTY, utc(2026, 1, int(due), 12));
        }
        EXPECT_TRUE(store->saveItem(r, cal::kSpanThisEvent, error)) << error.text;
    };
    make("open early", 5, false);
    make("done", 6, true);
    make("open late", 20, false);
    auto titles = [](const std::vector<cal::ItemRef> &items) {
        std::vector<std::string> out;
        for (const auto &i : items)
            out.push_back(*i->text(ICAL_SUMMARY_PROPERTY));
        return out;
    };
    std::set<std::string> ids{c->identifier};
    // State 0 takes open and completed alike. "done" is due on the 6th and still precedes "open
    // early" of the 5th, because completed ones come first; "open late" on the 20th is past the
    // range.
    EXPECT_EQ(titles(store->reminders(utc(2026, 1, 1, 0), utc(2026, 1, 10, 0), 0, ids)),
              (std::vector<std::string>{"done", "open early"}));
    EXPECT_EQ(titles(store->reminders(std::nullopt, std::nullopt, 2, ids)),
              (std::vector<std::string>{"open early", "open late"}));
    // State 1 takes completed reminders only, and a range may have just one bound.
    EXPECT_EQ(titles(store->reminders(utc(2026, 1, 6, 0), std::nullopt, 1, ids)), (std::vector<std::string>{"done"}));
    auto due = store->reminders(std::nullopt, std::nullopt, 2, ids)[0]->components(ICAL_DUE_PROPERTY);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->hour, 9);
    EXPECT_EQ(due->timeZone, "Europe/Berlin");
}

TEST_F(EventStore, RefusedAccessSavesNothing) {
    // The reset takes back the access that SetUp granted. The scripted answer is used only when
    // access is asked for, so the status stays undetermined until then.
    pavo::hub::deviceHub().reset();
    pavo::hub::deviceHub().setPermissionAnswer("calendars", "deny");
    EXPECT_EQ(cal::EventStore::authorizationStatus(cal::kEntityTypeEvent), cal::kNotDetermined);
    EXPECT_FALSE(cal::EventStore::requestAccess(cal::kEntityTypeEvent));
    EXPECT_EQ(cal::EventStore::authorizationStatus(cal::kEntityTypeEvent), cal::kDenied);
    EXPECT_TRUE(cal::EventStore::requestAccess(cal::kEntityTypeReminder)); // asked apart: allowed
    auto store = open();
    auto c = store->newCalendar(cal::kEntityTypeEvent);
    cal::Error error;
    // Saving a calendar succeeds even though access to events was denied. It has to exist, so that
    // the item's failure below can only come from the missing access.
    ASSERT_TRUE(store->saveCalendar(c, error));
    cal::ItemRef e = event(*store, c, "x", utc(2026, 1, 1, 0), 10);
    EXPECT_FALSE(store->saveItem(e, cal::kSpanThisEvent, error));
    EXPECT_EQ(error.code, cal::kErrorNoAccess);
}

TEST_F(EventStore, TheDeviceAddsACalendarAndTheStoreHearsOfIt) {
    auto store = open();
    int heard = 0;
    store->addListener([&] { ++heard; });
    ASSERT_TRUE(peer("write", data / "incoming.ics").empty());
    std::string error;
    // The file lies outside the calendar folder and comes in through the device hub, so the
    // listener is called from the run loop and not from this command.
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample calendars add=" + (data / "incoming.ics").string(), error));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard, 1);
    auto calendars = store->calendars(cal::kEntityTypeEvent);
    ASSERT_EQ(calendars.size(), 1u);
    EXPECT_EQ(calendars[0]->title, "Theirs");
    // The range ends with March, so of the four weekly occurrences the ones on 16, 23 and 30 March
    // count and 6 April does not.
    EXPECT_EQ(store->events(utc(2026, 3, 1, 0), utc(2026, 4, 1, 0), {calendars[0]->identifier}).size(), 3u);
}

// A calendar file given to the device before the app opens its store is
// added when the store is made, once, however many stores are made.
TEST_F(EventStore, ACalendarGivenBeforeTheStoreIsMadeIsAddedOnce) {
    ASSERT_TRUE(peer("write", data / "early.ics").empty());
    std::string error;
    ASSERT_TRUE(
        pavo::hub::deviceHub().command("sample calendars add=" + (data / "early.ics").string(), error));
    // The loop runs while no store exists yet, so the file has to be kept for the first store that
    // opens.
    RunLoop::main().runUntilIdle();
    auto store = open();
    auto calendars = store->calendars(cal::kEntityTypeEvent);
    ASSERT_EQ(calendars.size(), 1u);
    EXPECT_EQ(calendars[0]->title, "Theirs");
    auto other = open();
    RunLoop::main().runUntilIdle();
    // Reading the folder again must not add the file a second time, in this store or in the other.
    store->reset();
    EXPECT_EQ(other->calendars(cal::kEntityTypeEvent).size(), 1u);
    EXPECT_EQ(store->calendars(cal::kEntityTypeEvent).size(), 1u);
}

// Calendars are made in the source asked for; the sources are the store's own.
TEST_F(EventStore, ACalendarIsMadeInTheSourceAskedFor) {
    auto store = open();
    auto types = [&] {
        std::vector<int> out;
        for (const cal::Source &s : store->sources())
            out.push_back(s.type);
        return out;
    };
    EXPECT_EQ(types(), std::vector<int>{cal::kSourceTypeLocal});
    writeFile(folder / "subscribed.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
                                         "X-PAVO-CALENDAR-TYPE:subscription\r\nEND:VCALENDAR\r\n");
    // The file was written behind the store's back, so it has to read the folder again. The
    // subscribed source is listed only once a calendar of that type is there.
    store->reset();
    EXPECT_EQ(types(), (std::vector<int>{cal::kSourceTypeLocal, cal::kSourceTypeSubscribed}));
    auto local = store->newCalendar(cal::kEntityTypeEvent, cal::kSourceTypeLocal);
    EXPECT_TRUE(local->hasSource);
    EXPECT_EQ(local->type, cal::kCalendarTypeLocal);
    auto subscribed = store->newCalendar(cal::kEntityTypeEvent, cal::kSourceTypeSubscribed);
    EXPECT_EQ(subscribed->type, cal::kCalendarTypeSubscription);
    // No CalDAV source here: a calendar without one, which cannot be saved.
    auto nowhere = store->newCalendar(cal::kEntityTypeEvent, cal::kSourceTypeCalDAV);
    // The answer is a calendar without a source and not null, so the refusal comes when it is
    // saved.
    EXPECT_FALSE(nowhere->hasSource);
    cal::Error error;
    EXPECT_FALSE(store->saveCalendar(nowhere, error));
    EXPECT_EQ(error.text, "The calendar has no source.");
    EXPECT_TRUE(store->saveCalendar(local, error)) << error.text;
}

// A file past any limit is refused whole, naming the line that went past.
TEST(CalendarText, AFilePastALimitIsRefusedNamingTheLine) {
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n";
    std::string deep = head, many = head, lines = head;
    for (int i = 0; i <= cal::kMaxCalendarNesting; ++i)
        deep += "BEGIN:VEVENT\r\n";
    for (size_t i = 0; i < cal::kMaxCalendarComponents; ++i)
        many += "BEGIN:VTODO\r\nEND:VTODO\r\n";
    // The three lines of the head count as well, so the limit is passed at line N + 1, before the
    // text ends.
    for (size_t i = 0; i < cal::kMaxCalendarLines; ++i)
        lines += "X-A:1\r\n";
    struct Case {
        std::string text, error;
    };
    // Each error is the start of the expected message. In the folded case both halves are below
    // the limit; only the joined line exceeds it, and the line named is the one where it began.
    const Case cases[] = {
        {std::string(cal::kMaxCalendarFileBytes + 1, 'x'), "line 1: the file has 33554433 bytes"},
        {head + "X-LONG:" + std::string(cal::kMaxCalendarLineBytes, 'a') + "\r\n",
         "line 4: a content line longer"},
        {head + "X-LONG:" + std::string(cal::kMaxCalendarLineBytes / 2, 'a') + "\r\n " +
             std::string(cal::kMaxCalendarLineBytes / 2, 'b') + "\r\n",
         "line 4: a content line longer"},
        {deep, "line 11: components nested more than 8 deep"},
        {many, "line " + std::to_string(2 * cal::kMaxCalendarComponents + 2) + ": more than " +
                   std::to_string(cal::kMaxCalendarComponents) + " components"},
        {lines, "line " + std::to_string(cal::kMaxCalendarLines + 1) + ": more than " +
                    std::to_string(cal::kMaxCalendarLines) + " content lines"},
        {"BEGIN:VEVENT\r\nEND:VEVENT\r\n", "it holds no VCALENDAR"},
    };
    for (const Case &c : cases) {
        std::string why;
        icalcomponent *root = cal::parseCalendarText(c.text, why);
        EXPECT_FALSE(root) << c.error;
        // The caller owns a parsed tree, so one that was returned against expectation is freed
        // here too.
        if (root) icalcomponent_free(root);
        EXPECT_EQ(why.substr(0, c.error.size()), c.error);
    }
    std::string why;
    // The same head, merely closed, parses. This shows that the refusals above come from the
    // limits and not from the head.
    icalcomponent *root = cal::parseCalendarText(head + "END:VCALENDAR\r\n", why);
    EXPECT_TRUE(root) << why;
    if (root) icalcomponent_free(root);
}

// Many repeating series share one budget of occurrences per query, and the
// detached occurrences of each series are still left out.
TEST_F(EventStore, ManyRepeatingSeriesShareOneBudget) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nX-PAVO-ENTITIES:VEVENT\r\n";
    for (int i = 0; i < 200; ++i)
        text += "BEGIN:VEVENT\r\nUID:s" + std::to_string(i) +
                "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20000101T000000Z\r\nDTEND:20000101T000001Z\r\n"
                "RRULE:FREQ=MINUTELY\r\nEND:VEVENT\r\n";
    // The second occurrence of s0, due at 00:01:00, is moved to 00:01:30 and stays inside the
    // range queried first.
    text += "BEGIN:VEVENT\r\nUID:s0\r\nDTSTAMP:20260101T000000Z\r\nRECURRENCE-ID:20000101T000100Z\r\n"
            "DTSTART:20000101T000130Z\r\nDTEND:20000101T000131Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    fs::create_directories(folder);
    writeFile(folder / "busy.ics", text);
    auto store = open();
    // Each series alone would be cut at the budget; all of them together stop there too.
    auto found = store->events(utc(2000, 1, 1, 0), utc(2000, 1, 1, 0, 3), {"busy"});
    EXPECT_EQ(found.size(), 200u * 3 - 1 + 1); // three minutes of each, s0's second one moved
    // The rules have no end, so there are occurrences on that day. Reaching it takes about 15.8
    // million minutes for each series, some 3 billion for all 200, and the query gives up and
    // returns nothing.
    auto late = store->events(utc(2030, 1, 1, 0), utc(2030, 1, 2, 0), {"busy"});
    EXPECT_TRUE(late.empty()) << "the budget ends the search long before 2030";
}

TEST(RecurrenceRules, TextRoundTrips) {
    std::string why;
    const char *texts[] = {"FREQ=WEEKLY;INTERVAL=2", "FREQ=MONTHLY;COUNT=3;BYDAY=-1FR",
                           "FREQ=YEARLY;UNTIL=20300101T000000Z;BYMONTH=3,10", "FREQ=DAILY;BYSETPOS=1,-1"};
    for (const char *t : texts) {
        auto rule = cal::RecurrenceRule::fromText(t, why);
        ASSERT_TRUE(rule) << t << why;
        auto again = cal::RecurrenceRule::fromText(rule->text(), why);
        ASSERT_TRUE(again) << rule->text();
        // The parsed rules are compared and not their texts, since the text written back may order
        // or spell its parts differently.
        EXPECT_EQ(*again, *rule) << t << " -> " << rule->text();
    }
    auto last = cal::RecurrenceRule::fromText("FREQ=MONTHLY;BYDAY=-1FR", why);
    ASSERT_EQ(last->daysOfTheWeek.size(), 1u);
    // Days count from Sunday as 1, which makes Friday 6; week -1 is the last one in the month.
    EXPECT_EQ(last->daysOfTheWeek[0].dayOfTheWeek, 6);
    EXPECT_EQ(last->daysOfTheWeek[0].weekNumber, -1);
    EXPECT_FALSE(cal::RecurrenceRule::fromText("FREQ=SOMETIMES", why));
    // HOURLY is a valid iCalendar frequency, but this rule type does not take it. That is apart
    // from expanding a file's events, where the test above uses MINUTELY.
    EXPECT_FALSE(cal::RecurrenceRule::fromText("FREQ=HOURLY", why));
}

} // namespace event_store_test
