// Per-object state beside the count, made on first need: the weak box,
// associated objects, dealloc hooks and key-value observations. Guarded by `lock`;
// nothing that can run foreign code (releases, hooks, deliveries) runs under it.
#pragma once

#include "platform/objc/NSObject.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace pavo::objc {

namespace kvo {
struct Observation;
}

struct Association {
    const void *key;
    Ref<NSObject> strong; // retain and copy policies
    Weak<NSObject> weak;  // the assign policy
};

struct ObjectSide {
    std::mutex lock;
    std::shared_ptr<WeakBox> weakBox;
    std::vector<Association> associations;
    std::vector<std::pair<uint64_t, NSObject::DeallocHook>> hooks;
    uint64_t nextHook = 1;
    // Observations registered on this object, in registration order.
    std::vector<std::shared_ptr<kvo::Observation>> observations;
    // Objects this one observes, so its teardown can remove its observations there.
    std::vector<Weak<NSObject>> observing;
    // observations.size(), readable without the lock for the setters' fast path.
    std::atomic<size_t> observationCount{0};
};

namespace kvo {
// Teardown step 3: drops every observation `observer` made.
void removeObservationsBy(NSObject *observer, ObjectSide *side);
} // namespace kvo

} // namespace pavo::objc
