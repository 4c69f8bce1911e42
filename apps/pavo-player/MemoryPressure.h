// The kernel's word that memory runs short: a pressure-stall trigger on
// /proc/pressure/memory, watched on a thread of its own with poll(POLLPRI);
// each firing calls the handler on the main queue. Where the file is missing
// or a trigger may not be set (an older kernel, no permission), nothing is
// watched and nothing is said.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pavo::player {

class MemoryPressure {
  public:
    MemoryPressure() = default;
    ~MemoryPressure();
    MemoryPressure(const MemoryPressure &) = delete;
    MemoryPressure &operator=(const MemoryPressure &) = delete;

    // Starts watching; false (quietly) when the kernel offers no trigger.
    bool start(std::function<void()> onPressure, const std::string &path = "/proc/pressure/memory");
    void stop();
    bool watching() const { return thread_.joinable(); }

  private:
    int psi_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    // Cleared at stop, so a firing already on the main queue does nothing.
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace pavo::player
