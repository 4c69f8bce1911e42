// The trace formats the device services read, registered with the process's
// device hub in one place so that a front end can load traces before an app
// starts.
#pragma once

namespace pavo::device {

// Registers every family's trace formats with pavo::hub::deviceHub(); a
// second call changes nothing.
void registerTraceFormats();

} // namespace pavo::device
