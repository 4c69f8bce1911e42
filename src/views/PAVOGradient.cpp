/*
 * Keeps a gradient as one mutable array of stop dictionaries plus a kind, a colour space and three
 * points. A stop edit swaps in a whole new dictionary and marks the cached platform gradient
 * stale; drawing asks CGGradient(), which rebuilds from the stops when needed, and paints inside a
 * clip. The archive hook fills a fresh object's fields directly, past the setters, while copy()
 * goes through the public edits and setters and so applies their limits. Equality and hash work on
 * the stops, kind, colour space model and points, never on the cache or the runtime instance.
 */
#include "views/PAVOGradient.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

PAVO_OBJC_REGISTER(PAVOGradient)

namespace {

// Both keys serve the live stops and the archived ones alike. Renaming one would make existing
// archives lose their stops or their colours on reading.
const char *const kColorKey = "COLOR_KEY";
const char *const kLocationKey = "LOCATION_KEY";

// Neither argument may be null: each caller first puts in the clear colour or location 0 where a
// stop lacks one.
Ref<NSDictionary> makeStop(UIColor *color, NSNumber *location) {
    return NSDictionary::dictionaryWithPairs(
        {{NSString::fromUTF8(kColorKey).get(), color}, {NSString::fromUTF8(kLocationKey).get(), location}});
}

// The casts turn a foreign entry, or a value of another type, into null. That can occur because
// colorsAndLocations() hands out the live array. The pointer is borrowed from the stop, so it must
// not outlive it.
UIColor *stopColor(NSObject *stop) {
    auto *d = dynamic_cast<NSDictionary *>(stop);
    return d ? dynamic_cast<UIColor *>(d->objectForKey(NSString::fromUTF8(kColorKey).get())) : nullptr;
}

NSNumber *stopLocationNumber(NSObject *stop) {
    auto *d = dynamic_cast<NSDictionary *>(stop);
    return d ? dynamic_cast<NSNumber *>(d->objectForKey(NSString::fromUTF8(kLocationKey).get())) : nullptr;
}

// A stop without a number counts as location 0 for sorting, copying and building.
double stopLocation(NSObject *stop) {
    NSNumber *n = stopLocationNumber(stop);
    return n ? n->doubleValue() : 0;
}

// A point from a boxed point or its text form; (0, 0) for anything else.
CGPoint pointFrom(NSObject *value) {
    // NSNumber is itself a kind of NSValue, so it is excluded here and ends up as (0, 0) below.
    // The type encoding is checked before CGPointValue(), so a boxed rectangle or size is never
    // read as a point.
    if (auto *v = dynamic_cast<NSValue *>(value); v && !dynamic_cast<NSNumber *>(value)) {
        if (std::strcmp(v->objCType(), pavo::objc::kCGPointEncoding) == 0) return v->CGPointValue();
        return {0, 0};
    }
    CGPoint p{0, 0};
    if (auto *s = dynamic_cast<NSString *>(value)) pavo::foundation::parsePoint(s->utf8(), p);
    return p;
}

// Swaps the upper and lower 32 bits of a 64-bit value: 0x0000000100000002 becomes
// 0x0000000200000001.
NSUInteger rotated(NSUInteger v) {
    return std::rotr(v, 32);
}

} // namespace

// ---- archive ----

struct PAVOGradientArchive {
    // The cast is unchecked and relies on this hook being registered for PAVOGradient. The colour
    // space and the runtime instance are not written, so a decoded gradient has the constructor's
    // device RGB and no runtime instance.
    static void encode(NSObject *object, NSKeyedArchiver &a) {
        auto *g = static_cast<PAVOGradient *>(object);
        a.encode("colorsAndLocations", g->serializableColorsAndLocations().get());
        a.encodeInt64("gradientType", g->gradientType_);
        a.encode("center", NSValue::valueWithCGPoint(g->center_).get());
        a.encode("minPosition", NSValue::valueWithCGPoint(g->minPosition_).get());
        a.encode("maxPosition", NSValue::valueWithCGPoint(g->maxPosition_).get());
    }

