/*
 * Entries live in a vector in insertion order, and a dictionary of more than eight entries also
 * keeps a multimap from key hash to vector position. Lookups go through find, which scans the
 * small vectors and uses the index for the larger ones. put and erase call find first and must
 * leave vector and index in step, since a stale position would answer with the wrong entry. The
 * listing, comparing and sorting methods walk the vector, so their results follow insertion order
 * unless a comparator reorders them.
 */
#include "platform/foundation/NSDictionary.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <algorithm>
#include <memory>

PAVO_OBJC_REGISTER(NSDictionary)

namespace {
// Up to this many entries a scan finds a key faster than the hash index, and
// the dictionary keeps no index at all (most parsed records are this small).
constexpr size_t kScannedEntries = 8;
} // namespace

// The value is tested before the key, so a pair with both nil raises the message about the object.
void NSDictionary::check(const NSObject *key, const NSObject *value, const char *method) {
    if (!value)
        NSException::raise(NSInvalidArgumentException,
                           pavo::objc::format("*** -[%s]: object cannot be nil (key: %s)", method,
                                              pavo::objc::describe(key).c_str()));
    if (!key)
        NSException::raise(NSInvalidArgumentException,
                           pavo::objc::format("*** -[%s]: key cannot be nil", method));
}

// Gives the position in entries_, or -1 for a nil or absent key. The size test has to come before
// index_ is used, because index_ is null for eight entries or fewer.
ptrdiff_t NSDictionary::find(const NSObject *key) const {
    if (!key) return -1;
    if (entries_.size() <= kScannedEntries) {
        // Parsed records share their key objects, so identity answers first.
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first.get() == key || entries_[i].first->isEqual(key)) return ptrdiff_t(i);
        return -1;
    }
    // Different keys may share a hash, so each candidate is confirmed with isEqual. This relies on
    // equal keys having equal hashes; otherwise a key found by the scan would be missed once the
    // index takes over.
    auto [first, last] = index_->equal_range(key->hash());
    for (auto it = first; it != last; ++it)
        if (entries_[it->second].first->isEqual(key)) return ptrdiff_t(it->second);
    return -1;
}

// Replaces the value of a key already present, keeping its place and its stored key object, or
// appends a new entry. The key must not be nil, as it is copied without a test.
void NSDictionary::put(NSObject *key, NSObject *value) {
    ptrdiff_t at = find(key);
    if (at >= 0) {
        // The old value is held until the return, so it is released only when the slot already
        // contains the new one.
        Ref<NSObject> old = std::exchange(entries_[size_t(at)].second, Ref<NSObject>(value));
        return;
    }
    // The copy keeps later changes to a caller's mutable key from altering the hash under which
    // the entry is filed.
    Ref<NSObject> copied = key->copy();
    entries_.emplace_back(std::move(copied), Ref<NSObject>(value));
    // The ninth entry builds the index over all nine; the tenth and later ones only add their own
    // position, so entry ten is filed as position 9.
    if (entries_.size() == kScannedEntries + 1)
        rebuildIndex();
    else if (entries_.size() > kScannedEntries)
        index_->emplace(entries_.back().first->hash(), entries_.size() - 1);
}

void NSDictionary::erase(const NSObject *key) {
    ptrdiff_t at = find(key);
    if (at < 0) return;
    // Moving the pair out delays the release of its key and value until vector and index agree
    // again.
    Entry old = std::move(entries_[size_t(at)]);
    entries_.erase(entries_.begin() + at);
    // Erasing shifts every later entry down by one, which makes their indexed positions wrong, so
    // the whole index is rebuilt. Going from nine entries to eight drops it.
    rebuildIndex();
}

void NSDictionary::rebuildIndex() {
    if (entries_.size() <= kScannedEntries) {
        index_.reset();
        return;
    }
    if (!index_)
        index_ = std::make_unique<std::unordered_multimap<NSUInteger, size_t>>();
    else
        index_->clear();
    for (size_t i = 0; i < entries_.size(); ++i)
        index_->emplace(entries_[i].first->hash(), i);
}

