// `pavo-player serve`: the device side of the hand-off from the desktop tool.
// The device communicator listens on 127.0.0.1 (--port); every archive it
// delivers is installed by the installed-apps store on the main run loop, and
// the listing of installed apps is printed each time it changes. The loop
// runs on the real clock, since it waits for the network, until SIGINT or
// SIGTERM or the end of --timeout.
//
// Printed on stdout, one line each, for whoever drives the player:
//   Listening on 127.0.0.1:PORT
//   Installed apps: N           followed by N lines "  NAME [FILE NAME] VERSION"
//   Not installed: REASON
#pragma once

#include "CommandLine.h"

namespace pavo::player {

int runServe(const Options &options);

} // namespace pavo::player
