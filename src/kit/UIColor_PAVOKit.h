// What the kit adds to the platform's colours: the colour text form (six or
// eight hexadecimal digits RRGGBB[AA], an optional "#", or a class colour's
// name), components in any model, conversions between RGB and hue,
// saturation and brightness (hue in degrees), packing into 32-bit numbers,
// darkening, and the palette identity a colour made from a favourite keeps.
//
// Each operation is a C++ function taking the receiver first, and is also
// added to UIColor's class record under its selector, as a category would.
// `installColorExtensions` adds them (once); it also runs at start-up
// whenever this file is linked in.
//
// Favourite colours live in the open project's palette: names and IDs are
// resolved by selector through the shared application's `project` (its
// `palette` answering `favouriteColorStringWithID:` and `nodeFavsID`, the
// project `IDObjectWithName:in:recursive:`); without a project, or while the
// project does not answer those, a favourite resolves to nil.
#pragma once

#include "platform/uikit/UIColor.h"

#include <cstdint>

namespace pavo::kit {
void installColorExtensions();
// The object ID of no palette entry.
inline constexpr uint32_t kNoPaletteID = 0xFFFFFFFF;
} // namespace pavo::kit

struct UIColor_PAVOKit {
    static int32_t colorSpaceModel(const UIColor *self);
    static Ref<NSString> colorSpaceModelAsString(const UIColor *self);
    static BOOL canProvideRGBComponents(const UIColor *self);
    // 0 when the colour gives no RGB components.
    static double red(const UIColor *self);
    static double green(const UIColor *self);
    static double blue(const UIColor *self);
    // The first component whatever the model.
    static double white(const UIColor *self);
    static double alpha(const UIColor *self);
    static double hue(const UIColor *self); // degrees
    static double saturation(const UIColor *self);
    static double brightness(const UIColor *self);
    static double luminance(const UIColor *self);

    // Grey colours answer their level for all three; other models write nothing and answer NO.
    static BOOL red_green_blue_alpha(const UIColor *self, double *red, double *green, double *blue,
                                     double *alpha);
    static BOOL hue_saturation_brightness_alpha(const UIColor *self, double *hue, double *saturation,
                                                double *brightness, double *alpha);
    // Hue in degrees; a hue outside [0, 360] gives black.
    static void hue_saturation_brightness_toRed_green_blue(double hue, double saturation, double brightness,
                                                           double *red, double *green, double *blue);
    static void red_green_blue_toHue_saturation_brightness(double red, double green, double blue, double *hue,
                                                           double *saturation, double *brightness);

    // RGB: red in bits 23-16; RGBA: red in bits 31-24, alpha in 7-0. 0 without RGB components.
    static uint32_t rgbHex(const UIColor *self);
    static uint32_t rgbaHex(const UIColor *self);
    // "RRGGBBAA" or "RRGGBB", upper case; nil without RGB components.
    static Ref<NSString> hexString(const UIColor *self, BOOL withAlpha);

    static Ref<UIColor> initWithRGBAHex(UIColor *self, uint32_t hex);
    static Ref<UIColor> initWithRGBHex(UIColor *self, uint32_t hex);
    static Ref<UIColor> initWithRed_green_blue(UIColor *self, double red, double green, double blue);
    // The hexadecimal text form; nil for anything else (a non-string too).
    static Ref<UIColor> initWithRGBAHexString(UIColor *self, NSObject *text);
    // Optional "#", then a hexadecimal number read as RGB packing, alpha 1.
    static Ref<UIColor> initWithRGBHexString(UIColor *self, NSObject *text);
    // The whole text form: hexadecimal first, then the class colours' names.
    static Ref<UIColor> initWithString(UIColor *self, NSObject *text);
    static Ref<UIColor> colorWithRGBAHex(uint32_t hex);
    static Ref<UIColor> colorWithRGBHex(uint32_t hex);
    static Ref<UIColor> colorWithRGBAHexString(NSObject *text);
    static Ref<UIColor> colorWithRGBHexString(NSObject *text);
    static Ref<UIColor> colorWithString(NSObject *text);

    // Each RGB component less `amount`, floored at 0; alpha kept; nil without RGB components.
    static Ref<UIColor> darkerColorWithAmount(const UIColor *self, double amount);

    // Palette identity: kNoPaletteID unless the colour came from a favourite.
    static uint32_t objectID(const UIColor *self);
    static void setObjectID(UIColor *self, uint32_t objectID);
    // The favourite's ID as a number, else the eight-digit text.
    static Ref<NSObject> colorStringOrFavouriteID(const UIColor *self);

    // A colour from colour text, a favourite's name, a favourite's ID (a
    // number) or a colour; nil otherwise. The runtime is carried, not used.
    static Ref<UIColor> colorWithValue_runtime(NSObject *value, NSObject *runtime);
    // The text of the favourite colour with that ID, or nil (logged without a project).
    static Ref<NSString> colorStringWithID_runtime(uint32_t objectID, NSObject *runtime);
    // A colour from a bridge value of tag `type`: numbers name a favourite,
    // text goes through colorWithValue:runtime:, a colour is itself; nil otherwise.
    static Ref<NSObject> convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                 NSObject *destination);
    static Ref<UIColor> white_alpha(double white, double alpha);
    static Ref<UIColor> hsba_saturation_brightness_alpha(double hue, double saturation, double brightness,
                                                         double alpha);
    static Ref<UIColor> rgba_green_blue_alpha(double red, double green, double blue, double alpha);

    // The script-facing object contract: a retained associated runtime instance.
    static NSObject *runtimeInstance(const UIColor *self);
    static void setRuntimeInstance(UIColor *self, NSObject *instance);
};
