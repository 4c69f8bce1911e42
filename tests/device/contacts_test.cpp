// The address book as scripts see it: the shared book and its access error,
// persons and their multi-values (copies on change, the value filter),
// lookups, comparisons, vCard export and import, and an external change
// saving, reverting and telling the script.
#include "device/contacts/PAVOAddressBook.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"

#include "support/device_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace contacts_test {

namespace fs = std::filesystem;
namespace ab = pavo::contacts;
using pavo::dispatch::RunLoop;

// Fixture for the address book tests. Each test makes its own book and persons. The data directory
// used by the external-change test comes from the base class.
class Contacts : public pavo_test::DeviceDataTest {
  protected:
    // Makes a new wrapper in the two steps scripts use, alloc then init. The permission answer
    // must be set before this call, because a refused book is expected to carry its error as soon
    // as it is returned.
    static Ref<PAVOAddressBook> book() {
        Ref<PAVOAddressBook> b = PAVOAddressBook::alloc();
        b->init();
        return b;
    }
};

TEST_F(Contacts, RefusedAccessLeavesABookWithTheAccessError) {
    // Set before book() is called: the checks below read the error straight after the book is
    // made, with no access request in between.
    pavo::hub::deviceHub().setPermissionAnswer("contacts", "deny");
    Ref<PAVOAddressBook> b = book();
    ASSERT_TRUE(b->error());
    EXPECT_EQ(b->error()->domain()->utf8(), "Access Error");
    EXPECT_EQ(b->error()->code(), 0);
    EXPECT_EQ(b->authorizationStatus(), ab::kABAuthorizationStatusDenied);
    // The result is dereferenced, so a refused book has to answer an empty array here and not
    // null.
    EXPECT_EQ(b->allPeople()->count(), 0u);
    // The refused write also replaces the stored error: the code is 0 after opening and the
    // not-permitted code after this call. A caller therefore has to read error() again after each
    // failed operation.
    EXPECT_FALSE(b->addRecord(PAVOABPerson::createNewPerson().get()));
    EXPECT_EQ(b->error()->code(), ab::kABOperationNotPermittedByUserError);
}

TEST_F(Contacts, MultiValuesAreCopiesAndTheRecordHoldsTheChange) {
    Ref<PAVOABPerson> p = PAVOABPerson::createNewPerson();
    // A person without emails still gives a multi-value, with count 0, so elements can be added
    // without a null check.
    Ref<PAVOABMultiValue> emails = p->emails();
    EXPECT_EQ(emails->count(), 0u);
    EXPECT_TRUE(emails->addElementWithValue_label("a@example.org"_ns.get(), NSString::fromUTF8(ab::kABWorkLabel).get()));
    EXPECT_EQ(emails->count(), 0u);      // the wrapper reads the multi-value it was made from
    EXPECT_EQ(p->emails()->count(), 1u); // read again: the new state
    Ref<PAVOABMultiValue> now = p->emails();
    // This wrapper was taken when the record held one email, so index 1 is its end and the insert
    // works as an append. The null label is accepted.
    EXPECT_TRUE(now->insertElementWithValue_label_atIndex("b@example.org"_ns.get(), nullptr, 1)); // at count
    // The record holds two emails by now, so index 2 would be its end, but the wrapper still
    // counts one. Indexes are checked against the wrapper's own snapshot, and 2 is past it.
    EXPECT_FALSE(now->insertElementWithValue_label_atIndex("c@example.org"_ns.get(), nullptr, 2));
    // Refused for the same reason: index 1 exists in the record but not in the snapshot. The count
    // of 2 below shows that neither refused call touched the record.
    EXPECT_FALSE(now->removeElementAtIndex(1));
    EXPECT_EQ(p->emails()->count(), 2u);

    // Addresses keep only their six keys.
    Ref<NSMutableDictionary> address = NSMutableDictionary::dictionary();
    // Three entries go in, two under known address keys and one under a key of no address field.
    // The stored dictionary should come back with two.
    address->setObject_forKey("Main St"_ns.get(), NSString::fromUTF8(ab::kABPersonAddressStreetKey).get());
    address->setObject_forKey("Oslo"_ns.get(), NSString::fromUTF8(ab::kABPersonAddressCityKey).get());
    address->setObject_forKey("extra"_ns.get(), "Planet"_ns.get());
    ASSERT_TRUE(p->addresses()->addElementWithValue_label(address.get(), NSString::fromUTF8(ab::kABHomeLabel).get()));
    // The reference is kept in a variable because the cast below yields a plain pointer, which
    // must not outlive the object it points to. The same pattern is used for the value and for the
    // second reading.
    Ref<NSObject> held = p->addresses()->elementAtIndex(0);
    auto element = dynamic_cast<PAVOABMultiValueElement *>(held.get());
    ASSERT_TRUE(element);
    Ref<NSObject> value = element->value();
    auto *stored = dynamic_cast<NSDictionary *>(value.get());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->count(), 2u);
    EXPECT_FALSE(stored->objectForKey("Planet"_ns.get()));

    // setLabel: changes the label alone.
    element->setLabel(NSString::fromUTF8(ab::kABWorkLabel).get());
    // Fetched from the person again, since this shows that the label set on an element reached the
    // record and not just that element.
    Ref<NSObject> heldAgain = p->addresses()->elementAtIndex(0);
    auto again = dynamic_cast<PAVOABMultiValueElement *>(heldAgain.get());
    EXPECT_EQ(again->label()->utf8(), ab::kABWorkLabel);
    EXPECT_EQ(again->localizedLabel()->utf8(), "work");
    EXPECT_EQ(dynamic_cast<NSDictionary *>(again->value().get())->count(), 2u);
    // The identifier survives the relabelling, so the entry is changed in place and not removed
    // and added anew.
    EXPECT_EQ(again->identifier(), element->identifier());

    // A value of the wrong kind changes nothing, and the write of the copy reports success.
    EXPECT_TRUE(p->dates()->addElementWithValue_label("not a date"_ns.get(), nullptr));
    EXPECT_EQ(p->dates()->count(), 0u);
}

