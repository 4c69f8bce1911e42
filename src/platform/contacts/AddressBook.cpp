/*
 * Keeps a folder of vCard files as records in memory and writes changed records back. Opening a
 * book reads the saved id numbers, then load() parses each card file through Record::fromCard();
 * edits only mark a record dirty, and save() turns it into a card again with toCard() and rewrites
 * the whole file that holds it. The text read from each file is remembered, so a write is refused
 * when the disk no longer matches. Books open on the same folder find one another through a global
 * list and tell their listeners of changes; listeners decide when to revert() and read them.
 * Samples from the device hub can add a file or ask for a look at the folder.
 */
#include "platform/contacts/AddressBook.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/FileText.h"
#include "platform/foundation/NSArray.h" // the file manager's header uses it without including it
#include "platform/foundation/NSFileManager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace pavo::contacts {

namespace {

// Lives beside the cards and holds one "id uid" pair a line. Its name has no card extension, so
// isCardFile() passes it by and it does not count in the fingerprint.
constexpr const char *kIDsName = ".record-ids";
// Reserved for the one source record; open() ignores saved ids that are not above it.
constexpr ABRecordID kSourceID = 1;

// Works byte by byte. The cast matters because a negative char is not a valid argument for
// tolower().
std::string lower(std::string s) {
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Gives a random UUID of version 4: the third group starts with a fixed 4, and 0x8000 over 14
// random bits makes the fourth start with 8, 9, A or B. The 36 characters and the ending zero fit
// in text.
std::string newUID() {
    static std::mt19937_64 random{std::random_device{}()};
    uint64_t a = random(), b = random();
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", unsigned(a >> 32), unsigned(a >> 16) & 0xFFFF,
                  unsigned(a) & 0xFFF, unsigned(0x8000 | (b >> 48 & 0x3FFF)),
                  (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    return text;
}

// A uid as a file name: only letters, digits, "-", "_" and ".".
std::string fileNameFor(const std::string &uid) {
    // A dot in the uid is replaced too, so the one dot left is that of ".vcf": "a/b.c" becomes
    // "a_b_c.vcf". Different uids can therefore give the same name, and write() has to check for
    // names already taken.
    std::string out;
    for (char c : uid)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (out.empty()) out = "contact";
    return out.substr(0, 100) + ".vcf";
}

bool isCardFile(const fs::path &p) {
    std::string ext = lower(p.extension().string());
    return ext == ".vcf" || ext == ".vcard";
}

std::optional<std::string> readText(const fs::path &p, std::string *why = nullptr) {
    return foundation::readFileText(p, vcard::kMaxFileBytes, why);
}

bool writeAtomically(const fs::path &p, const std::string &text, std::string &error) {
    return foundation::writeFileAtomically(p, text, error);
}

// ---- dates ----

std::optional<double> parseDate(const std::string &text) {
    // Reads "20010203" or "2001-02-03", with or without a time, into seconds since 1970 in UTC.
    // "1970-01-02" gives 86400 + 43200 = 129600. Text it cannot read gives nothing, and fromCard()
    // then mostly keeps the original line instead of a value.
    std::string digits;
    size_t t = text.find_first_of("Tt");
    // Without a "T", t is npos and the whole text is the day.
    std::string day = text.substr(0, t);
    for (char c : day)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
        else if (c != '-')
            return std::nullopt;
    // A date without a year, such as "--0412", has no place on the time line and is refused here;
    // as a birthday it survives as a kept line.
    if (digits.size() != 8 || day.starts_with("--")) return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(digits.substr(6, 2));
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
    if (t == std::string::npos) {
        tm.tm_hour = 12; // a day without a time stands at noon UTC, so every zone shows the same day
        return double(timegm(&tm));
    }
    std::string rest = text.substr(t + 1), clock;
    size_t i = 0;
    for (; i < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[i])) || rest[i] == ':'); ++i)
        if (rest[i] != ':') clock += rest[i];
    // Hours and minutes are the least a time must have: "T1030" and "T10:30" pass, "T10" does not.
    if (clock.size() < 4) return std::nullopt;
    tm.tm_hour = std::stoi(clock.substr(0, 2));
    tm.tm_min = std::stoi(clock.substr(2, 2));
    tm.tm_sec = clock.size() >= 6 ? std::stoi(clock.substr(4, 2)) : 0;
    double seconds = double(timegm(&tm));
    // The fraction is stepped over and not added, so that the zone after it can be found; the
    // result has whole seconds.
    if (i < rest.size() && (rest[i] == '.' || rest[i] == ',')) // fractions of a second
        while (++i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
            ;
    std::string zone = rest.substr(i);
    // A plus zone is ahead of UTC, so its offset is taken away: 14:00 at +02:00 is 14:00 - 7200 s
    // = 12:00 UTC. A "Z" or no zone at all leaves the time as UTC.
    if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
        std::string z;
        for (char c : zone.substr(1))
            if (std::isdigit(static_cast<unsigned char>(c))) z += c;
        if (z.size() >= 2) {
            int offset = std::stoi(z.substr(0, 2)) * 3600 + (z.size() >= 4 ? std::stoi(z.substr(2, 2)) * 60 : 0);
            seconds -= zone[0] == '+' ? offset : -offset;
        }
    }
    return seconds;
}

