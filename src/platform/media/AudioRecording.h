// Recording sound into an AAC file in an MPEG-4 (".m4a") container, through
// FFmpeg's own AAC encoder ("aac") and its "ipod" muxer (in the media codecs
// module).
//
// The samples come from the sound server's default source when the clock is
// the real one and the server answers; otherwise from the device hub's
// simulated microphone, on the run loop's clock: each 50 ms a main-queue
// timer takes the samples due since the last take from the blocks the hub's
// "microphone" channel carried (bytes: signed 16-bit little-endian PCM,
// interleaved; numbers "rate" and "channels" of the block, 44100 and 1 unless
// given), and fills what they leave with a generated tone (440 Hz at -20 dBFS
// unless a sample gave numbers "tone" in Hz, 0 for silence, and "level" in
// dBFS; the channel's latest sample sets them when a recording starts). The
// meters see every sample written.
#pragma once

#include "platform/media/PulseAudio.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pavo::hub {
class Subscription;
struct Sample;
} // namespace pavo::hub

namespace pavo::dispatch {
class TimerSource;
}

namespace pavo::media {

namespace module {
class AacWriter;
}

// Encodes interleaved float frames as AAC into one file, through the media
// codecs module; safe to feed from any one thread at a time.
class AacFileWriter {
  public:
    AacFileWriter();
    ~AacFileWriter();
    // Creates (or truncates) the file; false with a message on failure.
    bool open(const std::string &path, int sampleRate, int channels, int quality, std::string &error);
    bool write(const float *frames, std::size_t count, std::string &error);
    // Flushes the encoder and writes the container's index.
    bool finish(std::string &error);
    bool isOpen() const;
    double seconds() const;

  private:
    std::unique_ptr<module::AacWriter> writer_;
};

class AudioRecording : public std::enable_shared_from_this<AudioRecording> {
  public:
    struct Settings {
        std::string path;
        int sampleRate = 44100;
        int channels = 2;
        int quality = 0; // 0 (minimum) to 127 (maximum), as the platform's encoder quality
    };
    explicit AudioRecording(Settings settings);
    ~AudioRecording();

    const Settings &settings() const { return settings_; }
    // Makes the file ready; false with a message.
    bool prepare(std::string &error);
    // Starts at clock time `at` (seconds, 0 for now) and stops by itself
    // after `duration` seconds of recording (0: until stopped); continues
    // after a pause. False with a message when the file cannot be written.
    bool record(double at, double duration, std::string &error);
    void pause();
    // Ends the file; the finished callback hears the outcome.
    void stop();
    bool isRecording() const;
    // Seconds recorded into the current file.
    double currentTime() const;
    static double deviceCurrentTime();

    void setMetering(bool on) { metering_ = on; }
    bool metering() const { return metering_; }
    void updateMeters();
    // Decibels (0 is full scale; -160 silence); 0 before any refresh.
    float peakPower(std::size_t channel) const;
    float averagePower(std::size_t channel) const;

    // Both heard on the main queue.
    void setFinished(std::function<void(bool successfully)> f) { finished_ = std::move(f); }
    void setEncodeError(std::function<void(const std::string &)> f) { encodeError_ = std::move(f); }

  private:
    void begin();
    // Takes the samples due; `mayStop` lets it end a timed recording.
    void pull(bool mayStop);
    void feed(const float *frames, std::size_t count);
    void takeHubSample(const hub::Sample &sample);
    void fail(const std::string &message);
    void autoStop();

    Settings settings_;
    mutable std::mutex lock_; // writer, meters, pending blocks
    AacFileWriter writer_;
    bool prepared_ = false, recording_ = false, scheduled_ = false;
    double stopAfter_ = 0;
    std::uint64_t generation_ = 0;
    std::int64_t lastPull_ = 0;
    double tonePhase_ = 0, toneHz_ = 440, toneLevel_ = -20;
    std::vector<float> blocks_; // hub samples waiting for their time, in the recording's layout
    bool metering_ = false;
    std::vector<double> peak_, sumSquares_;
    std::size_t meteredFrames_ = 0;
    std::vector<float> peakDb_, averageDb_;
    std::shared_ptr<dispatch::TimerSource> timer_;
    std::unique_ptr<hub::Subscription> microphone_;
    StreamControlPtr capture_;
    std::atomic<bool> simulated_{true}; // false once the server's stream is up
    std::function<void(bool)> finished_;
    std::function<void(const std::string &)> encodeError_;
};

} // namespace pavo::media
