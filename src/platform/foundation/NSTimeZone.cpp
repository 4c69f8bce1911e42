/*
 * Makes time zones from names, abbreviations and fixed offsets, and answers offset,
 * daylight-saving and display questions about a moment through ICU. A name is tried as an offset
 * first and then looked up in ICU; an abbreviation goes through a fixed table and then the offset
 * parser. Each zone object pairs an ICU zone with a name, and both take part in equality. The
 * system and default zones live in two process-wide slots under one lock: the system zone is
 * detected on first use and kept until reset, and an unset default follows it.
 */
#include "platform/foundation/NSTimeZone.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/icu_utf8.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

PAVO_OBJC_REGISTER(NSTimeZone)

using pavo::foundation::toUDate;
using pavo::foundation::toUnicode;
using pavo::foundation::toUTF8;

namespace {

// The platform's abbreviation table: the zone each abbreviation stands for.
constexpr std::pair<const char *, const char *> kAbbreviations[] = {
    {"ADT", "America/Halifax"},
    {"AKDT", "America/Juneau"},
    {"AKST", "America/Juneau"},
    {"ART", "America/Argentina/Buenos_Aires"},
    {"AST", "America/Halifax"},
    {"BDT", "Asia/Dhaka"},
    {"BRST", "America/Sao_Paulo"},
    {"BRT", "America/Sao_Paulo"},
    {"BST", "Europe/London"},
    {"CAT", "Africa/Harare"},
    {"CDT", "America/Chicago"},
    {"CEST", "Europe/Paris"},
    {"CET", "Europe/Paris"},
    {"CLST", "America/Santiago"},
    {"CLT", "America/Santiago"},
    {"COT", "America/Bogota"},
    {"CST", "America/Chicago"},
    {"EAT", "Africa/Addis_Ababa"},
    {"EDT", "America/New_York"},
    {"EEST", "Europe/Athens"},
    {"EET", "Europe/Athens"},
    {"EST", "America/New_York"},
    {"GMT", "GMT"},
    {"GST", "Asia/Dubai"},
    {"HKT", "Asia/Hong_Kong"},
    {"HST", "Pacific/Honolulu"},
    {"ICT", "Asia/Bangkok"},
    {"IRST", "Asia/Tehran"},
    {"IST", "Asia/Kolkata"},
    {"JST", "Asia/Tokyo"},
    {"KST", "Asia/Seoul"},
    {"MDT", "America/Denver"},
    {"MSD", "Europe/Moscow"},
    {"MSK", "Europe/Moscow"},
    {"MST", "America/Denver"},
    {"NZDT", "Pacific/Auckland"},
    {"NZST", "Pacific/Auckland"},
    {"PDT", "America/Los_Angeles"},
    {"PET", "America/Lima"},
    {"PHT", "Asia/Manila"},
    {"PKT", "Asia/Karachi"},
    {"PST", "America/Los_Angeles"},
    {"SGT", "Asia/Singapore"},
    {"TRT", "Europe/Istanbul"},
    {"UTC", "UTC"},
    {"WAT", "Africa/Lagos"},
    {"WEST", "Europe/Lisbon"},
    {"WET", "Europe/Lisbon"},
    {"WIT", "Asia/Jakarta"},
};

// ICU also knows the three-letter zone IDs of older Java runtimes, which the tz
// database lacks; as names they are refused, so they read as abbreviations.
constexpr const char *kLegacyIDs[] = {"ACT", "AET", "AGT", "ART", "AST", "BET", "BST", "CAT", "CNT",
                                      "CST", "CTT", "EAT", "ECT", "IET", "IST", "JST", "MIT", "NET",
                                      "NST", "PLT", "PNT", "PRT", "PST", "SST", "VST"};

// 64800 seconds, inclusive on both sides: "GMT+18" is accepted and "GMT+1801" is not.
constexpr NSInteger kMaxOffset = 18 * 3600;

// Gives fixed zones one spelling: 5400 becomes "GMT+0130" and -18000 becomes "GMT-0500". The sign
// is taken off first so that the division and remainder work on a positive number. Seconds beyond
// whole minutes do not show in the name.
std::string offsetName(NSInteger seconds) {
    if (seconds == 0) return "GMT";
    NSInteger a = seconds < 0 ? -seconds : seconds;
    std::string s = pavo::objc::format("GMT%c%02ld%02ld", seconds < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    return s;
}

// "GMT+1", "GMT+0130", "UTC-05:00", "GMT+01:30": the offset in seconds.
bool parseOffset(const std::string &text, NSInteger &seconds) {
    // Five characters is the shortest form, as in "GMT+1". Plain "GMT" and "UTC" fail here and are
    // left to the callers' other lookups.
    if (text.size() < 5 || !(text.starts_with("GMT") || text.starts_with("UTC"))) return false;
    char sign = text[3];
    if (sign != '+' && sign != '-') return false;
    std::string digits;
    for (size_t i = 4; i < text.size(); ++i) {
        char c = text[i];
        // A colon is skipped only straight after two hour digits, which is index 6 in "GMT+01:30".
        // In "GMT+1:30" it sits at index 5 and the text is refused.
        if (c == ':' && i == 6 && digits.size() == 2) continue;
        if (c < '0' || c > '9') return false;
        digits += c;
    }
    NSInteger hours, minutes = 0;
    if (digits.size() == 1 || digits.size() == 2) {
        hours = std::atol(digits.c_str());
    } else if (digits.size() == 3 || digits.size() == 4) {
        // The last two digits are the minutes, so "130" reads as 1 hour 30 minutes, or 5400
        // seconds, and "0130" gives the same.
        hours = std::atol(digits.substr(0, digits.size() - 2).c_str());
        minutes = std::atol(digits.substr(digits.size() - 2).c_str());
    } else {
        return false;
    }
    if (minutes > 59) return false;
    seconds = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
    // `seconds` is already written when the range check fails, so callers may use it only after a
    // true result.
    return seconds >= -kMaxOffset && seconds <= kMaxOffset;
}

// Guards both slots below. It is not recursive, so code that holds it must not call
// systemTimeZone() or defaultTimeZone().
std::mutex g_zonesLock;
Ref<NSTimeZone> &systemZoneSlot() {
    static Ref<NSTimeZone> zone; // guarded by g_zonesLock
    return zone;
}
Ref<NSTimeZone> &defaultZoneSlot() {
    static Ref<NSTimeZone> zone; // guarded by g_zonesLock; nil follows the system zone
    return zone;
}

// Sends the detected ID through timeZoneWithName, so the host's zone obeys the same rules as a
// name given by a caller. If ICU detects nothing, reports its unknown zone, or gives an ID that is
// refused there, the result is GMT.
Ref<NSTimeZone> hostZone() {
    std::unique_ptr<icu::TimeZone> detected(icu::TimeZone::detectHostTimeZone());
    if (detected && *detected != icu::TimeZone::getUnknown()) {
        icu::UnicodeString id;
        detected->getID(id);
        if (Ref<NSTimeZone> z = NSTimeZone::timeZoneWithName(NSString::fromUTF8(toUTF8(id)))) return z;
    }
    return NSTimeZone::timeZoneWithName("GMT"_ns);
}

} // namespace

// Defined here, where icu::TimeZone is a complete type. The header only declares it, and
// unique_ptr needs the full type to delete the zone.
NSTimeZone::NSTimeZone() = default;
NSTimeZone::~NSTimeZone() = default;

// Callers pass a zone they have already checked; the other methods dereference zone_ without
// testing it.
Ref<NSTimeZone> NSTimeZone::withZone(std::unique_ptr<icu::TimeZone> zone, std::string name) {
    Ref<NSTimeZone> z = alloc();
    z->zone_ = std::move(zone);
    z->name_ = std::move(name);
    return z;
}

// Offsets come first so that their spellings merge: "GMT+1" and "UTC+01:00" both give a zone named
// "GMT+0100", and "GMT+0" gives "GMT". The old three-letter IDs are turned away before ICU sees
// them, because ICU would accept them.
Ref<NSTimeZone> NSTimeZone::timeZoneWithName(NSString *name) {
    if (!name || name->utf8().empty()) return nullptr;
    const std::string &text = name->utf8();
    NSInteger offset;
    if (parseOffset(text, offset)) return timeZoneForSecondsFromGMT(offset);
    for (const char *legacy : kLegacyIDs)
        if (text == legacy) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString canonical;
    UBool isSystem = false;
    icu::TimeZone::getCanonicalID(toUnicode(text), canonical, isSystem, status);
    // ICU also accepts custom offsets such as "GMT+19", which parseOffset has refused as out of
    // range. For those isSystem is false, so they end here as nil.
    if (U_FAILURE(status) || !isSystem) return nullptr;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(text)));
    // For an ID it cannot resolve, createTimeZone gives the unknown zone rather than null, hence
    // the second test.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    // The zone keeps the name as asked, not the canonical ID, so an alias stays an alias in name()
    // and in comparisons.
    return withZone(std::move(zone), text);
}

