/*
 * Extends Bezier paths with colours, shape helpers, drawing, image rendering and an element log.
 * The colours live on the path as associated objects, and both the drawing methods and the image
 * renderer fetch them through the same getters, so a nil colour skips that part everywhere. The
 * functions are plain statics taking the path first; the code at the end registers them under
 * their selectors, adds property records for the colours and extends the list of members scripts
 * can see. That registration runs once per process.
 */
#include "kit/UIBezierPath_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "kit/PAVOGeometry.h"
#include "platform/foundation/NSNull.h"
#include "platform/graphics/CoreGraphics.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using K = UIBezierPath_PAVOKit;

namespace {

// Only the addresses of these two serve as keys, so their equal values do not matter, but they
// must remain two separate objects.
const char kStrokeColorKey = 0;
const char kFillColorKey = 0;

void logLine(const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string pointText(CGPoint p) {
    return pavo_geometry_text({p.x, p.y}, false);
}

void append(UIBezierPath *self, const Ref<UIBezierPath> &shape) {
    self->appendPath(shape.get());
}

} // namespace

// ---- colours ----

Ref<UIColor> UIBezierPath_PAVOKit::strokeColor(const UIBezierPath *self) {
    // There are three cases: nothing stored gives black, a stored colour gives itself, and the
    // marker left by setting nil gives nil, which turns stroking off.
    Ref<NSObject> stored = self->associatedObject(&kStrokeColorKey);
    if (!stored) return UIColor::blackColor();
    return pavo::objc::cast<UIColor>(stored); // the NSNull marker reads as nil
}

void UIBezierPath_PAVOKit::setStrokeColor(UIBezierPath *self, UIColor *color) {
    NSObject *stored = color ? static_cast<NSObject *>(color) : NSNull::null();
    self->setAssociatedObject(&kStrokeColorKey, stored, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

Ref<UIColor> UIBezierPath_PAVOKit::fillColor(const UIBezierPath *self) {
    return pavo::objc::cast<UIColor>(self->associatedObject(&kFillColorKey));
}

void UIBezierPath_PAVOKit::setFillColor(UIBezierPath *self, UIColor *color) {
    // No marker is needed here, unlike for the stroke: storing nil clears the association, and a
    // cleared fill reads the same as one never set.
    self->setAssociatedObject(&kFillColorKey, color, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

// ---- shapes ----

void UIBezierPath_PAVOKit::addRect(UIBezierPath *self, CGRect rect) {
    append(self, UIBezierPath::bezierPathWithRect(rect));
}

void UIBezierPath_PAVOKit::addOval(UIBezierPath *self, CGRect rect) {
    append(self, UIBezierPath::bezierPathWithOvalInRect(rect));
}

void UIBezierPath_PAVOKit::addRoundedRect_cornerRadius(UIBezierPath *self, CGRect rect, double cornerRadius) {
    append(self, UIBezierPath::bezierPathWithRoundedRect_cornerRadius(rect, cornerRadius));
}

void UIBezierPath_PAVOKit::addRoundedRectWithCorners_byRoundingCorners_cornerRadii(UIBezierPath *self,
                                                                                   CGRect rect,
                                                                                   uint64_t corners,
                                                                                   CGSize cornerRadii) {
    append(self, UIBezierPath::bezierPathWithRoundedRect_byRoundingCorners_cornerRadii(
                     rect, UIRectCorner(corners), cornerRadii));
}

void UIBezierPath_PAVOKit::addArc_radius_startAngle_endAngle_clockwise(UIBezierPath *self, CGPoint center,
                                                                       double radius, double startAngle,
                                                                       double endAngle, BOOL clockwise) {
    append(self, UIBezierPath::bezierPathWithArcCenter_radius_startAngle_endAngle_clockwise(
                     center, radius, startAngle, endAngle, clockwise));
}

// ---- drawing ----

void UIBezierPath_PAVOKit::pavoStroke(const UIBezierPath *self) {
    // Goes through the blend mode variant so that the checks for a colour and a context stand in
    // one place; normal mode at alpha 1 is a plain stroke.
    pavoStrokeWithBlendMode_alpha(self, kCGBlendModeNormal, 1.0);
}

void UIBezierPath_PAVOKit::pavoFill(const UIBezierPath *self) {
    pavoFillWithBlendMode_alpha(self, kCGBlendModeNormal, 1.0);
}

void UIBezierPath_PAVOKit::pavoStrokeWithBlendMode_alpha(const UIBezierPath *self, int32_t blendMode,
                                                         double alpha) {
    Ref<UIColor> color = strokeColor(self);
    CGContextRef c = UIGraphicsGetCurrentContext();
    // Setting a colour and stroking both act on the current context, so without one there is
    // nothing to draw into.
    if (!color || !c) return;
    color->setStroke();
    self->strokeWithBlendMode_alpha(CGBlendMode(blendMode), alpha);
}

void UIBezierPath_PAVOKit::pavoFillWithBlendMode_alpha(const UIBezierPath *self, int32_t blendMode,
                                                       double alpha) {
    Ref<UIColor> color = fillColor(self);
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!color || !c) return;
    color->setFill();
    self->fillWithBlendMode_alpha(CGBlendMode(blendMode), alpha);
}

Ref<UIImage> UIBezierPath_PAVOKit::image(const UIBezierPath *self) {
    // An empty path has no extent to size an image by, so it leaves before a context is opened.
    if (self->isEmpty()) return nullptr;
    CGFloat w = self->lineWidth();
    CGRect b = self->bounds();
    // Adds a full line width on each side, because half of the stroke falls outside the outline.
    // Bounds of 100 by 50 with a line width of 2 give an image of 104 by 54.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(b.size.width + 2 * w, b.size.height + 2 * w), NO,
                                           pavo::uikit::mainScreenScale());
    if (CGContextRef c = UIGraphicsGetCurrentContext()) {
        // Moves the path's top left corner to (w, w). With bounds starting at (10, 20) and a width
        // of 2, the shift is (-8, -18), so that corner lands on (2, 2).
        CGContextTranslateCTM(c, -(b.origin.x - w), -(b.origin.y - w));
        // Filling comes first so that the inner half of the stroke lies on top of the fill instead
        // of being covered by it.
        if (Ref<UIColor> fill = fillColor(self)) {
            fill->setFill();
            self->fill();
        }
        if (Ref<UIColor> stroke = strokeColor(self)) {
            stroke->setStroke();
            self->stroke();
        }
    }
    // Must be read before the context is ended, since ending it removes it from the stack.
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

void UIBezierPath_PAVOKit::debug(const UIBezierPath *self) {
    if (self->isEmpty()) {
        logLine("BezierPath is empty");
        return;
    }
    CGPathApplyWithBlock(self->CGPath(), [](const CGPathElement *e) {
        // The number of valid points depends on the type: one for a move or a line, two for a
        // quadratic curve, three for a cubic one and none for a close. Control points come first
        // and the end point last.
        const CGPoint *p = e->points;
        switch (e->type) {
        case kCGPathElementMoveToPoint: logLine("MoveToPoint " + pointText(p[0])); break;
        case kCGPathElementAddLineToPoint: logLine("LineToPoint " + pointText(p[0])); break;
        case kCGPathElementAddQuadCurveToPoint:
            logLine("QuadCurveToPoint " + pointText(p[0]) + " " + pointText(p[1]));
            break;
        case kCGPathElementAddCurveToPoint:
            logLine("CurveToPoint " + pointText(p[0]) + " " + pointText(p[1]) + " " + pointText(p[2]));
            break;
        case kCGPathElementCloseSubpath: logLine("CloseSubpath"); break;
        }
    });
}

// ---- the category ----

namespace {
void addBezierPathMethods() {
    using pavo::kit::addInstanceMethod;
    Class c = UIBezierPath::class_();
    addInstanceMethod(c, "strokeColor", &K::strokeColor);
    addInstanceMethod(c, "setStrokeColor:", &K::setStrokeColor);
    addInstanceMethod(c, "fillColor", &K::fillColor);
    addInstanceMethod(c, "setFillColor:", &K::setFillColor);
    for (const char *name : {"strokeColor", "fillColor"}) {
        std::string n(name);
        // Builds the setter's selector by raising the first letter: "strokeColor" becomes
        // "setStrokeColor:". This works only for names that begin with a lowercase ASCII letter.
        std::string setter = "set" + std::string(1, char(n[0] - 'a' + 'A')) + n.substr(1) + ":";
        // The attribute string describes a retained, nonatomic UIColor property, which has to
        // agree with the association policy used in the setters.
        pavo::objc::addPropertyRecord(c,
                                      pavo::objc::PropertyRecord{n, "T@\"UIColor\",&,N", "@\"UIColor\"",
                                                                 SEL(name), SEL(setter.c_str()), "", false});
    }
    addInstanceMethod(c, "addRect:", &K::addRect);
    addInstanceMethod(c, "addOval:", &K::addOval);
    addInstanceMethod(c, "addRoundedRect:cornerRadius:", &K::addRoundedRect_cornerRadius);
    addInstanceMethod(c, "addRoundedRectWithCorners:byRoundingCorners:cornerRadii:",
                      &K::addRoundedRectWithCorners_byRoundingCorners_cornerRadii);
    addInstanceMethod(
        c, "addArc:radius:startAngle:endAngle:clockwise:", &K::addArc_radius_startAngle_endAngle_clockwise);
    addInstanceMethod(c, "pavoStroke", &K::pavoStroke);
    addInstanceMethod(c, "pavoFill", &K::pavoFill);
    addInstanceMethod(c, "pavoStrokeWithBlendMode:alpha:", &K::pavoStrokeWithBlendMode_alpha);
    addInstanceMethod(c, "pavoFillWithBlendMode:alpha:", &K::pavoFillWithBlendMode_alpha);
    addInstanceMethod(c, "image", &K::image);
    addInstanceMethod(c, "debug", &K::debug);
}

// What scripts see of the kit's path members, added to the class's own.
void exposeBezierPaths() {
    // These strings must match the selectors registered above. The two colours appear under their
    // property names, without their setters.
    std::vector<pavo::objc::ExposedMember> members = {
        "strokeColor",
        "fillColor",
        "addRect:",
        "addOval:",
        "addRoundedRect:cornerRadius:",
        "addRoundedRectWithCorners:byRoundingCorners:cornerRadii:",
        "addArc:radius:startAngle:endAngle:clockwise:",
        "pavoStroke",
        "pavoFill",
        "pavoStrokeWithBlendMode:alpha:",
        "pavoFillWithBlendMode:alpha:",
        "image",
        "debug",
    };
    Class cls = UIBezierPath::class_();
    // Starts from a copy of what the class already exposes, because the result replaces the old
    // exposure as a whole; starting empty would drop the class's own members.
    pavo::objc::Exposure exposure = cls->exposure() ? *cls->exposure() : pavo::objc::Exposure{};
    exposure.members.insert(exposure.members.end(), members.begin(), members.end());
    pavo::objc::setExposure(cls, std::move(exposure));
}

// Exists for its initialiser, which runs the installer during static initialisation; the value
// itself is not read.
[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installBezierPathExtensions();
    return true;
}();
} // namespace

void pavo::kit::installBezierPathExtensions() {
    // Start-up and an explicit call can both arrive here. Without the flag, a second run would
    // append the same members to the exposure again.
    static std::once_flag once;
    std::call_once(once, [] {
        addBezierPathMethods();
        exposeBezierPaths();
    });
}
