// The address book for scripts: one shared book per process over the
// platform's (AddressBook.h), which asks for the "contacts" permission when
// it is made and answers every question by asking the platform anew.
//
// A change from outside (the device adding contacts, another book's save, a
// file changed in the folder) arrives on the main queue and runs
// `handleExternalChangeCallback`: the book's own unsaved changes are saved
// first, then the book reverts to the folder's state, and the script's
// "DidChange" event fires. When the save fails because a file changed on
// disk since it was read, nothing is reverted: the unsaved changes stay, the
// conflict is the book's `error`, and the script decides (revert, or edit
// again after reverting).
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "device/contacts/PAVOABRecord.h"
#include "platform/contacts/AddressBook.h"

#include <memory>

class PAVOAddressBook : public NSObject, public PAVOIntrospection, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOAddressBook, NSObject)
  public:
    PAVOAddressBook() = default;
    ~PAVOAddressBook() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAddressBook> &b);

    static Ref<PAVOAddressBook> sharedAddressBook();
    // Makes the platform book of the data folder, asks for access (the
    // hub's answer) and follows external changes.
    Ref<NSObject> init() override;

    int32_t authorizationStatus() const;
    BOOL hasUnsavedChanges() const;
    NSUInteger personCount() const;
    NSUInteger groupCount() const;
    Ref<NSError> error() const;
    BOOL save();
    void revert();
    BOOL addRecord(PAVOABRecord *record);
    BOOL removeRecord(PAVOABRecord *record);
    Ref<NSString> localizedStringForLabel(NSString *label) const;
    Ref<PAVOABPerson> personWithRecordID(int32_t recordID) const;
    Ref<PAVOABGroup> groupWithRecordID(int32_t recordID) const;
    Ref<PAVOABSource> sourceWithRecordID(int32_t recordID) const;
    Ref<NSArray> allPeople() const;
    Ref<NSArray> allPeopleInSource(PAVOABSource *source) const;
    Ref<NSArray> allPeopleInSource_WithSortOrdering(PAVOABSource *source, int32_t ordering) const;
    Ref<NSArray> peopleWithName(NSString *name) const;
    Ref<NSArray> allGroups() const;
    Ref<NSArray> allGroupsInSource(PAVOABSource *source) const;
    Ref<NSArray> allSources() const;
    Ref<PAVOABSource> defaultSource() const;
    void handleExternalChangeCallback();

    const std::shared_ptr<pavo::contacts::AddressBook> &addressBook() const { return addressBook_; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override { runtimeInstance_ = runtimeInstance; }

  private:
    pavo::contacts::RecordRef find(int32_t recordID, pavo::contacts::ABRecordType type) const;

    std::shared_ptr<pavo::contacts::AddressBook> addressBook_;
    mutable PAVOABErrorSlot errorRef_;
    bool accessRefused_ = false;
    int listener_ = 0;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
