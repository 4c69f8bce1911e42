// Script wrappers of the calendar store's calendars, events, reminders,
// alarms and recurrence rules (EventStore.h). Each keeps the store that
// made it; reads and writes go to its platform object, saving and removing
// go through the store and reach the calendar's file at once.
//
// Scripts see alarms and rules as `PAVOAlarm` and `PAVORecurrenceRule`
// wrappers wherever the platform would hand its own objects (an item's
// `alarms`, `recurrenceRules`), attendees as dictionaries ("URL", "name"),
// days of the week as dictionaries ("dayOfTheWeek", "weekNumber") or plain
// numbers, and a recurrence end as a date (until) or a number (a count).
#pragma once

#include "platform/calendars/EventStore.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDateComponents.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/Protocol.h"
#include "platform/uikit/UIColor.h"

class PAVOEventStore;
class PAVOCalendar;
class PAVOAlarm;
class PAVORecurrenceRule;

// What events and reminders share.
class PAVOCalendarItem : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVOCalendarItem)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &) {}
};

// The shared half of an event's and a reminder's wrapper.
class PAVOCalendarItemWrapper {
  public:
    // What a receiver of the wrong class is told it should have been.
    static constexpr const char *kClassName = "PAVOCalendarItem";
    virtual ~PAVOCalendarItemWrapper() = default;
    const pavo::calendars::ItemRef &item() const { return item_; }
    PAVOEventStore *store() const { return store_.get(); }
    // The platform item as scripts can hold it: its component's iCalendar
    // text (the VEVENT or VTODO as it stands, unsaved changes included);
    // none without a platform item. Scripts read it as `realEvent` or
    // `realReminder`.
    Ref<NSString> realItemText() const;

    void addAlarm(PAVOAlarm *alarm);
    void removeAlarm(PAVOAlarm *alarm);
    void addRecurrenceRule(PAVORecurrenceRule *rule);
    void removeRecurrenceRule(PAVORecurrenceRule *rule);
    Ref<NSString> calendarItemIdentifier() const;
    Ref<NSString> calendarItemExternalIdentifier() const;
    Ref<PAVOCalendar> calendar() const;
    void setCalendar(PAVOCalendar *calendar);
    Ref<NSString> title() const;
    void setTitle(NSString *title);
    Ref<NSString> location() const;
    void setLocation(NSString *location);
    Ref<NSDate> creationDate() const;
    Ref<NSDate> lastModifiedDate() const;
    Ref<NSTimeZone> timeZone() const;
    void setTimeZone(NSTimeZone *zone);
    Ref<NSURL> URL() const;
    void setURL(NSURL *url);
    BOOL hasNotes() const;
    Ref<NSString> notes() const;
    void setNotes(NSString *notes);
    BOOL hasAttendees() const;
    Ref<NSArray> attendees() const;
    BOOL hasAlarms() const;
    Ref<NSArray> alarms() const;
    void setAlarms(NSArray *alarms);
    BOOL hasRecurrenceRules() const;
    Ref<NSArray> recurrenceRules() const;
    void setRecurrenceRules(NSArray *rules);
    Ref<PAVOAlarm> alarmWithAbsoluteDate(NSDate *date) const;
    Ref<PAVOAlarm> alarmWithRelativeOffset(double offset) const;
    Ref<PAVORecurrenceRule> recurrenceWithFrequency_interval_end(int64_t frequency, int64_t interval, NSObject *end) const;
    Ref<PAVORecurrenceRule>
    recurrenceWithFrequency_interval_daysOfTheWeek_daysOfTheMonth_monthsOfTheYear_weeksOfTheYear_daysOfTheYear_setPositions_end(
        int64_t frequency, int64_t interval, NSArray *days, NSArray *monthDays, NSArray *months, NSArray *weeks,
        NSArray *yearDays, NSArray *positions, NSObject *end) const;

  protected:
    template <class T> static void registerShared(pavo::objc::ClassBuilder<T> &b);
    static std::vector<pavo::objc::ExposedMember> sharedMembers();

    pavo::calendars::ItemRef item_;
    Ref<PAVOEventStore> store_;
};

class PAVOEvent : public NSObject, public PAVOCalendarItem, public PAVOCalendarItemWrapper {
    PAVO_OBJC_CLASS(PAVOEvent, NSObject)
  public:
    PAVOEvent() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOEvent> &b);
    // A wrapper of the item (or, with none, of no platform event).
    static Ref<PAVOEvent> eventWithItem(pavo::calendars::ItemRef item, PAVOEventStore *store);

    Ref<NSString> realEvent() const { return realItemText(); }
    Ref<NSString> eventIdentifier() const;
    int64_t birthdayPersonID() const { return -1; }
    BOOL isDetached() const;
    NSInteger status() const;
    NSInteger availability() const;
    void setAvailability(NSInteger availability);
    BOOL allDay() const;
    void setAllDay(BOOL allDay);
    Ref<NSDate> startDate() const;
    void setStartDate(NSDate *date);
    Ref<NSDate> endDate() const;
    void setEndDate(NSDate *date);
    NSInteger compareStartDateWithEvent(PAVOEvent *other) const;
    BOOL saveIncludingFutureEvents(BOOL future);
    BOOL removeIncludingFutureEvents(BOOL future);
    void eventError(NSString *error) const;
    static Ref<NSDateFormatter> dateFormatter();
};

