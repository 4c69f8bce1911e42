// Closes a connection that has been silent too long, or that carries a
// payload slower than a minimum rate. The owner calls `heard()` whenever
// bytes arrive, `meter()` while a payload is being read, and `start()` once;
// the watch checks on the process clock from the main queue (so tests move
// it with the virtual clock) and runs `expired` on the connection's executor
// when nothing came for the whole span, or when a metered window of
// `window` seconds brought fewer than `minRate` bytes a second. It holds the
// connection weakly: one that ended earlier is left alone.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace pavo::player {

class IdleWatch {
  public:
    // Everything but the timer itself runs on the connection's executor.
    template <class Connection>
    void start(double seconds, boost::asio::any_io_executor executor, std::weak_ptr<Connection> owner,
               std::function<void(Connection &)> expired) {
        start<Connection>(seconds, 0, 0, std::move(executor), std::move(owner), std::move(expired));
    }
    template <class Connection>
    void start(double seconds, double minRate, double window, boost::asio::any_io_executor executor,
               std::weak_ptr<Connection> owner, std::function<void(Connection &)> expired) {
        span_ = pavo::dispatch::fromSeconds(seconds > 0 ? seconds : 0);
        minRate_ = minRate > 0 ? minRate : 0;
        window_ = pavo::dispatch::fromSeconds(window > 0 ? window : 10);
        if (span_.count() <= 0 && minRate_ <= 0) return;
        heard();
        arm(nextDue(pavo::dispatch::now()), std::move(executor), std::move(owner), std::move(expired));
    }
    void heard(uint64_t bytes = 0) {
        last_.store(pavo::dispatch::now().count());
        bytes_.fetch_add(bytes);
    }
    // A payload is being read (true) or not (false); only a metered window is held to the rate.
    void meter(bool on) {
        meterStart_.store(pavo::dispatch::now().count());
        meterBytes_.store(bytes_.load());
        metering_.store(on);
    }

  private:
    using Nanos = pavo::dispatch::Nanos;

    Nanos nextDue(Nanos now) const {
        Nanos due = Nanos(std::numeric_limits<int64_t>::max());
        if (span_.count() > 0) due = std::min(due, Nanos(last_.load()) + span_);
        if (minRate_ > 0)
            due = std::min(due, metering_.load() ? Nanos(meterStart_.load()) + window_ : now + window_);
        return due;
    }

    // Whether the connection has to go; a window that kept the rate starts the next.
    bool due(Nanos now) {
        if (span_.count() > 0 && now >= Nanos(last_.load()) + span_) return true;
        if (minRate_ <= 0 || !metering_.load()) return false;
        const Nanos start = Nanos(meterStart_.load());
        if (now < start + window_) return false;
        const double seconds = double((now - start).count()) / 1e9;
        const uint64_t got = bytes_.load() - meterBytes_.load();
        if (double(got) < minRate_ * seconds) return true;
        meterStart_.store(now.count());
        meterBytes_.store(bytes_.load());
        return false;
    }

    // The check runs on the main queue: on the virtual clock an advance then
    // runs it, and what it re-arms, within the same step.
    template <class Connection>
    void arm(Nanos at, boost::asio::any_io_executor executor, std::weak_ptr<Connection> owner,
             std::function<void(Connection &)> expired) {
        const int64_t wait = std::max<int64_t>((at - pavo::dispatch::now()).count(), 0);
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, wait), dispatch_get_main_queue(),
                       [executor, owner, expired]() {
                           std::shared_ptr<Connection> c = owner.lock();
                           if (!c) return;
                           IdleWatch &w = c->idleWatch();
                           const Nanos now = pavo::dispatch::now();
                           if (!w.due(now)) return w.arm(w.nextDue(now), executor, owner, expired);
                           boost::asio::post(executor, [owner, expired] {
                               if (std::shared_ptr<Connection> c = owner.lock()) expired(*c);
                           });
                       });
    }

    Nanos span_{0};
    double minRate_ = 0; // bytes a second while metering; 0: no minimum
    Nanos window_{0};
    std::atomic<int64_t> last_{0}; // on the process clock; written by the connection's thread
    std::atomic<uint64_t> bytes_{0};
    std::atomic<bool> metering_{false};
    std::atomic<int64_t> meterStart_{0};
    std::atomic<uint64_t> meterBytes_{0};
};

} // namespace pavo::player
