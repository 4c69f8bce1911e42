/*
 * Sends entries to the system log without keeping them, so the entry lookups give fixed answers.
 * The state that changes here is the listener array, which exists only while it holds at least one
 * listener. Adding and removing keep that array free of repeats, and reset hands the project to
 * its members.
 */
#include "project/MKProjectLog.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "project/SystemLog.h"

PAVO_OBJC_REGISTER(MKProjectLog)

void MKProjectLog::registerClass(pavo::objc::ClassBuilder<MKProjectLog> &b) {
    b.method("addEntry:message:type:dict:", &MKProjectLog::addEntry_message_type_dict)
        .method("entryWithRowID:", &MKProjectLog::entryWithRowID)
        .method("entriesIDForType:", &MKProjectLog::entriesIDForType)
        .method("entryTypeForID:", &MKProjectLog::entryTypeForID)
        .method("countEntriesforType:", &MKProjectLog::countEntriesforType)
        .method("removeEntryWithRowID:", &MKProjectLog::removeEntryWithRowID)
        .method("reset", &MKProjectLog::reset)
        .method("addDelegate:", &MKProjectLog::addDelegate)
        .method("removeDelegate:", &MKProjectLog::removeDelegate);
}

// A nil title or message is skipped on its own, so an entry with just one of them still gives one
// line. The dictionary is ignored.
void MKProjectLog::addEntry_message_type_dict(NSString *title, NSString *message, uint32_t type,
                                              NSDictionary *) {
    if (type == 0) return;
    if (title) pavo::project::systemLog(title->utf8());
    if (message) pavo::project::systemLog(message->utf8());
}

Ref<NSDictionary> MKProjectLog::entryWithRowID(int64_t) const {
    return NSDictionary::dictionary();
}

Ref<NSArray> MKProjectLog::entriesIDForType(uint32_t) const {
    return NSArray::array();
}

uint32_t MKProjectLog::entryTypeForID(int64_t) const {
    return 0xFFFFFFFFu;
}

uint32_t MKProjectLog::countEntriesforType(uint32_t) const {
    // With no store the count cannot be answered.
    return store_ ? 0 : 0xFFFFFFFFu;
}

void MKProjectLog::removeEntryWithRowID(int64_t) {}

void MKProjectLog::reset() {
    removeEntryWithRowID(0);
    if (!delegates_) return;
    // Over a copy: a listener may remove itself while it is told.
    std::vector<Ref<NSObject>> listeners = delegates_->objects();
    // Held for the whole loop, so the project stays alive even if a listener drops its own
    // reference.
    Ref<MKProject> owner = project();
    static const SEL clearSel("clearProject:");
    for (const Ref<NSObject> &listener : listeners)
        if (listener->respondsToSelector(clearSel))
            pavo::objc::send(listener.get(), clearSel, static_cast<NSObject *>(owner.get()));
}

void MKProjectLog::addDelegate(NSObject *listener) {
    if (!listener) return;
    if (!delegates_) delegates_ = NSMutableArray::array();
    // Compared by identity, so adding one object twice still tells it once, while two equal but
    // distinct objects are both kept.
    if (delegates_->indexOfObjectIdenticalTo(listener) == NSUInteger(NSNotFound))
        delegates_->addObject(listener);
}

void MKProjectLog::removeDelegate(NSObject *listener) {
    if (!delegates_) return;
    NSUInteger i = delegates_->indexOfObjectIdenticalTo(listener);
    if (i != NSUInteger(NSNotFound)) delegates_->removeObjectAtIndex(i);
    // Once the last listener leaves, delegates() gives nil and reset stops early. Dropping the
    // array during reset does not disturb its loop, which runs over the copy.
    if (delegates_->count() == 0) delegates_ = nullptr;
}
