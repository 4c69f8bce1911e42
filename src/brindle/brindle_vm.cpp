/*
 * Creates and frees interpreter machines and gives the host its way into them: settings, globals,
 * registers, interrupts, errors and calls of closures. brindle_vm_new builds the global table and
 * the main fiber; the run methods then lay out a frame on the fiber's stack and pass control to
 * brindle_vm_exec for bytecode, or to a native or bridged call for the rest. A reported error sets
 * the aborted flag, after which the run methods refuse to start. Interrupt requests only set bits,
 * which brindle_vm_take_interrupt later turns into a collection, a poll or a stop. The special
 * keys, the list of live machines and the poll hook are shared by the whole process.
 */
#include "brindle_vm.h"

#include "brindle_core.h"
#include "brindle_gc.h"
#include "brindle_memory.h"
#include "brindle_vm_internal.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <unistd.h>

// Special keys: shared by every machine, made at each creation and freed with
// the last machine that has a global table.
static brindle_value_t special_keys[BRINDLE_KEY_COUNT];
static bool special_keys_made;
// Raised by brindle_vm_new and lowered by brindle_vm_free for a machine with a context; reaching
// zero frees the special keys.
static uint32_t machine_count;

// Live machines, for watchdogs on other threads.
static std::mutex live_lock;
// Newest machine first, chained through nextlive. Read or change the chain only while holding
// live_lock.
static brindle_vm *live_head;
// Atomic, so it can be replaced while a machine is polling; null means a poll request has no
// effect.
static std::atomic<brindle_vm_poll_cb> poll_hook{nullptr};

// The position is the key index, so the order must match the indexes callers pass: 0 is
// "notfound", 10 is "is", 20 is "load" and 29 is "exec".
static const char *const special_key_names[BRINDLE_KEY_COUNT] = {
    "notfound", "+",     "-",      "/",     "*",       "%",   "&&",    "||",   "==",     "===",
    "is",       "=~",    "neg",    "!",     "<<",      ">>",  "&",     "|",    "^",      "~",
    "load",     "loads", "loadat", "store", "storeat", "Int", "Float", "Bool", "String", "exec",
};

// The keys are made and freed with a null machine because they belong to no single one. The flag
// makes a second call harmless.
static void keys_free() {
    if (!special_keys_made) return;
    for (uint32_t i = 0; i < BRINDLE_KEY_COUNT; ++i)
        brindle_value_free(nullptr, special_keys[i]);
    // From here until keys_make runs again, lookups by index answer null instead of handing out
    // freed strings.
    special_keys_made = false;
}

static void keys_make() {
    // Recreated at every machine creation, as the previous ones may still be
    // referenced by nothing but this table.
    keys_free();
    for (uint32_t i = 0; i < BRINDLE_KEY_COUNT; ++i)
        special_keys[i] = brindle_string_to_value(nullptr, special_key_names[i], 0xFFFFFFFF);
    special_keys_made = true;
}

// An index out of range, or a call before the keys exist, gives the null value.
brindle_value_t brindle_vm_keyindex(uint32_t i) {
    if (i >= BRINDLE_KEY_COUNT || !special_keys_made) return brindle_value_from_null();
    return special_keys[i];
}

// The machine argument is unused, since the keys are shared by the process.
brindle_closure_t *brindle_class_lookup_special(brindle_vm *, brindle_class_t *c, uint32_t i) {
    if (i >= BRINDLE_KEY_COUNT || !special_keys_made) return nullptr;
    return brindle_class_lookup_closure(c, special_keys[i]);
}

static void default_cleanup(brindle_vm *vm) {
    brindle_gc_cleanup(vm);
}

// Null when the member is missing or is not a closure, so a core_native entry is either a real
// closure or null.
static brindle_closure_t *core_closure(brindle_class_t *c, const char *key) {
    brindle_value_t *v = brindle_class_lookup_cstring(c, key);
    return v && brindle_value_isclosure(*v) ? BRINDLE_AS_CLOSURE(*v) : nullptr;
}

// The position ties together core_slot[i] and core_native[i]: 0 and 1 are List's loadat and
// storeat, 2 and 3 are Map's. The address of each class pointer is stored, so the class is read at
// the time of use and not when this table is initialized.
static const struct {
    brindle_class_t **c;
    const char *key;
} core_access_members[4] = {
    {&brindle_class_list, "loadat"},
    {&brindle_class_list, "storeat"},
    {&brindle_class_map, "loadat"},
    {&brindle_class_map, "storeat"},
};

