/*
 * Keeps a calendar item as one libical component and translates between its properties and plain
 * values: text, seconds since 1970, date components, alarms and recurrence rules. Item owns that
 * component and holds no parsed copy of it, so getters read the property tree anew and setters
 * replace properties inside it. Times are read through timeOf, which attaches the zone named by
 * TZID, and secondsOf; makeTime and newTimeProperty go the other way. Bare dates and times without
 * a zone are taken in the device's zone. Rules cross as RRULE text through RecurrenceRule::text
 * and fromText.
 */
#include "platform/calendars/EventStore.h"
#include "platform/calendars/ICalSupport.h"

#include "platform/foundation/NSArray.h" // the time zone's header uses it without including it
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimeZone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <vector>

namespace pavo::calendars {

namespace detail {

// The name is compared without regard to case. An absent property and an empty one both come back
// as an empty string.
std::string xValue(icalcomponent *c, const char *name) {
    for (icalproperty *p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY))
        if (const char *n = icalproperty_get_x_name(p); n && strcasecmp(n, name) == 0)
            if (const char *v = icalproperty_get_x(p)) return v;
    return {};
}

// Replaces all properties of that name with one. An empty value only deletes, which fits xValue,
// where empty means absent.
void setX(icalcomponent *c, const char *name, const std::string &value) {
    // Matches are collected first, because the component holds the iteration position and removing
    // a property during the walk would disturb it.
    std::vector<icalproperty *> gone;
    for (icalproperty *p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY))
        if (const char *n = icalproperty_get_x_name(p); n && strcasecmp(n, name) == 0) gone.push_back(p);
    for (icalproperty *p : gone) {
        icalcomponent_remove_property(c, p);
        // Removing only detaches the property from the component; it must still be freed.
        icalproperty_free(p);
    }
    if (value.empty()) return;
    icalproperty *p = icalproperty_new_x(value.c_str());
    icalproperty_set_x_name(p, name);
    icalcomponent_add_property(c, p);
}

void removeAll(icalcomponent *c, icalproperty_kind kind) {
    // Starts again from the first property each round, so no iteration position has to survive a
    // removal.
    while (icalproperty *p = icalcomponent_get_first_property(c, kind)) {
        icalcomponent_remove_property(c, p);
        icalproperty_free(p);
    }
}

// Gives null for an empty or unknown name and leaves the fallback to the caller. The zones belong
// to libical and must not be freed. "/vendor/Europe/Berlin" is tried whole, then as
// "vendor/Europe/Berlin", then as "Europe/Berlin", which is found before "Berlin" is reached.
icaltimezone *zoneNamed(std::string tzid) {
    if (tzid.empty()) return nullptr;
    // These spellings must all give libical's one UTC object, since zoneName and newTimeProperty
    // recognise UTC by comparing pointers.
    if (tzid == "UTC" || tzid == "Etc/UTC" || tzid == "GMT" || tzid == "Z") return icaltimezone_get_utc_timezone();
    if (icaltimezone *z = icaltimezone_get_builtin_timezone(tzid.c_str())) return z;
    // Prefixed forms ("/vendor/Europe/Berlin"): the longest known tail.
    for (size_t slash = tzid.find('/'); slash != std::string::npos; slash = tzid.find('/', slash + 1))
        if (icaltimezone *z = icaltimezone_get_builtin_timezone(tzid.substr(slash + 1).c_str())) return z;
    return nullptr;
}

// Never null: a missing, unnamed or unknown default zone falls back to UTC, so callers can use the
// result unchecked.
icaltimezone *deviceZone() {
    Ref<NSTimeZone> zone = NSTimeZone::defaultTimeZone();
    icaltimezone *z = zone && zone->name() ? zoneNamed(zone->name()->utf8()) : nullptr;
    return z ? z : icaltimezone_get_utc_timezone();
}

std::string zoneName(const icaltimezone *zone) {
    if (!zone) return {};
    if (zone == icaltimezone_get_utc_timezone()) return "UTC";
    // The location is the plain name, such as "Europe/Berlin", while the TZID of a built-in zone
    // can carry a prefix; it is used only when there is no location.
    const char *location = icaltimezone_get_location(const_cast<icaltimezone *>(zone));
    if (location && *location) return location;
    const char *tzid = icaltimezone_get_tzid(const_cast<icaltimezone *>(zone));
    return tzid ? tzid : "";
}

