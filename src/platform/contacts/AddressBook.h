// The device's address book: persons and groups kept as vCard files in a
// folder of the player's data folder ("<data folder>/Contacts"), one card
// per file for what we write, any number per file for what a person copies
// in. Files are read as vCard 3.0 or 4.0 and always written as 3.0.
//
// Records are shared, mutable objects as on the platform: a change to a
// record is made at once and reaches the folder when its address book is
// saved. Values the model has no property for (a yearless birthday, keys
// of other programs) are kept as read and written back unchanged.
//
// Saving never loses a change made on disk meanwhile: before a file is
// written it is read again, and when it no longer holds what the book read
// (or, for a new record, when it has appeared) the whole save fails with
// kABErrorConflict and writes nothing; `revert` then shows the file's
// state. A file that cannot be read is reported in `problems()`, gets no
// record and is never written.
//
// Access follows the device hub's "contacts" permission; a change in the
// folder (the hub channel "contacts", a `scan`, another book's save) is
// told to the book's listeners on the main queue.
#pragma once

#include "platform/contacts/VCard.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pavo::hub {
class Subscription;
}

namespace pavo::contacts {

using ABRecordID = int32_t;
using ABPropertyID = int32_t;
using ABMultiValueIdentifier = int32_t;
inline constexpr ABRecordID kABRecordInvalidID = -1;
inline constexpr ABMultiValueIdentifier kABMultiValueInvalidIdentifier = -1;

enum ABRecordType : int32_t { kABPersonType = 0, kABGroupType = 1, kABSourceType = 2 };

// Kinds of property values; the multi kinds are the platform's numbers.
enum ABPropertyType : int32_t {
    kABInvalidPropertyType = 0,
    kABStringPropertyType = 1,
    kABIntegerPropertyType = 2,
    kABRealPropertyType = 3,
    kABDateTimePropertyType = 4,
    kABDictionaryPropertyType = 5,
    kABMultiStringPropertyType = 257,
    kABMultiIntegerPropertyType = 258,
    kABMultiRealPropertyType = 259,
    kABMultiDateTimePropertyType = 260,
    kABMultiDictionaryPropertyType = 261,
};

enum : ABPropertyID {
    kABPersonFirstNameProperty = 0,
    kABPersonLastNameProperty = 1,
    kABPersonMiddleNameProperty = 6,
    kABPersonFirstNamePhoneticProperty = 7,
    kABPersonLastNamePhoneticProperty = 8,
    kABPersonMiddleNamePhoneticProperty = 9,
    kABPersonOrganizationProperty = 10,
    kABPersonDepartmentProperty = 11,
    kABPersonJobTitleProperty = 18,
    kABPersonNicknameProperty = 19,
    kABPersonPrefixProperty = 2,
    kABPersonSuffixProperty = 3,
    kABPersonNoteProperty = 14,
    kABPersonBirthdayProperty = 17,
    kABPersonCreationDateProperty = 27,
    kABPersonModificationDateProperty = 28,
    kABPersonKindProperty = 16,
    kABPersonEmailProperty = 4,
    kABPersonAddressProperty = 5,
    kABPersonDateProperty = 12,
    kABPersonPhoneProperty = 13,
    kABPersonInstantMessageProperty = 15,
    kABPersonURLProperty = 22,
    kABPersonRelatedNamesProperty = 23,
    kABPersonSocialProfileProperty = 46,
    kABGroupNameProperty = 100,
    kABSourceNameProperty = 101,
    kABSourceTypeProperty = 102,
};

inline constexpr int kABPersonKindPerson = 0;
inline constexpr int kABPersonKindOrganization = 1;
inline constexpr int kABSourceTypeLocal = 0;
inline constexpr int kABPersonSortByFirstName = 0;
inline constexpr int kABPersonSortByLastName = 1;
inline constexpr int kABPersonCompositeNameFormatFirstNameFirst = 0;
inline constexpr int kABPersonImageFormatThumbnail = 0;
inline constexpr int kABPersonImageFormatOriginalSize = 2;

enum ABAuthorizationStatus : int32_t {
    kABAuthorizationStatusNotDetermined = 0,
    kABAuthorizationStatusRestricted = 1,
    kABAuthorizationStatusDenied = 2,
    kABAuthorizationStatusAuthorized = 3,
};

// Error codes of the domain "ABAddressBookErrorDomain".
inline constexpr const char *kABAddressBookErrorDomain = "ABAddressBookErrorDomain";
inline constexpr int kABOperationNotPermittedByStoreError = 0;
inline constexpr int kABOperationNotPermittedByUserError = 1;
inline constexpr int kABErrorConflict = 2;
inline constexpr int kABErrorStorage = 3;
inline constexpr int kABErrorInvalidValue = 4;

// The platform's label texts.
inline constexpr const char *kABWorkLabel = "_$!<Work>!$_";
inline constexpr const char *kABHomeLabel = "_$!<Home>!$_";
inline constexpr const char *kABOtherLabel = "_$!<Other>!$_";
inline constexpr const char *kABPersonPhoneMobileLabel = "_$!<Mobile>!$_";
inline constexpr const char *kABPersonPhoneMainLabel = "_$!<Main>!$_";
inline constexpr const char *kABPersonPhoneHomeFAXLabel = "_$!<HomeFAX>!$_";
inline constexpr const char *kABPersonPhoneWorkFAXLabel = "_$!<WorkFAX>!$_";
inline constexpr const char *kABPersonPhonePagerLabel = "_$!<Pager>!$_";
inline constexpr const char *kABPersonHomePageLabel = "_$!<HomePage>!$_";
inline constexpr const char *kABPersonAnniversaryLabel = "_$!<Anniversary>!$_";

// Keys of the dictionary values.
inline constexpr const char *kABPersonAddressStreetKey = "Street";
inline constexpr const char *kABPersonAddressCityKey = "City";
inline constexpr const char *kABPersonAddressStateKey = "State";
inline constexpr const char *kABPersonAddressZIPKey = "ZIP";
inline constexpr const char *kABPersonAddressCountryKey = "Country";
inline constexpr const char *kABPersonAddressCountryCodeKey = "CountryCode";
inline constexpr const char *kABPersonInstantMessageServiceKey = "service";
inline constexpr const char *kABPersonInstantMessageUsernameKey = "username";
inline constexpr const char *kABPersonSocialProfileURLKey = "url";
inline constexpr const char *kABPersonSocialProfileServiceKey = "service";
inline constexpr const char *kABPersonSocialProfileUserIdentifierKey = "identifier";
inline constexpr const char *kABPersonSocialProfileUsernameKey = "username";

// One property value: a text, a date (seconds since 1970), a number or a
// dictionary of texts.
struct Value {
    enum Kind { none, text, date, number, dictionary } kind = none;
    std::string string;
    double real = 0;
    std::map<std::string, std::string> dict;

