// Recording sound into an AAC file in an MPEG-4 (".m4a") container, through
// FFmpeg's own AAC encoder ("aac") and its "ipod" muxer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;

namespace pavo::ffmpeg {

// Encodes interleaved float frames as AAC into one file; safe to feed from
// any one thread at a time.
class AacFileWriter {
  public:
    ~AacFileWriter();
    // Creates (or truncates) the file; false with a message on failure.
    bool open(const std::string &path, int sampleRate, int channels, int quality, std::string &error);
    bool write(const float *frames, std::size_t count, std::string &error);
    // Flushes the encoder and writes the container's index.
    bool finish(std::string &error);
    bool isOpen() const { return format_ != nullptr; }
    double seconds() const;

  private:
    bool encodePending(bool flush, std::string &error);
    void close();

    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVStream *stream_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    std::vector<float> pending_; // interleaved frames not yet a whole encoder frame
    std::int64_t pts_ = 0;
    std::int64_t written_ = 0; // frames handed in
    int channels_ = 0, sampleRate_ = 0;
};

} // namespace pavo::ffmpeg
