#include "platform/media/AudioRecording.h"

#include "platform/media/AVSupport.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pavo::media {

namespace {

constexpr double kPullSeconds = 0.05;
constexpr float kSilenceDb = -160;
// Blocks from the hub beyond this many seconds ahead of the clock are dropped.
constexpr double kMaxQueuedSeconds = 30;

float decibels(double amplitude) {
    return amplitude <= 1e-8 ? kSilenceDb : float(std::max(20 * std::log10(amplitude), double(kSilenceDb)));
}

} // namespace

// ---- AacFileWriter ----

AacFileWriter::~AacFileWriter() {
    close();
}

void AacFileWriter::close() {
    if (format_) {
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
    if (codec_) avcodec_free_context(&codec_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
    stream_ = nullptr;
    pending_.clear();
}

bool AacFileWriter::open(const std::string &path, int sampleRate, int channels, int quality, std::string &error) {
    close();
    quietFFmpegLog();
    pts_ = written_ = 0;
    channels_ = channels;
    sampleRate_ = sampleRate;
    const AVCodec *aac = avcodec_find_encoder_by_name("aac");
    if (!aac) {
        error = "the AAC encoder is missing";
        return false;
    }
    if (channels < 1 || channels > 8 || sampleRate < 8000 || sampleRate > 96000) {
        error = "unsupported recording format (" + std::to_string(sampleRate) + " Hz, " + std::to_string(channels) +
                " channels)";
        return false;
    }
    int rc = avformat_alloc_output_context2(&format_, nullptr, "ipod", path.c_str());
    if (rc < 0 || !format_) {
        error = "cannot make the recording's container: " + avErrorText(rc);
        format_ = nullptr;
        return false;
    }
    codec_ = avcodec_alloc_context3(aac);
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = sampleRate;
    av_channel_layout_default(&codec_->ch_layout, channels);
    // The platform's quality scale (0-127) spread over 32-128 kbit/s per channel.
    int q = std::clamp(quality, 0, 127);
    codec_->bit_rate = int64_t(channels) * (32000 + q * 96000 / 127);
    codec_->time_base = AVRational{1, sampleRate};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(codec_, aac, nullptr)) < 0) {
        error = "cannot open the AAC encoder: " + avErrorText(rc);
        close();
        return false;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    stream_->time_base = codec_->time_base;
    if ((rc = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = "cannot write " + path + ": " + avErrorText(rc);
        close();
        return false;
    }
    if ((rc = avformat_write_header(format_, nullptr)) < 0) {
        error = "cannot start the recording file: " + avErrorText(rc);
        close();
        return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = sampleRate;
    av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
    frame_->nb_samples = codec_->frame_size > 0 ? codec_->frame_size : 1024;
    if (av_frame_get_buffer(frame_, 0) < 0) {
        error = "out of memory for the recording";
        close();
        return false;
    }
    return true;
}

double AacFileWriter::seconds() const {
    return sampleRate_ > 0 ? double(written_) / sampleRate_ : 0;
}

bool AacFileWriter::write(const float *frames, std::size_t count, std::string &error) {
    if (!format_) {
        error = "the recording file is not open";
        return false;
    }
    pending_.insert(pending_.end(), frames, frames + count * std::size_t(channels_));
    written_ += int64_t(count);
    return encodePending(false, error);
}

bool AacFileWriter::encodePending(bool flush, std::string &error) {
    const std::size_t size = std::size_t(frame_->nb_samples), ch = std::size_t(channels_);
    std::size_t used = 0;
    auto drain = [&]() -> bool {
        int rc;
        while ((rc = avcodec_receive_packet(codec_, packet_)) == 0) {
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if ((rc = av_interleaved_write_frame(format_, packet_)) < 0) {
                error = "cannot write the recording: " + avErrorText(rc);
                return false;
            }
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
            error = "the AAC encoder failed: " + avErrorText(rc);
            return false;
        }
        return true;
    };
    while (pending_.size() - used >= size * ch || (flush && pending_.size() > used)) {
        std::size_t n = std::min(size, (pending_.size() - used) / ch);
        if (av_frame_make_writable(frame_) < 0) {
            error = "out of memory for the recording";
            return false;
        }
        for (std::size_t c = 0; c < ch; ++c) {
            auto *plane = reinterpret_cast<float *>(frame_->extended_data[c]);
            for (std::size_t i = 0; i < size; ++i)
                plane[i] = i < n ? pending_[used + i * ch + c] : 0.0f;
        }
        frame_->pts = pts_;
        pts_ += int64_t(size);
        used += n * ch;
        int rc = avcodec_send_frame(codec_, frame_);
        if (rc < 0) {
            error = "the AAC encoder refused samples: " + avErrorText(rc);
            return false;
        }
        if (!drain()) return false;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
    if (flush) {
        avcodec_send_frame(codec_, nullptr);
        if (!drain()) return false;
    }
    return true;
}

bool AacFileWriter::finish(std::string &error) {
    if (!format_) return true;
    bool ok = encodePending(true, error);
    int rc = av_write_trailer(format_);
    if (ok && rc < 0) {
        error = "cannot finish the recording file: " + avErrorText(rc);
        ok = false;
    }
    close();
    return ok;
}

// ---- AudioRecording ----

AudioRecording::AudioRecording(Settings settings) : settings_(std::move(settings)) {}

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
    stopAfter_ = duration > 0 ? currentTime() + duration : 0;
    double wait = at > 0 ? at - deviceCurrentTime() : 0;
    if (wait > 0) {
        scheduled_ = true;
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
    if (s.numbers.count("tone")) toneHz_ = std::max(0.0, s.number("tone"));
    if (s.numbers.count("level")) toneLevel_ = std::min(0.0, s.number("level"));
    if (s.bytes.size() < 2) return;
    int rate = int(s.number("rate", 44100)), channels = int(s.number("channels", 1));
    if (rate < 1000 || rate > 192000 || channels < 1 || channels > 8) return;
    std::size_t inFrames = s.bytes.size() / 2 / std::size_t(channels);
    const int outCh = settings_.channels;
    double ratio = double(rate) / settings_.sampleRate;
    std::size_t outFrames = std::size_t(double(inFrames) / ratio);
    auto at = [&](std::size_t frame, int c) {
        std::size_t i = (std::min(frame, inFrames - 1) * std::size_t(channels) + std::size_t(c)) * 2;
        return float(int16_t(uint16_t(s.bytes[i]) | uint16_t(s.bytes[i + 1]) << 8)) / 32768.0f;
    };
    std::lock_guard guard(lock_);
    if (blocks_.size() / std::size_t(outCh) > std::size_t(kMaxQueuedSeconds * settings_.sampleRate)) return;
    for (std::size_t f = 0; f < outFrames; ++f) {
        double pos = double(f) * ratio;
        auto i = std::size_t(pos);
        float t = float(pos - double(i));
        for (int c = 0; c < outCh; ++c) {
            int from = std::min(c, channels - 1);
            blocks_.push_back(at(i, from) * (1 - t) + at(i + 1, from) * t);
        }
    }
}

void AudioRecording::pull(bool mayStop) {
    if (!recording_) return;
    std::int64_t now = dispatch::now().count();
    auto due = std::size_t(double(now - lastPull_) / 1e9 * settings_.sampleRate);
    if (stopAfter_ > 0) {
        double left = stopAfter_ - currentTime();
        due = std::min(due, std::size_t(std::max(0.0, std::ceil(left * settings_.sampleRate))));
    }
    if (due == 0) {
        if (mayStop && stopAfter_ > 0 && currentTime() >= stopAfter_) autoStop();
        return;
    }
    lastPull_ += std::int64_t(double(due) * 1e9 / settings_.sampleRate);
    if (!simulated_) {
        if (mayStop && stopAfter_ > 0 && currentTime() >= stopAfter_) autoStop();
        return;
    }
    const std::size_t ch = std::size_t(settings_.channels);
    std::vector<float> out(due * ch);
    std::size_t fromBlocks;
    {
        std::lock_guard guard(lock_);
        fromBlocks = std::min(due, blocks_.size() / ch);
        std::copy_n(blocks_.begin(), fromBlocks * ch, out.begin());
        blocks_.erase(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(fromBlocks * ch));
    }
    double amplitude = toneHz_ > 0 ? std::pow(10.0, toneLevel_ / 20) : 0;
    double step = 2 * std::numbers::pi * toneHz_ / settings_.sampleRate;
    for (std::size_t f = fromBlocks; f < due; ++f) {
        float v = float(amplitude * std::sin(tonePhase_));
        tonePhase_ = std::fmod(tonePhase_ + step, 2 * std::numbers::pi);
        for (std::size_t c = 0; c < ch; ++c)
            out[f * ch + c] = v;
    }
    feed(out.data(), due);
    if (mayStop && stopAfter_ > 0 && currentTime() >= stopAfter_ - 1e-9) autoStop();
}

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
    if (!ok) {
        std::weak_ptr<AudioRecording> weak = weak_from_this();
        dispatch_async(dispatch_get_main_queue(), [weak, error] {
            if (auto self = weak.lock()) self->fail(error);
        });
    }
}

void AudioRecording::fail(const std::string &message) {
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
        blocks_.clear();
    }
    prepared_ = false;
    if (!had) return;
    // The owner hears the end even when it lets go of the recording meanwhile.
    dispatch_async(dispatch_get_main_queue(), [finished = finished_, ok] {
        if (finished) finished(ok);
    });
}

void AudioRecording::updateMeters() {
    std::lock_guard guard(lock_);
    const std::size_t ch = std::size_t(settings_.channels);
    peakDb_.assign(ch, kSilenceDb);
    averageDb_.assign(ch, kSilenceDb);
    for (std::size_t c = 0; c < peak_.size() && c < ch; ++c) {
        peakDb_[c] = decibels(peak_[c]);
        averageDb_[c] = meteredFrames_ ? decibels(std::sqrt(sumSquares_[c] / double(meteredFrames_))) : kSilenceDb;
    }
    peak_.assign(ch, 0);
    sumSquares_.assign(ch, 0);
    meteredFrames_ = 0;
}

float AudioRecording::peakPower(std::size_t channel) const {
    std::lock_guard guard(lock_);
    return channel < peakDb_.size() ? peakDb_[channel] : 0;
}

float AudioRecording::averagePower(std::size_t channel) const {
    std::lock_guard guard(lock_);
    return channel < averageDb_.size() ? averageDb_[channel] : 0;
}

} // namespace pavo::media
