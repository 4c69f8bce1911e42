/*
 * Runs a handler on a queue when a scheduler entry fires, counting firings instead of queuing a
 * block for each. Once a schedule exists and the suspend count is zero, setTimer or resume arms
 * the entry. The scheduler then calls fired, which adds to pendingData_ and keeps at most one
 * deliver waiting; deliver moves the total into currentData_ and calls the handler. m_ guards the
 * mutable state, and blocks are queued or called after it is released.
 */
#include "platform/dispatch/source.h"

#include "platform/dispatch/scheduler.h"

namespace pavo::dispatch {

std::shared_ptr<TimerSource> TimerSource::create(QueuePtr queue) {
    if (!queue) queue = DispatchQueue::global();
    return std::shared_ptr<TimerSource>(new TimerSource(std::move(queue)));
}

TimerSource::~TimerSource() {
    if (timerId_) Scheduler::shared().cancel(timerId_);
}

void TimerSource::armLocked() {
    if (timerId_ || cancelled_ || suspendCount_ > 0 || !scheduled_) return;
    auto self = shared_from_this();
    // The entry holds the source strongly while armed, as a resumed source lives until cancelled.
    timerId_ =
        Scheduler::shared().add(start_, interval_, leeway_, [self](uint64_t count) { self->fired(count); });
}

void TimerSource::disarmLocked() {
    if (!timerId_) return;
    Scheduler::shared().cancel(timerId_);
    timerId_ = 0;
}

void TimerSource::setTimer(Nanos start, Nanos interval, Nanos leeway) {
    std::lock_guard lk(m_);
    if (cancelled_) return;
    start_ = start;
    interval_ = interval > Nanos(0) ? interval : Nanos(0);
    leeway_ = leeway > Nanos(0) ? leeway : Nanos(0);
    scheduled_ = true;
    pendingData_ = 0;
    // armLocked does nothing while timerId_ is set, so the old entry has to go first. A delivery
    // already queued for the old schedule finds pendingData_ at zero and returns.
    disarmLocked();
    armLocked();
}

void TimerSource::setEventHandler(Block handler) {
    std::lock_guard lk(m_);
    handler_ = handler ? std::make_shared<Block>(std::move(handler)) : nullptr;
}

void TimerSource::setCancelHandler(Block handler) {
    std::lock_guard lk(m_);
    cancelHandler_ = std::move(handler);
}

void TimerSource::resume() {
    bool deliverNow = false;
    {
        std::lock_guard lk(m_);
        // Suspensions nest: a new source suspended twice stands at 3 and needs three resumes.
        // Further resumes leave the count at zero.
        if (suspendCount_ > 0) --suspendCount_;
        armLocked();
        // Firings held back while suspended are delivered on resume.
        if (suspendCount_ == 0 && !cancelled_ && pendingData_ > 0 && !deliveryQueued_) {
            deliveryQueued_ = true;
            deliverNow = true;
        }
    }
    if (deliverNow) queue_->async([self = shared_from_this()] { self->deliver(); });
}

void TimerSource::suspend() {
    std::lock_guard lk(m_);
    ++suspendCount_;
    disarmLocked();
}

void TimerSource::cancel() {
    Block onCancel;
    {
        std::lock_guard lk(m_);
        if (cancelled_) return;
        cancelled_ = true;
        disarmLocked();
        handler_.reset();
        onCancel = std::move(cancelHandler_);
    }
    // Queued behind any delivery already on the queue, so it runs after the last event.
    if (onCancel) queue_->async(std::move(onCancel));
}

bool TimerSource::isCancelled() const {
    std::lock_guard lk(m_);
    return cancelled_;
}

uint64_t TimerSource::data() const {
    std::lock_guard lk(m_);
    return currentData_;
}

void TimerSource::fired(uint64_t count) {
    {
        std::lock_guard lk(m_);
        if (cancelled_) return;
        if (interval_ == Nanos(0)) timerId_ = 0; // one-shot entries leave the scheduler when they fire
        pendingData_ += count;
        if (deliveryQueued_) return; // firings while a delivery waits fold into it
        deliveryQueued_ = true;
    }
    queue_->async([self = shared_from_this()] { self->deliver(); });
}

void TimerSource::deliver() {
    std::shared_ptr<Block> handler;
    {
        std::lock_guard lk(m_);
        deliveryQueued_ = false;
        // The state may have changed since this was queued. If suspended, pendingData_ is kept so
        // that resume can queue its delivery again.
        if (cancelled_ || suspendCount_ > 0 || pendingData_ == 0) return;
        currentData_ = pendingData_;
        pendingData_ = 0;
        handler = handler_;
    }
    // Called without m_, since the handler may itself call data, setTimer or cancel, which take
    // the same non-recursive mutex.
    if (handler) (*handler)();
}

} // namespace pavo::dispatch
