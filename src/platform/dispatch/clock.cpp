/*
 * Picks the clock that now() reads, and moves the virtual one. Until useVirtualClock() has run,
 * clock() answers the steady clock; afterwards it answers one static VirtualClock. Moving that
 * clock wakes the listeners registered with it, which then re-check their deadlines.
 */
#include "platform/dispatch/clock.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace pavo::dispatch {

namespace {
MonotonicClock g_monotonic;
// The installed virtual clock; set once and never removed.
std::atomic<VirtualClock *> g_virtual{nullptr};
} // namespace

Nanos VirtualClock::now() const {
    std::lock_guard lk(const_cast<std::mutex &>(m_));
    return Nanos(t_);
}

void VirtualClock::set(Nanos t) {
    std::vector<std::shared_ptr<ClockListener>> wake;
    {
        std::lock_guard lk(m_);
        if (t.count() <= t_) return;
        t_ = t.count();
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            if (auto l = it->lock()) {
                wake.push_back(std::move(l));
                ++it;
            } else {
                // An expired listener is dropped here, so the list is pruned as the clock moves.
                it = listeners_.erase(it);
            }
        }
    }
    // Called without our lock: a listener takes its own lock to wake its waiters.
    for (auto &l : wake)
        l->clockMoved();
}

void VirtualClock::addListener(std::weak_ptr<ClockListener> listener) {
    std::lock_guard lk(m_);
    listeners_.push_back(std::move(listener));
}

Clock &clock() {
    if (auto *v = g_virtual.load(std::memory_order_acquire)) return *v;
    return g_monotonic;
}

Nanos now() {
    return clock().now();
}

VirtualClock &useVirtualClock() {
    static VirtualClock instance;
    // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
    // a constructed clock.
    g_virtual.store(&instance, std::memory_order_release);
    return instance;
}

VirtualClock *virtualClock() {
    return g_virtual.load(std::memory_order_acquire);
}

Nanos fromSeconds(double seconds) {
    if (!(seconds > 0)) return Nanos(0); // negative and NaN intervals mean "now"
    double ns = seconds * 1e9;
    // 1e10 seconds is 1e19 ns, past the cap of about 4.6e18, and so becomes the cap.
    if (ns >= static_cast<double>(std::numeric_limits<int64_t>::max() / 2))
        return Nanos(std::numeric_limits<int64_t>::max() / 2);
    return Nanos(static_cast<int64_t>(std::llround(ns)));
}

} // namespace pavo::dispatch
