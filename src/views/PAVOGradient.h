// The gradient value: colour stops (a colour at a location), a kind (0 linear,
// 1 radial, anything else draws nothing), a centre and a start and end
// position in unit coordinates of the drawn rectangle with y pointing up.
//
// A stop is a dictionary of exactly "COLOR_KEY" (a UIColor) and
// "LOCATION_KEY" (a number holding a double). The editing operations keep the
// stops in ascending order of location; a gradient read from its keyed
// archive keeps the archived order. The platform gradient is built from the
// stops on first use and kept until an edit of the stops.
//
// Keyed archive (registered as the class's archiving hook): "colorsAndLocations"
// (the stops with each colour as eight upper-case hexadecimal digits),
// "gradientType", "center", "minPosition", "maxPosition" (boxed points).
// Readers must allow the class name "PAVOGradient".
//
// Other layers that may not include this header reach the same fields by
// selector: `gradientType` ("q"), `minPosition`, `maxPosition`, `center`
// ("{CGPoint=dd}") and `CGGradient`, a borrowed pointer to the built
// platform gradient (valid while the value lives unchanged; null without stops).
//
// Drawing: `drawInContext:rect:` fills a rectangle of a context whose user
// space runs y down (a view's or a layer's drawing, any UIKit image context);
// by selector it takes a borrowed `const CGContextRef *` and the rectangle,
// so layers below this one can draw a gradient they only know as an object.
// `drawInRect:` draws into the current UIKit context.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGradient.h"
#include "platform/uikit/UIColor.h"

#include <cstdint>
#include <mutex>

class PAVOGradient : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOGradient, NSObject)
  public:
    // The answer of a refused stop edit.
    static constexpr NSInteger kNoStopIndex = INT32_MIN;

    PAVOGradient();
    static void registerClass(pavo::objc::ClassBuilder<PAVOGradient> &b);

    // No stops, device RGB, linear, centre and positions (0, 0).
    Ref<NSObject> init() override;

    // A gradient as it is; a number as the ID of a favourite gradient; else nil.
    static Ref<PAVOGradient> gradientWithValue_runtime(NSObject *value, NSObject *runtime);
    // The favourite gradient of the running project's palette, or nil; raises
    // NSInvalidArgumentException when no project runs.
    static Ref<PAVOGradient> gradientWithID_runtime(uint32_t objectID, NSObject *runtime);

    // ---- stops ----

    Ref<NSMutableArray> colorsAndLocations() const { return stops_; }
    Ref<NSArray> colors() const;
    Ref<NSArray> locations() const;
    // Index of the new stop, before any stop at the same location; kNoStopIndex
    // outside [0, 1]. A nil colour is stored as the clear colour.
    NSInteger addColorStopWithColor_atLocation(UIColor *color, double location);
    void removeColorStopAtIndex(NSInteger index);
    void updateColorStopAtIndex_withColor(NSInteger index, UIColor *color);
    // Sorts the stops again; answers the updated stop's new index, or
    // kNoStopIndex for an index out of range.
    NSInteger updateColorStopAtIndex_withLocation(NSInteger index, double location);

    // The stops in archive form, and back (one stop per dictionary, in order;
    // entries that are no stop dictionary are left out).
    Ref<NSArray> serializableColorsAndLocations() const;
    static Ref<NSMutableArray> colorsAndLocationWithArchivedArray(NSArray *archived);

    // ---- platform gradient and geometry ----

    // Built from the stops when there is none or the stops changed; null
    // when there are no stops (which draws nothing).
    CGGradientRef CGGradient() const;
    CGColorSpaceRef colorSpace() const { return colorSpace_; }
    void setColorSpace(CGColorSpaceRef space);
    NSInteger gradientType() const { return gradientType_; }
    void setGradientType(NSInteger type) { gradientType_ = type; }
    CGPoint center() const { return center_; }
    // Each coordinate clamped to [-1, 1].
    void setCenter(CGPoint center);
    CGPoint minPosition() const { return minPosition_; }
    void setMinPosition(CGPoint p) { minPosition_ = p; }
    CGPoint maxPosition() const { return maxPosition_; }
    void setMaxPosition(CGPoint p) { maxPosition_ = p; }

    // ---- drawing ----

    // Fills rect (clipped to it) in a y-down context: the start point sits at
    // minPosition and the end point at maxPosition in unit coordinates of
    // rect counted from its bottom-left corner. Linear along start to end,
    // radial in circles about the start point out to the end point; both
    // extend the end colours beyond. Other kinds, no stops, an empty or
    // non-finite rect draw nothing.
    void drawInContext_rect(const CGContextRef &context, CGRect rect) const;
    // The same into UIGraphicsGetCurrentContext(); nothing without one.
    void drawInRect(CGRect rect) const;

    // ---- value semantics ----

    // Stops re-added one by one, so stops outside [0, 1] are left out.
    Ref<NSObject> copy() const override;
    BOOL isEqual(const NSObject *other) const override;
    BOOL isEqualToGradient(const PAVOGradient *other) const;
    NSUInteger hash() const override;
    Ref<NSString> description() const override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *instance) override;

  private:
    friend struct PAVOGradientArchive;
    const ::CGGradient *borrowedCGGradient() const { return CGGradient().get(); }
    void drawInBorrowedContext(const CGContextRef *context, CGRect rect) const {
        if (context) drawInContext_rect(*context, rect);
    }
    Ref<NSObject> copyWithZone(void *zone) const { return (void)zone, copy(); }
    void invalidate() { cacheInvalid_ = true; }

    Ref<NSMutableArray> stops_;         // stop dictionaries
    mutable CGGradientRef cached_;      // last built platform gradient, or null
    mutable bool cacheInvalid_ = false; // set by every edit of the stops
    mutable std::mutex runtimeMutex_;   // guards runtimeInstance_
    Ref<PAVORuntimeInstance> runtimeInstance_;
    CGColorSpaceRef colorSpace_; // device RGB unless set
    NSInteger gradientType_ = 0;
    CGPoint center_{0, 0}; // archived, copied and compared; not drawn
    CGPoint minPosition_{0, 0};
    CGPoint maxPosition_{0, 0};
};
