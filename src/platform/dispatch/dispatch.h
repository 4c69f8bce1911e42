// The dispatch API in the platform's shape, over the queues, sources,
// semaphores and groups of this folder. Queue handles are shared pointers; a
// null handle makes every call a no-op answering zero.
//
// Times are dispatch_time_t nanoseconds on the process clock (clock.h):
// DISPATCH_TIME_NOW stands for the current time, DISPATCH_TIME_FOREVER for never.
#pragma once

#include "platform/dispatch/block.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/semaphore.h"
#include "platform/dispatch/source.h"

#include <cstdint>
#include <mutex>

using dispatch_queue_t = pavo::dispatch::QueuePtr;
using dispatch_block_t = pavo::dispatch::Block;
using dispatch_source_t = std::shared_ptr<pavo::dispatch::TimerSource>;
using dispatch_semaphore_t = std::shared_ptr<pavo::dispatch::Semaphore>;
using dispatch_group_t = std::shared_ptr<pavo::dispatch::Group>;
using dispatch_once_t = std::once_flag;
using dispatch_time_t = uint64_t;
using dispatch_function_t = void (*)(void *);

enum class dispatch_queue_attr_t { serial, concurrent };
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = dispatch_queue_attr_t::serial;
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT = dispatch_queue_attr_t::concurrent;

enum class dispatch_source_type_t { timer };
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER = dispatch_source_type_t::timer;

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
inline constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
inline constexpr uint64_t NSEC_PER_MSEC = 1000000ull;
inline constexpr uint64_t NSEC_PER_USEC = 1000ull;
inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768;

// `when` plus `delta` nanoseconds; saturates instead of wrapping, and FOREVER stays FOREVER.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

dispatch_queue_t dispatch_get_main_queue();
// Every priority answers the one global concurrent queue.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr);
dispatch_queue_t dispatch_queue_create(const char *label, std::nullptr_t);
dispatch_queue_t dispatch_queue_create_with_target(const char *label, dispatch_queue_attr_t attr,
                                                   dispatch_queue_t target);
void dispatch_set_target_queue(const dispatch_queue_t &queue, dispatch_queue_t target);
const char *dispatch_queue_get_label(const dispatch_queue_t &queue);

void dispatch_async(const dispatch_queue_t &queue, dispatch_block_t block);
void dispatch_sync(const dispatch_queue_t &queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, const dispatch_queue_t &queue, dispatch_block_t block);
void dispatch_once(dispatch_once_t *predicate, dispatch_block_t block);

void dispatch_queue_set_specific(const dispatch_queue_t &queue, const void *key, void *context,
                                 dispatch_function_t destructor);
void *dispatch_queue_get_specific(const dispatch_queue_t &queue, const void *key);
void *dispatch_get_specific(const void *key);

dispatch_semaphore_t dispatch_semaphore_create(long value);
// Answers non-zero when a thread was woken.
long dispatch_semaphore_signal(const dispatch_semaphore_t &sem);
// Answers 0 on success, non-zero when the timeout passed.
long dispatch_semaphore_wait(const dispatch_semaphore_t &sem, dispatch_time_t timeout);

dispatch_group_t dispatch_group_create();
void dispatch_group_enter(const dispatch_group_t &group);
void dispatch_group_leave(const dispatch_group_t &group);
void dispatch_group_async(const dispatch_group_t &group, const dispatch_queue_t &queue,
                          dispatch_block_t block);
void dispatch_group_notify(const dispatch_group_t &group, const dispatch_queue_t &queue,
                           dispatch_block_t block);
long dispatch_group_wait(const dispatch_group_t &group, dispatch_time_t timeout);

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue);
// interval DISPATCH_TIME_FOREVER (or 0) makes a one-shot timer.
void dispatch_source_set_timer(const dispatch_source_t &source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway);
void dispatch_source_set_event_handler(const dispatch_source_t &source, dispatch_block_t handler);
void dispatch_source_set_cancel_handler(const dispatch_source_t &source, dispatch_block_t handler);
void dispatch_source_cancel(const dispatch_source_t &source);
long dispatch_source_testcancel(const dispatch_source_t &source);
unsigned long dispatch_source_get_data(const dispatch_source_t &source);
void dispatch_resume(const dispatch_source_t &source);
void dispatch_suspend(const dispatch_source_t &source);
