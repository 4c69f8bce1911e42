#include "data_script_fixture.h"

// The recording application of the app tests, registered in this executable too.
PAVO_OBJC_REGISTER(RecordingApp)