TEST_F(Contacts, LookupsComparisonsAndVCards) {
    Ref<PAVOAddressBook> b = book();
    EXPECT_FALSE(b->error());
    Ref<PAVOABPerson> p = PAVOABPerson::createNewPerson();
    p->setFirstName("Edsger"_ns.get());
    p->setLastName("Dijkstra"_ns.get());
    Ref<PAVOABPerson> q = PAVOABPerson::createNewPerson();
    q->setFirstName("Barbara"_ns.get());
    q->setLastName("Liskov"_ns.get());
    ASSERT_TRUE(b->addRecord(p.get()));
    ASSERT_TRUE(b->addRecord(q.get()));
    EXPECT_EQ(b->personCount(), 2u);
    EXPECT_FALSE(b->personWithRecordID(9999));
    EXPECT_EQ(b->personWithRecordID(p->recordID())->compositeName()->utf8(), "Edsger Dijkstra");
    // The number belongs to a person, so the group lookup must answer null: a record ID is matched
    // together with the kind of record.
    EXPECT_FALSE(b->groupWithRecordID(p->recordID()));
    EXPECT_EQ(p->compareWithPerson_ordering(p.get(), ab::kABPersonSortByFirstName), 0);
    // The sign depends on the ordering. By first name Edsger comes after Barbara, which gives 1;
    // by last name Dijkstra comes before Liskov, which gives -1.
    EXPECT_EQ(p->compareWithPerson_ordering(q.get(), ab::kABPersonSortByFirstName), 1);
    EXPECT_EQ(p->compareWithPerson_ordering(q.get(), ab::kABPersonSortByLastName), -1);
    // A null source is accepted. By last name Dijkstra leads; by first name Barbara Liskov would.
    Ref<NSArray> sorted = b->allPeopleInSource_WithSortOrdering(nullptr, ab::kABPersonSortByLastName);
    auto *first = dynamic_cast<PAVOABPerson *>(sorted->objectAtIndex(0));
    EXPECT_EQ(first->lastName()->utf8(), "Dijkstra");
    // The search text is lower case and only the start of the last name, so matching ignores case
    // and does not need the whole name.
    EXPECT_EQ(b->peopleWithName("lisk"_ns.get())->count(), 1u);
    EXPECT_EQ(b->allSources()->count(), 1u);
    EXPECT_EQ(b->defaultSource()->name()->utf8(), "Local");

    // One block of data carries both people, and reading it back gives one person for each card.
    Ref<NSData> card = PAVOABPerson::createVCardRepresentationWithPeople(b->allPeople().get());
    Ref<NSArray> made = PAVOABPerson::createPeopleInSource_withVCardRepresentation(nullptr, card.get());
    ASSERT_EQ(made->count(), 2u);
    auto *copy = dynamic_cast<PAVOABPerson *>(made->objectAtIndex(0));
    EXPECT_EQ(copy->recordID(), ab::kABRecordInvalidID); // none of them saved
    EXPECT_EQ(b->personCount(), 2u);
    // Removing works on a person that was never added to a book, and afterwards the getter answers
    // null, not an empty text.
    EXPECT_TRUE(copy->removeFirstName());
    EXPECT_FALSE(copy->firstName());
}

