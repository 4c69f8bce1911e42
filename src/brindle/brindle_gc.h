// Mark-and-sweep collector.
//
// Every object made with a machine is linked into that machine's list and
// reclaimed stop-the-world. Collections run only inside allocations (the
// transfer hook) and when the enable counter is raised back, never while it
// is below 1: natives, bridge calls, closure creation and the loader lower it
// around stretches that hold objects no root can see yet. Marking walks every
// reachable object, in the list or not (script objects hung on core classes
// stay alive); marks on objects outside the list are cleared after the sweep.
#pragma once

#include "brindle_vm.h"

void brindle_gc_transfer(brindle_vm *vm, brindle_object_t *obj);
void brindle_gc_cleanup(brindle_vm *vm);
void brindle_gc_setenabled(brindle_vm *vm, bool enabled);
void brindle_gc_collect(brindle_vm *vm);
void brindle_gc_temp_push(brindle_vm *vm, brindle_object_t *obj);
void brindle_gc_temp_pop(brindle_vm *vm, brindle_object_t *obj);
void brindle_gray_object(brindle_vm *vm, brindle_object_t *obj);
void brindle_gray_value(brindle_vm *vm, brindle_value_t v);
// Test mode: collect at every allocation while the collector is enabled.
void brindle_gc_setstress(brindle_vm *vm, bool on);

void brindle_object_free(brindle_vm *vm, brindle_object_t *obj);
uint32_t brindle_object_size(brindle_vm *vm, brindle_object_t *obj);
void brindle_object_blacken(brindle_vm *vm, brindle_object_t *obj);
