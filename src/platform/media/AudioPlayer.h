// One decoded sound played on the run loop's clock.
//
// The position is clock time since the last start plus where it started, so
// on the virtual clock a sound of 1.5 s ends when the clock has moved 1.5 s,
// and its end is a main-queue timer. That is the null sink; when the clock
// is the real one and the sound server answers, a worker thread also streams
// the samples from the same position to the server (volume and pan applied
// there). Every call belongs to the main thread.
#pragma once

#include "platform/media/AudioDecoding.h"
#include "platform/media/PulseAudio.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace pavo::media {

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
  public:
    explicit AudioPlayer(PCMPtr pcm);
    ~AudioPlayer();

    // Starts or continues; false when there is nothing to play.
    bool play();
    void pause();
    // Pauses and keeps the position, as the platform's player does.
    void stop();
    bool isPlaying() const { return playing_; }

    double duration() const { return pcm_->duration(); }
    int channels() const { return pcm_->channels; }
    double currentTime() const;
    void setCurrentTime(double seconds);
    float volume() const { return levels_->volume; }
    void setVolume(float v) { levels_->volume = v; }
    float pan() const { return levels_->pan; }
    void setPan(float p) { levels_->pan = p; }

    // Heard on the main queue when the sound played to its end.
    void setFinished(std::function<void(bool successfully)> finished) { finished_ = std::move(finished); }

  private:
    void scheduleEnd();
    void startStream();
    void stopStream();

    PCMPtr pcm_;
    bool playing_ = false;
    double offset_ = 0;             // position when last started or paused
    std::int64_t startedAt_ = 0;    // clock nanoseconds at the last start
    std::uint64_t generation_ = 0;  // a pending end timer fires only for its own start
    // Shared with the streaming worker, which may outlive a pause.
    struct Levels {
        std::atomic<float> volume{1};
        std::atomic<float> pan{0};
    };
    std::shared_ptr<Levels> levels_ = std::make_shared<Levels>();
    StreamControlPtr stream_;
    std::function<void(bool)> finished_;
};

} // namespace pavo::media