// The value as stored, with TZID not yet applied. That is enough to ask whether it is a date; use
// timeOf when the moment matters. Kinds not listed give the null time, which propertyTime reports
// as no value.
icaltimetype rawTime(icalproperty *p) {
    switch (icalproperty_isa(p)) {
    case ICAL_DTSTART_PROPERTY: return icalproperty_get_dtstart(p);
    case ICAL_DTEND_PROPERTY: return icalproperty_get_dtend(p);
    case ICAL_DUE_PROPERTY: return icalproperty_get_due(p);
    case ICAL_COMPLETED_PROPERTY: return icalproperty_get_completed(p);
    case ICAL_RECURRENCEID_PROPERTY: return icalproperty_get_recurrenceid(p);
    case ICAL_EXDATE_PROPERTY: return icalproperty_get_exdate(p);
    case ICAL_CREATED_PROPERTY: return icalproperty_get_created(p);
    case ICAL_LASTMODIFIED_PROPERTY: return icalproperty_get_lastmodified(p);
    case ICAL_DTSTAMP_PROPERTY: return icalproperty_get_dtstamp(p);
    default: return icaltime_null_time();
    }
}

// Attaching the zone only labels the time and leaves its digits alone: 10:00 with TZID
// Europe/Berlin stays 10:00, now in Berlin. An unknown TZID keeps whatever zone the value already
// had.
icaltimetype timeOf(icalproperty *p) {
    icaltimetype t = rawTime(p);
    if (icalparameter *tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER))
        if (const char *id = icalparameter_get_tzid(tz))
            if (icaltimezone *z = zoneNamed(id)) t.zone = z;
    return t;
}

icalproperty *newTimeProperty(icalproperty_kind kind, icaltimetype t) {
    icalproperty *p = icalproperty_new(kind);
    // The value type has to follow is_date, or an all-day date would be written as a date with a
    // time.
    icalproperty_set_value(p, t.is_date ? icalvalue_new_date(t) : icalvalue_new_datetime(t));
    // UTC is marked in the value itself by a trailing Z, and a floating time has no zone to name,
    // so neither gets a TZID.
    if (!t.is_date && t.zone && t.zone != icaltimezone_get_utc_timezone())
        icalproperty_add_parameter(p, icalparameter_new_tzid(zoneName(t.zone).c_str()));
    return p;
}

// Rounds down rather than towards zero, so -0.5 becomes -1, the second that contains it. A null
// zone means the device's.
icaltimetype makeTime(double seconds, const icaltimezone *zone, bool isDate) {
    icaltimezone *z = const_cast<icaltimezone *>(zone ? zone : deviceZone());
    icaltimetype t = icaltime_from_timet_with_zone(time_t(std::floor(seconds)), 0, z);
    t.zone = z; // the local time of that zone, which libical leaves marked as UTC
    // The date is cut after conversion, so it is the day in that zone: 23:30 UTC on 1 May is
    // already 2 May in Berlin. A bare date then carries no zone.
    if (isDate) {
        t.is_date = 1;
        t.hour = t.minute = t.second = 0;
        t.zone = nullptr;
    }
    return t;
}

std::string uidOf(icalcomponent *c) {
    const char *u = icalcomponent_get_uid(c);
    return u ? u : "";
}

std::optional<double> propertyTime(icalcomponent *c, icalproperty_kind kind) {
    icalproperty *p = icalcomponent_get_first_property(c, kind);
    if (!p) return std::nullopt;
    icaltimetype t = timeOf(p);
    if (icaltime_is_null_time(t)) return std::nullopt;
    return secondsOf(t);
}

} // namespace detail

using namespace detail;

// A date counts from midnight in the device's zone, and a floating time is read there too, so the
// result for both changes when the device's zone does.
double secondsOf(icaltimetype t) {
    if (t.is_date || !t.zone) return double(icaltime_as_timet_with_zone(t, deviceZone()));
    return double(icaltime_as_timet_with_zone(t, t.zone));
}

// ---- recurrence rules ----

