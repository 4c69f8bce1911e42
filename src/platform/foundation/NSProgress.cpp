/*
 * Keeps a total and a completed count under a lock and derives the fraction from them. Both
 * setters go through setCounts(), which wraps the change in key-value notifications for the counts
 * and the fraction.
 */
#include "platform/foundation/NSProgress.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSProgress)

void NSProgress::registerClass(pavo::objc::ClassBuilder<NSProgress> &b) {
    b.property("totalUnitCount", &NSProgress::totalUnitCount, &NSProgress::setTotalUnitCount)
        .property("completedUnitCount", &NSProgress::completedUnitCount, &NSProgress::setCompletedUnitCount)
        .readonlyProperty("fractionCompleted", &NSProgress::fractionCompleted)
        .readonlyProperty("isIndeterminate", &NSProgress::isIndeterminate)
        .classMethod("progressWithTotalUnitCount:", &NSProgress::progressWithTotalUnitCount);
}

Ref<NSProgress> NSProgress::progressWithTotalUnitCount(int64_t total) {
    Ref<NSProgress> p = alloc();
    p->init();
    // Written directly, since no other thread or observer can know the new object yet.
    p->total_ = total;
    return p;
}

int64_t NSProgress::totalUnitCount() const {
    std::lock_guard lock(m_);
    return total_;
}

int64_t NSProgress::completedUnitCount() const {
    std::lock_guard lock(m_);
    return completed_;
}

double NSProgress::fractionCompleted() const {
    std::lock_guard lock(m_);
    // A total of zero or less gives 0 and avoids the division; 3 of 4 gives 0.75. Nothing clamps
    // the result, so 5 of 4 gives 1.25.
    return total_ > 0 ? double(completed_) / double(total_) : 0;
}

BOOL NSProgress::isIndeterminate() const {
    std::lock_guard lock(m_);
    return total_ <= 0;
}

void NSProgress::setTotalUnitCount(int64_t total) {
    setCounts(total, completedUnitCount());
}

void NSProgress::setCompletedUnitCount(int64_t completed) {
    setCounts(totalUnitCount(), completed);
}

// The fraction is derived: its observers hear of every change of a count
// that moves it, after the count has changed.
void NSProgress::setCounts(int64_t total, int64_t completed) {
    // Asked once, so that every "will" call gets its "did" even if observers come or go meanwhile.
    const bool notify = hasObservers();
    const bool totalChanged = total != totalUnitCount(), completedChanged = completed != completedUnitCount();
    if (notify && totalChanged) willChangeValueForKey("totalUnitCount"_ns);
    if (notify && completedChanged) willChangeValueForKey("completedUnitCount"_ns);
    if (notify) willChangeValueForKey("fractionCompleted"_ns);
    {
        // The lock covers just the assignment. Observers run outside it, so they can call the
        // getters, which take the same lock.
        std::lock_guard lock(m_);
        total_ = total;
        completed_ = completed;
    }
    if (notify) {
        didChangeValueForKey("fractionCompleted"_ns);
        if (completedChanged) didChangeValueForKey("completedUnitCount"_ns);
        if (totalChanged) didChangeValueForKey("totalUnitCount"_ns);
    }
}