Ref<NSDictionary> NSDictionary::dictionary() {
    return alloc();
}

Ref<NSDictionary>
NSDictionary::dictionaryWithPairs(std::initializer_list<std::pair<NSObject *, NSObject *>> pairs) {
    // All pairs are checked before anything is allocated or stored. If a key occurs twice, the
    // later value wins in the earlier place.
    for (auto &[k, v] : pairs)
        check(k, v, "NSDictionary dictionaryWithPairs:");
    Ref<NSDictionary> d = alloc();
    for (auto &[k, v] : pairs)
        d->put(k, v);
    return d;
}

// Copies the references, not the keys and values themselves. The index can be copied as it is
// because positions in the copied vector are the same. A nil source gives an empty dictionary.
Ref<NSDictionary> NSDictionary::dictionaryWithDictionary(NSDictionary *other) {
    Ref<NSDictionary> d = alloc();
    if (other) {
        d->entries_ = other->entries_;
        if (other->index_)
            d->index_ = std::make_unique<std::unordered_multimap<NSUInteger, size_t>>(*other->index_);
    }
    return d;
}

// A nil array counts as empty, so two nil arrays give an empty dictionary, while nil against a
// filled array raises.
Ref<NSDictionary> NSDictionary::dictionaryWithObjects_forKeys(NSArray *objects, NSArray *keys) {
    NSUInteger n = objects ? objects->count() : 0;
    if (n != (keys ? keys->count() : 0))
        NSException::raise(
            NSInvalidArgumentException,
            "*** -[NSDictionary initWithObjects:forKeys:]: count of objects differs from count of keys");
    Ref<NSDictionary> d = alloc();
    for (NSUInteger i = 0; i < n; ++i)
        d->put(keys->objectAtIndex(i), objects->objectAtIndex(i));
    return d;
}

// Distinctness is the caller's duty. A repeated key would stay as two entries and count twice,
// since put is bypassed.
Ref<NSDictionary> NSDictionary::dictionaryWithDistinctEntries(std::vector<Entry> entries) {
    Ref<NSDictionary> d = alloc();
    d->entries_ = std::move(entries);
    d->rebuildIndex();
    return d;
}

// The pointer is borrowed: the dictionary's own reference keeps the object alive, so a caller that
// outlasts the entry must retain it.
NSObject *NSDictionary::objectForKey(const NSObject *key) const {
    ptrdiff_t at = find(key);
    return at < 0 ? nullptr : entries_[size_t(at)].second.get();
}

Ref<NSArray> NSDictionary::allKeys() const {
    std::vector<Ref<NSObject>> keys;
    for (auto &e : entries_)
        keys.push_back(e.first);
    return NSArray::arrayWithVector(std::move(keys));
}

Ref<NSArray> NSDictionary::allValues() const {
    std::vector<Ref<NSObject>> values;
    for (auto &e : entries_)
        values.push_back(e.second);
    return NSArray::arrayWithVector(std::move(values));
}

// With equal counts and distinct keys, finding each of this side's keys on the other side is
// enough; order plays no part.
BOOL NSDictionary::isEqualToDictionary(const NSDictionary *other) const {
    if (!other || other->count() != count()) return NO;
    for (auto &[k, v] : entries_) {
        NSObject *o = other->objectForKey(k.get());
        if (!o || !o->isEqual(v.get())) return NO;
    }
    return YES;
}

BOOL NSDictionary::isEqual(const NSObject *other) const {
    return isEqualToDictionary(dynamic_cast<const NSDictionary *>(other));
}

// Only the first '@' is removed, so "@count" asks NSObject for "count", while "count" looks up an
// entry of that name.
Ref<NSObject> NSDictionary::valueForKey(NSString *key) {
    if (key && key->utf8().starts_with("@"))
        return NSObject::valueForKey(NSString::fromUTF8(key->utf8().substr(1)));
    return Ref<NSObject>(objectForKey(key));
}

