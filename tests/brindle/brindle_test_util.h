// Shared fixture for the VM tests: a machine with a delegate that records
// runtime errors and log lines, freed (with the core classes) after each test.
#pragma once

#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_opcodes.h"
#include "brindle/brindle_vm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Records what a machine reports, and gives the VM tests their ways to load and run code. Errors
// travel from the machine through the delegate's callback into three parallel vectors, where one
// index describes one error. On top of that, one fixture creates and frees the machine, and a
// second assembles source, loads it, runs main and keeps the result. Loading or running counts as
// successful only while no error is recorded, so earlier errors make later calls fail until the
// record is cleared.
struct brindle_test_errors {
    std::vector<std::string> messages;
    std::vector<uint32_t> lines;
    std::vector<brindle_error_type_t> types;
};

// xdata is the pointer SetUp stored in the delegate, so the cast holds only while that points at a
// brindle_test_errors. The message is copied into a string and outlives the callback.
inline void brindle_test_error_cb(brindle_vm *, brindle_error_type_t type, const char *message,
                                  brindle_error_desc_t pos, void *xdata) {
    auto *e = static_cast<brindle_test_errors *>(xdata);
    e->messages.push_back(message);
    e->lines.push_back(pos.lineno);
    e->types.push_back(type);
}

class BrindleVMTest : public ::testing::Test {
  protected:
    // The delegate is filled in completely before the machine is made, so errors during creation
    // are recorded too. It is a member so that it lives as long as the machine that is given its
    // address.
    void SetUp() override {
        delegate = {};
        errors = {};
        delegate.xdata = &errors;
        delegate.error_callback = brindle_test_error_cb;
        vm = brindle_vm_new(&delegate);
        ASSERT_NE(vm, nullptr);
    }
    // The machine goes before the core classes, since its objects may still refer to them while
    // they are freed.
    void TearDown() override {
        brindle_vm_free(vm);
        brindle_core_free();
    }
    std::string last_error() const { return errors.messages.empty() ? "" : errors.messages.back(); }

    brindle_delegate_t delegate;
    brindle_test_errors errors;
    brindle_vm *vm = nullptr;
};

// Built from pointer and length, so a zero byte inside the string does not cut it short.
inline std::string brindle_test_text(brindle_value_t v) {
    if (!brindle_value_isstring(v)) return "<not a string>";
    return std::string(BRINDLE_AS_STRING(v)->s, BRINDLE_AS_STRING(v)->len);
}

#include "brindle/brindle_loader.h"
#include "brindle_asm.h"

#include <cstring>

// Runs assembled programs; stress = collect at every allocation.
// A counted loop that sums 0 to 99 (4950), through the fused compare and jump forms.
inline constexpr const char *kSumBelow100 = R"(
.function main nparam=1 nlocal=2 ntemp=1
  LOADI r1, 0
  LOADI r2, 0
loop:
  LOADI r3, 100
  LT r3, r1, r3
  JUMPF r3, done
  ADD r2, r2, r1
  LOADI r3, 1
  ADD r1, r1, r3
  JUMP loop
done:
  RET r2
.end
)";

class BrindleProgramTest : public BrindleVMTest {
  protected:
    // Set this before load, run or run_words, which pass it on to the collector.
    bool stress = false;
    brindle_value_t result = brindle_value_from_null();

    void def_native(const char *name, brindle_c_internal fn, uint16_t nparams = 1) {
        // Until the closure is stored as a global, only C++ locals hold the function and the
        // closure, and a collection in between could free them.
        brindle_gc_setenabled(vm, false);
        brindle_function_t *f = brindle_function_new_internal(vm, name, fn, nparams);
        brindle_vm_setvalue(vm, name, brindle_value_from_object(brindle_closure_new(vm, f)));
        brindle_gc_setenabled(vm, true);
    }

    bool load(const std::string &src) {
        brindle_asm::result r = brindle_asm::assemble(src);
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the next line leaves.
        EXPECT_TRUE(r.ok) << r.error_text("program") << "\n" << src;
        if (!r.ok) return false;
        // Switched on only now, so that the loader's own allocations are put under stress as well.
        brindle_gc_setstress(vm, stress);
        moduleinit = brindle_vm_loadbuffer(vm, r.json.data(), r.json.size());
        return errors.messages.empty();
    }

    // Loads and runs main; result holds its value.
    bool run(const std::string &src) {
        if (!load(src)) return false;
        // moduleinit is what load has just stored. The result is fetched even after a failure, so
        // check the answer before relying on it.
        bool ok = brindle_vm_runmain(vm, moduleinit);
        result = brindle_vm_result(vm);
        return ok && errors.messages.empty();
    }

    // Runs hand-built code as main, past the loader's verifier.
    bool run_words(const std::vector<uint32_t> &code, uint16_t nparams, uint16_t nlocals, uint16_t ntemps) {
        brindle_gc_setstress(vm, stress);
        // The code is copied to the heap because the function refers to it after the caller's
        // vector may be gone. The spare word keeps the size above zero for empty code.
        uint32_t *words = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * (code.size() + 1)));
        memcpy(words, code.data(), sizeof(uint32_t) * code.size());
        brindle_gc_setenabled(vm, false);
        brindle_function_t *f =
            brindle_function_new(vm, "main", nparams, nlocals, ntemps, words, uint32_t(code.size()));
        brindle_vm_setvalue(vm, "main", brindle_value_from_object(brindle_closure_new(vm, f)));
        brindle_gc_setenabled(vm, true);
        // Hand-built code has no module initialiser, hence null.
        bool ok = brindle_vm_runmain(vm, nullptr);
        result = brindle_vm_result(vm);
        return ok && errors.messages.empty();
    }

    brindle_value_t global(const char *name) { return brindle_vm_getvalue(vm, name, uint32_t(strlen(name))); }

    // "Kind:text" of a value, e.g. "Int:3", "String:ab".
    std::string describe(brindle_value_t v) {
        if (brindle_value_iserror(v)) return "<error>";
        std::string kind = v.isa && v.isa->identifier ? v.isa->identifier : "?";
        // Converted without a machine, so a newly made string has no collector to free it and is
        // freed here. A String may convert to itself, and freeing that would destroy the caller's
        // value, which is why the pointers are compared first.
        brindle_value_t s = brindle_convert_to_string(nullptr, v);
        std::string text = brindle_value_isstring(s) ? brindle_test_text(s) : "<no text>";
        if (brindle_value_isstring(s) && s.p != v.p) brindle_value_free(nullptr, s);
        return kind + ":" + text;
    }

    // Null until load succeeds in reaching the loader.
    brindle_closure_t *moduleinit = nullptr;
};
