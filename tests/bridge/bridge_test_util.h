// A machine with the bridge installed, the test classes exposed and a widget
// held in the global "w"; one call per program, answered as "Kind:text" or
// "!" and the runtime error.
#pragma once

#include "../brindle/core_call_util.h"
#include "bridge/bridge.h"
#include "bridge_test_classes.h"

class BridgeTest : public BrindleProgramTest {
  protected:
    Ref<BTWidget> widget;
    brindle_class_t *widget_class = nullptr;

    void SetUp() override {
        BrindleProgramTest::SetUp();
        bridge_register_objc_class(vm);
        brindle_gc_setenabled(vm, false);
        widget_class = bridge_expose_class(vm, "BTWidget");
        widget = BTWidget::alloc();
        widget->setTitle(NSString::fromUTF8("first"));
        brindle_vm_setvalue(vm, "w", bridge_objc2brindle_gcsafe(vm, widget, 0));
        brindle_gc_setenabled(vm, true);
    }

    std::string outcome(const std::string &program) {
        errors = {};
        bool ok = run(program);
        if (!ok) return "!" + last_error();
        if (brindle_value_isinstance(result) && BRINDLE_AS_INSTANCE(result)->xdata)
            return std::string("Instance:") +
                   static_cast<NSObject *>(BRINDLE_AS_INSTANCE(result)->xdata)->description()->UTF8String();
        return describe(result);
    }
    std::string call(const std::string &recv, const std::string &method, const std::vector<std::string> &args,
                     const std::string &nested = "") {
        return outcome(core_call_program(recv, method, args, nested));
    }
    // Writes value (an assembler constant) to key of recv, then reads it back.
    std::string store(const std::string &recv, const std::string &key, const std::string &value) {
        std::string p = ".function main nparam=1 nlocal=2 ntemp=2\n" + core_load_value("r1", recv) +
                        "  LOADK r2, \"" + key + "\"\n" + core_load_value("r3", value) +
                        "  STORE r3, r1, r2\n  LOAD r3, r1, r2\n  RET r3\n.end\n";
        return outcome(p);
    }
};