    static Ref<NSObject> decode(NSKeyedUnarchiver &u, Class cls) {
        // The class comes from the archive, so the object it makes is checked before any field is
        // touched.
        Ref<NSObject> made = cls->alloc()->init();
        auto *g = dynamic_cast<PAVOGradient *>(made.get());
        if (!g) {
            u.fail("not a gradient class");
            return nullptr;
        }
        // If the value is missing or no array, the empty stops from the constructor stay.
        Ref<NSObject> stops = u.decode("colorsAndLocations");
        if (auto *list = dynamic_cast<NSArray *>(stops.get()))
            g->stops_ = PAVOGradient::colorsAndLocationWithArchivedArray(list);
        // Read back as a 32-bit integer, as the archive's writers store it.
        g->gradientType_ = int32_t(u.decodeInt64("gradientType"));
        g->center_ = pointFrom(u.decode("center").get()); // as stored, not clamped
        g->minPosition_ = pointFrom(u.decode("minPosition").get());
        g->maxPosition_ = pointFrom(u.decode("maxPosition").get());
        // The stops were assigned without an edit method, so the stale mark is set by hand.
        g->invalidate();
        // Errors are checked once, after all reads. A failed read yields null, which pointFrom
        // turns into (0, 0), so carrying on is harmless; the half-filled object is then dropped.
        if (u.error()) return nullptr;
        return made;
    }
};

// ---- creation ----

PAVOGradient::PAVOGradient() : stops_(NSMutableArray::array()), colorSpace_(CGColorSpaceCreateDeviceRGB()) {}

Ref<NSObject> PAVOGradient::init() {
    return Ref<NSObject>(this);
}

// A gradient comes back as the same object, not a copy, so later edits show in both places. Null
// fails both casts and gives null.
Ref<PAVOGradient> PAVOGradient::gradientWithValue_runtime(NSObject *value, NSObject *runtime) {
    if (auto *g = dynamic_cast<PAVOGradient *>(value)) return Ref<PAVOGradient>(g);
    if (auto *n = dynamic_cast<NSNumber *>(value))
        return gradientWithID_runtime(n->unsignedIntValue(), runtime);
    return nullptr;
}

Ref<PAVOGradient> PAVOGradient::gradientWithID_runtime(uint32_t objectID, NSObject *runtime) {
    Ref<NSObject> project = pavo::bridge::currentProject();
    if (!project) {
        Ref<NSString> message = NSString::stringWithFormat(
            "Cannot get favourite gradient with ID [%d]. No project associated with runtime (%@)",
            int(objectID), runtime);
        // The lines below use project without another test, so they depend on the raise leaving
        // this method.
        NSException::raise(NSInvalidArgumentException, message->utf8());
    }
    SEL paletteSel("palette"), gradientSel("favouriteGradientWithID:");
    // Project and palette are known only as plain objects and are reached by selector. Asking
    // first makes one that lacks the selector answer null instead of failing on an unknown
    // message.
    if (!project->respondsToSelector(paletteSel)) return nullptr;
    Ref<NSObject> palette = pavo::objc::send<Ref<NSObject>>(project.get(), paletteSel);
    if (!palette || !palette->respondsToSelector(gradientSel)) return nullptr;
    Ref<NSObject> found = pavo::objc::send<Ref<NSObject>>(palette.get(), gradientSel, objectID);
    return Ref<PAVOGradient>(dynamic_cast<PAVOGradient *>(found.get()));
}

// ---- stops ----

Ref<NSArray> PAVOGradient::colors() const {
    std::vector<Ref<NSObject>> out;
    for (const Ref<NSObject> &stop : *stops_)
        if (UIColor *c = stopColor(stop.get())) out.push_back(Ref<NSObject>(c));
    return NSArray::arrayWithVector(std::move(out));
}

Ref<NSArray> PAVOGradient::locations() const {
    std::vector<Ref<NSObject>> out;
    for (const Ref<NSObject> &stop : *stops_)
        if (NSNumber *n = stopLocationNumber(stop.get())) out.push_back(Ref<NSObject>(n));
    return NSArray::arrayWithVector(std::move(out));
}

