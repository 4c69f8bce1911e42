/*
 * Gives scripts Objective-C style objects over the contact records of pavo::contacts. A wrapper
 * holds a shared reference to its record, so two wrappers of one record read and write the same
 * data. Values cross over in PAVOABUtils: valueOf turns an object into a store value of the kind a
 * property wants, and objectOf turns it back. Lists are changed as a whole: a multi-value or one
 * of its elements edits a copy and hands the complete list to the record. Refusals are kept in an
 * error slot, which the public methods that fill it clear on entry.
 */
#include "device/contacts/PAVOABRecord.h"

#include "device/contacts/PAVOAddressBook.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <algorithm>

PAVO_OBJC_REGISTER(PAVOABRecord)
PAVO_OBJC_REGISTER(PAVOABPerson)
PAVO_OBJC_REGISTER(PAVOABGroup)
PAVO_OBJC_REGISTER(PAVOABSource)
PAVO_OBJC_REGISTER(PAVOABMultiValue)
PAVO_OBJC_REGISTER(PAVOABMultiValueElement)
PAVO_OBJC_REGISTER(PAVOABUtils)

namespace ab = pavo::contacts;

// Empty text means that there is no failure, whatever the code holds, so a failure needs a message
// to become visible here. The NSError is built anew on each call, with the message under the
// localized description key.
Ref<NSError> PAVOABErrorSlot::error() const {
    if (text.empty()) return nullptr;
    Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
    info->setObject_forKey(NSString::fromUTF8(text), "NSLocalizedDescription"_ns);
    return NSError::errorWithDomain_code_userInfo(NSString::fromUTF8(ab::kABAddressBookErrorDomain), code,
                                                  info.get());
}

// ---- PAVOABRecord ----

void PAVOABRecord::registerClass(pavo::objc::ClassBuilder<PAVOABRecord> &b) {
    // exposed() repeats the names registered above it, with a leading plus for class methods, so a
    // renamed member has to be changed in both places. "N", "C" and "&" are the Objective-C
    // property attribute codes for nonatomic, copy and retain.
    b.readonlyProperty("recordID", &PAVOABRecord::recordID, "N")
        .readonlyProperty("recordType", &PAVOABRecord::recordType, "N")
        .readonlyProperty("compositeName", &PAVOABRecord::compositeName, "N")
        .readonlyProperty("error", &PAVOABRecord::error, "N")
        .method("recordProperty:", &PAVOABRecord::recordProperty)
        .method("setRecordProperty:withValue:", &PAVOABRecord::setRecordProperty_withValue)
        .method("removeProperty:", &PAVOABRecord::removeProperty)
        .classMethod("dateFormatter", &PAVOABRecord::dateFormatter)
        .exposed("", {"recordID", "recordType", "compositeName", "error", "recordProperty:",
                      "setRecordProperty:withValue:", "removeProperty:", "+dateFormatter"});
}

// Second half of creating a wrapper: alloc() leaves record_ empty and this call fills it. A null
// record is accepted and kept, which is why the methods below test record_ before they use it.
Ref<PAVOABRecord> PAVOABRecord::initWithABRecordRef(ab::RecordRef record) {
    if (!NSObject::init()) return nullptr;
    record_ = std::move(record);
    return Ref<PAVOABRecord>(this);
}

int32_t PAVOABRecord::recordID() const {
    return record_ ? record_->recordID() : ab::kABRecordInvalidID;
}

int32_t PAVOABRecord::recordType() const {
    // A wrapper without a record answers as a person, the same default that wrap() uses for types
    // it does not list.
    return record_ ? record_->type() : ab::kABPersonType;
}

Ref<NSString> PAVOABRecord::compositeName() const {
    if (!record_) return nullptr;
    std::string name = record_->compositeName();
    // An empty name and a missing record both come back as nil, so a caller cannot tell the two
    // apart here.
    return name.empty() ? nullptr : NSString::fromUTF8(name);
}

Ref<NSObject> PAVOABRecord::recordProperty(int32_t property) const {
    if (!record_) return nullptr;
    // The comparison relies on the multi kinds being numbered from kABMultiStringPropertyType
    // upwards. Such a property comes back as a PAVOABMultiValue that knows this record and
    // property, so that it can write its changes back. An absent list gives nil here, whereas
    // PAVOABPerson::multi() makes an empty one.
    if (ab::propertyType(property) >= ab::kABMultiStringPropertyType) {
        ab::MultiValueRef multi = record_->multiValue(property);
        if (!multi) return nullptr;
        return PAVOABMultiValue::alloc()->initWithMultiValueRef(multi, property, record_);
    }
    auto v = record_->value(property);
    return v ? PAVOABUtils::objectOf(*v) : nullptr;
}

// The property's kind chooses the path, not the class of the value. A multi property takes only a
// PAVOABMultiValue, whose list is handed over whole. A single property takes what valueOf can
// convert, so an NSString for a number property is refused before the record is touched.
BOOL PAVOABRecord::setRecordProperty_withValue(int32_t property, NSObject *value) {
    error_.clear();
    if (!record_) return NO;
    std::string why;
    ab::ABPropertyType kind = ab::propertyType(property);
    if (kind >= ab::kABMultiStringPropertyType) {
        auto *multi = dynamic_cast<PAVOABMultiValue *>(value);
        if (!multi || !record_->setMultiValue(property, multi->multiValueRef(), why)) {
            // When the cast fails the record was not asked and why is still empty. The fixed text
            // fills in, because an empty message would make error() report nothing.
            error_.set(ab::kABErrorInvalidValue, why.empty() ? "the value is no multi-value" : why);
            return NO;
        }
        return YES;
    }
    auto v = PAVOABUtils::valueOf(value, kind);
    if (!v) {
        error_.set(ab::kABErrorInvalidValue, "the value is of the wrong kind for the property");
        return NO;
    }
    if (!record_->setValue(property, *v, why)) {
        error_.set(ab::kABErrorInvalidValue, why);
        return NO;
    }
    return YES;
}

// Also serves the remove methods of PAVOABPerson, so the record's reason for a refusal reaches the
// error slot. Setting a text or date property to nil removes the value too, but drops that reason.
BOOL PAVOABRecord::removeProperty(int32_t property) {
    error_.clear();
    std::string why;
    if (!record_ || !record_->removeValue(property, why)) {
        error_.set(ab::kABErrorInvalidValue, why);
        return NO;
    }
    return YES;
}

