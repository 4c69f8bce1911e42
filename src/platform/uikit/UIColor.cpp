/*
 * Makes, reads back, archives, compares and prints colour values, each held as one record of
 * colour space model, component count and components, with alpha taken to be last. Factories
 * allocate an object and hand it to an initialiser, which fills the record; hue, saturation and
 * brightness become RGB on the way in and are worked out again from RGB on the way out. The
 * getters, the archiver and the text form branch on the stored model, so a new model has to be
 * considered in each. Once initialised, the record is only read: a changed alpha yields another
 * object.
 */
#include "platform/uikit/UIColor.h"

#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"

#include <bit>
#include <cmath>

PAVO_OBJC_REGISTER(UIColor)

namespace {
// Keyed archives hold colours as the platform writes them: a component count
// and the grey level or the three RGB components, with alpha.
void encodeColor(NSObject *object, NSKeyedArchiver &a) {
    // The unchecked cast relies on the hook being registered for the name "UIColor" only.
    const CGColorComponents &c = static_cast<UIColor *>(object)->CGColor();
    if (c.model == kCGColorSpaceModelMonochrome) {
        a.encodeInt64("UIColorComponentCount", 2);
        a.encodeDouble("UIWhite", c.components[0]);
        a.encodeDouble("UIAlpha", c.components[1]);
    } else if (c.model == kCGColorSpaceModelRGB) {
        a.encodeInt64("UIColorComponentCount", 4);
        a.encodeDouble("UIRed", c.components[0]);
        a.encodeDouble("UIGreen", c.components[1]);
        a.encodeDouble("UIBlue", c.components[2]);
        a.encodeDouble("UIAlpha", c.components[3]);
    } else {
        // Models without keys of their own fail the archive, so no record is written that
        // decodeColor could not read back.
        a.failWithError(NSError::make(NSCocoaErrorDomain, NSKeyedArchiveInvalidArgumentError,
                                      "a colour of colour space model " + std::to_string(int(c.model)) +
                                          " cannot be archived"));
    }
}

Ref<NSObject> decodeColor(NSKeyedUnarchiver &u, Class) {
    // A missing alpha reads as opaque, as the platform's decoder does.
    double alpha = u.contains("UIAlpha") ? u.decodeDouble("UIAlpha") : 1;
    // The keys present choose the model; the stored component count is not consulted. One RGB key
    // is enough, and RGB wins over a grey level if a record holds both.
    if (u.contains("UIRed") || u.contains("UIGreen") || u.contains("UIBlue"))
        return UIColor::colorWithRed_green_blue_alpha(u.decodeDouble("UIRed"), u.decodeDouble("UIGreen"),
                                                      u.decodeDouble("UIBlue"), alpha);
    if (u.contains("UIWhite")) return UIColor::colorWithWhite_alpha(u.decodeDouble("UIWhite"), alpha);
    u.fail("a colour record holds neither grey nor RGB components");
    return nullptr;
}
} // namespace

