// The one clock behind queues, timers, delayed performs and dates of rate
// limiting.
//
// Times are nanoseconds on a monotonic scale. The process runs on the real
// monotonic clock unless a test installs the virtual clock, which moves only
// when told to (see RunLoop::advance); nothing then ever waits on wall time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pavo::dispatch {

using Nanos = std::chrono::nanoseconds;

// Something that waits on the virtual clock and must re-check its deadline
// when the clock moves (timed semaphore and group waits).
class ClockListener {
  public:
    virtual ~ClockListener() = default;
    virtual void clockMoved() = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual Nanos now() const = 0;
    virtual bool isVirtual() const { return false; }

    // Waits on `cv` (whose mutex `lock` holds) until `done()` or until the
    // clock reaches `deadline`; answers done(). A virtual clock wakes the
    // waiter when it moves, provided the waiter listens (addListener).
    template <class Pred>
    bool waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, Nanos deadline,
                   Pred done);
};

class MonotonicClock final : public Clock {
  public:
    Nanos now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

class VirtualClock final : public Clock {
  public:
    Nanos now() const override;
    bool isVirtual() const override { return true; }
    // Moves the clock forward to `t`; earlier times are ignored (time never runs back).
    void set(Nanos t);
    void addListener(std::weak_ptr<ClockListener> listener);

  private:
    std::mutex m_;
    std::chrono::nanoseconds::rep t_ = 1'000'000'000; // starts at 1 s so no time is 0 ("now")
    std::vector<std::weak_ptr<ClockListener>> listeners_;
};

// The process clock: the real monotonic clock until useVirtualClock() runs.
Clock &clock();
Nanos now();
// Installs the virtual clock for the rest of the process (tests and benches
// call it first thing) and answers it; later calls answer the same clock.
VirtualClock &useVirtualClock();
// The virtual clock when installed, else null.
VirtualClock *virtualClock();

inline double toSeconds(Nanos n) {
    return std::chrono::duration<double>(n).count();
}
Nanos fromSeconds(double seconds);

template <class Pred>
bool Clock::waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, Nanos deadline,
                      Pred done) {
    if (isVirtual()) {
        while (!done() && now() < deadline)
            cv.wait(lock);
        return done();
    }
    auto until = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    return cv.wait_until(lock, until, done);
}

} // namespace pavo::dispatch