// The counterpart of parseDate(): a time of exactly noon UTC is written as a bare day, which
// parseDate() puts back at noon. Other times are written in full, so both forms read back to the
// same second.
std::string formatDate(double seconds) {
    // floor() and not a plain cast, which would round times before 1970 towards zero: -0.5 has to
    // fall in second -1.
    std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    if (tm.tm_hour == 12 && tm.tm_min == 0 && tm.tm_sec == 0)
        std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    else
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Creation and modification stamps are moments and not days, so they keep their time even at noon.
std::string formatStamp(double seconds) {
    std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// ---- labels ----

struct LabelType {
    const char *label;
    const char *types; // comma-separated vCard types
};
// Read in both directions. addLabel() looks a label up in all rows; labelOf() uses just the rows
// with a single type, because it settles the two fax rows, which hold a comma, beforehand.
const LabelType kLabelTypes[] = {
    {kABPersonPhoneHomeFAXLabel, "home,fax"}, {kABPersonPhoneWorkFAXLabel, "work,fax"},
    {kABWorkLabel, "work"},                   {kABHomeLabel, "home"},
    {kABOtherLabel, "other"},                 {kABPersonPhoneMobileLabel, "cell"},
    {kABPersonPhoneMainLabel, "main"},        {kABPersonPhonePagerLabel, "pager"},
    {kABPersonHomePageLabel, "homepage"},     {kABPersonAnniversaryLabel, "anniversary"},
};
// These types say nothing about the label. Without this, the "internet" that toCard() puts on each
// EMAIL would come back as a label of its own.
const char *kIgnoredTypes[] = {"internet", "pref", "voice", "x400", "text", "uri"};

// The first rule that fits wins: an X-LABEL as written, then fax, then the table, two other
// spellings, and last a form built from the type. No useful type gives an empty label. Apart from
// fax, just the first remaining type counts.
std::string labelOf(const vcard::Property &p) {
    std::string custom = p.param("X-LABEL");
    if (!custom.empty()) return custom;
    std::vector<std::string> types = p.types();
    std::erase_if(types, [](const std::string &t) {
        return std::find(std::begin(kIgnoredTypes), std::end(kIgnoredTypes), t) != std::end(kIgnoredTypes);
    });
    if (types.empty()) return {};
    bool fax = std::find(types.begin(), types.end(), "fax") != types.end();
    bool home = std::find(types.begin(), types.end(), "home") != types.end();
    // A fax that is not marked as home is taken as a work fax, as the two fax labels are the only
    // ones in the table.
    if (fax) return home ? kABPersonPhoneHomeFAXLabel : kABPersonPhoneWorkFAXLabel;
    for (const LabelType &lt : kLabelTypes)
        if (std::string(lt.types).find(',') == std::string::npos && types[0] == lt.types) return lt.label;
    if (types[0] == "mobile") return kABPersonPhoneMobileLabel;
    if (types[0] == "home-page") return kABPersonHomePageLabel;
    // Relations and other types of a single word read as the platform's own form.
    std::string word = types[0];
    // "mother" becomes "_$!<Mother>!$_", which addLabel() turns back into the type "mother". A
    // type with a digit or hyphen is returned as it is, and addLabel() then writes it as X-LABEL.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
        word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
        return "_$!<" + word + ">!$_";
    }
    return types[0];
}

// The inverse of labelOf(): known labels become their types, the platform's bracketed form becomes
// its lower-case word, and anything else is kept word for word in X-LABEL. An empty label adds no
// parameter.
void addLabel(vcard::Property &p, const std::string &label) {
    if (label.empty()) return;
    for (const LabelType &lt : kLabelTypes)
        if (label == lt.label) {
            p.params.push_back({"TYPE", lt.types});
            return;
        }
    // The opening and closing marks take 4 characters each, so a length above 8 means there is a
    // word between them. "_$!<Mother>!$_" has 14, and substr(4, 6) is "Mother".
    if (label.starts_with("_$!<") && label.ends_with(">!$_") && label.size() > 8) {
        p.params.push_back({"TYPE", lower(label.substr(4, label.size() - 8))});
        return;
    }
    p.params.push_back({"X-LABEL", label});
}

struct SingleText {
    ABPropertyID property;
    const char *name;
};
// Properties that are a single escaped text. fromCard() and toCard() both walk this table, so a
// row added here is both read and written.
const SingleText kSingleTexts[] = {
    {kABPersonNicknameProperty, "NICKNAME"},
    {kABPersonJobTitleProperty, "TITLE"},
    {kABPersonNoteProperty, "NOTE"},
    {kABPersonFirstNamePhoneticProperty, "X-PHONETIC-FIRST-NAME"},
    {kABPersonMiddleNamePhoneticProperty, "X-PHONETIC-MIDDLE-NAME"},
    {kABPersonLastNamePhoneticProperty, "X-PHONETIC-LAST-NAME"},
};

// Matches without regard to case and returns v unchanged when it starts otherwise: "TEL:123" gives
// "123". The scheme itself must be passed in lower case, since only v is lowered.
std::string stripScheme(const std::string &v, const char *scheme) {
    std::string s = lower(v.substr(0, std::strlen(scheme)));
    return s == scheme ? v.substr(std::strlen(scheme)) : v;
}

// Guards g_books and g_handled. The books are held weakly, so the list keeps none alive; open()
// sweeps out the expired entries.
std::mutex g_booksMutex;
std::vector<std::weak_ptr<AddressBook>> g_books;
// The device's samples some book of a folder has handled: every book of the
// folder hears them, one adds the file.
std::set<std::pair<std::string, std::uint64_t>> g_handled;

bool firstToHandle(const std::string &folder, const hub::Sample &s) {
    std::lock_guard lock(g_booksMutex);
    // emplace() reports true just for the first insertion, so checking and claiming the sample are
    // one step under the lock.
    return g_handled.emplace(folder, s.sequence).second;
}

// A "contacts" sample: a file to add, or a look at the folder.
void takeSample(AddressBook &book, const hub::Sample &s) {
    // A sample without "add" makes each book look at the folder. With "add", the sample is claimed
    // before the import is tried, so a file that fails is reported once and not tried again by the
    // next book.
    std::string add = s.text("add"), why;
    if (add.empty())
        book.scan();
    else if (firstToHandle(book.folder(), s) && !book.importFile(add, why))
        std::fprintf(stderr, "Contacts: %s\n", why.c_str());
}

} // namespace

// ---- values and multi-values ----

ABPropertyType propertyType(ABPropertyID property) {
    // The setters, fromCard() and the multi-value checks all rest on this switch. A property that
    // is not listed is invalid and is refused by Record's setters.
    switch (property) {
    case kABPersonFirstNameProperty:
    case kABPersonLastNameProperty:
    case kABPersonMiddleNameProperty:
    case kABPersonPrefixProperty:
    case kABPersonSuffixProperty:
    case kABPersonNicknameProperty:
    case kABPersonFirstNamePhoneticProperty:
    case kABPersonLastNamePhoneticProperty:
    case kABPersonMiddleNamePhoneticProperty:
    case kABPersonOrganizationProperty:
    case kABPersonJobTitleProperty:
    case kABPersonDepartmentProperty:
    case kABPersonNoteProperty:
    case kABGroupNameProperty:
    case kABSourceNameProperty:
        return kABStringPropertyType;
    case kABPersonBirthdayProperty:
    case kABPersonCreationDateProperty:
    case kABPersonModificationDateProperty:
        return kABDateTimePropertyType;
    case kABPersonKindProperty:
    case kABSourceTypeProperty:
        return kABIntegerPropertyType;
    case kABPersonEmailProperty:
    case kABPersonPhoneProperty:
    case kABPersonURLProperty:
    case kABPersonRelatedNamesProperty:
        return kABMultiStringPropertyType;
    case kABPersonDateProperty:
        return kABMultiDateTimePropertyType;
    case kABPersonAddressProperty:
    case kABPersonInstantMessageProperty:
    case kABPersonSocialProfileProperty:
        return kABMultiDictionaryPropertyType;
    default:
        return kABInvalidPropertyType;
    }
}

namespace {
// The single and the multi form of a type accept the same kind of Value, so one check serves a
// plain property and an element of a list. An unknown type fits nothing.
bool fits(ABPropertyType kind, const Value &v) {
    switch (kind) {
    case kABMultiStringPropertyType:
    case kABStringPropertyType:
        return v.kind == Value::text;
    case kABMultiDateTimePropertyType:
    case kABDateTimePropertyType:
        return v.kind == Value::date;
    case kABMultiDictionaryPropertyType:
    case kABDictionaryPropertyType:
        return v.kind == Value::dictionary;
    case kABIntegerPropertyType:
    case kABRealPropertyType:
        return v.kind == Value::number;
    default:
        return false;
    }
}
} // namespace

// Indexes shift when elements are inserted or removed, identifiers do not; -1 means that no
// element has this one.
long MultiValue::indexOf(ABMultiValueIdentifier identifier) const {
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].identifier == identifier) return long(i);
    return -1;
}

// A value of the wrong kind changes nothing, not even *identifier. The counter only goes up, so a
// removed element's identifier is not given out again: after adding 0 and 1 and removing 1, the
// next is 2.
bool MultiValue::add(Value value, std::string label, ABMultiValueIdentifier *identifier) {
    if (!fits(kind, value)) return false;
    if (identifier) *identifier = nextIdentifier;
    elements.push_back({nextIdentifier++, std::move(label), std::move(value)});
    return true;
}

bool MultiValue::insert(Value value, std::string label, size_t index) {
    // An index equal to the size is allowed and appends. The new element still gets the next
    // identifier, so identifiers need not rise along the list.
    if (index > elements.size() || !fits(kind, value)) return false;
    elements.insert(elements.begin() + long(index), {nextIdentifier++, std::move(label), std::move(value)});
    return true;
}

bool MultiValue::remove(size_t index) {
    if (index >= elements.size()) return false;
    elements.erase(elements.begin() + long(index));
    return true;
}

bool MultiValue::replaceValue(Value value, size_t index) {
    if (index >= elements.size() || !fits(kind, value)) return false;
    // Only the value changes; the element keeps its identifier and label, so whoever holds the
    // identifier still finds it.
    elements[index].value = std::move(value);
    return true;
}

bool MultiValue::replaceLabel(std::string label, size_t index) {
    if (index >= elements.size()) return false;
    elements[index].label = std::move(label);
    return true;
}

// ---- records ----