    static Value ofText(std::string s) { return {text, std::move(s), 0, {}}; }
    static Value ofDate(double seconds) { return {date, {}, seconds, {}}; }
    static Value ofNumber(double n) { return {number, {}, n, {}}; }
    static Value ofDictionary(std::map<std::string, std::string> d) { return {dictionary, {}, 0, std::move(d)}; }
    bool operator==(const Value &) const = default;
};

// The value kind a property holds (kABInvalidPropertyType for an unknown ID).
ABPropertyType propertyType(ABPropertyID property);

// An immutable multi-value; changes go through a copy (`mutableCopy`) that
// is written back into the record. Identifiers stay with their elements.
struct MultiValue {
    struct Element {
        ABMultiValueIdentifier identifier = 0;
        std::string label;
        Value value;
    };
    ABPropertyType kind = kABMultiStringPropertyType;
    std::vector<Element> elements;
    ABMultiValueIdentifier nextIdentifier = 0;

    // The index of the identifier, or -1.
    long indexOf(ABMultiValueIdentifier identifier) const;
    // False (and no change) for a value of another kind than the multi-value's.
    bool add(Value value, std::string label, ABMultiValueIdentifier *identifier = nullptr);
    bool insert(Value value, std::string label, size_t index);
    bool remove(size_t index);
    bool replaceValue(Value value, size_t index);
    bool replaceLabel(std::string label, size_t index);
};
using MultiValueRef = std::shared_ptr<const MultiValue>;

class AddressBook;

class Record {
  public:
    Record(ABRecordType type, std::string uid);

    ABRecordType type() const { return type_; }
    ABRecordID recordID() const { return id_; }
    const std::string &uid() const { return uid_; }
    // The book holding the record; null until added (and once removed).
    std::shared_ptr<AddressBook> book() const { return book_.lock(); }

    std::optional<Value> value(ABPropertyID property) const;
    MultiValueRef multiValue(ABPropertyID property) const;
    // False with `error` for a value of the wrong kind or a property the
    // record type does not have.
    bool setValue(ABPropertyID property, const Value &value, std::string &error);
    bool setMultiValue(ABPropertyID property, MultiValueRef multi, std::string &error);
    bool removeValue(ABPropertyID property, std::string &error);

    // The name the platform composes: "prefix first middle last suffix",
    // else the organization (persons); the name (groups, sources).
    std::string compositeName() const;

    const std::vector<std::uint8_t> &image() const { return image_; }
    void setImage(std::vector<std::uint8_t> bytes);

