/*
 * Sends log lines to one process-wide sink, or to standard error while none is set.
 */
#include "project/SystemLog.h"

#include <iostream>
#include <mutex>

namespace pavo::project {

namespace {
std::mutex &sinkLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(std::string_view)> &sink() {
    static std::function<void(std::string_view)> current;
    return current;
}
} // namespace

void systemLog(std::string_view line) {
    std::lock_guard guard(sinkLock());
    if (sink()) {
        // The sink runs with the lock held, so it must not log itself.
        sink()(line);
        return;
    }
    std::cerr << line << '\n';
}

SystemLogCapture::SystemLogCapture() {
    std::lock_guard guard(sinkLock());
    previous_ = sink();
    sink() = [this](std::string_view line) { lines_.emplace_back(line); };
}

SystemLogCapture::~SystemLogCapture() {
    std::lock_guard guard(sinkLock());
    // Nested captures must end in reverse order, as each puts back the sink it found.
    sink() = previous_;
}

std::vector<std::string> SystemLogCapture::lines() const {
    std::lock_guard guard(sinkLock());
    return lines_;
}

} // namespace pavo::project