Record::Record(ABRecordType type, std::string uid) : type_(type), uid_(std::move(uid)) {
    // The uid is the key in the book's maps, in the ids and in group members, so no record may be
    // without one.
    if (uid_.empty()) uid_ = newUID();
}

// Copies the contents but none of the identity: the copy has its own uid, no id and no book until
// addRecord() takes it. Both records point at the same multi-values at first.
std::shared_ptr<Record> Record::copyAsNew() const {
    auto r = std::make_shared<Record>(*this);
    r->uid_ = newUID();
    r->id_ = kABRecordInvalidID;
    r->book_.reset();
    r->dirty_ = true;
    return r;
}

// Marks the record for the next write; nothing reaches the disk here.
void Record::touch() {
    dirty_ = true;
}

std::optional<Value> Record::value(ABPropertyID property) const {
    // The source has no stored values; its name and type are fixed answers.
    if (type_ == kABSourceType) {
        if (property == kABSourceNameProperty) return Value::ofText("Local");
        if (property == kABSourceTypeProperty) return Value::ofNumber(kABSourceTypeLocal);
        return std::nullopt;
    }
    auto it = values_.find(property);
    if (it == values_.end()) {
        // A person without a stored kind is answered as a person, and toCard() accordingly writes
        // just the organization kind.
        if (property == kABPersonKindProperty && type_ == kABPersonType)
            return Value::ofNumber(kABPersonKindPerson);
        return std::nullopt;
    }
    return it->second;
}

MultiValueRef Record::multiValue(ABPropertyID property) const {
    auto it = multi_.find(property);
    return it == multi_.end() ? nullptr : it->second;
}

bool Record::setValue(ABPropertyID property, const Value &value, std::string &error) {
    ABPropertyType kind = propertyType(property);
    // This rests on the numbering of the constants: person properties lie below
    // kABGroupNameProperty, and the multi types start at kABMultiStringPropertyType. A group
    // accepts its name alone, and a source accepts nothing.
    bool forType = type_ == kABPersonType ? property < kABGroupNameProperty
                                          : type_ == kABGroupType && property == kABGroupNameProperty;
    if (kind == kABInvalidPropertyType || kind >= kABMultiStringPropertyType || !forType) {
        error = "the record has no such property";
        return false;
    }
    if (!fits(kind, value)) {
        error = "the value is of the wrong kind for the property";
        return false;
    }
    values_[property] = value;
    touch();
    return true;
}

// Everything is checked before anything is stored, so a refusal leaves the record as it was. The
// multi-value is stored by reference, not copied. Null or an empty list removes the property, so
// stored lists have at least one element.
bool Record::setMultiValue(ABPropertyID property, MultiValueRef multi, std::string &error) {
    ABPropertyType kind = propertyType(property);
    if (type_ != kABPersonType || kind < kABMultiStringPropertyType) {
        error = "the record has no such multi-value property";
        return false;
    }
    if (multi && multi->kind != kind) {
        error = "the multi-value is of the wrong kind for the property";
        return false;
    }
    // The list's own kind does not prove that its elements match it, as they are plain data, so
    // each one is checked.
    for (const auto &e : multi ? multi->elements : std::vector<MultiValue::Element>{})
        if (!fits(kind, e.value)) {
            error = "a value is of the wrong kind for the property";
            return false;
        }
    if (multi && !multi->elements.empty())
        multi_[property] = std::move(multi);
    else
        multi_.erase(property);
    touch();
    return true;
}

bool Record::removeValue(ABPropertyID property, std::string &error) {
    if (propertyType(property) == kABInvalidPropertyType || type_ == kABSourceType) {
        error = "the record has no such property";
        return false;
    }
    // A property lives in one of the two maps, so both are cleared without asking which. Removing
    // a value that was not there succeeds too and still marks the record changed.
    values_.erase(property);
    multi_.erase(property);
    touch();
    return true;
}

// Joins the name parts that are not empty: "Dr", "Ann", "" and "Lee" give "Dr Ann Lee". Without
// any part it falls back to the organization, then to the card's own FN, and may end up empty.
std::string Record::compositeName() const {
    auto text = [this](ABPropertyID p) {
        auto it = values_.find(p);
        return it == values_.end() ? std::string() : it->second.string;
    };
    if (type_ == kABSourceType) return "Local";
    if (type_ == kABGroupType) return text(kABGroupNameProperty);
    std::string out;
    for (ABPropertyID p : {kABPersonPrefixProperty, kABPersonFirstNameProperty, kABPersonMiddleNameProperty,
                           kABPersonLastNameProperty, kABPersonSuffixProperty}) {
        std::string part = text(p);
        if (part.empty()) continue;
        if (!out.empty()) out += ' ';
        out += part;
    }
    if (out.empty()) out = text(kABPersonOrganizationProperty);
    if (out.empty()) {
        // Only the card's own FN is left; it stands among the kept lines.
        for (const vcard::Property &p : kept_)
            if (p.name == "FN") return vcard::unescape(p.value);
    }
    return out;
}

void Record::setImage(std::vector<std::uint8_t> bytes) {
    image_ = std::move(bytes);
    // Told from the first two bytes alone; whatever is not PNG is labelled JPEG. An empty picture
    // is allowed and makes toCard() leave out PHOTO.
    imageType_ = image_.size() > 3 && image_[0] == 0x89 && image_[1] == 'P' ? "PNG" : "JPEG";
    touch();
}

bool Record::addMember(const Record &person, std::string &error) {
    if (type_ != kABGroupType || person.type_ != kABPersonType) {
        error = "only persons can be members of a group";
        return false;
    }
    // Members are kept by uid, not by pointer, so a group can name a person who is not loaded.
    // Adding someone twice leaves one entry.
    if (std::find(members_.begin(), members_.end(), person.uid_) == members_.end()) members_.push_back(person.uid_);
    touch();
    return true;
}

bool Record::removeMember(const Record &person, std::string &error) {
    auto it = std::find(members_.begin(), members_.end(), person.uid_);
    if (type_ != kABGroupType || it == members_.end()) {
        error = "the person is no member of the group";
        return false;
    }
    members_.erase(it);
    touch();
    return true;
}