Ref<NSDateFormatter> PAVOABRecord::dateFormatter() {
    // Built once, on first use; the language makes that initialisation thread-safe. Callers share
    // the one object, so a script that changes its format also changes how valueOf reads date
    // strings. With the format set here, 14:30:00 +0100 means 13:30:00 UTC.
    static Ref<NSDateFormatter> formatter = [] {
        Ref<NSDateFormatter> f = NSDateFormatter::alloc();
        f->init();
        f->setDateFormat("yyyy-MM-dd HH:mm:ss Z"_ns);
        return f;
    }();
    return formatter;
}

// ---- PAVOABPerson ----

void PAVOABPerson::registerClass(pavo::objc::ClassBuilder<PAVOABPerson> &b) {
    using P = PAVOABPerson;
    // The list properties are registered read-only. A script changes one through the
    // PAVOABMultiValue it gets, which writes back to the record, or replaces it whole with
    // setRecordProperty:withValue:.
    b.classMethod("createNewPerson", &P::createNewPerson)
        .classMethod("createNewPersonInSource:", &P::createNewPersonInSource)
        .classMethod("createPeopleInSource:withVCardRepresentation:",
                     &P::createPeopleInSource_withVCardRepresentation)
        .classMethod("createVCardRepresentationWithPeople:", &P::createVCardRepresentationWithPeople)
        .property("firstName", &P::firstName, &P::setFirstName, "C,N")
        .property("lastName", &P::lastName, &P::setLastName, "C,N")
        .property("middleName", &P::middleName, &P::setMiddleName, "C,N")
        .property("prefix", &P::prefix, &P::setPrefix, "C,N")
        .property("suffix", &P::suffix, &P::setSuffix, "C,N")
        .property("nickname", &P::nickname, &P::setNickname, "C,N")
        .property("firstNamePhonetic", &P::firstNamePhonetic, &P::setFirstNamePhonetic, "C,N")
        .property("lastNamePhonetic", &P::lastNamePhonetic, &P::setLastNamePhonetic, "C,N")
        .property("middleNamePhonetic", &P::middleNamePhonetic, &P::setMiddleNamePhonetic, "C,N")
        .property("organization", &P::organization, &P::setOrganization, "C,N")
        .property("jobTitle", &P::jobTitle, &P::setJobTitle, "C,N")
        .property("department", &P::department, &P::setDepartment, "C,N")
        .property("note", &P::note, &P::setNote, "C,N")
        .property("birthday", &P::birthday, &P::setBirthday, "&,N")
        .property("creationDate", &P::creationDate, &P::setCreationDate, "&,N")
        .property("modificationDate", &P::modificationDate, &P::setModificationDate, "&,N")
        .property("kindOfPerson", &P::kindOfPerson, &P::setKindOfPerson, "&,N")
        .readonlyProperty("emails", &P::emails, "N")
        .readonlyProperty("phones", &P::phones, "N")
        .readonlyProperty("urls", &P::urls, "N")
        .readonlyProperty("addresses", &P::addresses, "N")
        .readonlyProperty("instantMessagings", &P::instantMessagings, "N")
        .readonlyProperty("socialProfiles", &P::socialProfiles, "N")
        .readonlyProperty("dates", &P::dates, "N")
        .readonlyProperty("relations", &P::relations, "N")
        .property("image", &P::image, &P::setImage, "&,N")
        .method("removeImage", &P::removeImage)
        .readonlyProperty("hasImage", &P::hasImage, "N")
        .method("imageWithFormat:", &P::imageWithFormat)
        .method("removeFirstName", &P::removeFirstName)
        .method("removeLastName", &P::removeLastName)
        .method("removeMiddleName", &P::removeMiddleName)
        .method("removePrefix", &P::removePrefix)
        .method("removeSuffix", &P::removeSuffix)
        .method("removeNickname", &P::removeNickname)
        .method("removeFirstNamePhonetic", &P::removeFirstNamePhonetic)
        .method("removeLastNamePhonetic", &P::removeLastNamePhonetic)
        .method("removeMiddleNamePhonetic", &P::removeMiddleNamePhonetic)
        .method("removeOrganization", &P::removeOrganization)
        .method("removeJobTitle", &P::removeJobTitle)
        .method("removeDepartment", &P::removeDepartment)
        .method("removeBirthday", &P::removeBirthday)
        .method("removeNote", &P::removeNote)
        .method("removeCreationDate", &P::removeCreationDate)
        .method("removeModificationDate", &P::removeModificationDate)
        .method("allLinkedPeople", &P::allLinkedPeople)
        .property("compositeNameFormat", &P::compositeNameFormat, &P::setCompositeNameFormat)
        .method("source", &P::source)
        .readonlyProperty("sortOrdering", &P::sortOrdering, "N")
        .method("compositeNameFormatForRecord:", &P::compositeNameFormatForRecord)
        .method("compareWithPerson:ordering:", &P::compareWithPerson_ordering)
        .method("localizedPropertyName:", &P::localizedPropertyName)
        .exposed("", {"+createNewPerson",
                      "+createNewPersonInSource:",
                      "+createPeopleInSource:withVCardRepresentation:",
                      "+createVCardRepresentationWithPeople:",
                      "firstName",
                      "lastName",
                      "middleName",
                      "prefix",
                      "suffix",
                      "nickname",
                      "firstNamePhonetic",
                      "lastNamePhonetic",
                      "middleNamePhonetic",
                      "organization",
                      "jobTitle",
                      "department",
                      "note",
                      "birthday",
                      "creationDate",
                      "modificationDate",
                      "kindOfPerson",
                      "emails",
                      "phones",
                      "urls",
                      "addresses",
                      "instantMessagings",
                      "socialProfiles",
                      "dates",
                      "relations",
                      "image",
                      "removeImage",
                      "hasImage",
                      "imageWithFormat:",
                      "removeFirstName",
                      "removeLastName",
                      "removeMiddleName",
                      "removePrefix",
                      "removeSuffix",
                      "removeNickname",
                      "removeFirstNamePhonetic",
                      "removeLastNamePhonetic",
                      "removeMiddleNamePhonetic",
                      "removeOrganization",
                      "removeJobTitle",
                      "removeDepartment",
                      "removeBirthday",
                      "removeNote",
                      "removeCreationDate",
                      "removeModificationDate",
                      "allLinkedPeople",
                      "compositeNameFormat",
                      "source",
                      "sortOrdering",
                      "compositeNameFormatForRecord:",
                      "compareWithPerson:ordering:",
                      "localizedPropertyName:"});
}

