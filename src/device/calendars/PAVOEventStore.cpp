/*
 * Puts a script-facing layer over the platform's event store: init opens that store, queries go to
 * it, and its results come back wrapped as script objects. The calendar, event and reminder
 * queries and the create methods first go through requestAccessForEvent, requestAccessForReminder
 * or both, which also check that the platform store exists, so the code after them uses
 * eventStore_ without a test of its own. Calendar wrappers are shared through calendarList_, keyed
 * by identifier, while event and reminder wrappers are not kept here. Changes travel the other
 * way, from the platform store's listener to the script's "DidChange" event.
 */
#include "device/calendars/PAVOEventStore.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "project/SystemLog.h"

#include <cstdio>
#include <string>

PAVO_OBJC_REGISTER(PAVOEventStore)

namespace cal = pavo::calendars;

// The selector strings must match their methods' arguments, one colon for each, and the names
// passed to exposed repeat them letter for letter, so a rename has to be made in both lists.
// runtimeInstance and the two class methods are registered but left out of the exposed list.
void PAVOEventStore::registerClass(pavo::objc::ClassBuilder<PAVOEventStore> &b) {
    using S = PAVOEventStore;
    b.classMethod("classInitSelector", &S::classInitSelector)
        .classMethod("classInitArgsProperties", &S::classInitArgsProperties)
        .method("init", &S::init)
        .method("initWithAuthorizationForEvent:andReminder:", &S::initWithAuthorizationForEvent_andReminder)
        .property("runtimeInstance", &S::runtimeInstance, &S::setRuntimeInstance, "&")
        .readonlyProperty("authorizationForEvent", &S::authorizationForEvent, "N")
        .readonlyProperty("authorizationForReminder", &S::authorizationForReminder, "N")
        .method("requestAccessForEvent", &S::requestAccessForEvent)
        .method("requestAccessForReminder", &S::requestAccessForReminder)
        .method("calendarsForEvents", &S::calendarsForEvents)
        .method("calendarsForReminders", &S::calendarsForReminders)
        .method("defaultCalendarForNewEvents", &S::defaultCalendarForNewEvents)
        .method("defaultCalendarForNewReminders", &S::defaultCalendarForNewReminders)
        .method("calendarWithIdentifier:", &S::calendarWithIdentifier)
        .method("createCalendarForEvents:", &S::createCalendarForEvents)
        .method("createCalendarForReminders:", &S::createCalendarForReminders)
        .method("EKSourceFromSourceType:", &S::EKSourceFromSourceType)
        .method("addInternalPAVOCalendar:withIdentifier:", &S::addInternalPAVOCalendar_withIdentifier)
        .method("removeInternalPAVOCalendarwithIdentifier:", &S::removeInternalPAVOCalendarwithIdentifier)
        .method("PAVOCalendarFromEKCalendarIdentifier:", &S::PAVOCalendarFromEKCalendarIdentifier)
        .method("createEvent", &S::createEvent)
        .method("eventWithIdentifier:", &S::eventWithIdentifier)
        .method("eventsInDateRange:endDate:inCalendars:", &S::eventsInDateRange_endDate_inCalendars)
        .method("createReminder", &S::createReminder)
        .method("remindersFromStartDate:endDate:completionState:inCalendars:",
                &S::remindersFromStartDate_endDate_completionState_inCalendars)
        .method("remindersFromPredicate:", &S::remindersFromPredicate)
        .method("calendarItemWithIdentifier:", &S::calendarItemWithIdentifier)
        .method("calendarItemsWithExternalIdentifier:", &S::calendarItemsWithExternalIdentifier)
        .method("eventError:", &S::eventError)
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"init",
                      "initWithAuthorizationForEvent:andReminder:",
                      "authorizationForEvent",
                      "authorizationForReminder",
                      "requestAccessForEvent",
                      "requestAccessForReminder",
                      "calendarsForEvents",
                      "calendarsForReminders",
                      "defaultCalendarForNewEvents",
                      "defaultCalendarForNewReminders",
                      "calendarWithIdentifier:",
                      "createCalendarForEvents:",
                      "createCalendarForReminders:",
                      "EKSourceFromSourceType:",
                      "addInternalPAVOCalendar:withIdentifier:",
                      "removeInternalPAVOCalendarwithIdentifier:",
                      "PAVOCalendarFromEKCalendarIdentifier:",
                      "createEvent",
                      "eventWithIdentifier:",
                      "eventsInDateRange:endDate:inCalendars:",
                      "createReminder",
                      "remindersFromStartDate:endDate:completionState:inCalendars:",
                      "remindersFromPredicate:",
                      "calendarItemWithIdentifier:",
                      "calendarItemsWithExternalIdentifier:",
                      "eventError:"});
}

