/*
 * Presents iCalendar events, reminders, calendars, alarms and recurrence rules as objects of an
 * Objective-C style runtime. Events and reminders share one base that holds an item and a store:
 * getters convert the item's values to Foundation objects on each call, and setters write straight
 * back to the item. Alarms and rules travel as copies, so editing one changes an item only once it
 * is handed to an add or set method. Edits are submitted to the event store by the save and remove
 * methods, which return NO when no store is available.
 */
#include "device/calendars/PAVOCalendarItems.h"

#include "device/calendars/PAVOEventStore.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "project/SystemLog.h"

#include <libical/ical.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

// PAVOCalendarItem is the protocol that registerShared attaches to both PAVOEvent and
// PAVOReminder, the two classes built on PAVOCalendarItemWrapper.
PAVO_OBJC_REGISTER_PROTOCOL(PAVOCalendarItem)
PAVO_OBJC_REGISTER(PAVOEvent)
PAVO_OBJC_REGISTER(PAVOReminder)
PAVO_OBJC_REGISTER(PAVOCalendar)
PAVO_OBJC_REGISTER(PAVOAlarm)
PAVO_OBJC_REGISTER(PAVORecurrenceRule)

namespace cal = pavo::calendars;

namespace calendar_items_ops {

// Builds a new formatter on each call. The dateFormatter class methods of events, alarms and rules
// each keep their own result, so changing one class's formatter leaves the other two alone. The
// pattern writes a date like 2024-05-01 09:30:00 +0200.
Ref<NSDateFormatter> formatter() {
    Ref<NSDateFormatter> f = NSDateFormatter::alloc();
    f->init();
    f->setDateFormat("yyyy-MM-dd HH:mm:ss Z"_ns);
    return f;
}

// The test is on the optional, not on its content: a missing value becomes nil, while a value that
// is present but empty becomes an empty string. hasNotes depends on this difference.
Ref<NSString> textOrNil(const std::optional<std::string> &s) {
    return s ? NSString::fromUTF8(*s) : nullptr;
}

// Seconds since 1970 in, date out. A present 0 yields the 1970 epoch date rather than nil, because
// only a missing value counts as absent.
Ref<NSDate> dateOrNil(const std::optional<double> &t) {
    return t ? NSDate::dateWithTimeIntervalSince1970(*t) : nullptr;
}

// Elements that are not numbers are skipped, so the result can be shorter than the input. A null
// array gives an empty vector. Values are not range checked here, unlike in days().
std::vector<int> numbers(NSArray *array) {
    std::vector<int> out;
    for (NSUInteger i = 0; array && i < array->count(); ++i)
        if (auto *n = dynamic_cast<NSNumber *>(array->objectAtIndex(i))) out.push_back(n->intValue());
    return out;
}

// Inverse of numbers(). An empty vector gives an empty array, never nil, so callers of the rule
// getters can iterate without a null check.
Ref<NSArray> arrayOf(const std::vector<int> &values) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (int v : values)
        out->addObject(NSNumber::numberWithInt(v).get());
    return out;
}

// Accepts two forms of weekday: a plain number, meaning no particular week, or a dictionary with
// dayOfTheWeek and an optional weekNumber, the same shape PAVORecurrenceRule::daysOfTheWeek
// returns. For example, the input 2, {dayOfTheWeek: 6, weekNumber: -1}, 9 becomes {2, 0}, {6, -1},
// and the 9 is dropped by the filter at the end.
std::vector<cal::DayOfWeek> days(NSArray *array) {
    std::vector<cal::DayOfWeek> out;
    for (NSUInteger i = 0; array && i < array->count(); ++i) {
        NSObject *o = array->objectAtIndex(i);
        if (auto *n = dynamic_cast<NSNumber *>(o)) {
            out.push_back({n->intValue(), 0});
        } else if (auto *d = dynamic_cast<NSDictionary *>(o)) {
            // Sending a message to a missing key is avoided by the casts: a null or non-number
            // entry gives a null pointer. Without a day the whole entry is skipped; without a week
            // the week number falls back to 0.
            auto *day = dynamic_cast<NSNumber *>(d->objectForKey("dayOfTheWeek"_ns.get()));
            auto *week = dynamic_cast<NSNumber *>(d->objectForKey("weekNumber"_ns.get()));
            if (day) out.push_back({day->intValue(), week ? week->intValue() : 0});
        }
    }
    // One filter after the loop covers both input forms, so the stored weekdays lie between 1 and
    // 7 whichever way they were given.
    std::erase_if(out, [](const cal::DayOfWeek &d) { return d.dayOfTheWeek < 1 || d.dayOfTheWeek > 7; });
    return out;
}

// A recurrence ends either at a date or after a count, and the type of the object decides which. A
// null pointer fails both casts and yields nullopt, meaning no end.
std::optional<cal::RecurrenceEnd> endOf(NSObject *end) {
    if (auto *d = dynamic_cast<NSDate *>(end)) return cal::RecurrenceEnd{d->timeIntervalSince1970(), 0};
    // Only a positive count is an end: 10 gives ten occurrences, while 0 or -3 falls through to
    // nullopt. The check also keeps a negative number from turning into a huge unsigned count.
    if (auto *n = dynamic_cast<NSNumber *>(end); n && n->intValue() > 0)
        return cal::RecurrenceEnd{std::nullopt, unsigned(n->intValue())};
    return std::nullopt;
}

// Nil stands for a property that is absent, so the reminder getters can tell it from a date that
// is present.
Ref<NSDateComponents> componentsOf(const std::optional<cal::DateComponents> &c) {
    if (!c) return nullptr;
    Ref<NSDateComponents> out = NSDateComponents::alloc();
    out->init();
    out->setYear(c->year);
    out->setMonth(c->month);
    out->setDay(c->day);
    // The hour decides whether the value has a time of day. Without it the three time fields stay
    // unset and the result is a plain date; with it, a missing minute or second is filled in as 0.
    if (c->hour) {
        out->setHour(*c->hour);
        out->setMinute(c->minute.value_or(0));
        out->setSecond(c->second.value_or(0));
    }
    return out;
}

