/*
 * Computes what a keyframe animation shows at fraction f of a pass, from a list of values or from
 * a point moving along a path. Both routes turn the calculation mode into key times, find the
 * segment that holds f, and evaluate within it. valueAt handles the values and passes point key
 * paths that have a path on to pointOnPath; write asks pointOnPath again for the angle when the
 * layer turns with the path. Key times, lengths and segments are rebuilt on each call, so a
 * changed property takes effect at the next evaluation.
 */
#include "platform/quartz/CAKeyframeAnimation.h"

#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CAValueBoxes.h"

#include <algorithm>
#include <cmath>
#include <vector>

PAVO_OBJC_REGISTER(CAKeyframeAnimation)

NSString *const kCAAnimationLinear = "linear"_ns.leak();
NSString *const kCAAnimationDiscrete = "discrete"_ns.leak();
NSString *const kCAAnimationPaced = "paced"_ns.leak();
NSString *const kCAAnimationCubic = "cubic"_ns.leak();
NSString *const kCAAnimationCubicPaced = "cubicPaced"_ns.leak();
NSString *const kCAAnimationRotateAuto = "auto"_ns.leak();
NSString *const kCAAnimationRotateAutoReverse = "autoReverse"_ns.leak();

using pavo::quartz::LayerValue;

namespace {

enum class Mode { Linear, Discrete, Paced, Cubic, CubicPaced };

// A null or unknown name counts as linear.
Mode modeOf(NSString *name) {
    const std::string m = name ? name->utf8() : std::string();
    if (m == "discrete") return Mode::Discrete;
    if (m == "paced") return Mode::Paced;
    if (m == "cubic") return Mode::Cubic;
    if (m == "cubicPaced") return Mode::CubicPaced;
    return Mode::Linear;
}
bool paced(Mode m) {
    return m == Mode::Paced || m == Mode::CubicPaced;
}

// A null or short list, an entry that is not a number, and a NaN or infinite one all give the
// fallback, so the tension, continuity and bias lists may be partial.
double numberAt(NSArray *list, size_t i, double fallback) {
    if (!list || i >= list->count()) return fallback;
    auto *n = pavo::objc::cast<NSNumber>(list->objectAtIndex(NSUInteger(i)));
    if (!n) return fallback;
    const double d = n->doubleValue();
    return std::isfinite(d) ? d : fallback;
}

// The key times to use for `count` entries: the stored ones when there are
// exactly that many finite, rising numbers (held to [0, 1]), else even.
std::vector<double> keyTimesFor(NSArray *stored, size_t count) {
    std::vector<double> times;
    if (stored && stored->count() == count) {
        bool ok = true;
        for (size_t i = 0; i < count && ok; ++i) {
            auto *n = pavo::objc::cast<NSNumber>(stored->objectAtIndex(NSUInteger(i)));
            if (!n || !std::isfinite(n->doubleValue()))
                ok = false;
            else
                times.push_back(std::clamp(n->doubleValue(), 0.0, 1.0));
            // The comparison is made after clamping and lets equal times through: 0.2, 1.5, 3
            // becomes 0.2, 1, 1 and is kept, while 0, 0.6, 0.4 is refused as a whole.
            if (ok && i > 0 && times[i] < times[i - 1]) ok = false;
        }
        if (ok) return times;
    }
    // Drops the times gathered before the check failed. Four entries then get 0, 1/3, 2/3, 1, and
    // a single one gets 0.
    times.clear();
    for (size_t i = 0; i < count; ++i)
        times.push_back(count > 1 ? double(i) / double(count - 1) : 0);
    return times;
}

// Key times from the lengths of the segments; even when they have none.
std::vector<double> pacedTimes(const std::vector<double> &lengths) {
    double total = 0;
    for (double l : lengths)
        total += l;
    // There is one more time than there are lengths. Lengths 3 and 1 give 0, 0.75, 1, so equal
    // fractions cover equal distances; a total of 0 would divide by zero and takes even steps
    // instead.
    std::vector<double> times{0};
    double run = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        run += lengths[i];
        times.push_back(total > 0 ? run / total : double(i + 1) / double(lengths.size()));
    }
    return times;
}

