/*
 * Registers the three classes the kit tests use with the runtime.
 */
#include "kit_test_classes.h"

PAVO_OBJC_REGISTER(KitObservable)
PAVO_OBJC_REGISTER(KitRateTarget)
PAVO_OBJC_REGISTER(KitUppercase)
