// Keeps a script from freezing the player. The main thread runs the app's
// scripts; one that loops or allocates without end never hands the thread
// back, so neither a close gesture, --timeout nor a signal would be seen.
//
// A thread of its own watches, on the real clock, how long the main thread
// has been inside one run of a machine (brindle_vm_watch, `runserial`):
// - past kPollAfter it raises the machine's poll interrupt every tick, so the
//   front end's busy-poll (the window's raw input, the event script's next
//   line) is asked on the main thread whether the user closes the app;
// - when a stop is pending (SIGINT, SIGTERM, serve's --timeout) and the run
//   goes on for kGrace after it, it raises the stop interrupt;
// - a run longer than the run limit (run's --timeout) is stopped as well.
// The interrupted run ends with a runtime error; the main thread is then
// free to close the app (firing "WillTerminate") and end as asked.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <semaphore.h>

namespace pavo::player {

class Watchdog {
  public:
    static constexpr double kPollAfter = 0.25; // seconds in one run before the busy-poll is asked
    static constexpr double kGrace = 0.5;      // seconds a run may go on once a stop is pending
    static constexpr double kTick = 0.05;
    // An event script's close waits this long (seconds in one run) before it
    // stops a busy script: its next line is known in advance, and a slow but
    // finite action on a loaded machine should finish first.
    static constexpr double kScriptCloseAfter = 2.0;

    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // The one watchdog of the process, while it exists (signal handlers reach it here).
    static Watchdog *current();

    // Asked on the main thread, inside a run that holds it; true stops the run.
    void setBusyPoll(std::function<bool()> poll) { busyPoll_ = std::move(poll); }
    bool busyPoll() const { return busyPoll_ && busyPoll_(); }
    // A single run longer than this (seconds) is stopped; 0: no limit.
    void setRunLimit(double seconds) { runLimit_ = seconds; }
    // A stop becomes pending at this time (serve's --timeout).
    void setDeadline(std::chrono::steady_clock::time_point at);

    // SIGINT and SIGTERM: the handler records the signal and wakes the watchdog.
    void installSignalHandlers();
    // The signal that asked the player to stop, 0 when none did.
    int stopSignal() const { return signal_.load(); }
    bool stopRequested() const;

    // Seconds the main thread has been in the run being polled now, on the real
    // clock; called on the main thread from the busy-poll only.
    double busyFor();

  private:
    static void onSignal(int signal);
    void loop();

    std::function<bool()> busyPoll_;
    int64_t busySince_ = 0, lastPoll_ = 0; // main thread only
    std::atomic<double> runLimit_{0};
    std::atomic<int64_t> deadline_{0}; // steady-clock nanoseconds, 0: none
    std::atomic<int> signal_{0};
    std::atomic<int64_t> pendingSince_{0};
    std::atomic<bool> quit_{false};
    sem_t wake_;
    std::thread thread_;
};

} // namespace pavo::player
