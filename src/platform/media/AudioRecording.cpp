/*
 * Records into an AAC file from either a simulated microphone or the sound server, and meters what
 * it writes. record() opens the file if needed and calls begin(), at once or from a timer; begin()
 * starts the repeating pull() and, where possible, a server capture. Both sources end in feed(),
 * which updates the meters and writes under lock_, while simulated_ decides which of them counts.
 * pause() takes the last samples due and stops both sources, leaving the file open; stop() pauses,
 * finishes the file and reports the outcome. The callbacks hold the recording weakly, so it must
 * be owned by a shared_ptr.
 */
#include "platform/media/AudioRecording.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/CodecsModule.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pavo::media {

namespace {

constexpr double kPullSeconds = 0.05;
constexpr float kSilenceDb = -160;
// Blocks from the hub beyond this many seconds ahead of the clock are dropped.
constexpr double kMaxQueuedSeconds = 30;

// An amplitude of 1 gives 0 dB, 0.1 gives -20 and 1e-8 gives -160, so the early return meets the
// floor exactly and keeps zero out of the logarithm.
float decibels(double amplitude) {
    return amplitude <= 1e-8 ? kSilenceDb : float(std::max(20 * std::log10(amplitude), double(kSilenceDb)));
}

} // namespace

// ---- AacFileWriter ----

AacFileWriter::AacFileWriter() = default;
// Defined here because the header only forward-declares the type that the unique_ptr deletes.
AacFileWriter::~AacFileWriter() = default;

bool AacFileWriter::open(const std::string &path, int sampleRate, int channels, int quality,
                         std::string &error) {
    // The writer is made on the first open and reused when a later recording opens the file again.
    if (!writer_) {
        module::Codecs *codecs = module::codecsFor(error);
        if (!codecs) return false;
        writer_ = codecs->makeAacWriter();
    }
    return writer_->open(path, sampleRate, channels, quality, error);
}

bool AacFileWriter::write(const float *frames, std::size_t count, std::string &error) {
    if (!writer_) {
        error = "the recording file is not open";
        return false;
    }
    return writer_->write(frames, count, error);
}

// With no writer there is nothing to flush, which counts as success.
bool AacFileWriter::finish(std::string &error) {
    return writer_ ? writer_->finish(error) : true;
}

bool AacFileWriter::isOpen() const {
    return writer_ && writer_->isOpen();
}

double AacFileWriter::seconds() const {
    return writer_ ? writer_->seconds() : 0;
}

// ---- AudioRecording ----

AudioRecording::AudioRecording(Settings settings) : settings_(std::move(settings)) {}

// Closes the file if the owner never called stop(); the outcome is dropped and the finished
// callback is not called.
AudioRecording::~AudioRecording() {
    if (timer_) dispatch_source_cancel(timer_);
    if (capture_) capture_->stop = true;
    std::string ignored;
    std::lock_guard guard(lock_);
    writer_.finish(ignored);
}

double AudioRecording::deviceCurrentTime() {
    return dispatch::toSeconds(dispatch::now());
}

bool AudioRecording::prepare(std::string &error) {
    std::lock_guard guard(lock_);
    if (writer_.isOpen()) return true;
    if (!writer_.open(settings_.path, settings_.sampleRate, settings_.channels, settings_.quality, error))
        return false;
    prepared_ = true;
    return true;
}

bool AudioRecording::isRecording() const {
    return recording_;
}

double AudioRecording::currentTime() const {
    std::lock_guard guard(lock_);
    return writer_.seconds();
}

