/*
 * Keeps calendars as iCalendar files in one folder, one .ics file per calendar, and holds each
 * file's libical tree in memory beside the text it was read from. Opening a store fills files_
 * from the folder; queries walk those trees and hand out items with cloned components, so an edit
 * touches no calendar until it is saved. Saves and removals first compare the disk with the
 * remembered text, then rewrite or delete the file. A folder fingerprint separates outside changes
 * from the store's own, and reloads caused by outside changes reach listeners through the main
 * queue. Stores sharing a folder are rescanned after a write.
 */
#include "platform/calendars/EventStore.h"
#include "platform/calendars/ICalSupport.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/FileText.h"
#include "platform/foundation/NSArray.h" // the file manager's header uses it without including it
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimeZone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace pavo::calendars {

using namespace detail;

namespace {

// Counts steps of the recurrence rules in one events() query, not results: occurrences before the
// range, excluded ones and duplicates use it up as well.
constexpr int kMaxOccurrences = 200000;
// These properties live inside the calendar file itself, so the kinds of items, the type and the
// title survive a reload without any index beside the folder.
constexpr const char *kEntitiesName = "X-PAVO-ENTITIES";
constexpr const char *kTypeName = "X-PAVO-CALENDAR-TYPE";
constexpr const char *kTitleName = "X-WR-CALNAME";


// Builds a random UUID of version 4: the 4 is fixed in the format, and 0x8000 with 14 random bits
// makes the fourth group start with 8, 9, A or B. Top bits FFFF, for instance, become 3FFF and
// then BFFF. The generator is shared, hence the lock. The result has only hex digits and hyphens,
// so it passes plainName() and can name a file.
std::string newUID() {
    static std::mutex m;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(m);
    uint64_t a = random(), b = random();
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", unsigned(a >> 32), unsigned(a >> 16) & 0xFFFF,
                  unsigned(a) & 0xFFF, unsigned(0x8000 | (b >> 48 & 0x3FFF)),
                  (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    return text;
}

// An identifier becomes a file name in the folder, so slashes, dots and spaces are refused; an
// empty one or one over 100 characters is too. The cast to unsigned char is needed because isalnum
// is undefined for negative values.
bool plainName(const std::string &id) {
    if (id.empty() || id.size() > 100) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

std::optional<std::string> readText(const fs::path &p, std::string *why = nullptr) {
    return foundation::readFileText(p, kMaxCalendarFileBytes, why);
}

bool writeAtomically(const fs::path &p, const std::string &text, std::string &error) {
    return foundation::writeFileAtomically(p, text, error);
}

// The _r form of the libical call returns a string the caller owns, so it is copied and freed
// here. A null result becomes empty text.
std::string asText(icalcomponent *c) {
    char *s = icalcomponent_as_ical_string_r(c);
    std::string out = s ? s : "";
    free(s);
    return out;
}

bool isEntity(icalcomponent *c, EntityType entity) {
    return icalcomponent_isa(c) == (entity == kEntityTypeEvent ? ICAL_VEVENT_COMPONENT : ICAL_VTODO_COMPONENT);
}

// An empty result marks a master or a single item; a value marks a detached component and gives
// the original start of the occurrence it replaces, not the start it may have been moved to.
std::optional<double> recurrenceIdOf(icalcomponent *c) {
    icalproperty *p = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
    if (!p) return std::nullopt;
    return secondsOf(timeOf(p));
}

// Where the calendar's components stand: events and reminders.
std::vector<icalcomponent *> itemsOf(icalcomponent *root) {
    // The pointers are copied out because libical keeps its iteration position inside the parent.
    // Callers can therefore remove components from the tree while they go through this list.
    std::vector<icalcomponent *> out;
    for (icalcomponent *c = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT))
        if (isEntity(c, kEntityTypeEvent) || isEntity(c, kEntityTypeReminder)) out.push_back(c);
    return out;
}

// Both bits give "VEVENT,VTODO", the first alone "VEVENT". load() looks for each word with find(),
// so the order does not matter when it is read back.
std::string entitiesText(unsigned mask) {
    std::string out;
    if (mask & kEntityMaskEvent) out = "VEVENT";
    if (mask & kEntityMaskReminder) out += out.empty() ? "VTODO" : ",VTODO";
    return out;
}

// Missing or unknown text counts as local, which is also what files without the property get.
int typeOf(const std::string &text) {
    if (text == "subscription") return kCalendarTypeSubscription;
    if (text == "birthday") return kCalendarTypeBirthday;
    return kCalendarTypeLocal;
}

// Counterpart of typeOf(): the two must use the same words. Types without a word of their own are
// written as local.
const char *typeText(int type) {
    switch (type) {
    case kCalendarTypeSubscription: return "subscription";
    case kCalendarTypeBirthday: return "birthday";
    default: return "local";
    }
}

// Adds a VTIMEZONE for every zone the items name and the calendar lacks.
void addZones(icalcomponent *root) {
    // The zones already defined and the zone names used by TZID parameters; what is wanted and not
    // had is added below.
    std::set<std::string> have, want;
    for (icalcomponent *z = icalcomponent_get_first_component(root, ICAL_VTIMEZONE_COMPONENT); z;
         z = icalcomponent_get_next_component(root, ICAL_VTIMEZONE_COMPONENT))
        if (icalproperty *p = icalcomponent_get_first_property(z, ICAL_TZID_PROPERTY)) have.insert(icalproperty_get_tzid(p));
    // Goes into nested components too, because a TZID parameter can stand deeper than the item
    // itself. Existing VTIMEZONE components are passed over, as they define zones and do not use
    // them. It is a std::function so that it can call itself.
    std::function<void(icalcomponent *)> walk = [&](icalcomponent *c) {
        for (icalproperty *p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY))
            if (icalparameter *tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER))
                if (const char *id = icalparameter_get_tzid(tz)) want.insert(id);
        for (icalcomponent *s = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); s;
             s = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
            if (icalcomponent_isa(s) != ICAL_VTIMEZONE_COMPONENT) walk(s);
    };
    walk(root);
    for (const std::string &id : want) {
        if (have.count(id)) continue;
        icaltimezone *zone = zoneNamed(id);
        // A name libical has no zone for is left without a definition instead of failing the save.
        icalcomponent *source = zone ? icaltimezone_get_component(zone) : nullptr;
        if (!source) continue;
        icalcomponent *copy = icalcomponent_new_clone(source);
        // The clone brings the TZID libical gave the zone, which may differ from the name the
        // items use. It is set to that name, or the parameters would point to no definition.
        if (icalproperty *p = icalcomponent_get_first_property(copy, ICAL_TZID_PROPERTY)) icalproperty_set_tzid(p, id.c_str());
        // Zones go before the items, as readers expect them.
        icalcomponent_add_component(root, copy);
    }
}

std::mutex g_storesMutex;
// Weak references, so that the list does not keep a store alive. g_storesMutex guards this list
// and g_handled.
std::vector<std::weak_ptr<EventStore>> g_stores;
// The device's samples some store of a folder has handled: every store of
// the folder hears them, one adds the file.
std::set<std::pair<std::string, std::uint64_t>> g_handled;

bool firstToHandle(const std::string &folder, const hub::Sample &s) {
    std::lock_guard lock(g_storesMutex);
    // emplace reports whether the pair was new, so the test and the marking are one step under the
    // lock and just one store gets true for a sample.
    return g_handled.emplace(folder, s.sequence).second;
}

// A "calendars" sample: a file to add as a calendar, or a look at the folder.
void takeSample(EventStore &store, const hub::Sample &s) {
    // The sample is marked as handled before the import runs, so an import that fails is reported
    // once and not tried again by another store of the folder.
    std::string add = s.text("add"), why;
    if (add.empty())
        store.scan();
    else if (firstToHandle(store.folder(), s) && !store.importFile(add, why))
        std::fprintf(stderr, "Calendars: %s\n", why.c_str());
}

} // namespace
// ---- the store ----