// The segment that fraction f lies in and the fraction within it (shaped by
// the segment's timing function unless paced). False before the first or
// after the last key time, with `index` the keyframe to show.
struct Place {
    size_t index = 0;
    double u = 0;
    bool between = false;
};
Place place(const std::vector<double> &times, double f, NSArray *timingFunctions, bool usesFunctions) {
    Place p;
    const size_t n = times.size();
    // The default Place means keyframe 0 with nothing to blend. Times that start above 0 therefore
    // hold the first keyframe: with 0.25, 0.5, 1 and f = 0.1 the index stays 0.
    if (n < 2 || f <= times.front()) return p;
    if (f >= times.back()) {
        p.index = n - 1;
        return p;
    }
    size_t i = 0;
    // Stops at n - 2 at the latest so that times[i + 1] exists. Times 0, 0.25, 1 with f = 0.5 end
    // at i = 1 and u = 0.25 / 0.75 = 1/3. Equal times are stepped over: with 0, 0.5, 0.5, 1 and f
    // = 0.5, i goes straight to 2, which makes the value jump.
    while (i + 2 < n && f >= times[i + 1])
        ++i;
    const double span = times[i + 1] - times[i];
    if (!(span > 0)) {
        p.index = i + 1;
        return p;
    }
    p.index = i;
    p.between = true;
    p.u = (f - times[i]) / span;
    // Function i shapes the stretch from keyframe i to i + 1; stretches past the end of the list
    // keep their linear fraction.
    if (usesFunctions && timingFunctions && i < timingFunctions->count())
        if (auto *fn = pavo::objc::cast<CAMediaTimingFunction>(timingFunctions->objectAtIndex(NSUInteger(i))))
            p.u = fn->solve(p.u);
    return p;
}

// --- Paths

struct Segment {
    int order = 1; // 1 line, 2 quadratic, 3 cubic
    // p[0] is the start and p[order] the end; points between them are controls, and those after
    // p[order] are not read.
    CGPoint p[4];
    CGPoint at(double u) const {
        const double v = 1 - u;
        switch (order) {
        case 2:
            return {v * v * p[0].x + 2 * v * u * p[1].x + u * u * p[2].x,
                    v * v * p[0].y + 2 * v * u * p[1].y + u * u * p[2].y};
        case 3:
            return {v * v * v * p[0].x + 3 * v * v * u * p[1].x + 3 * v * u * u * p[2].x + u * u * u * p[3].x,
                    v * v * v * p[0].y + 3 * v * v * u * p[1].y + 3 * v * u * u * p[2].y +
                        u * u * u * p[3].y};
        default: return {p[0].x + (p[1].x - p[0].x) * u, p[0].y + (p[1].y - p[0].y) * u};
        }
    }
    CGPoint end() const { return p[order]; }
    // The derivative of at() by u. Callers use only its direction, so its length does not matter.
    CGPoint slope(double u) const {
        const double v = 1 - u;
        CGPoint d;
        switch (order) {
        case 2:
            d = {2 * v * (p[1].x - p[0].x) + 2 * u * (p[2].x - p[1].x),
                 2 * v * (p[1].y - p[0].y) + 2 * u * (p[2].y - p[1].y)};
            break;
        case 3:
            d = {3 * v * v * (p[1].x - p[0].x) + 6 * v * u * (p[2].x - p[1].x) +
                     3 * u * u * (p[3].x - p[2].x),
                 3 * v * v * (p[1].y - p[0].y) + 6 * v * u * (p[2].y - p[1].y) +
                     3 * u * u * (p[3].y - p[2].y)};
            break;
        default: d = {p[1].x - p[0].x, p[1].y - p[0].y};
        }
        // A curve whose control point sits on an end has no slope there.
        if (d.x == 0 && d.y == 0) d = {end().x - p[0].x, end().y - p[0].y};
        return d;
    }
    double length() const {
        double sum = 0;
        CGPoint last = p[0];
        // One step measures a line exactly. A curve is summed over 32 chords, which can come out
        // slightly shorter than the true arc.
        const int steps = order == 1 ? 1 : 32;
        for (int i = 1; i <= steps; ++i) {
            CGPoint q = at(double(i) / steps);
            sum += std::hypot(q.x - last.x, q.y - last.y);
            last = q;
        }
        return sum;
    }
};

