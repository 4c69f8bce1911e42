#include "platform/media/PulseAudio.h"

#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/context.h>
#include <pulse/simple.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace pavo::media {

namespace {

constexpr auto kProbeBound = std::chrono::milliseconds(500);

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

// Connects a context without autospawn and waits, within the bound, for it
// to become ready or fail.
bool askServer() {
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "pavo-player");
    bool ready = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        auto until = std::chrono::steady_clock::now() + kProbeBound;
        while (std::chrono::steady_clock::now() < until) {
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            pa_mainloop_iterate(loop, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

pa_sample_spec sampleFormat(int sampleRate, int channels) {
    pa_sample_spec format{};
    format.format = PA_SAMPLE_FLOAT32LE;
    format.rate = uint32_t(sampleRate);
    format.channels = uint8_t(channels);
    return format;
}

} // namespace

void setPulseAllowed(bool allowed) {
    g_allowed = allowed;
}

bool pulseAllowed() {
    return g_allowed;
}

std::optional<bool> pulseServerAnswers() {
    if (!g_allowed) return false;
    Probe &p = probe();
    std::lock_guard lock(p.m);
    if (!p.started) {
        p.started = true;
        std::thread([] {
            bool ok = askServer();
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
    p.cv.wait_for(lock, kProbeBound * 2, [&] { return p.answer.has_value(); });
    return p.answer.value_or(false);
}

void startPulsePlayback(int sampleRate, int channels, std::function<std::size_t(float *, std::size_t)> produce,
                        StreamControlPtr control) {
    control->running = true;
    std::thread([sampleRate, channels, produce = std::move(produce), control] {
        if (!waitForPulseServer() || control->stop) {
            control->running = false;
            return;
        }
        pa_sample_spec format = sampleFormat(sampleRate, channels);
        // A short target length, so a stop is heard soon.
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(100 * 1000, &format));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        int error = 0;
        pa_simple *s = pa_simple_new(nullptr, "pavo-player", PA_STREAM_PLAYBACK, nullptr, "sound", &format, nullptr,
                                     &attr, &error);
        if (!s) {
            std::fprintf(stderr, "Sound: the sound server refused a stream: %s\n", pa_strerror(error));
            control->running = false;
            return;
        }
        std::vector<float> chunk(std::size_t(sampleRate / 20) * std::size_t(channels));
        while (!control->stop) {
            std::size_t n = produce(chunk.data(), chunk.size() / std::size_t(channels));
            if (n == 0) break;
            if (pa_simple_write(s, chunk.data(), n * std::size_t(channels) * sizeof(float), &error) < 0) break;
        }
        if (control->stop)
            pa_simple_flush(s, &error);
        else
            pa_simple_drain(s, &error);
        pa_simple_free(s);
        control->running = false;
    }).detach();
}

void startPulseCapture(int sampleRate, int channels, std::function<void(const float *, std::size_t)> consume,
                       std::function<void(bool)> started, StreamControlPtr control) {
    control->running = true;
    std::thread([sampleRate, channels, consume = std::move(consume), started = std::move(started), control] {
        pa_simple *s = nullptr;
        int error = 0;
        if (waitForPulseServer() && !control->stop) {
            pa_sample_spec format = sampleFormat(sampleRate, channels);
            s = pa_simple_new(nullptr, "pavo-player", PA_STREAM_RECORD, nullptr, "recording", &format, nullptr,
                              nullptr, &error);
        }
        started(s != nullptr);
        if (!s) {
            control->running = false;
            return;
        }
        std::vector<float> chunk(std::size_t(sampleRate / 20) * std::size_t(channels));
        while (!control->stop) {
            if (pa_simple_read(s, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
            consume(chunk.data(), chunk.size() / std::size_t(channels));
        }
        pa_simple_free(s);
        control->running = false;
    }).detach();
}

} // namespace pavo::media