// Counterpart of componentsOf for the setters. Year, month and day are all required: if one is
// undefined, or the object is null, the result is nullopt and the setter passes that on as no
// value.
std::optional<cal::DateComponents> componentsFrom(NSDateComponents *c) {
    if (!c || c->year() == NSDateComponentUndefined || c->month() == NSDateComponentUndefined ||
        c->day() == NSDateComponentUndefined)
        return std::nullopt;
    cal::DateComponents out{int(c->year()), int(c->month()), int(c->day()), {}, {}, {}, {}};
    // An undefined hour makes this a date without a time, and then minute, second and time zone
    // are ignored even if set. With hour 9 and an undefined minute and second, the result is
    // 9:00:00. The zone is carried as its name, not as an offset.
    if (c->hour() != NSDateComponentUndefined) {
        out.hour = int(c->hour());
        out.minute = c->minute() == NSDateComponentUndefined ? 0 : int(c->minute());
        out.second = c->second() == NSDateComponentUndefined ? 0 : int(c->second());
        if (NSTimeZone *zone = c->timeZone()) out.timeZone = zone->name()->utf8();
    }
    return out;
}

} // namespace calendar_items_ops

using namespace calendar_items_ops;

// ---- shared item members ----

std::vector<pavo::objc::ExposedMember> PAVOCalendarItemWrapper::sharedMembers() {
    // Names the members that events and reminders have in common; both registerClass methods
    // append their own names to this list before exposing it. The last entry pairs the long
    // selector with a shorter second name, and its two adjacent literals join into the same
    // selector that registerShared binds.
    return {"addAlarm:",
            "removeAlarm:",
            "addRecurrenceRule:",
            "removeRecurrenceRule:",
            "calendarItemIdentifier",
            "calendarItemExternalIdentifier",
            "calendar",
            "title",
            "location",
            "creationDate",
            "lastModifiedDate",
            "timeZone",
            "URL",
            "hasNotes",
            "notes",
            "hasAttendees",
            "attendees",
            "hasAlarms",
            "alarms",
            "hasRecurrenceRules",
            "recurrenceRules",
            "alarmWithAbsoluteDate:",
            "alarmWithRelativeOffset:",
            "recurrenceWithFrequency:interval:end:",
            {"recurrenceWithFrequency:interval:daysOfTheWeek:daysOfTheMonth:monthsOfTheYear:weeksOfTheYear:"
             "daysOfTheYear:setPositions:end:",
             "recurrenceWithFrequencyAndDays"}};
}

// T must derive from PAVOCalendarItemWrapper, since the bound member pointers belong to that base.
// The template is defined in this source file, and both uses, in the registerClass methods of
// PAVOEvent and PAVOReminder, are here too; a use from another file would need an instantiation.
template <class T> void PAVOCalendarItemWrapper::registerShared(pavo::objc::ClassBuilder<T> &b) {
    using W = PAVOCalendarItemWrapper;
    // The attribute strings follow the Objective-C property encoding: C is copy, & is retain and N
    // is nonatomic. Each name bound here also appears in sharedMembers, and the two lists have to
    // be changed together.
    b.method("addAlarm:", &W::addAlarm)
        .method("removeAlarm:", &W::removeAlarm)
        .method("addRecurrenceRule:", &W::addRecurrenceRule)
        .method("removeRecurrenceRule:", &W::removeRecurrenceRule)
        .readonlyProperty("calendarItemIdentifier", &W::calendarItemIdentifier, "N")
        .readonlyProperty("calendarItemExternalIdentifier", &W::calendarItemExternalIdentifier, "N")
        .property("calendar", &W::calendar, &W::setCalendar, "&,N")
        .property("title", &W::title, &W::setTitle, "C,N")
        .property("location", &W::location, &W::setLocation, "C,N")
        .readonlyProperty("creationDate", &W::creationDate, "N")
        .readonlyProperty("lastModifiedDate", &W::lastModifiedDate, "N")
        .property("timeZone", &W::timeZone, &W::setTimeZone, "C,N")
        .property("URL", &W::URL, &W::setURL, "C,N")
        .readonlyProperty("hasNotes", &W::hasNotes, "N")
        .property("notes", &W::notes, &W::setNotes, "C,N")
        .readonlyProperty("hasAttendees", &W::hasAttendees, "N")
        .readonlyProperty("attendees", &W::attendees, "N")
        .readonlyProperty("hasAlarms", &W::hasAlarms, "N")
        .property("alarms", &W::alarms, &W::setAlarms, "C,N")
        .readonlyProperty("hasRecurrenceRules", &W::hasRecurrenceRules, "N")
        .property("recurrenceRules", &W::recurrenceRules, &W::setRecurrenceRules, "C,N")
        .method("alarmWithAbsoluteDate:", &W::alarmWithAbsoluteDate)
        .method("alarmWithRelativeOffset:", &W::alarmWithRelativeOffset)
        .method("recurrenceWithFrequency:interval:end:", &W::recurrenceWithFrequency_interval_end)
        .method("recurrenceWithFrequency:interval:daysOfTheWeek:daysOfTheMonth:monthsOfTheYear:weeksOfTheYear:"
                "daysOfTheYear:setPositions:end:",
                &W::recurrenceWithFrequency_interval_daysOfTheWeek_daysOfTheMonth_monthsOfTheYear_weeksOfTheYear_daysOfTheYear_setPositions_end)
        .template protocol<PAVOCalendarItem>();
}

// The item hands out its alarms as a list that is copied, extended and written back, so the final
// setAlarms is what makes the addition take effect. Adding the same alarm twice stores it twice.
void PAVOCalendarItemWrapper::addAlarm(PAVOAlarm *alarm) {
    if (!item_ || !alarm) return;
    auto alarms = item_->alarms();
    alarms.push_back(alarm->realAlarm());
    item_->setAlarms(alarms);
}

// Compares by value, not by wrapper identity, because alarms() creates new wrappers on each call.
// Only the first equal alarm is erased, so one of two duplicates remains; with no match the list
// is written back as it was.
void PAVOCalendarItemWrapper::removeAlarm(PAVOAlarm *alarm) {
    if (!item_ || !alarm) return;
    auto alarms = item_->alarms();
    if (auto it = std::find(alarms.begin(), alarms.end(), alarm->realAlarm()); it != alarms.end()) alarms.erase(it);
    item_->setAlarms(alarms);
}

void PAVOCalendarItemWrapper::addRecurrenceRule(PAVORecurrenceRule *rule) {
    if (!item_ || !rule) return;
    auto rules = item_->rules();
    rules.push_back(rule->realRecRule());
    item_->setRules(rules);
}