// Builds a record from one card. Lines it understands become values; the others go into kept_, so
// that toCard() can write them back. The record has no id or book yet, and its caller must set
// both.
std::shared_ptr<Record> Record::fromCard(const vcard::Card &card, const std::string &fallbackUid) {
    std::string kind;
    if (const vcard::Property *k = card.find("KIND")) kind = lower(vcard::unescape(k->value));
    // Read second, so X-KIND wins when a card has both. The kind has to be known before the loop,
    // since it decides the record's type and how its lines are read.
    if (const vcard::Property *k = card.find("X-KIND")) kind = lower(vcard::unescape(k->value));
    std::string uid;
    if (const vcard::Property *u = card.find("UID"))
        uid = stripScheme(stripScheme(vcard::unescape(u->value), "urn:uuid:"), "urn:");
    auto r = std::make_shared<Record>(kind == "group" ? kABGroupType : kABPersonType,
                                      uid.empty() ? fallbackUid : uid);
    auto text = [](const vcard::Property &p) { return vcard::unescape(p.value); };
    // An empty part stores nothing, so an empty value and an absent one are the same. When a line
    // is repeated, the last text wins.
    auto setText = [&r](ABPropertyID id, const std::string &v) {
        if (!v.empty()) r->values_[id] = Value::ofText(v);
    };
    // Each call builds a new list with one element more and swaps it into the slot. Identifiers
    // thus follow the order of the lines in the card, from 0. The list's kind comes from
    // propertyType(), and add() drops a value that does not fit it.
    auto addTo = [&r](ABPropertyID id, Value v, std::string label) {
        auto &slot = r->multi_[id];
        auto copy = std::make_shared<MultiValue>(slot ? *slot : MultiValue{propertyType(id), {}, 0});
        copy->add(std::move(v), std::move(label));
        slot = copy;
    };
    if (kind == "org" || kind == "organization") r->values_[kABPersonKindProperty] = Value::ofNumber(kABPersonKindOrganization);
    for (const vcard::Property &p : card.properties) {
        const std::string &n = p.name;
        // Stays true when the line has become a value or is written anew by toCard(); false sends
        // it to kept_ at the end of the loop.
        bool taken = true;
        if (n == "UID" || n == "KIND" || n == "X-KIND") {
        } else if (r->type_ == kABGroupType) {
            // A group's name is its FN. Its N is dropped, because toCard() makes a new one from
            // the name.
            if (n == "FN")
                setText(kABGroupNameProperty, text(p));
            else if (n == "MEMBER" || n == "X-MEMBER") {
                std::string m = stripScheme(stripScheme(text(p), "urn:uuid:"), "urn:");
                if (!m.empty()) r->members_.push_back(m);
            } else if (n == "N") {
            } else if (n == "REV") {
                if (auto d = parseDate(text(p))) r->values_[kABPersonModificationDateProperty] = Value::ofDate(*d);
            } else
                taken = false;
        } else if (n == "N") {
            auto c = vcard::components(p.value);
            // Pads a short name so that all five indexes exist: "Lee;Ann" gives last name Lee and
            // first name Ann, and the three empty parts are skipped by setText().
            c.resize(5);
            setText(kABPersonLastNameProperty, c[0]);
            setText(kABPersonFirstNameProperty, c[1]);
            setText(kABPersonMiddleNameProperty, c[2]);
            setText(kABPersonPrefixProperty, c[3]);
            setText(kABPersonSuffixProperty, c[4]);
        } else if (n == "ORG") {
            auto c = vcard::components(p.value);
            c.resize(2);
            setText(kABPersonOrganizationProperty, c[0]);
            setText(kABPersonDepartmentProperty, c[1]);
        } else if (n == "BDAY" || n == "REV" || n == "X-CREATION-DATE") {
            auto d = parseDate(text(p));
            if (d)
                r->values_[n == "BDAY"  ? kABPersonBirthdayProperty
                           : n == "REV" ? kABPersonModificationDateProperty
                                        : kABPersonCreationDateProperty] = Value::ofDate(*d);
            // A date that could not be read is kept as its line instead of being lost.
            taken = d.has_value();
        } else if (n == "EMAIL") {
            addTo(kABPersonEmailProperty, Value::ofText(stripScheme(text(p), "mailto:")), labelOf(p));
        } else if (n == "TEL") {
            addTo(kABPersonPhoneProperty, Value::ofText(stripScheme(text(p), "tel:")), labelOf(p));
        } else if (n == "URL") {
            addTo(kABPersonURLProperty, Value::ofText(text(p)), labelOf(p));
        } else if (n == "RELATED" || n == "X-RELATED") {
            addTo(kABPersonRelatedNamesProperty, Value::ofText(text(p)), labelOf(p));
        } else if (n == "ANNIVERSARY" || n == "X-ANNIVERSARY" || n == "X-DATE") {
            auto d = parseDate(text(p));
            // ANNIVERSARY names its label through the property itself, so just X-DATE looks at the
            // parameters. toCard() makes the same distinction.
            if (d) addTo(kABPersonDateProperty, Value::ofDate(*d), n == "X-DATE" ? labelOf(p) : kABPersonAnniversaryLabel);
            taken = d.has_value();
        } else if (n == "ADR") {
            auto c = vcard::components(p.value);
            c.resize(7);
            std::map<std::string, std::string> d;
            std::string street = c[2];
            // The extended address goes on a line below the street: "Apt 4" and "1 Main St" become
            // "1 Main St\nApt 4". toCard() writes the two together as the street.
            if (!c[1].empty()) street = street.empty() ? c[1] : street + "\n" + c[1];
            if (!street.empty()) d[kABPersonAddressStreetKey] = street;
            if (!c[3].empty()) d[kABPersonAddressCityKey] = c[3];
            if (!c[4].empty()) d[kABPersonAddressStateKey] = c[4];
            if (!c[5].empty()) d[kABPersonAddressZIPKey] = c[5];
            if (!c[6].empty()) d[kABPersonAddressCountryKey] = c[6];
            if (std::string cc = p.param("X-COUNTRY-CODE"); !cc.empty()) d[kABPersonAddressCountryCodeKey] = cc;
            addTo(kABPersonAddressProperty, Value::ofDictionary(d), labelOf(p));
        } else if (n == "IMPP") {
            std::string v = text(p);
            size_t colon = v.find(':');
            std::string service = p.param("X-SERVICE-TYPE");
            // Without the parameter the scheme names the service: "xmpp:ann" gives service "xmpp"
            // and user "ann". toCard() writes that as "im:ann" with X-SERVICE-TYPE=xmpp, which
            // reads back the same.
            if (service.empty() && colon != std::string::npos) service = v.substr(0, colon);
            std::map<std::string, std::string> d{
                {kABPersonInstantMessageUsernameKey, colon == std::string::npos ? v : v.substr(colon + 1)}};
            if (!service.empty()) d[kABPersonInstantMessageServiceKey] = service;
            addTo(kABPersonInstantMessageProperty, Value::ofDictionary(d), labelOf(p));
        } else if (n == "X-SOCIALPROFILE") {
            std::map<std::string, std::string> d;
            if (std::string v = text(p); !v.empty()) d[kABPersonSocialProfileURLKey] = v;
            std::vector<std::string> types = p.types();
            // In a social profile TYPE names the service, not a label, which is why the label is
            // taken from X-LABEL alone and labelOf() is not used.
            if (!types.empty()) d[kABPersonSocialProfileServiceKey] = types[0];
            if (std::string u = p.param("X-USER"); !u.empty()) d[kABPersonSocialProfileUsernameKey] = u;
            if (std::string id = p.param("X-ID"); !id.empty()) d[kABPersonSocialProfileUserIdentifierKey] = id;
            addTo(kABPersonSocialProfileProperty, Value::ofDictionary(d), p.param("X-LABEL"));
        } else if (n == "PHOTO") {
            std::string v = p.value;
            std::string enc = lower(p.param("ENCODING"));
            // A picture counts as taken only once its data has been decoded, either from an
            // encoded value or from a data URI. Anything else, such as a link to a picture, stays
            // a kept line.
            taken = false;
            if (enc == "b" || enc == "base64") {
                taken = vcard::base64Decode(v, r->image_);
            } else if (lower(v.substr(0, 5)) == "data:" && v.find(";base64,") != std::string::npos) {
                // The marker ";base64," is 8 characters long, and the data starts right after it.
                taken = vcard::base64Decode(v.substr(v.find(";base64,") + 8), r->image_);
            }
            if (taken && r->image_.size() > 3 && r->image_[0] == 0x89) r->imageType_ = "PNG";
        } else {
            taken = false;
            for (const SingleText &s : kSingleTexts)
                if (n == s.name) {
                    setText(s.property, text(p));
                    taken = true;
                }
        }
        // VERSION is left out because toCard() sets the version of the card it writes.
        if (!taken && n != "VERSION") r->kept_.push_back(p);
    }
    return r;
}