NSInteger PAVOGradient::addColorStopWithColor_atLocation(UIColor *color, double location) {
    // Written as a negated range test because every comparison with NaN is false, so NaN is
    // refused along with -0.1 and 1.1.
    if (!(location >= 0 && location <= 1)) return kNoStopIndex; // NaN too
    NSInteger k = 0;
    // Puts the new stop right after the last one with a smaller location. With stops at 0, 0.5 and
    // 1, adding 0.5 gives k = 1, in front of the existing 0.5. The loop runs to the end because a
    // decoded gradient may be unsorted: with 0.8 then 0.2, adding 0.5 gives k = 2.
    for (NSUInteger i = 0; i < stops_->count(); ++i)
        if (stopLocation(stops_->objectAtIndex(i)) < location) k = NSInteger(i) + 1;
    Ref<UIColor> stored = color ? Ref<UIColor>(color) : UIColor::clearColor();
    stops_->insertObject_atIndex(makeStop(stored.get(), NSNumber::numberWithDouble(location).get()).get(),
                                 NSUInteger(k));
    invalidate();
    return k;
}

void PAVOGradient::removeColorStopAtIndex(NSInteger index) {
    // A negative index is refused, so the kNoStopIndex answered by a refused edit can be passed on
    // here without effect.
    if (index < 0 || NSUInteger(index) >= stops_->count()) return;
    stops_->removeObjectAtIndex(NSUInteger(index));
    invalidate();
}

void PAVOGradient::updateColorStopAtIndex_withColor(NSInteger index, UIColor *color) {
    // A null colour leaves the stop as it is, whereas adding a stop with a null colour stores the
    // clear colour.
    if (!color || index < 0 || NSUInteger(index) >= stops_->count()) return;
    NSObject *stop = stops_->objectAtIndex(NSUInteger(index));
    Ref<NSNumber> location(stopLocationNumber(stop));
    if (!location) location = NSNumber::numberWithDouble(0);
    // The location is carried over unchanged, so the order still holds and no sort is needed.
    stops_->replaceObjectAtIndex_withObject(NSUInteger(index), makeStop(color, location.get()).get());
    invalidate();
}

// Unlike adding, this does not limit the location to [0, 1]; a stop moved outside stays here but
// is left out by copy().
NSInteger PAVOGradient::updateColorStopAtIndex_withLocation(NSInteger index, double location) {
    if (index < 0 || NSUInteger(index) >= stops_->count()) return kNoStopIndex;
    NSObject *stop = stops_->objectAtIndex(NSUInteger(index));
    Ref<UIColor> color(stopColor(stop));
    if (!color) color = UIColor::clearColor();
    Ref<NSDictionary> updated = makeStop(color.get(), NSNumber::numberWithDouble(location).get());
    stops_->replaceObjectAtIndex_withObject(NSUInteger(index), updated.get());
    std::vector<Ref<NSObject>> sorted(stops_->begin(), stops_->end());
    // A stable sort keeps stops at equal locations in their present order. With stops at 0, 0.5
    // and 1, moving index 0 to 0.7 gives 0.5, 0.7, 1 and the answer 1; moving it to 0.5 leaves it
    // in front and answers 0.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Ref<NSObject> &a, const Ref<NSObject> &b) {
        return stopLocation(a.get()) < stopLocation(b.get());
    });
    // Refills the same array object, so whoever holds the array from colorsAndLocations() sees the
    // new order.
    stops_->setArray(NSArray::arrayWithVector(sorted).get());
    invalidate();
    // The stop is found again by value, not identity. If another stop has the same colour and
    // location, the first of them is answered.
    for (NSUInteger i = 0; i < sorted.size(); ++i)
        if (sorted[i]->isEqual(updated.get())) return NSInteger(i);
    return kNoStopIndex;
}

