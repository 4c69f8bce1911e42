// What the system tells a running player, gathered for the front ends (run
// and serve): the life cycle from the window (focus, minimising) and from
// scripts, the kernel's memory pressure, and open-URL requests from other
// programs through the data folder's socket.
#pragma once

#include "LifeCycle.h"
#include "MemoryPressure.h"
#include "OpenUrlSocket.h"

#include <string>

namespace pavo::player {

class SdlPresenter;

class SystemLink {
  public:
    LifeCycle &lifeCycle() { return life_; }

    // Once the application is launched: counts the launch, takes open-URL
    // requests for the data folder (when that fails the run goes on, with a
    // line on stderr), follows the window when there is one, and watches the
    // kernel's memory pressure when `watchMemory` (not in scripted runs, which
    // stay reproducible).
    void start(const std::string &dataDir, SdlPresenter *window, bool watchMemory);
    // Before the application goes: no more requests reach it.
    void stop();

  private:
    LifeCycle life_;
    MemoryPressure pressure_;
    OpenUrlListener openUrls_;
    SdlPresenter *window_ = nullptr;
};

} // namespace pavo::player
