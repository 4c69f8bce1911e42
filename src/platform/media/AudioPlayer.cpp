/*
 * Keeps the playing position as clock arithmetic and lets the audible stream follow it. play()
 * notes the clock, sets a timer for the end and may start a stream; pause() folds the time that
 * ran into offset_ and stops the stream. A seek while playing is a pause followed by a new play().
 * Each start and pause raises generation_, which makes earlier end timers void. The timer holds
 * the player weakly, so it must be owned by a shared_ptr.
 */
#include "platform/media/AudioPlayer.h"

#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cmath>

namespace pavo::media {

AudioPlayer::AudioPlayer(PCMPtr pcm) : pcm_(std::move(pcm)) {}

AudioPlayer::~AudioPlayer() {
    stopStream();
}

double AudioPlayer::currentTime() const {
    if (!playing_) return offset_;
    double ran = double(dispatch::now().count() - startedAt_) / 1e9;
    return std::min(offset_ + ran, duration());
}

void AudioPlayer::setCurrentTime(double seconds) {
    if (!std::isfinite(seconds)) return;
    double to = std::clamp(seconds, 0.0, duration());
    bool was = playing_;
    // Pausing comes before offset_ is set, because pause() writes the old position there and would
    // overwrite the new one.
    if (was) pause();
    offset_ = to;
    if (was) play();
}

bool AudioPlayer::play() {
    if (!pcm_ || pcm_->frames() == 0) return false;
    if (playing_) return true;
    if (offset_ >= duration()) offset_ = 0;
    playing_ = true;
    startedAt_ = dispatch::now().count();
    scheduleEnd();
    startStream();
    return true;
}

void AudioPlayer::pause() {
    if (!playing_) return;
    offset_ = currentTime();
    playing_ = false;
    ++generation_;
    stopStream();
}

void AudioPlayer::stop() {
    pause();
}

void AudioPlayer::scheduleEnd() {
    std::uint64_t mine = ++generation_;
    double left = std::max(0.0, duration() - offset_);
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(std::llround(left * 1e9))), dispatch_get_main_queue(),
                   [weak, mine] {
                       std::shared_ptr<AudioPlayer> self = weak.lock();
                       if (!self || self->generation_ != mine || !self->playing_) return;
                       self->playing_ = false;
                       self->offset_ = 0;
                       self->stream_.reset();
                       if (self->finished_) self->finished_(true);
                   });
}

void AudioPlayer::startStream() {
    // On the virtual clock nothing is heard: the null sink alone keeps time.
    if (dispatch::virtualClock() || !pulseAllowed()) return;
    // Only a known refusal skips the stream; with no answer yet it is tried.
    if (std::optional<bool> known = pulseServerAnswers(); known && !*known) return;
    stopStream();
    stream_ = std::make_shared<StreamControl>();
    PCMPtr pcm = pcm_;
    // The next frame to hand out, 66150 for 1.5 s at 44100 Hz; shared so that copies of the
    // callback advance one position.
    auto at = std::make_shared<std::size_t>(std::size_t(offset_ * pcm->sampleRate));
    std::shared_ptr<Levels> levels = levels_;
    startPulsePlayback(
        pcm->sampleRate, pcm->channels,
        [pcm, at, levels](float *out, std::size_t frames) {
            std::size_t total = pcm->frames();
            std::size_t n = std::min(frames, total > *at ? total - *at : 0);
            const auto ch = std::size_t(pcm->channels);
            const float *in = pcm->samples.data() + *at * ch;
            float volume = levels->volume, pan = std::clamp(float(levels->pan), -1.0f, 1.0f);
            for (std::size_t f = 0; f < n; ++f)
                for (std::size_t c = 0; c < ch; ++c) {
                    float gain = volume;
                    // Pan works on stereo only and never boosts: pan 0.5 gives left 0.5 and right
                    // min(1, 1.5) = 1.
                    if (ch == 2) gain *= c == 0 ? std::min(1.0f, 1.0f - pan) : std::min(1.0f, 1.0f + pan);
                    out[f * ch + c] = in[f * ch + c] * gain;
                }
            *at += n;
            return n;
        },
        stream_);
}

void AudioPlayer::stopStream() {
    // The flag is raised before the handle goes, as the worker may still hold the same control.
    if (stream_) stream_->stop = true;
    stream_.reset();
}

} // namespace pavo::media