// Names the two-argument initializer, so the string has to stay equal to the one registered above.
SEL PAVOEventStore::classInitSelector() {
    return SEL("initWithAuthorizationForEvent:andReminder:");
}

// The keys stand in the same order as the initializer's arguments, events first and reminders
// second; swapping them would swap the two requests. The array is built on the first call and
// shared by later ones.
Ref<NSArray> PAVOEventStore::classInitArgsProperties() {
    static Ref<NSArray> keys = NSArray::arrayWithObjects({"eventStoreForEvent"_ns, "eventStoreForReminder"_ns});
    return keys;
}

Ref<NSObject> PAVOEventStore::init() {
    if (!NSObject::init()) return nullptr;
    std::string why;
    // On failure the reason lands in why and the object is still returned, with eventStore_ null.
    // Both request methods then answer NO, so the queries give null instead of reaching for a
    // missing store.
    eventStore_ = cal::EventStore::create(why);
    if (!eventStore_) {
        std::fprintf(stderr, "Calendars: %s\n", why.c_str());
        return Ref<NSObject>(this);
    }
    // The platform store is owned by this object, so a listener holding a strong reference back
    // would keep both alive. With the weak one, a change that arrives after this object is gone
    // does nothing.
    Weak<PAVOEventStore> weak(this);
    listener_ = eventStore_->addListener([weak] {
        if (Ref<PAVOEventStore> s = weak.lock()) s->externalChange();
    });
    return Ref<NSObject>(this);
}

// The answers to the requests are not looked at: a refused permission still yields a store, and
// scripts learn of it from authorizationForEvent and authorizationForReminder. Passing NO merely
// puts the question off until a method needs that access.
Ref<PAVOEventStore> PAVOEventStore::initWithAuthorizationForEvent_andReminder(BOOL events, BOOL reminders) {
    if (!init()) return nullptr;
    if (events) requestAccessForEvent();
    if (reminders) requestAccessForReminder();
    return Ref<PAVOEventStore>(this);
}

PAVOEventStore::~PAVOEventStore() {
    // The store is null when init failed or never ran, and then there is no listener to take away.
    if (eventStore_) eventStore_->removeListener(listener_);
}

// The event carries no arguments, so a script has to query again to find out what changed.
// calendarList_ is left as it is.
void PAVOEventStore::externalChange() {
    runtime_fire_event(runtimeInstance_.get(), this, "DidChange", nullptr, 0);
}

BOOL PAVOEventStore::authorizationForEvent() const {
    return cal::EventStore::authorizationStatus(cal::kEntityTypeEvent) == cal::kAuthorized;
}

BOOL PAVOEventStore::authorizationForReminder() const {
    return cal::EventStore::authorizationStatus(cal::kEntityTypeReminder) == cal::kAuthorized;
}

BOOL PAVOEventStore::requestAccessForEvent() {
    // The status has to be read before the request, since the request may settle it. Only a call
    // that finds it undetermined sets asked, so the reset below runs for that first answer,
    // granted or refused, and not on the later calls that each query makes.
    bool asked = cal::EventStore::authorizationStatus(cal::kEntityTypeEvent) == cal::kNotDetermined;
    bool granted = cal::EventStore::requestAccess(cal::kEntityTypeEvent);
    // An answer makes the store load anew, as after the platform's prompt.
    if (asked && eventStore_) eventStore_->reset();
    // Including eventStore_ here is what lets callers use the pointer after a YES; dropping it
    // would make them dereference null when init could not open the store.
    return granted && eventStore_;
}

BOOL PAVOEventStore::requestAccessForReminder() {
    bool asked = cal::EventStore::authorizationStatus(cal::kEntityTypeReminder) == cal::kNotDetermined;
    bool granted = cal::EventStore::requestAccess(cal::kEntityTypeReminder);
    if (asked && eventStore_) eventStore_->reset();
    return granted && eventStore_;
}

// Looks in calendarList_ first so that a calendar keeps one wrapper and scripts can compare the
// objects they get. A new wrapper registers itself during its initializer, so nothing is added
// here.
Ref<PAVOCalendar> PAVOEventStore::wrapperOf(const cal::CalendarRef &calendar) {
    if (!calendar) return nullptr;
    auto it = calendarList_.find(calendar->identifier);
    if (it != calendarList_.end()) return it->second;
    return PAVOCalendar::alloc()->initWithEKCalendar_inEventStore(calendar, this);
}

// Has no access check and uses eventStore_ directly, so call it only after the request method for
// the same entity has returned YES.
Ref<NSArray> PAVOEventStore::calendarsOf(cal::EntityType entity) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const cal::CalendarRef &c : eventStore_->calendars(entity))
        out->addObject(wrapperOf(c).get());
    return out;
}

Ref<NSArray> PAVOEventStore::calendarsForEvents() {
    return requestAccessForEvent() ? calendarsOf(cal::kEntityTypeEvent) : nullptr;
}

