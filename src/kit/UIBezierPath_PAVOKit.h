// What the kit adds to the platform's Bezier paths: a stroke and a fill
// colour of the path's own, whole shapes appended in one call, stroking and
// filling with those colours, the path rendered into an image, and a listing
// of its elements in the log.
//
// The colours are retained associated objects. The stroke colour is black
// until it is set; setting it to nil stores NSNull, so "no stroke" stays
// apart from "never set". The fill colour is nil until it is set.
//
// Each operation is a C++ function taking the receiver first, and is also
// added to UIBezierPath's class record under its selector, as a category
// would. `installBezierPathExtensions` adds them (once); it also runs at
// start-up whenever this file is linked in.
#pragma once

#include "platform/uikit/UIBezierPath.h"

#include <cstdint>

class UIColor;
class UIImage;

namespace pavo::kit {
void installBezierPathExtensions();
}

struct UIBezierPath_PAVOKit {
    static Ref<UIColor> strokeColor(const UIBezierPath *self);
    static void setStrokeColor(UIBezierPath *self, UIColor *color);
    static Ref<UIColor> fillColor(const UIBezierPath *self);
    static void setFillColor(UIBezierPath *self, UIColor *color);

    // Each appends the shape's path as a new subpath (appendPath:).
    static void addRect(UIBezierPath *self, CGRect rect);
    static void addOval(UIBezierPath *self, CGRect rect);
    static void addRoundedRect_cornerRadius(UIBezierPath *self, CGRect rect, double cornerRadius);
    // corners: UIRectCorner bits (1 top left, 2 top right, 4 bottom left, 8 bottom right).
    static void addRoundedRectWithCorners_byRoundingCorners_cornerRadii(UIBezierPath *self, CGRect rect,
                                                                        uint64_t corners, CGSize cornerRadii);
    static void addArc_radius_startAngle_endAngle_clockwise(UIBezierPath *self, CGPoint center, double radius,
                                                            double startAngle, double endAngle,
                                                            BOOL clockwise);

    // With the path's own colour into the current graphics context, whose
    // stroke (fill) colour becomes it; nothing without that colour.
    static void pavoStroke(const UIBezierPath *self);
    static void pavoFill(const UIBezierPath *self);
    static void pavoStrokeWithBlendMode_alpha(const UIBezierPath *self, int32_t blendMode, double alpha);
    static void pavoFillWithBlendMode_alpha(const UIBezierPath *self, int32_t blendMode, double alpha);

    // The path filled and then stroked with its colours on a transparent
    // image at the main screen's scale, its bounds `lineWidth` points in from
    // every side; nil for an empty path (or a size no image context takes).
    static Ref<UIImage> image(const UIBezierPath *self);
    // Logs one line per element, or "BezierPath is empty".
    static void debug(const UIBezierPath *self);
};
