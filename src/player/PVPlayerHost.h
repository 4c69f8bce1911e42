// What a front end needs to start the player and run an app without a real
// display: the window is the device profile's screen, drawn off-screen
// (UIWindow::snapshotImage gives a frame), and input is injected through
// platform/uikit/UIInput.h.
//
//   Ref<PAVOApplication> app = pavo::player::launchHeadless();
//   app->runProjectAt_withCompilerDelegate(NSURL::fileURLWithPath(path), &record); // or nullptr
//   ... run the main run loop; a shake (pavo::uikit::sendShake) or the error
//   alert's button closes the app, or call app->closeApp(nullptr) ...
//   PAVOApplicationDidCloseAppNotification is posted once it has closed and
//   its machine is freed (app->isRunning() is NO again).
//
// A front end with its own delegate record keeps the alerts and the project
// log by calling app_error_callback and app_log_callback (PAVOApplication.h)
// from its callbacks with the application as xdata, after printing.
#pragma once

#include "app/PAVOApplication.h"

namespace pavo::player {

// Makes a PAVOApplication the shared application (and its own delegate),
// with the player's navigation and apps list linked in, and launches it:
// window, settings, the player's navigation as root, shown. Calling it again
// answers the same application, launched again.
Ref<PAVOApplication> launchHeadless(NSDictionary *launchOptions = nullptr);

} // namespace pavo::player
