#include "MemoryPressure.h"

#include "platform/dispatch/dispatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pavo::player {

namespace memory_pressure_file {
// Some task stalled on memory for 200 ms within 2 s. Unprivileged triggers
// need a window that is a multiple of 2 s; the kernel fires at most once a window.
constexpr char kTrigger[] = "some 200000 2000000";
} // namespace memory_pressure_file
using namespace memory_pressure_file;

MemoryPressure::~MemoryPressure() {
    stop();
}

bool MemoryPressure::start(std::function<void()> onPressure, const std::string &path) {
    stop();
    psi_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (psi_ < 0) return false;
    if (::write(psi_, kTrigger, std::strlen(kTrigger) + 1) < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    alive_ = std::make_shared<std::atomic<bool>>(true);
    thread_ = std::thread([psi = psi_, wake = wake_[0], alive = alive_, onPressure] {
        for (;;) {
            pollfd fds[2] = {{psi, POLLPRI, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            // A trigger only ever answers POLLPRI; anything else (POLLERR once the
            // trigger went away, a file that is no trigger) ends the watch.
            if (fds[0].revents & ~POLLPRI) return;
            if (fds[0].revents & POLLPRI)
                dispatch_async(dispatch_get_main_queue(), [alive, onPressure] {
                    if (alive->load()) onPressure();
                });
        }
    });
    return true;
}

void MemoryPressure::stop() {
    if (alive_) alive_->store(false);
    if (thread_.joinable()) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int *fd : {&psi_, &wake_[0], &wake_[1]})
        if (*fd >= 0) ::close(*fd), *fd = -1;
    alive_ = nullptr;
}

} // namespace pavo::player