// The wrapper holds the only reference to the new record, so the record goes away with it unless
// something else has taken a reference through recordRef() by then.
Ref<PAVOABPerson> PAVOABPerson::createNewPerson() {
    Ref<PAVOABPerson> p = PAVOABPerson::alloc();
    p->initWithABRecordRef(std::make_shared<ab::Record>(ab::kABPersonType, ""));
    return p;
}

Ref<PAVOABPerson> PAVOABPerson::createNewPersonInSource(PAVOABSource *) {
    return createNewPerson(); // one local source
}

// Returns one wrapper for each person card, in the order of the cards. Null data and unreadable
// data both give an empty array, not nil. The parse error goes to stderr, since a class method has
// no wrapper whose error slot it could fill.
Ref<NSArray> PAVOABPerson::createPeopleInSource_withVCardRepresentation(PAVOABSource *, NSData *vCard) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    if (!vCard) return out;
    std::vector<ab::vcard::Card> cards;
    std::string error;
    // The bytes need not end in a zero, so the length goes along with the pointer. The view
    // borrows them and is valid only while vCard is alive.
    if (!ab::vcard::parse(std::string_view(reinterpret_cast<const char *>(vCard->bytes()), vCard->length()), cards,
                          error)) {
        std::fprintf(stderr, "Contacts: the vCard data cannot be read: %s\n", error.c_str());
        return out;
    }
    for (const ab::vcard::Card &card : cards) {
        ab::RecordRef r = ab::Record::fromCard(card, "");
        // Cards of another type are dropped, so the result can be shorter than the card list:
        // three cards, one of them no person, give two wrappers.
        if (r->type() != ab::kABPersonType) continue;
        // New persons: the card's UID stays with the record it came from.
        Ref<PAVOABPerson> p = PAVOABPerson::alloc();
        p->initWithABRecordRef(r->copyAsNew());
        out->addObject(p.get());
    }
    return out;
}

// Unwrapping drops entries that are no record wrappers or hold no record, and the type test then
// drops groups and sources. A null array is treated like an empty one: write() still runs, with no
// cards.
Ref<NSData> PAVOABPerson::createVCardRepresentationWithPeople(NSArray *people) {
    std::vector<ab::vcard::Card> cards;
    for (const ab::RecordRef &r : PAVOABUtils::unwrappedArrayOfPAVOABRecords(people))
        if (r->type() == ab::kABPersonType) cards.push_back(r->toCard());
    return NSData::fromBytes(ab::vcard::write(cards));
}

// A missing record, a missing value and a value of another kind all end as nil. The nullopt branch
// lets one test on v cover the first two.
Ref<NSString> PAVOABPerson::text(ab::ABPropertyID property) const {
    auto v = record_ ? record_->value(property) : std::nullopt;
    return v && v->kind == ab::Value::text ? NSString::fromUTF8(v->string) : nullptr;
}

// Nil removes the value. The record's reason for a refusal lands in a local string and is dropped,
// and error_ stays as it was. A script that needs the reason uses setRecordProperty:withValue: or
// the matching remove method instead.
void PAVOABPerson::setText(ab::ABPropertyID property, NSString *value) {
    if (!record_) return;
    std::string why;
    if (!value)
        record_->removeValue(property, why);
    else
        record_->setValue(property, ab::Value::ofText(value->utf8()), why);
}

// Dates are kept as seconds since 1970. setDate writes the same unit, so a date that is set and
// read back names the same moment.
Ref<NSDate> PAVOABPerson::date(ab::ABPropertyID property) const {
    auto v = record_ ? record_->value(property) : std::nullopt;
    return v && v->kind == ab::Value::date ? NSDate::dateWithTimeIntervalSince1970(v->real) : nullptr;
}

void PAVOABPerson::setDate(ab::ABPropertyID property, NSDate *value) {
    if (!record_) return;
    std::string why;
    if (!value)
        record_->removeValue(property, why);
    else
        record_->setValue(property, ab::Value::ofDate(value->timeIntervalSince1970()), why);
}

// Generates getter, setter and remover for one text property. The setter ignores a refusal; the
// remover goes through removeProperty, so it returns YES or NO and fills the error slot. A new
// text property needs a line below and its names in registerClass, in the registration as well as
// in the exposed list.
#define PAVO_AB_TEXT(getter, setter, remover, property)                                                           \
    Ref<NSString> PAVOABPerson::getter() const { return text(ab::property); }                                     \
    void PAVOABPerson::setter(NSString *value) { setText(ab::property, value); }                                  \
    BOOL PAVOABPerson::remover() { return removeProperty(ab::property); }
// The property constants share one type, so the compiler accepts a line that pairs the right
// method names with the wrong constant.
PAVO_AB_TEXT(firstName, setFirstName, removeFirstName, kABPersonFirstNameProperty)
PAVO_AB_TEXT(lastName, setLastName, removeLastName, kABPersonLastNameProperty)
PAVO_AB_TEXT(middleName, setMiddleName, removeMiddleName, kABPersonMiddleNameProperty)
PAVO_AB_TEXT(prefix, setPrefix, removePrefix, kABPersonPrefixProperty)
PAVO_AB_TEXT(suffix, setSuffix, removeSuffix, kABPersonSuffixProperty)
PAVO_AB_TEXT(nickname, setNickname, removeNickname, kABPersonNicknameProperty)
PAVO_AB_TEXT(firstNamePhonetic, setFirstNamePhonetic, removeFirstNamePhonetic, kABPersonFirstNamePhoneticProperty)
PAVO_AB_TEXT(lastNamePhonetic, setLastNamePhonetic, removeLastNamePhonetic, kABPersonLastNamePhoneticProperty)
PAVO_AB_TEXT(middleNamePhonetic, setMiddleNamePhonetic, removeMiddleNamePhonetic, kABPersonMiddleNamePhoneticProperty)
PAVO_AB_TEXT(organization, setOrganization, removeOrganization, kABPersonOrganizationProperty)
PAVO_AB_TEXT(jobTitle, setJobTitle, removeJobTitle, kABPersonJobTitleProperty)
PAVO_AB_TEXT(department, setDepartment, removeDepartment, kABPersonDepartmentProperty)
PAVO_AB_TEXT(note, setNote, removeNote, kABPersonNoteProperty)
#undef PAVO_AB_TEXT