void UIColor::registerClass(pavo::objc::ClassBuilder<UIColor> &b) {
    pavo::foundation::registerArchivingHook("UIColor", {encodeColor, decodeColor});
    b.method("initWithRed:green:blue:alpha:", &UIColor::initWithRed_green_blue_alpha)
        .method("initWithWhite:alpha:", &UIColor::initWithWhite_alpha)
        .method("initWithHue:saturation:brightness:alpha:", &UIColor::initWithHue_saturation_brightness_alpha)
        .classMethod("colorWithRed:green:blue:alpha:", &UIColor::colorWithRed_green_blue_alpha)
        .classMethod("colorWithWhite:alpha:", &UIColor::colorWithWhite_alpha)
        .classMethod("colorWithHue:saturation:brightness:alpha:",
                     &UIColor::colorWithHue_saturation_brightness_alpha)
        .classMethod("blackColor", &UIColor::blackColor)
        .classMethod("darkGrayColor", &UIColor::darkGrayColor)
        .classMethod("lightGrayColor", &UIColor::lightGrayColor)
        .classMethod("whiteColor", &UIColor::whiteColor)
        .classMethod("grayColor", &UIColor::grayColor)
        .classMethod("redColor", &UIColor::redColor)
        .classMethod("greenColor", &UIColor::greenColor)
        .classMethod("blueColor", &UIColor::blueColor)
        .classMethod("cyanColor", &UIColor::cyanColor)
        .classMethod("yellowColor", &UIColor::yellowColor)
        .classMethod("magentaColor", &UIColor::magentaColor)
        .classMethod("orangeColor", &UIColor::orangeColor)
        .classMethod("purpleColor", &UIColor::purpleColor)
        .classMethod("brownColor", &UIColor::brownColor)
        .classMethod("clearColor", &UIColor::clearColor)
        .method("getRed:green:blue:alpha:", &UIColor::getRed_green_blue_alpha)
        .method("getWhite:alpha:", &UIColor::getWhite_alpha)
        .method("getHue:saturation:brightness:alpha:", &UIColor::getHue_saturation_brightness_alpha)
        .method("colorWithAlphaComponent:", &UIColor::colorWithAlphaComponent)
        .method("setFill", &UIColor::setFill)
        .method("setStroke", &UIColor::setStroke)
        .method("set", &UIColor::set)
        .exposed("Color", {"initWithWhite:alpha:",
                           "initWithRed:green:blue:alpha:",
                           "colorWithAlphaComponent:",
                           "+colorWithRed:green:blue:alpha:",
                           "+colorWithWhite:alpha:",
                           "+colorWithHue:saturation:brightness:alpha:",
                           "+blackColor",
                           "+darkGrayColor",
                           "+lightGrayColor",
                           "+whiteColor",
                           "+grayColor",
                           "+redColor",
                           "+greenColor",
                           "+blueColor",
                           "+cyanColor",
                           "+yellowColor",
                           "+magentaColor",
                           "+orangeColor",
                           "+purpleColor",
                           "+brownColor",
                           "+clearColor"});
}

Ref<UIColor> UIColor::initWithRed_green_blue_alpha(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    // The count includes alpha, so RGB has 4 components and grey has 2. The getters index alpha by
    // these positions.
    color_ = {kCGColorSpaceModelRGB, 4, {red, green, blue, alpha}};
    return Ref<UIColor>(this);
}

Ref<UIColor> UIColor::initWithWhite_alpha(CGFloat white, CGFloat alpha) {
    color_ = {kCGColorSpaceModelMonochrome, 2, {white, alpha}};
    return Ref<UIColor>(this);
}

Ref<UIColor> UIColor::initWithHue_saturation_brightness_alpha(CGFloat hue, CGFloat saturation,
                                                              CGFloat brightness, CGFloat alpha) {
    // Keeps the fraction, so 1.25 becomes 0.25 and -0.25 becomes 0.75. A NaN or infinite hue
    // becomes 0, as converting such a value to int below would be undefined.
    CGFloat h = std::isfinite(hue) ? hue - std::floor(hue) : 0;
    CGFloat s = saturation, v = brightness;
    CGFloat r = v, g = v, b = v;
    // Without saturation the hue has no effect and all three components stay at the brightness.
    // The result is still stored as RGB, not as grey.
    if (s != 0) {
        CGFloat h6 = h * 6;
        // The remainder matters for a tiny negative hue: adding 1 to it can round to exactly 1,
        // which gives h6 = 6 and must land in sector 0 (red), not in the default case.
        int i = int(std::floor(h6)) % 6;
        CGFloat f = h6 - std::floor(h6);
        // In each sixth of the hue circle one component stays at v, one at the low value p, and
        // one moves between them: q falls and t rises as f grows. Hue 0.5 with s = v = 1 gives h6
        // = 3, f = 0, p = 0, q = 1, so case 3 yields (0, 1, 1), cyan.
        CGFloat p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        switch (i) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
        }
    }
    return initWithRed_green_blue_alpha(r, g, b, alpha);
}

Ref<UIColor> UIColor::initWithCGColor(const CGColorComponents &color) {
    size_t fixed = CGColorSpaceModelComponentCount(color.model);
    size_t n = color.numberOfComponents;
    // A nonzero fixed count must be matched exactly. Zero stands for a model without one, which
    // may have from 1 component up to what the array holds; the upper limit also keeps later loops
    // over the count inside the array.
    bool fits = fixed ? n == fixed : n >= 1 && n <= CGColorComponents::kMaxComponents;
    if (!fits || color.model < kCGColorSpaceModelUnknown || color.model > kCGColorSpaceModelPattern)
        return nullptr;
    color_ = color;
    // Slots past the count may hold anything the caller left there. Clearing them gives colours
    // with the same model and used components the same stored record.
    for (size_t i = n; i < CGColorComponents::kMaxComponents; ++i)
        color_.components[i] = 0;
    return Ref<UIColor>(this);
}