AuthorizationStatus EventStore::authorizationStatus(EntityType entity) {
    // No stored status means the question is still open. Three words grant access, "restricted"
    // has its own result, and any other word counts as denied.
    auto status = hub::deviceHub().permissionStatus(entity == kEntityTypeEvent ? "calendars" : "reminders");
    if (!status) return kNotDetermined;
    if (*status == "authorized" || *status == "allow" || *status == "granted") return kAuthorized;
    if (*status == "restricted") return kRestricted;
    return kDenied;
}

namespace {
// Only the line is turned to upper case, so the word must be given in upper case already:
// "begin:vevent" matches "BEGIN:", while a lower-case word would match nothing.
bool startsWithWord(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
    return true;
}

// One linear pass over the lines before libical builds its tree, so no
// file makes it build more than the limits allow.
bool withinBudget(std::string_view text, std::string &why) {
    // Sets the reason and returns false, so that each limit can be checked and reported in one
    // return statement.
    auto fail = [&why](size_t line, const std::string &what) {
        why = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    if (text.size() > kMaxCalendarFileBytes)
        return fail(1, "the file has " + std::to_string(text.size()) + " bytes, more than the " +
                           std::to_string(kMaxCalendarFileBytes) + " a calendar may have");
    // number counts the lines as they stand in the file and is used for messages; lines counts
    // content lines after unfolding. logical is the length of the current unfolded line and
    // logicalStart the file line it began on.
    size_t number = 0, lines = 0, components = 0, logical = 0, logicalStart = 0;
    int depth = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that starts with a space or tab continues the one before, and that one character
        // is not content: 75 bytes followed by a continuation of 75 give 75 + 74 = 149. Without a
        // content line before it there is nothing to continue, so it counts as a new one.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && lines > 0) {
            logical += line.size() - 1;
        } else {
            // Blank lines are passed over without ending the current content line, so logical
            // keeps its value across them.
            if (line.empty()) continue;
            logical = line.size();
            logicalStart = number;
            if (++lines > kMaxCalendarLines)
                return fail(number, "more than " + std::to_string(kMaxCalendarLines) + " content lines");
            if (startsWithWord(line, "BEGIN:")) {
                if (++components > kMaxCalendarComponents)
                    return fail(number,
                                "more than " + std::to_string(kMaxCalendarComponents) + " components");
                if (++depth > kMaxCalendarNesting)
                    return fail(number, "components nested more than " + std::to_string(kMaxCalendarNesting) +
                                            " deep");
            } else if (startsWithWord(line, "END:")) {
                --depth;
            }
        }
        // Checked after continuations as well, since many short pieces can add up to one long
        // line. The message names the line where it began.
        if (logical > kMaxCalendarLineBytes)
            return fail(logicalStart,
                        "a content line longer than " + std::to_string(kMaxCalendarLineBytes) + " bytes");
    }
    return true;
}
} // namespace

// Returns a tree the caller must free, or null with the reason in why. The limits are checked
// before libical sees the text.
icalcomponent *parseCalendarText(std::string_view text, std::string &why) {
    if (!withinBudget(text, why)) return nullptr;
    icalerror_clear_errno();
    // A string_view need not end in a null character, which the parser relies on, so the text is
    // copied. The libical error state is cleared before and after, so that errors do not carry
    // over from one parse to the next.
    std::string copy(text);
    icalcomponent *root = icalparser_parse_string(copy.c_str());
    icalerror_clear_errno();
    // Text with several top-level components comes back from libical under a root of another kind,
    // and is refused here as well.
    if (!root || icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) {
        why = "it holds no VCALENDAR";
    } else if (icalcomponent_count_errors(root) > 0) {
        // libical marks what it could not read with X-LIC-ERROR; name the first.
        why = "libical cannot read all of it";
        // Searches depth first and stops at the first error property; true passes up through the
        // recursion and ends the search at every level. If none is found, the general reason set
        // above stays.
        std::function<bool(icalcomponent *)> first = [&](icalcomponent *c) {
            if (icalproperty *e = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY)) {
                why = std::string("libical cannot read it: ") + icalproperty_get_xlicerror(e);
                return true;
            }
            for (icalcomponent *s = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); s;
                 s = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
                if (first(s)) return true;
            return false;
        };
        first(root);
    } else {
        return root;
    }
    // Reached only on refusal: a tree that is good has already been returned, and any other is
    // freed here.
    if (root) icalcomponent_free(root);
    return nullptr;
}