// Keeps the pointers the lookup returns, not copies of the values, so they hold only as long as
// the storage behind them. The caller's epoch is stored with them as a mark of when they were
// taken.
void brindle_vm_core_access_refresh(brindle_vm *vm, uint64_t epoch) {
    for (uint32_t i = 0; i < 4; ++i)
        vm->core_slot[i] =
            brindle_class_lookup_cstring(*core_access_members[i].c, core_access_members[i].key);
    vm->core_epoch = epoch;
}

// The record starts zeroed, so only defaults other than zero are set below; maxrecursion, for one,
// starts at 0.
brindle_vm *brindle_vm_new(brindle_delegate_t *delegate) {
    brindle_core_init();
    brindle_vm *vm = static_cast<brindle_vm *>(calloc(1, sizeof(brindle_vm)));
    if (!vm) return nullptr;
    vm->transfer = brindle_gc_transfer;
    vm->cleanup = default_cleanup;
    // A record of its own, so a bridge filling slots never touches another machine.
    vm->delegate = delegate ? delegate : &vm->own_delegate;
    vm->maxccalls = 100;
    vm->maxblock = 157286400;
    vm->maxmemory = brindle_vm_default_maxmemory();
    vm->gcenabled = 1;
    vm->gcminthreshold = 1048576;
    vm->gcthreshold = 5242880;
    vm->gcthreshold_base = 5242880;
    vm->gcratio = 0.5;
    vm->context =
        brindle_hash_create(256, brindle_hash_value_compute, brindle_hash_value_isequal, nullptr, nullptr);
    // The main fiber exists before anything can collect.
    brindle_gc_pause(vm);
    vm->fiber = brindle_fiber_new(vm, nullptr, 0, 0);
    brindle_fiber_reset(vm->fiber);
    brindle_gc_resume(vm);
    brindle_core_register(vm);
    // The core Map's and List's keyed access as bound now: the interpreter answers it inline.
    for (uint32_t i = 0; i < 4; ++i)
        vm->core_native[i] = core_closure(*core_access_members[i].c, core_access_members[i].key);
    vm->core_epoch = 0;
    machine_count++;
    keys_make();
    {
        // Linked last, so a watchdog walking the list meets only machines that are fully set up.
        std::lock_guard<std::mutex> hold(live_lock);
        vm->nextlive = live_head;
        live_head = vm;
    }
    return vm;
}

// Unlinks the machine before tearing anything down: brindle_vm_watch holds the same lock for its
// whole walk, so a visit either ends before this point or never sees the machine. The cleanup
// callback runs while the context still exists, and the record itself goes last.
void brindle_vm_free(brindle_vm *vm) {
    if (!vm) return;
    {
        std::lock_guard<std::mutex> hold(live_lock);
        // Walks the addresses of the links rather than the machines, so removing the head needs no
        // case of its own.
        for (brindle_vm **link = &live_head; *link; link = &(*link)->nextlive)
            if (*link == vm) {
                *link = vm->nextlive;
                break;
            }
    }
    if (vm->context) {
        // The test for a count above zero keeps the unsigned counter from wrapping around.
        if (machine_count && --machine_count == 0) keys_free();
    }
    // Cleared first, so the cleanup runs without the host's filter.
    vm->filter = nullptr;
    if (vm->cleanup) vm->cleanup(vm);
    brindle_hash_free(vm->context);
    brindle_array_free(vm->graylist);
    brindle_array_free(vm->gctemp);
    brindle_array_free(vm->gcextra);
    free(vm);
}

void brindle_vm_cleanup(brindle_vm *vm) {
    if (vm && vm->cleanup) vm->cleanup(vm);
}

void brindle_vm_setfilter(brindle_vm *vm, brindle_vm_filter_cb filter) {
    if (vm) vm->filter = filter;
}

void brindle_vm_reset(brindle_vm *vm) {
    if (vm) brindle_fiber_reset(vm->fiber);
}

// Once set, the run methods return false and brindle_vm_report_error stays silent.
void brindle_vm_setaborted(brindle_vm *vm) {
    if (vm) vm->aborted = true;
}
// A null machine counts as aborted, so a caller testing this stops.
bool brindle_vm_isaborted(brindle_vm *vm) {
    return !vm || vm->aborted;
}
bool brindle_vm_ismini(brindle_vm *vm) {
    return !vm || !vm->context;
}

