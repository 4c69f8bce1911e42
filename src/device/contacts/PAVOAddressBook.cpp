/*
 * Puts one platform address book behind an object that scripts can call. Queries go to the
 * platform book on each call and come back as newly wrapped records, while edits pass through
 * addRecord or removeRecord and are saved at once. Failures of these edits and of save land in one
 * shared error slot, which each of those calls clears first, so error describes the latest of
 * them. init has to run before anything else, because it makes the book and registers the
 * listener. Without a platform book, queries answer nil, zero or an empty array.
 */
#include "device/contacts/PAVOAddressBook.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <cstdio>

PAVO_OBJC_REGISTER(PAVOAddressBook)

namespace ab = pavo::contacts;

void PAVOAddressBook::registerClass(pavo::objc::ClassBuilder<PAVOAddressBook> &b) {
    using A = PAVOAddressBook;
    // The first list binds selectors to members, and the exposed list below names what scripts may
    // reach. runtimeInstance is bound but not exposed, so a new script method needs an entry in
    // both. A braced pair in the exposed list gives the selector first and its script name second.
    b.classMethod("sharedAddressBook", &A::sharedAddressBook)
        .method("init", &A::init)
        .property("runtimeInstance", &A::runtimeInstance, &A::setRuntimeInstance, "&")
        .readonlyProperty("authorizationStatus", &A::authorizationStatus, "N")
        .readonlyProperty("hasUnsavedChanges", &A::hasUnsavedChanges, "N")
        .readonlyProperty("personCount", &A::personCount, "N")
        .readonlyProperty("groupCount", &A::groupCount, "N")
        .readonlyProperty("error", &A::error, "N")
        .method("save", &A::save)
        .method("revert", &A::revert)
        .method("addRecord:", &A::addRecord)
        .method("removeRecord:", &A::removeRecord)
        .method("localizedStringForLabel:", &A::localizedStringForLabel)
        .method("personWithRecordID:", &A::personWithRecordID)
        .method("groupWithRecordID:", &A::groupWithRecordID)
        .method("sourceWithRecordID:", &A::sourceWithRecordID)
        .method("allPeople", &A::allPeople)
        .method("allPeopleInSource:", &A::allPeopleInSource)
        .method("allPeopleInSource:WithSortOrdering:", &A::allPeopleInSource_WithSortOrdering)
        .method("peopleWithName:", &A::peopleWithName)
        .method("allGroups", &A::allGroups)
        .method("allGroupsInSource:", &A::allGroupsInSource)
        .method("allSources", &A::allSources)
        .method("defaultSource", &A::defaultSource)
        .method("handleExternalChangeCallback", &A::handleExternalChangeCallback)
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"+sharedAddressBook",
                      "init",
                      "authorizationStatus",
                      "hasUnsavedChanges",
                      "personCount",
                      "groupCount",
                      "error",
                      "save",
                      "revert",
                      "addRecord:",
                      "removeRecord:",
                      "localizedStringForLabel:",
                      "personWithRecordID:",
                      "groupWithRecordID:",
                      "sourceWithRecordID:",
                      "allPeople",
                      "allPeopleInSource:",
                      {"allPeopleInSource:WithSortOrdering:", "allPeopleInSourceWithSortOrdering"},
                      "peopleWithName:",
                      "allGroups",
                      "allGroupsInSource:",
                      "allSources",
                      "defaultSource",
                      "handleExternalChangeCallback"});
}

Ref<PAVOAddressBook> PAVOAddressBook::sharedAddressBook() {
    // The function-local static runs the lambda once, on the first call, even if several threads
    // arrive together. Later calls get the same book.
    static Ref<PAVOAddressBook> shared = [] {
        Ref<PAVOAddressBook> book = PAVOAddressBook::alloc();
        book->init();
        return book;
    }();
    pavo::project::systemLog("shared called");
    return shared;
}

