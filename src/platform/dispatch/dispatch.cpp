/*
 * Translates the C-style dispatch calls into calls on queues, semaphores, groups and timer
 * sources. Null handles are caught here, so the objects below see calls made on real ones. Times
 * arrive as unsigned 64-bit values with two reserved meanings, now and forever, and are resolved
 * or clamped to signed nanoseconds before they go down. Waits turn a true result into 0 and a
 * timeout into 1.
 */
#include "platform/dispatch/dispatch.h"

#include "platform/dispatch/scheduler.h"

#include <limits>

using namespace pavo::dispatch;

namespace {

// One below FOREVER, so a sum that saturates stays a very late time and does not turn into
// "never".
constexpr uint64_t kMaxTime = DISPATCH_TIME_FOREVER - 1;

// Values above the signed range are clamped, FOREVER among them, so the result no longer tells
// "never" from "very late". Callers that care test for FOREVER themselves.
Nanos toNanos(dispatch_time_t t) {
    if (t == DISPATCH_TIME_NOW) return now();
    return Nanos(static_cast<int64_t>(std::min<uint64_t>(t, std::numeric_limits<int64_t>::max())));
}

} // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
    // NOW is resolved to a reading of the clock here, so the result is an absolute time and does
    // not drift if it is used later.
    uint64_t base = when == DISPATCH_TIME_NOW ? static_cast<uint64_t>(now().count()) : when;
    if (delta >= 0) {
        uint64_t d = static_cast<uint64_t>(delta);
        // The test subtracts from the limit because base + d could wrap. With base at kMaxTime - 5
        // and d at 10, base exceeds kMaxTime - 10 and the answer is kMaxTime.
        return base > kMaxTime - d ? kMaxTime : base + d;
    }
    // Negating the lowest int64_t directly would overflow, so one is added before the negation and
    // again after it: -5 becomes -4, then 4, then 5.
    uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
    return base <= d ? 1 : base - d; // 1, not 0: 0 would read as "now"
}

dispatch_queue_t dispatch_get_main_queue() {
    return DispatchQueue::main();
}

dispatch_queue_t dispatch_get_global_queue(long, unsigned long) {
    return DispatchQueue::global();
}

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr) {
    std::string name = label ? label : "";
    if (attr == DISPATCH_QUEUE_CONCURRENT) return DispatchQueue::createConcurrent(std::move(name));
    return DispatchQueue::createSerial(std::move(name));
}

dispatch_queue_t dispatch_queue_create(const char *label, std::nullptr_t) {
    return dispatch_queue_create(label, DISPATCH_QUEUE_SERIAL);
}

dispatch_queue_t dispatch_queue_create_with_target(const char *label, dispatch_queue_attr_t attr,
                                                   dispatch_queue_t target) {
    dispatch_queue_t q = dispatch_queue_create(label, attr);
    // The result of setTarget is dropped: a concurrent queue refuses a target and is returned
    // without one.
    if (target) q->setTarget(std::move(target));
    return q;
}

void dispatch_set_target_queue(const dispatch_queue_t &queue, dispatch_queue_t target) {
    if (queue) queue->setTarget(std::move(target));
}

// A null handle asks for the label of the queue the caller is running on; a thread that is on no
// queue gets an empty string.
const char *dispatch_queue_get_label(const dispatch_queue_t &queue) {
    if (!queue) {
        const DispatchQueue *q = DispatchQueue::current();
        return q ? q->label().c_str() : "";
    }
    return queue->label().c_str();
}

void dispatch_async(const dispatch_queue_t &queue, dispatch_block_t block) {
    if (queue) queue->async(std::move(block));
}

void dispatch_sync(const dispatch_queue_t &queue, dispatch_block_t block) {
    if (queue) queue->sync(std::move(block));
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t &queue, dispatch_block_t block) {
    // With FOREVER the block is destroyed unrun when this call returns; it does not sit in the
    // scheduler.
    if (!queue || when == DISPATCH_TIME_FOREVER) return;
    queue->after(toNanos(when), std::move(block));
}

void dispatch_once(dispatch_once_t *predicate, dispatch_block_t block) {
    if (!predicate) return;
    // Callers that arrive while the block runs wait for it to finish. If it throws, the flag stays
    // unset and the next caller runs its own block.
    std::call_once(*predicate, [&] { block(); });
}