// Removes each rule whose text equals that of the given one, so duplicates go together, unlike in
// removeAlarm.
void PAVOCalendarItemWrapper::removeRecurrenceRule(PAVORecurrenceRule *rule) {
    if (!item_ || !rule) return;
    auto rules = item_->rules();
    cal::RecurrenceRule wanted = rule->realRecRule();
    // The lambda takes its rule by value, so overwriting calendarIdentifier touches only a
    // temporary copy. Giving both sides the same identifier means a rule built by a caller can
    // still match one read from an item that carries a different identifier.
    std::erase_if(rules, [&](cal::RecurrenceRule r) {
        r.calendarIdentifier = wanted.calendarIdentifier;
        return r.text() == wanted.text();
    });
    item_->setRules(rules);
}

Ref<NSString> PAVOCalendarItemWrapper::calendarItemIdentifier() const {
    return item_ ? NSString::fromUTF8(item_->uid()) : nullptr;
}

// There is no separate external identifier: both properties return the item's UID.
Ref<NSString> PAVOCalendarItemWrapper::calendarItemExternalIdentifier() const {
    return calendarItemIdentifier();
}

// The item stores only a calendar identifier, so the object is looked up on each call. The
// calendars registered with the store by PAVOCalendar's initialiser are tried first, which lets
// callers get the same wrapper back; the general lookup is the fallback.
Ref<PAVOCalendar> PAVOCalendarItemWrapper::calendar() const {
    if (!item_ || !store_ || item_->calendarIdentifier().empty()) return nullptr;
    Ref<NSString> id = NSString::fromUTF8(item_->calendarIdentifier());
    if (Ref<PAVOCalendar> c = store_->PAVOCalendarFromEKCalendarIdentifier(id.get())) return c;
    return store_->calendarWithIdentifier(id.get());
}

// Copies only the identifier of the calendar. A null calendar, or a wrapper without a real one, is
// ignored, so this setter cannot detach an item from its calendar.
void PAVOCalendarItemWrapper::setCalendar(PAVOCalendar *calendar) {
    if (item_ && calendar && calendar->realCalendar()) item_->setCalendarIdentifier(calendar->realCalendar()->identifier);
}

Ref<NSString> PAVOCalendarItemWrapper::title() const {
    return item_ ? textOrNil(item_->text(ICAL_SUMMARY_PROPERTY)) : nullptr;
}
// A null title is passed down as nullopt, which keeps it distinct from an empty string. The
// location, notes and URL setters follow the same pattern.
void PAVOCalendarItemWrapper::setTitle(NSString *title) {
    if (item_) item_->setText(ICAL_SUMMARY_PROPERTY, title ? std::optional(title->utf8()) : std::nullopt);
}
Ref<NSString> PAVOCalendarItemWrapper::location() const {
    return item_ ? textOrNil(item_->text(ICAL_LOCATION_PROPERTY)) : nullptr;
}
void PAVOCalendarItemWrapper::setLocation(NSString *location) {
    if (item_) item_->setText(ICAL_LOCATION_PROPERTY, location ? std::optional(location->utf8()) : std::nullopt);
}
Ref<NSString> PAVOCalendarItemWrapper::notes() const {
    return item_ ? textOrNil(item_->text(ICAL_DESCRIPTION_PROPERTY)) : nullptr;
}
void PAVOCalendarItemWrapper::setNotes(NSString *notes) {
    if (item_) item_->setText(ICAL_DESCRIPTION_PROPERTY, notes ? std::optional(notes->utf8()) : std::nullopt);
}
// True whenever a description is present, even an empty one, because notes() returns nil only for
// a missing value or a missing item.
BOOL PAVOCalendarItemWrapper::hasNotes() const {
    return notes() != nullptr;
}
Ref<NSDate> PAVOCalendarItemWrapper::creationDate() const {
    return item_ ? dateOrNil(item_->time(ICAL_CREATED_PROPERTY)) : nullptr;
}
Ref<NSDate> PAVOCalendarItemWrapper::lastModifiedDate() const {
    return item_ ? dateOrNil(item_->time(ICAL_LASTMODIFIED_PROPERTY)) : nullptr;
}

// An empty zone name from the item means that no zone is set and is reported as nil, so no lookup
// by an empty name takes place.
Ref<NSTimeZone> PAVOCalendarItemWrapper::timeZone() const {
    if (!item_) return nullptr;
    std::string zone = item_->timeZone();
    return zone.empty() ? nullptr : NSTimeZone::timeZoneWithName(NSString::fromUTF8(zone).get());
}

void PAVOCalendarItemWrapper::setTimeZone(NSTimeZone *zone) {
    if (item_) item_->setTimeZone(zone && zone->name() ? zone->name()->utf8() : "");
}

// A null item and a missing URL property both end up as nullopt, so a single test before the
// conversion covers the two cases.
Ref<NSURL> PAVOCalendarItemWrapper::URL() const {
    auto url = item_ ? item_->text(ICAL_URL_PROPERTY) : std::nullopt;
    return url ? NSURL::URLWithString(NSString::fromUTF8(*url).get()) : nullptr;
}

// The text is stored in its absolute form. Both the URL and the string it returns can be null, and
// either one leads to nullopt.
void PAVOCalendarItemWrapper::setURL(NSURL *url) {
    if (!item_) return;
    Ref<NSString> text = url ? url->absoluteString() : nullptr;
    item_->setText(ICAL_URL_PROPERTY, text ? std::optional(text->utf8()) : std::nullopt);
}

// Gives one dictionary per attendee, with the full address under URL and a display form under
// name. Without an item the result is an empty array, so hasAttendees can call count on it
// directly.
Ref<NSArray> PAVOCalendarItemWrapper::attendees() const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    if (!item_) return out;
    for (const std::string &a : item_->attendees()) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(NSString::fromUTF8(a).get(), "URL"_ns.get());
        // rfind with position 0 can match only at the start, which makes it a prefix test that
        // does not search the whole string. The prefix is seven characters long, hence substr(7);
        // a value without that exact lower-case prefix is used whole as the name.
        std::string name = a.rfind("mailto:", 0) == 0 ? a.substr(7) : a;
        d->setObject_forKey(NSString::fromUTF8(name).get(), "name"_ns.get());
        out->addObject(d.get());
    }
    return out;
}