// The path's drawing segments; a move starts the next one from its point
// without a segment of its own.
std::vector<Segment> segmentsOf(const CGPath &path, CGPoint &first) {
    std::vector<Segment> out;
    // A path that draws before any move starts from (0, 0).
    CGPoint current{0, 0}, start{0, 0};
    bool any = false;
    for (const auto &e : path.elements()) {
        Segment s;
        s.p[0] = current;
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            current = start = e.points[0];
            if (!any) first = current;
            any = true;
            // Continues the element loop, so a move adds no segment and the point shown jumps
            // between subpaths.
            continue;
        case kCGPathElementAddLineToPoint: s.order = 1, s.p[1] = e.points[0]; break;
        case kCGPathElementAddQuadCurveToPoint:
            s.order = 2, s.p[1] = e.points[0], s.p[2] = e.points[1];
            break;
        case kCGPathElementAddCurveToPoint:
            s.order = 3, s.p[1] = e.points[0], s.p[2] = e.points[1], s.p[3] = e.points[2];
            break;
        // Closing draws a line back to the latest move, and anything drawn next starts from there.
        case kCGPathElementCloseSubpath: s.order = 1, s.p[1] = start; break;
        }
        if (!any) first = s.p[0];
        any = true;
        out.push_back(s);
        current = s.end();
    }
    return out;
}

} // namespace

namespace pavo::quartz {
// Gives the point at f and the direction of travel there in radians. The keyframes are the ends of
// the segments, so a path of s segments takes s + 1 key times. A null or empty path gives false;
// one made only of moves gives its first point and angle 0.
bool pointOnPath(const CGPathRef &path, NSString *calculationMode, NSArray *keyTimes,
                 NSArray *timingFunctions, double f, CGPoint &point, double &angle) {
    if (!path) return false;
    CGPoint first{0, 0};
    std::vector<Segment> segs = segmentsOf(*path, first);
    if (path->elements().empty()) return false;
    if (segs.empty()) {
        point = first;
        angle = 0;
        return true;
    }
    const Mode mode = modeOf(calculationMode);
    std::vector<double> times;
    if (paced(mode)) {
        std::vector<double> lengths;
        for (auto &s : segs)
            lengths.push_back(s.length());
        times = pacedTimes(lengths);
    } else {
        times = keyTimesFor(keyTimes, segs.size() + 1);
    }
    if (mode == Mode::Discrete) {
        size_t i = 0;
        while (i + 1 < times.size() && f >= times[i + 1])
            ++i;
        // Keyframe 0 is the start of the path and keyframe i the end of segment i - 1. Two
        // segments with times 0, 0.5, 1 show the end of the first at f = 0.6 and reach the last
        // point only at f = 1.
        point = i == 0 ? segs[0].p[0] : segs[i - 1].end();
        // The angle is that of the segment about to leave the point; the last keyframe has none
        // and uses the last segment.
        CGPoint d = segs[std::min(i, segs.size() - 1)].slope(0);
        angle = std::atan2(d.y, d.x);
        return true;
    }
    Place p = place(times, f, timingFunctions, !paced(mode));
    // The last keyframe's index is one past the last segment. With three segments, f = 1 gives
    // index 3, which becomes segment 2 at u = 1, its end.
    const size_t s = std::min(p.index, segs.size() - 1);
    const double u = p.between ? p.u : (p.index == 0 ? 0.0 : 1.0);
    point = segs[s].at(u);
    CGPoint d = segs[s].slope(u);
    angle = std::atan2(d.y, d.x);
    return true;
}
} // namespace pavo::quartz

void CAKeyframeAnimation::registerClass(pavo::objc::ClassBuilder<CAKeyframeAnimation> &b) {
    b.classMethod("animationWithKeyPath:", &CAKeyframeAnimation::animationWithKeyPath)
        .property("values", &CAKeyframeAnimation::values, &CAKeyframeAnimation::setValues, "C")
        .property("keyTimes", &CAKeyframeAnimation::keyTimes, &CAKeyframeAnimation::setKeyTimes, "C")
        .property("timingFunctions", &CAKeyframeAnimation::timingFunctions,
                  &CAKeyframeAnimation::setTimingFunctions, "C")
        .property("calculationMode", &CAKeyframeAnimation::calculationMode,
                  &CAKeyframeAnimation::setCalculationMode, "C")
        .property("rotationMode", &CAKeyframeAnimation::rotationMode, &CAKeyframeAnimation::setRotationMode,
                  "C")
        .property("tensionValues", &CAKeyframeAnimation::tensionValues,
                  &CAKeyframeAnimation::setTensionValues, "C")
        .property("continuityValues", &CAKeyframeAnimation::continuityValues,
                  &CAKeyframeAnimation::setContinuityValues, "C")
        .property("biasValues", &CAKeyframeAnimation::biasValues, &CAKeyframeAnimation::setBiasValues, "C");
}

