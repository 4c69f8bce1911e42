/*
 * Gives UIColor conversions between colour models, text and packed-number forms and a palette
 * identity, as functions that take the receiver first and are registered under selectors. Hue,
 * luminance, packing and text all build on the platform's RGBA read, so a colour without RGB
 * components comes out as NO, 0 or nil. In the other direction, numbers and text become colours
 * through the initWith functions. Favourites are looked up by selector in the open project's
 * palette, and the ID found is attached to the colour as an associated object. Registration runs
 * once, at static initialisation or at an earlier explicit call.
 */
#include "kit/UIColor_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSScanner.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIApplication.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

using K = UIColor_PAVOKit;
using pavo::kit::kNoPaletteID;

namespace {

// Only the addresses of these two constants matter: each is the key of one associated object. They
// have to remain separate objects, and their equal values play no part.
const char kObjectIDKey = 0;
const char kRuntimeInstanceKey = 0;

// The class colours that have a name in the text form, tried in this order.
struct named_colour {
    // Compared exactly, letter case included, so "Red" does not match "red".
    const char *name;
    // A function pointer rather than a stored colour, so the table creates no UIColor until a name
    // matches.
    Ref<UIColor> (*make)();
};
// The names are distinct, so the order changes the number of comparisons but not the result.
const named_colour kNamedColours[] = {
    {"black", &UIColor::blackColor},         {"darkGray", &UIColor::darkGrayColor},
    {"lightGray", &UIColor::lightGrayColor}, {"white", &UIColor::whiteColor},
    {"gray", &UIColor::grayColor},           {"red", &UIColor::redColor},
    {"green", &UIColor::greenColor},         {"blue", &UIColor::blueColor},
    {"cyan", &UIColor::cyanColor},           {"yellow", &UIColor::yellowColor},
    {"magenta", &UIColor::magentaColor},     {"orange", &UIColor::orangeColor},
    {"purple", &UIColor::purpleColor},       {"brown", &UIColor::brownColor},
    {"clear", &UIColor::clearColor},
};

// The text is passed through "%s", so a percent sign inside it is not read as a format directive.
void logLine(const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

// One byte of a packed colour: single precision, clamped, rounded half away
// from zero. NaN packs as 0 rather than reaching an undefined conversion.
uint32_t packed(double component) {
    // Narrowing comes first, so the test, the clamp and the rounding all see the same
    // single-precision value. For 0.5 the product is 127.5, which rounds to 128.
    float f = float(component);
    // This has to precede the clamp, which lets NaN through because its comparisons are all false.
    if (std::isnan(f)) return 0;
    // Out-of-range components are accepted: 1.2 packs as 255 and -0.1 as 0.
    f = std::clamp(f, 0.0f, 1.0f);
    return uint32_t(std::lround(f * 255.0f));
}

// The mask lets callers pass a shifted word without isolating the byte: 0x336699 >> 8 is 0x3366,
// of which 0x66 is used, giving 102 / 255 = 0.4. packed() turns the result back into the same
// byte.
double unpacked(uint32_t byte) {
    return double(float(byte & 0xFF) / 255.0f);
}

// The text after one optional leading "#"; none for a value that is not a string.
Ref<NSString> hexDigits(NSObject *text) {
    // A null pointer takes the same way out as a non-string, because dynamic_cast of null gives
    // null.
    auto *s = dynamic_cast<NSString *>(text);
    if (!s) return nullptr;
    // One "#" is removed, not a run of them: "##336699" leaves "#336699", whose seven characters
    // the RGBA reader refuses.
    if (s->hasPrefix("#"_ns.get())) return s->substringFromIndex(1);
    return Ref<NSString>(s);
}

// Success means that a hexadecimal number was found at the start. Text left over after the number
// is not checked here.
bool scanHex(NSString *text, unsigned int *value) {
    return NSScanner::scannerWithString(text)->scanHexInt(value);
}

// The packed initialisers and the plain red, green and blue one all end here, so they share the
// platform's RGBA initialiser.
Ref<UIColor> fromValue(UIColor *self, double r, double g, double b, double a) {
    return self->initWithRed_green_blue_alpha(r, g, b, a);
}

// A nil colour passes straight through, so callers can wrap a conversion that may fail without
// testing it first.
Ref<UIColor> withPaletteID(Ref<UIColor> colour, uint32_t objectID) {
    if (colour) K::setObjectID(colour.get(), objectID);
    return colour;
}

// The open project's palette answers by selector; nil while it cannot.
Ref<NSObject> openProject() {
    UIApplication *app = UIApplication::sharedApplication();
    SEL project("project");
    // The selector is probed before the send, since UIApplication itself promises no `project`.
    if (!app || !app->respondsToSelector(project)) return nullptr;
    return pavo::objc::send<Ref<NSObject>>(app, project);
}

bool isFavouriteColour(uint32_t objectID) {
    Ref<NSObject> project = openProject();
    SEL typeOf("objectTypeOf:");
    if (!project || !project->respondsToSelector(typeOf)) return false;
    // 31 is the one type tag accepted as a favourite. A missing project, or one that cannot report
    // types, counts as "not a favourite" and not as an error.
    return pavo::objc::send<uint32_t>(project.get(), typeOf, objectID) == 31;
}

// The ID of the favourite with that name among the favourites root's children.
uint32_t favouriteNamed(NSString *name) {
    // Two objects cooperate: the palette supplies the root node and the project runs the search.
    // Each is probed before it is used, and a failed step answers kNoPaletteID. The search's own
    // answer is returned unchanged, which is why colorWithValue_runtime rejects 0 as well.
    Ref<NSObject> project = openProject();
    SEL paletteSel("palette"), rootSel("nodeFavsID"), find("IDObjectWithName:in:recursive:");
    if (!project || !project->respondsToSelector(paletteSel) || !project->respondsToSelector(find))
        return kNoPaletteID;
    Ref<NSObject> palette = pavo::objc::send<Ref<NSObject>>(project.get(), paletteSel);
    if (!palette || !palette->respondsToSelector(rootSel)) return kNoPaletteID;
    uint32_t root = pavo::objc::send<uint32_t>(palette.get(), rootSel);
    // The final false is the recursive: argument, so a favourite nested deeper than the root's
    // direct children is not matched.
    return pavo::objc::send<uint32_t>(project.get(), find, name, root, false);
}

} // namespace

// ---- components ----

int32_t UIColor_PAVOKit::colorSpaceModel(const UIColor *self) {
    return self->CGColor().model;
}

Ref<NSString> UIColor_PAVOKit::colorSpaceModelAsString(const UIColor *self) {
    // Indexed by model + 1 because the models begin at -1 for unknown: RGB is model 1 and reads
    // entry 2. The entries must keep the order of the model values.
    static const char *const kNames[] = {
        "kCGColorSpaceModelUnknown", "kCGColorSpaceModelMonochrome", "kCGColorSpaceModelRGB",
        "kCGColorSpaceModelCMYK",    "kCGColorSpaceModelLab",        "kCGColorSpaceModelDeviceN",
        "kCGColorSpaceModelIndexed", "kCGColorSpaceModelPattern",
    };
    int32_t model = colorSpaceModel(self);
    // Eight entries serve the models -1 to 6; any other value would index outside the table.
    if (model < -1 || model > 6) return "Not a valid color space"_ns;
    return NSString::fromUTF8(kNames[model + 1]);
}

// Decides from the model alone. hexString uses it as its gate, because the 0 that the packers
// answer on failure is also the packed value of a real colour, black.
BOOL UIColor_PAVOKit::canProvideRGBComponents(const UIColor *self) {
    int32_t model = colorSpaceModel(self);
    return model == kCGColorSpaceModelMonochrome || model == kCGColorSpaceModelRGB;
}

// Null pointers are passed on for components the caller does not want; the single accessors and
// rgbaHex rely on that.
BOOL UIColor_PAVOKit::red_green_blue_alpha(const UIColor *self, double *red, double *green, double *blue,
                                           double *alpha) {
    return self->getRed_green_blue_alpha(red, green, blue, alpha);
}

// Runs the full conversion and keeps one output, as green and blue do, so code that needs several
// components is better served by one red_green_blue_alpha call. An answer of 0 may mean a real 0
// or a failed conversion; canProvideRGBComponents tells them apart.
double UIColor_PAVOKit::red(const UIColor *self) {
    double v = 0;
    return red_green_blue_alpha(self, &v, nullptr, nullptr, nullptr) ? v : 0;
}
double UIColor_PAVOKit::green(const UIColor *self) {
    double v = 0;
    return red_green_blue_alpha(self, nullptr, &v, nullptr, nullptr) ? v : 0;
}
double UIColor_PAVOKit::blue(const UIColor *self) {
    double v = 0;
    return red_green_blue_alpha(self, nullptr, nullptr, &v, nullptr) ? v : 0;
}
double UIColor_PAVOKit::white(const UIColor *self) {
    // No conversion takes place: for an RGB colour this is the red level, not an average.
    return self->CGColor().components[0];
}
double UIColor_PAVOKit::alpha(const UIColor *self) {
    // Read from the CGColor directly, so it also answers for models that have no RGB components.
    return self->CGColor().alpha();
}

// Hue, saturation and brightness each repeat the whole conversion for one output. Grey has hue 0
// and saturation 0, the same numbers that a failed conversion gives.
double UIColor_PAVOKit::hue(const UIColor *self) {
    double v = 0;
    return hue_saturation_brightness_alpha(self, &v, nullptr, nullptr, nullptr) ? v : 0;
}
double UIColor_PAVOKit::saturation(const UIColor *self) {
    double v = 0;
    return hue_saturation_brightness_alpha(self, nullptr, &v, nullptr, nullptr) ? v : 0;
}
double UIColor_PAVOKit::brightness(const UIColor *self) {
    double v = 0;
    return hue_saturation_brightness_alpha(self, nullptr, nullptr, &v, nullptr) ? v : 0;
}

// A weighted sum of the components as they are, without a gamma step. The weights add up to 1, so
// white gives about 1 and pure green about 0.7152.
double UIColor_PAVOKit::luminance(const UIColor *self) {
    double r, g, b;
    if (!red_green_blue_alpha(self, &r, &g, &b, nullptr)) return 0;
    // The weights as single-precision numbers, used at double precision.
    return r * double(0.2126f) + g * double(0.7152f) + b * double(0.0722f);
}

BOOL UIColor_PAVOKit::hue_saturation_brightness_alpha(const UIColor *self, double *hue, double *saturation,
                                                      double *brightness, double *alpha) {
    // The conversion writes to locals, so the caller's pointers are touched only after it has
    // succeeded, and each of them may be null.
    double r, g, b, a;
    if (!red_green_blue_alpha(self, &r, &g, &b, &a)) return NO;
    red_green_blue_toHue_saturation_brightness(r, g, b, hue, saturation, brightness);
    if (alpha) *alpha = a;
    return YES;
}

void UIColor_PAVOKit::hue_saturation_brightness_toRed_green_blue(double h, double s, double v, double *red,
                                                                 double *green, double *blue) {
    double r = 0, g = 0, b = 0;
    // Without saturation the hue has no influence, so grey is settled before the hue's range is
    // tested: hue 500 with saturation 0 still gives the brightness in all three outputs.
    if (s == 0) {
        r = g = b = v;
    } else if (h >= 0 && h <= 360) { // also keeps NaN out of the integer conversion
        // 360 is the same direction as 0 and is folded back, because 360 / 60 = 6 would match none
        // of the cases below.
        double hh = h == 360 ? 0 : h / 60;
        int i = int(std::floor(hh));
        double f = hh - i;
        // Worked example: h 195, s 0.5, v 0.8 gives hh 3.25, so i is 3 and f is 0.25. Then p =
        // 0.4, q = 0.875 * 0.8 = 0.7 and t = 0.625 * 0.8 = 0.5. Case 3 picks p, q and v, which is
        // (0.4, 0.7, 0.8).
        double p = (1 - s) * v, q = (1 - s * f) * v, t = (1 - s * (1 - f)) * v;
        switch (i) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        case 5: r = v, g = p, b = q; break;
        default: break;
        }
    }
    // The outputs are written on every path, as black when the hue was out of range; a null
    // pointer skips its component.
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
}

