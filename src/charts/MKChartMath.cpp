/*
 * Computes the chart layout from plain numbers, with no view involved. Ranges are settled first,
 * then distances between items follow from the range and frame sizes, and frames, visible records,
 * grid lines and labels build on those distances. Most divisors are checked for zero before use,
 * and the result is then an empty or zero one. ColumnReducer is the one piece that keeps state
 * between calls: it collects a run of points and appends the cut run to a vector owned by the
 * caller.
 */
#include "charts/MKChartMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace pavo::charts {

namespace {

std::string format(const char *fmt, auto... args) {
    char buf[128];
    // Text beyond 127 characters is cut off, still with its terminator.
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// A count or first index of the grid loops: unsigned, saturating at 0.
uint64_t unsignedIndex(float v) {
    // Written as a negated test so that NaN also ends up as 0.
    if (!(v > 0)) return 0;
    // The limit lies just under 2^64; converting a larger float to uint64_t would be undefined.
    if (v >= 1.8e19f) return UINT64_MAX;
    return uint64_t(v);
}

// Loops over the visible strip never run away on absurd inputs.
constexpr uint64_t kMaxGridSteps = 100000;

int32_t toInt32(double v) {
    // NaN and infinities have no integer form and become 0; finite values are clamped before the
    // cast.
    if (!std::isfinite(v)) return 0;
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

} // namespace

_NSSignedRange normalisedRange(_NSSignedRange range) {
    // Lengths serve as divisors when units are turned into points, so 0 is not kept.
    if (range.length == 0) range.length = 1;
    return range;
}

double roundf32(double v) {
    return double(std::roundf(float(v)));
}
double aligned(double v) {
    return roundf32(v) + 0.5;
}

float autoRangeFloor() {
    return FLT_MIN;
}

AutoRange autoRange(float lowest, float highest) {
    int32_t lo = toInt32(std::floor(lowest));
    // The tenth is an integer division, so magnitudes under 10 get no extra room. A lowest of -25
    // becomes -27, and a highest of 104.2 becomes 105 and then 115; the length is 142 and the
    // interval 35.
    if (lo < 0) lo -= std::abs(lo) / 10;
    int32_t hi = toInt32(std::ceil(highest));
    hi += std::abs(hi) / 10;
    const int64_t length = int64_t(hi) - int64_t(lo);
    AutoRange out;
    out.range = {lo, uint64_t(std::max<int64_t>(length, 0))};
    out.gridInterval = double(length / 4);
    return out;
}

double roundedGridInterval(double g) {
    // The logarithm below needs a positive, finite number.
    if (!(g > 0) || !std::isfinite(g)) return g;
    // The power of ten of the leading digit: 27 gives 10, and 0.3 gives 0.1.
    const float p = std::pow(10.0f, std::floor(std::log10(float(g)) + 1) - 1);
    // A tiny interval can underflow to a power of 0; it is then left as it is, since dividing by
    // it would fail.
    if (p != 0) g = std::round(g / p) * p;
    if (g > 5.0) g = std::floor(g);
    return g;
}

_NSSignedRange yRangeWithLabelRoom(_NSSignedRange r, bool showsX, bool showsY, double hx, double hy,
                                   double padding, double H, double *labelOffsetY) {
    if (!(H > 0)) return r;
    // These read r when called, so the label room added at the end uses the length already
    // extended below.
    auto loc = [&] { return double(r.location); };
    auto len = [&] { return double(r.length); };
    if (showsX) {
        const double offset = hx + padding;
        if (labelOffsetY) *labelOffsetY = offset;
        // The share of the view height that the X label strip takes.
        const float f = std::ceil(float(offset)) / float(H);
        // At 1 or more the strip would fill the view and the divisor 1 - f would be zero or
        // negative, so the range stays. The label offset has been reported by then.
        if (f < 1) {
            // Solves for the bottom L at which the strip below the old start takes the share f of
            // the new range, with the top unchanged. Range {0, 100}, offset 20 and height 200 give
            // f = 0.1 and L = floor(-11.1) = -12, so the range becomes {-12, 112}.
            const int32_t L = toInt32(std::floor(float((loc() - f * (len() + loc())) / (1 - f))));
            if (r.location > L) r = {L, uint64_t(len() + (loc() - L))};
        }
    } else if (showsY) {
        // Without X labels only the lowest Y label needs room: height 10, length 100 and H 200
        // make 5 units, turning {0, 100} into {-5, 105}.
        const int32_t k = toInt32(std::ceil(float(hy * len() / H)));
        if (r.location > -k) r = {-k, uint64_t(std::max(0.0, len() + k + loc()))};
    }
    // Room for the topmost label, added by length alone so that the start does not move.
    if (showsY) r.length += uint64_t(std::max(0.0f, std::ceil(float(hy * len() / H))));
    return r;
}

// The same scheme turned sideways: the Y labels' width takes the strip left of the axis and the X
// labels' width the room at the right end. With X labels alone, {0, 50}, lx 30 and W 300 first
// give {-5, 55}; then ceil(5.5) = 6 is added for {-5, 61}.
_NSSignedRange xRangeWithLabelRoom(_NSSignedRange r, bool showsX, bool showsY, double lx, double ly,
                                   double padding, double W, double *labelOffsetX) {
    if (!(W > 0)) return r;
    auto loc = [&] { return double(r.location); };
    auto len = [&] { return double(r.length); };
    if (showsY) {
        const double offset = ly + padding;
        if (labelOffsetX) *labelOffsetX = offset;
        const float f = std::ceil(float(offset)) / float(W);
        if (f < 1) {
            const int32_t L = toInt32(std::floor(float((loc() - f * (len() + loc())) / (1 - f))));
            if (r.location > L) r = {L, uint64_t(len() + loc() - L)};
        }
    } else if (showsX) {
        const int32_t k = toInt32(std::ceil(float(lx * len() / W)));
        if (r.location > -k) r = {-k, uint64_t(std::max(0.0, len() + loc() + k))};
    }
    if (showsX) r.length += uint64_t(std::max(0.0f, std::ceil(float(lx * len() / W))));
    return r;
}

std::string yLabelSizingText(_NSSignedRange r, double interval) {
    const long top = long(r.location + int64_t(r.length));
    // A top of 110 is sized as "110" with interval 25, and as "110.0" with interval 2.5, because
    // the labels then carry a decimal.
    return roundf32(interval) == interval ? format("%ld", top) : format("%ld.0", top);
}

std::string gridValueText(double v) {
    return double(std::roundf(float(v))) == v ? format("%.0f", v) : format("%.1f", v);
}

double itemRealDistance(double itemDistance, uint64_t N, double frameWidth, double labelOffsetX,
                        double itemWidth) {
    if (itemDistance != 0) return itemDistance;
    // One record has no gap to spread and would divide by zero.
    if (N <= 1) return 0;
    // N records have N - 1 gaps: frame 320, offset 30, width 30 and 5 records give 260 / 4 = 65.
    return (frameWidth - labelOffsetX - itemWidth) / double(N - 1);
}

RecordRange clampedRecordRange(RecordRange r, uint64_t N) {
    if (N == 0) return {0, 0};
    if (r.location >= N) r.location = N - 1;
    // The second test catches a sum that wraps around. Location 8 and length 5 with 10 records are
    // cut to length 2.
    if (r.location + r.length >= N || r.location + r.length < r.location) r.length = N - r.location;
    return r;
}

// --- Bar chart

double barItemDistance(const BarGeometry &g) {
    if (g.itemDistance != 0 || g.records == 0) return g.itemDistance;
    const double slot = (g.frameWidth - g.labelOffsetX) / double(g.records);
    if (g.style == 1) {
        if (g.fields <= 1) return 0;
        // What remains of a record's slot after padding and one bar is split over the other
        // fields: slot 60, padding 20, width 30 and 2 fields give 10. Slots too narrow for that
        // give 0, not a negative step.
        return std::max(0.0, (slot - g.groupsPadding - g.itemWidth) / double(g.fields - 1));
    }
    return slot;
}

CGSize barContentSize(const BarGeometry &g, uint64_t yRangeLength) {
    const double d = barItemDistance(g);
    const double zx = g.labelOffsetX;
    const double height =
        g.visibleLength ? double(yRangeLength) * g.boundsHeight / double(g.visibleLength) : 0;
    const double N = double(g.records);
    if (g.style == 1) return {g.groupsPadding + zx + (d * double(g.fields) + g.groupsPadding) * N, height};
    return {zx + N * d + (d - g.itemWidth), height};
}

double barHeight(const BarGeometry &g, float v) {
    if (g.visibleLength == 0) return 0;
    // Rounded to whole points; barFrame stacks on these same rounded heights.
    return std::round(g.boundsHeight * double(v) / double(g.visibleLength));
}

CGRect barFrame(const BarGeometry &g, uint64_t f, uint64_t r, const float *stack) {
    if (g.visibleLength == 0) return CGRect{};
    const double d = barItemDistance(g), w = g.itemWidth, zx = g.labelOffsetX;
    const double h = barHeight(g, stack[f]);
    if (g.style == 1) {
        const double gp = g.groupsPadding, F = double(g.fields);
        // Half the padding precedes the first group. With zx 30, padding 20, width 30, step 10 and
        // 2 fields, a group repeats after 60, so field 1 of record 1 starts at 30 + 10 + 10 + 60 =
        // 110.
        return {{zx + gp / 2 + d * double(f) + double(r) * (gp + w + d * (F - 1)), g.zeroY}, {w, h}};
    }
    double y = g.zeroY;
    // Adding the rounded heights, not rounding the sum, makes a bar start exactly where the one
    // below ends.
    for (uint64_t below = 0; below < f; ++below)
        y += barHeight(g, stack[below]);
    // Centres the bar in its slot: slot 60 and width 30 leave 15 on either side.
    return {{zx + (d - w) / 2 + d * double(r), y}, {w, h}};
}

RecordRange barVisibleRecords(const BarGeometry &g, double offsetX, double boundsWidth) {
    if (g.itemWidth == 0) return {0, 0};
    const double d = barItemDistance(g);
    const double slot = g.style == 1 ? g.groupsPadding + d * double(g.fields) : d;
    if (!(slot > 0)) return {0, 0};
    // A view pulled past its left edge has a negative offset, which must not reach the unsigned
    // cast.
    const double x = std::max(0.0, offsetX);
    const auto first = uint64_t(std::floor(x / slot));
    // Rounding up includes a partly shown column: in style 0 with slot 60, offset 90 and width
    // 120, first is 1 and end is ceil(3.5) = 4, so three records show.
    const auto end = std::min<uint64_t>(uint64_t(std::ceil((x + boundsWidth) / slot)), g.records);
    // Scrolled past the last record, end falls behind first and the unsigned difference would
    // wrap.
    if (end <= first) return {first, 0};
    return {first, end - first};
}

int barPosition(int style, uint64_t fields, uint64_t field) {
    // A lone field is handled before the bottom test, since it is also field 0 but has to count as
    // whole. Three stacked fields give 2, 1 and 0.
    if (style == 1 || fields <= 1) return 3;
    if (field == 0) return 2;
    if (field + 1 == fields) return 0;
    return 1;
}

double barAnimationDuration(double H, uint64_t V, float v) {
    if (!(H > 0) || V == 0) return 0;
    // Time grows with the bar's height: one as tall as the view takes 0.5, one half as tall 0.25,
    // and the cap at twice the height limits it to 1.
    return std::min(H * double(v) / double(V), 2 * H) / H * 0.5;
}

double barScaledItemInterval(const BarGeometry &g, double xGridInterval) {
    const double d = barItemDistance(g);
    // At a grid interval of 1 this equals the distance from group to group used by barFrame.
    if (g.style == 1) return xGridInterval * (g.itemWidth + d * (double(g.fields) - 1)) + g.groupsPadding;
    return xGridInterval * d;
}

// --- Pie chart

std::vector<SliceAngles> pieAngles(const std::vector<float> &values, double angleOffset, double angleLength) {
    double total = 0;
    for (float v : values)
        total += double(v);
    std::vector<SliceAngles> out;
    out.reserve(values.size());
    double a = angleOffset * M_PI / 180;
    for (float v : values) {
        // Values 1 and 3 over 360 degrees sweep 90 and 270. A total of 0 gives slices without
        // width instead of a division by zero.
        const double sweep = total > 0 ? double(v) / total * angleLength * M_PI / 180 : 0;
        out.push_back({a, a + sweep});
        a += sweep;
    }
    return out;
}

CGSize pieContentSize(double radius, CGSize bounds) {
    // Being at least as large as the bounds, the content yields a centring offset that does not go
    // negative.
    return {std::max(2 * radius, bounds.width), std::max(2 * radius, bounds.height)};
}

CGPoint pieCentringOffset(CGSize content, CGSize bounds) {
    return {(content.width - bounds.width) / 2, (content.height - bounds.height) / 2};
}

double sweptEndAngle(double s, double start, double finalEnd, double current) {
    // The end is tested first so that a tick overshooting it lands exactly on it. For a slice from
    // 1 to 2, a sweep of 2.5 shows 2, 1.5 shows 1.5, and 0.5 leaves the current angle.
    if (s > finalEnd) return finalEnd;
    if (s >= start) return s;
    return current;
}

// --- Line and area charts

double linePadding(double w, bool showsXLabels, double labelWidth) {
    return showsXLabels ? std::max(w, labelWidth) / 2 : w / 2;
}

double linePointX(double d, uint64_t r, double zx, double P) {
    return d * double(r) + zx + P;
}

CGSize lineContentSize(uint64_t N, double d, double zx, double P, double H, uint64_t yLength, uint64_t V) {
    // Without this, N - 1 would wrap to a huge count.
    if (N == 0) return {0, 0};
    // The last point lies at (N - 1) * d + zx + P; the second P is the room to its right.
    return {double(N - 1) * d + zx + 2 * P, V ? double(yLength) * H / double(V) : 0};
}

RecordRange lineVisibleRecords(double d, double x, double W, uint64_t N) {
    if (!(d > 0)) return {0, 0};
    x = std::max(0.0, x);
    const auto first = uint64_t(std::floor(x / d));
    const auto end = std::min<uint64_t>(uint64_t(std::ceil((x + W) / d)), N);
    uint64_t length = end > first ? end - first : 0;
    // One record more lets the line run on past the right edge. With d 50, offset 60, width 100
    // and 10 records, records 1 to 3 become 1 to 4; the clamp cuts off any excess.
    if (first + length <= N) ++length;
    return clampedRecordRange({first, length}, N);
}

std::vector<CGPoint> columnReducedPoints(const std::vector<CGPoint> &in, double pixelsPerUnit) {
    if (in.size() < 5 || !(pixelsPerUnit > 0) || !std::isfinite(pixelsPerUnit)) return in;
    // Going back in X, or a NaN, would break the grouping by column, so such a line is returned
    // whole.
    for (size_t i = 1; i < in.size(); ++i)
        if (!(in[i].x >= in[i - 1].x)) return in;
    std::vector<CGPoint> out;
    // A column leaves at most four points; the 2 covers partly filled columns at both ends.
    out.reserve(std::min(in.size(), size_t(4 * (pixelsPerUnit * (in.back().x - in.front().x) + 2))));
    ColumnReducer reducer(pixelsPerUnit, out);
    for (const CGPoint &p : in)
        reducer.add(p);
    reducer.finish();
    return out;
}

// Valid for the run's lowest, highest and last index only; other points are not kept by index.
CGPoint ColumnReducer::at(size_t i) const {
    if (i == lowAt_) return low_;
    if (i == highAt_) return high_;
    return last_;
}

void ColumnReducer::add(CGPoint p) {
    const double column = std::floor(p.x * ppu_);
    // count_ is checked because column_ holds no real column before the first point.
    if (count_ && column == column_) {
        if (count_ < 4) head_[count_] = p;
        // Strict comparisons keep the earliest of equal lows and highs.
        if (p.y < low_.y) low_ = p, lowAt_ = count_;
        if (p.y > high_.y) high_ = p, highAt_ = count_;
        last_ = p;
        ++count_;
        return;
    }
    // The point opens a new column, so the finished run is written out first; on the very first
    // point this does nothing.
    finish();
    column_ = column;
    head_[0] = low_ = high_ = last_ = p;
    lowAt_ = highAt_ = 0;
    count_ = 1;
}

void ColumnReducer::finish() {
    if (!count_) return;
    const size_t n = count_;
    // Cleared before writing, so a second call adds nothing.
    count_ = 0;
    if (n < 5) {
        out_.insert(out_.end(), head_, head_ + n);
        return;
    }
    // Putting the two indices in order keeps the points in drawing order, and the tests below skip
    // an extreme that is also the first or last point. Heights 3, 1, 5, 2, 4 come out as 3, 1, 5,
    // 4, and a flat run as just its two ends.
    const size_t a = std::min(lowAt_, highAt_), b = std::max(lowAt_, highAt_);
    out_.push_back(head_[0]);
    if (a != 0 && a != n - 1) out_.push_back(at(a));
    if (b != a && b != 0 && b != n - 1) out_.push_back(at(b));
    out_.push_back(last_);
}

std::vector<CGPoint> smoothedPoints(const std::vector<CGPoint> &in, int granularity) {
    if (in.size() < 4 || granularity < 1) return in;
    std::vector<CGPoint> p;
    p.reserve(in.size() + 2);
    // The end points are doubled because a curve segment needs a neighbour on either side.
    p.push_back(in.front());
    p.insert(p.end(), in.begin(), in.end());
    p.push_back(in.back());
    std::vector<CGPoint> out;
    // A segment yields granularity points, and the 2 covers the first point and the closing repeat
    // of the last: 4 points at granularity 4 make 3 * 4 + 2 = 14.
    out.reserve((p.size() - 3) * size_t(granularity) + 2);
    out.push_back(p[0]);
    const float step = 1.0f / float(granularity);
    for (size_t i = 1; i + 2 < p.size(); ++i) {
        const CGPoint p0 = p[i - 1], p1 = p[i], p2 = p[i + 1], p3 = p[i + 2];
        // Starts at 1 and stops short of the end, as the given points themselves are added outside
        // this loop.
        for (int j = 1; j < granularity; ++j) {
            const double t = double(float(j) * step), tt = t * t, ttt = tt * t;
            auto c = [&](double a0, double a1, double a2, double a3) {
                return 0.5 * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * tt +
                              (3 * a1 - a0 - 3 * a2 + a3) * ttt);
            };
            out.push_back({c(p0.x, p1.x, p2.x, p3.x), c(p0.y, p1.y, p2.y, p3.y)});
        }
        out.push_back(p2);
    }
    out.push_back(p.back());
    return out;
}

// --- Scatter chart

CGPoint scatterZeroPoint(_NSSignedRange xr, _NSSignedRange yr, CGSize b, uint64_t XV, uint64_t YV) {
    // The distance from the range's start to 0 in points: start -20, visible length 100 and width
    // 300 put zero at 60.
    return {XV ? b.width * double(-xr.location) / double(XV) : 0,
            YV ? b.height * double(-yr.location) / double(YV) : 0};
}

CGRect scatterMarkerFrame(float vx, float vy, double s, CGSize b, uint64_t XV, uint64_t YV, CGPoint z) {
    const double x = XV ? std::round(b.width * double(vx) / double(XV)) : 0;
    const double y = YV ? std::round(b.height * double(vy) / double(YV)) : 0;
    // The value's position is rounded before half the size is taken off, so the marker is centred
    // on a whole distance from the zero point.
    return {{x - s / 2 + z.x, y - s / 2 + z.y}, {s, s}};
}

// --- Grid and labels

std::vector<double> verticalGridLines(const GridInputs &in) {
    std::vector<double> xs;
    const double I = in.itemInterval;
    if (!(in.xGridInterval > 0) || !(I > 0)) return xs;
    // The lines repeat with the item interval, so only the remainder of the zero point matters.
    // Interval 50, zero at 30, no padding, offset 0 and width 200 give 30.5, 80.5, 130.5 and
    // 180.5.
    const double shift = std::fmod(float(in.gridPadding + in.zx), float(I));
    const uint64_t count = std::min(unsignedIndex(std::ceil(float(in.W / I))), kMaxGridSteps);
    const uint64_t first = unsignedIndex(std::ceil(float(in.ox / I)));
    for (uint64_t k = first; k < first + count; ++k) {
        const double x = aligned(I * double(k) + shift);
        // Skips rather than stops, because later lines lie further right and may pass.
        if (in.onlyPositiveX && x < in.zx) continue;
        xs.push_back(x);
    }
    return xs;
}

std::vector<double> horizontalGridLines(const GridInputs &in) {
    std::vector<double> ys;
    if (!(in.yGridInterval > 0) || in.yVisibleLength == 0) return ys;
    // The grid interval in points: 25 units at height 300 and visible length 100 are 75 apart.
    const double S = in.yGridInterval * in.H / double(in.yVisibleLength);
    if (!(S > 0)) return ys;
    const double shift = std::fmod(float(in.zy), float(S));
    const uint64_t count = std::min(unsignedIndex(std::ceil(float(in.H / S))), kMaxGridSteps);
    const uint64_t first = unsignedIndex(std::ceil(float(in.oy / S)));
    for (uint64_t k = first; k < first + count; ++k) {
        const double y = aligned(S * double(k) + shift);
        if (in.onlyPositiveY && y < in.zy) continue;
        ys.push_back(y);
    }
    return ys;
}

std::vector<RecordLabel> recordLabels(const GridInputs &in, uint64_t N) {
    std::vector<RecordLabel> out;
    const double I = in.itemInterval;
    if (!(in.xGridInterval > 0) || !(I > 0)) return out;
    const double start = in.zx > I ? in.zx : std::fmod(float(in.zx), float(I));
    const double base = in.gridPadding + start;
    // One more than fits, to make up for starting a record early.
    const uint64_t count = std::min(unsignedIndex(std::ceil(float(in.W / I))) + 1, kMaxGridSteps);
    // Begins one record before the left edge, so a label whose anchor has scrolled out can still
    // show its visible part. Interval 50, zero at 30 and offset 180 begin at record 2.
    const float firstF = std::ceil(float((in.ox - in.zx) / I)) - 1;
    const uint64_t r0 = unsignedIndex(firstF);
    for (uint64_t r = r0; r < r0 + count; ++r) {
        if (r >= N) continue;
        const double x = aligned(base + I * double(r));
        if (in.onlyPositiveX && x < in.zx) continue;
        out.push_back({r, x});
    }
    return out;
}

namespace {
// Walks the labels in signed steps from zero, where interval is the distance in axis units and
// step the same distance in points. Interval 25, step 75, zero 20, extent 300 and offset 0 try
// steps -1 to 3; with onlyPositive, 0, 25, 50 and 75 remain at 20.5, 95.5, 170.5 and 245.5.
std::vector<ValueLabel> stepLabels(double interval, double step, double zero, double extent, double offset,
                                   bool onlyPositive) {
    std::vector<ValueLabel> out;
    if (!(interval > 0) || !(step > 0)) return out;
    const uint64_t count = std::min(unsignedIndex(std::ceil(float(extent / step))) + 1, kMaxGridSteps);
    const float j0f = std::ceil(float((offset - zero) / step)) - 1;
    // Clamped so that the cast to int64_t stays in range.
    const auto j0 = int64_t(std::clamp(j0f, -1e15f, 1e15f));
    for (int64_t j = j0; j < j0 + int64_t(count); ++j) {
        const double at = aligned(zero + step * double(j));
        if (at > extent + offset) continue;
        if (j < 0 && onlyPositive) continue;
        out.push_back({j, interval * double(j), at});
    }
    return out;
}
} // namespace

std::vector<ValueLabel> valueLabels(const GridInputs &in) {
    // Checked here because S divides by the visible length.
    if (in.yVisibleLength == 0) return {};
    const double S = in.yGridInterval * in.H / double(in.yVisibleLength);
    return stepLabels(in.yGridInterval, S, in.zy, in.H, in.oy, in.onlyPositiveY);
}

std::vector<ValueLabel> scatterXLabels(const GridInputs &in) {
    // The item interval is passed as the step, so it must be the width of one X grid interval in
    // points.
    return stepLabels(in.xGridInterval, in.itemInterval, in.zx, in.W, in.ox, in.onlyPositiveX);
}

// --- Record views

namespace {
bool integral(float v) {
    // Infinities and NaN count as not whole and so take the decimal format.
    return std::isfinite(v) && std::trunc(v) == v;
}
int32_t int32Of(double v) {
    return toInt32(v);
}
} // namespace

std::string valuePopoverText(const double *value) {
    const float v = value ? float(*value) : 0.0f;
    // A missing value reads "Value: 0". Whole values print without decimals and are limited to the
    // 32-bit range, while 12.5 reads "Value: 12.500000".
    if (!value || integral(v)) return format("Value: %d", value ? int32Of(*value) : 0);
    return format("Value: %f", double(v));
}

std::string scatterPopoverText(double x, double y) {
    const float fx = float(x), fy = float(y);
    // Both coordinates must be whole; 1 and 2.5 print as 1.000000 and 2.500000.
    if (integral(fx) && integral(fy)) return format("X: %0.f\nY: %0.f", double(fx), double(fy));
    return format("X: %f\nY: %f", double(fx), double(fy));
}

std::string slicePopoverText(const double *value, double total) {
    const float v = value ? float(*value) : 0.0f;
    // The value's share in percent: 30 of a total of 120 gives 25.00.
    const double p = double(v * 100.0f) / total;
    if (!value || integral(v)) return format("Value: %d\n%%: %.2f", value ? int32Of(*value) : 0, p);
    return format("Value: %f\n%%: %.2f", double(v), p);
}

// --- Range texts

_NSSignedRange parseRangeText(const std::string &text) {
    if (text.size() < 2) return {0, 0};
    // Drops the first and last character without checking that they are braces.
    const std::string inner = text.substr(1, text.size() - 2);
    const size_t sep = inner.find(", ");
    // Exactly one separator is accepted, anything else gives {0, 0}. "{-12, 112}" parses to start
    // -12 and length 112.
    if (sep == std::string::npos || inner.find(", ", sep + 2) != std::string::npos) return {0, 0};
    // Text that does not begin with a number reads as 0.
    auto integer = [](const std::string &s) { return std::strtoll(s.c_str(), nullptr, 10); };
    const long long loc = integer(inner.substr(0, sep));
    const long long len = integer(inner.substr(sep + 2));
    return {loc, uint64_t(len)};
}

std::string rangeText(_NSSignedRange r) {
    return format("{%ld, %ld}", long(r.location), long(r.length));
}

} // namespace pavo::charts