Ref<CAKeyframeAnimation> CAKeyframeAnimation::animationWithKeyPath(NSString *keyPath) {
    Ref<CAKeyframeAnimation> a = alloc();
    a->setKeyPath(keyPath);
    return a;
}

// Null selects linear.
void CAKeyframeAnimation::setCalculationMode(NSString *mode) {
    calculationMode_ = mode ? Ref<NSString>(mode) : Ref<NSString>(kCAAnimationLinear);
}

// CALayer runs a copy, so a field of this class that is not assigned here would be lost from the
// running animation.
Ref<CAAnimation> CAKeyframeAnimation::makeCopy() const {
    Ref<CAKeyframeAnimation> c = CAKeyframeAnimation::alloc();
    copyInto(*c);
    c->values_ = values_;
    c->keyTimes_ = keyTimes_;
    c->timingFunctions_ = timingFunctions_;
    c->calculationMode_ = calculationMode_;
    c->rotationMode_ = rotationMode_;
    c->path_ = path_;
    c->tensionValues_ = tensionValues_;
    c->continuityValues_ = continuityValues_;
    c->biasValues_ = biasValues_;
    return c;
}

bool CAKeyframeAnimation::valueAt(double f, const LayerValue &current, LayerValue &out) const {
    using pavo::quartz::ValueKind;
    // For a point key path the path wins over values; for other kinds it is passed over and values
    // are used.
    if (path_ && current.kind == ValueKind::Point) {
        CGPoint p;
        double angle;
        if (!pavo::quartz::pointOnPath(path_, calculationMode_, keyTimes_, timingFunctions_, f, p, angle))
            return false;
        // Starting from current keeps everything but the two coordinates.
        out = current;
        out.v[0] = p.x, out.v[1] = p.y;
        return true;
    }
    const size_t n = values_ ? values_->count() : 0;
    if (n == 0) return false;
    // A value that does not fit the key path (the null object of a failed
    // conversion) shows the layer's own value there.
    std::vector<LayerValue> v(n);
    for (size_t i = 0; i < n; ++i)
        if (!pavo::quartz::valueFromObject(values_->objectAtIndex(NSUInteger(i)), current.kind, v[i]))
            v[i] = current;
    if (n == 1) {
        out = v[0];
        return true;
    }
    const Mode mode = modeOf(calculationMode_);
    if (mode == Mode::Discrete) {
        // In discrete mode n values fill n spans, which need n + 1 times. A list of just n times
        // is taken too, each being the moment its value appears.
        std::vector<double> times = keyTimes_ && keyTimes_->count() == n + 1 ? keyTimesFor(keyTimes_, n + 1)
                                                                             : keyTimesFor(keyTimes_, n);
        // Without a list of a fitting length the pass is cut into n equal spans: four values get
        // 0, 0.25, 0.5, 0.75, 1, so f = 0.6 shows the third. Even times for n entries would show
        // the last value only at f = 1.
        if (!(keyTimes_ && (keyTimes_->count() == n || keyTimes_->count() == n + 1))) {
            times.clear();
            for (size_t i = 0; i <= n; ++i)
                times.push_back(double(i) / double(n));
        }
        size_t i = 0;
        while (i + 1 < n && f >= times[i + 1])
            ++i;
        out = v[i];
        return true;
    }
    std::vector<double> times;
    if (paced(mode)) {
        std::vector<double> lengths;
        // The pace comes from the distance between neighbouring values, and the stored key times
        // are ignored.
        for (size_t i = 0; i + 1 < n; ++i)
            lengths.push_back(pavo::quartz::distance(v[i], v[i + 1]));
        times = pacedTimes(lengths);
    } else {
        times = keyTimesFor(keyTimes_, n);
    }
    Place p = place(times, f, timingFunctions_, !paced(mode));
    if (!p.between) {
        out = v[p.index];
        return true;
    }
    const size_t i = p.index;
    const double u = p.u;
    // Cubic modes need values that can be computed with component by component; other kinds go the
    // same way as linear.
    if ((mode != Mode::Cubic && mode != Mode::CubicPaced) || !pavo::quartz::interpolates(current.kind)) {
        out = pavo::quartz::interpolate(v[i], v[i + 1], u);
        return true;
    }
    // At either end the missing neighbour is replaced by the end value itself, so its difference
    // is 0 and adds nothing to the tangent.
    const LayerValue &p0 = v[i > 0 ? i - 1 : 0], &p1 = v[i], &p2 = v[i + 1],
                     &p3 = v[i + 2 < n ? i + 2 : n - 1];
    const double t1 = numberAt(tensionValues_, i, 0), c1 = numberAt(continuityValues_, i, 0),
                 b1 = numberAt(biasValues_, i, 0);
    const double t2 = numberAt(tensionValues_, i + 1, 0), c2 = numberAt(continuityValues_, i + 1, 0),
                 b2 = numberAt(biasValues_, i + 1, 0);
    // Cubic Hermite weights. At u = 0 only h00 is 1 and at u = 1 only h01 is, the others being 0,
    // so the curve passes through both keyframes.
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u,
                 h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    out = p1;
    // The result has a colour when either end has one; the flag copied from p1 alone would drop a
    // blend that starts without a colour.
    if (current.kind == ValueKind::Color) out.hasColor = p1.hasColor || p2.hasColor;
    for (size_t k = 0; k < pavo::quartz::componentCount(current.kind); ++k) {
        // Tangents of a Kochanek-Bartels spline, leaving p1 and arriving at p2. With tension,
        // continuity and bias at 0 each is half the difference of the neighbours: for 0, 10, 20, 0
        // between 10 and 20 they are 10 and -5, and u = 0.5 gives 5 + 1.25 + 10 + 0.625 = 16.875,
        // where linear gives 15.
        const double outgoing = (1 - t1) * (1 + b1) * (1 + c1) / 2 * (p1.v[k] - p0.v[k]) +
                                (1 - t1) * (1 - b1) * (1 - c1) / 2 * (p2.v[k] - p1.v[k]);
        const double incoming = (1 - t2) * (1 + b2) * (1 - c2) / 2 * (p2.v[k] - p1.v[k]) +
                                (1 - t2) * (1 - b2) * (1 + c2) / 2 * (p3.v[k] - p2.v[k]);
        out.v[k] = h00 * p1.v[k] + h10 * outgoing + h01 * p2.v[k] + h11 * incoming;
    }
    return true;
}

