#include "platform/objc/Selector.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace {
// The selector table: a documented process-wide singleton; entries are never removed,
// so the interned strings' addresses stay valid for the process.
struct SelectorTable {
    std::mutex lock;
    std::unordered_set<std::string> names;
};
SelectorTable &table() {
    static SelectorTable *t = new SelectorTable;
    return *t;
}
const std::string &emptyName() {
    static const std::string empty;
    return empty;
}
} // namespace

SEL::SEL(std::string_view name) {
    if (name.empty()) return;
    SelectorTable &t = table();
    std::lock_guard guard(t.lock);
    name_ = &*t.names.emplace(name).first;
}

const std::string &SEL::name() const {
    return name_ ? *name_ : emptyName();
}

size_t SEL::argumentCount() const {
    return std::count(name().begin(), name().end(), ':');
}