// A status already decided is returned without asking. Otherwise the device hub is asked once and
// the answer stored, so later calls, including those from saveItem() and removeItem(), take the
// short way. Any answer but the three granting words is stored as denied.
bool EventStore::requestAccess(EntityType entity) {
    AuthorizationStatus status = authorizationStatus(entity);
    if (status != kNotDetermined) return status == kAuthorized;
    const char *service = entity == kEntityTypeEvent ? "calendars" : "reminders";
    std::string answer = hub::deviceHub().permissionAnswer(service);
    bool granted = answer == "allow" || answer == "authorized" || answer == "granted";
    hub::deviceHub().setPermissionStatus(service, granted ? "authorized" : "denied");
    return granted;
}

std::shared_ptr<EventStore> EventStore::create(std::string &error) {
    return open((fs::path(NSFileManager::dataFolderPath()) / "Calendars").string(), error);
}

std::shared_ptr<EventStore> EventStore::open(const std::string &folder, std::string &error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The result of create_directories is not looked at; what counts is that a folder is there
    // afterwards, whether it was just made or existed before.
    if (!fs::is_directory(folder, ec)) {
        error = "the calendars folder " + folder + " cannot be made";
        return nullptr;
    }
    std::shared_ptr<EventStore> store(new EventStore());
    store->folder_ = folder;
    store->load();
    // The store holds the subscription, so a strong reference in the callback would form a ring
    // and the store would never be destroyed.
    std::weak_ptr<EventStore> weak = store;
    // Receives the latest sample from before the subscription. It is looked at below only if it
    // names a file to add: a plain look at the folder would bring nothing, since load() has just
    // read it.
    std::optional<hub::Sample> last;
    store->hubFeed_ = hub::deviceHub().subscribeAfterLatest(
        "calendars",
        [weak](const hub::Sample &s) {
            if (auto st = weak.lock()) takeSample(*st, s);
        },
        last);
    {
        std::lock_guard lock(g_storesMutex);
        // Entries of destroyed stores are cleared whenever a new store is opened.
        std::erase_if(g_stores, [](const std::weak_ptr<EventStore> &w) { return w.expired(); });
        g_stores.push_back(store);
    }
    // A file the device was given before the store was made is added now.
    if (last && !last->text("add").empty()) takeSample(*store, *last);
    return store;
}

EventStore::~EventStore() {
    clear();
}

// File holds a bare pointer, so copying or erasing an entry does not touch its tree; the trees are
// freed here first. Calendar objects are shared and live on with whoever holds them.
void EventStore::clear() {
    for (auto &[id, file] : files_)
        if (file.root) icalcomponent_free(file.root);
    files_.clear();
}

// One entry of name, size and modification time for each .ics file, sorted because directories are
// listed in no fixed order. Contents are not read, which keeps scan() cheap; unchanged() compares
// the full text before a save.
std::string EventStore::fingerprint() const {
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder_, ec)) {
        if (entry.path().extension() != ".ics") continue;
        entries.push_back(entry.path().filename().string() + "/" + std::to_string(entry.file_size(ec)) + "/" +
                          std::to_string(entry.last_write_time(ec).time_since_epoch().count()));
    }
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (auto &e : entries)
        out += e + "\n";
    return out;
}

// Calendar objects are kept by identifier across the reload, so references that callers hold go on
// showing the current title and type. Changes to them that were not saved can be overwritten by
// what the file says.
void EventStore::load() {
    std::map<std::string, CalendarRef> old;
    for (auto &[id, file] : files_)
        old[id] = file.calendar;
    clear();
    problems_.clear();
    // Taken before the files are read: if one changes meanwhile, the next fingerprint differs from
    // this one and scan() reads the folder again.
    seen_ = fingerprint();
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder_, ec))
        if (entry.path().extension() == ".ics") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path &path : paths) {
        std::string id = path.stem().string(), why;
        // A file whose name is no valid identifier is not even read; the line after gives it its
        // own reason.
        auto text = plainName(id) ? readText(path, &why) : std::nullopt;
        if (!plainName(id)) why = "the name is no calendar identifier";
        icalcomponent *root = text ? parseCalendarText(*text, why) : nullptr;
        // An unreadable file is listed in problems_ and left out of files_. It does not stop the
        // other calendars from loading, and a new calendar cannot take its name, because
        // unchanged() finds the file on disk.
        if (!root) {
            problems_.push_back({path.filename().string(), why});
            std::fprintf(stderr, "Calendars: %s: %s; the file is left as it is\n", path.c_str(), why.c_str());
            continue;
        }
        CalendarRef cal = old.count(id) ? old[id] : std::make_shared<Calendar>();
        cal->identifier = id;
        cal->title = xValue(root, kTitleName);
        if (cal->title.empty()) cal->title = id;
        if (icalproperty *color = icalcomponent_get_first_property(root, ICAL_COLOR_PROPERTY))
            cal->color = icalproperty_get_color(color);
        cal->type = typeOf(xValue(root, kTypeName));
        std::string entities = xValue(root, kEntitiesName);
        unsigned mask = 0;
        if (entities.find("VEVENT") != std::string::npos) mask |= kEntityMaskEvent;
        if (entities.find("VTODO") != std::string::npos) mask |= kEntityMaskReminder;
        if (!mask) {
            // Files of other programs: what they hold, or both when empty.
            for (icalcomponent *c : itemsOf(root))
                mask |= isEntity(c, kEntityTypeEvent) ? kEntityMaskEvent : kEntityMaskReminder;
            if (!mask) mask = kEntityMaskEvent | kEntityMaskReminder;
        }
        cal->entities = mask;
        cal->saved = true;
        // The text is kept exactly as read, since unchanged() compares it with the disk byte for
        // byte. The tree now belongs to files_ and is freed by clear() or removeCalendar().
        files_[id] = File{cal, *text, root};
    }
}

