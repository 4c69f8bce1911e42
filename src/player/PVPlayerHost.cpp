/*
 * Makes or reuses the shared application, then runs its launch method directly with the
 * application as its own delegate.
 */
#include "player/PVPlayerHost.h"

#include "player/PVAppsController.h"
#include "player/PVNavController.h"

namespace pavo::player {

Ref<PAVOApplication> launchHeadless(NSDictionary *launchOptions) {
    // The application makes the player's screens by class name.
    (void)PVNavController::class_();
    (void)PVAppsController::class_();
    Ref<PAVOApplication> app(PAVOApplication::shared());
    if (!app) {
        app = PAVOApplication::alloc();
        // Shared before the launch, so code running during it can find the application.
        UIApplication::setSharedApplication(app);
    }
    app->application_didFinishLaunchingWithOptions(app, launchOptions);
    return app;
}

} // namespace pavo::player
