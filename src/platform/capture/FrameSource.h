// What a simulated camera sees: a still image (PNG or JPEG) or a movie
// (through libavformat and libavcodec), fitted to the scene size the sensor
// asks for by filling it with the aspect ratio kept (cut at the edges), as a
// lens sees a scene larger than the sensor. Movies loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo::capture {

class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // Opens `path` (absolute) by its contents: PNG and JPEG are stills,
    // anything libavformat reads as a movie with pictures is a movie. Null
    // with a message otherwise.
    static std::unique_ptr<FrameSource> open(const std::string &path, std::string &error);
    // A source without a file: colour bars, so a camera that nobody fed
    // still shows a picture.
    static std::unique_ptr<FrameSource> pattern();

    virtual bool isStill() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The upright scene at `seconds` into the source, `width` by `height`
    // pixels of B, G, R, A bytes, tightly packed; false when no picture
    // could be made. A zoom above 1 shows the middle 1/zoom of it, as a
    // lens zoomed in does.
    virtual bool scene(double seconds, int width, int height, std::vector<std::uint8_t> &bgra,
                       double zoom = 1) = 0;
};

// Scales `src` (BGRA, srcW by srcH, stride srcStride) to fill dstW by dstH,
// aspect ratio kept, cut evenly at the edges that overflow; a zoom above 1
// takes only the middle 1/zoom of that (a zoom below 1 counts as 1).
bool fillScaled(const std::uint8_t *src, int srcW, int srcH, int srcStride, int dstW, int dstH,
                std::vector<std::uint8_t> &dst, double zoom = 1);

} // namespace pavo::capture
