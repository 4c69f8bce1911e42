// What the calendar store and its items share of libical: zones by name,
// times with their zone, plain and X- properties. Internal to the store.
#pragma once

#include <libical/ical.h>

#include <optional>
#include <string>

namespace pavo::calendars::detail {

std::string xValue(icalcomponent *c, const char *name);
void setX(icalcomponent *c, const char *name, const std::string &value);
void removeAll(icalcomponent *c, icalproperty_kind kind);
// A zone of the tz database by name ("Europe/Berlin", prefixed forms too), UTC, or none.
icaltimezone *zoneNamed(std::string tzid);
// The player's zone, as floating times are read in it.
icaltimezone *deviceZone();
std::string zoneName(const icaltimezone *zone);
icaltimetype rawTime(icalproperty *p);
// The property's time with the zone its TZID names.
icaltimetype timeOf(icalproperty *p);
icalproperty *newTimeProperty(icalproperty_kind kind, icaltimetype t);
// The local time in `zone` (the device's when none) of a moment; a day alone with `isDate`.
icaltimetype makeTime(double seconds, const icaltimezone *zone, bool isDate);
std::string uidOf(icalcomponent *c);
std::optional<double> propertyTime(icalcomponent *c, icalproperty_kind kind);

} // namespace pavo::calendars::detail