void dispatch_queue_set_specific(const dispatch_queue_t &queue, const void *key, void *context,
                                 dispatch_function_t destructor) {
    if (queue) queue->setSpecific(key, context, destructor);
}

void *dispatch_queue_get_specific(const dispatch_queue_t &queue, const void *key) {
    return queue ? queue->specific(key) : nullptr;
}

void *dispatch_get_specific(const void *key) {
    return DispatchQueue::currentSpecific(key);
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    return Semaphore::create(value);
}

long dispatch_semaphore_signal(const dispatch_semaphore_t &sem) {
    return sem && sem->signal() ? 1 : 0;
}

long dispatch_semaphore_wait(const dispatch_semaphore_t &sem, dispatch_time_t timeout) {
    if (!sem) return 0;
    // The second argument carries "forever", since toNanos has already flattened FOREVER to an
    // ordinary late time.
    return sem->wait(toNanos(timeout), timeout == DISPATCH_TIME_FOREVER) ? 0 : 1;
}

dispatch_group_t dispatch_group_create() {
    return Group::create();
}

void dispatch_group_enter(const dispatch_group_t &group) {
    if (group) group->enter();
}

void dispatch_group_leave(const dispatch_group_t &group) {
    if (group) group->leave();
}

void dispatch_group_async(const dispatch_group_t &group, const dispatch_queue_t &queue,
                          dispatch_block_t block) {
    // Without a group the block still runs, merely uncounted. A notify without a group, by
    // contrast, drops its block.
    if (group)
        group->async(queue, std::move(block));
    else
        dispatch_async(queue, std::move(block));
}

void dispatch_group_notify(const dispatch_group_t &group, const dispatch_queue_t &queue,
                           dispatch_block_t block) {
    if (group) group->notify(queue, std::move(block));
}

long dispatch_group_wait(const dispatch_group_t &group, dispatch_time_t timeout) {
    if (!group) return 0;
    return group->wait(toNanos(timeout), timeout == DISPATCH_TIME_FOREVER) ? 0 : 1;
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t, unsigned long,
                                         dispatch_queue_t queue) {
    // The null handle given for another type is accepted by the source calls below, which then do
    // nothing.
    if (type != DISPATCH_SOURCE_TYPE_TIMER) return nullptr;
    return TimerSource::create(std::move(queue));
}

void dispatch_source_set_timer(const dispatch_source_t &source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway) {
    if (!source) return;
    // FOREVER has to be caught before the clamp, which would otherwise make it a repeat of about
    // 73 years in place of a one-shot timer.
    Nanos every = interval == DISPATCH_TIME_FOREVER
                      ? Nanos(0)
                      : Nanos(static_cast<int64_t>(
                            std::min<uint64_t>(interval, std::numeric_limits<int64_t>::max() / 4)));
    Nanos slack =
        Nanos(static_cast<int64_t>(std::min<uint64_t>(leeway, std::numeric_limits<int64_t>::max() / 4)));
    // A start of FOREVER parks the timer until it is given a real start.
    Nanos first =
        start == DISPATCH_TIME_FOREVER ? Nanos(std::numeric_limits<int64_t>::max() / 2) : toNanos(start);
    // A parked start is half the signed range and the slack at most a quarter, so their sum still
    // fits in an int64_t.
    source->setTimer(first, every, slack);
}

void dispatch_source_set_event_handler(const dispatch_source_t &source, dispatch_block_t handler) {
    if (source) source->setEventHandler(std::move(handler));
}

void dispatch_source_set_cancel_handler(const dispatch_source_t &source, dispatch_block_t handler) {
    if (source) source->setCancelHandler(std::move(handler));
}

void dispatch_source_cancel(const dispatch_source_t &source) {
    if (source) source->cancel();
}

long dispatch_source_testcancel(const dispatch_source_t &source) {
    return source && source->isCancelled() ? 1 : 0;
}

unsigned long dispatch_source_get_data(const dispatch_source_t &source) {
    return source ? static_cast<unsigned long>(source->data()) : 0;
}

void dispatch_resume(const dispatch_source_t &source) {
    if (source) source->resume();
}

void dispatch_suspend(const dispatch_source_t &source) {
    if (source) source->suspend();
}
