// What the media codecs module (src/platform/ffmpeg, FFmpeg's libraries,
// loaded the first time a movie is read or written, a sound libsndfile
// cannot read is decoded, a recording is encoded or a camera picture is
// scaled) and the process exchange: plain values only, so the module links
// none of our libraries and the process none of FFmpeg's.
//
// Every object the module makes is used from one thread at a time; the
// functions of Codecs may be called from any thread.
#pragma once

#include "platform/media/AudioDecoding.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo::media::module {

struct MovieSettings {
    std::string path;
    std::string container = "mov"; // "mov" or "mp4"
    int width = 640, height = 480; // rounded up to even numbers
    int timeScale = 600;           // units per second of the presentation times
    int rotation = 0;              // degrees clockwise a player turns the picture: 0, 90, 180 or 270
    int audioSampleRate = 0;       // 0: no sound track
    int audioChannels = 0;
};

// A movie's pictures (see MovieDecoder).
class MovieReader {
  public:
    virtual ~MovieReader() = default;
    virtual bool open(const std::string &url, std::string &error) = 0;
    virtual double duration() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual bool hasAudio() const = 0;
    virtual double frameInterval() const = 0;
    virtual bool frameAt(double seconds, int width, int height, std::vector<std::uint8_t> &pixels) = 0;
};

// A movie file being written (see MovieFileWriter).
class MovieWriter {
  public:
    virtual ~MovieWriter() = default;
    virtual bool open(const MovieSettings &settings, std::string &error) = 0;
    virtual bool appendFrame(const std::uint8_t *bgra, int width, int height, std::size_t bytesPerRow,
                             std::int64_t time, std::string &error) = 0;
    virtual bool appendAudio(const float *frames, std::size_t count, std::string &error) = 0;
    virtual bool finish(std::string &error) = 0;
    virtual void cancel() = 0;
    virtual bool isOpen() const = 0;
    virtual bool hasAudio() const = 0;
    virtual std::int64_t framesWritten() const = 0;
    // As opened, the sizes rounded up to even numbers.
    virtual const MovieSettings &settings() const = 0;
};

// An AAC recording being written (see AacFileWriter).
class AacWriter {
  public:
    virtual ~AacWriter() = default;
    virtual bool open(const std::string &path, int sampleRate, int channels, int quality,
                      std::string &error) = 0;
    virtual bool write(const float *frames, std::size_t count, std::string &error) = 0;
    virtual bool finish(std::string &error) = 0;
    virtual bool isOpen() const = 0;
    virtual double seconds() const = 0;
};

// What a video file's container says; the creation time as its text.
struct VideoFacts {
    int width = 0, height = 0;
    double duration = 0;
    std::string creationTime;
};

class Codecs {
  public:
    virtual ~Codecs() = default;
    virtual std::unique_ptr<MovieReader> makeMovieReader() = 0;
    virtual std::unique_ptr<MovieWriter> makeMovieWriter() = 0;
    virtual std::unique_ptr<AacWriter> makeAacWriter() = 0;
    // An absolute path or an http(s) URL; null with a message.
    virtual PCMPtr decodeAudio(const std::string &address, std::string &error) = 0;
    virtual PCMPtr decodeAudioBytes(const std::vector<std::uint8_t> &bytes, std::string &error) = 0;
    // Seconds, or -1.
    virtual double mediaDuration(const std::string &path) = 0;
    // False when the file holds no picture stream.
    virtual bool describeVideo(const std::string &path, VideoFacts &out) = 0;
    // Scales BGRA pixels bilinearly into dst (dstW by dstH, tightly packed).
    virtual bool scaleBGRA(const std::uint8_t *src, int srcW, int srcH, int srcStride, std::uint8_t *dst,
                           int dstW, int dstH) = 0;
};

// The module's entry point: its codecs for the process, made on the first call.
inline constexpr const char *kEntrySymbol = "pavo_media_codecs_v1";
using Entry = Codecs *(*)();
inline constexpr const char *kModuleName = "ffmpeg"; // pavo-ffmpeg.so

// The process's side: the module's codecs, loaded on the first call, or null
// with why they cannot be had.
Codecs *codecs(std::string &why);
// The same for an operation that needs them: null with `error` saying so.
Codecs *codecsFor(std::string &error);

} // namespace pavo::media::module