// Reads everything again even when the fingerprint is the same, and calls no listeners, unlike
// scan().
void EventStore::reset() {
    load();
}

// Returns true if the folder was reloaded. write() and removeCalendar() renew seen_, so the
// store's own changes do not count here.
bool EventStore::scan() {
    std::string now = fingerprint();
    if (now == seen_) return false;
    load();
    changedOutside();
    return true;
}

bool EventStore::importFile(const std::string &path, std::string &error) {
    std::string why;
    auto text = readText(path, &why);
    icalcomponent *root = text ? parseCalendarText(*text, why) : nullptr;
    if (!root) {
        error = path + ": " + why + "; nothing was added";
        return false;
    }
    // The new identifier does not depend on the source, so importing the same file twice gives two
    // calendars.
    std::string id = newUID();
    // Without a title load() would show the random identifier. A file called Work.ics gets the
    // title "Work" instead.
    if (xValue(root, kTitleName).empty()) setX(root, kTitleName, fs::path(path).stem().string());
    // What is stored is libical's own rendering of the parsed tree, not the original bytes; the
    // source file stays as it was.
    std::string out = asText(root);
    icalcomponent_free(root);
    if (!writeAtomically(fs::path(folder_) / (id + ".ics"), out, error)) return false;
    load();
    changedOutside();
    return true;
}

// The pointer leads into files_ and is good only until that entry is erased or load() clears the
// map. Null means no such calendar is loaded.
EventStore::File *EventStore::fileOf(const std::string &identifier) {
    auto it = files_.find(identifier);
    return it == files_.end() ? nullptr : &it->second;
}

const EventStore::File *EventStore::fileOf(const std::string &identifier) const {
    auto it = files_.find(identifier);
    return it == files_.end() ? nullptr : &it->second;
}

// A calendar that holds both kinds is listed for events and for reminders.
std::vector<CalendarRef> EventStore::calendars(EntityType entity) const {
    std::vector<CalendarRef> out;
    unsigned mask = entity == kEntityTypeEvent ? kEntityMaskEvent : kEntityMaskReminder;
    for (const auto &[id, file] : files_)
        if (file.calendar->entities & mask) out.push_back(file.calendar);
    return out;
}

CalendarRef EventStore::calendar(const std::string &identifier) const {
    const File *f = fileOf(identifier);
    return f ? f->calendar : nullptr;
}

// Takes the first changeable calendar in the order of files_. If there is none it makes and saves
// one, so this call can create a file; null means that saving it failed.
CalendarRef EventStore::defaultCalendar(EntityType entity) {
    for (const CalendarRef &c : calendars(entity))
        if (!c->immutable()) return c;
    CalendarRef c = newCalendar(entity);
    c->title = entity == kEntityTypeEvent ? "Calendar" : "Reminders";
    Error error;
    if (!saveCalendar(c, error)) {
        std::fprintf(stderr, "Calendars: %s\n", error.text.c_str());
        return nullptr;
    }
    return c;
}

// Must stay the exact reverse of calendarTypeOf(). A type without a source gives -1, which
// sources() leaves out.
int sourceTypeOf(int calendarType) {
    switch (calendarType) {
    case kCalendarTypeLocal: return kSourceTypeLocal;
    case kCalendarTypeCalDAV: return kSourceTypeCalDAV;
    case kCalendarTypeExchange: return kSourceTypeExchange;
    case kCalendarTypeSubscription: return kSourceTypeSubscribed;
    case kCalendarTypeBirthday: return kSourceTypeBirthdays;
    default: return -1;
    }
}

int calendarTypeOf(int sourceType) {
    switch (sourceType) {
    case kSourceTypeLocal: return kCalendarTypeLocal;
    case kSourceTypeCalDAV: return kCalendarTypeCalDAV;
    case kSourceTypeExchange: return kCalendarTypeExchange;
    case kSourceTypeSubscribed: return kCalendarTypeSubscription;
    case kSourceTypeBirthdays: return kCalendarTypeBirthday;
    default: return -1;
    }
}

std::vector<Source> EventStore::sources() const {
    static const char *const titles[] = {"Local",    "Exchange", "CalDAV", "MobileMe", "Subscribed Calendars",
                                         "Birthdays"};
    // Local is put in first, so an empty folder still offers one source. The set drops repeats and
    // sorts by number, and that number is also the index into titles, so a new source type needs
    // its title at the right place.
    std::set<int> types{kSourceTypeLocal};
    for (const auto &[id, file] : files_)
        if (int t = sourceTypeOf(file.calendar->type); t >= 0) types.insert(t);
    std::vector<Source> out;
    for (int t : types)
        out.push_back({"source-" + std::to_string(t), t, titles[t]});
    return out;
}

// The calendar is not in files_ until saveCalendar() puts it there. If no loaded calendar brings
// the wanted source, hasSource stays false and the save is refused; asking for a subscribed
// calendar in a folder of local ones is such a case.
CalendarRef EventStore::newCalendar(EntityType entity, int sourceType) const {
    auto c = std::make_shared<Calendar>();
    c->identifier = newUID();
    c->entities = entity == kEntityTypeEvent ? kEntityMaskEvent : kEntityMaskReminder;
    bool found = false;
    for (const Source &s : sources())
        found = found || s.type == sourceType;
    c->hasSource = found;
    if (found) c->type = calendarTypeOf(sourceType);
    return c;
}