Ref<UIColor> UIColor::colorWithRed_green_blue_alpha(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    // The initialiser returns its own reference to the object, which keeps it alive once the
    // temporary from alloc is gone.
    return alloc()->initWithRed_green_blue_alpha(red, green, blue, alpha);
}
Ref<UIColor> UIColor::colorWithWhite_alpha(CGFloat white, CGFloat alpha) {
    return alloc()->initWithWhite_alpha(white, alpha);
}
Ref<UIColor> UIColor::colorWithHue_saturation_brightness_alpha(CGFloat hue, CGFloat saturation,
                                                               CGFloat brightness, CGFloat alpha) {
    return alloc()->initWithHue_saturation_brightness_alpha(hue, saturation, brightness, alpha);
}
Ref<UIColor> UIColor::colorWithCGColor(const CGColorComponents &color) {
    // Passes on nil when the initialiser rejects the record, unlike the RGB, grey and hue
    // factories.
    return alloc()->initWithCGColor(color);
}

// Each call to a named colour builds a new object, so compare them with isEqual and not by
// pointer.
Ref<UIColor> UIColor::blackColor() {
    return colorWithWhite_alpha(0, 1);
}
Ref<UIColor> UIColor::darkGrayColor() {
    return colorWithWhite_alpha(1.0 / 3.0, 1);
}
Ref<UIColor> UIColor::lightGrayColor() {
    return colorWithWhite_alpha(2.0 / 3.0, 1);
}
Ref<UIColor> UIColor::whiteColor() {
    return colorWithWhite_alpha(1, 1);
}
Ref<UIColor> UIColor::grayColor() {
    return colorWithWhite_alpha(0.5, 1);
}
// The named colours from here to brown are RGB, so getWhite answers NO for them.
Ref<UIColor> UIColor::redColor() {
    return colorWithRed_green_blue_alpha(1, 0, 0, 1);
}
Ref<UIColor> UIColor::greenColor() {
    return colorWithRed_green_blue_alpha(0, 1, 0, 1);
}
Ref<UIColor> UIColor::blueColor() {
    return colorWithRed_green_blue_alpha(0, 0, 1, 1);
}
Ref<UIColor> UIColor::cyanColor() {
    return colorWithRed_green_blue_alpha(0, 1, 1, 1);
}
Ref<UIColor> UIColor::yellowColor() {
    return colorWithRed_green_blue_alpha(1, 1, 0, 1);
}
Ref<UIColor> UIColor::magentaColor() {
    return colorWithRed_green_blue_alpha(1, 0, 1, 1);
}
Ref<UIColor> UIColor::orangeColor() {
    return colorWithRed_green_blue_alpha(1, 0.5, 0, 1);
}
Ref<UIColor> UIColor::purpleColor() {
    return colorWithRed_green_blue_alpha(0.5, 0, 0.5, 1);
}
Ref<UIColor> UIColor::brownColor() {
    return colorWithRed_green_blue_alpha(0.6, 0.4, 0.2, 1);
}
// Black with no opacity: colorWithAlphaComponent(0.5) on it gives half-transparent black.
Ref<UIColor> UIColor::clearColor() {
    return colorWithWhite_alpha(0, 0);
}

BOOL UIColor::getRed_green_blue_alpha(CGFloat *red, CGFloat *green, CGFloat *blue, CGFloat *alpha) const {
    const auto &c = color_.components;
    CGFloat r, g, b, a;
    // Results go to locals first, so the default case can return with the caller's variables
    // untouched. Grey repeats its level: 0.5 with alpha 1 reads as (0.5, 0.5, 0.5, 1).
    switch (color_.model) {
    case kCGColorSpaceModelRGB: r = c[0], g = c[1], b = c[2], a = c[3]; break;
    case kCGColorSpaceModelMonochrome: r = g = b = c[0], a = c[1]; break;
    default: return NO;
    }
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
    if (alpha) *alpha = a;
    return YES;
}