Ref<NSObject> PAVOAddressBook::init() {
    if (!NSObject::init()) return nullptr;
    std::string why;
    addressBook_ = ab::AddressBook::create(why);
    // The reason is kept rather than making init fail: the object still comes back, and error
    // reports why it has no platform book.
    if (!addressBook_) errorRef_.set(ab::kABErrorStorage, why);
    accessRefused_ = !ab::AddressBook::requestAccess();
    if (addressBook_) {
        // The listener holds only a weak reference. A strong one would let the platform book keep
        // this object alive, and the destructor that removes the listener would never run.
        Weak<PAVOAddressBook> weak(this);
        listener_ = addressBook_->addListener([weak] {
            if (Ref<PAVOAddressBook> book = weak.lock()) book->handleExternalChangeCallback();
        });
    }
    return Ref<NSObject>(this);
}

PAVOAddressBook::~PAVOAddressBook() {
    // The platform book is held by shared_ptr and handed out by addressBook(), so it can outlive
    // this object and must not keep its listener.
    if (addressBook_) addressBook_->removeListener(listener_);
}

int32_t PAVOAddressBook::authorizationStatus() const {
    return ab::AddressBook::authorizationStatus();
}

BOOL PAVOAddressBook::hasUnsavedChanges() const {
    return addressBook_ && addressBook_->hasUnsavedChanges();
}

NSUInteger PAVOAddressBook::personCount() const {
    return addressBook_ ? addressBook_->people().size() : 0;
}

NSUInteger PAVOAddressBook::groupCount() const {
    return addressBook_ ? addressBook_->groups().size() : 0;
}

Ref<NSError> PAVOAddressBook::error() const {
    // A recorded error wins over the access error. The latter is built afresh on each call and
    // stored nowhere, so clearing the slot does not remove it.
    if (Ref<NSError> e = errorRef_.error()) return e;
    if (accessRefused_ || ab::AddressBook::authorizationStatus() != ab::kABAuthorizationStatusAuthorized)
        return NSError::errorWithDomain_code_userInfo("Access Error"_ns, 0, nullptr);
    return nullptr;
}

BOOL PAVOAddressBook::save() {
    // Clearing first keeps an old failure from being read as the result of this save.
    errorRef_.clear();
    if (!addressBook_) return NO;
    int code = 0;
    std::string why;
    if (!addressBook_->save(code, why)) {
        errorRef_.set(code, why);
        return NO;
    }
    return YES;
}

void PAVOAddressBook::revert() {
    if (addressBook_) addressBook_->revert();
}

BOOL PAVOAddressBook::addRecord(PAVOABRecord *record) {
    errorRef_.clear();
    // The text stands for a null record, since the || chain then stops before the platform call.
    // Otherwise that call receives the string to put its own reason in.
    std::string why = "no record was given";
    if (!addressBook_ || !record || !addressBook_->addRecord(record->recordRef(), why)) {
        errorRef_.set(ab::kABErrorInvalidValue, why);
        return NO;
    }
    // An added record is saved straight away. NO can therefore also mean that the add worked and
    // the save failed; the record is not taken back here, and the slot then holds the save's code
    // instead of kABErrorInvalidValue.
    return save();
}

BOOL PAVOAddressBook::removeRecord(PAVOABRecord *record) {
    errorRef_.clear();
    std::string why = "no record was given";
    if (!addressBook_ || !record || !addressBook_->removeRecord(record->recordRef(), why)) {
        errorRef_.set(ab::kABErrorInvalidValue, why);
        return NO;
    }
    // As with adding, a failed save does not undo the removal made in the platform book.
    return save();
}

Ref<NSString> PAVOAddressBook::localizedStringForLabel(NSString *label) const {
    if (!label) return nullptr;
    return NSString::fromUTF8(ab::localizedLabel(label->utf8()));
}

// One lookup by ID serves people, groups and sources, so the type check is what keeps a group's ID
// given to personWithRecordID from being wrapped as a person. A wrong type and an unknown ID both
// give null.
ab::RecordRef PAVOAddressBook::find(int32_t recordID, ab::ABRecordType type) const {
    ab::RecordRef r = addressBook_ ? addressBook_->record(recordID) : nullptr;
    return r && r->type() == type ? r : nullptr;
}

