// The camera's table of code types: bit i of a `machineReadableObjectTypes`
// mask selects entry i, and a recognised object's `type` is the bit's value.
// Bits 13 and up select nothing. The table is built on first use and lives
// for the process.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"

#include <cstdint>
#include <vector>

namespace pavo::camera {

// The platform's metadata object types, in table order.
const std::vector<Ref<NSString>> &codeTypeTable();

// The types a mask selects, in table order, limited to those the output
// offers (compared as texts). No available types selects nothing.
Ref<NSArray> arrayForMachineReadableObjectTypes(uint64_t mask, NSArray *availableTypes);

// The bit value of a type text; 0 for a text outside the table (and nil).
uint64_t machineReadableObjectTypeFromStringType(NSString *type);

} // namespace pavo::camera
