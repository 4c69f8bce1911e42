// A script loop against a native object through the bridge and the same loop
// against a script object: a property read, a property write and a call of a
// method with two arguments. Each benchmark iteration runs a loop of
// kLoop turns; items are loop turns, so the per-item times compare directly
// (the empty loop gives the loop's own share).
#include "bridge/bridge.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_loader.h"
#include "brindle/brindle_vm.h"
#include "brindle_asm.h"
#include "platform/objc/ClassBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

class BenchWidget : public NSObject {
    PAVO_OBJC_CLASS(BenchWidget, NSObject)
  public:
    BenchWidget() = default;
    static void registerClass(pavo::objc::ClassBuilder<BenchWidget> &b) {
        b.property("count", &BenchWidget::count, &BenchWidget::setCount, "N")
            .method("add:to:", &BenchWidget::add_to);
    }
    NSInteger count() const { return count_; }
    void setCount(NSInteger c) { count_ = c; }
    NSInteger add_to(NSInteger a, NSInteger b) { return a * 10 + b; }

  private:
    NSInteger count_ = 0;
};
PAVO_OBJC_REGISTER(BenchWidget)

namespace {

constexpr int kLoop = 10000;

// The script twin of BenchWidget: a stored property and the same method.
const char *const kScriptClass = R"(
.class Box nivar=1
  .property count index=0
  .end
  .function add nparam=3 ntemp=1
    LOADI r3, 10
    MUL r3, r1, r3
    ADD r3, r3, r2
    RET r3
  .end
.end
.function $moduleinit ntemp=2
  LOADG r1, "Box"
  MOVE r2, r1
  CALL r1, r1, 1
  STOREG r1, "s"
  RET0
.end
)";

// The loop body for each operation; r1 the receiver, r3 the counter, r4 the key.
std::string body(const std::string &op) {
    if (op == "read") return "  LOAD r5, r1, r4\n";
    if (op == "write") return "  STORE r3, r1, r4\n";
    if (op == "call")
        return "  LOADK r5, \"add\"\n  LOAD r5, r1, r5\n  MOVE r6, r1\n  MOVE r7, r3\n  LOADI r8, 2\n"
               "  CALL r5, r5, 3\n";
    return "";
}

std::string program(const std::string &receiver, const std::string &op) {
    return std::string(kScriptClass) + ".function main nparam=1 nlocal=4 ntemp=4\n  LOADG r1, \"" + receiver +
           "\"\n  LOADK r2, " + std::to_string(kLoop) + "\n  LOADI r3, 0\n  LOADK r4, \"count\"\nloop:\n" +
           "  LT r5, r3, r2\n  JUMPF r5, done\n" + body(op) +
           "  LOADI r5, 1\n  ADD r3, r3, r5\n  JUMP loop\ndone:\n  RET r3\n.end\n";
}

void on_error(brindle_vm *, brindle_error_type_t, const char *message, brindle_error_desc_t, void *) {
    fprintf(stderr, "bridge_bench: %s\n", message);
}

void run_loop(benchmark::State &state, const char *receiver, const char *op) {
    brindle_delegate_t delegate{};
    delegate.error_callback = on_error;
    brindle_vm *vm = brindle_vm_new(&delegate);
    bridge_register_objc_class(vm);
    brindle_gc_setenabled(vm, false);
    bridge_expose_class(vm, "BenchWidget");
    Ref<BenchWidget> widget = BenchWidget::alloc();
    brindle_vm_setvalue(vm, "o", bridge_objc2brindle_gcsafe(vm, widget, 0));
    brindle_gc_setenabled(vm, true);

    brindle_asm::result assembled = brindle_asm::assemble(program(receiver, op));
    if (!assembled.ok) {
        state.SkipWithError(assembled.error_text("bench").c_str());
        brindle_vm_free(vm);
        return;
    }
    brindle_closure_t *init = brindle_vm_loadbuffer(vm, assembled.json.data(), assembled.json.size());
    if (!init || !brindle_vm_runmain(vm, init)) {
        state.SkipWithError("the program did not run");
        brindle_vm_free(vm);
        return;
    }
    for (auto _ : state) {
        if (!brindle_vm_runmain(vm, nullptr)) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoop);
    brindle_vm_free(vm);
    brindle_core_free();
}

void BM_EmptyLoop(benchmark::State &state) {
    run_loop(state, "s", "none");
}
void BM_ScriptPropertyRead(benchmark::State &state) {
    run_loop(state, "s", "read");
}
void BM_NativePropertyRead(benchmark::State &state) {
    run_loop(state, "o", "read");
}
void BM_ScriptPropertyWrite(benchmark::State &state) {
    run_loop(state, "s", "write");
}
void BM_NativePropertyWrite(benchmark::State &state) {
    run_loop(state, "o", "write");
}
void BM_ScriptMethodTwoArguments(benchmark::State &state) {
    run_loop(state, "s", "call");
}
void BM_NativeMethodTwoArguments(benchmark::State &state) {
    run_loop(state, "o", "call");
}
BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_ScriptPropertyRead);
BENCHMARK(BM_NativePropertyRead);
BENCHMARK(BM_ScriptPropertyWrite);
BENCHMARK(BM_NativePropertyWrite);
BENCHMARK(BM_ScriptMethodTwoArguments);
BENCHMARK(BM_NativeMethodTwoArguments);

} // namespace
