// The device's calendars: one iCalendar file per calendar in a folder of the
// player's data folder ("<data folder>/Calendars"), read and written through
// libical. Events are VEVENT components, reminders VTODO components; a
// calendar's title is its X-WR-CALNAME, its colour its COLOR, and what it
// holds (X-PAVO-ENTITIES) and its type (X-PAVO-CALENDAR-TYPE) are kept
// beside them.
//
// An item is a copy of its component; changing it changes nothing on disk
// until it is saved. Saving and removing read the calendar's file again
// first and fail, writing nothing, when it no longer holds what the store
// read (kConflict): `reset` then shows the file's state. A file libical
// cannot read whole is reported in `problems()`, gives no calendar and is
// never written. Repeating events are expanded by libical's recurrence
// iterator in the zone of their start, so an occurrence keeps its local time
// across a change of daylight saving time.
//
// Access follows the device hub's "calendars" (events) and "reminders"
// permissions; the hub channel "calendars" adds an .ics file as a calendar
// ({"add": path}) or rescans the folder, and the listeners hear of it on the
// main queue.
#pragma once

#include <libical/ical.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::hub {
class Subscription;
}

namespace pavo::calendars {

enum EntityType : int { kEntityTypeEvent = 0, kEntityTypeReminder = 1 };
inline constexpr unsigned kEntityMaskEvent = 1, kEntityMaskReminder = 2;
enum CalendarType : int {
    kCalendarTypeLocal = 0,
    kCalendarTypeCalDAV = 1,
    kCalendarTypeExchange = 2,
    kCalendarTypeSubscription = 3,
    kCalendarTypeBirthday = 4
};
enum AuthorizationStatus : int { kNotDetermined = 0, kRestricted = 1, kDenied = 2, kAuthorized = 3 };
enum Span : int { kSpanThisEvent = 0, kSpanFutureEvents = 1 };
// Source types: where calendars live.
enum SourceType : int {
    kSourceTypeLocal = 0,
    kSourceTypeExchange = 1,
    kSourceTypeCalDAV = 2,
    kSourceTypeMobileMe = 3,
    kSourceTypeSubscribed = 4,
    kSourceTypeBirthdays = 5
};

// Error codes of the domain "EKErrorDomain".
inline constexpr int kErrorNoAccess = 1;
inline constexpr int kErrorConflict = 2;
inline constexpr int kErrorStorage = 3;
inline constexpr int kErrorInvalid = 4;
inline constexpr int kErrorReadOnly = 5;

// What one calendar file may hold. A file past any limit is refused whole,
// with the line where it went past. libical's tree of the largest file
// within them (300,000 lines) takes about 200 MiB under the sanitizers.
inline constexpr std::size_t kMaxCalendarFileBytes = 32u << 20;
inline constexpr std::size_t kMaxCalendarLineBytes = 1u << 20; // one content line, unfolded
inline constexpr std::size_t kMaxCalendarLines = 300'000;
inline constexpr std::size_t kMaxCalendarComponents = 50'000;
inline constexpr int kMaxCalendarNesting = 8;

// The iCalendar text as libical's tree (the caller frees it), or none with
// `why` naming the line of the first fault: a limit above, text that is no
// VCALENDAR, or a property libical cannot read.
icalcomponent *parseCalendarText(std::string_view text, std::string &why);

struct Error {
    int code = 0;
    std::string text;
};

// A source: one per kind of calendar the store holds, the local one always.
struct Source {
    std::string identifier;
    int type = kSourceTypeLocal;
    std::string title;
};
// The source type of a calendar type, and back (-1: none).
int sourceTypeOf(int calendarType);
int calendarTypeOf(int sourceType);

struct Calendar {
    std::string identifier; // its file's stem
    std::string title;
    std::string color = "#1BADF8";
    int type = kCalendarTypeLocal;
    unsigned entities = kEntityMaskEvent;
    bool saved = false;
    // A new calendar asked for in a source the store does not have has none,
    // and cannot be saved.
    bool hasSource = true;
    bool subscribed() const { return type == kCalendarTypeSubscription; }
    bool immutable() const { return type == kCalendarTypeSubscription || type == kCalendarTypeBirthday; }
};
using CalendarRef = std::shared_ptr<Calendar>;

struct Alarm {
    std::optional<double> absoluteDate; // seconds since 1970
    double relativeOffset = 0;          // from the item's start
    int proximity = 0;
    bool operator==(const Alarm &) const = default;
};

struct DayOfWeek {
    int dayOfTheWeek = 1; // 1 Sunday ... 7 Saturday
    int weekNumber = 0;   // 0: every week; -1 the last
    bool operator==(const DayOfWeek &) const = default;
};

struct RecurrenceEnd {
    std::optional<double> endDate;
    unsigned occurrenceCount = 0;
    bool operator==(const RecurrenceEnd &) const = default;
};

struct RecurrenceRule {
    int frequency = 0; // 0 daily, 1 weekly, 2 monthly, 3 yearly
    int interval = 1;
    int firstDayOfTheWeek = 0;
    std::vector<DayOfWeek> daysOfTheWeek;
    std::vector<int> daysOfTheMonth, monthsOfTheYear, weeksOfTheYear, daysOfTheYear, setPositions;
    std::optional<RecurrenceEnd> end;
    std::string calendarIdentifier;