BOOL PAVOCalendarItemWrapper::hasAttendees() const {
    return attendees()->count() > 0;
}

// Creates new wrappers around copies on each call. Changing a returned alarm does not change the
// item; the list has to be passed to setAlarms for that.
Ref<NSArray> PAVOCalendarItemWrapper::alarms() const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    if (!item_) return out;
    // The temporaries live until the end of the full expression, so the raw pointer from get() is
    // still valid while addObject runs.
    for (const cal::Alarm &a : item_->alarms())
        out->addObject(PAVOAlarm::alloc()->initWithEKAlarm_inEventStore(a, store_.get()).get());
    return out;
}

// Replaces the whole list. Elements that are not PAVOAlarm objects are skipped, and a null or
// empty array leaves the item without alarms.
void PAVOCalendarItemWrapper::setAlarms(NSArray *alarms) {
    if (!item_) return;
    std::vector<cal::Alarm> list;
    for (NSUInteger i = 0; alarms && i < alarms->count(); ++i)
        if (auto *a = dynamic_cast<PAVOAlarm *>(alarms->objectAtIndex(i))) list.push_back(a->realAlarm());
    item_->setAlarms(list);
}

BOOL PAVOCalendarItemWrapper::hasAlarms() const {
    return item_ && !item_->alarms().empty();
}

Ref<NSArray> PAVOCalendarItemWrapper::recurrenceRules() const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    if (!item_) return out;
    for (const cal::RecurrenceRule &r : item_->rules())
        out->addObject(PAVORecurrenceRule::alloc()->initWithEKRecurrenceRule_inEventStore(r, store_.get()).get());
    return out;
}

// Works like setAlarms: the given rules replace the old ones, objects of other types are skipped,
// and null means an empty list.
void PAVOCalendarItemWrapper::setRecurrenceRules(NSArray *rules) {
    if (!item_) return;
    std::vector<cal::RecurrenceRule> list;
    for (NSUInteger i = 0; rules && i < rules->count(); ++i)
        if (auto *r = dynamic_cast<PAVORecurrenceRule *>(rules->objectAtIndex(i))) list.push_back(r->realRecRule());
    item_->setRules(list);
}

BOOL PAVOCalendarItemWrapper::hasRecurrenceRules() const {
    return item_ && !item_->rules().empty();
}

// Only builds an alarm tied to the same store; it is not attached to this item until it is passed
// to addAlarm or setAlarms. A null date leaves the alarm without an absolute date.
Ref<PAVOAlarm> PAVOCalendarItemWrapper::alarmWithAbsoluteDate(NSDate *date) const {
    cal::Alarm a;
    if (date) a.absoluteDate = date->timeIntervalSince1970();
    return PAVOAlarm::alloc()->initWithEKAlarm_inEventStore(a, store_.get());
}

Ref<PAVOAlarm> PAVOCalendarItemWrapper::alarmWithRelativeOffset(double offset) const {
    cal::Alarm a;
    a.relativeOffset = offset;
    return PAVOAlarm::alloc()->initWithEKAlarm_inEventStore(a, store_.get());
}

// Like the alarm factories, this returns a rule that does not belong to the item yet;
// addRecurrenceRule attaches it. Range limits and the reading of end are left to the rule's
// initialiser.
Ref<PAVORecurrenceRule> PAVOCalendarItemWrapper::recurrenceWithFrequency_interval_end(int64_t frequency,
                                                                                     int64_t interval,
                                                                                     NSObject *end) const {
    return PAVORecurrenceRule::alloc()->initRecurrenceWithFrequency_interval_end_inEventStore(frequency, interval, end,
                                                                                             store_.get());
}

Ref<PAVORecurrenceRule> PAVOCalendarItemWrapper::
    recurrenceWithFrequency_interval_daysOfTheWeek_daysOfTheMonth_monthsOfTheYear_weeksOfTheYear_daysOfTheYear_setPositions_end(
        int64_t frequency, int64_t interval, NSArray *days, NSArray *monthDays, NSArray *months, NSArray *weeks,
        NSArray *yearDays, NSArray *positions, NSObject *end) const {
    return PAVORecurrenceRule::alloc()
        ->initRecurrenceWithFrequency_interval_daysOfTheWeek_daysOfTheMonth_monthsOfTheYear_weeksOfTheYear_daysOfTheYear_setPositions_end_inEventStore(
            frequency, interval, days, monthDays, months, weeks, yearDays, positions, end, store_.get());
}

// Returns the item serialised as iCalendar text, or nil if there is no component or libical cannot
// produce the text.
Ref<NSString> PAVOCalendarItemWrapper::realItemText() const {
    if (!item_ || !item_->component()) return nullptr;
    // The _r variant returns a buffer owned by the caller, unlike the plain function, whose buffer
    // libical manages itself. It must therefore be freed here, and only after the string has been
    // built from it.
    char *text = icalcomponent_as_ical_string_r(item_->component());
    if (!text) return nullptr;
    Ref<NSString> out = NSString::fromUTF8(text);
    std::free(text);
    return out;
}

// ---- PAVOEvent ----

void PAVOEvent::registerClass(pavo::objc::ClassBuilder<PAVOEvent> &b) {
    registerShared(b);
    b.readonlyProperty("eventIdentifier", &PAVOEvent::eventIdentifier, "N")
        .readonlyProperty("realEvent", &PAVOEvent::realEvent, "N")
        .readonlyProperty("birthdayPersonID", &PAVOEvent::birthdayPersonID, "N")
        .readonlyProperty("isDetached", &PAVOEvent::isDetached, "N")
        .readonlyProperty("status", &PAVOEvent::status, "N")
        .property("availability", &PAVOEvent::availability, &PAVOEvent::setAvailability, "N")
        .property("allDay", &PAVOEvent::allDay, &PAVOEvent::setAllDay, "N")
        .property("startDate", &PAVOEvent::startDate, &PAVOEvent::setStartDate, "&,N")
        .property("endDate", &PAVOEvent::endDate, &PAVOEvent::setEndDate, "&,N")
        .method("compareStartDateWithEvent:", &PAVOEvent::compareStartDateWithEvent)
        .method("saveIncludingFutureEvents:", &PAVOEvent::saveIncludingFutureEvents)
        .method("removeIncludingFutureEvents:", &PAVOEvent::removeIncludingFutureEvents)
        .method("eventError:", &PAVOEvent::eventError)
        .classMethod("dateFormatter", &PAVOEvent::dateFormatter);
    // This list repeats the names bound above, with a leading plus for the one bound through
    // classMethod. A member added to the builder has to be added here too if it is to be exposed.
    std::vector<pavo::objc::ExposedMember> members = sharedMembers();
    for (const char *m :
         {"eventIdentifier", "realEvent", "birthdayPersonID", "isDetached", "status", "availability",
          "allDay", "startDate", "endDate", "compareStartDateWithEvent:", "saveIncludingFutureEvents:",
          "removeIncludingFutureEvents:", "eventError:", "+dateFormatter"})
        members.emplace_back(m);
    b.exposed("", members);
}