// The reverse of fromCard(), always as vCard 3.0 whatever version was read. It does not change the
// record; write() sets the dates beforehand. Kept lines go last.
vcard::Card Record::toCard() const {
    vcard::Card card;
    card.version = "3.0";
    auto add = [&card](std::string name, std::string value, std::vector<vcard::Param> params = {}) {
        card.properties.push_back({"", std::move(name), std::move(params), std::move(value)});
    };
    auto text = [this](ABPropertyID p) {
        auto it = values_.find(p);
        return it == values_.end() ? std::string() : it->second.string;
    };
    auto date = [this](ABPropertyID p) -> std::optional<double> {
        auto it = values_.find(p);
        if (it == values_.end()) return std::nullopt;
        return it->second.real;
    };
    // A copy, as the lines are moved out of it at the end and the record must keep its own.
    std::vector<vcard::Property> kept = kept_;
    add("UID", vcard::escape(uid_));
    std::string fn = compositeName();
    // FN is written anew below, so an old one would stand twice. compositeName() reads kept_ and
    // not this copy, so a card whose only name is its FN still gets that name back.
    std::erase_if(kept, [&](const vcard::Property &p) {
        return p.name == "FN" || (type_ == kABPersonType && p.name == "N");
    });
    if (type_ == kABGroupType) {
        add("X-KIND", "group");
        add("FN", vcard::escape(fn));
        // A group has one name, so it fills the family name slot and the other four stay empty.
        add("N", vcard::structured({fn, "", "", "", ""}));
        // The prefix is put on here and taken off by fromCard(), so members_ holds bare uids.
        for (const std::string &m : members_)
            add("X-MEMBER", "urn:uuid:" + m);
    } else {
        auto kind = values_.find(kABPersonKindProperty);
        if (kind != values_.end() && kind->second.real == kABPersonKindOrganization) add("X-KIND", "org");
        add("FN", vcard::escape(fn));
        add("N", vcard::structured({text(kABPersonLastNameProperty), text(kABPersonFirstNameProperty),
                                    text(kABPersonMiddleNameProperty), text(kABPersonPrefixProperty),
                                    text(kABPersonSuffixProperty)}));
        // A department alone still needs the empty first part, as in ";Sales"; fromCard() would
        // otherwise read it as the organization.
        if (!text(kABPersonOrganizationProperty).empty() || !text(kABPersonDepartmentProperty).empty()) {
            std::vector<std::string> org{text(kABPersonOrganizationProperty)};
            if (!text(kABPersonDepartmentProperty).empty()) org.push_back(text(kABPersonDepartmentProperty));
            add("ORG", vcard::structured(org));
        }
        for (const SingleText &s : kSingleTexts)
            if (!text(s.property).empty()) add(s.name, vcard::escape(text(s.property)));
        if (auto d = date(kABPersonBirthdayProperty)) add("BDAY", formatDate(*d));
        // Cases that end in break get their label from addLabel() after the switch. Those that end
        // in continue go on to the next element, because they have already dealt with the label or
        // have nothing to write.
        for (const auto &[property, multi] : multi_) {
            for (const MultiValue::Element &e : multi->elements) {
                vcard::Property p;
                const Value &v = e.value;
                switch (property) {
                case kABPersonEmailProperty:
                    p = {"", "EMAIL", {{"TYPE", "internet"}}, vcard::escape(v.string)};
                    break;
                case kABPersonPhoneProperty:
                    p = {"", "TEL", {}, vcard::escape(v.string)};
                    break;
                case kABPersonURLProperty:
                    p = {"", "URL", {}, vcard::escape(v.string)};
                    break;
                case kABPersonRelatedNamesProperty:
                    p = {"", "X-RELATED", {}, vcard::escape(v.string)};
                    break;
                case kABPersonDateProperty:
                    p = {"", e.label == kABPersonAnniversaryLabel ? "X-ANNIVERSARY" : "X-DATE", {}, formatDate(v.real)};
                    // The property name already says anniversary, so a TYPE for the label would
                    // add nothing.
                    if (e.label == kABPersonAnniversaryLabel) {
                        card.properties.push_back(p);
                        continue;
                    }
                    break;
                case kABPersonAddressProperty: {
                    auto get = [&v](const char *k) {
                        auto it = v.dict.find(k);
                        return it == v.dict.end() ? std::string() : it->second;
                    };
                    // The first two parts, post office box and extended address, stay empty; the
                    // street value already holds the extended address that was read.
                    p = {"", "ADR", {}, vcard::structured({"", "", get(kABPersonAddressStreetKey),
                                                           get(kABPersonAddressCityKey), get(kABPersonAddressStateKey),
                                                           get(kABPersonAddressZIPKey), get(kABPersonAddressCountryKey)})};
                    if (!get(kABPersonAddressCountryCodeKey).empty())
                        p.params.push_back({"X-COUNTRY-CODE", get(kABPersonAddressCountryCodeKey)});
                    break;
                }
                case kABPersonInstantMessageProperty: {
                    auto service = v.dict.find(kABPersonInstantMessageServiceKey);
                    auto user = v.dict.find(kABPersonInstantMessageUsernameKey);
                    p = {"", "IMPP", {}, "im:" + (user == v.dict.end() ? std::string() : user->second)};
                    if (service != v.dict.end()) p.params.push_back({"X-SERVICE-TYPE", service->second});
                    break;
                }
                case kABPersonSocialProfileProperty: {
                    auto get = [&v](const char *k) {
                        auto it = v.dict.find(k);
                        return it == v.dict.end() ? std::string() : it->second;
                    };
                    p = {"", "X-SOCIALPROFILE", {}, vcard::escape(get(kABPersonSocialProfileURLKey))};
                    if (!get(kABPersonSocialProfileServiceKey).empty())
                        p.params.push_back({"TYPE", get(kABPersonSocialProfileServiceKey)});
                    if (!get(kABPersonSocialProfileUsernameKey).empty())
                        p.params.push_back({"X-USER", get(kABPersonSocialProfileUsernameKey)});
                    if (!get(kABPersonSocialProfileUserIdentifierKey).empty())
                        p.params.push_back({"X-ID", get(kABPersonSocialProfileUserIdentifierKey)});
                    // TYPE is taken by the service here, so the label has to go into X-LABEL and
                    // addLabel() is skipped.
                    if (!e.label.empty()) p.params.push_back({"X-LABEL", e.label});
                    card.properties.push_back(p);
                    continue;
                }
                default:
                    continue;
                }
                addLabel(p, e.label);
                card.properties.push_back(std::move(p));
            }
        }
        if (!image_.empty())
            add("PHOTO", vcard::base64Encode(image_), {{"ENCODING", "b"}, {"TYPE", imageType_}});
        if (auto d = date(kABPersonCreationDateProperty)) add("X-CREATION-DATE", formatStamp(*d));
    }
    if (auto d = date(kABPersonModificationDateProperty)) add("REV", formatStamp(*d));
    for (vcard::Property &p : kept)
        card.properties.push_back(std::move(p));
    return card;
}

// ---- the address book ----

ABAuthorizationStatus AddressBook::authorizationStatus() {
    // No stored status means that the user has not been asked. A stored word other than the ones
    // tested here counts as denied.
    auto status = hub::deviceHub().permissionStatus("contacts");
    if (!status) return kABAuthorizationStatusNotDetermined;
    if (*status == "authorized" || *status == "allow" || *status == "granted") return kABAuthorizationStatusAuthorized;
    if (*status == "restricted") return kABAuthorizationStatusRestricted;
    return kABAuthorizationStatusDenied;
}

// Asks at most once: the answer is stored in the hub, and later calls return from the status
// without a new prompt. An answer other than the three words of consent is stored as a denial.
bool AddressBook::requestAccess() {
    ABAuthorizationStatus status = authorizationStatus();
    if (status != kABAuthorizationStatusNotDetermined) return status == kABAuthorizationStatusAuthorized;
    std::string answer = hub::deviceHub().permissionAnswer("contacts");
    bool granted = answer == "allow" || answer == "authorized" || answer == "granted";
    hub::deviceHub().setPermissionStatus("contacts", granted ? "authorized" : "denied");
    return granted;
}

std::shared_ptr<AddressBook> AddressBook::create(std::string &error) {
    return open((fs::path(NSFileManager::dataFolderPath()) / "Contacts").string(), error);
}