std::string RecurrenceRule::text() const {
    icalrecurrencetype r;
    // Clearing ends each BY list at once and unsets UNTIL and COUNT, so parts not filled below
    // stay out of the text.
    icalrecurrencetype_clear(&r);
    static const icalrecurrencetype_frequency kinds[] = {ICAL_DAILY_RECURRENCE, ICAL_WEEKLY_RECURRENCE,
                                                        ICAL_MONTHLY_RECURRENCE, ICAL_YEARLY_RECURRENCE};
    // The order must match the numbers fromText assigns: 0 daily, 1 weekly, 2 monthly, 3 yearly.
    // Values outside are pulled to the nearest end.
    r.freq = kinds[std::clamp(frequency, 0, 3)];
    r.interval = short(std::clamp(interval, 1, 1000));
    if (firstDayOfTheWeek >= 1 && firstDayOfTheWeek <= 7) r.week_start = icalrecurrencetype_weekday(firstDayOfTheWeek);
    // Keeps the last slot for the end marker, which readers of the array rely on; values beyond
    // the capacity are dropped.
    auto fill = [](short *out, size_t size, const std::vector<int> &values) {
        size_t n = 0;
        for (int v : values)
            if (n + 1 < size) out[n++] = short(v);
        out[n] = ICAL_RECURRENCE_ARRAY_MAX;
    };
    // libical packs position and weekday into one number, position times 8 plus day, negated when
    // counting from the end. With Sunday as 1, the second Tuesday is 2*8+3 = 19, the last Friday
    // is -(1*8+6) = -14, and every Monday is just 2. Days outside 1 to 7 are skipped.
    size_t n = 0;
    for (const DayOfWeek &d : daysOfTheWeek)
        if (n + 1 < ICAL_BY_DAY_SIZE && d.dayOfTheWeek >= 1 && d.dayOfTheWeek <= 7)
            r.by_day[n++] = short((std::abs(d.weekNumber) * 8 + d.dayOfTheWeek) * (d.weekNumber < 0 ? -1 : 1));
    r.by_day[n] = ICAL_RECURRENCE_ARRAY_MAX;
    fill(r.by_month_day, ICAL_BY_MONTHDAY_SIZE, daysOfTheMonth);
    fill(r.by_month, ICAL_BY_MONTH_SIZE, monthsOfTheYear);
    fill(r.by_week_no, ICAL_BY_WEEKNO_SIZE, weeksOfTheYear);
    fill(r.by_year_day, ICAL_BY_YEARDAY_SIZE, daysOfTheYear);
    fill(r.by_set_pos, ICAL_BY_SETPOS_SIZE, setPositions);
    // A rule may have UNTIL or COUNT but not both, so an end date wins over a count.
    if (end && end->endDate)
        r.until = icaltime_from_timet_with_zone(time_t(*end->endDate), 0, icaltimezone_get_utc_timezone());
    else if (end && end->occurrenceCount)
        r.count = int(end->occurrenceCount);
    // The _r form hands over a string that the caller must free.
    char *s = icalrecurrencetype_as_string_r(&r);
    std::string out = s ? s : "";
    free(s);
    return out;
}