bool EventStore::unchanged(const File &file, Error &error) const {
    fs::path path = fs::path(folder_) / (file.calendar->identifier + ".ics");
    std::error_code ec;
    // symlink_status looks at the link itself, so a link that leads nowhere still counts as a file
    // in the way.
    bool exists = fs::exists(fs::symlink_status(path, ec));
    auto now = exists ? readText(path) : std::nullopt;
    // With a tree, the file must be there and hold the remembered text; one that is missing or
    // unreadable counts as changed. Without a tree the calendar is new, and no file may have its
    // name yet.
    bool same = file.root ? (now && *now == file.text) : !exists;
    if (!same) {
        error = {kErrorConflict, "The calendar file " + path.filename().string() +
                                     " changed on disk since it was read; nothing was saved (reset to read it)."};
        return false;
    }
    return true;
}

// Copies the calendar's fields into the tree and writes the whole file. Callers run unchanged()
// first, because nothing here looks at what the disk holds. On failure file.text and seen_ keep
// their old values.
bool EventStore::write(File &file, Error &error) {
    const Calendar &c = *file.calendar;
    setX(file.root, kTitleName, c.title);
    setX(file.root, kEntitiesName, entitiesText(c.entities));
    setX(file.root, kTypeName, typeText(c.type));
    // Removing the old colour first keeps a second save from adding another property, and lets an
    // emptied colour disappear from the file.
    removeAll(file.root, ICAL_COLOR_PROPERTY);
    if (!c.color.empty()) icalcomponent_add_property(file.root, icalproperty_new_color(c.color.c_str()));
    addZones(file.root);
    std::string text = asText(file.root);
    std::string why;
    if (!writeAtomically(fs::path(folder_) / (c.identifier + ".ics"), text, why)) {
        error = {kErrorStorage, why};
        return false;
    }
    // Both are renewed only after the file is written: the text for the next unchanged(), the
    // fingerprint so that scan() does not take this write for an outside change.
    file.text = text;
    seen_ = fingerprint();
    // Other stores of the folder hear of it as a change from outside.
    std::vector<std::shared_ptr<EventStore>> others;
    {
        // Strong references are gathered under the lock and the scans run after it is released, so
        // the list is not locked while other stores read their files.
        std::lock_guard lock(g_storesMutex);
        for (auto &w : g_stores)
            if (auto s = w.lock(); s && s.get() != this && s->folder_ == folder_) others.push_back(s);
    }
    for (auto &s : others)
        s->scan();
    return true;
}

bool EventStore::saveCalendar(const CalendarRef &calendar, Error &error) {
    if (!calendar || !plainName(calendar->identifier)) {
        error = {kErrorInvalid, "no calendar to save"};
        return false;
    }
    if (!calendar->hasSource) {
        error = {kErrorInvalid, "The calendar has no source."};
        return false;
    }
    File *f = fileOf(calendar->identifier);
    if (!f) {
        // The null tree tells unchanged() that this calendar is new, so a file that already has
        // the name is a conflict and is not overwritten.
        File fresh{calendar, {}, nullptr};
        if (!unchanged(fresh, error)) return false;
        // The argument list has variable length and must end in a null pointer; the cast makes
        // sure a full pointer is passed.
        fresh.root = icalcomponent_vanew(ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"),
                                         icalproperty_new_prodid("-//Pavo//Calendars//EN"), (void *)nullptr);
        // The map entry shares the tree pointer with fresh and owns it from here, so a failed
        // write has to free the tree and erase the entry.
        files_[calendar->identifier] = fresh;
        f = &files_[calendar->identifier];
        if (!write(*f, error)) {
            icalcomponent_free(f->root);
            files_.erase(calendar->identifier);
            return false;
        }
        calendar->saved = true;
        return true;
    }
    if (!unchanged(*f, error)) return false;
    // write() takes the fields from the calendar in files_, the same object that calendars() and
    // calendar() hand out, so edits made through those references are what gets saved.
    return write(*f, error);
}

bool EventStore::removeCalendar(const CalendarRef &calendar, Error &error) {
    File *f = calendar ? fileOf(calendar->identifier) : nullptr;
    if (!f) {
        error = {kErrorInvalid, "the calendar is not saved"};
        return false;
    }
    // A file edited by another program is not deleted before its changes have been read.
    if (!unchanged(*f, error)) return false;
    std::error_code ec;
    fs::remove(fs::path(folder_) / (calendar->identifier + ".ics"), ec);
    if (ec) {
        error = {kErrorStorage, ec.message()};
        return false;
    }
    // The tree is freed before the erase, since f points into the entry and is no longer valid
    // after it.
    icalcomponent_free(f->root);
    files_.erase(calendar->identifier);
    calendar->saved = false;
    seen_ = fingerprint();
    return true;
}

// Makes a component with its own UID and UTC stamps. No calendar is set here, and saveItem()
// refuses the item until it names a loaded one.
ItemRef EventStore::newItem(EntityType entity) const {
    icalcomponent *c = entity == kEntityTypeEvent ? icalcomponent_new_vevent() : icalcomponent_new_vtodo();
    icalcomponent_set_uid(c, newUID().c_str());
    icaltimetype now = icaltime_from_timet_with_zone(std::time(nullptr), 0, icaltimezone_get_utc_timezone());
    icalcomponent_add_property(c, icalproperty_new_dtstamp(now));
    icalcomponent_add_property(c, icalproperty_new_created(now));
    return std::make_shared<Item>(entity, c);
}

ItemRef EventStore::item(const std::string &uid) const {
    // Detached occurrences share the UID of their series, so those with a RECURRENCE-ID are passed
    // over and the master or single item is found. The item gets a clone, and changing it leaves
    // the loaded tree alone.
    for (const auto &[id, file] : files_)
        for (icalcomponent *c : itemsOf(file.root))
            if (uidOf(c) == uid && !icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) {
                auto item = std::make_shared<Item>(isEntity(c, kEntityTypeEvent) ? kEntityTypeEvent : kEntityTypeReminder,
                                                   icalcomponent_new_clone(c));
                item->calendar_ = id;
                item->saved_ = true;
                return item;
            }
    return nullptr;
}

