// One run of pavo-player: the device, the data folder and the clock set up,
// the package run through the shell, input from the window or a script,
// frames and screenshots, and the exit status.
#pragma once

#include "CommandLine.h"

namespace pavo::player {

// Answers the exit status; reasons for a failure go to stderr.
int runSession(const Options &options);

} // namespace pavo::player
