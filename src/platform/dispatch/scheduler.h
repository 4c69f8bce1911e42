// Timed work: every dispatch_after, timer source, run-loop timer and delayed
// perform is an entry here, due at a deadline on the process clock.
//
// An entry may fire anywhere in [deadline, deadline + leeway]. The scheduler
// wakes at the earliest end of such a window and then fires every entry whose
// deadline has passed, so timers with leeway coalesce into fewer wake-ups.
// Firing only hands work to a queue; it never runs the work itself.
//
// On the real clock one timer thread does the waking. On the virtual clock
// there is no thread: advanceTo() walks time forward from window to window on
// the caller's thread, and RunLoop::runUntilIdle fires entries already due.
#pragma once

#include "platform/dispatch/block.h"
#include "platform/dispatch/clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace pavo::dispatch {

class Scheduler {
  public:
    // Called with the number of intervals that passed since the last firing (1 unless late).
    using Fire = UniqueFunction<void(uint64_t)>;

    static Scheduler &shared();
    ~Scheduler();

    // interval 0 makes a one-shot entry. Answers an id for cancel(); never 0.
    uint64_t add(Nanos deadline, Nanos interval, Nanos leeway, Fire fire);
    // Answers whether the entry was still pending.
    bool cancel(uint64_t id);
    // Fires what is due at the current time; answers how many entries fired.
    size_t fireDue();
    // The earliest end of a firing window, if anything is pending.
    std::optional<Nanos> nextWake() const;
    size_t pendingCount() const;
    // Drops every pending entry (tests call it between cases).
    void cancelAll();

    // Virtual clock only: moves the clock to `target` one firing window at a
    // time, calling `afterStep` after each window's entries fired so that the
    // work they queued runs before time moves on.
    void advanceTo(Nanos target, const std::function<void()> &afterStep);

  private:
    struct Entry {
        Nanos deadline;
        Nanos interval; // 0 for one-shot
        Nanos leeway;
        std::shared_ptr<Fire> fire;
    };
    using Key = std::pair<Nanos, uint64_t>;

    Scheduler() = default;
    void insertLocked(uint64_t id, Entry e);
    void eraseLocked(std::map<uint64_t, Entry>::iterator it);
    void startThreadLocked();
    void threadMain();

    mutable std::mutex m_;
    std::condition_variable cv_; // wakes the timer thread on new entries
    std::map<uint64_t, Entry> entries_;
    std::set<Key> byDeadline_; // (deadline, id)
    std::set<Key> byWake_;     // (deadline + leeway, id)
    uint64_t nextId_ = 1;
    std::thread thread_; // started on the first entry under the real clock
    bool stopping_ = false;
};

} // namespace pavo::dispatch
