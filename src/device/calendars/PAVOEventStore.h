// The calendar store for scripts over the platform's (EventStore.h): access
// to events ("calendars" permission) and reminders ("reminders"), asked on
// first need and answered at once afterwards; calendars, events and
// reminders; date-range queries; one `PAVOCalendar` per calendar identifier
// for the store's lifetime.
//
// A change of the calendars folder from outside (the hub channel
// "calendars", another store's save) reloads the store on the main queue
// and fires the script's "DidChange".
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "device/calendars/PAVOCalendarItems.h"
#include "platform/calendars/EventStore.h"
#include "platform/foundation/NSDictionary.h"

#include <map>
#include <memory>

class PAVOEventStore : public NSObject, public PAVOIntrospection, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOEventStore, NSObject)
  public:
    PAVOEventStore() = default;
    ~PAVOEventStore() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOEventStore> &b);

    Ref<NSObject> init() override;
    Ref<PAVOEventStore> initWithAuthorizationForEvent_andReminder(BOOL events, BOOL reminders);
    static SEL classInitSelector();
    static Ref<NSArray> classInitArgsProperties();

    BOOL authorizationForEvent() const;
    BOOL authorizationForReminder() const;
    BOOL requestAccessForEvent();
    BOOL requestAccessForReminder();

    Ref<NSArray> calendarsForEvents();
    Ref<NSArray> calendarsForReminders();
    Ref<PAVOCalendar> defaultCalendarForNewEvents();
    Ref<PAVOCalendar> defaultCalendarForNewReminders();
    Ref<PAVOCalendar> calendarWithIdentifier(NSString *identifier);
    Ref<PAVOCalendar> createCalendarForEvents(NSInteger sourceType);
    Ref<PAVOCalendar> createCalendarForReminders(NSInteger sourceType);
    // The one local source as {"sourceType": 0, "title": "Local"}, or none.
    Ref<NSDictionary> EKSourceFromSourceType(NSInteger sourceType) const;
    void addInternalPAVOCalendar_withIdentifier(PAVOCalendar *calendar, NSString *identifier);
    void removeInternalPAVOCalendarwithIdentifier(NSString *identifier);
    Ref<PAVOCalendar> PAVOCalendarFromEKCalendarIdentifier(NSString *identifier) const;

    Ref<PAVOEvent> createEvent();
    Ref<PAVOEvent> eventWithIdentifier(NSString *identifier);
    Ref<NSArray> eventsInDateRange_endDate_inCalendars(NSDate *start, NSDate *end, NSArray *calendars);
    Ref<PAVOReminder> createReminder();
    Ref<NSArray> remindersFromStartDate_endDate_completionState_inCalendars(NSDate *start, NSDate *end, int32_t state,
                                                                            NSArray *calendars);
    // The query as a dictionary: "startDate", "endDate" (dates or none),
    // "completionState" (number) and "calendars" (PAVOCalendar list).
    Ref<NSArray> remindersFromPredicate(NSDictionary *predicate);
    Ref<NSObject> calendarItemWithIdentifier(NSString *identifier);
    Ref<NSArray> calendarItemsWithExternalIdentifier(NSString *identifier);
    void eventError(NSString *error) const;

    const std::shared_ptr<pavo::calendars::EventStore> &eventStore() const { return eventStore_; }
    // The wrapper of a calendar: the registered one, else a new one.
    Ref<PAVOCalendar> wrapperOf(const pavo::calendars::CalendarRef &calendar);

    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override { runtimeInstance_ = runtimeInstance; }

  private:
    Ref<NSArray> calendarsOf(pavo::calendars::EntityType entity);
    std::set<std::string> identifiersOf(NSArray *calendars) const;
    void externalChange();

    std::map<std::string, Ref<PAVOCalendar>> calendarList_;
    std::shared_ptr<pavo::calendars::EventStore> eventStore_;
    int listener_ = 0;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