Ref<NSDate> PAVOABPerson::birthday() const {
    return date(ab::kABPersonBirthdayProperty);
}
void PAVOABPerson::setBirthday(NSDate *value) {
    setDate(ab::kABPersonBirthdayProperty, value);
}
BOOL PAVOABPerson::removeBirthday() {
    return removeProperty(ab::kABPersonBirthdayProperty);
}
Ref<NSDate> PAVOABPerson::creationDate() const {
    return date(ab::kABPersonCreationDateProperty);
}
void PAVOABPerson::setCreationDate(NSDate *value) {
    setDate(ab::kABPersonCreationDateProperty, value);
}
BOOL PAVOABPerson::removeCreationDate() {
    return removeProperty(ab::kABPersonCreationDateProperty);
}
Ref<NSDate> PAVOABPerson::modificationDate() const {
    return date(ab::kABPersonModificationDateProperty);
}
void PAVOABPerson::setModificationDate(NSDate *value) {
    setDate(ab::kABPersonModificationDateProperty, value);
}
BOOL PAVOABPerson::removeModificationDate() {
    return removeProperty(ab::kABPersonModificationDateProperty);
}

// With no record or no stored kind the answer is the person kind, not nil. The stored number is
// cut to int, which loses nothing for a kind stored by the setter below, as that one stores an
// intValue.
Ref<NSNumber> PAVOABPerson::kindOfPerson() const {
    auto v = record_ ? record_->value(ab::kABPersonKindProperty) : std::nullopt;
    return NSNumber::numberWithInt(v ? int(v->real) : ab::kABPersonKindPerson);
}

// Nil is ignored here, unlike in the text and date setters, where it removes the value.
void PAVOABPerson::setKindOfPerson(NSNumber *kind) {
    std::string why;
    if (record_ && kind) record_->setValue(ab::kABPersonKindProperty, ab::Value::ofNumber(kind->intValue()), why);
}

// Builds the list object behind emails, phones and the other list properties. With no list stored
// it makes an empty one of the property's kind, still bound to the record and the property, so a
// first element can be added: the empty list is copied, the element goes into the copy, and the
// record receives a list of one. Merely reading the property stores nothing in the record.
Ref<PAVOABMultiValue> PAVOABPerson::multi(ab::ABPropertyID property) const {
    ab::MultiValueRef m = record_ ? record_->multiValue(property) : nullptr;
    if (!m) {
        auto empty = std::make_shared<ab::MultiValue>();
        empty->kind = ab::propertyType(property);
        m = empty;
    }
    return PAVOABMultiValue::alloc()->initWithMultiValueRef(m, property, record_);
}

Ref<PAVOABMultiValue> PAVOABPerson::emails() const {
    return multi(ab::kABPersonEmailProperty);
}
Ref<PAVOABMultiValue> PAVOABPerson::phones() const {
    return multi(ab::kABPersonPhoneProperty);
}
Ref<PAVOABMultiValue> PAVOABPerson::urls() const {
    return multi(ab::kABPersonURLProperty);
}
Ref<PAVOABMultiValue> PAVOABPerson::addresses() const {
    return multi(ab::kABPersonAddressProperty);
}
Ref<PAVOABMultiValue> PAVOABPerson::instantMessagings() const {
    return multi(ab::kABPersonInstantMessageProperty);
}
Ref<PAVOABMultiValue> PAVOABPerson::socialProfiles() const {
    return multi(ab::kABPersonSocialProfileProperty);
}
Ref<PAVOABMultiValue> PAVOABPerson::dates() const {
    return multi(ab::kABPersonDateProperty);
}
Ref<PAVOABMultiValue> PAVOABPerson::relations() const {
    return multi(ab::kABPersonRelatedNamesProperty);
}

// An empty byte vector stands for "no image" in the record, and it comes back as nil, not as empty
// data.
Ref<NSData> PAVOABPerson::image() const {
    if (!record_ || record_->image().empty()) return nullptr;
    return NSData::fromVector(record_->image());
}

// The bytes are copied into a vector, so the caller's data may change afterwards. Nil and
// zero-length data both store an empty vector, which hasImage() reads as no image.
void PAVOABPerson::setImage(NSData *data) {
    error_.clear();
    if (!record_) return;
    record_->setImage(data ? std::vector<uint8_t>(data->bytes(), data->bytes() + data->length())
                           : std::vector<uint8_t>());
}

// Unlike setImage with nil, this reports when there is nothing to remove: of two calls in a row,
// the second returns NO and sets the error.
BOOL PAVOABPerson::removeImage() {
    error_.clear();
    if (!record_ || record_->image().empty()) {
        error_.set(ab::kABErrorInvalidValue, "the person has no image");
        return NO;
    }
    record_->setImage({});
    return YES;
}

BOOL PAVOABPerson::hasImage() const {
    return record_ && !record_->image().empty();
}

Ref<NSData> PAVOABPerson::imageWithFormat(int32_t) const {
    return image(); // one size kept: the thumbnail is the original
}

// The single entry is a new wrapper over the same record, not this object. Comparing pointers with
// the caller therefore fails, although a change made through one shows in the other.
Ref<NSArray> PAVOABPerson::allLinkedPeople() const {
    Ref<PAVOABPerson> self = PAVOABPerson::alloc();
    self->initWithABRecordRef(record_);
    return NSArray::arrayWithObjects({self.get()});
}

// A person that belongs to a book answers with that book's source record. Without a book a local
// source record is made on the spot, a new one for each call, so two such sources share no data.
Ref<PAVOABSource> PAVOABPerson::source() const {
    auto book = record_ ? record_->book() : nullptr;
    ab::RecordRef source = book ? book->source() : std::make_shared<ab::Record>(ab::kABSourceType, "local-source");
    Ref<PAVOABSource> s = PAVOABSource::alloc();
    s->initWithABRecordRef(source);
    return s;
}

int32_t PAVOABPerson::sortOrdering() const {
    // The same ordering that PAVOABGroup::allMembers sorts by; changing one alone would make the
    // two disagree.
    return ab::kABPersonSortByFirstName;
}

int32_t PAVOABPerson::compositeNameFormatForRecord(NSObject *) const {
    return ab::kABPersonCompositeNameFormatFirstNameFirst;
}

// The sign tells the order, as in the group's sort, which puts the first person ahead when
// comparePeople is below zero. A missing person or record gives 0, which a caller cannot tell from
// two people of equal rank.
int32_t PAVOABPerson::compareWithPerson_ordering(PAVOABPerson *other, int32_t ordering) const {
    if (!other || !other->recordRef() || !record_) return 0;
    return ab::comparePeople(*record_, *other->recordRef(), ordering);
}

Ref<NSString> PAVOABPerson::localizedPropertyName(int32_t property) const {
    std::string name = ab::localizedPropertyName(property);
    return name.empty() ? nullptr : NSString::fromUTF8(name);
}

