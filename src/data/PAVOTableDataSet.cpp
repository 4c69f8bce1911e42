/*
 * Serves a table's counts, values and column names by calling closures of the script and
 * converting their answers. Each read makes one ScriptCall, which finds the closure, pauses the
 * collector, runs it and keeps the result for as long as the object lives. Nothing is stored
 * between reads, so each one runs the script again.
 */
#include "data/PAVOTableDataSet.h"

#include "bridge/bridge.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"

#include <initializer_list>
#include <optional>

PAVO_OBJC_REGISTER(PAVOTableDataSet)

void PAVOTableDataSet::registerClass(pavo::objc::ClassBuilder<PAVOTableDataSet> &b) {
    b.exposed("", {});
}

namespace {
// One call of a script closure with Int arguments, the collector paused from
// before the call until the answer is read. No answer when the closure is
// missing, the machine is gone or aborted, or the call aborted it.
class ScriptCall {
  public:
    ScriptCall(PAVORuntimeInstance *ri, NSObject *sender, const char *name,
               std::initializer_list<int64_t> args)
        : ri_(ri) {
        vm_ = ri ? ri->vm() : nullptr;
        if (!vm_ || !ri->instance()) return;
        // Looked up before the abort test, so hasClosure can tell a missing closure from one that
        // gave no answer.
        closure_ = runtime_lookup_event(ri->instance(), name);
        if (!closure_ || brindle_vm_isaborted(vm_)) return;
        // The result is held only in this object, where the collector does not look for it; it
        // must be converted before the destructor turns the collector on again.
        brindle_gc_setenabled(vm_, false);
        paused_ = true;
        // Room for two arguments, the most a caller here passes (row and column).
        brindle_value_t values[2];
        uint16_t n = 0;
        for (int64_t a : args)
            values[n++] = brindle_value_from_int(a);
        runtime_run_closure(ri, sender, closure_, name, values, n);
        if (!brindle_vm_isaborted(vm_)) result_ = brindle_vm_result(vm_);
    }
    ~ScriptCall() {
        // The body runs before ri_ is released, so the machine is still held.
        if (paused_) brindle_gc_setenabled(vm_, true);
    }
    bool hasClosure() const { return closure_ != nullptr; }
    const std::optional<brindle_value_t> &result() const { return result_; }
    brindle_vm *vm() const { return vm_; }

  private:
    Ref<PAVORuntimeInstance> ri_;
    brindle_vm *vm_ = nullptr;
    brindle_closure_t *closure_ = nullptr;
    bool paused_ = false;
    std::optional<brindle_value_t> result_;
};
} // namespace

NSInteger PAVOTableDataSet::countFrom(const char *closure) {
    Ref<PAVOTableDataSet> keep(this);
    ScriptCall call(runtimeInstance(), this, closure, {});
    if (!call.result()) return 0;
    // An answer that does not convert to an integer counts as 0.
    brindle_value_t n = brindle_convert_to_int(call.vm(), *call.result());
    return brindle_value_isint(n) ? NSInteger(n.n) : 0;
}

NSInteger PAVOTableDataSet::rows() {
    return countFrom("Rows");
}

NSInteger PAVOTableDataSet::columns() {
    return countFrom("Columns");
}

Ref<NSObject> PAVOTableDataSet::valueForRow_column(NSInteger row, NSInteger column) {
    // Row -1 is the header row.
    if (row == -1) return nameForColumn(column);
    Ref<PAVOTableDataSet> keep(this);
    ScriptCall call(runtimeInstance(), this, "Value", {row, column});
    if (!call.result()) return nullptr;
    Ref<NSObject> value = brindle2obj(call.vm(), *call.result(), 17);
    return value.get() == NSNull::null() ? nullptr : value;
}

Ref<NSObject> PAVOTableDataSet::nameForColumn(NSInteger column) {
    Ref<PAVOTableDataSet> keep(this);
    ScriptCall call(runtimeInstance(), this, "NameForColumn", {column});
    // Without a closure the column's number is its name: column 3 is "3". A closure that answers
    // with something other than a string gives null.
    if (!call.hasClosure()) return NSString::stringWithFormat("%ld", long(column));
    if (!call.result() || !brindle_value_isstring(*call.result())) return nullptr;
    brindle_string_t *s = BRINDLE_AS_STRING(*call.result());
    return NSString::fromUTF8(std::string_view(s->s, s->len));
}

void PAVOTableDataSet::run() {
    // There is nothing to load in advance, so the finish is announced at once.
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, this, YES);
}
