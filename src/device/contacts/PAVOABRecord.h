// Script wrappers of the address book's records and multi-values.
//
// Each wrapper holds one platform reference (a record of AddressBook.h, a
// multi-value) and asks it anew on every read; nothing is cached. A
// multi-value or element wrapper keeps reading the multi-value it was made
// from: its changes are written into the record as a changed copy, and the
// person's property read again shows them.
#pragma once

#include "platform/contacts/AddressBook.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <optional>
#include <string>
#include <vector>

class PAVOABSource;
class PAVOABMultiValue;

// The error of the last operation that reported one, in the address book's
// domain; none when the last one worked.
struct PAVOABErrorSlot {
    int code = 0;
    std::string text;
    Ref<NSError> error() const;
    void clear() { text.clear(); }
    void set(int c, std::string t) {
        code = c;
        text = std::move(t);
    }
};

class PAVOABRecord : public NSObject {
    PAVO_OBJC_CLASS(PAVOABRecord, NSObject)
  public:
    PAVOABRecord() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOABRecord> &b);

    // The platform's initialiser: the wrapper keeps the record.
    Ref<PAVOABRecord> initWithABRecordRef(pavo::contacts::RecordRef record);
    const pavo::contacts::RecordRef &recordRef() const { return record_; }

    int32_t recordID() const;
    int32_t recordType() const;
    Ref<NSString> compositeName() const;
    Ref<NSObject> recordProperty(int32_t property) const;
    BOOL setRecordProperty_withValue(int32_t property, NSObject *value);
    BOOL removeProperty(int32_t property);
    Ref<NSError> error() const { return error_.error(); }
    static Ref<NSDateFormatter> dateFormatter();

  protected:
    pavo::contacts::RecordRef record_;
    mutable PAVOABErrorSlot error_;
};

class PAVOABPerson : public PAVOABRecord {
    PAVO_OBJC_CLASS(PAVOABPerson, PAVOABRecord)
  public:
    PAVOABPerson() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOABPerson> &b);

    static Ref<PAVOABPerson> createNewPerson();
    static Ref<PAVOABPerson> createNewPersonInSource(PAVOABSource *source);
    static Ref<NSArray> createPeopleInSource_withVCardRepresentation(PAVOABSource *source, NSData *vCard);
    static Ref<NSData> createVCardRepresentationWithPeople(NSArray *people);

#define PAVO_AB_TEXT(getter, setter, remover)                                                                     \
    Ref<NSString> getter() const;                                                                                 \
    void setter(NSString *value);                                                                                 \
    BOOL remover();
    PAVO_AB_TEXT(firstName, setFirstName, removeFirstName)
    PAVO_AB_TEXT(lastName, setLastName, removeLastName)
    PAVO_AB_TEXT(middleName, setMiddleName, removeMiddleName)
    PAVO_AB_TEXT(prefix, setPrefix, removePrefix)
    PAVO_AB_TEXT(suffix, setSuffix, removeSuffix)
    PAVO_AB_TEXT(nickname, setNickname, removeNickname)
    PAVO_AB_TEXT(firstNamePhonetic, setFirstNamePhonetic, removeFirstNamePhonetic)
    PAVO_AB_TEXT(lastNamePhonetic, setLastNamePhonetic, removeLastNamePhonetic)
    PAVO_AB_TEXT(middleNamePhonetic, setMiddleNamePhonetic, removeMiddleNamePhonetic)
    PAVO_AB_TEXT(organization, setOrganization, removeOrganization)
    PAVO_AB_TEXT(jobTitle, setJobTitle, removeJobTitle)
    PAVO_AB_TEXT(department, setDepartment, removeDepartment)
    PAVO_AB_TEXT(note, setNote, removeNote)