// ---- PAVOABGroup and PAVOABSource ----

void PAVOABGroup::registerClass(pavo::objc::ClassBuilder<PAVOABGroup> &b) {
    b.classMethod("createNewGroup", &PAVOABGroup::createNewGroup)
        .classMethod("createNewGroupInSource:", &PAVOABGroup::createNewGroupInSource)
        .property("name", &PAVOABGroup::name, &PAVOABGroup::setName, "C,N")
        .method("allMembers", &PAVOABGroup::allMembers)
        .method("allMembersWithSortOrdering:", &PAVOABGroup::allMembersWithSortOrdering)
        .method("addMember:", &PAVOABGroup::addMember)
        .method("removeMember:", &PAVOABGroup::removeMember)
        .exposed("", {"+createNewGroup", "+createNewGroupInSource:", "name", "allMembers",
                      "allMembersWithSortOrdering:", "addMember:", "removeMember:"});
}

Ref<PAVOABGroup> PAVOABGroup::createNewGroup() {
    Ref<PAVOABGroup> g = PAVOABGroup::alloc();
    g->initWithABRecordRef(std::make_shared<ab::Record>(ab::kABGroupType, ""));
    return g;
}

// The source argument has no effect, just as in createNewPersonInSource.
Ref<PAVOABGroup> PAVOABGroup::createNewGroupInSource(PAVOABSource *) {
    return createNewGroup();
}

Ref<NSString> PAVOABGroup::name() const {
    auto v = record_ ? record_->value(ab::kABGroupNameProperty) : std::nullopt;
    return v ? NSString::fromUTF8(v->string) : nullptr;
}

// Works like setText: nil removes the name, and the record's reason for a refusal is dropped.
void PAVOABGroup::setName(NSString *name) {
    std::string why;
    if (!record_) return;
    if (name)
        record_->setValue(ab::kABGroupNameProperty, ab::Value::ofText(name->utf8()), why);
    else
        record_->removeValue(ab::kABGroupNameProperty, why);
}

// Walks the book's people and keeps those whose uid is in the group's member list. A uid without a
// person in the book is thus left out, and a uid listed twice yields one entry. The search is
// linear for each person: 500 people and 40 members mean up to 20,000 comparisons. A group that
// belongs to no book gives an empty array.
Ref<NSArray> PAVOABGroup::allMembersWithSortOrdering(int32_t ordering) const {
    std::vector<ab::RecordRef> members;
    auto book = record_ ? record_->book() : nullptr;
    if (book)
        for (const ab::RecordRef &p : book->people())
            if (std::find(record_->members().begin(), record_->members().end(), p->uid()) != record_->members().end())
                members.push_back(p);
    // A stable sort leaves people who compare equal in the order of the book. The test has to stay
    // a strict "below zero", because a comparison that is true for equal elements breaks the rules
    // of the standard sort.
    std::stable_sort(members.begin(), members.end(), [ordering](const ab::RecordRef &a, const ab::RecordRef &b) {
        return ab::comparePeople(*a, *b, ordering) < 0;
    });
    return PAVOABUtils::wrappedArrayOfABRecords(members);
}

Ref<NSArray> PAVOABGroup::allMembers() const {
    return allMembersWithSortOrdering(ab::kABPersonSortByFirstName);
}

BOOL PAVOABGroup::addMember(PAVOABPerson *person) {
    error_.clear();
    // This text stands when one of the tests before the call fails; once the record is asked, it
    // can put its own reason there. The chain stops at the first failure, so recordRef() is
    // dereferenced only after it was found non-null.
    std::string why = "no person was given";
    if (!record_ || !person || !person->recordRef() || !record_->addMember(*person->recordRef(), why)) {
        error_.set(ab::kABErrorInvalidValue, why);
        return NO;
    }
    return YES;
}

BOOL PAVOABGroup::removeMember(PAVOABPerson *person) {
    error_.clear();
    // Same order of tests as in addMember, and the same text when the record is not asked.
    std::string why = "no person was given";
    if (!record_ || !person || !person->recordRef() || !record_->removeMember(*person->recordRef(), why)) {
        error_.set(ab::kABErrorInvalidValue, why);
        return NO;
    }
    return YES;
}

void PAVOABSource::registerClass(pavo::objc::ClassBuilder<PAVOABSource> &b) {
    b.readonlyProperty("type", &PAVOABSource::type, "N")
        .readonlyProperty("name", &PAVOABSource::name, "N")
        .exposed("", {"type", "name"});
}

// A source without a stored type counts as local, the same answer as for a wrapper without a
// record.
int32_t PAVOABSource::type() const {
    auto v = record_ ? record_->value(ab::kABSourceTypeProperty) : std::nullopt;
    return v ? int32_t(v->real) : ab::kABSourceTypeLocal;
}

Ref<NSString> PAVOABSource::name() const {
    auto v = record_ ? record_->value(ab::kABSourceNameProperty) : std::nullopt;
    return v ? NSString::fromUTF8(v->string) : nullptr;
}

// ---- PAVOABMultiValue ----

void PAVOABMultiValue::registerClass(pavo::objc::ClassBuilder<PAVOABMultiValue> &b) {
    using M = PAVOABMultiValue;
    b.classMethod("createNewMultiValueOfType:inRecord:", &M::createNewMultiValueOfType_inRecord)
        .readonlyProperty("count", &M::count, "N")
        .readonlyProperty("type", &M::type, "N")
        .readonlyProperty("error", &M::error, "N")
        .method("elementAtIndex:", &M::elementAtIndex)
        .method("addElementWithValue:label:", &M::addElementWithValue_label)
        .method("insertElementWithValue:label:atIndex:", &M::insertElementWithValue_label_atIndex)
        .method("removeElementAtIndex:", &M::removeElementAtIndex)
        .method("saveChangesOnMultiValueElement:atIndex:", &M::saveChangesOnMultiValueElement_atIndex)
        .exposed("", {"+createNewMultiValueOfType:inRecord:", "count", "type", "error", "elementAtIndex:",
                      "addElementWithValue:label:", "insertElementWithValue:label:atIndex:",
                      "removeElementAtIndex:", "saveChangesOnMultiValueElement:atIndex:"});
}

