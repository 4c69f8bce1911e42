// A movie file's pictures through libavformat and libavcodec, scaled by
// libswscale. Frames are decoded forward from the last one asked for; asking
// for an earlier time seeks back to the key frame before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace pavo::ffmpeg {

class MovieDecoder {
  public:
    MovieDecoder() = default;
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder &) = delete;
    MovieDecoder &operator=(const MovieDecoder &) = delete;

    // Opens a file or URL; false with a message when it holds no picture
    // that can be decoded.
    bool open(const std::string &url, std::string &error);
    double duration() const { return duration_; }
    // Display size in pixels (the sample aspect ratio applied).
    int width() const { return width_; }
    int height() const { return height_; }
    bool hasAudio() const { return hasAudio_; }
    double frameInterval() const { return frameInterval_; }

    // The picture shown at `seconds`, scaled to width × height as 32-bit
    // pixels in the drawing layer's order (B, G, R, X bytes); false when
    // none could be decoded.
    bool frameAt(double seconds, int width, int height, std::vector<std::uint8_t> &pixels);

  private:
    bool decodeNext();
    double ptsOf(const AVFrame *frame) const;

    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVFrame *current_ = nullptr; // the frame last decoded (shown until the next one is due)
    AVFrame *next_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *sws_ = nullptr;
    int stream_ = -1;
    double timeBase_ = 0, startTime_ = 0;
    double duration_ = 0, frameInterval_ = 1.0 / 30;
    double currentPts_ = -1;
    int width_ = 0, height_ = 0;
    bool hasAudio_ = false, ended_ = false;
};

} // namespace pavo::ffmpeg