// The order of steps matters. The ids are read before load(), so that known uids get their old
// numbers; the folder is loaded before the hub may send samples; and the book is listed before a
// waiting sample is handled, so that other books can reach it.
std::shared_ptr<AddressBook> AddressBook::open(const std::string &folder, std::string &error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The result is judged by whether the folder is there, not by ec, so a folder that already
    // existed is fine.
    if (!fs::is_directory(folder, ec)) {
        error = "the contacts folder " + folder + " cannot be made";
        return nullptr;
    }
    // load() calls shared_from_this(), so a shared_ptr must own the book before that.
    std::shared_ptr<AddressBook> book(new AddressBook());
    book->folder_ = folder;
    book->source_ = std::make_shared<Record>(kABSourceType, "local-source");
    book->source_->id_ = kSourceID;
    if (auto ids = readText(fs::path(folder) / kIDsName)) {
        std::istringstream in(*ids);
        ABRecordID id;
        std::string uid;
        // The uid is the rest of the line and may hold spaces. "7 ABC" sets ids_["ABC"] to 7 and
        // raises nextID_ to at least 8, so numbers in use are not given out again. Reading stops
        // at a line that does not start with a number.
        while (in >> id && std::getline(in >> std::ws, uid))
            if (id > kSourceID && !uid.empty()) {
                book->ids_[uid] = id;
                book->nextID_ = std::max(book->nextID_, id + 1);
            }
    }
    book->load();
    // The book owns the subscription, so a strong pointer in its callback would keep the book
    // alive for good.
    std::weak_ptr<AddressBook> weak = book;
    std::optional<hub::Sample> last;
    book->hubFeed_ = hub::deviceHub().subscribeAfterLatest(
        "contacts",
        [weak](const hub::Sample &s) {
            if (auto b = weak.lock()) takeSample(*b, s);
        },
        last);
    {
        std::lock_guard lock(g_booksMutex);
        std::erase_if(g_books, [](const std::weak_ptr<AddressBook> &w) { return w.expired(); });
        g_books.push_back(book);
    }
    // A file the device was given before the book was made is added now.
    if (last && !last->text("add").empty()) takeSample(*book, *last);
    return book;
}

AddressBook::~AddressBook() = default;

// Sums up the folder from the name, size and time of each card file, without opening any, so
// scan() is cheap. A rewrite that leaves both size and time as they were goes unnoticed.
std::string AddressBook::fingerprint() const {
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder_, ec)) {
        if (!isCardFile(entry.path())) continue;
        auto size = entry.file_size(ec);
        auto time = entry.last_write_time(ec).time_since_epoch().count();
        entries.push_back(entry.path().filename().string() + "/" + std::to_string(size) + "/" +
                          std::to_string(time));
    }
    // Directory order is not fixed; unsorted, an unchanged folder could look changed.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (auto &e : entries)
        out += e + "\n";
    return out;
}

bool AddressBook::readFolder(std::map<std::string, FileState> &files,
                             std::vector<std::pair<std::string, RecordRef>> &read, std::vector<Problem> &problems) {
    // A file is taken whole or not at all: if it cannot be read or parsed, or repeats a uid, none
    // of its cards is loaded. It is then listed as a problem, and write() stays away from its
    // name.
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder_, ec))
        if (isCardFile(entry.path())) paths.push_back(entry.path());
    // When two files hold the same UID the first by name keeps it, so the sorting makes the
    // outcome the same at each load.
    std::sort(paths.begin(), paths.end());
    std::set<std::string> uids;
    for (const fs::path &path : paths) {
        std::string name = path.filename().string(), why;
        auto text = readText(path, &why);
        std::vector<vcard::Card> cards;
        if (text && !vcard::parse(*text, cards, why)) text.reset();
        std::vector<std::pair<std::string, RecordRef>> mine;
        if (text) {
            std::string stem = path.stem().string();
            for (size_t i = 0; i < cards.size(); ++i) {
                // Cards without a UID take theirs from the file: "ann.vcf" gives "ann", and two
                // cards in "family.vcf" give "family-1" and "family-2". The same uid comes out at
                // the next reading, so the record keeps its id.
                RecordRef r = Record::fromCard(cards[i], cards.size() == 1 ? stem : stem + "-" + std::to_string(i + 1));
                if (!uids.insert(r->uid()).second) {
                    why = "line " + std::to_string(cards[i].line) + ": the card's UID " + r->uid() +
                          " is already another card's";
                    text.reset();
                    // The refused file's earlier cards give their uids back, so that a later file
                    // may use them.
                    for (auto &m : mine)
                        uids.erase(m.second->uid());
                    break;
                }
                mine.emplace_back(name, r);
            }
        }
        if (!text) {
            problems.push_back({name, why});
            std::fprintf(stderr, "Contacts: %s: %s; the file is left as it is\n", (fs::path(folder_) / name).c_str(),
                         why.c_str());
            continue;
        }
        // The exact text is kept, as write() compares it with the disk before it replaces the
        // file.
        FileState state{*text, {}};
        for (auto &m : mine) {
            state.uids.push_back(m.second->uid());
            read.push_back(std::move(m));
        }
        files[name] = std::move(state);
    }
    return true;
}

// Replaces the state in memory with the folder's. Unsaved edits and pending removals are lost,
// which is what revert() relies on.
void AddressBook::load() {
    std::map<std::string, FileState> files;
    std::vector<std::pair<std::string, RecordRef>> read;
    std::vector<Problem> problems;
    // Taken before reading: if a file changes in between, seen_ is the older state and the next
    // scan() reports the change. Taken afterwards, it would hide it.
    seen_ = fingerprint();
    readFolder(files, read, problems);
    size_t idsBefore = ids_.size();
    std::map<std::string, RecordRef> records;
    std::map<std::string, std::string> fileOf;
    auto self = shared_from_this();
    for (auto &[file, fresh] : read) {
        RecordRef r = fresh;
        auto old = records_.find(fresh->uid());
        if (old != records_.end() && old->second->type_ == fresh->type_) {
            // The same record object takes its file's state, so wrappers see it.
            r = old->second;
            r->values_ = std::move(fresh->values_);
            r->multi_ = std::move(fresh->multi_);
            r->image_ = std::move(fresh->image_);
            r->imageType_ = fresh->imageType_;
            r->members_ = std::move(fresh->members_);
            r->kept_ = std::move(fresh->kept_);
        }
        r->dirty_ = false;
        r->book_ = self;
        r->id_ = idFor(r->uid());
        records[r->uid()] = r;
        fileOf[r->uid()] = file;
    }
    // Records whose card is gone lose their book, so code that still holds one can tell it is no
    // longer part of it.
    for (auto &[uid, r] : records_)
        if (!records.count(uid)) r->book_.reset();
    records_ = std::move(records);
    fileOf_ = std::move(fileOf);
    files_ = std::move(files);
    problems_ = std::move(problems);
    removed_.clear();
    // idFor() adds entries and none are taken out, so a changed count means new numbers that must
    // be kept for the next start.
    if (ids_.size() != idsBefore) saveIDs();
}

// The same uid gets the same number for as long as the ids are kept. Entries stay after a record
// is removed, so its number does not pass to another contact.
ABRecordID AddressBook::idFor(const std::string &uid) {
    auto it = ids_.find(uid);
    if (it != ids_.end()) return it->second;
    ids_[uid] = nextID_;
    return nextID_++;
}

void AddressBook::saveIDs() {
    std::string text, error;
    for (const auto &[uid, id] : ids_)
        text += std::to_string(id) + " " + uid + "\n";
    // A failure is only printed; the cards are already on disk by then, and save() still succeeds.
    if (!writeAtomically(fs::path(folder_) / kIDsName, text, error))
        std::fprintf(stderr, "Contacts: %s\n", error.c_str());
}

bool AddressBook::hasUnsavedChanges() const {
    // A removal counts even when the removed record had not been saved yet.
    if (!removed_.empty()) return true;
    for (const auto &[uid, r] : records_)
        if (r->dirty_) return true;
    return false;
}