Ref<PAVOABPerson> PAVOAddressBook::personWithRecordID(int32_t recordID) const {
    ab::RecordRef r = find(recordID, ab::kABPersonType);
    if (!r) return nullptr;
    // Each lookup makes a new wrapper, so two calls with one ID return different objects over the
    // record found.
    Ref<PAVOABPerson> p = PAVOABPerson::alloc();
    p->initWithABRecordRef(r);
    return p;
}

Ref<PAVOABGroup> PAVOAddressBook::groupWithRecordID(int32_t recordID) const {
    ab::RecordRef r = find(recordID, ab::kABGroupType);
    if (!r) return nullptr;
    Ref<PAVOABGroup> g = PAVOABGroup::alloc();
    g->initWithABRecordRef(r);
    return g;
}

Ref<PAVOABSource> PAVOAddressBook::sourceWithRecordID(int32_t recordID) const {
    ab::RecordRef r = find(recordID, ab::kABSourceType);
    if (!r) return nullptr;
    Ref<PAVOABSource> s = PAVOABSource::alloc();
    s->initWithABRecordRef(r);
    return s;
}

Ref<NSArray> PAVOAddressBook::allPeople() const {
    return allPeopleInSource_WithSortOrdering(nullptr, ab::kABPersonSortByFirstName);
}

Ref<NSArray> PAVOAddressBook::allPeopleInSource(PAVOABSource *source) const {
    return allPeopleInSource_WithSortOrdering(source, ab::kABPersonSortByFirstName);
}

// The source parameter is unnamed and does not narrow the result. Sorting works on a local vector,
// and being stable it leaves people who compare equal in the platform's order.
Ref<NSArray> PAVOAddressBook::allPeopleInSource_WithSortOrdering(PAVOABSource *, int32_t ordering) const {
    std::vector<ab::RecordRef> people = addressBook_ ? addressBook_->people() : std::vector<ab::RecordRef>{};
    std::stable_sort(people.begin(), people.end(), [ordering](const ab::RecordRef &a, const ab::RecordRef &b) {
        return ab::comparePeople(*a, *b, ordering) < 0;
    });
    return PAVOABUtils::wrappedArrayOfABRecords(people);
}

Ref<NSArray> PAVOAddressBook::peopleWithName(NSString *name) const {
    // A missing name gives an empty array, not nil, so callers can iterate without a check.
    // Matches keep the platform's order.
    if (!addressBook_ || !name) return NSArray::array();
    return PAVOABUtils::wrappedArrayOfABRecords(addressBook_->peopleWithName(name->utf8()));
}

Ref<NSArray> PAVOAddressBook::allGroups() const {
    return PAVOABUtils::wrappedArrayOfABRecords(addressBook_ ? addressBook_->groups() : std::vector<ab::RecordRef>{});
}

Ref<NSArray> PAVOAddressBook::allGroupsInSource(PAVOABSource *) const {
    return allGroups();
}

Ref<NSArray> PAVOAddressBook::allSources() const {
    Ref<PAVOABSource> s = defaultSource();
    // The list holds at most one source, the default one, and is empty when there is no platform
    // book.
    return s ? NSArray::arrayWithObjects({s.get()}) : NSArray::array();
}

Ref<PAVOABSource> PAVOAddressBook::defaultSource() const {
    if (!addressBook_) return nullptr;
    Ref<PAVOABSource> s = PAVOABSource::alloc();
    s->initWithABRecordRef(addressBook_->source());
    return s;
}

void PAVOAddressBook::handleExternalChangeCallback() {
    // Scripts can call this method directly, so it may run without a platform book even though the
    // listener is added only when one exists.
    if (!addressBook_) return;
    // Three cases meet here. With nothing unsaved, save is skipped and the book reverts; with
    // unsaved changes that save, it reverts afterwards; with a failed save, it must not revert, or
    // the pending edits would be lost.
    if (addressBook_->hasUnsavedChanges() && !save()) {
        std::fprintf(stderr, "Contacts: %s\n", errorRef_.text.c_str());
    } else {
        addressBook_->revert();
    }
    // The event fires after a failed save too, so the script gets the chance to read error and
    // decide.
    runtime_fire_event(runtimeInstance_.get(), this, "DidChange", nullptr, 0);
}