// MARK: - Settings

brindle_value_t brindle_vm_get(brindle_vm *vm, const char *key) {
    if (!vm || !key) return brindle_value_from_null();
    if (strcmp(key, "gcEnabled") == 0) return brindle_value_from_int(vm->gcenabled);
    if (strcmp(key, "gcMinThreshold") == 0) return brindle_value_from_int(vm->gcminthreshold);
    if (strcmp(key, "gcThreshold") == 0) return brindle_value_from_int(vm->gcthreshold);
    if (strcmp(key, "gcRatio") == 0) return brindle_value_from_float(vm->gcratio);
    if (strcmp(key, "maxCCalls") == 0) return brindle_value_from_int(vm->maxccalls);
    if (strcmp(key, "maxBlock") == 0) return brindle_value_from_int(int64_t(vm->maxblock));
    if (strcmp(key, "maxRecursionDepth") == 0) return brindle_value_from_int(int64_t(vm->maxrecursion));
    if (strcmp(key, "maxMemory") == 0) return brindle_value_from_int(vm->maxmemory);
    return brindle_value_from_null();
}

// False means a null argument, an unknown key or a value of the wrong type: gcEnabled takes a
// Bool, gcRatio a Float and the other keys an Int.
bool brindle_vm_set(brindle_vm *vm, const char *key, brindle_value_t value) {
    if (!vm || !key) return false;
    if (strcmp(key, "gcEnabled") == 0) {
        if (!brindle_value_isbool(value)) return false;
        // A counter, not a flag: from the initial 1, one false gives 0 and a second gives -1,
        // after which two trues are needed before brindle_vm_take_interrupt collects again.
        // brindle_vm_get returns this count as an Int.
        vm->gcenabled += value.n ? 1 : -1;
        return true;
    }
    if (strcmp(key, "gcRatio") == 0) {
        if (!brindle_value_isfloat(value)) return false;
        vm->gcratio = value.f;
        return true;
    }
    if (!brindle_value_isint(value)) return false;
    // For maxMemory a negative value is stored as 0, which turns the limit off.
    if (strcmp(key, "gcMinThreshold") == 0)
        vm->gcminthreshold = value.n;
    else if (strcmp(key, "gcThreshold") == 0)
        vm->gcthreshold = value.n;
    else if (strcmp(key, "maxCCalls") == 0)
        vm->maxccalls = uint32_t(value.n);
    else if (strcmp(key, "maxBlock") == 0)
        vm->maxblock = uint32_t(value.n);
    else if (strcmp(key, "maxRecursionDepth") == 0)
        vm->maxrecursion = uint32_t(value.n);
    else if (strcmp(key, "maxMemory") == 0)
        vm->maxmemory = value.n > 0 ? value.n : 0;
    else
        return false;
    return true;
}

// MARK: - Globals

brindle_value_t brindle_vm_lookup(brindle_vm *vm, brindle_value_t key) {
    brindle_value_t *v = vm ? brindle_hash_lookup(vm->context, key) : nullptr;
    // The error value marks a missing global, so that one holding null can be told apart from it.
    return v ? *v : brindle_value_from_error();
}

brindle_value_t brindle_vm_getvalue(brindle_vm *vm, const char *name, uint32_t length) {
    if (!vm || !name) return brindle_value_from_error();
    brindle_value_t *v = brindle_hash_lookup_cstring(vm->context, name, length);
    return v ? *v : brindle_value_from_error();
}

void brindle_vm_setvalue(brindle_vm *vm, const char *name, brindle_value_t value) {
    if (!vm || !name || !vm->context) return;
    brindle_value_t *existing = brindle_hash_lookup_cstring(vm->context, name, uint32_t(strlen(name)));
    // An existing global is overwritten in place, which needs no new key string and so no pause of
    // the collector.
    if (existing) {
        *existing = value;
        return;
    }
    // Until the insert, nothing the collector can reach refers to the new key string; a collection
    // in between could free it.
    brindle_gc_pause(vm);
    brindle_value_t key = brindle_string_to_value(vm, name, 0xFFFFFFFF);
    brindle_hash_insert(vm->context, key, value);
    brindle_gc_resume(vm);
}

// MARK: - Registers and accessors

brindle_value_t brindle_vm_result(brindle_vm *vm) {
    // Reading takes the result away: a second call gives null, and the fiber no longer keeps the
    // value alive.
    if (!vm || !vm->fiber) return brindle_value_from_null();
    brindle_value_t v = vm->fiber->result;
    vm->fiber->result = brindle_value_from_null();
    return v;
}