    // The RRULE value, and back (none with a message for a rule libical refuses).
    std::string text() const;
    static std::optional<RecurrenceRule> fromText(const std::string &text, std::string &error);
    bool operator==(const RecurrenceRule &) const = default;
};

// A date as its components in a zone (reminders' start and due dates).
struct DateComponents {
    int year = 0, month = 0, day = 0;
    std::optional<int> hour, minute, second; // none: a day without a time
    std::string timeZone;                     // empty: floating
};

// An event or a reminder: a copy of one component, owned.
class Item {
  public:
    Item(EntityType entity, icalcomponent *component);
    ~Item();
    Item(const Item &other);
    Item &operator=(const Item &) = delete;

    EntityType entity() const { return entity_; }
    icalcomponent *component() const { return component_; }
    std::string uid() const;
    const std::string &calendarIdentifier() const { return calendar_; }
    void setCalendarIdentifier(std::string id) { calendar_ = std::move(id); }
    bool saved() const { return saved_; }
    // For an occurrence of a repeating event: the start it has in the series.
    std::optional<double> occurrenceOf() const { return occurrenceOf_; }
    bool isDetached() const;

    std::optional<std::string> text(icalproperty_kind kind) const;
    void setText(icalproperty_kind kind, const std::optional<std::string> &value);
    std::optional<double> time(icalproperty_kind kind) const;
    void setTime(icalproperty_kind kind, std::optional<double> seconds);
    // The zone of the start (or due date); empty: floating.
    std::string timeZone() const;
    void setTimeZone(const std::string &zone);
    bool allDay() const;
    void setAllDay(bool allDay);
    std::optional<DateComponents> components(icalproperty_kind kind) const;
    void setComponents(icalproperty_kind kind, const std::optional<DateComponents> &value);

    bool completed() const;
    void setCompleted(bool completed);
    int availability() const;
    void setAvailability(int availability);
    int status() const;

    std::vector<Alarm> alarms() const;
    void setAlarms(const std::vector<Alarm> &alarms);
    std::vector<RecurrenceRule> rules() const;
    void setRules(const std::vector<RecurrenceRule> &rules);
    std::vector<std::string> attendees() const;

  private:
    friend class EventStore;
    EntityType entity_;
    icalcomponent *component_;
    std::string calendar_;
    bool saved_ = false;
    std::optional<double> occurrenceOf_;
};
using ItemRef = std::shared_ptr<Item>;

struct Problem {
    std::string file;
    std::string message;
};

class EventStore : public std::enable_shared_from_this<EventStore> {
  public:
    static std::shared_ptr<EventStore> create(std::string &error);
    static std::shared_ptr<EventStore> open(const std::string &folder, std::string &error);
    ~EventStore();

    static AuthorizationStatus authorizationStatus(EntityType entity);
    // Asks the user once (the hub's answer) and records the status.
    static bool requestAccess(EntityType entity);

    // Reads the folder anew; unsaved items are untouched.
    void reset();
    bool scan();
    // An .ics file outside the folder becomes a new calendar.
    bool importFile(const std::string &path, std::string &error);

    std::vector<CalendarRef> calendars(EntityType entity) const;
    CalendarRef calendar(const std::string &identifier) const;
    // The first calendar for the type, made (and saved) when there is none.
    CalendarRef defaultCalendar(EntityType entity);
    // Local first, then one for each other kind of calendar the folder holds.
    std::vector<Source> sources() const;
    // An unsaved calendar in the first source of `sourceType`, of that
    // source's calendar type; with no such source, one without a source.
    CalendarRef newCalendar(EntityType entity, int sourceType = kSourceTypeLocal) const;
    bool saveCalendar(const CalendarRef &calendar, Error &error);
    bool removeCalendar(const CalendarRef &calendar, Error &error);

    ItemRef newItem(EntityType entity) const;
    ItemRef item(const std::string &uid) const;
    std::vector<ItemRef> items(const std::string &externalIdentifier) const;
    // Events and occurrences overlapping [start, end) in the calendars, by start.
    std::vector<ItemRef> events(double start, double end, const std::set<std::string> &calendars) const;
    // Reminders of the calendars (all when empty): 1 completed ones whose
    // completion date lies in the range, 2 incomplete ones whose due date
    // does, 0 both (completed first). A missing bound is open.
    std::vector<ItemRef> reminders(std::optional<double> start, std::optional<double> end, int state,
                                   const std::set<std::string> &calendars) const;
    bool saveItem(const ItemRef &item, Span span, Error &error);
    bool removeItem(const ItemRef &item, Span span, Error &error);

    std::vector<Problem> problems() const { return problems_; }
    const std::string &folder() const { return folder_; }

    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

  private:
    EventStore() = default;
    struct File {
        CalendarRef calendar;
        std::string text;            // as read or written
        icalcomponent *root = nullptr; // owned
    };
    void load();
    void clear();
    File *fileOf(const std::string &identifier);
    const File *fileOf(const std::string &identifier) const;
    bool unchanged(const File &file, Error &error) const;
    bool write(File &file, Error &error);
    void changedOutside();
    std::string fingerprint() const;

    std::string folder_;
    std::map<std::string, File> files_; // by calendar identifier
    std::vector<Problem> problems_;
    std::string seen_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 1;
    std::unique_ptr<hub::Subscription> hubFeed_;
};

// Seconds since 1970 of a libical time, resolving its zone (floating times
// stand in the device's zone).
double secondsOf(icaltimetype t);

} // namespace pavo::calendars