// Wraps an existing item and does not save it. The item is shared by reference, so edits through
// this object act on the item the caller passed in. A null item is tolerated: getters then return
// nil, 0 or NO, and setters do nothing.
Ref<PAVOEvent> PAVOEvent::eventWithItem(cal::ItemRef item, PAVOEventStore *store) {
    Ref<PAVOEvent> e = PAVOEvent::alloc();
    e->init();
    e->item_ = std::move(item);
    e->store_ = store;
    return e;
}

// Nil until the item has been saved, so callers can tell a new event from a stored one.
// calendarItemIdentifier returns the UID of an unsaved item as well.
Ref<NSString> PAVOEvent::eventIdentifier() const {
    return item_ && item_->saved() ? NSString::fromUTF8(item_->uid()) : nullptr;
}

BOOL PAVOEvent::isDetached() const {
    return item_ && item_->isDetached();
}

NSInteger PAVOEvent::status() const {
    return item_ ? item_->status() : 0;
}

NSInteger PAVOEvent::availability() const {
    return item_ ? item_->availability() : 0;
}

void PAVOEvent::setAvailability(NSInteger availability) {
    if (item_) item_->setAvailability(int(availability));
}

BOOL PAVOEvent::allDay() const {
    return item_ && item_->allDay();
}

void PAVOEvent::setAllDay(BOOL allDay) {
    if (item_) item_->setAllDay(allDay);
}

Ref<NSDate> PAVOEvent::startDate() const {
    return item_ ? dateOrNil(item_->time(ICAL_DTSTART_PROPERTY)) : nullptr;
}

void PAVOEvent::setStartDate(NSDate *date) {
    if (item_) item_->setTime(ICAL_DTSTART_PROPERTY, date ? std::optional(date->timeIntervalSince1970()) : std::nullopt);
}

Ref<NSDate> PAVOEvent::endDate() const {
    return item_ ? dateOrNil(item_->time(ICAL_DTEND_PROPERTY)) : nullptr;
}

void PAVOEvent::setEndDate(NSDate *date) {
    if (item_) item_->setTime(ICAL_DTEND_PROPERTY, date ? std::optional(date->timeIntervalSince1970()) : std::nullopt);
}

// Returns -1, 0 or 1, the values of NSComparisonResult. A null event or a missing start counts as
// 0, the 1970 epoch, so it sorts before later dates and equal to another event without a start.
NSInteger PAVOEvent::compareStartDateWithEvent(PAVOEvent *other) const {
    double a = item_ ? item_->time(ICAL_DTSTART_PROPERTY).value_or(0) : 0;
    double b = other && other->item_ ? other->item_->time(ICAL_DTSTART_PROPERTY).value_or(0) : 0;
    return a < b ? -1 : a > b ? 1 : 0;
}

// The flag selects whether the change covers this occurrence alone or the later ones too. A
// missing store or item returns NO silently; a failure in the store is logged through eventError
// before NO is returned.
BOOL PAVOEvent::saveIncludingFutureEvents(BOOL future) {
    if (!store_ || !item_ || !store_->eventStore()) return NO;
    cal::Error error;
    if (!store_->eventStore()->saveItem(item_, future ? cal::kSpanFutureEvents : cal::kSpanThisEvent, error)) {
        eventError(NSString::fromUTF8(error.text).get());
        return NO;
    }
    return YES;
}

BOOL PAVOEvent::removeIncludingFutureEvents(BOOL future) {
    if (!store_ || !item_ || !store_->eventStore()) return NO;
    cal::Error error;
    if (!store_->eventStore()->removeItem(item_, future ? cal::kSpanFutureEvents : cal::kSpanThisEvent, error)) {
        eventError(NSString::fromUTF8(error.text).get());
        return NO;
    }
    return YES;
}

// Failed saves and failed removals are both logged here. A null string is replaced by a
// placeholder because a null pointer cannot be asked for its text.
void PAVOEvent::eventError(NSString *error) const {
    pavo::project::systemLog("Error occured creating event: " +
                             (error ? error->utf8() : std::string("(null)")));
}

// The static is initialised once, on the first call, and C++ makes that step thread safe. Later
// calls return the same object, so a change made by one caller is seen by the others.
Ref<NSDateFormatter> PAVOEvent::dateFormatter() {
    static Ref<NSDateFormatter> f = formatter();
    return f;
}

// ---- PAVOReminder ----

void PAVOReminder::registerClass(pavo::objc::ClassBuilder<PAVOReminder> &b) {
    registerShared(b);
    b.property("completed", &PAVOReminder::completed, &PAVOReminder::setCompleted, "N")
        .readonlyProperty("realReminder", &PAVOReminder::realReminder, "N")
        .property("startDateComponents", &PAVOReminder::startDateComponents,
                  &PAVOReminder::setStartDateComponents, "C,N")
        .property("dueDateComponents", &PAVOReminder::dueDateComponents, &PAVOReminder::setDueDateComponents,
                  "C,N")
        .property("completionDate", &PAVOReminder::completionDate, &PAVOReminder::setCompletionDate, "&,N")
        .method("save", &PAVOReminder::save)
        .method("remove", &PAVOReminder::remove)
        .method("eventError:", &PAVOReminder::eventError);
    std::vector<pavo::objc::ExposedMember> members = sharedMembers();
    for (const char *m : {"completed", "realReminder", "startDateComponents", "dueDateComponents",
                          "completionDate", "save", "remove", "eventError:"})
        members.emplace_back(m);
    b.exposed("", members);
}