// The index counts from the start of the topmost frame. The bound is the end of the whole stack
// allocation, beyond which the answer is null.
brindle_value_t brindle_vm_getslot(brindle_vm *vm, uint32_t index) {
    if (!vm || !vm->fiber || vm->fiber->nframes == 0) return brindle_value_from_null();
    brindle_fiber_t *fiber = vm->fiber;
    brindle_value_t *slot = fiber->frames[fiber->nframes - 1].stackstart + index;
    return slot < fiber->stack + fiber->stackalloc ? *slot : brindle_value_from_null();
}

brindle_closure_t *brindle_vm_getclosure(brindle_vm *vm) {
    if (!vm || vm->aborted || !vm->fiber || vm->fiber->nframes == 0) return nullptr;
    return vm->fiber->frames[vm->fiber->nframes - 1].closure;
}

brindle_delegate_t *brindle_vm_delegate(brindle_vm *vm) {
    return vm ? vm->delegate : nullptr;
}
brindle_fiber_t *brindle_vm_fiber(brindle_vm *vm) {
    return vm ? vm->fiber : nullptr;
}
void brindle_vm_setfiber(brindle_vm *vm, brindle_fiber_t *fiber) {
    if (vm) vm->fiber = fiber;
}
void brindle_vm_setdata(brindle_vm *vm, void *data) {
    if (vm) vm->data = data;
}
void *brindle_vm_getdata(brindle_vm *vm) {
    return vm ? vm->data : nullptr;
}
uint64_t brindle_vm_maxmemblock(brindle_vm *vm) {
    return vm ? vm->maxblock : 0;
}
// The amount is signed, so released memory is passed as a negative number. The limit check runs
// after each change.
void brindle_gc_memupdate(brindle_vm *vm, int64_t bytes) {
    if (!vm) return;
    vm->memallocated += bytes;
    brindle_vm_memcheck(vm);
}

// MARK: - Interrupts

void brindle_vm_interrupt(brindle_vm *vm, uint32_t what) {
    // Only records the request; the machine acts on it in brindle_vm_take_interrupt. Bits set
    // before then add up, and relaxed order is enough because no other data is handed over with
    // them.
    if (vm) vm->interrupt.fetch_or(what, std::memory_order_relaxed);
}

bool brindle_vm_wasinterrupted(brindle_vm *vm) {
    // Set only by a stop request, which tells such an end apart from other aborts, like the one at
    // the memory limit.
    return vm && vm->interrupted;
}

void brindle_vm_setpollhook(brindle_vm_poll_cb hook) {
    poll_hook.store(hook);
}

// The lock is held during every visit, so the machines cannot be freed meanwhile. The callback
// must not create or free a machine itself: that takes the same non-recursive mutex.
void brindle_vm_watch(void (*visit)(brindle_vm *, void *), void *data) {
    if (!visit) return;
    std::lock_guard<std::mutex> hold(live_lock);
    for (brindle_vm *vm = live_head; vm; vm = vm->nextlive)
        visit(vm, data);
}

// A quarter of physical memory, worked out once per process: 4194304 pages of 4096 bytes are 16
// GiB, giving 4 GiB. If the system does not tell, the result is 0, meaning no limit.
int64_t brindle_vm_default_maxmemory() {
    static const int64_t quarter = [] {
        long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        return pages > 0 && size > 0 ? int64_t(pages) * size / 4 : int64_t(0);
    }();
    return quarter;
}

// Returns whether the run may go on. The exchange takes all pending bits at once, so a request
// arriving later waits for the next call. Memory comes first, then the poll, whose hook may add a
// stop, and the stop last.
bool brindle_vm_take_interrupt(brindle_vm *vm) {
    uint32_t what = vm->interrupt.exchange(0, std::memory_order_relaxed);
    if (what & BRINDLE_INTERRUPT_MEMORY) {
        // The accounting counts garbage too: only what survives a collection is over the limit.
        if (vm->gcenabled >= 1 && !vm->collecting) brindle_gc_collect(vm);
        // Reaching the limit exactly already counts as over it.
        if (vm->maxmemory > 0 && vm->memallocated >= vm->maxmemory) {
            brindle_vm_report_error(vm, "Memory limit reached (%lld bytes in use, limit %lld).",
                                    (long long)vm->memallocated, (long long)vm->maxmemory);
            return false;
        }
    }
    // A hook returning true asks for a stop, which the next test handles in this same call.
    if (what & BRINDLE_INTERRUPT_POLL)
        if (brindle_vm_poll_cb hook = poll_hook.load(); hook && hook(vm)) what |= BRINDLE_INTERRUPT_STOP;
    if (what & BRINDLE_INTERRUPT_STOP) {
        vm->interrupted = true;
        brindle_vm_report_error(vm, "Execution interrupted.");
        return false;
    }
    // The hook or the collection may have aborted the machine even though no stop was asked for.
    return !vm->aborted;
}

