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

struct brindle_test_errors {
    std::vector<std::string> messages;
    std::vector<uint32_t> lines;
    std::vector<brindle_error_type_t> types;
};

inline void brindle_test_error_cb(brindle_vm *, brindle_error_type_t type, const char *message,
                                  brindle_error_desc_t pos, void *xdata) {
    auto *e = static_cast<brindle_test_errors *>(xdata);
    e->messages.push_back(message);
    e->lines.push_back(pos.lineno);
    e->types.push_back(type);
}

class BrindleVMTest : public ::testing::Test {
  protected:
    void SetUp() override {
        delegate = {};
        delegate.xdata = &errors;
        delegate.error_callback = brindle_test_error_cb;
        vm = brindle_vm_new(&delegate);
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override {
        brindle_vm_free(vm);
        brindle_core_free();
    }
    std::string last_error() const { return errors.messages.empty() ? "" : errors.messages.back(); }

    brindle_delegate_t delegate;
    brindle_test_errors errors;
    brindle_vm *vm = nullptr;
};

inline std::string brindle_test_text(brindle_value_t v) {
    if (!brindle_value_isstring(v)) return "<not a string>";
    return std::string(BRINDLE_AS_STRING(v)->s, BRINDLE_AS_STRING(v)->len);
}