bool AudioRecording::record(double at, double duration, std::string &error) {
    if (recording_ || scheduled_) return true;
    {
        std::lock_guard guard(lock_);
        // A stopped recording starts the same file over.
        if (!writer_.isOpen() &&
            !writer_.open(settings_.path, settings_.sampleRate, settings_.channels, settings_.quality, error))
            return false;
    }
    // A position in the file, not a length: with 3 s already recorded, a duration of 5 gives 8. It
    // is computed after the block above because currentTime() takes lock_ itself, and the mutex is
    // not recursive.
    stopAfter_ = duration > 0 ? currentTime() + duration : 0;
    double wait = at > 0 ? at - deviceCurrentTime() : 0;
    if (wait > 0) {
        scheduled_ = true;
        // pause() raises generation_ and clears scheduled_, so a start that was called off, or
        // replaced by a later one, does nothing when its timer fires.
        std::uint64_t mine = ++generation_;
        std::weak_ptr<AudioRecording> weak = weak_from_this();
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(std::llround(wait * 1e9))),
                       dispatch_get_main_queue(), [weak, mine] {
                           auto self = weak.lock();
                           if (!self || self->generation_ != mine || !self->scheduled_) return;
                           self->scheduled_ = false;
                           self->begin();
                       });
        return true;
    }
    begin();
    return true;
}

void AudioRecording::begin() {
    recording_ = true;
    lastPull_ = dispatch::now().count();
    std::weak_ptr<AudioRecording> weak = weak_from_this();
    // The simulated source runs first, so the recording has samples even if the server's stream
    // never starts.
    simulated_ = true;
    if (!dispatch::virtualClock() && pulseAllowed() && pulseServerAnswers().value_or(true)) {
        // The server's samples replace the simulated ones once its stream is up.
        capture_ = std::make_shared<StreamControl>();
        StreamControlPtr control = capture_;
        startPulseCapture(
            settings_.sampleRate, settings_.channels,
            [weak](const float *in, std::size_t frames) {
                // Until the main queue has switched over, the simulated samples count.
                if (auto self = weak.lock(); self && !self->simulated_) self->feed(in, frames);
            },
            [weak, control](bool started) {
                if (!started) return;
                dispatch_async(dispatch_get_main_queue(), [weak, control] {
                    auto self = weak.lock();
                    // The comparison ignores a late start from a capture that a pause has since
                    // dropped or a new begin() has replaced.
                    if (self && self->capture_ == control) self->simulated_ = false;
                });
            },
            control);
    }
    // The tone the device was last told to hear holds from the start; blocks
    // already past are not replayed.
    if (std::optional<hub::Sample> last = hub::deviceHub().latest("microphone")) {
        last->bytes.clear();
        takeHubSample(*last);
    }
    // The subscription outlives a pause, so a resumed recording keeps the one it has; stop() ends
    // it.
    if (!microphone_)
        microphone_ = hub::deviceHub().subscribe("microphone", [weak](const hub::Sample &s) {
            if (auto self = weak.lock()) self->takeHubSample(s);
        });
    timer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    auto interval = uint64_t(kPullSeconds * 1e9);
    dispatch_source_set_timer(timer_, dispatch_time(DISPATCH_TIME_NOW, int64_t(interval)), interval, 0);
    dispatch_source_set_event_handler(timer_, [weak] {
        if (auto self = weak.lock()) self->pull(true);
    });
    dispatch_resume(timer_);
}