// The number may be a property ID or one of the three multi kinds, and it is tried as a property
// first. A property of a multi kind gives an empty list bound to that property. Otherwise the
// number itself has to be one of the three kinds, and a number that is neither gives nil.
Ref<PAVOABMultiValue> PAVOABMultiValue::createNewMultiValueOfType_inRecord(int32_t type, PAVOABRecord *record) {
    auto empty = std::make_shared<ab::MultiValue>();
    ab::ABPropertyType kind = ab::propertyType(type);
    ab::ABPropertyID property = type;
    if (kind < ab::kABMultiStringPropertyType) {
        if (type != ab::kABMultiStringPropertyType && type != ab::kABMultiDateTimePropertyType &&
            type != ab::kABMultiDictionaryPropertyType)
            return nullptr;
        kind = ab::ABPropertyType(type);
        property = -1; // a kind alone: bound to no property
    }
    empty->kind = kind;
    // The record may be null. A list made from a kind alone carries property -1, which the test
    // for a property below zero in write() turns away.
    return PAVOABMultiValue::alloc()->initWithMultiValueRef(empty, property, record ? record->recordRef() : nullptr);
}

// A null record or a negative property is accepted here and tested in write(), since reading the
// list needs neither of them.
Ref<PAVOABMultiValue> PAVOABMultiValue::initWithMultiValueRef(ab::MultiValueRef multi, ab::ABPropertyID property,
                                                              ab::RecordRef record) {
    if (!NSObject::init()) return nullptr;
    multi_ = std::move(multi);
    property_ = property;
    record_ = std::move(record);
    return Ref<PAVOABMultiValue>(this);
}

NSUInteger PAVOABMultiValue::count() const {
    return multi_ ? multi_->elements.size() : 0;
}

// Past the end gives nil: a list of three answers for 0 to 2. The element gets the list, the
// record and the property as well as the position, so it can read and write back without this
// object.
Ref<NSObject> PAVOABMultiValue::elementAtIndex(NSUInteger index) const {
    if (index >= count()) return nullptr;
    return PAVOABMultiValueElement::alloc()->initWithMultiValueRef_index(multi_, index, property_, record_);
}

// Last step of each change to the list. The edited copy moves into a new shared list, which the
// record takes as the property's whole value. Nothing is edited in place, so after a refusal
// multi_ still holds what it held before. multi_ is not reassigned on success either; the list the
// record holds is read through its property. The callers clear error_, as this method only sets
// it.
BOOL PAVOABMultiValue::write(ab::MultiValue copy) {
    if (!record_ || property_ < 0) {
        error_.set(ab::kABErrorInvalidValue, "the multi-value belongs to no person property");
        return NO;
    }
    std::string why;
    if (!record_->setMultiValue(property_, std::make_shared<ab::MultiValue>(std::move(copy)), why)) {
        error_.set(ab::kABErrorInvalidValue, why);
        return NO;
    }
    return YES;
}

// A nil label is stored as empty text, and the element's label() turns empty text back into nil.
BOOL PAVOABMultiValue::addElementWithValue_label(NSObject *value, NSString *label) {
    error_.clear();
    ab::MultiValue copy = *multi_;
    if (auto v = PAVOABUtils::transformValue_ofType(value, property_)) copy.add(*v, label ? label->utf8() : "");
    return write(std::move(copy));
}

BOOL PAVOABMultiValue::insertElementWithValue_label_atIndex(NSObject *value, NSString *label, NSUInteger index) {
    error_.clear();
    // An index equal to the count is allowed and appends: with three elements, 0 to 3 are accepted
    // and 4 returns NO. Removing stops one earlier, since it needs an element that exists.
    if (index > count()) return NO;
    ab::MultiValue copy = *multi_;
    if (auto v = PAVOABUtils::transformValue_ofType(value, property_)) copy.insert(*v, label ? label->utf8() : "", index);
    return write(std::move(copy));
}

BOOL PAVOABMultiValue::removeElementAtIndex(NSUInteger index) {
    error_.clear();
    // count() is 0 for an absent list as well as for an empty one, so this test also keeps a null
    // multi_ from being dereferenced below.
    if (index >= count()) return NO;
    ab::MultiValue copy = *multi_;
    copy.remove(index);
    return write(std::move(copy));
}

// ---- PAVOABMultiValueElement ----

void PAVOABMultiValueElement::registerClass(pavo::objc::ClassBuilder<PAVOABMultiValueElement> &b) {
    using E = PAVOABMultiValueElement;
    b.readonlyProperty("identifier", &E::identifier, "N")
        .readonlyProperty("index", &E::index, "N")
        .readonlyProperty("type", &E::type, "N")
        .property("label", &E::label, &E::setLabel, "C,N")
        .readonlyProperty("localizedLabel", &E::localizedLabel, "N")
        .property("value", &E::value, &E::setValue, "&,N")
        .readonlyProperty("error", &E::error, "N")
        .exposed("", {"identifier", "index", "type", "label", "localizedLabel", "value", "error"});
}

Ref<PAVOABMultiValueElement> PAVOABMultiValueElement::initWithMultiValueRef_index(ab::MultiValueRef multi,
                                                                                  NSUInteger index,
                                                                                  ab::ABPropertyID property,
                                                                                  ab::RecordRef record) {
    if (!NSObject::init()) return nullptr;
    multi_ = std::move(multi);
    // Keeps the element's identifier, not its position, which would go stale in a list that lost
    // an earlier element; index() searches for it again. Reading has to go through multi_, because
    // the parameter is empty after the move. A null list or an index past the end stores the
    // invalid identifier.
    identifier_ = multi_ && index < multi_->elements.size() ? multi_->elements[index].identifier
                                                            : ab::kABMultiValueInvalidIdentifier;
    property_ = property;
    record_ = std::move(record);
    return Ref<PAVOABMultiValueElement>(this);
}

Ref<PAVOABMultiValueElement>
PAVOABMultiValueElement::initWithMultiValueRef_index_ofType_inRecord_withValue_andLabel(
    ab::MultiValueRef multi, NSUInteger index, ab::ABPropertyID property, ab::RecordRef record, NSObject *,
    NSString *) {
    return initWithMultiValueRef_index(std::move(multi), index, property, std::move(record));
}

// Looks the element up by identifier on each call. A negative result means that there is no such
// element, and the methods below test for it before they index the list.
NSInteger PAVOABMultiValueElement::index() const {
    return multi_ ? multi_->indexOf(identifier_) : -1;
}

Ref<NSString> PAVOABMultiValueElement::label() const {
    NSInteger i = index();
    // The test on i has to come first. It also covers a null multi_, for which index() gives -1,
    // so the access to its right is not reached then.
    if (i < 0 || multi_->elements[size_t(i)].label.empty()) return nullptr;
    return NSString::fromUTF8(multi_->elements[size_t(i)].label);
}

