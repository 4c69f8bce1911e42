// The script class "ObjC": reaches native classes and methods that no
// description exposes. "register" exposes a native class by name; "send"
// calls any instance method of a bridged object by its selector text, through
// a method record made for that one call and freed afterwards.
#pragma once

#include "brindle/brindle_vm.h"

// Makes the class pair "ObjC" and stores it in the machine's globals; also
// installs the NSObject runtime extensions.
void bridge_objc_class_register(brindle_vm *vm);

// The natives behind "register" and "send" (args[0] is the class ObjC).
bool bridge_objc_register(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex);
bool bridge_objc_send(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex);