void AudioRecording::takeHubSample(const hub::Sample &s) {
    // Each number is taken only if the sample carries it. A negative tone becomes 0, which is
    // silence, and the level is capped at 0 dBFS, full scale.
    if (s.numbers.count("tone")) toneHz_ = std::max(0.0, s.number("tone"));
    if (s.numbers.count("level")) toneLevel_ = std::min(0.0, s.number("level"));
    if (s.bytes.size() < 2) return;
    int rate = int(s.number("rate", 44100)), channels = int(s.number("channels", 1));
    // Checked before the channel count is used as a divisor and the rate sets the size of the
    // output.
    if (rate < 1000 || rate > 192000 || channels < 1 || channels > 8) return;
    std::size_t inFrames = s.bytes.size() / 2 / std::size_t(channels);
    const int outCh = settings_.channels;
    // Input frames per output frame. From 22050 to 44100 Hz it is 0.5, so output frame 3 reads
    // position 1.5, the mean of input frames 1 and 2.
    double ratio = double(rate) / settings_.sampleRate;
    std::size_t outFrames = std::size_t(double(inFrames) / ratio);
    auto at = [&](std::size_t frame, int c) {
        // The clamp lets the interpolation ask for frame i + 1 at the block's end, where the last
        // frame is repeated. A block too short for one whole frame gives no output frames, so
        // inFrames - 1 is not reached with zero.
        std::size_t i = (std::min(frame, inFrames - 1) * std::size_t(channels) + std::size_t(c)) * 2;
        return float(int16_t(uint16_t(s.bytes[i]) | uint16_t(s.bytes[i + 1]) << 8)) / 32768.0f;
    };
    std::lock_guard guard(lock_);
    // The limit is tested before adding, so a block is queued whole or dropped whole, and the
    // queue can pass 30 s by one block.
    if (blocks_.size() / std::size_t(outCh) > std::size_t(kMaxQueuedSeconds * settings_.sampleRate)) return;
    for (std::size_t f = 0; f < outFrames; ++f) {
        double pos = double(f) * ratio;
        auto i = std::size_t(pos);
        float t = float(pos - double(i));
        for (int c = 0; c < outCh; ++c) {
            // Output channels beyond the input's repeat its last one, so mono fills both sides of
            // a stereo recording; surplus input channels are left out.
            int from = std::min(c, channels - 1);
            blocks_.push_back(at(i, from) * (1 - t) + at(i + 1, from) * t);
        }
    }
}

void AudioRecording::pull(bool mayStop) {
    if (!recording_) return;
    std::int64_t now = dispatch::now().count();
    // Whole frames only: 50 ms at 44100 Hz makes 2205.
    auto due = std::size_t(double(now - lastPull_) / 1e9 * settings_.sampleRate);
    if (stopAfter_ > 0) {
        double left = stopAfter_ - currentTime();
        // A timed recording takes no more than what is left of it, rounded up so that the last
        // part of a frame still reaches the end.
        due = std::min(due, std::size_t(std::max(0.0, std::ceil(left * settings_.sampleRate))));
    }
    if (due == 0) {
        if (mayStop && stopAfter_ > 0 && currentTime() >= stopAfter_) autoStop();
        return;
    }
    // Moves on by the time of the frames taken, not to now, so the fraction carries over. At 22050
    // Hz, 50 ms is 1102.5 frames: the first pull takes 1102 and the next 1103. Setting it to now
    // would lose half a frame each time.
    lastPull_ += std::int64_t(double(due) * 1e9 / settings_.sampleRate);
    // The server's callback feeds the file itself here, so the timer only watches for the end of a
    // timed recording.
    if (!simulated_) {
        if (mayStop && stopAfter_ > 0 && currentTime() >= stopAfter_) autoStop();
        return;
    }
    const std::size_t ch = std::size_t(settings_.channels);
    std::vector<float> out(due * ch);
    std::size_t fromBlocks;
    {
        // Held for the queue alone, since feed() below locks the same mutex.
        std::lock_guard guard(lock_);
        fromBlocks = std::min(due, blocks_.size() / ch);
        std::copy_n(blocks_.begin(), fromBlocks * ch, out.begin());
        blocks_.erase(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(fromBlocks * ch));
    }
    // Decibels to amplitude: -20 gives 0.1.
    double amplitude = toneHz_ > 0 ? std::pow(10.0, toneLevel_ / 20) : 0;
    double step = 2 * std::numbers::pi * toneHz_ / settings_.sampleRate;
    for (std::size_t f = fromBlocks; f < due; ++f) {
        float v = float(amplitude * std::sin(tonePhase_));
        // The phase is kept between pulls so that the tone runs on without a jump, and wrapped so
        // that it stays small.
        tonePhase_ = std::fmod(tonePhase_ + step, 2 * std::numbers::pi);
        for (std::size_t c = 0; c < ch; ++c)
            out[f * ch + c] = v;
    }
    feed(out.data(), due);
    if (mayStop && stopAfter_ > 0 && currentTime() >= stopAfter_ - 1e-9) autoStop();
}