Ref<NSString> PAVOABMultiValueElement::localizedLabel() const {
    NSInteger i = index();
    if (i < 0 || multi_->elements[size_t(i)].label.empty()) return nullptr;
    // Only the result differs from label(). setLabel stores its argument as given, so the form to
    // compare with or to set again is the one from label(), not this one.
    return NSString::fromUTF8(ab::localizedLabel(multi_->elements[size_t(i)].label));
}

Ref<NSObject> PAVOABMultiValueElement::value() const {
    NSInteger i = index();
    return i < 0 ? nullptr : PAVOABUtils::objectOf(multi_->elements[size_t(i)].value);
}

// One condition covers the refusals. Without a record or a property the text set beforehand stands
// and the copy is not moved; otherwise setMultiValue() runs and can replace the text with the
// record's own reason.
BOOL PAVOABMultiValueElement::write(ab::MultiValue copy) {
    std::string why = "the element belongs to no person property";
    if (!record_ || property_ < 0 ||
        !record_->setMultiValue(property_, std::make_shared<ab::MultiValue>(std::move(copy)), why)) {
        error_.set(ab::kABErrorInvalidValue, why);
        return NO;
    }
    return YES;
}

// Replaces the value inside a copy of the whole list, then stores that list. A property setter
// returns nothing, so the result of write() is dropped, and a refusal by the record shows up in
// the error property.
void PAVOABMultiValueElement::setValue(NSObject *value) {
    error_.clear();
    NSInteger i = index();
    if (i < 0) return;
    ab::MultiValue copy = *multi_;
    if (auto v = PAVOABUtils::transformValue_ofType(value, property_)) copy.replaceValue(*v, size_t(i));
    write(std::move(copy));
}

void PAVOABMultiValueElement::setLabel(NSString *label) {
    error_.clear();
    NSInteger i = index();
    if (i < 0) return;
    ab::MultiValue copy = *multi_;
    // Nil clears the label: it is stored as empty text, for which label() returns nil.
    copy.replaceLabel(label ? label->utf8() : "", size_t(i));
    write(std::move(copy));
}

// ---- PAVOABUtils ----

void PAVOABUtils::registerClass(pavo::objc::ClassBuilder<PAVOABUtils> &b) {
    // Three of these names lead to methods that take and return objects. They stand in front of
    // the C++ methods that work with record references and optional values.
    b.classMethod("unwrappedDictionary:ofType:", &PAVOABUtils::unwrappedDictionary_ofType)
        .classMethod("wrappedArrayOfABRecords:class:", &PAVOABUtils::scriptWrappedArray)
        .classMethod("unwrappedArrayOfPAVOABRecords:", &PAVOABUtils::scriptUnwrappedArray)
        .classMethod("transformValue:ofType:", &PAVOABUtils::scriptTransformValue)
        .exposed("", {"+unwrappedDictionary:ofType:", "+wrappedArrayOfABRecords:class:",
                      "+unwrappedArrayOfPAVOABRecords:", "+transformValue:ofType:"});
}

// Accepts wrappers and record ID numbers, mixed. A number is looked up in the shared address book,
// which is fetched when the first number turns up. Entries that lead to no record are skipped: a
// wrapper with a record, the number 7 and a string give two results if record 7 exists, and one if
// it does not.
Ref<NSArray> PAVOABUtils::scriptWrappedArray(NSArray *records, NSObject *cls) {
    std::string name;
    // The class is expected by name, as an NSString. Anything else leaves the name empty, and the
    // wrapper class then follows from the record's own type.
    if (auto *text = dynamic_cast<NSString *>(cls)) name = text->utf8();
    Ref<PAVOAddressBook> book;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (NSUInteger i = 0; records && i < records->count(); ++i) {
        NSObject *entry = records->objectAtIndex(i);
        ab::RecordRef record;
        if (auto *w = dynamic_cast<PAVOABRecord *>(entry)) {
            record = w->recordRef();
        } else if (auto *id = dynamic_cast<NSNumber *>(entry)) {
            if (!book) book = PAVOAddressBook::sharedAddressBook();
            if (book && book->addressBook()) record = book->addressBook()->record(id->intValue());
        }
        // This comes before the class name is looked at, so an unknown name returns nil only once
        // a record was found. An empty input gives an empty array whatever the name.
        if (!record) continue;
        Ref<PAVOABRecord> w;
        if (name == "PAVOABPerson")
            w = PAVOABPerson::alloc();
        else if (name == "PAVOABGroup")
            w = PAVOABGroup::alloc();
        else if (name == "PAVOABSource")
            w = PAVOABSource::alloc();
        else if (name.empty())
            w = wrap(record);
        if (!w) return nullptr; // no wrapper class of that name
        // wrap() has already given its wrapper the record; only those allocated by name still need
        // it.
        if (!name.empty()) w->initWithABRecordRef(record);
        out->addObject(w.get());
    }
    return out;
}

// Hands out record IDs as numbers, a form that scriptWrappedArray accepts, so the result can be
// passed back to it.
Ref<NSArray> PAVOABUtils::scriptUnwrappedArray(NSArray *wrappers) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const ab::RecordRef &r : unwrappedArrayOfPAVOABRecords(wrappers))
        out->addObject(NSNumber::numberWithInt(r->recordID()).get());
    return out;
}

// Converts to a store value and back, so the script sees what a list element would keep: from an
// address dictionary, the keys that keysOf() does not list are gone. A value that does not fit
// gives nil.
Ref<NSObject> PAVOABUtils::scriptTransformValue(NSObject *value, int32_t property) {
    auto v = transformValue_ofType(value, property);
    return v ? objectOf(*v) : nullptr;
}

Ref<PAVOABRecord> PAVOABUtils::wrap(const ab::RecordRef &record) {
    if (!record) return nullptr;
    Ref<PAVOABRecord> w;
    // A type that is not listed becomes a person, so a further kind of record needs its own case
    // here.
    switch (record->type()) {
    case ab::kABGroupType: w = PAVOABGroup::alloc(); break;
    case ab::kABSourceType: w = PAVOABSource::alloc(); break;
    default: w = PAVOABPerson::alloc(); break;
    }
    w->initWithABRecordRef(record);
    return w;
}

// The wrappers are new on each call but share the records they are given. The entries must not be
// null, because wrap() answers nil for those and addObject() would be handed that.
Ref<NSArray> PAVOABUtils::wrappedArrayOfABRecords(const std::vector<ab::RecordRef> &records) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const ab::RecordRef &r : records)
        out->addObject(wrap(r).get());
    return out;
}

