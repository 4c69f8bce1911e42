/*
 * Makes the pictures a simulated camera looks at, from a still file, a movie or generated colour
 * bars. open() chooses by the file's first bytes: a still is decoded once into packed, opaque
 * BGRA, and anything else goes to the movie decoder. Both kinds of source answer scene() through
 * fillScaled(), which crops to the wanted shape and then scales. Sources reuse internal buffers
 * without a lock, so calls to scene() on one object must not overlap.
 */
#include "platform/capture/FrameSource.h"

#include "platform/graphics/CGImage.h"
#include "platform/graphics/ImageIO.h"
#include "platform/media/CodecsModule.h"
#include "platform/media/MovieDecoder.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace pavo::capture {

namespace {

// Bounds a BGRA picture to 8192 x 8192 x 4 bytes, which is 256 MiB.
constexpr int kMaxSide = 8192;
// Limits the encoded file; the decoded picture is bounded separately by sizeOk().
constexpr std::size_t kMaxStillBytes = std::size_t(64) << 20;

bool sizeOk(int w, int h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
}

// A decoded still; scaled results are kept for the last size asked.
class StillSource final : public FrameSource {
  public:
    StillSource(std::vector<std::uint8_t> pixels, int w, int h) : pixels_(std::move(pixels)), w_(w), h_(h) {}
    bool isStill() const override { return true; }
    int width() const override { return w_; }
    int height() const override { return h_; }
    bool scene(double, int width, int height, std::vector<std::uint8_t> &bgra, double zoom) override {
        // Time plays no part for a still, so size and zoom are the whole key. A camera streaming
        // at one size scales once and copies afterwards.
        if (cacheW_ != width || cacheH_ != height || cacheZoom_ != zoom) {
            if (!fillScaled(pixels_.data(), w_, h_, w_ * 4, width, height, cache_, zoom)) return false;
            cacheW_ = width;
            cacheH_ = height;
            cacheZoom_ = zoom;
        }
        bgra = cache_;
        return true;
    }

  private:
    std::vector<std::uint8_t> pixels_;
    int w_, h_;
    std::vector<std::uint8_t> cache_;
    int cacheW_ = 0, cacheH_ = 0;
    double cacheZoom_ = 1;
};

class MovieSource final : public FrameSource {
  public:
    bool open(const std::string &path, std::string &error) { return decoder_.open(path, error); }
    bool isStill() const override { return false; }
    int width() const override { return decoder_.width(); }
    int height() const override { return decoder_.height(); }
    bool scene(double seconds, int width, int height, std::vector<std::uint8_t> &bgra, double zoom) override {
        double length = decoder_.duration();
        // Wraps the time into the movie: 23.5 seconds into a 10 second movie gives 3.5. Negative
        // times count as 0, and a movie without a known length stays at its start.
        double t = length > 0 ? std::fmod(std::max(0.0, seconds), length) : 0;
        // Decoded at the movie's own size, so that fillScaled() does the cropping and the aspect
        // ratio is kept.
        if (!decoder_.frameAt(t, decoder_.width(), decoder_.height(), native_)) return false;
        return fillScaled(native_.data(), decoder_.width(), decoder_.height(), decoder_.width() * 4, width,
                          height, bgra, zoom);
    }

  private:
    media::MovieDecoder decoder_;
    std::vector<std::uint8_t> native_;
};

// Eight vertical bars, white to black through the primaries.
std::vector<std::uint8_t> colourBars(int w, int h) {
    static const std::uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                          0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At 640 pixels wide each bar takes 80: x = 79 gives bar 0 and x = 80 gives bar 1. The
            // table holds 0xRRGGBB and the bytes go out lowest first, so yellow 0xFFFF00 becomes
            // 00 FF FF and then the alpha.
            std::uint32_t c = bars[std::min(7, x * 8 / w)];
            std::uint8_t *p = &px[(std::size_t(y) * w + x) * 4];
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
            p[3] = 0xFF;
        }
    return px;
}

bool looksLikeStill(const std::string &head) {
    return head.starts_with("\x89PNG") || head.starts_with("\xFF\xD8\xFF");
}

} // namespace