    // Group members by uid.
    const std::vector<std::string> &members() const { return members_; }
    bool addMember(const Record &person, std::string &error);
    bool removeMember(const Record &person, std::string &error);

    // The card of this record, and the record of a card (false with the
    // reason when the card is no person or group we can keep).
    vcard::Card toCard() const;
    static std::shared_ptr<Record> fromCard(const vcard::Card &card, const std::string &fallbackUid);
    // A new record in no book with the same values and a fresh UID.
    std::shared_ptr<Record> copyAsNew() const;

  private:
    friend class AddressBook;
    void touch();

    ABRecordType type_;
    ABRecordID id_ = kABRecordInvalidID;
    std::string uid_;
    std::weak_ptr<AddressBook> book_;
    std::map<ABPropertyID, Value> values_;
    std::map<ABPropertyID, MultiValueRef> multi_;
    std::vector<std::uint8_t> image_;
    std::string imageType_ = "JPEG";
    std::vector<std::string> members_;
    std::vector<vcard::Property> kept_; // lines without a property of ours, written back as read
    bool dirty_ = false;
};
using RecordRef = std::shared_ptr<Record>;

struct Problem {
    std::string file; // its name in the folder
    std::string message;
};

class AddressBook : public std::enable_shared_from_this<AddressBook> {
  public:
    // The book of "<data folder>/Contacts" (made when missing), or null with
    // `error` when the folder cannot be used.
    static std::shared_ptr<AddressBook> create(std::string &error);
    static std::shared_ptr<AddressBook> open(const std::string &folder, std::string &error);
    ~AddressBook();

    const std::string &folder() const { return folder_; }

    // The "contacts" permission; `requestAccess` asks the user once (the
    // hub's answer) and records the status.
    static ABAuthorizationStatus authorizationStatus();
    static bool requestAccess();

    bool hasUnsavedChanges() const;
    // Writes every changed, added and removed record; false with the error's
    // code and text, and nothing written, when a file changed on disk since it
    // was read, when access is refused or when a file cannot be written.
    bool save(int &code, std::string &error);
    // Drops unsaved changes and reads the folder again; the book's records
    // take the state of their files (records whose file went leave the book).
    void revert();
    // Reads the folder again when files were added, changed or removed
    // outside the book; tells the listeners when so. Unsaved changes stay.
    bool scan();
    // Cards of a vCard file outside the folder become new records, saved at
    // once; false with the reason (nothing added) when it cannot be read.
    bool importFile(const std::string &path, std::string &error);

    bool addRecord(const RecordRef &record, std::string &error);
    bool removeRecord(const RecordRef &record, std::string &error);

    RecordRef record(ABRecordID id) const;
    // The source (one local source).
    RecordRef source() const { return source_; }
    std::vector<RecordRef> people() const;
    std::vector<RecordRef> groups() const;
    std::vector<RecordRef> peopleWithName(const std::string &name) const;
    std::vector<Problem> problems() const { return problems_; }

    // Called on the main queue after a change from outside the book.
    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

  private:
    AddressBook() = default;
    struct FileState {
        std::string text;               // as read, to see changes made since
        std::vector<std::string> uids;  // its records, in card order
    };
    void load();
    // Writes the changed records (only those of `only` when given).
    // Writes the changed records (only those of `only` when given); new ones
    // each to a file of their own, or all to one named after `together`.
    bool write(int &code, std::string &error, const std::set<std::string> *only,
               const std::string &together = {});
    bool readFolder(std::map<std::string, FileState> &files, std::vector<std::pair<std::string, RecordRef>> &read,
                    std::vector<Problem> &problems);
    ABRecordID idFor(const std::string &uid);
    void saveIDs();
    void notifyOthers();
    void changedOutside();
    std::string fingerprint() const;

    std::string folder_;
    std::map<std::string, FileState> files_;        // by file name
    std::map<std::string, RecordRef> records_;      // in the book, by uid
    std::map<std::string, std::string> fileOf_;     // uid to file name
    std::vector<std::string> removed_;              // uids removed since the last save
    std::map<std::string, ABRecordID> ids_;         // uid to record ID, kept in the folder
    ABRecordID nextID_ = 2;
    RecordRef source_;
    std::vector<Problem> problems_;
    std::string seen_; // the folder's names, sizes and times at the last read
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 1;
    std::unique_ptr<hub::Subscription> hubFeed_;
};

// "work" for kABWorkLabel and so on; other labels unchanged.
std::string localizedLabel(const std::string &label);
// "First name" for kABPersonFirstNameProperty and so on; empty when unknown.
std::string localizedPropertyName(ABPropertyID property);
// -1, 0, 1: the two persons by name in the sort ordering, ignoring case.
int comparePeople(const Record &a, const Record &b, int ordering);

} // namespace pavo::contacts
