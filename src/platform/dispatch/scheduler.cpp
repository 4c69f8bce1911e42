/*
 * Holds timed entries in a map by id, with two ordered sets over them, by deadline and by window
 * end, under one mutex. add() files an entry and wakes the timer thread, which sleeps until the
 * earliest window end and then calls fireDue(); on the virtual clock advanceTo() sets the time and
 * calls it instead. fireDue() collects due entries under the lock, refiles repeating ones and
 * calls the fire blocks after unlocking, so these may use the scheduler themselves.
 */
#include "platform/dispatch/scheduler.h"

#include <vector>

namespace pavo::dispatch {

Scheduler &Scheduler::shared() {
    static Scheduler instance;
    return instance;
}

Scheduler::~Scheduler() {
    {
        std::lock_guard lk(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The set keys are built before the entry is moved away. All three containers must hold the same
// ids, since fireDue() looks up an id from a set without checking that it is found.
void Scheduler::insertLocked(uint64_t id, Entry e) {
    byDeadline_.insert({e.deadline, id});
    byWake_.insert({e.deadline + e.leeway, id});
    entries_.emplace(id, std::move(e));
}

void Scheduler::eraseLocked(std::map<uint64_t, Entry>::iterator it) {
    byDeadline_.erase({it->second.deadline, it->first});
    byWake_.erase({it->second.deadline + it->second.leeway, it->first});
    entries_.erase(it);
}

void Scheduler::startThreadLocked() {
    if (!thread_.joinable() && !clock().isVirtual()) thread_ = std::thread([this] { threadMain(); });
}

uint64_t Scheduler::add(Nanos deadline, Nanos interval, Nanos leeway, Fire fire) {
    if (interval < Nanos(0)) interval = Nanos(0);
    if (leeway < Nanos(0)) leeway = Nanos(0);
    uint64_t id;
    {
        std::lock_guard lk(m_);
        id = nextId_++;
        insertLocked(id, Entry{deadline, interval, leeway, std::make_shared<Fire>(std::move(fire))});
        startThreadLocked();
    }
    // Never fires here: the caller may hold locks the fire block takes. On the
    // virtual clock what is already due goes at the next runUntilIdle or advance.
    cv_.notify_all();
    return id;
}

bool Scheduler::cancel(uint64_t id) {
    std::lock_guard lk(m_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    eraseLocked(it);
    return true;
}

size_t Scheduler::fireDue() {
    std::vector<std::pair<std::shared_ptr<Fire>, uint64_t>> due;
    {
        std::lock_guard lk(m_);
        Nanos t = now();
        if (byWake_.empty() || byWake_.begin()->first > t) return 0;
        // One window ended: everything whose deadline passed goes with it.
        while (!byDeadline_.empty() && byDeadline_.begin()->first <= t) {
            auto it = entries_.find(byDeadline_.begin()->second);
            // Only the fire pointer is really moved out; the durations stay readable, and
            // eraseLocked() needs them to rebuild both keys.
            Entry e = std::move(it->second);
            uint64_t id = it->first;
            eraseLocked(it);
            uint64_t count = 1;
            if (e.interval > Nanos(0)) {
                // Missed intervals fold into one firing; the schedule keeps its phase.
                count = static_cast<uint64_t>((t - e.deadline) / e.interval) + 1;
                Entry next = e;
                next.deadline = e.deadline + e.interval * static_cast<int64_t>(count);
                insertLocked(id, std::move(next));
            }
            due.emplace_back(std::move(e.fire), count);
        }
    }
    // The shared pointer keeps the callable alive even if cancel() drops the refiled entry
    // meanwhile.
    for (auto &[fire, count] : due)
        (*fire)(count);
    return due.size();
}

std::optional<Nanos> Scheduler::nextWake() const {
    std::lock_guard lk(m_);
    if (byWake_.empty()) return std::nullopt;
    return byWake_.begin()->first;
}

size_t Scheduler::pendingCount() const {
    std::lock_guard lk(m_);
    return entries_.size();
}

void Scheduler::cancelAll() {
    std::map<uint64_t, Entry> dropped; // released outside the lock: fire blocks may own anything
    {
        std::lock_guard lk(m_);
        dropped.swap(entries_);
        byDeadline_.clear();
        byWake_.clear();
    }
}

void Scheduler::advanceTo(Nanos target, const std::function<void()> &afterStep) {
    VirtualClock *vc = virtualClock();
    if (!vc) return;
    for (;;) {
        // Read afresh each turn, because afterStep may add or cancel entries whose windows end
        // before the target.
        auto wake = nextWake();
        if (!wake || *wake > target) break;
        vc->set(*wake);
        fireDue();
        if (afterStep) afterStep();
    }
    vc->set(target);
    if (afterStep) afterStep();
}

void Scheduler::threadMain() {
    std::unique_lock lk(m_);
    while (!stopping_) {
        if (clock().isVirtual()) {
            // The virtual clock took over; the caller of advanceTo fires from now on.
            cv_.wait(lk, [&] { return stopping_; });
            break;
        }
        if (byWake_.empty()) {
            cv_.wait(lk);
            continue;
        }
        Nanos wake = byWake_.begin()->first;
        if (wake > now()) {
            auto until = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(wake));
            // A new entry notifies cv_ and ends this sleep early, so an earlier window end is
            // picked up on the next turn.
            cv_.wait_until(lk, until);
            continue;
        }
        // fireDue() locks m_ itself, so calling it with the lock held would deadlock.
        lk.unlock();
        fireDue();
        lk.lock();
    }
}

} // namespace pavo::dispatch