#undef PAVO_AB_TEXT
    Ref<NSDate> birthday() const;
    void setBirthday(NSDate *value);
    BOOL removeBirthday();
    Ref<NSDate> creationDate() const;
    void setCreationDate(NSDate *value);
    BOOL removeCreationDate();
    Ref<NSDate> modificationDate() const;
    void setModificationDate(NSDate *value);
    BOOL removeModificationDate();
    Ref<NSNumber> kindOfPerson() const;
    void setKindOfPerson(NSNumber *kind);

    Ref<PAVOABMultiValue> emails() const;
    Ref<PAVOABMultiValue> phones() const;
    Ref<PAVOABMultiValue> urls() const;
    Ref<PAVOABMultiValue> addresses() const;
    Ref<PAVOABMultiValue> instantMessagings() const;
    Ref<PAVOABMultiValue> socialProfiles() const;
    Ref<PAVOABMultiValue> dates() const;
    Ref<PAVOABMultiValue> relations() const;

    Ref<NSData> image() const;
    void setImage(NSData *data);
    BOOL removeImage();
    BOOL hasImage() const;
    Ref<NSData> imageWithFormat(int32_t format) const;

    // This record and the ones linked with it, as new wrappers; records are
    // never linked here, so the one new wrapper of its own record.
    Ref<NSArray> allLinkedPeople() const;
    Ref<PAVOABSource> source() const;
    int32_t compositeNameFormat() const {
        return compositeNameFormat_;
    }
    void setCompositeNameFormat(int32_t format) {
        compositeNameFormat_ = format;
    }
    int32_t sortOrdering() const;
    int32_t compositeNameFormatForRecord(NSObject *record) const;
    int32_t compareWithPerson_ordering(PAVOABPerson *other, int32_t ordering) const;
    Ref<NSString> localizedPropertyName(int32_t property) const;

  private:
    Ref<NSString> text(pavo::contacts::ABPropertyID property) const;
    void setText(pavo::contacts::ABPropertyID property, NSString *value);
    Ref<NSDate> date(pavo::contacts::ABPropertyID property) const;
    void setDate(pavo::contacts::ABPropertyID property, NSDate *value);
    int32_t compositeNameFormat_ = pavo::contacts::kABPersonCompositeNameFormatFirstNameFirst;
    Ref<PAVOABMultiValue> multi(pavo::contacts::ABPropertyID property) const;
};

class PAVOABGroup : public PAVOABRecord {
    PAVO_OBJC_CLASS(PAVOABGroup, PAVOABRecord)
  public:
    PAVOABGroup() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOABGroup> &b);

    static Ref<PAVOABGroup> createNewGroup();
    static Ref<PAVOABGroup> createNewGroupInSource(PAVOABSource *source);
    Ref<NSString> name() const;
    void setName(NSString *name);
    Ref<NSArray> allMembers() const;
    Ref<NSArray> allMembersWithSortOrdering(int32_t ordering) const;
    BOOL addMember(PAVOABPerson *person);
    BOOL removeMember(PAVOABPerson *person);
};

class PAVOABSource : public PAVOABRecord {
    PAVO_OBJC_CLASS(PAVOABSource, PAVOABRecord)
  public:
    PAVOABSource() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOABSource> &b);

    int32_t type() const;
    Ref<NSString> name() const;
};

class PAVOABMultiValue : public NSObject {
    PAVO_OBJC_CLASS(PAVOABMultiValue, NSObject)
  public:
    PAVOABMultiValue() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOABMultiValue> &b);

    // `type` names a multi-valued person property (an e-mail multi-value for
    // the e-mail property, written there), or one of the kinds 257, 260, 261
    // alone: a multi-value of that kind bound to no property, whose changes
    // answer false since they have nowhere to go.
    static Ref<PAVOABMultiValue> createNewMultiValueOfType_inRecord(int32_t type, PAVOABRecord *record);
    Ref<PAVOABMultiValue> initWithMultiValueRef(pavo::contacts::MultiValueRef multi,
                                                pavo::contacts::ABPropertyID property,
                                                pavo::contacts::RecordRef record);

    NSUInteger count() const;
    int32_t type() const { return property_; }
    Ref<NSObject> elementAtIndex(NSUInteger index) const;
    BOOL addElementWithValue_label(NSObject *value, NSString *label);
    BOOL insertElementWithValue_label_atIndex(NSObject *value, NSString *label, NSUInteger index);
    BOOL removeElementAtIndex(NSUInteger index);
    // Changes are written at once; nothing is left to save.
    void saveChangesOnMultiValueElement_atIndex(NSObject *, NSUInteger) {}
    Ref<NSError> error() const { return error_.error(); }

    const pavo::contacts::MultiValueRef &multiValueRef() const { return multi_; }

  private:
    friend class PAVOABMultiValueElement;
    BOOL write(pavo::contacts::MultiValue copy);

    pavo::contacts::MultiValueRef multi_;
    pavo::contacts::ABPropertyID property_ = 0;
    pavo::contacts::RecordRef record_;
    mutable PAVOABErrorSlot error_;
};

