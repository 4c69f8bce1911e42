// Binding of the members that the area files add to the core classes, and
// the registration of the optional classes.
#include "brindle_core_members.h"
#include "brindle_json.h"

void brindle_core_bind_members() {
    brindle_members_bind_object();
    brindle_members_bind_number();
    brindle_members_bind_string();
    brindle_members_bind_list();
    brindle_members_bind_func();
    brindle_members_bind_system();
}

void brindle_opt_register(brindle_vm *vm) {
    brindle_math_register(vm);
    brindle_json_register(vm);
}

void brindle_opt_free() {
    brindle_math_free();
    brindle_json_free();
}

bool brindle_opt_isclass(brindle_class_t *c) {
    return brindle_math_isclass(c) || brindle_json_isclass(c);
}

bool brindle_members_run(brindle_vm *vm, brindle_closure_t *closure, brindle_value_t self,
                         brindle_value_t *argv, uint16_t argc, brindle_value_t *out) {
    if (!brindle_vm_runclosure(vm, closure, self, argv, argc)) return false;
    brindle_value_t r = brindle_vm_result(vm);
    if (vm->aborted) return false;
    if (out) *out = r;
    return true;
}