// Builds a second zone through the factory and copies its contents into the receiver. The ICU zone
// is cloned because the temporary object owns its own and deletes it. On an unknown name the
// receiver is left unchanged and nil is returned.
Ref<NSTimeZone> NSTimeZone::initWithName(NSString *name) {
    Ref<NSTimeZone> z = timeZoneWithName(name);
    if (!z) return nullptr;
    zone_.reset(z->zone_->clone());
    name_ = z->name_;
    return Ref<NSTimeZone>(this);
}

// The table wins over the offset parser, and a hit yields the region's zone: "EST" gives a zone
// named "America/New_York", which also observes daylight time. Region names themselves are not
// accepted here.
Ref<NSTimeZone> NSTimeZone::timeZoneWithAbbreviation(NSString *abbreviation) {
    if (!abbreviation) return nullptr;
    const std::string &text = abbreviation->utf8();
    for (const auto &[abbr, zone] : kAbbreviations)
        if (text == abbr) return timeZoneWithName(NSString::fromUTF8(zone));
    NSInteger offset;
    if (parseOffset(text, offset)) return timeZoneForSecondsFromGMT(offset);
    return nullptr;
}

Ref<NSTimeZone> NSTimeZone::timeZoneForSecondsFromGMT(NSInteger seconds) {
    if (seconds < -kMaxOffset || seconds > kMaxOffset) return nullptr;
    std::string name = offsetName(seconds);
    // ICU takes milliseconds. The range check above keeps the product within 64,800,000, which
    // fits int32_t. A SimpleTimeZone made this way has no daylight rule.
    auto zone = std::make_unique<icu::SimpleTimeZone>(int32_t(seconds * 1000), toUnicode(name));
    return withZone(std::move(zone), name);
}

