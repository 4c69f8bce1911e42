// The sound module's entry: libsndfile's readers and libpulse's streams
// behind the plain interface of platform/media/SoundModule.h.
#include "platform/media/SoundModule.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace pavo::sound {
namespace {

using media::PCM;
using media::PCMPtr;

// Read position over bytes owned by someone else: the vector must outlive the SNDFILE that reads
// through it. `at` stays between 0 and the size.
struct MemoryFile {
    const std::vector<std::uint8_t> *bytes;
    sf_count_t at = 0;
};

sf_count_t memLength(void *user) {
    return sf_count_t(static_cast<MemoryFile *>(user)->bytes->size());
}
sf_count_t memSeek(sf_count_t offset, int whence, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    sf_count_t size = sf_count_t(m->bytes->size());
    // With 100 bytes and `at` 40, SEEK_CUR by 70 asks for 110 and is refused, leaving `at` at 40;
    // SEEK_END by -10 gives 90.
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : size + offset;
    if (to < 0 || to > size) return -1;
    m->at = to;
    return to;
}
sf_count_t memRead(void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    // Clamped to what is left: at 90 of 100 bytes, a request for 32 yields 10, and the next yields
    // 0, which means the end.
    sf_count_t n = std::min<sf_count_t>(count, sf_count_t(m->bytes->size()) - m->at);
    if (n <= 0) return 0;
    std::memcpy(ptr, m->bytes->data() + m->at, std::size_t(n));
    m->at += n;
    return n;
}
// Fills the write slot of the callback table; the file is opened for reading only.
sf_count_t memWrite(const void *, sf_count_t, void *) {
    return 0;
}
sf_count_t memTell(void *user) {
    return static_cast<MemoryFile *>(user)->at;
}

// Takes over `file` and closes it on every path, so callers must not use it afterwards.
PCMPtr readSndfile(SNDFILE *file, const SF_INFO &info, std::string &error) {
    auto pcm = std::make_shared<PCM>();
    // Checked before the buffer is sized, because these numbers come from the sound's own header.
    // The signs are tested first, as a negative count would turn huge in the unsigned product.
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 ||
        std::size_t(info.frames) * std::size_t(info.channels) > media::kMaxDecodedSamples) {
        error = "the sound is empty or too long";
        sf_close(file);
        return nullptr;
    }
    pcm->sampleRate = info.samplerate;
    pcm->channels = info.channels;
    pcm->samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    // Counts in frames, one sample per channel each, while the vector counts single samples.
    sf_count_t got = sf_readf_float(file, pcm->samples.data(), info.frames);
    sf_close(file);
    if (got < 0) got = 0;
    // The header may promise more than can be decoded: 1000 stereo frames reserve 2000 samples,
    // and if 600 arrive the vector shrinks to 1200.
    pcm->samples.resize(std::size_t(got) * std::size_t(info.channels));
    if (got == 0) {
        error = "the sound holds no samples";
        return nullptr;
    }
    return pcm;
}

// Connects a context without autospawn and waits, within the bound, for it
// to become ready or fail.
bool askServer(int boundMs) {
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "pavo-player");
    bool ready = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // A steady clock keeps the bound right when the system time is changed. A bound of zero or
        // less answers false without polling.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (std::chrono::steady_clock::now() < until) {
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            // Failed and terminated contexts cannot become ready, so waiting out the bound would
            // be pointless.
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // Iterates without blocking, so the deadline is checked each round; the short sleep
            // keeps the loop from spinning.
            pa_mainloop_iterate(loop, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pa_context_disconnect(context);
    }
    // The context uses the loop's API, so it is released before the loop is freed.
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

// Owns the connection and frees it on destruction; it must be given a non-null one.
class PulseStream final : public media::sound::Stream {
  public:
    explicit PulseStream(pa_simple *s) : s_(s) {}
    ~PulseStream() override { pa_simple_free(s_); }
    bool write(const float *samples, std::size_t count) override {
        int error = 0;
        // `count` is in single samples over all channels: 256 stereo frames are 512 samples, or
        // 2048 bytes. The call blocks until the server has taken them.
        return pa_simple_write(s_, samples, count * sizeof(float), &error) >= 0;
    }
    bool read(float *samples, std::size_t count) override {
        int error = 0;
        return pa_simple_read(s_, samples, count * sizeof(float), &error) >= 0;
    }
    void flush() override {
        int error = 0;
        // Discards what is still buffered, whereas drain waits until it has been played.
        pa_simple_flush(s_, &error);
    }
    void drain() override {
        int error = 0;
        pa_simple_drain(s_, &error);
    }

  private:
    pa_simple *s_;
};

class Sound final : public media::sound::Sound {
  public:
    bool serverAnswers(int boundMs) override { return askServer(boundMs); }

    std::unique_ptr<media::sound::Stream> openStream(bool record, int sampleRate, int channels, int targetMs,
                                                     const char *name, std::string &message) override {
        pa_sample_spec format{};
        format.format = PA_SAMPLE_FLOAT32LE;
        format.rate = uint32_t(sampleRate);
        format.channels = uint8_t(channels);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // For 50 ms at 48000 Hz in stereo this is 2400 frames of 8 bytes, or 19200 bytes. The
        // value -1 leaves a field to the server.
        attr.tlength =
            targetMs > 0 ? uint32_t(pa_usec_to_bytes(pa_usec_t(targetMs) * 1000, &format)) : uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int error = 0;
        // The buffer attributes go along only for playback with a positive target; otherwise the
        // server's defaults apply.
        pa_simple *s =
            pa_simple_new(nullptr, "pavo-player", record ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK, nullptr,
                          name, &format, nullptr, record || targetMs <= 0 ? nullptr : &attr, &error);
        if (!s) {
            message = pa_strerror(error);
            return nullptr;
        }
        return std::make_unique<PulseStream>(s);
    }

    PCMPtr decodeFile(const std::string &path, bool &known, std::string &error) override {
        SF_INFO info{};
        SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
        // `known` separates the two kinds of failure: false when libsndfile could not open the
        // sound, true with a null result when it did but the contents were unusable.
        known = file != nullptr;
        if (file) return readSndfile(file, info, error);
        // With no handle to ask, a null argument fetches the error of the failed open.
        error = sf_strerror(nullptr);
        return nullptr;
    }

    PCMPtr decodeBytes(const std::vector<std::uint8_t> &bytes, bool &known, std::string &error) override {
        // These locals can live on the stack because readSndfile closes the file before this
        // method returns; the bytes are read in place, not copied.
        MemoryFile memory{&bytes};
        SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
        SF_INFO info{};
        SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &memory);
        known = file != nullptr;
        if (file) return readSndfile(file, info, error);
        error = sf_strerror(nullptr);
        return nullptr;
    }
};

} // namespace
} // namespace pavo::sound

// C linkage and default visibility give the entry a plain exported name that can be looked up at
// run time. Each call answers the same static object, which the caller must not delete.
extern "C" __attribute__((visibility("default"))) pavo::media::sound::Sound *pavo_sound_v1() {
    static pavo::sound::Sound sound;
    return &sound;
}
