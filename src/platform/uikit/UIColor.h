// The platform's colour value: an immutable colour in a colour space, with
// alpha. Grey colours (one level) and RGB colours are what the program makes;
// any other model can be carried (from `colorWithCGColor:`), but gives no RGB
// components, as on the platform.
//
// The class colours black, darkGray, lightGray, white, gray and clear are
// grey colours; the others are RGB. Components are stored as given, without
// clamping, so a colour made with red 1.2 keeps 1.2 (extended range).
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGColor.h"
#include "platform/objc/NSObject.h"

#include <array>
#include <cstdint>

class UIColor : public NSObject {
    PAVO_OBJC_CLASS(UIColor, NSObject)
  public:
    UIColor() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIColor> &b);

    // A fresh UIColor is opaque black in the grey space until initialised.
    Ref<UIColor> initWithRed_green_blue_alpha(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    Ref<UIColor> initWithWhite_alpha(CGFloat white, CGFloat alpha);
    // Hue, saturation and brightness in [0, 1]; the hue wraps around.
    Ref<UIColor> initWithHue_saturation_brightness_alpha(CGFloat hue, CGFloat saturation, CGFloat brightness,
                                                         CGFloat alpha);
    // Components of any model; a count that does not fit the model gives nil.
    Ref<UIColor> initWithCGColor(const CGColorComponents &color);

    static Ref<UIColor> colorWithRed_green_blue_alpha(CGFloat red, CGFloat green, CGFloat blue,
                                                      CGFloat alpha);
    static Ref<UIColor> colorWithWhite_alpha(CGFloat white, CGFloat alpha);
    static Ref<UIColor> colorWithHue_saturation_brightness_alpha(CGFloat hue, CGFloat saturation,
                                                                 CGFloat brightness, CGFloat alpha);
    static Ref<UIColor> colorWithCGColor(const CGColorComponents &color);

    static Ref<UIColor> blackColor();     // grey 0
    static Ref<UIColor> darkGrayColor();  // grey 1/3
    static Ref<UIColor> lightGrayColor(); // grey 2/3
    static Ref<UIColor> whiteColor();     // grey 1
    static Ref<UIColor> grayColor();      // grey 0.5
    static Ref<UIColor> redColor();
    static Ref<UIColor> greenColor();
    static Ref<UIColor> blueColor();
    static Ref<UIColor> cyanColor();
    static Ref<UIColor> yellowColor();
    static Ref<UIColor> magentaColor();
    static Ref<UIColor> orangeColor(); // 1, 0.5, 0
    static Ref<UIColor> purpleColor(); // 0.5, 0, 0.5
    static Ref<UIColor> brownColor();  // 0.6, 0.4, 0.2
    static Ref<UIColor> clearColor();  // grey 0, alpha 0

    // Each out-parameter may be null. NO (writing nothing) when the colour's
    // model cannot answer: RGB and grey colours give RGB and HSB (hue in
    // [0, 1)); only grey colours give white.
    BOOL getRed_green_blue_alpha(CGFloat *red, CGFloat *green, CGFloat *blue, CGFloat *alpha) const;
    BOOL getWhite_alpha(CGFloat *white, CGFloat *alpha) const;
    BOOL getHue_saturation_brightness_alpha(CGFloat *hue, CGFloat *saturation, CGFloat *brightness,
                                            CGFloat *alpha) const;

    // The same colour with another alpha.
    Ref<UIColor> colorWithAlphaComponent(CGFloat alpha) const;

    // The colour as the fill, stroke or both colours of the current
    // UIGraphics context; nothing without one.
    void setFill() const;
    void setStroke() const;
    void set() const;

    // The colour as CoreGraphics sees it (`CGColor` of the platform).
    const CGColorComponents &CGColor() const { return color_; }

    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    // "UIDeviceWhiteColorSpace 0.5 1", "UIDeviceRGBColorSpace 1 0 0 1".
    Ref<NSString> description() const override;
    // Colours are immutable: a copy is the colour itself.
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<UIColor *>(this)); }

  private:
    CGColorComponents color_{kCGColorSpaceModelMonochrome, 2, {0, 1}};
};