Ref<NSTimeZone> NSTimeZone::systemTimeZone() {
    {
        std::lock_guard lk(g_zonesLock);
        if (systemZoneSlot()) return systemZoneSlot();
    }
    // Detection runs without the lock because it is slow and goes through other factory methods.
    // Two threads may both get here; the one that stores first wins, and the check below makes the
    // other return the stored zone.
    Ref<NSTimeZone> zone = hostZone();
    std::lock_guard lk(g_zonesLock);
    if (!systemZoneSlot()) systemZoneSlot() = zone;
    return systemZoneSlot();
}

// Empties the slot so that the next systemTimeZone() detects the host's zone again. A default set
// explicitly is not affected.
void NSTimeZone::resetSystemTimeZone() {
    std::lock_guard lk(g_zonesLock);
    systemZoneSlot() = nullptr;
}

Ref<NSTimeZone> NSTimeZone::defaultTimeZone() {
    {
        std::lock_guard lk(g_zonesLock);
        if (defaultZoneSlot()) return defaultZoneSlot();
    }
    // Called after the lock is released, since systemTimeZone() takes it again. The result is not
    // stored in the default slot, so a later reset of the system zone shows through here.
    return systemTimeZone();
}

void NSTimeZone::setDefaultTimeZone(NSTimeZone *zone) {
    std::lock_guard lk(g_zonesLock);
    defaultZoneSlot() = Ref<NSTimeZone>(zone);
}