Ref<NSArray> PAVOGradient::serializableColorsAndLocations() const {
    std::vector<Ref<NSObject>> out;
    for (const Ref<NSObject> &stop : *stops_) {
        UIColor *color = stopColor(stop.get());
        // Eight hexadecimal digits leave two per component, so colours are rounded to 256 levels.
        // A component of 0.5 falls between 127/255 and 128/255, and a gradient read back may not
        // equal the one written.
        Ref<NSString> hex = color ? UIColor_PAVOKit::hexString(color, YES) : nullptr;
        // A stop without usable colour text is still written, which keeps the number and order of
        // stops.
        if (!hex) hex = NSString::fromUTF8("00000000");
        Ref<NSNumber> location(stopLocationNumber(stop.get()));
        if (!location) location = NSNumber::numberWithDouble(0);
        out.push_back(
            NSDictionary::dictionaryWithPairs({{NSString::fromUTF8(kColorKey).get(), hex.get()},
                                               {NSString::fromUTF8(kLocationKey).get(), location.get()}}));
    }
    return NSArray::arrayWithVector(std::move(out));
}

Ref<NSMutableArray> PAVOGradient::colorsAndLocationWithArchivedArray(NSArray *archived) {
    Ref<NSMutableArray> stops = NSMutableArray::array();
    if (!archived) return stops;
    for (const Ref<NSObject> &entry : *archived) {
        auto *d = dynamic_cast<NSDictionary *>(entry.get());
        if (!d) continue;
        NSObject *text = d->objectForKey(NSString::fromUTF8(kColorKey).get());
        auto *location = dynamic_cast<NSNumber *>(d->objectForKey(NSString::fromUTF8(kLocationKey).get()));
        // A location cannot be made up without moving the stop, so an entry lacking one is
        // dropped; a bad colour only falls back to clear.
        if (!location) continue;
        // Colour text that does not read stays a stop, in the clear colour.
        Ref<UIColor> color = UIColor_PAVOKit::colorWithRGBAHexString(text);
        if (!color) color = UIColor::clearColor();
        stops->addObject(makeStop(color.get(), location).get());
    }
    return stops;
}

// ---- platform gradient and geometry ----

CGGradientRef PAVOGradient::CGGradient() const {
    // A built gradient is reused until the flag is set, so any method that changes stops_ must
    // call invalidate(), or drawing keeps showing the old stops.
    if (cached_ && !cacheInvalid_) return cached_;
    cached_.reset();
    cacheInvalid_ = false;
    std::vector<CGColorComponents> colors;
    std::vector<CGFloat> locations;
    for (const Ref<NSObject> &stop : *stops_) {
        UIColor *color = stopColor(stop.get());
        // Each stop adds exactly one colour and one location, because the platform call reads as
        // many locations as there are colours.
        colors.push_back(color ? color->CGColor() : UIColor::clearColor()->CGColor());
        locations.push_back(stopLocation(stop.get()));
    }
    if (!colors.empty()) cached_ = CGGradientCreateWithColors(colorSpace_, colors, locations.data());
    return cached_;
}

void PAVOGradient::setColorSpace(CGColorSpaceRef space) {
    colorSpace_ = std::move(space);
}

void PAVOGradient::setCenter(CGPoint center) {
    // Compared before clamping, so setting the present value again changes nothing, even a decoded
    // centre outside the range. A new (1.5, -2) is stored as (1, -1).
    if (center.x == center_.x && center.y == center_.y) return;
    center_ = {std::clamp(center.x, -1.0, 1.0), std::clamp(center.y, -1.0, 1.0)};
}

// ---- drawing ----

