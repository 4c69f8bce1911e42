/*
 * Both dispatch helpers decide by the marker, so main_queue_mark must have run before them; until
 * then even code on the main queue is not recognised as such.
 */
#include "kit/main_queue.h"

#include <mutex>

const char PAVO_MAIN_QUEUE_KEY[] = "PAVO_MAIN_QUEUE";

void main_queue_mark() {
    static std::once_flag marked;
    std::call_once(marked, [] {
        dispatch_queue_set_specific(dispatch_get_main_queue(), PAVO_MAIN_QUEUE_KEY,
                                    const_cast<char *>(PAVO_MAIN_QUEUE_KEY), nullptr);
    });
}

bool main_queue_is_current() {
    return dispatch_get_specific(PAVO_MAIN_QUEUE_KEY) != nullptr;
}

void dispatch_main_sync_safe(dispatch_block_t block) {
    if (!block) return;
    // Running in place matters here, because dispatch_sync onto the current serial queue would
    // deadlock.
    if (main_queue_is_current())
        block();
    else
        dispatch_sync(dispatch_get_main_queue(), std::move(block));
}

void dispatch_main_async_safe(dispatch_block_t block) {
    if (!block) return;
    if (main_queue_is_current())
        block();
    else
        dispatch_async(dispatch_get_main_queue(), std::move(block));
}
