// Func, Closure and Fiber members: calling bare functions, closures as
// values, and cooperative fibers with an optional waiting time.
#include "brindle_core_members.h"
#include "brindle_memory.h"
#include "brindle_opcodes.h"

// MARK: - Func

BRINDLE_NATIVE(func_exec) {
    // Whichever slot holds the Func, it is wrapped in a new closure that then runs with its result
    // going to rindex. The pointer comparison below keeps args[-1] from reaching under the start
    // of the fiber's stack.
    brindle_value_t callee = args[0];
    // Called through CALL, the Func sits just below the receiver slot.
    if (!brindle_value_isfunction(callee) && vm->fiber && args > vm->fiber->stack) callee = args[-1];
    if (!brindle_value_isfunction(callee)) BRINDLE_FAIL("Unable to convert Object to closure");
    brindle_closure_t *closure = brindle_closure_new(vm, BRINDLE_AS_FUNCTION(callee));
    // The interpreter fills the missing parameters with undefined and runs it.
    return brindle_native_run_closure(vm, closure, rindex);
}

// Makes a new closure on each call, so binding one of them to a context leaves the others alone.
BRINDLE_NATIVE(func_closure) {
    if (!brindle_value_isfunction(args[0])) BRINDLE_FAIL("Unable to convert Object to closure");
    BRINDLE_RETURN(brindle_value_from_object(brindle_closure_new(vm, BRINDLE_AS_FUNCTION(args[0]))));
}

// MARK: - Closure

BRINDLE_NATIVE(closure_disassemble) {
    // Whatever has no bytecode to show answers null rather than an error: a receiver that is not a
    // closure, a function of another kind, or an empty body.
    if (!brindle_value_isclosure(args[0])) BRINDLE_RETURN(brindle_value_from_null());
    brindle_function_t *f = BRINDLE_AS_CLOSURE(args[0])->f;
    if (!f || f->tag != EXEC_TYPE_NATIVE || !f->bytecode || !f->ninsts)
        BRINDLE_RETURN(brindle_value_from_null());
    char *text = brindle_disassemble(vm, f, f->bytecode, f->ninsts, false);
    if (!text) BRINDLE_RETURN(brindle_value_from_null());
    brindle_value_t s = brindle_string_to_value(vm, text, 0xFFFFFFFF);
    // The disassembly text belongs to this method and is released once the string has been made.
    free(text);
    BRINDLE_RETURN(s);
}

// args[1] becomes self inside the called closure and the list items become its arguments. nargs is
// 3 because it counts the closure itself.
BRINDLE_NATIVE(closure_apply) {
    if (nargs != 3) BRINDLE_FAIL("Two arguments are needed by the apply function.");
    if (!brindle_value_islist(args[2]))
        BRINDLE_FAIL("A list of arguments is required in the apply function.");
    if (!brindle_value_isclosure(args[0])) BRINDLE_FAIL("Unable to convert Object to closure");
    brindle_list_t *l = BRINDLE_AS_LIST(args[2]);
    // The argument count is passed in 16 bits. The limit of 65534 also leaves room for the
    // receiver in such a count.
    if (l->array.count > 0xFFFE) BRINDLE_FAIL("A list of arguments is required in the apply function.");
    brindle_value_t r;
    if (!brindle_members_run(vm, BRINDLE_AS_CLOSURE(args[0]), args[1], l->array.items,
                             uint16_t(l->array.count), &r))
        return false;
    BRINDLE_RETURN(r);
}

// Changes the closure in place, so whoever holds the same closure sees the new context. Null
// removes the context, and a target that is neither null nor an object leaves it as it was. No
// value is stored as the result.
BRINDLE_NATIVE(closure_bind) {
    if (nargs != 2) BRINDLE_FAIL("An argument is required by the bind function.");
    if (!brindle_value_isclosure(args[0])) return true;
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(args[0]);
    brindle_value_t target = args[1];
    if (brindle_value_isnull(target)) {
        closure->context = nullptr;
    } else if (brindle_value_isobject(target)) {
        // A closure no machine owns (a core member) is shared by every machine
        // and outlives any object of one: it takes no context.
        if (!closure->gcowned) BRINDLE_FAIL("Unable to bind method to a Brindle core class.");
        closure->context = target.p;
    }
    return true;
}

// MARK: - Fiber

BRINDLE_NATIVE(fiber_create) {
    // The fiber is only made here; its closure starts to run when call or try switches to it.
    brindle_value_t c = BRINDLE_ARG(1);
    if (!brindle_value_isclosure(c)) BRINDLE_FAIL("A function is expected as argument to Fiber.create.");
    brindle_fiber_t *fiber = brindle_fiber_new(vm, BRINDLE_AS_CLOSURE(c), 0, 0);
    BRINDLE_RETURN(brindle_value_from_object(fiber));
}

