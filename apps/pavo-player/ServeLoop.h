// `pavo-player serve`: the device side of the hand-off from the desktop tool.
// The application is launched with the apps list on its window (shown in an
// SDL window when a display is there, else headless: the listing on stdout
// and, with --frames, PNG frames of the screen). The apps list switches the
// device communicator's channels as the stored settings say (USB on
// 127.0.0.1, --port; the local network on --local-network), and its
// settings page switches them live; every archive that arrives is installed
// by the installed-apps store on the main run loop, never over a running
// app (it waits until that app has closed). Scripted input (--events) can open
// an installed app by name and close it. The loop runs on the real clock,
// since it waits for the network, until SIGINT or SIGTERM, the end of
// --timeout, or a scripted quit.
//
// Printed on stdout, one line each, for whoever drives the player:
//   Listening on 127.0.0.1:PORT
//   Stopped listening on 127.0.0.1:PORT   the settings switched USB off
//   Transfers: USB on|off, local network on|off   what the settings ask, at start
//   Local network: resources on port N / advertised as NAME / stopped
//   Installed apps: N           followed by N lines "  NAME [FILE NAME] VERSION"
//   Not installed: REASON
//   Running: NAME               an app opened from the list has started
//   Closed: NAME                it has closed, back to the list
#pragma once

#include "CommandLine.h"

namespace pavo::player {

int runServe(const Options &options);

} // namespace pavo::player