// The name lives in the machine's own buffer and the next call overwrites it, so a caller must
// copy what it wants to keep. With the counter at 0 the result is "$$anon1".
const char *brindle_vm_anonymous(brindle_vm *vm) {
    if (!vm) return nullptr;
    snprintf(vm->temp, sizeof(vm->temp), "%sanon%d", "$$", int(++vm->nanon));
    return vm->temp;
}

void brindle_vm_transfer(brindle_vm *vm, brindle_object_t *obj) {
    if (vm && vm->transfer) vm->transfer(vm, obj);
}

// MARK: - Errors

void brindle_vm_seterror(brindle_vm *vm, const char *format, ...) {
    // Leaves the error on the fiber without setting the aborted flag, unlike
    // brindle_vm_report_error. Text beyond 2047 characters is cut.
    if (!vm || !vm->fiber) return;
    char buffer[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof(buffer), format ? format : "%s", ap);
    va_end(ap);
    brindle_fiber_seterror(vm->fiber, buffer);
}

// Takes finished text, so percent signs in it are not read as format directives.
void brindle_vm_seterror_string(brindle_vm *vm, const char *text) {
    if (vm && vm->fiber) brindle_fiber_seterror(vm->fiber, text);
}

// The result is always false, so a native can return this call directly. The result slot is set to
// null so that it does not keep an older value.
bool brindle_native_error(brindle_vm *vm, uint32_t rindex, const char *format, ...) {
    if (!vm) return false;
    char buffer[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof(buffer), format, ap);
    va_end(ap);
    brindle_fiber_seterror(vm->fiber, buffer);
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    return false;
}

bool brindle_native_refuse(brindle_vm *vm, const brindle_function_t *f, uint32_t rindex) {
    const char *kind = f->receiver && f->receiver->identifier ? f->receiver->identifier : "N/A";
    return brindle_native_error(vm, rindex, "Invalid receiver for %s.%s", kind,
                                f->identifier ? f->identifier : "anon");
}

static uint32_t current_line(brindle_vm *vm) {
    brindle_fiber_t *fiber = vm->fiber;
    if (!fiber || fiber->nframes == 0) return 0;
    brindle_callframe_t *frame = &fiber->frames[fiber->nframes - 1];
    brindle_function_t *f = frame->closure ? frame->closure->f : nullptr;
    if (!f || f->tag != EXEC_TYPE_NATIVE || !f->lineno || !f->code || !frame->ip) return 0;
    size_t pc = size_t(frame->ip - f->code);
    // The instruction pointer is taken to stand after the instruction being run: at offset 8 the
    // line is that of instruction 7. At offset 0 there is nothing to step back over.
    if (pc > 0) pc--;
    return pc < f->ninsts ? f->lineno[pc] : 0;
}

// Only the first error is reported. The flag is set before the callback runs, so an error raised
// inside the callback returns at once instead of recursing.
void brindle_vm_report_error(brindle_vm *vm, const char *format, ...) {
    if (!vm || vm->aborted) return;
    vm->aborted = true;
    char message[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof(message), format, ap);
    va_end(ap);
    if (vm->delegate->error_callback) {
        brindle_error_desc_t pos = {current_line(vm), 0, 0, 0};
        vm->delegate->error_callback(vm, BRINDLE_ERROR_RUNTIME, message, pos, vm->delegate->xdata);
    } else {
        printf("%s\n", message);
        fflush(stdout);
    }
}

// MARK: - Running code