// Unlike item(), this also returns detached occurrences, and it goes on through all calendars
// after the first match.
std::vector<ItemRef> EventStore::items(const std::string &externalIdentifier) const {
    std::vector<ItemRef> out;
    for (const auto &[id, file] : files_)
        for (icalcomponent *c : itemsOf(file.root))
            if (uidOf(c) == externalIdentifier) {
                auto item = std::make_shared<Item>(isEntity(c, kEntityTypeEvent) ? kEntityTypeEvent : kEntityTypeReminder,
                                                   icalcomponent_new_clone(c));
                item->calendar_ = id;
                item->saved_ = true;
                out.push_back(item);
            }
    return out;
}

// The range includes start and leaves out end. An empty set of calendars gives no events, whereas
// reminders() takes an empty set to mean all calendars.
std::vector<ItemRef> EventStore::events(double start, double end, const std::set<std::string> &calendars) const {
    std::vector<ItemRef> out;
    int budget = kMaxOccurrences;
    for (const std::string &id : calendars) {
        const File *f = fileOf(id);
        if (!f) continue;
        std::vector<icalcomponent *> components = itemsOf(f->root);
        // The occurrences each series has detached, read once for the file.
        std::map<std::string, std::set<long long>> detachedOf;
        // Keyed by UID and whole seconds, so that times can be matched exactly without comparing
        // fractions.
        for (icalcomponent *d : components)
            if (auto r = recurrenceIdOf(d)) detachedOf[uidOf(d)].insert((long long)*r);
        for (icalcomponent *c : components) {
            if (!isEntity(c, kEntityTypeEvent)) continue;
            Item probe(kEntityTypeEvent, icalcomponent_new_clone(c));
            auto s = probe.time(ICAL_DTSTART_PROPERTY), e = probe.time(ICAL_DTEND_PROPERTY);
            if (!s) continue;
            // A missing end, or one before the start, gives a length of zero.
            double length = e ? std::max(0.0, *e - *s) : 0;
            // For the range 100 to 200, an event from 80 to 100 is out because it ends as the
            // range starts, and one from 90 to 110 is in. One without length would fail the first
            // test at 100, so the second lets it in; at 200 both are out.
            auto overlaps = [&](double from) { return from < end && (from + length > start || (length == 0 && from >= start)); };
            auto add = [&](double from, std::optional<double> occurrenceOf) {
                auto item = std::make_shared<Item>(probe);
                item->calendar_ = id;
                item->saved_ = true;
                item->occurrenceOf_ = occurrenceOf;
                // The first occurrence keeps the start and end as stored; only later ones are
                // moved, with the same length.
                if (occurrenceOf && *occurrenceOf != *s) {
                    item->setTime(ICAL_DTSTART_PROPERTY, from);
                    item->setTime(ICAL_DTEND_PROPERTY, from + length);
                }
                out.push_back(item);
            };
            bool detached = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) != nullptr;
            icalproperty *rrule = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY);
            if (detached || !rrule) {
                // A detached component reports its RECURRENCE-ID as the occurrence, not its own
                // start, so a later removal finds the right one even if it was moved.
                if (overlaps(*s)) add(*s, detached ? recurrenceIdOf(c) : std::nullopt);
                continue;
            }
            // Occurrences replaced by a detached component, or excluded.
            std::set<long long> skip;
            if (auto it = detachedOf.find(uidOf(c)); it != detachedOf.end()) skip = it->second;
            for (icalproperty *x = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); x;
                 x = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
                icaltimetype t = timeOf(x);
                skip.insert((long long)secondsOf(t));
            }
            icaltimetype dtstart = timeOf(icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY));
            // A series may have several rules that meet at the same second; such an occurrence is
            // added once.
            std::set<long long> seen;
            for (icalproperty *r = rrule; r; r = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
                icalrecur_iterator *it = icalrecur_iterator_new(icalproperty_get_rrule(r), dtstart);
                if (!it) continue;
                // One budget for the whole query, so many series cannot multiply it.
                for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && budget > 0;
                     t = icalrecur_iterator_next(it), --budget) {
                    t.zone = dtstart.zone; // the local time in the start's zone, so DST moves the instant
                    double from = secondsOf(t);
                    // The iterator gives times in rising order, so nothing after this can fall in
                    // the range. The iterator is still freed, as break leaves only the inner loop.
                    if (from >= end) break;
                    if (skip.count((long long)from) || !seen.insert((long long)from).second) continue;
                    if (overlaps(from)) add(from, from);
                }
                icalrecur_iterator_free(it);
            }
        }
    }
    // Events with the same start keep the order in which the calendars and their components were
    // read.
    std::stable_sort(out.begin(), out.end(), [](const ItemRef &a, const ItemRef &b) {
        return a->time(ICAL_DTSTART_PROPERTY).value_or(0) < b->time(ICAL_DTSTART_PROPERTY).value_or(0);
    });
    return out;
}

