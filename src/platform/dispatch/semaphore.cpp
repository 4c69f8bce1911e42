/*
 * Builds counting semaphores and groups on a WaitPoint, whose mutex guards the counters and whose
 * condition variable wakes the waiters. Bounded waits first register it with the virtual clock, if
 * there is one, so that moving time wakes them. A group counts enter() against leave() and submits
 * its stored notify blocks when the count falls to zero.
 */
#include "platform/dispatch/semaphore.h"

namespace pavo::dispatch {

void WaitPoint::clockMoved() {
    std::lock_guard lk(m);
    cv.notify_all();
}

void WaitPoint::listenIfVirtual() {
    if (VirtualClock *vc = virtualClock())
        std::call_once(listening_, [&] { vc->addListener(weak_from_this()); });
}

std::shared_ptr<Semaphore> Semaphore::create(long value) {
    if (value < 0) return nullptr;
    return std::shared_ptr<Semaphore>(new Semaphore(value));
}

bool Semaphore::signal() {
    std::lock_guard lk(point_->m);
    ++value_;
    point_->cv.notify_one();
    return waiters_ > 0;
}

bool Semaphore::wait(Nanos deadline, bool forever) {
    if (!forever) point_->listenIfVirtual();
    std::unique_lock lk(point_->m);
    ++waiters_;
    bool ok = point_->wait(lk, deadline, forever, [&] { return value_ > 0; });
    --waiters_;
    // Still under the lock, so no other waiter can take the count this one just saw.
    if (ok) --value_;
    return ok;
}

std::shared_ptr<Group> Group::create() {
    return std::shared_ptr<Group>(new Group());
}

void Group::enter() {
    std::lock_guard lk(point_->m);
    ++count_;
}

void Group::leave() {
    std::vector<std::pair<QueuePtr, Block>> ready;
    {
        std::lock_guard lk(point_->m);
        if (count_ == 0) return;
        if (--count_ > 0) return;
        ready.swap(notifies_);
        point_->cv.notify_all();
    }
    for (auto &[q, b] : ready)
        q->async(std::move(b));
}

void Group::async(const QueuePtr &queue, Block block) {
    if (!queue || !block) return;
    // Entered before submission, so a wait() right after async() already counts the block.
    enter();
    struct Leave {
        std::shared_ptr<Group> g;
        ~Leave() { g->leave(); }
    };
    queue->async([self = shared_from_this(), b = std::move(block)]() mutable {
        Leave l{self}; // leaves even when the block throws
        b();
    });
}

void Group::notify(const QueuePtr &queue, Block block) {
    if (!queue || !block) return;
    {
        std::lock_guard lk(point_->m);
        // Tested under the lock leave() uses, so the block is either stored before the count
        // reaches zero or submitted below.
        if (count_ > 0) {
            notifies_.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool Group::wait(Nanos deadline, bool forever) {
    if (!forever) point_->listenIfVirtual();
    std::unique_lock lk(point_->m);
    return point_->wait(lk, deadline, forever, [&] { return count_ == 0; });
}

} // namespace pavo::dispatch
