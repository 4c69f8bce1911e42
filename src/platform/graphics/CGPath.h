// Paths: sequences of subpaths made of move, line, quadratic and cubic
// elements. Handles are shared; a CGMutablePathRef converts to a CGPathRef.
// Functions taking `const CGAffineTransform *m` apply *m (when not null) to
// the points being added.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGAffineTransform.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum CGPathElementType : int32_t {
    kCGPathElementMoveToPoint = 0,
    kCGPathElementAddLineToPoint = 1,
    kCGPathElementAddQuadCurveToPoint = 2,
    kCGPathElementAddCurveToPoint = 3,
    kCGPathElementCloseSubpath = 4,
};

// points holds 1 (move, line), 2 (quad), 3 (cubic) or 0 (close) points.
struct CGPathElement {
    CGPathElementType type;
    CGPoint *points;
};
using CGPathApplierFunction = void (*)(void *info, const CGPathElement *element);

enum CGLineCap : int32_t { kCGLineCapButt = 0, kCGLineCapRound = 1, kCGLineCapSquare = 2 };
enum CGLineJoin : int32_t { kCGLineJoinMiter = 0, kCGLineJoinRound = 1, kCGLineJoinBevel = 2 };

class CGPath {
  public:
    struct Element {
        CGPathElementType type;
        CGPoint points[3];
    };
    const std::vector<Element> &elements() const { return elements_; }

    // Element building, points already in path space.
    void moveTo(CGPoint p);
    void lineTo(CGPoint p);
    // Room for `more` elements, growing geometrically (many small adds stay linear).
    void reserve(size_t more) {
        const size_t want = elements_.size() + more;
        if (want > elements_.capacity()) elements_.reserve(std::max(want, 2 * elements_.capacity()));
    }
    void quadTo(CGPoint c, CGPoint p);
    void curveTo(CGPoint c1, CGPoint c2, CGPoint p);
    void close();
    // The start of the current subpath and the last point.
    CGPoint subpathStart() const { return start_; }
    CGPoint currentPoint() const { return current_; }
    bool hasCurrentPoint() const { return !elements_.empty(); }

    friend bool operator==(const CGPath &a, const CGPath &b);

  private:
    std::vector<Element> elements_;
    CGPoint start_, current_;
};
using CGPathRef = std::shared_ptr<const CGPath>;
using CGMutablePathRef = std::shared_ptr<CGPath>;

CGMutablePathRef CGPathCreateMutable();
CGPathRef CGPathCreateCopy(const CGPathRef &path);
CGMutablePathRef CGPathCreateMutableCopy(const CGPathRef &path);
CGPathRef CGPathCreateCopyByTransformingPath(const CGPathRef &path, const CGAffineTransform *m);
CGPathRef CGPathCreateWithRect(CGRect rect, const CGAffineTransform *m);
CGPathRef CGPathCreateWithEllipseInRect(CGRect rect, const CGAffineTransform *m);
CGPathRef CGPathCreateWithRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight,
                                      const CGAffineTransform *m);
bool CGPathEqualToPath(const CGPathRef &a, const CGPathRef &b);

void CGPathMoveToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x, CGFloat y);
// Without a current point these begin a subpath at their start instead.
void CGPathAddLineToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x, CGFloat y);
void CGPathAddQuadCurveToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat cpx,
                               CGFloat cpy, CGFloat x, CGFloat y);
void CGPathAddCurveToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat cp1x,
                           CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
void CGPathCloseSubpath(const CGMutablePathRef &path);
void CGPathAddLines(const CGMutablePathRef &path, const CGAffineTransform *m, const CGPoint *points,
                    size_t count);
// A closed subpath: move to the origin, then counter-clockwise in a y-up space.
void CGPathAddRect(const CGMutablePathRef &path, const CGAffineTransform *m, CGRect rect);
void CGPathAddRects(const CGMutablePathRef &path, const CGAffineTransform *m, const CGRect *rects,
                    size_t count);
// Four cubic curves starting at the right middle point, closed.
void CGPathAddEllipseInRect(const CGMutablePathRef &path, const CGAffineTransform *m, CGRect rect);
void CGPathAddRoundedRect(const CGMutablePathRef &path, const CGAffineTransform *m, CGRect rect,
                          CGFloat cornerWidth, CGFloat cornerHeight);
// An arc of circle (x, y, radius) from startAngle to endAngle. `clockwise`
// is as seen in a y-up space; with a current point a line joins it to the
// arc's start, otherwise the arc starts a subpath.
void CGPathAddArc(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x, CGFloat y,
                  CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise);
// An arc of `delta` radians (positive: counter-clockwise in a y-up space).
void CGPathAddRelativeArc(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x, CGFloat y,
                          CGFloat radius, CGFloat startAngle, CGFloat delta);
// The arc tangent to the lines current→(x1,y1) and (x1,y1)→(x2,y2).
void CGPathAddArcToPoint(const CGMutablePathRef &path, const CGAffineTransform *m, CGFloat x1, CGFloat y1,
                         CGFloat x2, CGFloat y2, CGFloat radius);
void CGPathAddPath(const CGMutablePathRef &path, const CGAffineTransform *m, const CGPathRef &other);

void CGPathApply(const CGPathRef &path, void *info, CGPathApplierFunction function);
void CGPathApplyWithBlock(const CGPathRef &path, const std::function<void(const CGPathElement *)> &block);
bool CGPathIsEmpty(const CGPathRef &path);
bool CGPathIsRect(const CGPathRef &path, CGRect *rect);
// CGPointZero for an empty path.
CGPoint CGPathGetCurrentPoint(const CGPathRef &path);
// Every point, control points included; CGRectNull for an empty path.
CGRect CGPathGetBoundingBox(const CGPathRef &path);
// The tight box of the curves themselves; CGRectNull for an empty path.
CGRect CGPathGetPathBoundingBox(const CGPathRef &path);
// Whether the point, mapped by *m when given, is inside the filled path.
bool CGPathContainsPoint(const CGPathRef &path, const CGAffineTransform *m, CGPoint point, bool eoFill);

namespace pavo::graphics {
// The path flattened to polygons (one per subpath, closed implicitly), within
// `tolerance` of the curves.
std::vector<std::vector<CGPoint>> flattenPath(const CGPath &path, CGFloat tolerance = 0.1);
} // namespace pavo::graphics
