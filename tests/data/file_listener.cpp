/*
 * Registers the listener class with the object runtime, from a single source file.
 */
#include "file_listener.h"

PAVO_OBJC_REGISTER(FileTestListener)