class PAVOABMultiValueElement : public NSObject {
    PAVO_OBJC_CLASS(PAVOABMultiValueElement, NSObject)
  public:
    PAVOABMultiValueElement() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOABMultiValueElement> &b);

    Ref<PAVOABMultiValueElement> initWithMultiValueRef_index(pavo::contacts::MultiValueRef multi, NSUInteger index,
                                                             pavo::contacts::ABPropertyID property,
                                                             pavo::contacts::RecordRef record);
    // The same; the value and the label given are not applied.
    Ref<PAVOABMultiValueElement> initWithMultiValueRef_index_ofType_inRecord_withValue_andLabel(
        pavo::contacts::MultiValueRef multi, NSUInteger index, pavo::contacts::ABPropertyID property,
        pavo::contacts::RecordRef record, NSObject *value, NSString *label);

    NSUInteger identifier() const { return NSUInteger(identifier_); }
    NSInteger index() const;
    int32_t type() const { return property_; }
    Ref<NSString> label() const;
    Ref<NSString> localizedLabel() const;
    Ref<NSObject> value() const;
    void setValue(NSObject *value);
    void setLabel(NSString *label);
    Ref<NSError> error() const { return error_.error(); }

  private:
    BOOL write(pavo::contacts::MultiValue copy);

    pavo::contacts::MultiValueRef multi_;
    pavo::contacts::ABMultiValueIdentifier identifier_ = -1;
    pavo::contacts::ABPropertyID property_ = 0;
    pavo::contacts::RecordRef record_;
    mutable PAVOABErrorSlot error_;
};

// Conversions between script values and the platform's.
class PAVOABUtils : public NSObject {
    PAVO_OBJC_CLASS(PAVOABUtils, NSObject)
  public:
    PAVOABUtils() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOABUtils> &b);

    // Records to new wrappers of their record type's class.
    static Ref<NSArray> wrappedArrayOfABRecords(const std::vector<pavo::contacts::RecordRef> &records);
    static Ref<PAVOABRecord> wrap(const pavo::contacts::RecordRef &record);
    static std::vector<pavo::contacts::RecordRef> unwrappedArrayOfPAVOABRecords(NSArray *wrappers);
    // Only the keys the property keeps (addresses, instant messages, social
    // profiles); other keys, and keys that are not text, are dropped.
    static Ref<NSDictionary> unwrappedDictionary_ofType(NSDictionary *dictionary, int32_t property);
    // The value written for a multi-value element of the property; none for
    // a property without multi-values or a value of the wrong kind.
    static std::optional<pavo::contacts::Value> transformValue_ofType(NSObject *value, int32_t property);
    static Ref<NSObject> objectOf(const pavo::contacts::Value &value);
    static std::optional<pavo::contacts::Value> valueOf(NSObject *object, pavo::contacts::ABPropertyType kind);

    // The forms scripts call. A script holds a platform record as its
    // wrapper: `wrappedArrayOfABRecords:class:` takes wrappers (or record
    // IDs of the shared address book) and answers new wrappers of the class
    // named (a class name text; none: the record's own kind);
    // `unwrappedArrayOfPAVOABRecords:` answers the records' IDs;
    // `transformValue:ofType:` answers the value as it would be written, or none.
    static Ref<NSArray> scriptWrappedArray(NSArray *records, NSObject *cls);
    static Ref<NSArray> scriptUnwrappedArray(NSArray *wrappers);
    static Ref<NSObject> scriptTransformValue(NSObject *value, int32_t property);
};