bool brindle_vm_runclosure(brindle_vm *vm, brindle_closure_t *closure, brindle_value_t self,
                           brindle_value_t *args, uint16_t nargs) {
    // Runs a closure to its end, either nested above the frames in use or, on an idle fiber, as
    // the first frame.
    if (!vm || !closure || vm->aborted || !vm->fiber) return false;
    brindle_function_t *f = closure->f;
    if (!f) return false;
    // EXEC_TYPE_NATIVE is the tag of functions run as bytecode here; C functions carry
    // EXEC_TYPE_INTERNAL. One without code succeeds at once and leaves the fiber's result as it
    // was.
    if (f->tag == EXEC_TYPE_NATIVE && (!f->bytecode || f->ninsts == 0)) return true;
    if (f->tag == EXEC_TYPE_SPECIAL) return false;
    // A context bound to the closure takes precedence over the receiver passed in.
    if (closure->context) self = brindle_value_from_object(closure->context);
    // The receiver is counted as well, and nargs + 1 must fit 16 bits: 65535 would wrap to 0, so
    // the count stops at 65534.
    if (nargs == 0xFFFF) nargs = 0xFFFE;

    brindle_fiber_t *fiber = vm->fiber;
    brindle_fiber_clear_error(fiber);
    // Arguments may point into the stack, which can move: copy them first.
    brindle_value_t small[16];
    brindle_value_t *argv = small;
    if (nargs > 16) {
        argv = static_cast<brindle_value_t *>(malloc(sizeof(brindle_value_t) * nargs));
        if (!argv) return false;
    }
    if (nargs) memcpy(argv, args, sizeof(brindle_value_t) * nargs);

    // Kept as an offset, because a pointer would go stale if the stack moved.
    size_t saved_top = size_t(fiber->stacktop - fiber->stack);
    bool pushed = fiber->nframes > 0;
    size_t window = 0;
    uint32_t need = brindle_frame_size(f, uint32_t(nargs) + 1);
    // Natives may read their first three slots whatever the count says.
    if (f->tag != EXEC_TYPE_NATIVE && need < 3) need = 3;
    bool ok = true;
    if (pushed) {
        // Above everything in use, including the window of a native that is
        // running this closure, so its arguments stay intact.
        window = saved_top;
        ok = brindle_fiber_ensure(vm, fiber, window, need);
    } else {
        brindle_fiber_reassign(fiber, closure, uint16_t(nargs + 1));
        ok = brindle_fiber_ensure(vm, fiber, 0, need);
    }
    if (!ok) {
        if (argv != small) free(argv);
        return false;
    }
    // Taken only after the stack has been grown, since growing may move it.
    brindle_value_t *regs = fiber->stack + window;
    regs[0] = self;
    for (uint32_t i = 0; i < nargs; ++i)
        regs[i + 1] = argv[i];
    // Parameters without an argument become undefined. nparams counts the receiver: with nparams 4
    // and one argument, slots 2 and 3 are filled. A native with fewer than three parameters is
    // filled up to slot 2, matching the three slots reserved above.
    uint32_t fill = f->tag != EXEC_TYPE_NATIVE && f->nparams < 3 ? 3 : f->nparams;
    for (uint32_t i = uint32_t(nargs) + 1; i < fill; ++i)
        regs[i] = brindle_value_from_undefined();
    if (argv != small) free(argv);

    brindle_callframe_t *frame;
    if (pushed) {
        frame = brindle_fiber_pushframe(vm, fiber, closure, regs, 0, uint16_t(nargs + 1));
        if (!frame) return false;
    } else {
        frame = &fiber->frames[0];
    }
    frame->outloop = true;
    if (f->tag == EXEC_TYPE_NATIVE && f->useargs) {
        // The list starts at slot 1, so it holds the arguments without the receiver.
        brindle_list_t *list = brindle_list_from_array(vm, nargs, regs + 1);
        fiber->frames[fiber->nframes - 1].args = list;
    }

    bool result = false;
    size_t regbase = size_t(regs - fiber->stack);
    if (f->tag == EXEC_TYPE_BRIDGED) {
        if (vm->delegate->bridge_execute) {
            // Bridge code may hold objects only in C variables, where the collector cannot find
            // them, so it stays off for the call.
            brindle_gc_setenabled(vm, false);
            result = vm->delegate->bridge_execute(vm, f->xdata, regs[0], fiber->stack + regbase,
                                                  int16_t(nargs + 1), BRINDLE_FIBER_REGISTER);
            brindle_gc_setenabled(vm, true);
        }
    } else if (f->tag == EXEC_TYPE_INTERNAL) {
        brindle_gc_setenabled(vm, false);
        // Natives see the receiver counted, as from the interpreter.
        result =
            brindle_native_call(vm, f, fiber->stack + regbase, uint16_t(nargs + 1), BRINDLE_FIBER_REGISTER);
        brindle_gc_setenabled(vm, true);
    } else {
        // Each nested run goes deeper into the C stack through brindle_vm_exec; the limit turns
        // endless nesting into an error before that stack runs out. With the default of 100, the
        // 101st level is refused.
        if (++vm->nccalls > vm->maxccalls) {
            vm->nccalls--;
            brindle_vm_report_error(vm, "Maximum number of nested C calls reached (%d).", int(vm->maxccalls));
            return false;
        }
        result = brindle_vm_exec(vm);
        vm->nccalls--;
    }
    // The call may have left another fiber current. The saved offsets describe the old one, so the
    // clean-up below is skipped.
    if (vm->fiber != fiber) return result;
    // brindle_vm_exec did not run for these functions, so their frame is dropped here.
    if (f->tag != EXEC_TYPE_NATIVE) {
        if (pushed && fiber->nframes)
            fiber->nframes--;
        else if (!pushed)
            fiber->nframes = 0;
    }
    if (pushed) {
        brindle_value_t *top = fiber->stack + saved_top;
        // The top is only ever lowered: what the caller had in use stays, and the window of this
        // call is given back.
        if (top < fiber->stacktop) fiber->stacktop = top;
    } else if (fiber->nframes == 0) {
        // Nothing runs any more: the registers of the call (receiver,
        // arguments, temporaries) leave the marked part of the stack, or
        // the collector would keep what they last held until the next call.
        brindle_fiber_close_upvalues(fiber, nullptr);
        fiber->stacktop = fiber->stack;
    }
    return result;
}