// Same contract as PAVOEvent::eventWithItem: the item is shared, nothing is saved, and a null item
// makes the accessors return empty values.
Ref<PAVOReminder> PAVOReminder::reminderWithItem(cal::ItemRef item, PAVOEventStore *store) {
    Ref<PAVOReminder> r = PAVOReminder::alloc();
    r->init();
    r->item_ = std::move(item);
    r->store_ = store;
    return r;
}

BOOL PAVOReminder::completed() const {
    return item_ && item_->completed();
}

void PAVOReminder::setCompleted(BOOL completed) {
    if (item_) item_->setCompleted(completed);
}

Ref<NSDateComponents> PAVOReminder::startDateComponents() const {
    return item_ ? componentsOf(item_->components(ICAL_DTSTART_PROPERTY)) : nullptr;
}

// Uses components rather than a point in time, so a start without an hour stays a plain date.
// Incomplete components are passed on as nullopt, as described at componentsFrom.
void PAVOReminder::setStartDateComponents(NSDateComponents *components) {
    if (item_) item_->setComponents(ICAL_DTSTART_PROPERTY, componentsFrom(components));
}

Ref<NSDateComponents> PAVOReminder::dueDateComponents() const {
    return item_ ? componentsOf(item_->components(ICAL_DUE_PROPERTY)) : nullptr;
}

void PAVOReminder::setDueDateComponents(NSDateComponents *components) {
    if (item_) item_->setComponents(ICAL_DUE_PROPERTY, componentsFrom(components));
}

Ref<NSDate> PAVOReminder::completionDate() const {
    return item_ ? dateOrNil(item_->time(ICAL_COMPLETED_PROPERTY)) : nullptr;
}

// Setting a date also marks the reminder completed. A null date passes nullopt for the timestamp
// and makes no call to setCompleted.
void PAVOReminder::setCompletionDate(NSDate *date) {
    if (!item_) return;
    item_->setTime(ICAL_COMPLETED_PROPERTY, date ? std::optional(date->timeIntervalSince1970()) : std::nullopt);
    if (date) item_->setCompleted(true);
}

// Reminders are submitted with the single-item span; there is no choice about future occurrences
// as there is for events.
BOOL PAVOReminder::save() {
    if (!store_ || !item_ || !store_->eventStore()) return NO;
    cal::Error error;
    if (!store_->eventStore()->saveItem(item_, cal::kSpanThisEvent, error)) {
        eventError(NSString::fromUTF8(error.text).get());
        return NO;
    }
    return YES;
}

BOOL PAVOReminder::remove() {
    if (!store_ || !item_ || !store_->eventStore()) return NO;
    cal::Error error;
    if (!store_->eventStore()->removeItem(item_, cal::kSpanThisEvent, error)) {
        eventError(NSString::fromUTF8(error.text).get());
        return NO;
    }
    return YES;
}

void PAVOReminder::eventError(NSString *error) const {
    pavo::project::systemLog("Error occured creating reminder: " +
                             (error ? error->utf8() : std::string("(null)")));
}

// ---- PAVOCalendar ----

void PAVOCalendar::registerClass(pavo::objc::ClassBuilder<PAVOCalendar> &b) {
    using C = PAVOCalendar;
    b.readonlyProperty("calendarIdentifier", &C::calendarIdentifier, "N")
        .property("title", &C::title, &C::setTitle, "C,N")
        .property("CGColor", &C::CGColor, &C::setCGColor, "&,N")
        .readonlyProperty("type", &C::type, "N")
        .readonlyProperty("allowedEntityTypes", &C::allowedEntityTypes, "N")
        .readonlyProperty("supportedEventAvailabilities", &C::supportedEventAvailabilities, "N")
        .readonlyProperty("allowsContentModifications", &C::allowsContentModifications, "N")
        .readonlyProperty("immutable", &C::immutable, "N")
        .readonlyProperty("subscribed", &C::subscribed, "N")
        .method("save", &C::save)
        .method("remove", &C::remove)
        .method("description", &C::description)
        .classMethod("readableType:", &C::readableType)
        .classMethod("readableEntityMask:", &C::readableEntityMask)
        .exposed("", {"calendarIdentifier", "title", "CGColor", "type", "allowedEntityTypes",
                      "supportedEventAvailabilities", "allowsContentModifications", "immutable", "subscribed", "save",
                      "remove", "description", "+readableType:", "+readableEntityMask:"});
}

// Registers the wrapper with the store under its identifier, which is how
// PAVOCalendarItemWrapper::calendar later finds this same object. Registration needs both a store
// and a calendar, so it comes after the fields are set.
Ref<PAVOCalendar> PAVOCalendar::initWithEKCalendar_inEventStore(cal::CalendarRef calendar, PAVOEventStore *store) {
    if (!NSObject::init()) return nullptr;
    calendar_ = std::move(calendar);
    // Held weakly, so a calendar does not keep its store alive. save and remove must lock it first
    // and return NO once the store is gone.
    store_ = Weak<PAVOEventStore>(store);
    if (store && calendar_)
        store->addInternalPAVOCalendar_withIdentifier(this, NSString::fromUTF8(calendar_->identifier).get());
    return Ref<PAVOCalendar>(this);
}

Ref<NSString> PAVOCalendar::calendarIdentifier() const {
    return calendar_ ? NSString::fromUTF8(calendar_->identifier) : nullptr;
}

Ref<NSString> PAVOCalendar::title() const {
    return calendar_ ? NSString::fromUTF8(calendar_->title) : nullptr;
}

void PAVOCalendar::setTitle(NSString *title) {
    if (calendar_) calendar_->title = title ? title->utf8() : "";
}

// Reads colours of the form #RRGGBB and returns nil for a missing or malformed one. The size and #
// checks come first because the parse starts at the second character.
Ref<UIColor> PAVOCalendar::CGColor() const {
    if (!calendar_ || calendar_->color.size() < 7 || calendar_->color[0] != '#') return nullptr;
    unsigned rgb = 0;
    // Reads at most six hex digits, so anything after them, such as an alpha pair, is ignored. For
    // #FF8000 the value is 0xFF8000, and the shifts give 255, 128 and 0, that is 1.0, about 0.502
    // and 0.0. Alpha is always 1.
    if (std::sscanf(calendar_->color.c_str() + 1, "%6x", &rgb) != 1) return nullptr;
    return UIColor::colorWithRed_green_blue_alpha((rgb >> 16 & 255) / 255.0, (rgb >> 8 & 255) / 255.0,
                                                  (rgb & 255) / 255.0, 1);
}

