// Screen captures of a run: numbered frames written only when the picture
// changed (`--frames DIR`), and single screenshots.
#pragma once

#include "platform/graphics/CGImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pavo::player {

// The image's pixels, premultiplied ARGB32 rows packed without padding,
// after its width and height; empty for a null image.
std::vector<uint8_t> pixelsOf(const CGImageRef &image);

// Writes the image as a PNG; false with the reason in *error.
bool writePNG(const CGImageRef &image, const std::string &path, std::string *error);

class FrameWriter {
  public:
    // Frames go to DIR/frame-00001.png, frame-00002.png, ...
    explicit FrameWriter(std::string folder) : folder_(std::move(folder)) {}

    // Makes the folder when missing; false with the reason otherwise.
    bool open(std::string *error);
    // Writes the image as the next frame when its pixels (or size) differ
    // from the last frame written; answers whether it wrote one. A failed
    // write is reported in *error and leaves the last frame as it was.
    bool offer(const CGImageRef &image, std::string *error);

    int framesWritten() const { return count_; }
    const std::string &lastPath() const { return lastPath_; }

  private:
    std::string folder_;
    std::vector<uint8_t> last_; // pixels of the last frame written
    int count_ = 0;
    std::string lastPath_;
};

} // namespace pavo::player