bool AddressBook::save(int &code, std::string &error) {
    // The permission is checked here and not in write(), because importFile() calls write() for
    // the device itself.
    if (authorizationStatus() != kABAuthorizationStatusAuthorized) {
        code = kABOperationNotPermittedByUserError;
        error = "The app may not change the contacts.";
        return false;
    }
    return write(code, error, nullptr);
}

// Works in three steps: choose the files, check all of them against the disk, then write. With
// `only` null it handles each dirty record and the removals; otherwise just the new or dirty
// records named there. `together` asks for one shared file for the records that have none yet.
bool AddressBook::write(int &code, std::string &error, const std::set<std::string> *only,
                        const std::string &together) {
    // Which files change, and what each will hold.
    std::set<std::string> changed;
    std::map<std::string, std::string> newFiles; // uid -> file name
    std::set<std::string> taken;
    for (const auto &[name, state] : files_)
        taken.insert(name);
    // A file that could not be read is still on disk, so its name is reserved; a new contact must
    // not overwrite it.
    for (const Problem &p : problems_)
        taken.insert(p.file);
    std::string shared;
    if (!together.empty()) {
        shared = fileNameFor(together);
        for (int n = 2; taken.count(shared); ++n)
            shared = fileNameFor(together + "-" + std::to_string(n));
        taken.insert(shared);
    }
    for (const auto &[uid, r] : records_) {
        if (!r->dirty_ || (only && !only->count(uid))) continue;
        auto f = fileOf_.find(uid);
        // A record that has a file goes back into it, and that file is rewritten with all its
        // cards.
        if (f != fileOf_.end()) {
            changed.insert(f->second);
            continue;
        }
        std::string name = shared;
        if (name.empty()) {
            name = fileNameFor(uid);
            for (int n = 2; taken.count(name); ++n)
                name = fileNameFor(uid + "-" + std::to_string(n));
            taken.insert(name);
        }
        newFiles[uid] = name;
        changed.insert(name);
    }
    // A removal changes the file that held the card. A record that was never saved has no file, so
    // nothing has to be done for it.
    if (!only)
        for (const std::string &uid : removed_)
            if (auto f = fileOf_.find(uid); f != fileOf_.end()) changed.insert(f->second);

    // Nothing is written unless every file still holds what was read.
    for (const std::string &name : changed) {
        fs::path path = fs::path(folder_) / name;
        std::error_code ec;
        // symlink_status() does not follow links, so even a link to nowhere counts as existing and
        // blocks a new file of that name.
        bool exists = fs::exists(fs::symlink_status(path, ec));
        auto known = files_.find(name);
        std::optional<std::string> now = exists ? readText(path) : std::nullopt;
        // For a new name, nothing may be there. For a known file the text must be exactly what was
        // read or last written; a file that was deleted or cannot be read counts as changed.
        bool same = known == files_.end() ? !exists : (now && *now == known->second.text);
        if (!same) {
            code = kABErrorConflict;
            error = "The contact file " + name +
                    " changed on disk since the contacts were read; nothing was saved (revert to read it).";
            return false;
        }
    }

    double now = double(std::time(nullptr));
    std::map<std::string, std::vector<std::string>> newByFile;
    for (const auto &[uid, file] : newFiles)
        newByFile[file].push_back(uid);
    for (const std::string &name : changed) {
        std::vector<std::string> uids;
        // The cards left keep their order in the file, the removed ones drop out, and new ones
        // follow at the end.
        if (auto known = files_.find(name); known != files_.end())
            for (const std::string &uid : known->second.uids)
                if (records_.count(uid)) uids.push_back(uid);
        if (auto added = newByFile.find(name); added != newByFile.end())
            uids.insert(uids.end(), added->second.begin(), added->second.end());
        fs::path path = fs::path(folder_) / name;
        // The last card of this file was removed, so the file itself goes.
        if (uids.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
            files_.erase(name);
            continue;
        }
        std::vector<vcard::Card> cards;
        for (const std::string &uid : uids) {
            Record &r = *records_[uid];
            // Unchanged neighbours in the same file are written again but keep their dates; only
            // changed records get a new modification date. A creation date is set just when there
            // is none, so one that came with a card is preserved.
            if (r.dirty_) {
                if (r.type_ == kABPersonType && !r.values_.count(kABPersonCreationDateProperty))
                    r.values_[kABPersonCreationDateProperty] = Value::ofDate(now);
                r.values_[kABPersonModificationDateProperty] = Value::ofDate(now);
            }
            cards.push_back(r.toCard());
        }
        std::string text = vcard::write(cards);
        // Files written before the failure stay written. Their state was updated one by one, so a
        // second save takes up just what is left.
        if (!writeAtomically(path, text, error)) {
            code = kABErrorStorage;
            return false;
        }
        files_[name] = {text, uids};
        for (const std::string &uid : uids) {
            fileOf_[uid] = name;
            records_[uid]->dirty_ = false;
        }
    }
    // An import leaves removals pending: the app has not saved them yet.
    if (!only) {
        for (const std::string &uid : removed_)
            fileOf_.erase(uid);
        removed_.clear();
    }
    saveIDs();
    // Taken after the writes, so that scan() does not report this book's own changes as coming
    // from outside.
    seen_ = fingerprint();
    notifyOthers();
    return true;
}

void AddressBook::revert() {
    // Records that were never saved are dropped before load(). If a file with the same uid has
    // appeared meanwhile, load() would otherwise pour its contents into the unsaved object.
    for (auto &[uid, r] : records_)
        if (!fileOf_.count(uid)) r->book_.reset(); // added, never saved
    std::erase_if(records_, [this](const auto &kv) { return !fileOf_.count(kv.first); });
    load();
}

// Reports a change but does not read it: the records stay as they are until revert(). seen_ is
// moved on first, so one change is announced once.
bool AddressBook::scan() {
    std::string now = fingerprint();
    if (now == seen_) return false;
    seen_ = now;
    changedOutside();
    return true;
}

// Adds all cards of a file or none. They are parsed completely before the first record enters the
// book, and a failed write takes them all out again.
bool AddressBook::importFile(const std::string &path, std::string &error) {
    std::string why;
    auto text = readText(path, &why);
    std::vector<vcard::Card> cards;
    if (text && !vcard::parse(*text, cards, why)) text.reset();
    if (!text) {
        error = path + ": " + why + "; nothing was added";
        return false;
    }
    std::vector<RecordRef> added;
    std::set<std::string> uids;
    for (const vcard::Card &card : cards) {
        RecordRef r = Record::fromCard(card, newUID());
        // A UID that is in the book, or was once given a number here, is replaced by a new one. An
        // import therefore adds and does not overwrite, and repeated UIDs inside the file are
        // caught too, since records_ grows with each card.
        if (records_.count(r->uid()) || ids_.count(r->uid())) r->uid_ = newUID();
        r->book_ = shared_from_this();
        r->id_ = idFor(r->uid());
        r->dirty_ = true;
        records_[r->uid()] = r;
        uids.insert(r->uid());
        added.push_back(r);
    }
    int code = 0;
    // The device adds the contacts itself; the app's permission is not asked.
    // The cards stay together in one file named after the one given, so a
    // large file costs one write, not one per card.
    if (!write(code, error, &uids, fs::path(path).stem().string())) {
        // Undoes the additions; the id numbers already given out are simply not used again.
        for (const RecordRef &r : added) {
            records_.erase(r->uid());
            r->book_.reset();
        }
        error = path + ": " + error;
        return false;
    }
    // write() has told the other books of the folder, so this call is for the book's own
    // listeners.
    changedOutside();
    return true;
}