// Accepts only a closure named exactly "$moduleinit". A refusal returns false without reporting an
// error.
bool brindle_vm_run_moduleinit(brindle_vm *vm, brindle_closure_t *closure) {
    if (!vm || !closure || !closure->f || !closure->f->identifier) return false;
    if (strcmp(closure->f->identifier, "$moduleinit") != 0) return false;
    if (vm->aborted) return false;
    brindle_fiber_reassign(vm->fiber, closure, 1);
    if (!brindle_fiber_ensure(vm, vm->fiber, 0, brindle_frame_size(closure->f, 1))) return false;
    vm->fiber->stack[0] = brindle_value_from_null();
    return brindle_vm_exec(vm);
}

bool brindle_vm_runmain(brindle_vm *vm, brindle_closure_t *moduleinit) {
    if (!vm) return false;
    // A closure under another name is passed over, not treated as a failure.
    if (moduleinit && moduleinit->f && moduleinit->f->identifier &&
        strcmp(moduleinit->f->identifier, "$moduleinit") == 0) {
        if (!brindle_vm_run_moduleinit(vm, moduleinit)) return false;
    }
    // Looked up only after the module initializer has run, because that is what can define it.
    brindle_value_t main = brindle_vm_getvalue(vm, "main", 4);
    if (!brindle_value_isclosure(main)) {
        brindle_vm_report_error(vm, "Unable to find main function.");
        return false;
    }
    if (vm->aborted) return false;
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(main);
    // The clock starts here, so the time recorded covers main but not the module initializer.
    uint64_t start = brindle_nanotime();
    brindle_fiber_reassign(vm->fiber, closure, 1);
    if (!brindle_fiber_ensure(vm, vm->fiber, 0, brindle_frame_size(closure->f, 1))) return false;
    vm->fiber->stack[0] = brindle_value_from_null();
    // Slot 0 holds the null receiver, so the fill starts at 1: with nparams 3, slots 1 and 2
    // become undefined.
    for (uint32_t i = 1; i < closure->f->nparams; ++i)
        vm->fiber->stack[i] = brindle_value_from_undefined();
    bool result;
    if (closure->f->tag == EXEC_TYPE_NATIVE) {
        result = brindle_vm_exec(vm);
    } else if (closure->f->tag == EXEC_TYPE_INTERNAL) {
        brindle_gc_setenabled(vm, false);
        result = brindle_native_call(vm, closure->f, vm->fiber->stack, 1, BRINDLE_FIBER_REGISTER);
        brindle_gc_setenabled(vm, true);
    } else {
        // A main that is bridged or special is not run, and no error is reported for it.
        result = false;
    }
    vm->time = brindle_millitime(start, brindle_nanotime());
    return result;
}