// Stores the colour in the form that the getter parses. Alpha is dropped, and a null colour leaves
// the old value unchanged.
void PAVOCalendar::setCGColor(UIColor *color) {
    if (!calendar_ || !color) return;
    const CGColorComponents &c = color->CGColor();
    double r = 0, g = 0, b = 0;
    // Four or more components are read as red, green and blue followed by alpha. Fewer are taken
    // as a grey level, optionally with alpha, and the first one is copied to all three channels.
    if (c.numberOfComponents >= 4) {
        r = c.components[0], g = c.components[1], b = c.components[2];
    } else if (c.numberOfComponents >= 1) {
        r = g = b = c.components[0];
    }
    // Clamping keeps each channel within 0 to 255, so it prints as exactly two hex digits and the
    // text fits: # plus six digits plus the terminator is 8 bytes. A grey of 0.5 gives 127.5,
    // which rounds to 128, so the result is #808080.
    auto byte = [](double v) { return unsigned(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(r), byte(g), byte(b));
    calendar_->color = text;
}

NSInteger PAVOCalendar::type() const {
    return calendar_ ? calendar_->type : 0;
}

NSUInteger PAVOCalendar::allowedEntityTypes() const {
    return calendar_ ? calendar_->entities : 0;
}

BOOL PAVOCalendar::allowsContentModifications() const {
    return calendar_ && !calendar_->immutable();
}

BOOL PAVOCalendar::immutable() const {
    return calendar_ && calendar_->immutable();
}

BOOL PAVOCalendar::subscribed() const {
    return calendar_ && calendar_->subscribed();
}

BOOL PAVOCalendar::save() {
    Ref<PAVOEventStore> store = store_.lock();
    if (!store || !calendar_ || !store->eventStore()) return NO;
    cal::Error error;
    return store->eventStore()->saveCalendar(calendar_, error);
}

// The wrapper is unregistered only after the store has accepted the removal; after a failure it
// stays registered and can still be found by its identifier.
BOOL PAVOCalendar::remove() {
    Ref<PAVOEventStore> store = store_.lock();
    if (!store || !calendar_ || !store->eventStore()) return NO;
    cal::Error error;
    if (!store->eventStore()->removeCalendar(calendar_, error)) return NO;
    store->removeInternalPAVOCalendarwithIdentifier(NSString::fromUTF8(calendar_->identifier).get());
    return YES;
}

Ref<NSString> PAVOCalendar::readableType(NSInteger type) {
    switch (type) {
    case 0: return "Local"_ns;
    case 1: return "iCloud"_ns;
    case 2: return "Exchange"_ns;
    case 3: return "Subscription"_ns;
    case 4: return "Birthday"_ns;
    default: return nullptr;
    }
}

// Matches the mask exactly, not bit by bit. A calendar that allows both kinds has mask 3 and gets
// nil, which description() prints as (null).
Ref<NSString> PAVOCalendar::readableEntityMask(NSUInteger mask) {
    if (mask == 1) return "Event"_ns;
    if (mask == 2) return "Reminder"_ns;
    return nullptr;
}

// Produces text such as <id:A1> <title:Work> <type:Local> <entity:Event>. The lambda turns each
// nil into (null), which covers unknown types and masks as well as a wrapper without a calendar.
Ref<NSString> PAVOCalendar::description() const {
    auto text = [](const Ref<NSString> &s) { return s ? s->utf8() : std::string("(null)"); };
    return NSString::fromUTF8("<id:" + text(calendarIdentifier()) + "> <title:" + text(title()) + "> <type:" +
                              text(readableType(type())) + "> <entity:" + text(readableEntityMask(allowedEntityTypes())) +
                              ">");
}

// ---- PAVOAlarm ----

void PAVOAlarm::registerClass(pavo::objc::ClassBuilder<PAVOAlarm> &b) {
    b.property("absoluteDate", &PAVOAlarm::absoluteDate, &PAVOAlarm::setAbsoluteDate, "&,N")
        .property("relativeOffset", &PAVOAlarm::relativeOffset, &PAVOAlarm::setRelativeOffset, "N")
        .property("proximity", &PAVOAlarm::proximity, &PAVOAlarm::setProximity, "N")
        .property("structuredLocation", &PAVOAlarm::structuredLocation, &PAVOAlarm::setStructuredLocation, "&,N")
        .classMethod("dateFormatter", &PAVOAlarm::dateFormatter)
        .exposed("", {"absoluteDate", "relativeOffset", "proximity", "structuredLocation", "+dateFormatter"});
}

// Copies the alarm, so the setters below change only this object and not the list it came from.
Ref<PAVOAlarm> PAVOAlarm::initWithEKAlarm_inEventStore(const cal::Alarm &alarm, PAVOEventStore *store) {
    if (!NSObject::init()) return nullptr;
    alarm_ = alarm;
    store_ = store;
    return Ref<PAVOAlarm>(this);
}

Ref<NSDate> PAVOAlarm::absoluteDate() const {
    return dateOrNil(alarm_.absoluteDate);
}

// An alarm fires either at a date or at an offset, so setting a date resets the offset: with -900
// stored, a new date leaves an offset of 0. Clearing the date with null keeps the offset as it is.
void PAVOAlarm::setAbsoluteDate(NSDate *date) {
    alarm_.absoluteDate = date ? std::optional(date->timeIntervalSince1970()) : std::nullopt;
    if (date) alarm_.relativeOffset = 0;
}

// The other half of that rule: an offset replaces the absolute date, even when the offset is 0.
void PAVOAlarm::setRelativeOffset(double offset) {
    alarm_.relativeOffset = offset;
    alarm_.absoluteDate.reset();
}

Ref<NSDateFormatter> PAVOAlarm::dateFormatter() {
    static Ref<NSDateFormatter> f = formatter();
    return f;
}

// ---- PAVORecurrenceRule ----

void PAVORecurrenceRule::registerClass(pavo::objc::ClassBuilder<PAVORecurrenceRule> &b) {
    using R = PAVORecurrenceRule;
    b.readonlyProperty("frequency", &R::frequency, "N")
        .readonlyProperty("interval", &R::interval, "N")
        .readonlyProperty("firstDayOfTheWeek", &R::firstDayOfTheWeek, "N")
        .readonlyProperty("daysOfTheWeek", &R::daysOfTheWeek, "N")
        .readonlyProperty("daysOfTheMonth", &R::daysOfTheMonth, "N")
        .readonlyProperty("daysOfTheYear", &R::daysOfTheYear, "N")
        .readonlyProperty("monthsOfTheYear", &R::monthsOfTheYear, "N")
        .readonlyProperty("weeksOfTheYear", &R::weeksOfTheYear, "N")
        .readonlyProperty("setPositions", &R::setPositions, "N")
        .readonlyProperty("calendarIdentifier", &R::calendarIdentifier, "N")
        .property("recurrenceEnd", &R::recurrenceEnd, &R::setRecurrenceEnd, "&,N")
        .classMethod("dateFormatter", &R::dateFormatter)
        .exposed("", {"frequency", "interval", "firstDayOfTheWeek", "daysOfTheWeek", "daysOfTheMonth", "daysOfTheYear",
                      "monthsOfTheYear", "weeksOfTheYear", "setPositions", "calendarIdentifier", "recurrenceEnd",
                      "+dateFormatter"});
}

// Short form that passes null for the six lists. numbers() and days() turn null into empty
// vectors, so the rule has no such restrictions.
Ref<PAVORecurrenceRule> PAVORecurrenceRule::initRecurrenceWithFrequency_interval_end_inEventStore(
    int64_t frequency, int64_t interval, NSObject *end, PAVOEventStore *store) {
    return initRecurrenceWithFrequency_interval_daysOfTheWeek_daysOfTheMonth_monthsOfTheYear_weeksOfTheYear_daysOfTheYear_setPositions_end_inEventStore(
        frequency, interval, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, end, store);
}

// The first parameter list is named weekDays because a parameter called days would hide the helper
// function days() used below.
Ref<PAVORecurrenceRule> PAVORecurrenceRule::
    initRecurrenceWithFrequency_interval_daysOfTheWeek_daysOfTheMonth_monthsOfTheYear_weeksOfTheYear_daysOfTheYear_setPositions_end_inEventStore(
        int64_t frequency, int64_t interval, NSArray *weekDays, NSArray *monthDays, NSArray *months, NSArray *weeks,
        NSArray *yearDays, NSArray *positions, NSObject *end, PAVOEventStore *store) {
    if (!NSObject::init()) return nullptr;
    // Out-of-range values are pulled to the nearest limit instead of being rejected: a frequency
    // of 7 becomes 3, an interval of 0 becomes 1 and 5000 becomes 1000. Clamping happens in 64
    // bits before the cast, so a very large number cannot wrap to a small int.
    rule_.frequency = int(std::clamp<int64_t>(frequency, 0, 3));
    rule_.interval = int(std::clamp<int64_t>(interval, 1, 1000));
    rule_.daysOfTheWeek = days(weekDays);
    rule_.daysOfTheMonth = numbers(monthDays);
    rule_.monthsOfTheYear = numbers(months);
    rule_.weeksOfTheYear = numbers(weeks);
    rule_.daysOfTheYear = numbers(yearDays);
    rule_.setPositions = numbers(positions);
    rule_.end = endOf(end);
    store_ = store;
    return Ref<PAVORecurrenceRule>(this);
}

Ref<PAVORecurrenceRule> PAVORecurrenceRule::initWithEKRecurrenceRule_inEventStore(const cal::RecurrenceRule &rule,
                                                                                  PAVOEventStore *store) {
    if (!NSObject::init()) return nullptr;
    rule_ = rule;
    store_ = store;
    return Ref<PAVORecurrenceRule>(this);
}

// Always returns the dictionary form, even for days given as plain numbers: 2 comes back as
// dayOfTheWeek 2 with weekNumber 0. days() accepts this output, so it can be used to build another
// rule.
Ref<NSArray> PAVORecurrenceRule::daysOfTheWeek() const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const cal::DayOfWeek &d : rule_.daysOfTheWeek) {
        Ref<NSMutableDictionary> e = NSMutableDictionary::dictionary();
        e->setObject_forKey(NSNumber::numberWithInt(d.dayOfTheWeek).get(), "dayOfTheWeek"_ns.get());
        e->setObject_forKey(NSNumber::numberWithInt(d.weekNumber).get(), "weekNumber"_ns.get());
        out->addObject(e.get());
    }
    return out;
}

