// Closes a connection that has been silent too long. The owner calls
// `heard()` whenever bytes arrive and `start()` once; the watch checks on the
// process clock from the main queue (so tests move it with the virtual clock)
// and runs `expired` on the connection's executor when nothing came for the
// whole span. It
// holds the connection weakly: one that ended earlier is left alone.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace pavo::player {

class IdleWatch {
  public:
    // Everything but the timer itself runs on the connection's executor.
    template <class Connection>
    void start(double seconds, boost::asio::any_io_executor executor, std::weak_ptr<Connection> owner,
               std::function<void(Connection &)> expired) {
        if (seconds <= 0) return;
        span_ = pavo::dispatch::fromSeconds(seconds);
        heard();
        arm(pavo::dispatch::now() + span_, std::move(executor), std::move(owner), std::move(expired));
    }
    void heard() { last_.store(pavo::dispatch::now().count()); }

  private:
    // The check runs on the main queue: on the virtual clock an advance then
    // runs it, and what it re-arms, within the same step.
    template <class Connection>
    void arm(pavo::dispatch::Nanos at, boost::asio::any_io_executor executor, std::weak_ptr<Connection> owner,
             std::function<void(Connection &)> expired) {
        const int64_t wait = std::max<int64_t>((at - pavo::dispatch::now()).count(), 0);
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, wait), dispatch_get_main_queue(),
                       [executor, owner, expired]() {
                           std::shared_ptr<Connection> c = owner.lock();
                           if (!c) return;
                           IdleWatch &w = c->idleWatch();
                           const pavo::dispatch::Nanos due = pavo::dispatch::Nanos(w.last_.load()) + w.span_;
                           if (pavo::dispatch::now() < due) return w.arm(due, executor, owner, expired);
                           boost::asio::post(executor, [owner, expired] {
                               if (std::shared_ptr<Connection> c = owner.lock()) expired(*c);
                           });
                       });
    }

    pavo::dispatch::Nanos span_{0};
    std::atomic<int64_t> last_{0}; // on the process clock; written by the connection's thread
};

} // namespace pavo::player
