// What the bars (navigation bar, toolbar, tab bar) draw with: their colours,
// text in the system font, images tinted as templates, hairlines, and the
// one-row layout of bar button items. All of it draws into the current
// UIKit context, in points.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

class UIBarButtonItem;

namespace pavo::uikit::bars {

// The bars' default background (light, slightly see-through), its dark form
// for the black bar style, the hairline, and the grey of unselected items.
Ref<UIColor> lightBackground();
Ref<UIColor> darkBackground();
Ref<UIColor> hairline();
Ref<UIColor> unselectedItem();
// The system blue that tints bar items when nothing else does.
Ref<UIColor> systemBlue();

CGSize textSize(NSString *text, CGFloat size, bool bold);
// Draws the text at a size so that its box is centred on `center`.
void drawCenteredText(NSString *text, CGPoint center, CGFloat size, bool bold, UIColor *color);
void drawText(NSString *text, CGPoint topLeft, CGFloat size, bool bold, UIColor *color);
void fill(CGRect rect, UIColor *color);
void fillRounded(CGRect rect, CGFloat radius, UIColor *color);
// The image's shape filled with the colour (the image's alpha is the mask).
void drawTinted(UIImage *image, CGRect rect, UIColor *color);
// A one-pixel line across the top (or bottom) edge of `rect`.
void drawHairline(CGRect rect, bool top);

// One item placed in a bar: its rectangle and the item.
struct PlacedItem {
    CGRect rect;
    UIBarButtonItem *item; // borrowed from the array the row was made of
};
// Lays bar button items out in a row from `x` on (rightwards, or leftwards
// from `x` when `fromRight`), vertically centred in `bar`; flexible spaces
// share what the row leaves of `width` (0: none to share).
std::vector<PlacedItem> layoutRow(NSArray *items, CGRect bar, CGFloat x, bool fromRight, CGFloat width = 0);
void drawRow(const std::vector<PlacedItem> &row, UIColor *tint);

} // namespace pavo::uikit::bars