// State 1 keeps only completed reminders, 2 only open ones, and any other value both. Completed
// ones are placed by completion time, open ones by due time, and the completed ones come first in
// the result.
std::vector<ItemRef> EventStore::reminders(std::optional<double> start, std::optional<double> end, int state,
                                           const std::set<std::string> &calendars) const {
    std::vector<ItemRef> completed, incomplete;
    auto inRange = [&](std::optional<double> t) {
        // Without limits everything passes, even reminders with no date. As soon as one limit is
        // given, a reminder lacking the date in question is left out.
        if (!start && !end) return true;
        if (!t) return false;
        return (!start || *t >= *start) && (!end || *t < *end);
    };
    for (const auto &[id, file] : files_) {
        if (!calendars.empty() && !calendars.count(id)) continue;
        for (icalcomponent *c : itemsOf(file.root)) {
            if (!isEntity(c, kEntityTypeReminder)) continue;
            auto item = std::make_shared<Item>(kEntityTypeReminder, icalcomponent_new_clone(c));
            item->calendar_ = id;
            item->saved_ = true;
            if (item->completed()) {
                if (state != 2 && inRange(item->time(ICAL_COMPLETED_PROPERTY))) completed.push_back(item);
            } else if (state != 1 && inRange(item->time(ICAL_DUE_PROPERTY))) {
                incomplete.push_back(item);
            }
        }
    }
    completed.insert(completed.end(), incomplete.begin(), incomplete.end());
    return completed;
}

namespace {
// The components of `root` that are the item's (its master, or the
// detached occurrence it is).
std::vector<icalcomponent *> matching(icalcomponent *root, const std::string &uid, std::optional<double> recurrence) {
    // Without a recurrence this finds only components that have no RECURRENCE-ID; with one, only
    // the detached component for that second. The two are never mixed.
    std::vector<icalcomponent *> out;
    for (icalcomponent *c : itemsOf(root)) {
        if (uidOf(c) != uid) continue;
        auto r = recurrenceIdOf(c);
        if ((!recurrence && !r) || (recurrence && r && (long long)*r == (long long)*recurrence)) out.push_back(c);
    }
    return out;
}

void drop(icalcomponent *root, const std::vector<icalcomponent *> &components) {
    // Removing only takes the component out of the tree, so it must be freed as well, in this
    // order. The pointers in the caller's list are dead afterwards.
    for (icalcomponent *c : components) {
        icalcomponent_remove_component(root, c);
        icalcomponent_free(c);
    }
}

// Ends the series before `when`.
void endSeries(icalcomponent *master, double when) {
    // The rules are copied out first, because removing properties while walking them would upset
    // the position libical keeps in the component.
    std::vector<icalrecurrencetype> rules;
    for (icalproperty *p = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY))
        rules.push_back(icalproperty_get_rrule(p));
    removeAll(master, ICAL_RRULE_PROPERTY);
    for (icalrecurrencetype r : rules) {
        // A rule may have a count or an end date but not both, so the count goes. UNTIL includes
        // its own moment, hence one second less: ending before 1000 sets 999, and the occurrence
        // at 1000 is gone.
        r.count = 0;
        r.until = icaltime_from_timet_with_zone(time_t(when) - 1, 0, icaltimezone_get_utc_timezone());
        icalcomponent_add_property(master, icalproperty_new_rrule(r));
    }
}
} // namespace

bool EventStore::saveItem(const ItemRef &item, Span span, Error &error) {
    if (!item) {
        error = {kErrorInvalid, "no item to save"};
        return false;
    }
    EntityType entity = item->entity();
    if (!requestAccess(entity)) {
        error = {kErrorNoAccess, "The app may not change the calendars."};
        return false;
    }
    File *target = fileOf(item->calendarIdentifier());
    if (!target) {
        error = {kErrorInvalid, "The item has no saved calendar."};
        return false;
    }
    if (target->calendar->immutable()) {
        error = {kErrorReadOnly, "The calendar " + target->calendar->title + " cannot be changed."};
        return false;
    }
    if (!item->time(entity == kEntityTypeEvent ? ICAL_DTSTART_PROPERTY : ICAL_DTSTAMP_PROPERTY)) {
        error = {kErrorInvalid, "An event needs a start date."};
        return false;
    }
    std::string uid = item->uid();
    // A moved item leaves its old calendar in the same save.
    File *source = nullptr;
    // Looks for the same UID in the other calendars, which means the item was moved here by
    // changing its calendar.
    for (auto &[id, file] : files_)
        if (id != item->calendarIdentifier() && !matching(file.root, uid, std::nullopt).empty()) source = &file;
    // Both files are checked before either tree is touched, so a conflict in one leaves both
    // calendars as they were.
    if (!unchanged(*target, error) || (source && !unchanged(*source, error))) return false;

    // The work is done on a clone, and the caller's item keeps its component until the files are
    // written.
    icalcomponent *copy = icalcomponent_new_clone(item->component());
    icaltimetype now = icaltime_from_timet_with_zone(std::time(nullptr), 0, icaltimezone_get_utc_timezone());
    removeAll(copy, ICAL_LASTMODIFIED_PROPERTY);
    icalcomponent_add_property(copy, icalproperty_new_lastmodified(now));
    removeAll(copy, ICAL_DTSTAMP_PROPERTY);
    icalcomponent_add_property(copy, icalproperty_new_dtstamp(now));

    std::optional<double> occurrence = item->occurrenceOf();
    auto master = matching(target->root, uid, std::nullopt);
    // Whether the item repeats is read from the stored master, because the caller may have changed
    // the rule on the item.
    bool repeating = !master.empty() && icalcomponent_get_first_property(master[0], ICAL_RRULE_PROPERTY);
    // Take a daily series starting at 0 and its occurrence at 172800. Saving it alone adds a
    // detached component with RECURRENCE-ID 172800; saving it with the later ones ends the old
    // series at 172799 and adds a new one. From the occurrence at 0 onward, the master itself is
    // replaced. Anything else replaces its own component.
    if (occurrence && repeating && !item->isDetached()) {
        double first = propertyTime(master[0], ICAL_DTSTART_PROPERTY).value_or(*occurrence);
        if (span == kSpanThisEvent) {
            // This occurrence alone: a detached component in place of it.
            removeAll(copy, ICAL_RRULE_PROPERTY);
            // The copy came from the series and still has its repeat properties; left in, this
            // single occurrence would repeat too.
            removeAll(copy, ICAL_EXDATE_PROPERTY);
            removeAll(copy, ICAL_RDATE_PROPERTY);
            icaltimetype dtstart = timeOf(icalcomponent_get_first_property(master[0], ICAL_DTSTART_PROPERTY));
            // The identifier takes the zone and the date-only form of the series start, so that it
            // names the occurrence the way the series does.
            icaltimetype rid = makeTime(*occurrence, dtstart.zone, dtstart.is_date);
            icalcomponent_add_property(copy, newTimeProperty(ICAL_RECURRENCEID_PROPERTY, rid));
            // An earlier replacement of the same occurrence is removed first, so that there are
            // not two for one moment.
            drop(target->root, matching(target->root, uid, occurrence));
            icalcomponent_add_component(target->root, copy);
        } else if ((long long)*occurrence == (long long)first) {
            // From the first occurrence on means the whole series, so there is no earlier part to
            // end.
            drop(target->root, master);
            icalcomponent_add_component(target->root, copy);
        } else {
            // This and the later ones: the series ends before it and goes on as a new one.
            endSeries(master[0], *occurrence);
            // The new series needs its own UID; with the old one, matching() would find two
            // masters for it.
            icalcomponent_set_uid(copy, newUID().c_str());
            icalcomponent_add_component(target->root, copy);
        }
    } else {
        // A detached item replaces the component with its own RECURRENCE-ID, any other item the
        // master or single component.
        drop(target->root, matching(target->root, uid, item->isDetached() ? recurrenceIdOf(copy) : std::nullopt));
        if (source) drop(source->root, matching(source->root, uid, std::nullopt));
        icalcomponent_add_component(target->root, copy);
    }
    if (source && !write(*source, error)) return false;
    if (!write(*target, error)) return false;
    // The copy belongs to the calendar's tree since it was added, so the item gets a clone of its
    // own and not that pointer.
    if (icalcomponent *c = item->component(); c != copy) {
        // The item now shows what was saved.
        icalcomponent_free(item->component_);
        item->component_ = icalcomponent_new_clone(copy);
    }
    item->saved_ = true;
    return true;
}

