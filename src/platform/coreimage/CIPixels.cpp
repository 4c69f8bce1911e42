/*
 * Supplies what a render runs on: whole-pixel region arithmetic, pooled float buffers, a parallel
 * loop over rows and pixel lookup. A Pixels object checks its size against the limit, then its
 * vector draws memory through takeRenderBuffer and returns it through giveRenderBuffer, so a large
 * buffer freed by one step can serve another on a different thread. forEachBand shares one job
 * between the calling thread and queue helpers, and rethrows the first recorded failure to the
 * caller.
 */
#include "platform/coreimage/CIPixels.h"

#include "platform/dispatch/queue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace pavo::coreimage {

Region Region::covering(CGRect r) {
    double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
    double x1 = std::ceil(r.origin.x + r.size.width), y1 = std::ceil(r.origin.y + r.size.height);
    // Far beyond any region a render may hold, so the size check refuses it.
    const double far = 1e15;
    // Written as a negated conjunction so that NaN also fails, and tested before the casts, which
    // a much larger value would overflow.
    if (!(x0 > -far && y0 > -far && x1 < far && y1 < far)) throw RenderError("region is not finite");
    return {int64_t(x0), int64_t(y0), int64_t(x1 - x0), int64_t(y1 - y0)};
}

Region Region::intersect(const Region &o) const {
    int64_t x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    int64_t x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

Region Region::unite(const Region &o) const {
    // An empty region's position must not count: uniting one at 0 with a region from 100 to 110
    // would otherwise stretch the result to start at 0.
    if (empty()) return o;
    if (o.empty()) return *this;
    int64_t x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

namespace {
// Small buffers come from the heap as usual; large ones are kept a few at a
// time, most recently freed first.
constexpr size_t kPooledBytes = size_t(1) << 20;
constexpr size_t kPoolSlots = 8;
struct BufferPool {
    std::mutex mutex;
    std::vector<std::pair<size_t, void *>> free; // (bytes, buffer)
    ~BufferPool() {
        for (auto &[bytes, p] : free)
            ::operator delete(p);
    }
};
BufferPool &pool() {
    static BufferPool *p = new BufferPool; // outlives every static image
    return *p;
}
} // namespace

void *takeRenderBuffer(size_t bytes) {
    if (bytes >= kPooledBytes) {
        BufferPool &p = pool();
        std::lock_guard lock(p.mutex);
        // Only an exact size matches, and the buffer still holds its last user's values.
        for (size_t i = p.free.size(); i-- > 0;)
            if (p.free[i].first == bytes) {
                void *buffer = p.free[i].second;
                p.free.erase(p.free.begin() + std::ptrdiff_t(i));
                return buffer;
            }
    }
    return ::operator new(bytes);
}

// bytes has to be the size the buffer was taken with: it picks pool or heap and becomes the key
// for the next match.
void giveRenderBuffer(void *buffer, size_t bytes) {
    if (bytes >= kPooledBytes) {
        BufferPool &p = pool();
        std::lock_guard lock(p.mutex);
        if (p.free.size() == kPoolSlots) {
            ::operator delete(p.free.front().second);
            p.free.erase(p.free.begin());
        }
        p.free.emplace_back(bytes, buffer);
        return;
    }
    ::operator delete(buffer);
}

namespace {
struct Bands {
    std::atomic<int64_t> next{0};
    int64_t bands = 0, count = 0;
    const std::function<void(int64_t, int64_t)> *fn = nullptr; // valid while a band is unfinished
    std::mutex mutex;
    std::condition_variable finished;
    int64_t done = 0;         // under mutex
    std::exception_ptr error; // under mutex
};

// Takes bands until none is left.
void runBands(Bands &b) {
    // Each index goes to one thread. A helper that starts after the job is over draws an index
    // past the end and leaves without touching fn, which may be gone by then.
    for (int64_t i; (i = b.next.fetch_add(1)) < b.bands;) {
        std::exception_ptr error;
        // 100 rows in 3 bands split as 0 to 33, 33 to 66 and 66 to 100, without gaps or overlap.
        try {
            (*b.fn)(b.count * i / b.bands, b.count * (i + 1) / b.bands);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(b.mutex);
        if (error && !b.error) b.error = error;
        // A failed band counts as done too; otherwise the caller would wait for ever.
        if (++b.done == b.bands) b.finished.notify_all();
    }
}
} // namespace

void forEachBand(int64_t count, int64_t minBand, const std::function<void(int64_t, int64_t)> &fn) {
    static const auto cores = int64_t(std::max(1u, std::thread::hardware_concurrency()));
    // More bands than cores, so a helper that starts late still finds work.
    const int64_t bands = std::min(count / std::max<int64_t>(1, minBand), cores * 4);
    if (bands < 2 || cores < 2) {
        if (count > 0) fn(0, count);
        return;
    }
    // Shared ownership, because a queued helper may start after this call has returned.
    auto state = std::make_shared<Bands>();
    state->bands = bands;
    state->count = count;
    state->fn = &fn;
    const auto &global = pavo::dispatch::DispatchQueue::global();
    for (int64_t i = 1; i < std::min(bands, cores); ++i)
        global->async([state] { runBands(*state); });
    runBands(*state);
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->done == state->bands; });
    if (state->error) std::rethrow_exception(state->error);
}

Pixels::Pixels(const Region &r, Start start) : region(r) {
    if (r.width < 0 || r.height < 0) region.width = region.height = 0;
    // Each side is tested first so that the product cannot overflow.
    if (region.width > kMaxRenderPixels || region.height > kMaxRenderPixels ||
        region.width * region.height > kMaxRenderPixels)
        throw RenderError("a render step needs " + std::to_string(region.width) + " x " +
                          std::to_string(region.height) + " pixels, more than allowed");
    const auto count = size_t(region.width * region.height * 4);
    // Start::none leaves rgba empty, so at() must not be used until the recipe has replaced it.
    if (start == Start::cleared)
        rgba.assign(count, 0.0f);
    else if (start == Start::unset)
        rgba.resize(count); // left unset by the allocator
}

void Pixels::sample(double fx, double fy, float out[4]) const {
    // Pixel centres sit at half coordinates.
    double gx = fx - 0.5, gy = fy - 0.5;
    double x0 = std::floor(gx), y0 = std::floor(gy);
    double tx = gx - x0, ty = gy - y0;
    std::fill(out, out + 4, 0.0f);
    if (!std::isfinite(x0) || !std::isfinite(y0)) return;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            double w = (dx ? tx : 1 - tx) * (dy ? ty : 1 - ty);
            if (w <= 0) continue;
            double px = x0 + dx, py = y0 + dy;
            // Compared as doubles, since a far-off point may not fit int64_t. A neighbour outside
            // adds nothing, so edges fade to transparent.
            if (px < double(region.x) || py < double(region.y) || px >= double(region.maxX()) ||
                py >= double(region.maxY()))
                continue;
            const float *p = at(int64_t(px), int64_t(py));
            for (int i = 0; i < 4; ++i)
                out[i] += float(w * p[i]);
        }
}

const float *Pixels::clamped(double fx, double fy) const {
    static const float clear[4] = {0, 0, 0, 0};
    if (region.empty()) return clear;
    double px = std::floor(fx), py = std::floor(fy);
    // std::clamp would let NaN through to the cast. For a region of 0 to 10, 12.3 gives pixel 9.
    px = std::isnan(px) ? double(region.x) : std::clamp(px, double(region.x), double(region.maxX() - 1));
    py = std::isnan(py) ? double(region.y) : std::clamp(py, double(region.y), double(region.maxY() - 1));
    return at(int64_t(px), int64_t(py));
}

} // namespace pavo::coreimage