Ref<NSArray> PAVOEventStore::calendarsForReminders() {
    return requestAccessForReminder() ? calendarsOf(cal::kEntityTypeReminder) : nullptr;
}

Ref<PAVOCalendar> PAVOEventStore::defaultCalendarForNewEvents() {
    return requestAccessForEvent() ? wrapperOf(eventStore_->defaultCalendar(cal::kEntityTypeEvent)) : nullptr;
}

Ref<PAVOCalendar> PAVOEventStore::defaultCalendarForNewReminders() {
    return requestAccessForReminder() ? wrapperOf(eventStore_->defaultCalendar(cal::kEntityTypeReminder)) : nullptr;
}

// An identifier does not tell which kind of calendar it names, so both permissions are needed. The
// tests run left to right: a null identifier asks for nothing, and a refusal for events ends the
// call before reminders are asked about.
Ref<PAVOCalendar> PAVOEventStore::calendarWithIdentifier(NSString *identifier) {
    if (!identifier || !requestAccessForEvent() || !requestAccessForReminder()) return nullptr;
    return wrapperOf(eventStore_->calendar(identifier->utf8()));
}

Ref<PAVOCalendar> PAVOEventStore::createCalendarForEvents(NSInteger sourceType) {
    if (!requestAccessForEvent()) return nullptr;
    // Skips the lookup in wrapperOf, because a calendar just made has no wrapper yet.
    return PAVOCalendar::alloc()->initWithEKCalendar_inEventStore(
        eventStore_->newCalendar(cal::kEntityTypeEvent, int(sourceType)), this);
}

Ref<PAVOCalendar> PAVOEventStore::createCalendarForReminders(NSInteger sourceType) {
    if (!requestAccessForReminder()) return nullptr;
    return PAVOCalendar::alloc()->initWithEKCalendar_inEventStore(
        eventStore_->newCalendar(cal::kEntityTypeReminder, int(sourceType)), this);
}

Ref<NSDictionary> PAVOEventStore::EKSourceFromSourceType(NSInteger sourceType) const {
    if (!eventStore_) return nullptr;
    // The first source of the wanted type wins, and null means that none has it. No permission is
    // requested on this path, which is why the store is tested by hand above.
    for (const cal::Source &source : eventStore_->sources()) {
        if (source.type != sourceType) continue;
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(NSString::fromUTF8(source.identifier).get(), "sourceIdentifier"_ns.get());
        d->setObject_forKey(NSNumber::numberWithInt(source.type).get(), "sourceType"_ns.get());
        d->setObject_forKey(NSString::fromUTF8(source.title).get(), "title"_ns.get());
        return d;
    }
    return nullptr;
}

void PAVOEventStore::addInternalPAVOCalendar_withIdentifier(PAVOCalendar *calendar, NSString *identifier) {
    if (!calendar || !identifier) return;
    // emplace leaves an existing entry alone, so a second wrapper under the same identifier is
    // ignored and the first stays the shared one.
    calendarList_.emplace(identifier->utf8(), Ref<PAVOCalendar>(calendar));
}

void PAVOEventStore::removeInternalPAVOCalendarwithIdentifier(NSString *identifier) {
    // An unknown identifier is a no-op. Once the entry is gone, the next wrapperOf for that
    // calendar makes a new wrapper, even if a script still holds the old one.
    if (identifier) calendarList_.erase(identifier->utf8());
}

// Purely a lookup: unlike wrapperOf it never creates a wrapper, and it neither asks for access nor
// touches the platform store.
Ref<PAVOCalendar> PAVOEventStore::PAVOCalendarFromEKCalendarIdentifier(NSString *identifier) const {
    if (!identifier) return nullptr;
    auto it = calendarList_.find(identifier->utf8());
    return it == calendarList_.end() ? nullptr : it->second;
}

Ref<PAVOEvent> PAVOEventStore::createEvent() {
    if (!requestAccessForEvent()) return nullptr;
    return PAVOEvent::eventWithItem(eventStore_->newItem(cal::kEntityTypeEvent), this);
}

// Null means only that access was not given or the store is missing. A null or unknown identifier,
// or one that belongs to a reminder, gives a wrapper without a platform event, so callers cannot
// use a null test to see whether the event exists.
Ref<PAVOEvent> PAVOEventStore::eventWithIdentifier(NSString *identifier) {
    if (!requestAccessForEvent()) return nullptr;
    cal::ItemRef item = identifier ? eventStore_->item(identifier->utf8()) : nullptr;
    if (item && item->entity() != cal::kEntityTypeEvent) item = nullptr;
    return PAVOEvent::eventWithItem(item, this);
}

