// The simulated device's input for a run: the traces named on the command
// line, read before the app starts so their times count from its start.
#pragma once

#include <string>
#include <vector>

namespace pavo::player {

// Registers the trace formats and schedules each trace on the device hub;
// fails at the first trace that cannot be read, with its reason.
bool loadDeviceTraces(const std::vector<std::string> &paths, std::string *error);

} // namespace pavo::player