void UIColor_PAVOKit::red_green_blue_toHue_saturation_brightness(double r, double g, double b, double *hue,
                                                                 double *saturation, double *brightness) {
    double max = std::max(r, std::max(g, b)), min = std::min(r, std::min(g, b));
    double h = 0, s = 0;
    // Black has a maximum of 0; skipping the division leaves hue and saturation at 0.
    if (max != 0) {
        double delta = max - min;
        s = delta / max;
        // Equal components make delta 0, so this test also keeps the divisions below from dividing
        // by zero.
        if (s != 0) {
            // The largest component fixes the base of the hue in sixths of the circle: 0 for red,
            // 2 for green, 4 for blue. The other two shift it by at most 1 either way. For (0.4,
            // 0.7, 0.8), blue leads and 4 + (0.4 - 0.7) / 0.4 = 3.25, which becomes 195 degrees.
            if (r == max)
                h = (g - b) / delta;
            else if (g == max)
                h = 2 + (b - r) / delta;
            else
                h = 4 + (r - g) / delta;
            h *= 60;
            // Only the red branch can go below zero: (1, 0, 0.5) gives -0.5, hence -30 degrees,
            // reported as 330.
            if (h < 0) h += 360;
        }
    }
    if (hue) *hue = h;
    if (saturation) *saturation = s;
    if (brightness) *brightness = max;
}

