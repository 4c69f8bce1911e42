// The png-peer tests' window on our image code:
//   image_probe write DIR   writes the PNGs and JPEGs the peer checks
//   image_probe decode FILE prints what decoding FILE gives, as JSON
// Pixels are printed premultiplied, as 0xAARRGGBB numbers, rows top first.
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/ImageIO.h"
#include "platform/graphics/PangoText.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace pavo::graphics;

uint32_t premultiplied(unsigned a, unsigned r, unsigned g, unsigned b) {
    auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
    return a << 24 | pm(r) << 16 | pm(g) << 8 | pm(b);
}

CGImageRef imageOf(const std::vector<uint32_t> &px, size_t w, size_t h, bool opaque) {
    PixelLayout layout;
    layout.bitmapInfo = opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst;
    return imageFromARGB32(reinterpret_cast<const uint8_t *>(px.data()), w, h, w * 4, layout);
}

bool save(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return !bytes.empty() && bool(out);
}

// The smooth picture behind the JPEG files (also computed by the peer).
uint32_t gradient(size_t x, size_t y) {
    unsigned r = unsigned(x * 4), g = unsigned(y * 5), b = unsigned(128 + 100 * std::sin(double(x + y) / 9));
    return premultiplied(255, r, g, b);
}

// Straight RGBA of the busy picture (also computed by the peer); alpha is
// all or nothing so the colours survive premultiplying exactly.
std::array<unsigned, 4> busyColour(size_t x, size_t y) {
    if (x < 20) return {40, 80, 120, 255};
    if (x < 50) return {unsigned(x * 5), unsigned(y * 4), unsigned(x + y), 255};
    const uint32_t n = uint32_t(x * 1103515245u + y * 12345u) >> 16;
    return {n & 255u, (n >> 3) & 255u, unsigned(y * 3), (x + y) % 7 ? 255u : 0u};
}

int write(const std::string &dir) {
    // rgba.png: four marked corners on transparent grey.
    std::vector<uint32_t> px(8 * 6, premultiplied(64, 200, 200, 200));
    px[0] = premultiplied(255, 255, 0, 0);
    px[7] = premultiplied(128, 0, 255, 0);
    px[5 * 8] = 0;
    px[5 * 8 + 7] = premultiplied(255, 10, 20, 30);
    bool ok = save(dir + "/rgba.png", encodePNG(imageOf(px, 8, 6, false)));
    // rgb.png: the same corners, opaque.
    for (uint32_t &p : px)
        p |= 0xFF000000u;
    px[7] = premultiplied(255, 0, 255, 0);
    px[5 * 8] = premultiplied(255, 0, 0, 255);
    ok &= save(dir + "/rgb.png", encodePNG(imageOf(px, 8, 6, true)));

    // busy*.png: flat, smooth and noisy parts side by side, so each row filter
    // wins somewhere; written both ways, with alpha and without.
    const size_t bw = 97, bh = 61;
    std::vector<uint32_t> busy(bw * bh);
    for (size_t y = 0; y < bh; ++y)
        for (size_t x = 0; x < bw; ++x) {
            const auto c = busyColour(x, y);
            busy[y * bw + x] = premultiplied(c[3], c[0], c[1], c[2]);
        }
    ok &= save(dir + "/busy-rgba.png", encodePNG(imageOf(busy, bw, bh, false)));
    ok &= save(dir + "/busy-rgba-fast.png", encodePNG(imageOf(busy, bw, bh, false), true));
    for (uint32_t &p : busy)
        p |= 0xFF000000u;
    ok &= save(dir + "/busy-rgb.png", encodePNG(imageOf(busy, bw, bh, true)));
    ok &= save(dir + "/busy-rgb-fast.png", encodePNG(imageOf(busy, bw, bh, true), true));

    std::vector<uint32_t> smooth(64 * 48);
    for (size_t y = 0; y < 48; ++y)
        for (size_t x = 0; x < 64; ++x)
            smooth[y * 64 + x] = gradient(x, y);
    CGImageRef picture = imageOf(smooth, 64, 48, true);
    ok &= save(dir + "/q90.jpg", encodeJPEG(picture, 0.9));
    ok &= save(dir + "/q30.jpg", encodeJPEG(picture, 0.3));

    // text.png: a line of text drawn as UIKit draws it, to look at.
    CGContextRef ctx = createImageContext({160, 40}, true, 2);
    CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
    CGContextFillRect(ctx, {{0, 0}, {160, 40}});
    TextBlock block;
    block.text = "Images & text";
    TextRun run;
    run.length = block.text.size();
    run.font.pointSize = 20;
    run.foreground = CGColorComponents{kCGColorSpaceModelRGB, 4, {0.1, 0.2, 0.7, 1}};
    block.runs.push_back(run);
    drawText(ctx, block, {8, 8});
    ok &= save(dir + "/text.png", encodePNG(CGBitmapContextCreateImage(ctx)));
    return ok ? 0 : 1;
}

int decode(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedImage d = decodeImage(bytes.data(), bytes.size());
    if (!d.image) {
        std::printf("{\"image\": false}\n");
        return 0;
    }
    size_t w = CGImageGetWidth(d.image), h = CGImageGetHeight(d.image);
    std::printf("{\"image\": true, \"width\": %zu, \"height\": %zu, \"orientation\": %d, \"alphaInfo\": %u, "
                "\"bitsPerPixel\": %zu, \"model\": %d, \"pixels\": [",
                w, h, d.orientation, unsigned(CGImageGetAlphaInfo(d.image)), CGImageGetBitsPerPixel(d.image),
                int(CGColorSpaceGetModel(CGImageGetColorSpace(d.image))));
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            std::printf("%s%u", x || y ? ", " : "", pixelAt(d.image, x, y));
    std::printf("]}\n");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "write") return write(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "decode") return decode(argv[2]);
    std::fprintf(stderr, "usage: image_probe write DIR | decode FILE\n");
    return 2;
}
