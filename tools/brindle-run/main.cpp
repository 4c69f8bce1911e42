// brindle-run program.json
//
// Loads a compiled program, runs "$moduleinit" and main, prints log lines
// on stdout and errors on stderr, and exits 1 after any error.
#include "brindle/brindle_callstack.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_loader.h"
#include "brindle/brindle_vm.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Hosts the virtual machine for one program and turns what it reports into an exit status. The
// machine reaches this code through a delegate: scripts call native_print, which builds a line and
// passes it to the log callback, while errors arrive at on_error. Both callbacks receive the same
// xdata pointer, and on_error uses it to set the failed flag that main reads after loading and
// again after running.
struct run_state {
    bool failed = false;
};

const char *error_kind(brindle_error_type_t type) {
    switch (type) {
    case BRINDLE_ERROR_SYNTAX: return "syntax";
    case BRINDLE_ERROR_SEMANTIC: return "semantic";
    case BRINDLE_ERROR_RUNTIME: return "runtime";
    case BRINDLE_ERROR_IO: return "input/output";
    case BRINDLE_WARNING: return "warning";
    default: return "unknown";
    }
}

// Flushing each line keeps output in step with stderr, which on_error writes to, even when stdout
// is a pipe.
void on_log(brindle_vm *, const char *message, void *) {
    std::fputs(message, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void on_error(brindle_vm *vm, brindle_error_type_t type, const char *message, brindle_error_desc_t position,
              void *xdata) {
    // Warnings are printed like the rest but leave the flag alone, so a program that only warns
    // can still exit 0.
    if (type != BRINDLE_WARNING) static_cast<run_state *>(xdata)->failed = true;
    // A zero lineno means no known position, and the line part is left out.
    if (position.lineno)
        std::fprintf(stderr, "%s error (line %u): %s\n", error_kind(type), position.lineno, message);
    else
        std::fprintf(stderr, "%s error: %s\n", error_kind(type), message);
    std::string stack;
    if (vm_callstack_text(vm, stack) && !stack.empty()) std::fprintf(stderr, "%s\n", stack.c_str());
}

// print(...) / log(...): the String conversions of the arguments, separated
// by spaces, as one log line. args[0] is the receiver.
bool native_print(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    std::string line;
    for (uint16_t i = 1; i < nargs; i++) {
        // The separator goes before every argument but the first: with nargs 3, i takes 1 and 2,
        // so "a" and "b" give "a b".
        if (i > 1) line += ' ';
        brindle_value_t s = brindle_convert_to_string(vm, args[i]);
        // A conversion may yield something other than a string; the placeholder then keeps the
        // argument's place in the line.
        if (brindle_value_isstring(s))
            line.append(BRINDLE_AS_STRING(s)->s, BRINDLE_AS_STRING(s)->len);
        else
            line += "(unprintable)";
    }
    brindle_delegate_t *d = brindle_vm_delegate(vm);
    if (d->log_callback) d->log_callback(vm, line.c_str(), d->xdata);
    brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brindle-run program.json\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "brindle-run: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string program = text.str();

    // The delegate holds a pointer to this local, so both must outlive the machine, which is freed
    // before main returns.
    run_state state;
    brindle_delegate_t delegate{};
    delegate.xdata = &state;
    delegate.log_callback = on_log;
    delegate.error_callback = on_error;
    brindle_vm *vm = brindle_vm_new(&delegate);
    if (!vm) {
        std::fprintf(stderr, "brindle-run: cannot create the machine\n");
        return 1;
    }
    // Nothing roots the function until the global holds its closure.
    brindle_gc_setenabled(vm, false);
    brindle_function_t *print = brindle_function_new_internal(vm, "print", native_print, 1);
    brindle_value_t closure = brindle_value_from_object(brindle_closure_new(vm, print));
    brindle_vm_setvalue(vm, "print", closure);
    brindle_vm_setvalue(vm, "log", closure);
    brindle_gc_setenabled(vm, true);

    brindle_closure_t *init = brindle_vm_loadbuffer(vm, program.data(), program.size());
    // Loading is judged by the flag and the abort state, not by init; either one keeps main from
    // running.
    bool ok = !state.failed && !brindle_vm_isaborted(vm);
    // A program without "$moduleinit" runs main alone.
    if (ok) ok = brindle_vm_runmain(vm, init);
    // The flag is read again because on_error may have set it during the run, which fails the
    // program even if runmain returned true.
    ok = ok && !state.failed;

    // The result is settled by now, so an error reported while the machine is freed cannot change
    // the exit status.
    brindle_vm_free(vm);
    brindle_core_free();
    return ok ? 0 : 1;
}