Ref<NSString> NSDictionary::description() const {
    std::string text = "{";
    for (auto &[k, v] : entries_)
        text += "\n    " + pavo::objc::describe(k.get()) + " = " + pavo::objc::describe(v.get()) + ";";
    text += entries_.empty() ? "}" : "\n}";
    return NSString::fromUTF8(text);
}

// Shares this object instead of duplicating it, which is right only while its entries do not
// change.
Ref<NSObject> NSDictionary::copy() const {
    return Ref<NSObject>(const_cast<NSDictionary *>(this));
}

Ref<NSObject> NSDictionary::mutableCopy() const {
    return NSMutableDictionary::dictionaryWithDictionary(const_cast<NSDictionary *>(this));
}

Ref<NSArray> NSDictionary::allKeysForObject(NSObject *object) const {
    std::vector<Ref<NSObject>> keys;
    for (auto &[k, v] : entries_)
        if (object && v->isEqual(object)) keys.push_back(k);
    return NSArray::arrayWithVector(std::move(keys));
}

// The result has one element per requested key, in the order of keys. A nil marker is accepted as
// long as no key is missing, and raises at the first one that is.
Ref<NSArray> NSDictionary::objectsForKeys_notFoundMarker(NSArray *keys, NSObject *marker) const {
    std::vector<Ref<NSObject>> values;
    if (keys)
        for (auto &k : *keys) {
            NSObject *v = objectForKey(k.get());
            if (!v && !marker)
                NSException::raise(
                    NSInvalidArgumentException,
                    "*** -[NSDictionary objectsForKeys:notFoundMarker:]: marker cannot be nil");
            values.emplace_back(v ? v : marker);
        }
    return NSArray::arrayWithVector(std::move(values));
}

// stop is tested before each call, so the entry whose block sets it is the last one visited. The
// snapshot's references also keep each key and value alive during the block.
void NSDictionary::enumerateKeysAndObjectsUsingBlock(
    const std::function<void(NSObject *key, NSObject *object, BOOL *stop)> &block) const {
    std::vector<Entry> snapshot = entries_; // the block may change a mutable dictionary
    BOOL stop = NO;
    for (size_t i = 0; i < snapshot.size() && !stop; ++i)
        block(snapshot[i].first.get(), snapshot[i].second.get(), &stop);
}

Ref<NSArray> NSDictionary::keysSortedByValueUsingComparator(const NSComparator &comparator) const {
    std::vector<Entry> sorted = entries_;
    // Only NSOrderedAscending counts as "less", which gives the strict ordering the sort needs.
    // Entries with equal values keep insertion order, and without a comparator all of them do.
    if (comparator)
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Entry &a, const Entry &b) {
            return comparator(a.second.get(), b.second.get()) == NSOrderedAscending;
        });
    std::vector<Ref<NSObject>> keys;
    for (auto &e : sorted)
        keys.push_back(e.first);
    return NSArray::arrayWithVector(std::move(keys));
}

void NSDictionary::registerClass(pavo::objc::ClassBuilder<NSDictionary> &b) {
    b.method("count", &NSDictionary::count)
        .method("objectForKey:", &NSDictionary::objectForKey)
        .method("allKeys", &NSDictionary::allKeys)
        .method("allValues", &NSDictionary::allValues)
        .method("isEqualToDictionary:", &NSDictionary::isEqualToDictionary)
        .method("allKeysForObject:", &NSDictionary::allKeysForObject)
        .method("objectsForKeys:notFoundMarker:", &NSDictionary::objectsForKeys_notFoundMarker)
        .classMethod("dictionary", &NSDictionary::dictionary)
        .classMethod("dictionaryWithDictionary:", &NSDictionary::dictionaryWithDictionary);
}
