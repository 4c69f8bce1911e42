// The pixel engine under CIImage. An image is a recipe: a pure function that
// fills any whole-pixel region of image space (y up, as Core Image counts)
// with premultiplied RGBA floats. Recipes capture only immutable values
// (numbers, copied source bitmaps, other images), so an image made on one
// thread renders on any other while its filter is changed or gone.
#pragma once

#include "platform/foundation/CGGeometry.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pavo::coreimage {

// Whole pixels; (x, y) is the bottom-left pixel.
struct Region {
    int64_t x = 0, y = 0, width = 0, height = 0;
    int64_t maxX() const { return x + width; }
    int64_t maxY() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    // The smallest region covering a finite rectangle.
    static Region covering(CGRect r);
    Region outset(int64_t n) const { return {x - n, y - n, width + 2 * n, height + 2 * n}; }
    Region intersect(const Region &o) const;
    Region unite(const Region &o) const;
    CGRect rect() const { return {{double(x), double(y)}, {double(width), double(height)}}; }
};

// Largest region one step may hold (16 bytes a pixel): a render that needs
// more fails with a RenderError instead of exhausting memory.
inline constexpr int64_t kMaxRenderPixels = int64_t(1) << 23;

// Thrown inside a render and caught where it began (CIContext).
struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Hands out the float buffers of render steps. Frames of one size come round
// again and again (a camera feed), so large buffers freed are kept for the
// next request of the same size: no page faults, and no zero fill where the
// step writes every value itself.
template <class T> struct BufferAllocator {
    using value_type = T;
    BufferAllocator() = default;
    template <class U> BufferAllocator(const BufferAllocator<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(takeBuffer(n * sizeof(T))); }
    void deallocate(T *p, size_t n) { giveBuffer(p, n * sizeof(T)); }
    // Elements are left as they are (no value-initialisation) when built without arguments.
    template <class U> void construct(U *) noexcept {}
    template <class U, class... A> void construct(U *p, A &&...a) { ::new (p) U(std::forward<A>(a)...); }
    template <class U> bool operator==(const BufferAllocator<U> &) const { return true; }
    static void *takeBuffer(size_t bytes);
    static void giveBuffer(void *p, size_t bytes);
};
void *takeRenderBuffer(size_t bytes);
void giveRenderBuffer(void *p, size_t bytes);
template <class T> void *BufferAllocator<T>::takeBuffer(size_t bytes) { return takeRenderBuffer(bytes); }
template <class T> void BufferAllocator<T>::giveBuffer(void *p, size_t bytes) { giveRenderBuffer(p, bytes); }

// Premultiplied RGBA, bottom row first; transparent where nothing was drawn.
struct Pixels {
    Region region;
    std::vector<float, BufferAllocator<float>> rgba; // 4 per pixel, region.width × region.height pixels

    // How a step's buffer starts: cleared, or left for a step that writes
    // every value (or replaces the whole buffer: then none is made).
    enum class Start { cleared, unset, none };
    explicit Pixels(const Region &r, Start start = Start::cleared);
    float *at(int64_t px, int64_t py) {
        return &rgba[size_t(((py - region.y) * region.width + (px - region.x)) * 4)];
    }
    const float *at(int64_t px, int64_t py) const {
        return &rgba[size_t(((py - region.y) * region.width + (px - region.x)) * 4)];
    }
    bool contains(int64_t px, int64_t py) const {
        return px >= region.x && py >= region.y && px < region.maxX() && py < region.maxY();
    }
    // The colour at a point of image space, bilinear between pixel centres,
    // transparent outside the region.
    void sample(double fx, double fy, float out[4]) const;
    // The pixel nearest a point, clamped into the region.
    const float *clamped(double fx, double fy) const;
};

using Recipe = std::function<void(Pixels &out)>;

// Runs fn(begin, end) over bands of [0, count), at least minBand long, on the
// global queue's threads and on the caller's, which takes bands too and
// returns once every band has run: it never waits on a band no one has
// started, so a render on a busy pool still finishes. Small counts run inline.
void forEachBand(int64_t count, int64_t minBand, const std::function<void(int64_t begin, int64_t end)> &fn);

// Straight colour from premultiplied and back, in place (inline: they run
// once a pixel in every colour filter).
inline void unpremultiply(float c[4]) {
    if (c[3] <= 0) {
        c[0] = c[1] = c[2] = c[3] = 0;
        return;
    }
    for (int i = 0; i < 3; ++i)
        c[i] = std::clamp(c[i] / c[3], 0.0f, 1.0f);
}

inline void premultiply(float c[4]) {
    c[3] = std::clamp(c[3], 0.0f, 1.0f);
    for (int i = 0; i < 3; ++i)
        c[i] = std::clamp(c[i], 0.0f, 1.0f) * c[3];
}

} // namespace pavo::coreimage