bool fillScaled(const std::uint8_t *src, int srcW, int srcH, int srcStride, int dstW, int dstH,
                std::vector<std::uint8_t> &dst, double zoom) {
    if (!src || !sizeOk(srcW, srcH) || !sizeOk(dstW, dstH)) return false;
    // The part of the source with the destination's aspect ratio, centred.
    double scale = std::max(double(dstW) / srcW, double(dstH) / srcH);
    if (std::isfinite(zoom) && zoom > 1) scale *= zoom;
    // For a 640x480 source and a 1080x1920 target the scale is max(1.69, 4) = 4, so the crop is
    // 270x480 starting at x = 185. Zoom 2 makes it 135x240 at (252, 120). The clamp keeps a strong
    // zoom from rounding to nothing.
    int cropW = std::clamp(int(std::lround(dstW / scale)), 1, srcW);
    int cropH = std::clamp(int(std::lround(dstH / scale)), 1, srcH);
    int x0 = (srcW - cropW) / 2, y0 = (srcH - cropH) / 2;
    dst.assign(std::size_t(dstW) * dstH * 4, 0);
    // A crop that already has the target size is copied row by row, so this case works without the
    // codecs module.
    if (cropW == dstW && cropH == dstH) {
        for (int y = 0; y < dstH; ++y)
            std::copy_n(src + std::size_t(y0 + y) * srcStride + std::size_t(x0) * 4, std::size_t(dstW) * 4,
                        dst.data() + std::size_t(y) * dstW * 4);
        return true;
    }
    std::string why;
    media::module::Codecs *codecs = media::module::codecs(why);
    if (!codecs) return false;
    // The pointer moves to the crop's first pixel while the stride stays the source's, so each
    // step still lands on the next source row.
    if (!codecs->scaleBGRA(src + std::size_t(y0) * srcStride + std::size_t(x0) * 4, cropW, cropH, srcStride,
                           dst.data(), dstW, dstH))
        return false;
    return true;
}

std::unique_ptr<FrameSource> FrameSource::open(const std::string &path, std::string &error) {
    if (!path.starts_with("/")) {
        error = "the camera's source \"" + path + "\" is not an absolute path";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the camera's source \"" + path + "\"";
        return nullptr;
    }
    std::string head(8, '\0');
    in.read(head.data(), 8);
    head.resize(std::size_t(in.gcount()));
    if (looksLikeStill(head)) {
        // The signature check consumed the first bytes, and the decoder needs the file from its
        // beginning.
        in.seekg(0);
        std::vector<std::uint8_t> bytes;
        char buffer[1 << 16];
        // The last read usually comes up short and reports failure, yet its bytes count: a 100000
        // byte file arrives as 65536 and then 34464.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            bytes.insert(bytes.end(), buffer, buffer + in.gcount());
            if (bytes.size() > kMaxStillBytes) {
                error = "the camera's source \"" + path + "\" is larger than 64 MiB";
                return nullptr;
            }
        }
        graphics::DecodedImage decoded = graphics::decodeImage(bytes.data(), bytes.size());
        if (!decoded.image || !decoded.image->surface()) {
            error = "the camera's source \"" + path + "\" is not an image that can be read";
            return nullptr;
        }
        cairo_surface_t *surface = decoded.image->surface();
        // Cairo requires a flush before its pixels are read directly, so that pending drawing has
        // reached memory.
        cairo_surface_flush(surface);
        int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        int stride = cairo_image_surface_get_stride(surface);
        const unsigned char *data = cairo_image_surface_get_data(surface);
        if (!sizeOk(w, h) || !data) {
            error = "the camera's source \"" + path + "\" has a picture size that is not supported";
            return nullptr;
        }
        // A camera sees no transparency: whatever is see-through shows black.
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            std::copy_n(data + std::size_t(y) * stride, std::size_t(w) * 4,
                        px.data() + std::size_t(y) * w * 4);
            // Cairo's ARGB32 colours are premultiplied, so raising alpha alone equals painting
            // over black: half-transparent red 0x80800000 becomes 0xFF800000.
            for (int x = 0; x < w; ++x)
                px[(std::size_t(y) * w + x) * 4 + 3] = 0xFF;
        }
        return std::make_unique<StillSource>(std::move(px), w, h);
    }
    auto movie = std::make_unique<MovieSource>();
    std::string why;
    if (!movie->open(path, why)) {
        error = "the camera's source \"" + path + "\": " + why;
        return nullptr;
    }
    return movie;
}

std::unique_ptr<FrameSource> FrameSource::pattern() {
    return std::make_unique<StillSource>(colourBars(640, 480), 640, 480);
}

} // namespace pavo::capture
