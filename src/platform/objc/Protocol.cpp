/*
 * Keeps protocol records in a by-name table behind one lock. Records enter through registration,
 * and both lookups by name read the same table. Conformance is answered from the records' own
 * adoption lists, without touching the table.
 */
#include "platform/objc/Protocol.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <mutex>
#include <unordered_map>

PAVO_OBJC_REGISTER(Protocol)

namespace pavo::objc {

namespace {
// Protocol records by name: a documented process-wide singleton, like the class registry.
struct ProtocolRegistry {
    std::mutex lock;
    std::unordered_map<std::string, Protocol *> byName;
};
ProtocolRegistry &protocols() {
    // Built on first use, because registrars in other source files may call in during static
    // initialisation.
    static ProtocolRegistry *r = new ProtocolRegistry;
    return *r;
}
} // namespace

// Searches depth-first by identity: if A adopts B and B adopts C, A reaches C through B. Visited
// records are not tracked, so adoption must have no cycles.
bool ProtocolRecord::conformsTo(const ProtocolRecord *other) const {
    if (other == this) return true;
    for (const ProtocolRecord *p : protocols_)
        if (p->conformsTo(other)) return true;
    return false;
}

Ref<NSString> ProtocolRecord::description() const {
    return NSString::stringWithUTF8String(("<Protocol " + name_ + ">").c_str());
}

Protocol *registerProtocolRecord(ProtocolRecord *record) {
    ProtocolRegistry &r = protocols();
    std::lock_guard guard(r.lock);
    // emplace keeps an existing entry, so the first record under a name wins and later callers get
    // that one.
    return r.byName.emplace(record->name(), record).first->second;
}

Protocol *protocolNamed(std::string_view name) {
    ProtocolRegistry &r = protocols();
    std::lock_guard guard(r.lock);
    auto it = r.byName.find(std::string(name));
    return it == r.byName.end() ? nullptr : it->second;
}

} // namespace pavo::objc

Protocol *NSProtocolFromString(NSString *name) {
    return name ? pavo::objc::protocolNamed(name->UTF8String()) : nullptr;
}