// ---- packing and text ----

uint32_t UIColor_PAVOKit::rgbHex(const UIColor *self) {
    double r, g, b;
    if (!red_green_blue_alpha(self, &r, &g, &b, nullptr)) return 0;
    // packed() answers at most 255, so the shifted bytes cannot overlap. The colour (1, 0.5, 0)
    // gives 0xFF8000.
    return packed(r) << 16 | packed(g) << 8 | packed(b);
}

uint32_t UIColor_PAVOKit::rgbaHex(const UIColor *self) {
    // Called with four null pointers purely to learn whether the conversion works. Without this
    // test a colour of another model would still contribute its alpha byte, since alpha() does not
    // depend on RGB.
    if (!red_green_blue_alpha(self, nullptr, nullptr, nullptr, nullptr)) return 0;
    return packed(red(self)) << 24 | packed(green(self)) << 16 | packed(blue(self)) << 8 |
           packed(alpha(self));
}

Ref<NSString> UIColor_PAVOKit::hexString(const UIColor *self, BOOL withAlpha) {
    if (!canProvideRGBComponents(self)) return nullptr;
    // Zero padding gives exactly eight or six digits, the two lengths that initWithRGBAHexString
    // accepts, and both fit here with their terminator.
    char buf[16];
    if (withAlpha)
        std::snprintf(buf, sizeof buf, "%08X", unsigned(rgbaHex(self)));
    else
        std::snprintf(buf, sizeof buf, "%06X", unsigned(rgbHex(self)));
    return NSString::fromUTF8(buf);
}