// Entries that are not calendars, or that wrap no platform calendar, are skipped, and duplicates
// collapse in the set. A null list and a list with no usable entry both give the empty set, so the
// queries treat them alike.
std::set<std::string> PAVOEventStore::identifiersOf(NSArray *calendars) const {
    std::set<std::string> out;
    for (NSUInteger i = 0; calendars && i < calendars->count(); ++i)
        if (auto *c = dynamic_cast<PAVOCalendar *>(calendars->objectAtIndex(i)); c && c->realCalendar())
            out.insert(c->realCalendar()->identifier);
    return out;
}

Ref<NSArray> PAVOEventStore::eventsInDateRange_endDate_inCalendars(NSDate *start, NSDate *end, NSArray *calendars) {
    if (!requestAccessForEvent()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    // Both dates are required here, unlike in the reminder query. A missing one gives an empty
    // array, which keeps null for refused access.
    if (!start || !end) return out;
    for (const cal::ItemRef &item :
         eventStore_->events(start->timeIntervalSince1970(), end->timeIntervalSince1970(), identifiersOf(calendars)))
        out->addObject(PAVOEvent::eventWithItem(item, this).get());
    return out;
}

Ref<PAVOReminder> PAVOEventStore::createReminder() {
    if (!requestAccessForReminder()) return nullptr;
    return PAVOReminder::reminderWithItem(eventStore_->newItem(cal::kEntityTypeReminder), this);
}

Ref<NSArray> PAVOEventStore::remindersFromStartDate_endDate_completionState_inCalendars(NSDate *start, NSDate *end,
                                                                                       int32_t state,
                                                                                       NSArray *calendars) {
    if (!requestAccessForReminder()) return nullptr;
    std::set<std::string> ids = identifiersOf(calendars);
    Ref<NSMutableArray> out = NSMutableArray::array();
    // A missing date becomes an absent bound rather than zero, which would mean the start of 1970.
    // So a start of 3600 seconds with no end passes 3600 and nullopt.
    auto bound = [](NSDate *d) { return d ? std::optional(d->timeIntervalSince1970()) : std::nullopt; };
    // Only 1 and 2 pass through; other values fall back to 0, so a state of 3 or -1 queries like
    // 0.
    int which = state == 1 || state == 2 ? state : 0;
    for (const cal::ItemRef &item : eventStore_->reminders(bound(start), bound(end), which, ids))
        out->addObject(PAVOReminder::reminderWithItem(item, this).get());
    return out;
}

// Keys that are absent or hold the wrong class come out of the casts as null and count as not
// given. A predicate with just a completionState of 2 therefore runs with no date bounds, an empty
// calendar set and state 2. Without a predicate the result is an empty array, not all reminders.
Ref<NSArray> PAVOEventStore::remindersFromPredicate(NSDictionary *predicate) {
    if (!predicate) return requestAccessForReminder() ? NSArray::array() : nullptr;
    auto *start = dynamic_cast<NSDate *>(predicate->objectForKey("startDate"_ns.get()));
    auto *end = dynamic_cast<NSDate *>(predicate->objectForKey("endDate"_ns.get()));
    auto *state = dynamic_cast<NSNumber *>(predicate->objectForKey("completionState"_ns.get()));
    auto *calendars = dynamic_cast<NSArray *>(predicate->objectForKey("calendars"_ns.get()));
    return remindersFromStartDate_endDate_completionState_inCalendars(start, end, state ? state->intValue() : 0,
                                                                      calendars);
}

// The item's entity picks the wrapper class. Unlike eventWithIdentifier, an unknown identifier
// gives null here, not an empty wrapper.
Ref<NSObject> PAVOEventStore::calendarItemWithIdentifier(NSString *identifier) {
    if (!identifier || !requestAccessForEvent() || !requestAccessForReminder()) return nullptr;
    cal::ItemRef item = eventStore_->item(identifier->utf8());
    if (!item) return nullptr;
    if (item->entity() == cal::kEntityTypeEvent) return PAVOEvent::eventWithItem(item, this);
    return PAVOReminder::reminderWithItem(item, this);
}

// Several items may share an external identifier, so the result can mix event and reminder
// wrappers, in the platform store's order. No match gives an empty array; null means a null
// identifier or refused access.
Ref<NSArray> PAVOEventStore::calendarItemsWithExternalIdentifier(NSString *identifier) {
    if (!identifier || !requestAccessForEvent() || !requestAccessForReminder()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const cal::ItemRef &item : eventStore_->items(identifier->utf8())) {
        if (item->entity() == cal::kEntityTypeEvent)
            out->addObject(PAVOEvent::eventWithItem(item, this).get());
        else
            out->addObject(PAVOReminder::reminderWithItem(item, this).get());
    }
    return out;
}

void PAVOEventStore::eventError(NSString *error) const {
    // The null test matters because a std::string has to be built from the message; a null error
    // is logged as "(null)".
    pavo::project::systemLog("Error occured: " + (error ? error->utf8() : std::string("(null)")));
}