// Runs on the main thread from pull() and also from the capture's callback, hence the lock around
// both meters and writer. Samples that come after the file was finished are dropped.
void AudioRecording::feed(const float *frames, std::size_t count) {
    std::string error;
    bool ok;
    {
        std::lock_guard guard(lock_);
        if (!writer_.isOpen()) return;
        const std::size_t ch = std::size_t(settings_.channels);
        if (peak_.size() != ch) {
            peak_.assign(ch, 0);
            sumSquares_.assign(ch, 0);
        }
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t c = 0; c < ch; ++c) {
                double v = std::fabs(frames[f * ch + c]);
                peak_[c] = std::max(peak_[c], v);
                sumSquares_[c] += v * v;
            }
        meteredFrames_ += count;
        ok = writer_.write(frames, count, error);
    }
    // Handed to the main queue after lock_ is released, because fail() pauses, and pausing can
    // come back into feed().
    if (!ok) {
        std::weak_ptr<AudioRecording> weak = weak_from_this();
        dispatch_async(dispatch_get_main_queue(), [weak, error] {
            if (auto self = weak.lock()) self->fail(error);
        });
    }
}

void AudioRecording::fail(const std::string &message) {
    // Several failed writes may each queue a call; the first one pauses, and the rest end here, so
    // the error is reported once for that run.
    if (!recording_) return;
    pause();
    if (encodeError_) encodeError_(message);
}

void AudioRecording::autoStop() {
    stop();
}

void AudioRecording::pause() {
    ++generation_;
    scheduled_ = false;
    if (!recording_) return;
    // Must come before recording_ is cleared, or pull() would return at once and lose the samples
    // since the last tick. Passing false keeps it from calling stop(), which calls this method.
    pull(false);
    recording_ = false;
    if (timer_) dispatch_source_cancel(timer_);
    timer_ = nullptr;
    if (capture_) capture_->stop = true;
    capture_ = nullptr;
}

void AudioRecording::stop() {
    bool had = recording_ || prepared_;
    pause();
    microphone_.reset();
    std::string error;
    bool ok;
    {
        std::lock_guard guard(lock_);
        if (!writer_.isOpen()) return;
        ok = writer_.finish(error);
        // Blocks still waiting belong to the finished file and must not open the next one.
        blocks_.clear();
    }
    prepared_ = false;
    if (!had) return;
    // The owner hears the end even when it lets go of the recording meanwhile.
    dispatch_async(dispatch_get_main_queue(), [finished = finished_, ok] {
        if (finished) finished(ok);
    });
}

// Turns what was gathered since the last call into decibels, then starts a new span. The average
// is the root mean square: a full-scale sine peaks at 0 dB and averages about -3. With nothing fed
// in between, both read -160.
void AudioRecording::updateMeters() {
    std::lock_guard guard(lock_);
    const std::size_t ch = std::size_t(settings_.channels);
    peakDb_.assign(ch, kSilenceDb);
    averageDb_.assign(ch, kSilenceDb);
    for (std::size_t c = 0; c < peak_.size() && c < ch; ++c) {
        peakDb_[c] = decibels(peak_[c]);
        averageDb_[c] =
            meteredFrames_ ? decibels(std::sqrt(sumSquares_[c] / double(meteredFrames_))) : kSilenceDb;
    }
    peak_.assign(ch, 0);
    sumSquares_.assign(ch, 0);
    meteredFrames_ = 0;
}

float AudioRecording::peakPower(std::size_t channel) const {
    std::lock_guard guard(lock_);
    // A channel out of range reads 0, the same as before the first updateMeters().
    return channel < peakDb_.size() ? peakDb_[channel] : 0;
}

float AudioRecording::averagePower(std::size_t channel) const {
    std::lock_guard guard(lock_);
    return channel < averageDb_.size() ? averageDb_[channel] : 0;
}

} // namespace pavo::media