TEST_F(Contacts, TheUtilitiesLinkedPeopleAndTheNameFormatAsScriptsReachThem) {
    Ref<PAVOAddressBook> b = book();
    Ref<PAVOABPerson> p = PAVOABPerson::createNewPerson();
    p->setFirstName("Grace"_ns.get());
    ASSERT_TRUE(b->addRecord(p.get()));
    // A stored number of the wrapper's own.
    EXPECT_EQ(p->compositeNameFormat(), ab::kABPersonCompositeNameFormatFirstNameFirst);
    p->setCompositeNameFormat(1);
    EXPECT_EQ(p->compositeNameFormat(), 1);

    // A person linked to nobody still gets an array of one, holding that same person.
    Ref<NSArray> linked = p->allLinkedPeople();
    ASSERT_EQ(linked->count(), 1u);
    auto *self = dynamic_cast<PAVOABPerson *>(linked->objectAtIndex(0));
    ASSERT_TRUE(self);
    // Wrappers are made afresh, so comparing pointers does not tell whether two of them stand for
    // the same person. The record reference checked next does.
    EXPECT_NE(self, p.get()) << "a new wrapper";
    EXPECT_EQ(self->recordRef(), p->recordRef());

    // Wrappers to record IDs, and to new wrappers of the class named.
    Ref<NSArray> ids = PAVOABUtils::scriptUnwrappedArray(NSArray::arrayWithObjects({p.get()}).get());
    ASSERT_EQ(ids->count(), 1u);
    EXPECT_EQ(dynamic_cast<NSNumber *>(ids->objectAtIndex(0))->intValue(), p->recordID());
    Ref<NSArray> wrapped = PAVOABUtils::scriptWrappedArray(linked.get(), "PAVOABPerson"_ns.get());
    ASSERT_EQ(wrapped->count(), 1u);
    auto *again = dynamic_cast<PAVOABPerson *>(wrapped->objectAtIndex(0));
    ASSERT_TRUE(again);
    EXPECT_NE(again, self);
    EXPECT_EQ(again->firstName()->utf8(), "Grace");
    // Without a class name the array is still wrapped, while a class name that is not an address
    // book one gives null, not an empty array.
    EXPECT_EQ(PAVOABUtils::scriptWrappedArray(linked.get(), nullptr)->count(), 1u);
    EXPECT_FALSE(PAVOABUtils::scriptWrappedArray(linked.get(), "NSObject"_ns.get()));

    // The value as it would be written: an address keeps its six keys; a
    // property without multi-values gives none.
    Ref<NSMutableDictionary> address = NSMutableDictionary::dictionary();
    address->setObject_forKey("Oslo"_ns.get(), NSString::fromUTF8(ab::kABPersonAddressCityKey).get());
    address->setObject_forKey("extra"_ns.get(), "Planet"_ns.get());
    // No person is involved here: the filter is run on the value alone, with the property choosing
    // the rule. Of the two entries only the city is left.
    Ref<NSObject> written = PAVOABUtils::scriptTransformValue(address.get(), ab::kABPersonAddressProperty);
    auto *d = dynamic_cast<NSDictionary *>(written.get());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->count(), 1u);
    EXPECT_FALSE(PAVOABUtils::scriptTransformValue("x"_ns.get(), ab::kABPersonFirstNameProperty));
}

TEST_F(Contacts, AnExternalChangeSavesOwnChangesThenReverts) {
    Ref<PAVOAddressBook> b = book();
    Ref<PAVOABPerson> p = PAVOABPerson::createNewPerson();
    p->setFirstName("Niklaus"_ns.get());
    ASSERT_TRUE(b->addRecord(p.get()));
    // Set after the record was added, so the book has a pending change when the external one
    // arrives. The checks at the end follow this note.
    p->setNote("unsaved"_ns.get());
    EXPECT_TRUE(b->hasUnsavedChanges());
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the command below reads it.
    std::ofstream(data / "more.vcf") << "BEGIN:VCARD\nVERSION:4.0\nFN:Ken\nN:Thompson;Ken;;;\nEND:VCARD\n";
    std::string error;
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample contacts add=" + (data / "more.vcf").string(), error));
    // The book reacts to the external change on the main run loop, so the loop must run before the
    // state is checked.
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(b->hasUnsavedChanges());
    // One person of the book's own and one from the card file.
    EXPECT_EQ(b->personCount(), 2u);
    EXPECT_EQ(p->note()->utf8(), "unsaved"); // saved, then read back
}

} // namespace contacts_test