// On failure returns nothing and sets error; on success error is left untouched. The calendar
// identifier is not part of the text, so rules() adds it afterwards.
std::optional<RecurrenceRule> RecurrenceRule::fromText(const std::string &text, std::string &error) {
    // icalerrno keeps its value between calls, so an earlier failure elsewhere would make a good
    // rule look bad.
    icalerror_clear_errno();
    icalrecurrencetype r = icalrecurrencetype_from_string(text.c_str());
    if (r.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) {
        error = "the rule \"" + text + "\" cannot be read";
        icalerror_clear_errno();
        return std::nullopt;
    }
    RecurrenceRule out;
    switch (r.freq) {
    case ICAL_DAILY_RECURRENCE: out.frequency = 0; break;
    case ICAL_WEEKLY_RECURRENCE: out.frequency = 1; break;
    case ICAL_MONTHLY_RECURRENCE: out.frequency = 2; break;
    case ICAL_YEARLY_RECURRENCE: out.frequency = 3; break;
    // Hourly and finer rules parse well but have no number here, so they are refused rather than
    // changed into something else.
    default:
        error = "only daily, weekly, monthly and yearly rules are kept";
        return std::nullopt;
    }
    out.interval = r.interval > 0 ? r.interval : 1;
    out.firstDayOfTheWeek = r.week_start == ICAL_NO_WEEKDAY ? 0 : int(r.week_start);
    // Stops at the end marker; the size check covers an array without one.
    auto take = [](const short *values, size_t size, std::vector<int> &to) {
        for (size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
            to.push_back(values[i]);
    };
    // Undoes the packing done in text(): -14 gives day 6 at position -1, and 2 gives day 2 at
    // position 0, meaning every week.
    for (size_t i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        out.daysOfTheWeek.push_back({int(icalrecurrencetype_day_day_of_week(r.by_day[i])),
                                     icalrecurrencetype_day_position(r.by_day[i])});
    take(r.by_month_day, ICAL_BY_MONTHDAY_SIZE, out.daysOfTheMonth);
    take(r.by_month, ICAL_BY_MONTH_SIZE, out.monthsOfTheYear);
    take(r.by_week_no, ICAL_BY_WEEKNO_SIZE, out.weeksOfTheYear);
    take(r.by_year_day, ICAL_BY_YEARDAY_SIZE, out.daysOfTheYear);
    take(r.by_set_pos, ICAL_BY_SETPOS_SIZE, out.setPositions);
    // With neither UNTIL nor COUNT, end stays empty and the rule repeats without limit.
    if (!icaltime_is_null_time(r.until))
        out.end = RecurrenceEnd{secondsOf(r.until), 0};
    else if (r.count > 0)
        out.end = RecurrenceEnd{std::nullopt, unsigned(r.count)};
    return out;
}

// ---- items ----

Item::Item(EntityType entity, icalcomponent *component) : entity_(entity), component_(component) {}

// The item owns the component it was constructed with, so nobody else may free it.
Item::~Item() {
    if (component_) icalcomponent_free(component_);
}

// The component is cloned, since both destructors free their own; edits to the copy do not reach
// the original.
Item::Item(const Item &other)
    : entity_(other.entity_), component_(icalcomponent_new_clone(other.component_)), calendar_(other.calendar_),
      saved_(other.saved_), occurrenceOf_(other.occurrenceOf_) {}

std::string Item::uid() const {
    return uidOf(component_);
}

// RECURRENCE-ID marks one occurrence that was changed apart from its series.
bool Item::isDetached() const {
    return icalcomponent_get_first_property(component_, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

std::optional<std::string> Item::text(icalproperty_kind kind) const {
    icalproperty *p = icalcomponent_get_first_property(component_, kind);
    if (!p) return std::nullopt;
    const char *v = icalvalue_as_ical_string(icalproperty_get_value(p));
    // These kinds are read as plain text, because the iCalendar form keeps escapes such as a
    // backslash before a comma.
    if (kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_LOCATION_PROPERTY || kind == ICAL_DESCRIPTION_PROPERTY) {
        icalvalue *value = icalproperty_get_value(p);
        v = icalvalue_get_text(value);
    } else if (kind == ICAL_URL_PROPERTY) {
        v = icalproperty_get_url(p);
    }
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// No value removes the property, while an empty string still writes an empty one.
void Item::setText(icalproperty_kind kind, const std::optional<std::string> &value) {
    removeAll(component_, kind);
    if (!value) return;
    icalproperty *p = kind == ICAL_URL_PROPERTY ? icalproperty_new_url(value->c_str()) : icalproperty_new(kind);
    if (kind != ICAL_URL_PROPERTY) icalproperty_set_value(p, icalvalue_new_text(value->c_str()));
    icalcomponent_add_property(component_, p);
}

std::optional<double> Item::time(icalproperty_kind kind) const {
    if (kind == ICAL_DTEND_PROPERTY && !icalcomponent_get_first_property(component_, ICAL_DTEND_PROPERTY)) {
        // DURATION stands for the end when there is none.
        auto start = propertyTime(component_, ICAL_DTSTART_PROPERTY);
        icalproperty *d = icalcomponent_get_first_property(component_, ICAL_DURATION_PROPERTY);
        // A start of 1000 with a duration of one hour gives 4600.
        if (start && d) return *start + icaldurationtype_as_int(icalproperty_get_duration(d));
        // An all-day event with no end lasts one day; a timed one ends when it starts.
        if (start && allDay()) return *start + 86400;
        return start;
    }
    return propertyTime(component_, kind);
}

// A new time takes its zone from DTSTART, or else from DUE, and is a bare date only when DTSTART
// is one. Both are read before anything is removed, because the property being replaced may be
// DTSTART itself.
void Item::setTime(icalproperty_kind kind, std::optional<double> seconds) {
    const icaltimezone *zone = nullptr;
    bool date = false;
    if (icalproperty *start = icalcomponent_get_first_property(component_, ICAL_DTSTART_PROPERTY)) {
        icaltimetype t = timeOf(start);
        zone = t.zone;
        date = t.is_date;
    } else if (icalproperty *due = icalcomponent_get_first_property(component_, ICAL_DUE_PROPERTY)) {
        zone = timeOf(due).zone;
    }
    // iCalendar requires these stamps in UTC, whatever zone the item uses.
    if (kind == ICAL_COMPLETED_PROPERTY || kind == ICAL_CREATED_PROPERTY || kind == ICAL_LASTMODIFIED_PROPERTY)
        zone = icaltimezone_get_utc_timezone(), date = false;
    // DTEND and DURATION exclude each other, so setting or clearing the end drops the duration as
    // well.
    if (kind == ICAL_DTEND_PROPERTY) removeAll(component_, ICAL_DURATION_PROPERTY);
    removeAll(component_, kind);
    if (!seconds) return;
    icalcomponent_add_property(component_, newTimeProperty(kind, makeTime(*seconds, zone, date)));
}

// Empty stands for three cases: no start or due time, a bare date, and a floating time.
std::string Item::timeZone() const {
    icalproperty *p = icalcomponent_get_first_property(component_, ICAL_DTSTART_PROPERTY);
    if (!p) p = icalcomponent_get_first_property(component_, ICAL_DUE_PROPERTY);
    if (!p) return {};
    icaltimetype t = timeOf(p);
    return t.is_date ? std::string() : zoneName(t.zone);
}

// Keeps the moment and changes the wall time: 10:00 in Berlin in winter becomes 04:00 in New York.
// Bare dates are left alone, and a name that finds no zone gives floating times.
void Item::setTimeZone(const std::string &zone) {
    icaltimezone *z = zone.empty() ? nullptr : zoneNamed(zone);
    for (icalproperty_kind kind : {ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_DUE_PROPERTY}) {
        icalproperty *p = icalcomponent_get_first_property(component_, kind);
        if (!p) continue;
        icaltimetype t = timeOf(p);
        if (t.is_date) continue;
        // Must be worked out before removeAll, which frees the property behind p.
        double s = secondsOf(t);
        removeAll(component_, kind);
        icaltimetype moved = makeTime(s, z ? z : deviceZone(), false);
        if (!z) moved.zone = nullptr; // floating: the same wall time everywhere
        icalcomponent_add_property(component_, newTimeProperty(kind, moved));
    }
}

bool Item::allDay() const {
    icalproperty *p = icalcomponent_get_first_property(component_, ICAL_DTSTART_PROPERTY);
    return p && rawTime(p).is_date;
}

void Item::setAllDay(bool allDay) {
    if (allDay == this->allDay()) return;
    // Both are read before the removals below. The end may come from DURATION, which time() has
    // already resolved.
    auto start = time(ICAL_DTSTART_PROPERTY), end = time(ICAL_DTEND_PROPERTY);
    if (!start) return;
    removeAll(component_, ICAL_DTSTART_PROPERTY);
    removeAll(component_, ICAL_DTEND_PROPERTY);
    removeAll(component_, ICAL_DURATION_PROPERTY);
    icaltimezone *zone = deviceZone();
    icaltimetype s = makeTime(*start, zone, allDay);
    icalcomponent_add_property(component_, newTimeProperty(ICAL_DTSTART_PROPERTY, s));
    if (allDay) {
        // Part days round up and the least is one: 25 hours make 2 days, and an event without
        // length makes 1.
        double days = std::max(1.0, std::ceil(((end ? *end : *start) - *start) / 86400.0));
        icaltimetype e = s;
        // The end date is exclusive, so a one-day event on 1 May ends on 2 May. Stepping by
        // calendar days keeps this right across clock changes.
        icaltime_adjust(&e, int(days), 0, 0, 0);
        icalcomponent_add_property(component_, newTimeProperty(ICAL_DTEND_PROPERTY, e));
    } else if (end) {
        icalcomponent_add_property(component_, newTimeProperty(ICAL_DTEND_PROPERTY, makeTime(*end, zone, false)));
    }
}

// The fields are given as written, in the property's own zone, with no conversion. For a bare date
// the hour, minute and second stay empty.
std::optional<DateComponents> Item::components(icalproperty_kind kind) const {
    icalproperty *p = icalcomponent_get_first_property(component_, kind);
    if (!p) return std::nullopt;
    icaltimetype t = timeOf(p);
    DateComponents d{t.year, t.month, t.day, {}, {}, {}, {}};
    if (!t.is_date) {
        d.hour = t.hour;
        d.minute = t.minute;
        d.second = t.second;
        d.timeZone = zoneName(t.zone);
    }
    return d;
}

void Item::setComponents(icalproperty_kind kind, const std::optional<DateComponents> &value) {
    removeAll(component_, kind);
    if (!value) return;
    icaltimetype t = icaltime_null_time();
    t.year = value->year;
    t.month = value->month;
    t.day = value->day;
    // The hour decides: without one the value is a bare date, and any minute, second or zone is
    // ignored.
    t.is_date = !value->hour;
    if (value->hour) {
        t.hour = *value->hour;
        t.minute = value->minute.value_or(0);
        t.second = value->second.value_or(0);
        t.zone = value->timeZone.empty() ? nullptr : zoneNamed(value->timeZone);
    }
    // Carries fields that are out of range, so 31 April becomes 1 May.
    t = icaltime_normalize(t);
    icalcomponent_add_property(component_, newTimeProperty(kind, t));
}

// Either sign is enough, a COMPLETED time or a STATUS of completed, so items carrying just one of
// them count too.
bool Item::completed() const {
    if (icalcomponent_get_first_property(component_, ICAL_COMPLETED_PROPERTY)) return true;
    icalproperty *s = icalcomponent_get_first_property(component_, ICAL_STATUS_PROPERTY);
    return s && icalproperty_get_status(s) == ICAL_STATUS_COMPLETED;
}

void Item::setCompleted(bool completed) {
    removeAll(component_, ICAL_STATUS_PROPERTY);
    if (completed) {
        // An existing completion time is kept, so completing an item twice does not move it.
        if (!icalcomponent_get_first_property(component_, ICAL_COMPLETED_PROPERTY))
            setTime(ICAL_COMPLETED_PROPERTY, double(std::time(nullptr)));
        icalcomponent_add_property(component_, icalproperty_new_status(ICAL_STATUS_COMPLETED));
    } else {
        removeAll(component_, ICAL_COMPLETED_PROPERTY);
        icalcomponent_add_property(component_, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
    }
}

int Item::availability() const {
    icalproperty *p = icalcomponent_get_first_property(component_, ICAL_TRANSP_PROPERTY);
    // 0 busy, 1 free (the platform's numbers); opaque is busy.
    return p && icalproperty_get_transp(p) == ICAL_TRANSP_TRANSPARENT ? 1 : 0;
}

void Item::setAvailability(int availability) {
    removeAll(component_, ICAL_TRANSP_PROPERTY);
    icalcomponent_add_property(component_,
                               icalproperty_new_transp(availability == 1 ? ICAL_TRANSP_TRANSPARENT : ICAL_TRANSP_OPAQUE));
}

// 0 covers both no status and the ones not listed, including the to-do states setCompleted writes.
int Item::status() const {
    icalproperty *p = icalcomponent_get_first_property(component_, ICAL_STATUS_PROPERTY);
    if (!p) return 0;
    switch (icalproperty_get_status(p)) {
    case ICAL_STATUS_CONFIRMED: return 1;
    case ICAL_STATUS_TENTATIVE: return 2;
    case ICAL_STATUS_CANCELLED: return 3;
    default: return 0;
    }
}

// Alarms without a trigger are left out. A relative offset is in seconds and negative before the
// event: -PT15M gives -900.
std::vector<Alarm> Item::alarms() const {
    std::vector<Alarm> out;
    for (icalcomponent *a = icalcomponent_get_first_component(component_, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(component_, ICAL_VALARM_COMPONENT)) {
        icalproperty *p = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
        if (!p) continue;
        icaltriggertype t = icalproperty_get_trigger(p);
        Alarm alarm;
        // A null time is what marks a trigger as relative; setAlarms clears both halves first and
        // fills one to keep this true.
        if (!icaltime_is_null_time(t.time))
            alarm.absoluteDate = secondsOf(t.time);
        else
            alarm.relativeOffset = icaldurationtype_as_int(t.duration);
        std::string proximity = xValue(a, "X-PAVO-PROXIMITY");
        alarm.proximity = proximity == "enter" ? 1 : proximity == "leave" ? 2 : 0;
        out.push_back(alarm);
    }
    return out;
}

void Item::setAlarms(const std::vector<Alarm> &alarms) {
    while (icalcomponent *a = icalcomponent_get_first_component(component_, ICAL_VALARM_COMPONENT)) {
        icalcomponent_remove_component(component_, a);
        icalcomponent_free(a);
    }
    for (const Alarm &alarm : alarms) {
        icalcomponent *a = icalcomponent_new_valarm();
        icalcomponent_add_property(a, icalproperty_new_action(ICAL_ACTION_DISPLAY));
        // A display alarm needs a description. The title is copied now, so changing it later does
        // not alter existing alarms.
        icalcomponent_add_property(a, icalproperty_new_description(text(ICAL_SUMMARY_PROPERTY).value_or("Reminder").c_str()));
        icaltriggertype t;
        t.time = icaltime_null_time();
        t.duration = icaldurationtype_null_duration();
        if (alarm.absoluteDate)
            t.time = icaltime_from_timet_with_zone(time_t(*alarm.absoluteDate), 0, icaltimezone_get_utc_timezone());
        else
            t.duration = icaldurationtype_from_int(int(alarm.relativeOffset));
        icalproperty *trigger = icalproperty_new_trigger(t);
        // A trigger is taken as a duration unless VALUE says otherwise, so an absolute one must be
        // labelled.
        if (alarm.absoluteDate) icalproperty_add_parameter(trigger, icalparameter_new_value(ICAL_VALUE_DATETIME));
        icalcomponent_add_property(a, trigger);
        if (alarm.proximity) setX(a, "X-PAVO-PROXIMITY", alarm.proximity == 1 ? "enter" : "leave");
        icalcomponent_add_component(component_, a);
    }
}

// Each rule goes through its text form so that fromText does all the decoding. Rules it refuses
// are left out without an error.
std::vector<RecurrenceRule> Item::rules() const {
    std::vector<RecurrenceRule> out;
    for (icalproperty *p = icalcomponent_get_first_property(component_, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(component_, ICAL_RRULE_PROPERTY)) {
        icalrecurrencetype r = icalproperty_get_rrule(p);
        char *s = icalrecurrencetype_as_string_r(&r);
        std::string why;
        if (auto rule = RecurrenceRule::fromText(s ? s : "", why)) {
            rule->calendarIdentifier = calendar_;
            out.push_back(*rule);
        }
        free(s);
    }
    return out;
}

// Writing also goes through text, so the limits applied in RecurrenceRule::text hold for what is
// stored.
void Item::setRules(const std::vector<RecurrenceRule> &rules) {
    removeAll(component_, ICAL_RRULE_PROPERTY);
    for (const RecurrenceRule &rule : rules) {
        icalrecurrencetype r = icalrecurrencetype_from_string(rule.text().c_str());
        icalcomponent_add_property(component_, icalproperty_new_rrule(r));
    }
}

// Addresses come back as stored, usually with their "mailto:" prefix.
std::vector<std::string> Item::attendees() const {
    std::vector<std::string> out;
    for (icalproperty *p = icalcomponent_get_first_property(component_, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(component_, ICAL_ATTENDEE_PROPERTY))
        if (const char *v = icalproperty_get_attendee(p)) out.push_back(v);
    return out;
}

} // namespace pavo::calendars