// Asks ICU for canonical zones tied to a location, which leaves out aliases and zones like
// "Etc/GMT". If ICU fails at the start the array is empty; if it fails midway it holds the names
// read so far. The sort is by bytes.
Ref<NSArray> NSTimeZone::knownTimeZoneNames() {
    std::vector<std::string> names;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createTimeZoneIDEnumeration(
        UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
    if (U_SUCCESS(status) && ids) {
        while (const icu::UnicodeString *id = ids->snext(status)) {
            if (U_FAILURE(status)) break;
            names.push_back(toUTF8(*id));
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<Ref<NSObject>> objects;
    objects.reserve(names.size());
    for (const auto &n : names)
        objects.push_back(NSString::fromUTF8(n));
    return NSArray::arrayWithVector(std::move(objects));
}

// Fills a new dictionary on each call, so a caller that changes the result does not affect later
// ones.
Ref<NSDictionary> NSTimeZone::abbreviationDictionary() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (const auto &[abbr, zone] : kAbbreviations)
        d->setObject_forKey(NSString::fromUTF8(zone), NSString::fromUTF8(abbr));
    return d;
}

Ref<NSString> NSTimeZone::name() const {
    return NSString::fromUTF8(name_);
}

// A nil date means now. The false argument tells ICU that the time is UTC rather than local wall
// time. ICU answers in milliseconds: New York in summer gives raw -18000000 and dst 3600000, so
// -14400 seconds. An ICU failure reads as 0.
NSInteger NSTimeZone::secondsFromGMTForDate(NSDate *date) const {
    double at = date ? date->timeIntervalSinceReferenceDate() : NSDate::timeIntervalSinceReferenceDateNow();
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->getOffset(toUDate(at), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (raw + dst) / 1000;
}
NSInteger NSTimeZone::secondsFromGMT() const {
    return secondsFromGMTForDate(nullptr);
}

// Only the daylight part of the offset, 3600.0 for a one-hour shift and 0 in standard time or when
// ICU fails. isDaylightSavingTimeForDate rests on this being nonzero.
NSTimeInterval NSTimeZone::daylightSavingTimeOffsetForDate(NSDate *date) const {
    double at = date ? date->timeIntervalSinceReferenceDate() : NSDate::timeIntervalSinceReferenceDateNow();
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->getOffset(toUDate(at), false, raw, dst, status);
    return U_FAILURE(status) ? 0 : dst / 1000.0;
}
NSTimeInterval NSTimeZone::daylightSavingTimeOffset() const {
    return daylightSavingTimeOffsetForDate(nullptr);
}
BOOL NSTimeZone::isDaylightSavingTimeForDate(NSDate *date) const {
    return daylightSavingTimeOffsetForDate(date) != 0;
}
BOOL NSTimeZone::isDaylightSavingTime() const {
    return isDaylightSavingTimeForDate(nullptr);
}

// GMT, UTC and fixed offsets are their own abbreviations. For other zones the date only decides
// between the standard and the daylight name, such as "EST" or "EDT"; ICU is not given the date
// itself. The locale is fixed so that the text does not vary with the host's settings.
Ref<NSString> NSTimeZone::abbreviationForDate(NSDate *date) const {
    if (name_ == "GMT" || name_ == "UTC") return NSString::fromUTF8(name_);
    if (name_.starts_with("GMT+") || name_.starts_with("GMT-")) return NSString::fromUTF8(name_);
    icu::UnicodeString out;
    zone_->getDisplayName(isDaylightSavingTimeForDate(date), icu::TimeZone::SHORT, icu::Locale("en_US"), out);
    return pavo::foundation::toNSString(out);
}
Ref<NSString> NSTimeZone::abbreviation() const {
    return abbreviationForDate(nullptr);
}

// Both the name and the ICU zone must match, so two names for the same rules are different zones.
BOOL NSTimeZone::isEqualToTimeZone(NSTimeZone *other) const {
    return other && other->name_ == name_ && *other->zone_ == *zone_;
}

// Describes the zone as of now, so the text changes with the season: in summer Rome reads
// "Europe/Rome (GMT+2) offset 7200 (Daylight)".
Ref<NSString> NSTimeZone::description() const {
    std::string text = name_ + " (" + abbreviation()->utf8() + ") offset " + std::to_string(secondsFromGMT());
    if (isDaylightSavingTime()) text += " (Daylight)";
    return NSString::fromUTF8(text);
}

// A null or foreign object fails the cast and compares unequal. The const_cast only fits the
// parameter type; nothing is changed.
BOOL NSTimeZone::isEqual(const NSObject *other) const {
    auto z = dynamic_cast<const NSTimeZone *>(other);
    return z && isEqualToTimeZone(const_cast<NSTimeZone *>(z));
}

// Equal zones have equal names, so hashing the name alone agrees with isEqual.
NSUInteger NSTimeZone::hash() const {
    return std::hash<std::string>()(name_);
}

// The short strings are Objective-C property attributes: C marks a copied value and G names the
// getter, so daylightSavingTime is read through isDaylightSavingTime.
void NSTimeZone::registerClass(pavo::objc::ClassBuilder<NSTimeZone> &b) {
    b.method("initWithName:", &NSTimeZone::initWithName)
        .readonlyProperty("name", &NSTimeZone::name, "C")
        .readonlyProperty("secondsFromGMT", &NSTimeZone::secondsFromGMT)
        .readonlyProperty("abbreviation", &NSTimeZone::abbreviation, "C")
        .readonlyProperty("daylightSavingTime", &NSTimeZone::isDaylightSavingTime, "GisDaylightSavingTime")
        .readonlyProperty("daylightSavingTimeOffset", &NSTimeZone::daylightSavingTimeOffset)
        .method("secondsFromGMTForDate:", &NSTimeZone::secondsFromGMTForDate)
        .method("abbreviationForDate:", &NSTimeZone::abbreviationForDate)
        .method("isDaylightSavingTimeForDate:", &NSTimeZone::isDaylightSavingTimeForDate)
        .method("daylightSavingTimeOffsetForDate:", &NSTimeZone::daylightSavingTimeOffsetForDate)
        .method("isEqualToTimeZone:", &NSTimeZone::isEqualToTimeZone)
        .classMethod("timeZoneWithName:", &NSTimeZone::timeZoneWithName)
        .classMethod("timeZoneWithAbbreviation:", &NSTimeZone::timeZoneWithAbbreviation)
        .classMethod("timeZoneForSecondsFromGMT:", &NSTimeZone::timeZoneForSecondsFromGMT)
        .classMethod("systemTimeZone", &NSTimeZone::systemTimeZone)
        .classMethod("resetSystemTimeZone", &NSTimeZone::resetSystemTimeZone)
        .classMethod("defaultTimeZone", &NSTimeZone::defaultTimeZone)
        .classMethod("setDefaultTimeZone:", &NSTimeZone::setDefaultTimeZone)
        .classMethod("localTimeZone", &NSTimeZone::localTimeZone)
        .classMethod("knownTimeZoneNames", &NSTimeZone::knownTimeZoneNames)
        .classMethod("abbreviationDictionary", &NSTimeZone::abbreviationDictionary);
}