Ref<NSArray> PAVORecurrenceRule::daysOfTheMonth() const {
    return arrayOf(rule_.daysOfTheMonth);
}
Ref<NSArray> PAVORecurrenceRule::daysOfTheYear() const {
    return arrayOf(rule_.daysOfTheYear);
}
Ref<NSArray> PAVORecurrenceRule::monthsOfTheYear() const {
    return arrayOf(rule_.monthsOfTheYear);
}
Ref<NSArray> PAVORecurrenceRule::weeksOfTheYear() const {
    return arrayOf(rule_.weeksOfTheYear);
}
Ref<NSArray> PAVORecurrenceRule::setPositions() const {
    return arrayOf(rule_.setPositions);
}

Ref<NSString> PAVORecurrenceRule::calendarIdentifier() const {
    return rule_.calendarIdentifier.empty() ? nullptr : NSString::fromUTF8(rule_.calendarIdentifier);
}

// Mirrors endOf: a date if one is stored, otherwise the occurrence count as a number, and nil for
// a rule without an end. The date is tested first because a date end carries a count of 0.
Ref<NSObject> PAVORecurrenceRule::recurrenceEnd() const {
    if (!rule_.end) return nullptr;
    if (rule_.end->endDate) return NSDate::dateWithTimeIntervalSince1970(*rule_.end->endDate);
    return NSNumber::numberWithUnsignedInt(rule_.end->occurrenceCount);
}

// Changes only this copy of the rule. Null, zero, a negative count or an object of another type
// removes the end, so the rule repeats without limit.
void PAVORecurrenceRule::setRecurrenceEnd(NSObject *end) {
    rule_.end = endOf(end);
}

Ref<NSDateFormatter> PAVORecurrenceRule::dateFormatter() {
    static Ref<NSDateFormatter> f = formatter();
    return f;
}
