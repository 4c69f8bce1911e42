/*
 * Asks once whether the sound server answers, then runs playback and capture on detached threads
 * that wait for that answer. The answer sits in one process-wide probe under a mutex. A stream's
 * owner and its worker share only the control's two flags: the owner sets `stop`, and the worker
 * clears `running` when it has finished.
 */
#include "platform/media/PulseAudio.h"

#include "platform/media/SoundModule.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pavo::media {

namespace {

constexpr auto kProbeBound = std::chrono::milliseconds(500);

// `m` guards both values. `answer` stays empty while the question is open, which is different from
// a false answer.
struct Probe {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    std::optional<bool> answer;
};

Probe &probe() {
    static Probe p;
    return p;
}

std::atomic<bool> g_allowed{true};

// The sound module, or null when it cannot be loaded (then there is no server to use).
sound::Sound *soundServerModule() {
    std::string why;
    return sound::soundModule(why);
}

} // namespace

void setPulseAllowed(bool allowed) {
    g_allowed = allowed;
}

bool pulseAllowed() {
    return g_allowed;
}

std::optional<bool> pulseServerAnswers() {
    // Returns before the probe is touched, so a process that allows the server later can still
    // ask.
    if (!g_allowed) return false;
    Probe &p = probe();
    std::lock_guard lock(p.m);
    if (!p.started) {
        p.started = true;
        // The module is loaded and the server asked without the lock. The caller holds it until it
        // returns, so the first call finds no answer yet.
        std::thread([] {
            sound::Sound *m = soundServerModule();
            bool ok = m && m->serverAnswers(int(kProbeBound.count()));
            Probe &q = probe();
            {
                std::lock_guard inner(q.m);
                q.answer = ok;
            }
            q.cv.notify_all();
        }).detach();
    }
    return p.answer;
}

bool waitForPulseServer() {
    if (std::optional<bool> known = pulseServerAnswers()) return *known;
    Probe &p = probe();
    std::unique_lock lock(p.m);
    // The predicate covers an answer that came before the wait began. Twice the bound is one
    // second; running out of time reads as false here but is not stored, so a later call can still
    // find true.
    p.cv.wait_for(lock, kProbeBound * 2, [&] { return p.answer.has_value(); });
    return p.answer.value_or(false);
}

void startPulsePlayback(int sampleRate, int channels,
                        std::function<std::size_t(float *, std::size_t)> produce, StreamControlPtr control) {
    // Set before the thread starts, so the owner sees the stream as running at once.
    control->running = true;
    std::thread([sampleRate, channels, produce = std::move(produce), control] {
        if (!waitForPulseServer() || control->stop) {
            control->running = false;
            return;
        }
        // A short target length, so a stop is heard soon.
        std::string message;
        std::unique_ptr<sound::Stream> s =
            soundServerModule()->openStream(false, sampleRate, channels, 100, "sound", message);
        if (!s) {
            std::fprintf(stderr, "Sound: the sound server refused a stream: %s\n", message.c_str());
            control->running = false;
            return;
        }
        // A twentieth of a second: at 48000 Hz in stereo, 2400 frames or 4800 floats. `produce`
        // counts frames, while `write` counts samples.
        std::vector<float> chunk(std::size_t(sampleRate / 20) * std::size_t(channels));
        while (!control->stop) {
            std::size_t n = produce(chunk.data(), chunk.size() / std::size_t(channels));
            if (n == 0) break;
            if (!s->write(chunk.data(), n * std::size_t(channels))) break;
        }
        if (control->stop)
            s->flush();
        else
            s->drain();
        // The stream is closed before `running` goes false, so an owner that sees false knows it
        // is gone.
        s.reset();
        control->running = false;
    }).detach();
}

void startPulseCapture(int sampleRate, int channels, std::function<void(const float *, std::size_t)> consume,
                       std::function<void(bool)> started, StreamControlPtr control) {
    control->running = true;
    std::thread([sampleRate, channels, consume = std::move(consume), started = std::move(started), control] {
        std::unique_ptr<sound::Stream> s;
        if (waitForPulseServer() && !control->stop) {
            std::string message;
            s = soundServerModule()->openStream(true, sampleRate, channels, 0, "recording", message);
        }
        // Called once on this worker thread, on success or failure, and before the first
        // `consume`.
        started(s != nullptr);
        if (!s) {
            control->running = false;
            return;
        }
        std::vector<float> chunk(std::size_t(sampleRate / 20) * std::size_t(channels));
        while (!control->stop) {
            if (!s->read(chunk.data(), chunk.size())) break;
            consume(chunk.data(), chunk.size() / std::size_t(channels));
        }
        s.reset();
        control->running = false;
    }).detach();
}

} // namespace pavo::media
