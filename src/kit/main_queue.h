// Main-queue dispatch for work that must run on the main thread (views, the
// script machine, script closures).
//
// The main queue carries a queue-specific marker: the key is the address of the
// one static text PAVO_MAIN_QUEUE_KEY, and the value stored under it is that
// same address. A caller is "on the main queue" when the queue-specific lookup
// of that key finds a value, which also holds on any queue that targets the
// main queue. Identity of the address, not the text, is what counts.
#pragma once

#include "platform/dispatch/dispatch.h"

extern const char PAVO_MAIN_QUEUE_KEY[];

// Attaches the marker to the main queue on the first call; later calls do nothing.
void main_queue_mark();
// Whether the current queue carries the marker.
bool main_queue_is_current();
// Runs `block` at once when the current queue carries the marker; otherwise on
// the main queue, returning after it has run.
void dispatch_main_sync_safe(dispatch_block_t block);
// Runs `block` at once when the current queue carries the marker (its effects
// are visible when the call returns); otherwise queues it on the main queue.
void dispatch_main_async_safe(dispatch_block_t block);