BOOL UIColor::getWhite_alpha(CGFloat *white, CGFloat *alpha) const {
    // The test is on the model, not the values: an RGB colour of 0.5, 0.5, 0.5 also answers NO.
    if (color_.model != kCGColorSpaceModelMonochrome) return NO;
    if (white) *white = color_.components[0];
    if (alpha) *alpha = color_.components[1];
    return YES;
}

BOOL UIColor::getHue_saturation_brightness_alpha(CGFloat *hue, CGFloat *saturation, CGFloat *brightness,
                                                 CGFloat *alpha) const {
    CGFloat r, g, b, a;
    // Going through the RGB getter lets grey colours answer too, with hue and saturation 0.
    if (!getRed_green_blue_alpha(&r, &g, &b, &a)) return NO;
    CGFloat max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
    CGFloat delta = max - min;
    // Black has a maximum of 0, so its saturation is set to 0 instead of dividing by it.
    CGFloat h = 0, s = max != 0 ? delta / max : 0;
    if (s != 0 && delta != 0) {
        // The largest component picks the base (red 0, green 2, blue 4) and the difference of the
        // other two moves the hue up to one sixth either way. Purple (0.5, 0, 0.5) has delta 0.5,
        // so h = (0 - 0.5) / 0.5 = -1, then -1/6, and adding 1 gives about 0.833.
        if (r == max)
            h = (g - b) / delta;
        else if (g == max)
            h = 2 + (b - r) / delta;
        else
            h = 4 + (r - g) / delta;
        h /= 6;
        if (h < 0) h += 1;
        if (!(h < 1)) h = 0; // NaN from non-finite components, or a rounding up to 1
    }
    if (hue) *hue = h;
    if (saturation) *saturation = s;
    if (brightness) *brightness = max;
    if (alpha) *alpha = a;
    return YES;
}

void UIColor::setFill() const {
    // The record is passed whole, so colours that give no RGB components still reach the context.
    if (CGContextRef c = UIGraphicsGetCurrentContext()) CGContextSetFillColorWithColor(c, color_);
}
void UIColor::setStroke() const {
    if (CGContextRef c = UIGraphicsGetCurrentContext()) CGContextSetStrokeColorWithColor(c, color_);
}
void UIColor::set() const {
    setFill();
    setStroke();
}

Ref<UIColor> UIColor::colorWithAlphaComponent(CGFloat alpha) const {
    CGColorComponents c = color_;
    // Alpha is the last used component: index 1 for grey, 3 for RGB. The guard stops a count of 0
    // from wrapping to a huge index. The model is kept, so a grey colour stays grey.
    if (c.numberOfComponents) c.components[c.numberOfComponents - 1] = alpha;
    return colorWithCGColor(c);
}

BOOL UIColor::isEqual(const NSObject *other) const {
    // The cast gives null for a null argument or an object of another class, and both compare as
    // unequal.
    auto *o = dynamic_cast<const UIColor *>(other);
    return o && o->color_ == color_;
}

NSUInteger UIColor::hash() const {
    // Equal colours must hash alike, so only the model and the used components go in. Unsigned
    // overflow in the multiplication simply wraps, and multiplying after each component makes
    // their order count.
    NSUInteger h = NSUInteger(color_.model + 1) * 1099511628211u;
    for (size_t i = 0; i < color_.numberOfComponents; ++i) {
        CGFloat c = color_.components[i] == 0 ? 0 : color_.components[i]; // -0 equals 0
        // The bit cast compiles only while CGFloat is 64 bits wide.
        h = (h ^ std::bit_cast<uint64_t>(c)) * 1099511628211u;
    }
    return h;
}

Ref<NSString> UIColor::description() const {
    std::string text;
    switch (color_.model) {
    case kCGColorSpaceModelMonochrome: text = "UIDeviceWhiteColorSpace"; break;
    case kCGColorSpaceModelRGB: text = "UIDeviceRGBColorSpace"; break;
    default: text = "UIColorSpaceModel" + std::to_string(int(color_.model)); break;
    }
    for (size_t i = 0; i < color_.numberOfComponents; ++i) {
        char buf[32];
        // %g keeps six significant digits, so dark grey prints as "UIDeviceWhiteColorSpace
        // 0.333333 1". Colours that differ slightly can share a text, so it is no substitute for
        // isEqual. The longest such number fits well within the buffer.
        std::snprintf(buf, sizeof buf, " %g", color_.components[i]);
        text += buf;
    }
    return NSString::fromUTF8(text);
}
