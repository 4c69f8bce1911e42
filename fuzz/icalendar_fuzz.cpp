// libFuzzer target: iCalendar text as the calendar store reads a file.
// Reading may fail, never crash, leak or hang; every event and reminder read
// answers its times, alarms and rules, and what libical writes of the
// calendar can be read again without harm.
#include "platform/calendars/EventStore.h"

#include <libical/ical.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
void readItems(icalcomponent *root) {
    namespace cal = pavo::calendars;
    for (icalcomponent *c = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
        icalcomponent_kind kind = icalcomponent_isa(c);
        if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTODO_COMPONENT) continue;
        cal::Item item(kind == ICAL_VEVENT_COMPONENT ? cal::kEntityTypeEvent : cal::kEntityTypeReminder,
                       icalcomponent_new_clone(c));
        (void)item.uid();
        (void)item.time(ICAL_DTSTART_PROPERTY);
        (void)item.time(ICAL_DTEND_PROPERTY);
        (void)item.components(ICAL_DUE_PROPERTY);
        (void)item.timeZone();
        (void)item.allDay();
        (void)item.completed();
        (void)item.alarms();
        (void)item.attendees();
        for (const cal::RecurrenceRule &rule : item.rules()) {
            std::string error;
            (void)cal::RecurrenceRule::fromText(rule.text(), error);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string why;
    icalcomponent *root =
        pavo::calendars::parseCalendarText(std::string_view(reinterpret_cast<const char *>(data), size), why);
    if (!root) return 0;
    readItems(root);
    char *written = icalcomponent_as_ical_string_r(root);
    icalcomponent_free(root);
    if (!written) return 0;
    if (icalcomponent *again = pavo::calendars::parseCalendarText(written, why)) icalcomponent_free(again);
    std::free(written);
    return 0;
}