// Shared by call and try, which differ only in the status they record. A true return means that
// the current fiber goes on, while false follows either an error or a switch to another fiber.
static bool resume(brindle_vm *vm, brindle_value_t *args, uint32_t rindex, uint32_t status) {
    // Stored first, so the early return for a fiber that is still waiting already has null as its
    // answer.
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    if (!brindle_value_isfiber(args[0]))
        return brindle_native_error(vm, rindex, "Fiber has already been called.");
    brindle_fiber_t *fiber = BRINDLE_AS_FIBER(args[0]);
    // A fiber on the current chain of callers cannot be resumed again either.
    for (brindle_fiber_t *f = vm->fiber; f; f = f->caller)
        if (f == fiber) return brindle_native_error(vm, rindex, "Fiber has already been called.");
    // suspend clears the caller link, so a link still set means the fiber was resumed and has not
    // yielded since.
    if (fiber->caller) return brindle_native_error(vm, rindex, "Fiber has already been called.");
    // Nanoseconds since lasttime, turned into seconds. The value is stored even if the fiber is
    // then found to be waiting, so elapsedTime shows the latest attempt.
    float elapsed = float(brindle_nanotime() - fiber->lasttime) / 1e9f;
    fiber->elapsedtime = elapsed;
    // With a wait of 2 seconds and 0.5 elapsed, the call answers null and the fiber stays
    // suspended; the caller has to try again later.
    if (fiber->timewait > 0 && fiber->timewait > elapsed) return true;
    // The link must be set before the switch, since suspend follows it to get back here.
    fiber->caller = vm->fiber;
    fiber->status = status;
    brindle_vm_setfiber(vm, fiber);
    return false;
}
BRINDLE_NATIVE(fiber_call) {
    return resume(vm, args, rindex, 3);
}
BRINDLE_NATIVE(fiber_try) {
    return resume(vm, args, rindex, 4);
}

// Shared by both yields: notes the wait and the time, then hands control back to the fiber that
// resumed this one.
static bool suspend(brindle_vm *vm, uint32_t rindex, bool set_wait, brindle_value_t wait) {
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    brindle_fiber_t *fiber = vm->fiber;
    if (!fiber) return true;
    // A plain yield removes an earlier wait. With yieldWaitTime, a value that is neither Float nor
    // Int leaves the earlier wait in place.
    if (!set_wait)
        fiber->timewait = 0;
    else if (brindle_value_isfloat(wait))
        fiber->timewait = wait.f;
    else if (brindle_value_isint(wait))
        fiber->timewait = double(wait.n);
    // The starting point from which resume measures the elapsed time.
    fiber->lasttime = brindle_nanotime();
    // A fiber that nobody resumed has nowhere to go back to, so it simply carries on.
    if (!fiber->caller) return true;
    brindle_fiber_t *caller = fiber->caller;
    // Unlinking makes the fiber resumable again, because resume refuses one that has a caller. The
    // caller is saved beforehand, as the switch still needs it.
    fiber->caller = nullptr;
    brindle_vm_setfiber(vm, caller);
    return false;
}
BRINDLE_NATIVE(fiber_yield) {
    return suspend(vm, rindex, false, brindle_value_from_null());
}
BRINDLE_NATIVE(fiber_yieldwait) {
    return suspend(vm, rindex, true, BRINDLE_ARG(1));
}

BRINDLE_NATIVE(fiber_status) {
    if (!brindle_value_isfiber(args[0])) BRINDLE_RETURN(brindle_value_from_null());
    brindle_fiber_t *f = BRINDLE_AS_FIBER(args[0]);
    // An error comes first, so a failed fiber without frames answers 1 and not 2. Otherwise the
    // answer is the stored status, which resume sets to 3 for call and 4 for try.
    int64_t status = f->error ? 1 : f->nframes == 0 ? 2 : int64_t(f->status);
    BRINDLE_RETURN(brindle_value_from_int(status));
}

BRINDLE_NATIVE(fiber_isdone) {
    if (!brindle_value_isfiber(args[0])) BRINDLE_RETURN(brindle_value_from_null());
    brindle_fiber_t *f = BRINDLE_AS_FIBER(args[0]);
    // A fiber counts as done when it has no frames left or has failed, the same two cases that
    // status reports as 2 and 1.
    BRINDLE_RETURN(brindle_value_from_bool(f->nframes == 0 || f->error));
}

BRINDLE_NATIVE(fiber_elapsed) {
    if (!brindle_value_isfiber(args[0])) BRINDLE_RETURN(brindle_value_from_null());
    // The value that resume stored last, not a clock read now.
    BRINDLE_RETURN(brindle_value_from_float(BRINDLE_AS_FIBER(args[0])->elapsedtime));
}

BRINDLE_NATIVE(fiber_abort) {
    brindle_value_t text = BRINDLE_ARG(1);
    if (!brindle_value_isstring(text)) BRINDLE_FAIL("Fiber.abort expects a string as argument.");
    // The text goes through "%s" so that percent signs in it are not taken as format directives.
    BRINDLE_FAIL("%s", BRINDLE_AS_STRING(text)->s);
}

void brindle_members_bind_func() {
    brindle_core_bind_method(brindle_class_function, "exec", func_exec);
    brindle_core_bind_method(brindle_class_function, "closure", func_closure);

    brindle_core_bind_method(brindle_class_closure, "disassemble", closure_disassemble);
    brindle_core_bind_method(brindle_class_closure, "apply", closure_apply);
    brindle_core_bind_method(brindle_class_closure, "bind", closure_bind);

    // The methods on the meta class need no fiber as receiver: create makes one, and the two
    // yields act on whichever fiber is running.
    brindle_class_t *fiber = brindle_class_fiber, *meta = brindle_class_get_meta(brindle_class_fiber);
    brindle_core_bind_method(fiber, "call", fiber_call);
    brindle_core_bind_method(fiber, "try", fiber_try);
    brindle_core_bind_method(fiber, "status", fiber_status);
    brindle_core_bind_method(fiber, "isDone", fiber_isdone);
    brindle_core_bind_method(fiber, "elapsedTime", fiber_elapsed);
    brindle_core_bind_method(meta, "create", fiber_create);
    brindle_core_bind_method(meta, "yield", fiber_yield);
    brindle_core_bind_method(meta, "yieldWaitTime", fiber_yieldwait);
    brindle_core_bind_method(meta, "abort", fiber_abort);
}
