/*
 * Registers the shared Page class once, outside the header tests include.
 */
#include "containers_support.h"

namespace containers_support {
PAVO_OBJC_REGISTER(Page)
} // namespace containers_support
