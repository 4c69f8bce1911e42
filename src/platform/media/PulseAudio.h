// The sound server, when one answers. Whether it does is asked once per
// process, on a thread of its own, with a short bound (no autospawn), so the
// main thread never waits for it; streams then run on worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pavo::media {

// Starts the question on first call; none while it is still open.
std::optional<bool> pulseServerAnswers();
// Worker threads only: waits (at most the bound) for the answer.
bool waitForPulseServer();
// Tests and the virtual clock's runs keep to the null sink.
void setPulseAllowed(bool allowed);
bool pulseAllowed();

// A stream's stop flag, shared between its owner and its worker.
struct StreamControl {
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
};
using StreamControlPtr = std::shared_ptr<StreamControl>;

// Plays float frames from `produce` (which fills up to `frames` frames and
// answers how many it gave, 0 at the end) until it ends or `control` stops.
void startPulsePlayback(int sampleRate, int channels,
                        std::function<std::size_t(float *out, std::size_t frames)> produce,
                        StreamControlPtr control);
// Records float frames into `consume` until `control` stops; `started` hears
// whether the server took the stream.
void startPulseCapture(int sampleRate, int channels, std::function<void(const float *in, std::size_t frames)> consume,
                       std::function<void(bool)> started, StreamControlPtr control);

} // namespace pavo::media