void PAVOGradient::drawInContext_rect(const CGContextRef &context, CGRect rect) const {
    if (!context || (gradientType_ != 0 && gradientType_ != 1)) return;
    // Standardizing turns a negative width or height into a positive one with a moved origin, so
    // such a rectangle still draws and the test below refuses only empty or non-finite ones.
    rect = CGRectStandardize(rect);
    const CGFloat x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h)) || w <= 0 || h <= 0)
        return;
    CGGradientRef gradient = CGGradient();
    if (!gradient) return;
    // Unit positions count up from the rectangle's bottom edge.
    CGPoint start{x + minPosition_.x * w, y + h - minPosition_.y * h};
    // Subtracting from y + h flips the axis. In the rectangle (10, 20, 100, 50), a minPosition of
    // (0, 0) gives the start (10, 70), bottom left, and a maxPosition of (1, 1) gives the end
    // (110, 20), top right.
    CGPoint end{x + maxPosition_.x * w, y + h - maxPosition_.y * h};
    const CGGradientDrawingOptions both =
        kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation;
    // The end colours extend without limit, so the clip is what keeps the paint inside rect. A
    // clip can only be narrowed, so the saved state must be restored to give the caller its own
    // clip back.
    CGContextSaveGState(context);
    CGContextClipToRect(context, rect);
    if (gradientType_ == 0) {
        CGContextDrawLinearGradient(context, gradient, start, end, both);
    } else {
        // The distance is taken in context units after scaling, so the shape stays a circle in a
        // rectangle that is not square. The corners in the example above give hypot(100, -50),
        // about 111.8.
        CGFloat radius = std::hypot(end.x - start.x, end.y - start.y);
        CGContextDrawRadialGradient(context, gradient, start, 0, start, radius, both);
    }
    CGContextRestoreGState(context);
}

// A missing current context is caught by the first test of drawInContext_rect.
void PAVOGradient::drawInRect(CGRect rect) const {
    drawInContext_rect(UIGraphicsGetCurrentContext(), rect);
}

// ---- value semantics ----

Ref<NSObject> PAVOGradient::copy() const {
    // The copy starts without a runtime instance and builds its own platform gradient on first
    // use. setCenter clamps, so a decoded centre outside [-1, 1] comes out different in the copy.
    Ref<PAVOGradient> g = pavo::objc::cast<PAVOGradient>(PAVOGradient::alloc()->init());
    for (const Ref<NSObject> &stop : *stops_)
        g->addColorStopWithColor_atLocation(stopColor(stop.get()), stopLocation(stop.get()));
    g->setColorSpace(colorSpace_);
    g->setGradientType(gradientType_);
    g->setCenter(center_);
    g->setMinPosition(minPosition_);
    g->setMaxPosition(maxPosition_);
    return g;
}

BOOL PAVOGradient::isEqual(const NSObject *other) const {
    if (other == this) return YES;
    if (!other) return NO;
    if (auto *g = dynamic_cast<const PAVOGradient *>(other)) return isEqualToGradient(g);
    return NO;
}

BOOL PAVOGradient::isEqualToGradient(const PAVOGradient *other) const {
    if (other == this) return YES;
    if (!other) return NO;
    // Points are compared exactly, with no tolerance. Colour spaces are compared by model alone,
    // so two different RGB spaces count as the same.
    auto samePoint = [](CGPoint a, CGPoint b) { return a.x == b.x && a.y == b.y; };
    return stops_->isEqualToArray(other->stops_.get()) && gradientType_ == other->gradientType_ &&
           CGColorSpaceGetModel(colorSpace_) == CGColorSpaceGetModel(other->colorSpace_) &&
           samePoint(center_, other->center_) && samePoint(minPosition_, other->minPosition_) &&
           samePoint(maxPosition_, other->maxPosition_);
}

// Uses only fields that isEqualToGradient also compares. The y coordinates are left out, so
// gradients differing only there share a hash and are told apart by isEqual. An edit changes the
// hash, so a gradient must not be edited while it is a key in a hashed collection.
NSUInteger PAVOGradient::hash() const {
    NSUInteger s = stops_->hash() + NSUInteger(gradientType_);
    NSUInteger m = NSNumber::numberWithInt(int(CGColorSpaceGetModel(colorSpace_)))->hash();
    NSUInteger c = NSNumber::numberWithDouble(center_.x)->hash();
    NSUInteger n = NSNumber::numberWithDouble(minPosition_.x)->hash();
    NSUInteger x = NSNumber::numberWithDouble(maxPosition_.x)->hash();
    return m ^ rotated(s) ^ rotated(m) ^ c ^ rotated(c) ^ n ^ rotated(n) ^ x ^ rotated(x);
}