Ref<UIColor> UIColor_PAVOKit::initWithRGBAHex(UIColor *self, uint32_t hex) {
    // The shifted words need no trimming because unpacked() masks them: 0x336699FF gives the bytes
    // 33, 66 and 99 with alpha 1.
    return fromValue(self, unpacked(hex >> 24), unpacked(hex >> 16), unpacked(hex >> 8), unpacked(hex));
}

Ref<UIColor> UIColor_PAVOKit::initWithRGBHex(UIColor *self, uint32_t hex) {
    // Bits 31 to 24 have no effect: 0xFF336699 and 0x336699 give the same opaque colour.
    return fromValue(self, unpacked(hex >> 16), unpacked(hex >> 8), unpacked(hex), 1);
}

Ref<UIColor> UIColor_PAVOKit::initWithRed_green_blue(UIColor *self, double red, double green, double blue) {
    return fromValue(self, red, green, blue, 1);
}

Ref<UIColor> UIColor_PAVOKit::initWithRGBAHexString(UIColor *self, NSObject *text) {
    Ref<NSString> digits = hexDigits(text);
    if (!digits) return nullptr;
    NSUInteger n = digits->length();
    // The length is measured after the "#" has gone, so "#F00" counts as three digits and is
    // refused.
    if (n != 6 && n != 8) return nullptr;
    // Opaque alpha is added as text, "336699" becoming "336699FF", so a single reader serves both
    // lengths.
    if (n == 6) digits = NSString::stringWithFormat("%@FF", digits.get());
    unsigned int value = 0;
    if (!scanHex(digits.get(), &value)) return nullptr;
    return initWithRGBAHex(self, value);
}