// Drops entries of other classes and wrappers without a record, so callers can dereference each
// reference without a test. The result can be shorter than the input, and positions in the two
// need not match.
std::vector<ab::RecordRef> PAVOABUtils::unwrappedArrayOfPAVOABRecords(NSArray *wrappers) {
    std::vector<ab::RecordRef> out;
    for (NSUInteger i = 0; wrappers && i < wrappers->count(); ++i)
        if (auto *w = dynamic_cast<PAVOABRecord *>(wrappers->objectAtIndex(i)); w && w->recordRef())
            out.push_back(w->recordRef());
    return out;
}

namespace {
// The keys that a property with dictionary elements accepts. Other properties get an empty list,
// for which unwrappedDictionary_ofType returns an empty dictionary. A key missing here is dropped
// without an error when a script sets such a value.
std::vector<const char *> keysOf(int32_t property) {
    switch (property) {
    case ab::kABPersonAddressProperty:
        return {ab::kABPersonAddressStreetKey, ab::kABPersonAddressCityKey, ab::kABPersonAddressStateKey,
                ab::kABPersonAddressZIPKey,    ab::kABPersonAddressCountryKey, ab::kABPersonAddressCountryCodeKey};
    case ab::kABPersonInstantMessageProperty:
        return {ab::kABPersonInstantMessageServiceKey, ab::kABPersonInstantMessageUsernameKey};
    case ab::kABPersonSocialProfileProperty:
        return {ab::kABPersonSocialProfileURLKey, ab::kABPersonSocialProfileServiceKey,
                ab::kABPersonSocialProfileUserIdentifierKey, ab::kABPersonSocialProfileUsernameKey};
    default:
        return {};
    }
}
} // namespace

// Copies the known keys into a new dictionary and leaves the caller's untouched. An address with a
// city and a made-up colour entry keeps the city alone. Known keys that are absent stay absent,
// and a null dictionary gives an empty one.
Ref<NSDictionary> PAVOABUtils::unwrappedDictionary_ofType(NSDictionary *dictionary, int32_t property) {
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    if (!dictionary) return out;
    for (const char *key : keysOf(property)) {
        NSObject *v = dictionary->objectForKey(NSString::fromUTF8(key).get());
        if (v) out->setObject_forKey(v, NSString::fromUTF8(key).get());
    }
    return out;
}

// Converts an object into the value of one list element. The number is a property ID, although the
// method's name speaks of a type. Properties with a single value give nullopt here;
// setRecordProperty_withValue sends those straight to valueOf.
std::optional<ab::Value> PAVOABUtils::transformValue_ofType(NSObject *value, int32_t property) {
    ab::ABPropertyType kind = ab::propertyType(property);
    if (property < 0) return std::nullopt;
    // Dictionaries are filtered twice: unknown keys go here, and pairs that are not made of
    // strings go in valueOf.
    if (kind == ab::kABMultiDictionaryPropertyType) {
        auto *d = dynamic_cast<NSDictionary *>(value);
        if (!d) return std::nullopt;
        return valueOf(unwrappedDictionary_ofType(d, property).get(), kind);
    }
    if (kind < ab::kABMultiStringPropertyType) return std::nullopt;
    return valueOf(value, kind);
}

// The way back from valueOf, chosen by the kind stored in the value itself. Numbers come back as
// doubles whatever number type went in, so a script that stored the integer 3 gets an NSNumber
// made from 3.0.
Ref<NSObject> PAVOABUtils::objectOf(const ab::Value &value) {
    switch (value.kind) {
    case ab::Value::text: return NSString::fromUTF8(value.string);
    case ab::Value::date: return NSDate::dateWithTimeIntervalSince1970(value.real);
    case ab::Value::number: return NSNumber::numberWithDouble(value.real);
    case ab::Value::dictionary: {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        // Each pair is passed in reverse, since the object comes first and the key second.
        for (const auto &[k, v] : value.dict)
            d->setObject_forKey(NSString::fromUTF8(v).get(), NSString::fromUTF8(k).get());
        return d;
    }
    default: return nullptr;
    }
}

// Checks that the object fits the kind and converts it; nullopt means that it does not fit, which
// setRecordProperty_withValue turns into an error. A single kind and its multi kind share a case,
// because one list element has the same form as a single value. Strings and numbers are not
// converted into each other.
std::optional<ab::Value> PAVOABUtils::valueOf(NSObject *object, ab::ABPropertyType kind) {
    if (!object) return std::nullopt;
    switch (kind) {
    case ab::kABStringPropertyType:
    case ab::kABMultiStringPropertyType:
        if (auto *s = dynamic_cast<NSString *>(object)) return ab::Value::ofText(s->utf8());
        return std::nullopt;
    case ab::kABDateTimePropertyType:
    case ab::kABMultiDateTimePropertyType:
        if (auto *d = dynamic_cast<NSDate *>(object)) return ab::Value::ofDate(d->timeIntervalSince1970());
        // A date may also come as a string in the format of dateFormatter(). One that the
        // formatter cannot read gives nil and ends in the nullopt below.
        if (auto *s = dynamic_cast<NSString *>(object))
            if (Ref<NSDate> d = PAVOABRecord::dateFormatter()->dateFromString(s))
                return ab::Value::ofDate(d->timeIntervalSince1970());
        return std::nullopt;
    case ab::kABIntegerPropertyType:
    case ab::kABRealPropertyType:
        // Integer and real properties both take the double value, so 2.7 for an integer property
        // is not rounded at this point.
        if (auto *n = dynamic_cast<NSNumber *>(object)) return ab::Value::ofNumber(n->doubleValue());
        return std::nullopt;
    case ab::kABDictionaryPropertyType:
    case ab::kABMultiDictionaryPropertyType: {
        auto *d = dynamic_cast<NSDictionary *>(object);
        if (!d) return std::nullopt;
        std::map<std::string, std::string> out;
        // A pair whose key or value is no string is skipped: a street given as text and a postal
        // code given as a number leave the street alone. The result still counts as valid when no
        // pair is left, so an empty dictionary is stored, not refused.
        for (const auto &[k, v] : *d) {
            auto *key = dynamic_cast<NSString *>(k.get());
            auto *text = dynamic_cast<NSString *>(v.get());
            if (key && text) out[key->utf8()] = text->utf8();
        }
        return ab::Value::ofDictionary(std::move(out));
    }
    default:
        return std::nullopt;
    }
}