class PAVOReminder : public NSObject, public PAVOCalendarItem, public PAVOCalendarItemWrapper {
    PAVO_OBJC_CLASS(PAVOReminder, NSObject)
  public:
    PAVOReminder() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOReminder> &b);
    static Ref<PAVOReminder> reminderWithItem(pavo::calendars::ItemRef item, PAVOEventStore *store);

    Ref<NSString> realReminder() const { return realItemText(); }

    BOOL completed() const;
    void setCompleted(BOOL completed);
    Ref<NSDateComponents> startDateComponents() const;
    void setStartDateComponents(NSDateComponents *components);
    Ref<NSDateComponents> dueDateComponents() const;
    void setDueDateComponents(NSDateComponents *components);
    Ref<NSDate> completionDate() const;
    void setCompletionDate(NSDate *date);
    BOOL save();
    BOOL remove();
    void eventError(NSString *error) const;
};

class PAVOCalendar : public NSObject {
    PAVO_OBJC_CLASS(PAVOCalendar, NSObject)
  public:
    PAVOCalendar() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCalendar> &b);
    // Registers the wrapper in the store under the calendar's identifier
    // unless one is registered already.
    Ref<PAVOCalendar> initWithEKCalendar_inEventStore(pavo::calendars::CalendarRef calendar, PAVOEventStore *store);
    const pavo::calendars::CalendarRef &realCalendar() const { return calendar_; }

    Ref<NSString> calendarIdentifier() const;
    Ref<NSString> title() const;
    void setTitle(NSString *title);
    Ref<UIColor> CGColor() const;
    void setCGColor(UIColor *color);
    NSInteger type() const;
    NSUInteger allowedEntityTypes() const;
    NSUInteger supportedEventAvailabilities() const { return 3; } // busy and free
    BOOL allowsContentModifications() const;
    BOOL immutable() const;
    BOOL subscribed() const;
    BOOL save();
    BOOL remove();
    static Ref<NSString> readableType(NSInteger type);
    static Ref<NSString> readableEntityMask(NSUInteger mask);
    Ref<NSString> description() const override;

  private:
    pavo::calendars::CalendarRef calendar_;
    // The store keeps its calendars' wrappers; a strong reference back would keep both forever.
    Weak<PAVOEventStore> store_;
};

class PAVOAlarm : public NSObject {
    PAVO_OBJC_CLASS(PAVOAlarm, NSObject)
  public:
    PAVOAlarm() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAlarm> &b);
    Ref<PAVOAlarm> initWithEKAlarm_inEventStore(const pavo::calendars::Alarm &alarm, PAVOEventStore *store);
    const pavo::calendars::Alarm &realAlarm() const { return alarm_; }

    Ref<NSDate> absoluteDate() const;
    void setAbsoluteDate(NSDate *date);
    double relativeOffset() const { return alarm_.relativeOffset; }
    void setRelativeOffset(double offset);
    NSInteger proximity() const { return alarm_.proximity; }
    void setProximity(NSInteger proximity) { alarm_.proximity = int(proximity); }
    Ref<NSObject> structuredLocation() const { return structuredLocation_; }
    void setStructuredLocation(NSObject *location) { structuredLocation_ = location; }
    static Ref<NSDateFormatter> dateFormatter();

  private:
    pavo::calendars::Alarm alarm_;
    Ref<PAVOEventStore> store_;
    Ref<NSObject> structuredLocation_;
};

class PAVORecurrenceRule : public NSObject {
    PAVO_OBJC_CLASS(PAVORecurrenceRule, NSObject)
  public:
    PAVORecurrenceRule() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORecurrenceRule> &b);
    Ref<PAVORecurrenceRule> initRecurrenceWithFrequency_interval_end_inEventStore(int64_t frequency, int64_t interval,
                                                                                 NSObject *end, PAVOEventStore *store);
    Ref<PAVORecurrenceRule>
    initRecurrenceWithFrequency_interval_daysOfTheWeek_daysOfTheMonth_monthsOfTheYear_weeksOfTheYear_daysOfTheYear_setPositions_end_inEventStore(
        int64_t frequency, int64_t interval, NSArray *days, NSArray *monthDays, NSArray *months, NSArray *weeks,
        NSArray *yearDays, NSArray *positions, NSObject *end, PAVOEventStore *store);
    Ref<PAVORecurrenceRule> initWithEKRecurrenceRule_inEventStore(const pavo::calendars::RecurrenceRule &rule,
                                                                  PAVOEventStore *store);
    const pavo::calendars::RecurrenceRule &realRecRule() const { return rule_; }

    int64_t frequency() const { return rule_.frequency; }
    int64_t interval() const { return rule_.interval; }
    int64_t firstDayOfTheWeek() const { return rule_.firstDayOfTheWeek; }
    Ref<NSArray> daysOfTheWeek() const;
    Ref<NSArray> daysOfTheMonth() const;
    Ref<NSArray> daysOfTheYear() const;
    Ref<NSArray> monthsOfTheYear() const;
    Ref<NSArray> weeksOfTheYear() const;
    Ref<NSArray> setPositions() const;
    Ref<NSString> calendarIdentifier() const;
    Ref<NSObject> recurrenceEnd() const;
    void setRecurrenceEnd(NSObject *end);
    static Ref<NSDateFormatter> dateFormatter();

  private:
    pavo::calendars::RecurrenceRule rule_;
    Ref<PAVOEventStore> store_;
};