bool EventStore::removeItem(const ItemRef &item, Span span, Error &error) {
    if (!item || !item->saved()) {
        error = {kErrorInvalid, "The item is not saved."};
        return false;
    }
    if (!requestAccess(item->entity())) {
        error = {kErrorNoAccess, "The app may not change the calendars."};
        return false;
    }
    File *f = fileOf(item->calendarIdentifier());
    if (!f) {
        error = {kErrorInvalid, "The item's calendar is gone."};
        return false;
    }
    if (f->calendar->immutable()) {
        error = {kErrorReadOnly, "The calendar " + f->calendar->title + " cannot be changed."};
        return false;
    }
    if (!unchanged(*f, error)) return false;
    std::string uid = item->uid();
    auto master = matching(f->root, uid, std::nullopt);
    std::optional<double> occurrence = item->occurrenceOf();
    bool repeating = !master.empty() && icalcomponent_get_first_property(master[0], ICAL_RRULE_PROPERTY);
    // A detached occurrence can still be removed when its series is no longer there; any other
    // item needs its master.
    if (master.empty() && !item->isDetached()) {
        error = {kErrorInvalid, "The item is no longer in its calendar."};
        return false;
    }
    if (occurrence && repeating) {
        double first = propertyTime(master[0], ICAL_DTSTART_PROPERTY).value_or(*occurrence);
        // Removing from the first occurrence on leaves nothing of the series, so every component
        // with the UID goes, detached ones included.
        if (span == kSpanFutureEvents && (long long)*occurrence <= (long long)first) {
            // itemsOf() returned a finished list, so components can be dropped inside the loop.
            for (icalcomponent *c : itemsOf(f->root))
                if (uidOf(c) == uid) drop(f->root, {c});
        } else if (span == kSpanFutureEvents) {
            // Shortening the rule does not affect detached occurrences, which are components of
            // their own. Those that replace a moment at or after the cut are dropped separately,
            // judged by RECURRENCE-ID and not by the start they were moved to.
            endSeries(master[0], *occurrence);
            for (icalcomponent *c : itemsOf(f->root))
                if (uidOf(c) == uid)
                    if (auto r = recurrenceIdOf(c); r && *r >= *occurrence) drop(f->root, {c});
        } else {
            // The EXDATE keeps the rule from producing this occurrence again. Dropping a detached
            // replacement alone would bring the original one back, so both steps are needed.
            icaltimetype dtstart = timeOf(icalcomponent_get_first_property(master[0], ICAL_DTSTART_PROPERTY));
            icalcomponent_add_property(master[0],
                                       newTimeProperty(ICAL_EXDATE_PROPERTY, makeTime(*occurrence, dtstart.zone, dtstart.is_date)));
            drop(f->root, matching(f->root, uid, occurrence));
        }
    } else {
        // Without a repeating series behind it, everything with this UID goes.
        for (icalcomponent *c : itemsOf(f->root))
            if (uidOf(c) == uid) drop(f->root, {c});
    }
    if (!write(*f, error)) return false;
    item->saved_ = false;
    return true;
}

// Numbers only count up, so the id of a removed listener is not given to a later one.
int EventStore::addListener(Listener listener) {
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void EventStore::removeListener(int id) {
    std::erase_if(listeners_, [id](const auto &l) { return l.first == id; });
}

// scan() and importFile() call this after load(), so listeners find the new calendars in place.
// shared_from_this() requires the store to be held by a shared_ptr, as open() does.
void EventStore::changedOutside() {
    std::weak_ptr<EventStore> weak = shared_from_this();
    // The block holds the store weakly, so a waiting call does not keep it alive and does nothing
    // once the store is gone.
    dispatch_async(dispatch_get_main_queue(), [weak] {
        auto s = weak.lock();
        if (!s) return;
        // A listener may add or remove listeners while it runs, which would break a loop over the
        // list itself. One removed during the round is still called this once.
        auto copy = s->listeners_;
        for (auto &[id, listener] : copy)
            listener();
    });
}

} // namespace pavo::calendars

