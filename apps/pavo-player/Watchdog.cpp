/*
 * Stops script runs that last too long or outlive a stop request. A thread wakes every tick, or at
 * once on a signal, and visits the machines: a long run first gets a poll interrupt, which calls
 * pollHook on the main thread, and later, if need be, a stop interrupt. The signal handler and the
 * hook find the object through one global pointer, so they reach only the Watchdog constructed
 * last.
 */
#include "Watchdog.h"

#include "brindle/brindle_vm.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace pavo::player {

// File-local helpers, under a name of their own for unity builds.
namespace watchdog_cpp {

std::atomic<Watchdog *> the_watchdog{nullptr};

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t nanos(double seconds) {
    return int64_t(seconds * 1e9);
}

// Asked by the machine on the main thread when the watchdog raised the poll.
bool pollHook(brindle_vm *) {
    Watchdog *w = the_watchdog.load();
    return w && w->busyPoll();
}

// One outermost run of one machine, as first seen.
struct Seen {
    brindle_vm *vm = nullptr;
    uint64_t serial = 0;
    int64_t since = 0;
};

struct Tick {
    std::array<Seen, 8> *seen;
    int64_t now;
    int64_t pendingSince; // 0: no stop pending
    int64_t runLimit;     // 0: none
};

void visit(brindle_vm *vm, void *data) {
    auto &t = *static_cast<Tick *>(data);
    const uint64_t serial = vm->runserial.load(std::memory_order_acquire);
    Seen *entry = nullptr, *free = nullptr;
    for (Seen &s : *t.seen) {
        if (s.vm == vm) entry = &s;
        if (!s.vm && !free) free = &s;
    }
    // An odd serial marks a run in progress and an even one an idle machine, whose slot is freed.
    // A step from 5 to 7 between two ticks is therefore a new run, and its clock starts afresh
    // below.
    if (serial % 2 == 0) {
        if (entry) *entry = Seen{};
        return;
    }
    if (!entry) {
        if (!free) return;
        entry = free;
    }
    if (entry->vm != vm || entry->serial != serial) *entry = Seen{vm, serial, t.now};
    const int64_t running = t.now - entry->since;
    if (running >= nanos(Watchdog::kPollAfter)) brindle_vm_interrupt(vm, BRINDLE_INTERRUPT_POLL);
    // Grace counts from the later of the two moments, so a run begun after the stop became pending
    // still gets the full grace of its own.
    const bool pendingTooLong =
        t.pendingSince && t.now - std::max(entry->since, t.pendingSince) >= nanos(Watchdog::kGrace);
    if (pendingTooLong || (t.runLimit && running >= t.runLimit))
        brindle_vm_interrupt(vm, BRINDLE_INTERRUPT_STOP);
}

} // namespace watchdog_cpp

using namespace watchdog_cpp;

double Watchdog::busyFor() {
    // Polls come every tick once a run is past kPollAfter; a longer gap means a new run.
    const int64_t now = nowNanos();
    // The first poll arrives only after the run has already lasted about kPollAfter, so the start
    // is set back by that much.
    if (!lastPoll_ || now - lastPoll_ > nanos(kPollAfter)) busySince_ = now - nanos(kPollAfter);
    lastPoll_ = now;
    return double(now - busySince_) / 1e9;
}

Watchdog::Watchdog() {
    sem_init(&wake_, 0, 0);
    the_watchdog = this;
    brindle_vm_setpollhook(pollHook);
    thread_ = std::thread([this] { loop(); });
}

Watchdog::~Watchdog() {
    quit_ = true;
    sem_post(&wake_);
    // The flag is set before the post, so the woken loop sees it; the semaphore may go only after
    // the join.
    thread_.join();
    brindle_vm_setpollhook(nullptr);
    Watchdog *self = this;
    the_watchdog.compare_exchange_strong(self, nullptr);
    sem_destroy(&wake_);
}

Watchdog *Watchdog::current() {
    return the_watchdog.load();
}

void Watchdog::setDeadline(std::chrono::steady_clock::time_point at) {
    deadline_ = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

bool Watchdog::stopRequested() const {
    return signal_.load() != 0;
}

void Watchdog::onSignal(int signal) {
    Watchdog *w = the_watchdog.load();
    // Only the first signal finds zero here and is stored. With SIGINT, number 2, the immediate
    // exit gives status 130.
    int none = 0;
    // A second signal while the first is still being answered ends the process at once.
    if (!w || !w->signal_.compare_exchange_strong(none, signal)) _exit(128 + signal);
    sem_post(&w->wake_);
}

void Watchdog::installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void Watchdog::loop() {
    std::array<Seen, 8> seen{};
    while (!quit_) {
        timespec until{};
        // sem_timedwait takes an absolute time on the realtime clock, unlike the run times, which
        // use the steady clock. The single carry below is enough while kTick is under a second.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += long(kTick * 1e9);
        if (until.tv_nsec >= 1'000'000'000) until.tv_sec++, until.tv_nsec -= 1'000'000'000;
        while (sem_timedwait(&wake_, &until) != 0 && errno == EINTR) {
        }
        if (quit_) break;
        const int64_t now = nowNanos();
        const int64_t deadline = deadline_.load();
        // Set once and then kept, so later ticks don't push the end of the grace back.
        if (!pendingSince_.load() && (signal_.load() || (deadline && now >= deadline))) pendingSince_ = now;
        Tick tick{&seen, now, pendingSince_.load(), nanos(runLimit_.load())};
        brindle_vm_watch(visit, &tick);
    }
}

} // namespace pavo::player
