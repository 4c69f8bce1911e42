// A movie file's pictures through libavformat and libavcodec (in the media
// codecs module), scaled by libswscale. Frames are decoded forward from the
// last one asked for; asking for an earlier time seeks back to the key frame
// before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo::media {

namespace module {
class MovieReader;
}

class MovieDecoder {
  public:
    MovieDecoder();
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder &) = delete;
    MovieDecoder &operator=(const MovieDecoder &) = delete;

    // Opens a file or URL; false with a message when it holds no picture
    // that can be decoded.
    bool open(const std::string &url, std::string &error);
    double duration() const;
    // Display size in pixels (the sample aspect ratio applied).
    int width() const;
    int height() const;
    bool hasAudio() const;
    double frameInterval() const;

    // The picture shown at `seconds`, scaled to width × height as 32-bit
    // pixels in the drawing layer's order (B, G, R, X bytes); false when
    // none could be decoded.
    bool frameAt(double seconds, int width, int height, std::vector<std::uint8_t> &pixels);

  private:
    std::unique_ptr<module::MovieReader> reader_;
};

} // namespace pavo::media