bool AddressBook::addRecord(const RecordRef &record, std::string &error) {
    if (!record || record->type_ == kABSourceType) {
        error = "only persons and groups can be added";
        return false;
    }
    // A record belongs to one book at a time; adding it again to the same book is allowed and just
    // marks it dirty.
    if (auto other = record->book(); other && other.get() != this) {
        error = "the record belongs to another address book";
        return false;
    }
    if (records_.count(record->uid()) && records_[record->uid()] != record) {
        error = "another record has the same UID";
        return false;
    }
    record->book_ = shared_from_this();
    record->id_ = idFor(record->uid());
    record->dirty_ = true;
    records_[record->uid()] = record;
    // Adding a record back cancels its pending removal. fileOf_ still knows its file, so the next
    // save writes it there again.
    std::erase(removed_, record->uid());
    return true;
}

bool AddressBook::removeRecord(const RecordRef &record, std::string &error) {
    if (!record || record->book().get() != this || !records_.count(record->uid())) {
        error = "the record is not in the address book";
        return false;
    }
    records_.erase(record->uid());
    record->book_.reset();
    // The file is changed at the next save; until then revert() can bring the contact back from
    // disk, as a new record object.
    removed_.push_back(record->uid());
    // Groups name members by uid, so the name is taken out of each group that has it. Those groups
    // become dirty and are saved along with the removal.
    for (auto &[uid, r] : records_)
        if (r->type_ == kABGroupType && std::find(r->members_.begin(), r->members_.end(), record->uid()) != r->members_.end()) {
            std::erase(r->members_, record->uid());
            r->touch();
        }
    return true;
}

RecordRef AddressBook::record(ABRecordID id) const {
    // Without permission the book answers as if the record did not exist, and this holds for the
    // source as well.
    if (authorizationStatus() != kABAuthorizationStatusAuthorized) return nullptr;
    if (id == kSourceID) return source_;
    for (const auto &[uid, r] : records_)
        if (r->id_ == id) return r;
    return nullptr;
}

std::vector<RecordRef> AddressBook::people() const {
    std::vector<RecordRef> out;
    // Without permission the list is empty, with no error. Callers who must tell this from an
    // empty book ask authorizationStatus().
    if (authorizationStatus() != kABAuthorizationStatusAuthorized) return out;
    for (const auto &[uid, r] : records_)
        if (r->type_ == kABPersonType) out.push_back(r);
    // records_ is ordered by uid, which is often random; sorting by id gives the order in which
    // the contacts first got their numbers.
    std::sort(out.begin(), out.end(), [](const RecordRef &a, const RecordRef &b) { return a->id_ < b->id_; });
    return out;
}

std::vector<RecordRef> AddressBook::groups() const {
    std::vector<RecordRef> out;
    if (authorizationStatus() != kABAuthorizationStatusAuthorized) return out;
    for (const auto &[uid, r] : records_)
        if (r->type_ == kABGroupType) out.push_back(r);
    std::sort(out.begin(), out.end(), [](const RecordRef &a, const RecordRef &b) { return a->id_ < b->id_; });
    return out;
}

// Looks for the text anywhere in the full name, without regard to case: "nn l" finds "Ann Lee". An
// empty name finds nobody. The permission check comes with people().
std::vector<RecordRef> AddressBook::peopleWithName(const std::string &name) const {
    std::vector<RecordRef> out;
    std::string wanted = lower(name);
    for (const RecordRef &r : people())
        if (!wanted.empty() && lower(r->compositeName()).find(wanted) != std::string::npos) out.push_back(r);
    return out;
}

int AddressBook::addListener(Listener listener) {
    // The number returned is the handle for removeListener(); it is not used a second time in this
    // book.
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void AddressBook::removeListener(int id) {
    std::erase_if(listeners_, [id](const auto &l) { return l.first == id; });
}

// Listeners run later on the main queue, not inside the call that made the change. The weak
// pointer lets the book go away before then.
void AddressBook::changedOutside() {
    std::weak_ptr<AddressBook> weak = shared_from_this();
    dispatch_async(dispatch_get_main_queue(), [weak] {
        auto b = weak.lock();
        if (!b) return;
        // Calls go through a copy, because a listener may add or remove listeners. One removed
        // during the round can therefore still be called once.
        auto copy = b->listeners_;
        for (auto &[id, listener] : copy)
            listener();
    });
}

void AddressBook::notifyOthers() {
    // The books are collected under the lock and told after it is released. The strong pointers
    // keep them alive until then.
    std::vector<std::shared_ptr<AddressBook>> others;
    {
        std::lock_guard lock(g_booksMutex);
        for (auto &w : g_books)
            if (auto b = w.lock(); b && b.get() != this && b->folder_ == folder_) others.push_back(b);
    }
    for (auto &b : others) {
        // Marks the change as seen, or the other book's next scan() would announce it a second
        // time. Its records are not read again here.
        b->seen_ = b->fingerprint();
        b->changedOutside();
    }
}

// ---- texts ----

std::string localizedLabel(const std::string &label) {
    // These three have texts of their own; the other bracketed labels just lose their marks, so
    // "_$!<Mother>!$_" reads "mother". A custom label is returned as the user wrote it.
    if (label == kABPersonPhoneHomeFAXLabel) return "home fax";
    if (label == kABPersonPhoneWorkFAXLabel) return "work fax";
    if (label == kABPersonHomePageLabel) return "home page";
    if (label.starts_with("_$!<") && label.ends_with(">!$_") && label.size() > 8)
        return lower(label.substr(4, label.size() - 8));
    return label;
}

std::string localizedPropertyName(ABPropertyID property) {
    // Person properties have names here; group, source and unknown ones give an empty text.
    switch (property) {
    case kABPersonFirstNameProperty: return "First name";
    case kABPersonLastNameProperty: return "Last name";
    case kABPersonMiddleNameProperty: return "Middle name";
    case kABPersonPrefixProperty: return "Prefix";
    case kABPersonSuffixProperty: return "Suffix";
    case kABPersonNicknameProperty: return "Nickname";
    case kABPersonFirstNamePhoneticProperty: return "Phonetic first name";
    case kABPersonLastNamePhoneticProperty: return "Phonetic last name";
    case kABPersonMiddleNamePhoneticProperty: return "Phonetic middle name";
    case kABPersonOrganizationProperty: return "Company";
    case kABPersonJobTitleProperty: return "Job title";
    case kABPersonDepartmentProperty: return "Department";
    case kABPersonNoteProperty: return "Notes";
    case kABPersonBirthdayProperty: return "Birthday";
    case kABPersonCreationDateProperty: return "Creation date";
    case kABPersonModificationDateProperty: return "Modification date";
    case kABPersonKindProperty: return "Kind";
    case kABPersonEmailProperty: return "Email";
    case kABPersonPhoneProperty: return "Phone";
    case kABPersonURLProperty: return "URL";
    case kABPersonAddressProperty: return "Address";
    case kABPersonInstantMessageProperty: return "Instant message";
    case kABPersonSocialProfileProperty: return "Social profile";
    case kABPersonDateProperty: return "Date";
    case kABPersonRelatedNamesProperty: return "Related name";
    default: return {};
    }
}

// Returns -1, 0 or 1 by comparing lower-case keys byte by byte, without the rules of a language.
// An ordering other than by last name sorts by first name.
int comparePeople(const Record &a, const Record &b, int ordering) {
    auto key = [ordering](const Record &r) {
        auto text = [&r](ABPropertyID p) {
            auto v = r.value(p);
            return v ? lower(v->string) : std::string();
        };
        std::string first = text(kABPersonFirstNameProperty), last = text(kABPersonLastNameProperty);
        // The separator sorts below every printable character, so a shorter name comes first:
        // "lee" + "\x01" + "bob" stands before "leeds" + "\x01" + "ann". Joined without it, the
        // first name would blur into the last.
        std::string k = ordering == kABPersonSortByLastName ? last + "\x01" + first : first + "\x01" + last;
        // A key that is just the separator means neither name is set; such a record is sorted by
        // its composite name, for example the company.
        return k == "\x01" ? lower(r.compositeName()) : k;
    };
    int c = key(a).compare(key(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace pavo::contacts