// Centre and colour space do not appear in the text, so two unequal gradients can read the same.
Ref<NSString> PAVOGradient::description() const {
    Ref<NSString> kind = NSString::fromUTF8(gradientType_ == 0 ? "Linear gradient" : "Radial gradient");
    Ref<NSString> minText = NSString::fromUTF8(pavo::foundation::textOfPoint(minPosition_));
    Ref<NSString> maxText = NSString::fromUTF8(pavo::foundation::textOfPoint(maxPosition_));
    return NSString::stringWithFormat(
        "%@, min Position: %@, max Position: %@, colors array: %@, locations array: %@", kind.get(),
        minText.get(), maxText.get(), colors().get(), locations().get());
}

Ref<PAVORuntimeInstance> PAVOGradient::runtimeInstance() const {
    // The returned reference is made while the lock is held, so a setter on another thread cannot
    // swap the instance halfway through.
    std::lock_guard lock(runtimeMutex_);
    return runtimeInstance_;
}

void PAVOGradient::setRuntimeInstance(PAVORuntimeInstance *instance) {
    std::lock_guard lock(runtimeMutex_);
    runtimeInstance_ = instance;
}

// The archiving hook is set here too, so this must run before a gradient is archived or read. The
// selector strings are what other layers and scripts call by, so they must stay even if a C++
// method is renamed. Drawing, CGGradient and the archive conversions are registered but not in the
// exposed list, and two update methods are exposed under shorter names.
void PAVOGradient::registerClass(pavo::objc::ClassBuilder<PAVOGradient> &b) {
    pavo::foundation::registerArchivingHook("PAVOGradient",
                                            {PAVOGradientArchive::encode, PAVOGradientArchive::decode});
    b.property("runtimeInstance", &PAVOGradient::runtimeInstance, &PAVOGradient::setRuntimeInstance, "&")
        .readonlyProperty("colorsAndLocations", &PAVOGradient::colorsAndLocations, "N")
        .readonlyProperty("colors", &PAVOGradient::colors, "N")
        .readonlyProperty("locations", &PAVOGradient::locations, "N")
        .property("gradientType", &PAVOGradient::gradientType, &PAVOGradient::setGradientType, "N")
        .property("center", &PAVOGradient::center, &PAVOGradient::setCenter, "N")
        .property("minPosition", &PAVOGradient::minPosition, &PAVOGradient::setMinPosition, "N")
        .property("maxPosition", &PAVOGradient::maxPosition, &PAVOGradient::setMaxPosition, "N")
        .method("CGGradient", &PAVOGradient::borrowedCGGradient)
        .method("drawInContext:rect:", &PAVOGradient::drawInBorrowedContext)
        .method("drawInRect:", &PAVOGradient::drawInRect)
        .method("addColorStopWithColor:atLocation:", &PAVOGradient::addColorStopWithColor_atLocation)
        .method("removeColorStopAtIndex:", &PAVOGradient::removeColorStopAtIndex)
        .method("updateColorStopAtIndex:withColor:", &PAVOGradient::updateColorStopAtIndex_withColor)
        .method("updateColorStopAtIndex:withLocation:", &PAVOGradient::updateColorStopAtIndex_withLocation)
        .method("serializableColorsAndLocations", &PAVOGradient::serializableColorsAndLocations)
        .classMethod("colorsAndLocationWithArchivedArray:", &PAVOGradient::colorsAndLocationWithArchivedArray)
        .method("isEqualToGradient:", &PAVOGradient::isEqualToGradient)
        .method("copyWithZone:", &PAVOGradient::copyWithZone)
        .classMethod("gradientWithValue:runtime:", &PAVOGradient::gradientWithValue_runtime)
        .classMethod("gradientWithID:runtime:", &PAVOGradient::gradientWithID_runtime)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"init",
                      "addColorStopWithColor:atLocation:",
                      "removeColorStopAtIndex:",
                      {"updateColorStopAtIndex:withColor:", "updateColorStopColor"},
                      {"updateColorStopAtIndex:withLocation:", "updateColorStopLocation"},
                      "gradientType",
                      "center",
                      "minPosition",
                      "maxPosition",
                      "colors",
                      "locations",
                      "colorsAndLocations",
                      "isEqualToGradient:"});
}
