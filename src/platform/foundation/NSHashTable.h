// A set whose members may be held weakly: a member that goes away leaves the
// table on its own (it is no longer counted, found or listed). Members compare
// with isEqual:/hash, or by address with the object-pointer personality; a
// member's hash is taken when it is added, so a weak member can be matched
// without touching it once it is gone.
#pragma once

#include "platform/objc/NSObject.h"

#include <vector>

enum NSPointerFunctionsOptions : NSUInteger {
    NSPointerFunctionsStrongMemory = 0,
    NSPointerFunctionsWeakMemory = 5,
    NSPointerFunctionsObjectPersonality = 0,
    NSPointerFunctionsObjectPointerPersonality = 1 << 9,
};
using NSHashTableOptions = NSUInteger;
inline constexpr NSHashTableOptions NSHashTableStrongMemory = NSPointerFunctionsStrongMemory;
inline constexpr NSHashTableOptions NSHashTableWeakMemory = NSPointerFunctionsWeakMemory;
inline constexpr NSHashTableOptions NSHashTableObjectPointerPersonality =
    NSPointerFunctionsObjectPointerPersonality;

namespace pavo::foundation {
// One slot of a weak-capable table: strong or weak, with the hash at insertion.
struct PointerSlot {
    Ref<NSObject> strong;
    Weak<NSObject> weak;
    NSUInteger hash = 0;
    bool isWeak = false;

    PointerSlot() = default;
    PointerSlot(NSObject *object, bool weakly, bool byAddress);
    Ref<NSObject> get() const { return isWeak ? weak.lock() : strong; }
    bool alive() const { return !isWeak || !weak.expired(); }
    // Whether the slot holds `object` (by address or by isEqual:).
    bool matches(const NSObject *object, NSUInteger objectHash, bool byAddress) const;
};
NSUInteger slotHash(const NSObject *object, bool byAddress);
} // namespace pavo::foundation

class NSHashTable : public NSObject {
    PAVO_OBJC_CLASS(NSHashTable, NSObject)
  public:
    NSHashTable() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSHashTable> &b);

    static Ref<NSHashTable> hashTableWithOptions(NSUInteger options);
    static Ref<NSHashTable> weakObjectsHashTable();
    Ref<NSHashTable> initWithOptions_capacity(NSUInteger options, NSUInteger capacity);

    // Live members only.
    NSUInteger count() const;
    // A nil object is ignored, as on the platform.
    void addObject(NSObject *object);
    void removeObject(NSObject *object);
    void removeAllObjects() { slots_.clear(); }
    BOOL containsObject(NSObject *object) const { return member(object) != nullptr; }
    Ref<NSObject> member(NSObject *object) const;
    Ref<NSObject> anyObject() const;
    Ref<NSArray> allObjects() const;

  private:
    void prune() const;
    bool weak_ = false;
    bool byAddress_ = false;
    mutable std::vector<pavo::foundation::PointerSlot> slots_;
};
