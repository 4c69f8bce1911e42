// The script call stack of a machine's current fiber as text, for error
// reports: one line per frame, innermost first, "name (receiver)". A deep
// stack (a runaway recursion) shows its 32 innermost and 32 outermost frames
// with a line "... N more frames ..." between them.
#pragma once

#include "brindle_vm.h"

#include <string>

// Empty when no frame qualifies; false (and text untouched) when there is no
// machine or no current fiber.
bool vm_callstack_text(brindle_vm *vm, std::string &text);
