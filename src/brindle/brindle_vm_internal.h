// Call machinery shared by the interpreter loop and the machine's entry
// points (runclosure). Not part of the public interface.
#pragma once

#include "brindle_vm.h"

// Registers a frame of f occupies for nargs arguments.
inline uint32_t brindle_frame_size(const brindle_function_t *f, uint32_t nargs) {
    uint32_t np = f->nparams > nargs ? f->nparams : nargs;
    return np + f->nlocals + f->ntemps;
}

// Makes room for nregs registers from window (an index into the stack) and
// raises stacktop over them. The stack may move: frames, open upvalues and
// stacktop follow; callers reload their register base. False when the
// stack cannot grow (the error is reported).
bool brindle_fiber_ensure(brindle_vm *vm, brindle_fiber_t *fiber, size_t window, uint32_t nregs);

// Pushes a frame; false (error reported) when the frame array cannot grow.
brindle_callframe_t *brindle_fiber_pushframe(brindle_vm *vm, brindle_fiber_t *fiber,
                                             brindle_closure_t *closure, brindle_value_t *stackstart,
                                             uint32_t dest, uint16_t nargs);

// Collector pause that never collects when lifted: for stretches inside the
// machine that must not trigger a collection at their end either.
inline void brindle_gc_pause(brindle_vm *vm) {
    vm->gcenabled--;
}
inline void brindle_gc_resume(brindle_vm *vm) {
    vm->gcenabled++;
}
