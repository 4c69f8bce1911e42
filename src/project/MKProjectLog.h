// Problems native code meets while a project runs. An entry goes to the system
// log only; nothing is stored, so the query side answers as for an empty log.
#pragma once

#include "project/MKProjectComponent.h"

#include <functional>

class MKProjectLog : public MKProjectComponent {
    PAVO_OBJC_CLASS(MKProjectLog, MKProjectComponent)
  public:
    MKProjectLog() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectLog> &b);

    // Type 0 is not logged; otherwise the title, then the message, one line each.
    void addEntry_message_type_dict(NSString *title, NSString *message, uint32_t type, NSDictionary *dict);
    Ref<NSDictionary> entryWithRowID(int64_t rowID) const;
    Ref<NSArray> entriesIDForType(uint32_t type) const;
    uint32_t entryTypeForID(int64_t rowID) const;
    uint32_t countEntriesforType(uint32_t type) const;
    void removeEntryWithRowID(int64_t rowID);
    // Tells every listener `clearProject:` with the project.
    void reset();
    void addDelegate(NSObject *listener);
    void removeDelegate(NSObject *listener);
    NSArray *delegates() const { return delegates_.get(); }

    using ErrorBlock = std::function<void(NSString *)>;
    const ErrorBlock &onError() const { return onError_; }
    void setOnError(ErrorBlock block) { onError_ = std::move(block); }
    BOOL disableDelegates() const { return disableDelegates_; }
    void setDisableDelegates(BOOL on) { disableDelegates_ = on; }
    BOOL disableOnError() const { return disableOnError_; }
    void setDisableOnError(BOOL on) { disableOnError_ = on; }

  private:
    // The log has no store of its own in this system.
    sqlite3 *store_ = nullptr;
    Ref<NSMutableArray> delegates_; // made on first add, dropped when empty
    bool disableDelegates_ = false;
    bool disableOnError_ = false;
    ErrorBlock onError_;
};
