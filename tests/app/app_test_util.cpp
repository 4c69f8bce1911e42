/*
 * Registers the recording application class with the runtime.
 */
#include "app_test_util.h"

PAVO_OBJC_REGISTER(RecordingApp)