// The change is the last value minus the first, whatever lies between: numbers 10, 40, 30 give 20.
// It fails when either end has no value.
bool CAKeyframeAnimation::passChange(const LayerValue &current, LayerValue &out) const {
    LayerValue first, last;
    if (!valueAt(0, current, first) || !valueAt(1, current, last)) return false;
    out = pavo::quartz::addValues(last, pavo::quartz::scaleValue(first, -1));
    return true;
}

void CAKeyframeAnimation::write(CALayer &out, const CALayer &model, double f, const LayerValue &value) const {
    // The value is written first, so the rotation below is added to the transform as it stands
    // after that write.
    CAPropertyAnimation::write(out, model, f, value);
    if (!path_ || !rotationMode_) return;
    const std::string mode = rotationMode_->utf8();
    if (mode != "auto" && mode != "autoReverse") return;
    CGPoint p;
    double angle;
    if (!pavo::quartz::pointOnPath(path_, calculationMode_, keyTimes_, timingFunctions_, f, p, angle)) return;
    // Half a turn more makes the layer face against the direction of travel.
    if (mode == "autoReverse") angle += M_PI;
    // The rotation is the first operand, so it acts before the transform the layer already has. A
    // slope of (0, 5) gives a quarter turn, and one along positive x gives none.
    out.setTransform(CATransform3DConcat(CATransform3DMakeRotation(angle, 0, 0, 1), out.transform()));
}