Ref<UIColor> UIColor_PAVOKit::initWithRGBHexString(UIColor *self, NSObject *text) {
    Ref<NSString> digits = hexDigits(text);
    unsigned int value = 0;
    // There is no length test here: "FF" reads as 0x0000FF, which is blue, and of an eight-digit
    // number the low 24 bits count.
    if (!digits || !scanHex(digits.get(), &value)) return nullptr;
    return initWithRGBHex(self, value);
}

Ref<UIColor> UIColor_PAVOKit::initWithString(UIColor *self, NSObject *text) {
    auto *s = dynamic_cast<NSString *>(text);
    if (!s) return nullptr;
    // A name matches before the hexadecimal reader runs: "darkGray" is eight
    // characters that the reader would take for the number DA. No other name
    // can be read as hexadecimal, so for every other text the order is moot.
    std::string name = s->utf8();
    // A match returns the class colour and leaves `self` unused, so callers must keep the returned
    // object and not the receiver they passed in.
    for (const named_colour &n : kNamedColours)
        if (name == n.name) return n.make();
    return initWithRGBAHexString(self, text);
}

// This and the four constructors after it allocate a receiver and delegate. The temporary from
// alloc() lives until the end of the return expression, so the borrowed pointer stays valid during
// the call.
Ref<UIColor> UIColor_PAVOKit::colorWithRGBAHex(uint32_t hex) {
    return initWithRGBAHex(UIColor::alloc().get(), hex);
}
Ref<UIColor> UIColor_PAVOKit::colorWithRGBHex(uint32_t hex) {
    return initWithRGBHex(UIColor::alloc().get(), hex);
}
Ref<UIColor> UIColor_PAVOKit::colorWithRGBAHexString(NSObject *text) {
    return initWithRGBAHexString(UIColor::alloc().get(), text);
}
Ref<UIColor> UIColor_PAVOKit::colorWithRGBHexString(NSObject *text) {
    return initWithRGBHexString(UIColor::alloc().get(), text);
}
Ref<UIColor> UIColor_PAVOKit::colorWithString(NSObject *text) {
    return initWithString(UIColor::alloc().get(), text);
}

Ref<UIColor> UIColor_PAVOKit::darkerColorWithAmount(const UIColor *self, double amount) {
    double r, g, b, a;
    if (!self->getRed_green_blue_alpha(&r, &g, &b, &a)) return nullptr;
    // Only the lower end is limited: (0.5, 0.2, 0.1) less 0.15 gives (0.35, 0.05, 0), while a
    // negative amount brightens with no cap here. The palette ID is not copied to the result.
    return UIColor::colorWithRed_green_blue_alpha(std::max(r - amount, 0.0), std::max(g - amount, 0.0),
                                                  std::max(b - amount, 0.0), a);
}

