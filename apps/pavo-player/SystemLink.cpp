/*
 * Three sources feed one LifeCycle here: URL requests from the socket, window changes from the
 * presenter and, when asked for, memory pressure. The callbacks that start() installs capture this
 * object, so stop() has to run while both it and the window still exist.
 */
#include "SystemLink.h"

#include "SdlPresenter.h"

#include <cstdio>

namespace pavo::player {

void SystemLink::start(const std::string &dataDir, SdlPresenter *window, bool watchMemory) {
    window_ = window;
    life_.launched();
    std::string error;
    const bool listening = openUrls_.start(
        dataDir,
        [this](const std::string &url, bool *taken, std::string *why) {
            const bool ok = life_.openURL(url, taken, why);
            // The window comes forward only for a URL the life cycle accepted; a refused one
            // leaves it where it is.
            if (ok && window_) window_->raise();
            return ok;
        },
        &error);
    if (!listening) {
        std::fprintf(stderr, "pavo-player: open-URL requests are not taken: %s\n", error.c_str());
        std::fflush(stderr);
    }
    if (window)
        window->setWindowChangeHandler([this](SdlPresenter::WindowChange change) {
            switch (change) {
            case SdlPresenter::WindowChange::focusLost: life_.resignActive(); break;
            case SdlPresenter::WindowChange::focusGained: life_.becomeActive(); break;
            case SdlPresenter::WindowChange::minimised: life_.enterBackground(); break;
            case SdlPresenter::WindowChange::restored: life_.enterForeground(); break;
            }
        });
    if (watchMemory) pressure_.start([this] { life_.memoryWarning(); });
}

void SystemLink::stop() {
    life_.setAfterChange(nullptr);
    openUrls_.stop();
    pressure_.stop();
    // The window is not owned here and may outlive this object, so it must not keep a handler
    // holding its address.
    if (window_) window_->setWindowChangeHandler(nullptr);
    window_ = nullptr;
}

} // namespace pavo::player
