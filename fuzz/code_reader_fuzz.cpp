// The code reader on random and hostile pictures: raw pixels, bar patterns
// (linear codes of any size, turned or not) and module grids (2D codes),
// large enough for the reader's smaller tries. Nothing may crash or abort,
// and every corner must come back finite.
#include "platform/vision/CodeReader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int kMaxSide = 1600;
constexpr size_t kMaxPixels = size_t(1) << 21;

using Grey = std::vector<uint8_t>;

// Bars: widths 1..8 modules from the bytes, dark first, behind a quiet zone.
Grey bars(const uint8_t *data, size_t size, int scale, int height, bool turned, int &w, int &h) {
    std::vector<int> runs = {10};
    for (size_t i = 0; i < size; ++i)
        runs.push_back(1 + data[i] % 8);
    runs.push_back(10);
    int modules = 0;
    for (int r : runs)
        modules += r;
    int length = std::min(modules * scale, kMaxSide);
    std::vector<uint8_t> line(size_t(length), 255);
    int x = 0;
    for (size_t i = 0; i < runs.size() && x < length; ++i)
        for (int k = 0; k < runs[i] * scale && x < length; ++k)
            line[size_t(x++)] = i % 2 == 1 ? 0 : 255;
    w = turned ? height : length;
    h = turned ? length : height;
    Grey pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < w; ++c)
            pixels[size_t(y) * size_t(w) + size_t(c)] = line[size_t(turned ? y : c)];
    return pixels;
}

// A square grid of n x n modules from the bits, with a four-module margin.
Grey grid(const uint8_t *data, size_t size, int n, int scale, int &w, int &h) {
    const int side = std::min((n + 8) * scale, kMaxSide);
    w = h = side;
    Grey pixels(size_t(side) * size_t(side), 255);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int mx = x / scale - 4, my = y / scale - 4;
            if (mx < 0 || my < 0 || mx >= n || my >= n || !size) continue;
            size_t bit = size_t(my) * size_t(n) + size_t(mx);
            if ((data[(bit / 8) % size] >> (bit % 8)) & 1) pixels[size_t(y) * size_t(side) + size_t(x)] = 0;
        }
    return pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const int mode = data[0] % 3, scale = 1 + data[1] % 8, height = 1 + data[2] * 4;
    const auto layout = pavo::vision::PixelLayout(data[3] % 3);
    const uint8_t extra = data[4];
    data += 5, size -= 5;

    int w = 0, h = 0;
    Grey grey;
    if (mode == 0) {
        w = 1 + extra * 4;
        h = height;
        if (size_t(w) * size_t(h) > kMaxPixels) return 0;
        grey.resize(size_t(w) * size_t(h));
        for (size_t i = 0; i < grey.size(); ++i)
            grey[i] = size ? data[i % size] : 0;
    } else if (mode == 1) {
        grey = bars(data, size, scale, height, extra & 1, w, h);
    } else {
        grey = grid(data, size, 1 + extra % 80, scale, w, h);
    }
    if (w < 1 || h < 1 || size_t(w) * size_t(h) > kMaxPixels) return 0;

    // The same picture in the layout asked for; an odd stride when the byte says so.
    const int bpp = layout == pavo::vision::PixelLayout::gray ? 1 : 4;
    const int stride = w * bpp + (extra & 2 ? 3 : 0);
    std::vector<uint8_t> pixels(size_t(stride) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = grey[size_t(y) * size_t(w) + size_t(x)];
            uint8_t *p = pixels.data() + size_t(y) * size_t(stride) + size_t(x) * size_t(bpp);
            for (int k = 0; k < bpp; ++k)
                p[k] = k == 3 ? 255 : v;
        }
    pavo::vision::PixelView view{pixels.data(), w, h, stride, layout};
    for (const pavo::vision::ReadCode &code : pavo::vision::CodeReader().read(view))
        for (const pavo::vision::PixelPoint &p : code.corners)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) __builtin_trap();
    return 0;
}
