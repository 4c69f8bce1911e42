// Renders layer and view trees to images and compares them with stored PNGs
// in tests/fixtures/render/, so a test can check what a person would see.
//
//   CGImageRef image = pavo::test::renderView(view, 2);
//   EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "bordered_card"));
//
// Pixels are compared as straight RGBA; a pixel differs when one channel is
// further off than the tolerance (pixels transparent in both count as
// equal). On a mismatch the actual image and a diff image (differing pixels
// red over a faded copy of the expected one) are written under the build
// directory, and the failure names them. PAVO_UPDATE_RENDER_FIXTURES=1
// rewrites the stored PNG instead of comparing.
#pragma once

#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/ImageIO.h"
#include "platform/quartz/CALayer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pavo::test {

struct RenderCompareOptions {
    int channelTolerance = 3;         // largest difference of one channel (0..255) that still matches
    double maxDifferingShare = 0.002; // share of pixels allowed to differ
};

// Straight RGBA, 8 bits a channel, top row first.
struct RGBAPixels {
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t *at(size_t x, size_t y) const { return &rgba[(y * width + x) * 4]; }
};

inline RGBAPixels pixelsOfSurface(cairo_surface_t *surface) {
    RGBAPixels out;
    cairo_surface_flush(surface);
    out.width = size_t(cairo_image_surface_get_width(surface));
    out.height = size_t(cairo_image_surface_get_height(surface));
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t *data = cairo_image_surface_get_data(surface);
    out.rgba.resize(out.width * out.height * 4);
    const bool hasAlpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    for (size_t y = 0; y < out.height; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(data + y * size_t(stride));
        for (size_t x = 0; x < out.width; ++x) {
            uint32_t p = row[x];
            unsigned a = hasAlpha ? (p >> 24) & 0xFF : 255;
            unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            uint8_t *o = &out.rgba[(y * out.width + x) * 4];
            if (a == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            o[0] = uint8_t(std::min(255u, (r * 255 + a / 2) / a));
            o[1] = uint8_t(std::min(255u, (g * 255 + a / 2) / a));
            o[2] = uint8_t(std::min(255u, (b * 255 + a / 2) / a));
            o[3] = uint8_t(a);
        }
    }
    return out;
}

inline RGBAPixels pixelsOf(const CGImageRef &image) {
    if (!image || !image->surface()) return {};
    return pixelsOfSurface(image->surface());
}

// One pixel of an image as straight RGBA (x, y from the top left).
struct RGBA8 {
    int r = 0, g = 0, b = 0, a = 0;
};
inline RGBA8 pixel(const CGImageRef &image, size_t x, size_t y) {
    uint32_t p = pavo::graphics::pixelAt(image, x, y);
    int a = int(p >> 24) & 0xFF;
    if (a == 0) return {};
    auto un = [a](uint32_t c) { return std::min(255, int((c * 255 + unsigned(a) / 2) / unsigned(a))); };
    return {un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF), a};
}
inline ::testing::AssertionResult pixelNear(const CGImageRef &image, size_t x, size_t y, RGBA8 want,
                                            int tolerance = 3) {
    RGBA8 got = pixel(image, x, y);
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is rgba(" << got.r << ", " << got.g << ", " << got.b << ", "
           << got.a << "), expected rgba(" << want.r << ", " << want.g << ", " << want.b << ", " << want.a
           << ") within " << tolerance;
}

// The layer's bounds at scale, rendered by renderInContext: into a
// transparent UIKit image context (y down).
inline CGImageRef renderLayer(CALayer *layer, CGFloat scale = 1) {
    CGRect b = layer->bounds();
    CGContextRef context = pavo::graphics::createImageContext(b.size, false, scale);
    if (!context) return nullptr;
    CGContextTranslateCTM(context, -b.origin.x, -b.origin.y);
    layer->renderInContext(context);
    return CGBitmapContextCreateImage(context);
}

// A view (any class with updateForRendering and layer): lays out and
// displays what is pending, then renders its layer.
template <class View> CGImageRef renderView(View *view, CGFloat scale = 1) {
    view->updateForRendering();
    return renderLayer(view->layer(), scale);
}

inline std::filesystem::path renderFixturePath(const std::string &name) {
    return std::filesystem::path(PAVO_SOURCE_DIR) / "tests" / "fixtures" / "render" / (name + ".png");
}
inline std::filesystem::path renderOutputDir() {
    return std::filesystem::path(PAVO_BINARY_DIR) / "render-results";
}

inline bool writePNG(const CGImageRef &image, const std::filesystem::path &path) {
    std::vector<uint8_t> bytes = pavo::graphics::encodePNG(image);
    if (bytes.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

inline CGImageRef readPNG(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return pavo::graphics::decodeImage(bytes.data(), bytes.size()).image;
}

inline ::testing::AssertionResult matchesRenderFixture(const CGImageRef &image, const std::string &name,
                                                       RenderCompareOptions options = {}) {
    if (!image || !image->surface()) return ::testing::AssertionFailure() << "no image rendered for " << name;
    const auto fixture = renderFixturePath(name);
    const char *update = std::getenv("PAVO_UPDATE_RENDER_FIXTURES");
    if (update && std::string(update) == "1") {
        if (!writePNG(image, fixture)) return ::testing::AssertionFailure() << "could not write " << fixture;
        return ::testing::AssertionSuccess() << "rewrote " << fixture;
    }

    const auto outDir = renderOutputDir();
    const auto actualPath = outDir / (name + ".actual.png");
    const auto diffPath = outDir / (name + ".diff.png");
    CGImageRef expectedImage = readPNG(fixture);
    if (!expectedImage) {
        writePNG(image, actualPath);
        return ::testing::AssertionFailure()
               << "no readable fixture " << fixture << "; actual image at " << actualPath
               << " (run with PAVO_UPDATE_RENDER_FIXTURES=1 to store it)";
    }
    RGBAPixels expected = pixelsOf(expectedImage);
    RGBAPixels actual = pixelsOf(image);
    if (expected.width != actual.width || expected.height != actual.height) {
        writePNG(image, actualPath);
        return ::testing::AssertionFailure()
               << name << ": size " << actual.width << "x" << actual.height << ", fixture " << expected.width
               << "x" << expected.height << "; actual image at " << actualPath;
    }

    size_t differing = 0;
    int worst = 0;
    // Differing pixels red over a faded grey copy of the expected image.
    std::vector<uint32_t> diff(actual.width * actual.height);
    for (size_t y = 0; y < actual.height; ++y) {
        for (size_t x = 0; x < actual.width; ++x) {
            const uint8_t *e = expected.at(x, y), *a = actual.at(x, y);
            int d = 0;
            if (e[3] != 0 || a[3] != 0)
                for (int c = 0; c < 4; ++c)
                    d = std::max(d, std::abs(int(e[c]) - int(a[c])));
            worst = std::max(worst, d);
            uint32_t &out = diff[y * actual.width + x];
            if (d > options.channelTolerance) {
                ++differing;
                out = 0xFFFF0000u;
            } else {
                unsigned grey = 255 - unsigned(e[3]) * (255 - (e[0] + e[1] + e[2]) / 3) / 255 / 4;
                out = 0xFF000000u | (grey << 16) | (grey << 8) | grey;
            }
        }
    }
    const size_t total = actual.width * actual.height;
    const double share = total ? double(differing) / double(total) : 0;
    if (share <= options.maxDifferingShare) return ::testing::AssertionSuccess();
    writePNG(image, actualPath);
    writePNG(pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(diff.data()), actual.width,
                                             actual.height, actual.width * 4),
             diffPath);
    return ::testing::AssertionFailure()
           << name << ": " << differing << " of " << total << " pixels differ (largest channel difference "
           << worst << "); actual " << actualPath << ", diff " << diffPath;
}

} // namespace pavo::test