// ---- palette identity ----

uint32_t UIColor_PAVOKit::objectID(const UIColor *self) {
    Ref<NSObject> id = self->associatedObject(&kObjectIDKey);
    // A colour that was never tagged has no associated number, so it reads the same as one tagged
    // with kNoPaletteID.
    auto *n = dynamic_cast<NSNumber *>(id.get());
    return n ? n->unsignedIntValue() : kNoPaletteID;
}

void UIColor_PAVOKit::setObjectID(UIColor *self, uint32_t objectID) {
    self->setAssociatedObject(&kObjectIDKey, NSNumber::numberWithUnsignedInt(objectID),
                              OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

Ref<NSObject> UIColor_PAVOKit::colorStringOrFavouriteID(const UIColor *self) {
    uint32_t id = objectID(self);
    // 0 counts as no favourite, like kNoPaletteID, and such a colour is written as text.
    // colorWithValue_runtime reads both the number and the text form back.
    if (id != 0 && id != kNoPaletteID) return NSNumber::numberWithUnsignedInt(id);
    return hexString(self, YES);
}

Ref<NSString> UIColor_PAVOKit::colorStringWithID_runtime(uint32_t objectID, NSObject *runtime) {
    Ref<NSObject> project = openProject();
    if (!project) {
        // `runtime` serves only this message; the lookup itself goes through the open project. The
        // ID is printed as signed, so kNoPaletteID shows as -1.
        Ref<NSString> line =
            NSString::stringWithFormat("Cannot get favourite color with ID [%d]. No project associated with "
                                       "runtime (%@)",
                                       int(objectID), runtime);
        logLine(line->utf8());
        return nullptr;
    }
    SEL paletteSel("palette"), text("favouriteColorStringWithID:");
    // From here on a failed step answers nil without logging.
    if (!project->respondsToSelector(paletteSel)) return nullptr;
    Ref<NSObject> palette = pavo::objc::send<Ref<NSObject>>(project.get(), paletteSel);
    if (!palette || !palette->respondsToSelector(text)) return nullptr;
    return pavo::objc::cast<NSString>(pavo::objc::send<Ref<NSObject>>(palette.get(), text, objectID));
}

Ref<UIColor> UIColor_PAVOKit::colorWithValue_runtime(NSObject *value, NSObject *runtime) {
    if (auto *text = dynamic_cast<NSString *>(value)) {
        // Colour text wins over favourite names, so a favourite called "red" cannot be reached by
        // its name. The tag overwrites any ID the returned object already carries.
        if (Ref<UIColor> c = colorWithString(text)) return withPaletteID(c, kNoPaletteID);
        uint32_t id = favouriteNamed(text);
        if (id == kNoPaletteID || id == 0) return nullptr;
        // Recurses one level: the number takes the branch below, so a favourite found by name is
        // resolved and tagged exactly like one given by ID.
        return colorWithValue_runtime(NSNumber::numberWithUnsignedInt(id).get(), runtime);
    }
    if (auto *number = dynamic_cast<NSNumber *>(value)) {
        uint32_t id = number->unsignedIntValue();
        // A nil text needs no test of its own: hexDigits rejects null, the reader answers nil and
        // withPaletteID passes that on.
        return withPaletteID(colorWithRGBAHexString(colorStringWithID_runtime(id, runtime).get()), id);
    }
    // The same object comes back, with its palette ID untouched.
    if (auto *colour = dynamic_cast<UIColor *>(value)) return Ref<UIColor>(colour);
    return nullptr;
}

Ref<NSObject> UIColor_PAVOKit::convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                       NSObject *destination) {
    (void)destination;
    // For these tags the value must be a number that the project reports as a favourite; the check
    // keeps an ordinary number from being looked up as a colour.
    if ((type >= 2 && type <= 12) || (type >= 20 && type <= 22)) {
        auto *number = dynamic_cast<NSNumber *>(value);
        uint32_t id = number ? number->unsignedIntValue() : kNoPaletteID;
        if (!number || !isFavouriteColour(id)) return nullptr;
        return withPaletteID(colorWithString(colorStringWithID_runtime(id, nullptr).get()), id);
    }
    // Here the type check by isFavouriteColour is not applied: a number goes straight to the
    // palette lookup.
    if (type == 23) return colorWithValue_runtime(value, nullptr);
    if (type == 35) return dynamic_cast<UIColor *>(value) ? Ref<NSObject>(value) : nullptr;
    return nullptr;
}

// This and the two functions after it forward their arguments unscaled to the platform
// constructors.
Ref<UIColor> UIColor_PAVOKit::white_alpha(double white, double alpha) {
    return UIColor::colorWithWhite_alpha(white, alpha);
}
Ref<UIColor> UIColor_PAVOKit::hsba_saturation_brightness_alpha(double hue, double saturation,
                                                               double brightness, double alpha) {
    return UIColor::colorWithHue_saturation_brightness_alpha(hue, saturation, brightness, alpha);
}
Ref<UIColor> UIColor_PAVOKit::rgba_green_blue_alpha(double red, double green, double blue, double alpha) {
    return UIColor::colorWithRed_green_blue_alpha(red, green, blue, alpha);
}

// Callers that keep the pointer beyond the colour's life, or beyond a later setRuntimeInstance,
// must take their own Ref.
NSObject *UIColor_PAVOKit::runtimeInstance(const UIColor *self) {
    // The association holds its own count; the answer borrows it.
    return self->associatedObject(&kRuntimeInstanceKey).get();
}
void UIColor_PAVOKit::setRuntimeInstance(UIColor *self, NSObject *instance) {
    self->setAssociatedObject(&kRuntimeInstanceKey, instance, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

// ---- the category ----

namespace {
// Each selector has one colon per argument after the receiver. Functions without a receiver are
// added as class methods, the rest as instance methods, so a change of signature has to be matched
// here.
void addColorMethods() {
    using pavo::kit::addClassMethod;
    using pavo::kit::addInstanceMethod;
    Class c = UIColor::class_();
    addInstanceMethod(c, "colorSpaceModel", &K::colorSpaceModel);
    addInstanceMethod(c, "colorSpaceModelAsString", &K::colorSpaceModelAsString);
    addInstanceMethod(c, "canProvideRGBComponents", &K::canProvideRGBComponents);
    addInstanceMethod(c, "red", &K::red);
    addInstanceMethod(c, "green", &K::green);
    addInstanceMethod(c, "blue", &K::blue);
    addInstanceMethod(c, "white", &K::white);
    addInstanceMethod(c, "alpha", &K::alpha);
    addInstanceMethod(c, "hue", &K::hue);
    addInstanceMethod(c, "saturation", &K::saturation);
    addInstanceMethod(c, "brightness", &K::brightness);
    addInstanceMethod(c, "luminance", &K::luminance);
    addInstanceMethod(c, "red:green:blue:alpha:", &K::red_green_blue_alpha);
    addInstanceMethod(c, "hue:saturation:brightness:alpha:", &K::hue_saturation_brightness_alpha);
    addClassMethod(
        c, "hue:saturation:brightness:toRed:green:blue:", &K::hue_saturation_brightness_toRed_green_blue);
    addClassMethod(
        c, "red:green:blue:toHue:saturation:brightness:", &K::red_green_blue_toHue_saturation_brightness);
    addInstanceMethod(c, "rgbHex", &K::rgbHex);
    addInstanceMethod(c, "rgbaHex", &K::rgbaHex);
    addInstanceMethod(c, "hexString:", &K::hexString);
    addInstanceMethod(c, "initWithRGBAHex:", &K::initWithRGBAHex);
    addInstanceMethod(c, "initWithRGBHex:", &K::initWithRGBHex);
    addInstanceMethod(c, "initWithRed:green:blue:", &K::initWithRed_green_blue);
    addInstanceMethod(c, "initWithRGBAHexString:", &K::initWithRGBAHexString);
    addInstanceMethod(c, "initWithRGBHexString:", &K::initWithRGBHexString);
    addInstanceMethod(c, "initWithString:", &K::initWithString);
    addClassMethod(c, "colorWithRGBAHex:", &K::colorWithRGBAHex);
    addClassMethod(c, "colorWithRGBHex:", &K::colorWithRGBHex);
    addClassMethod(c, "colorWithRGBAHexString:", &K::colorWithRGBAHexString);
    addClassMethod(c, "colorWithRGBHexString:", &K::colorWithRGBHexString);
    addInstanceMethod(c, "darkerColorWithAmount:", &K::darkerColorWithAmount);
    addInstanceMethod(c, "objectID", &K::objectID);
    addInstanceMethod(c, "setObjectID:", &K::setObjectID);
    addInstanceMethod(c, "colorStringOrFavouriteID", &K::colorStringOrFavouriteID);
    addClassMethod(c, "colorWithValue:runtime:", &K::colorWithValue_runtime);
    addClassMethod(c, "colorStringWithID:runtime:", &K::colorStringWithID_runtime);
    addClassMethod(c,
                   "convertValue:fromType:destinationObject:", &K::convertValue_fromType_destinationObject);
    addClassMethod(c, "white:alpha:", &K::white_alpha);
    addClassMethod(c, "hsba:saturation:brightness:alpha:", &K::hsba_saturation_brightness_alpha);
    addClassMethod(c, "rgba:green:blue:alpha:", &K::rgba_green_blue_alpha);
    addInstanceMethod(c, "runtimeInstance", &K::runtimeInstance);
    addInstanceMethod(c, "setRuntimeInstance:", &K::setRuntimeInstance);
}

// What scripts see of the kit's colour members through the bridge
// description file, added to what the class's registration declares.
void exposeColors() {
    // A leading "+" marks a class method. The names must match selectors registered above; the
    // palette ID accessors, the runtime instance and the value conversion are registered but not
    // listed here.
    std::vector<pavo::objc::ExposedMember> members = {
        "+white:alpha:",
        "+hsba:saturation:brightness:alpha:",
        "+rgba:green:blue:alpha:",
        "+colorWithRGBAHexString:",
        "+colorWithRGBHexString:",
        "+colorWithRGBAHex:",
        "+colorWithRGBHex:",
        "initWithString:",
        "initWithRed:green:blue:",
        "red",
        "green",
        "blue",
        "white",
        "alpha",
        "hue",
        "saturation",
        "brightness",
        "luminance",
        "rgbHex",
        "rgbaHex",
        "hexString:",
        "darkerColorWithAmount:",
        "colorSpaceModel",
        "colorSpaceModelAsString",
        "canProvideRGBComponents",
        "colorStringOrFavouriteID",
    };
    Class cls = UIColor::class_();
    // Starts from a copy of what the class already exposes, so that the new names are appended to
    // it.
    pavo::objc::Exposure exposure = cls->exposure() ? *cls->exposure() : pavo::objc::Exposure{};
    exposure.members.insert(exposure.members.end(), members.begin(), members.end());
    pavo::objc::setExposure(cls, std::move(exposure));
}

// The constant exists for the side effect of its initialiser, which registers the methods during
// static initialisation.
[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installColorExtensions();
    return true;
}();
} // namespace

void pavo::kit::installColorExtensions() {
    static std::once_flag once;
    // Without the flag, a start-up run followed by an explicit call would append the exposed names
    // twice. A second thread arriving here waits until the first has finished.
    std::call_once(once, [] {
        addColorMethods();
        exposeColors();
    });
}
