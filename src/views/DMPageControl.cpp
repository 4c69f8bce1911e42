/*
 * Draws a row of page dots and turns a tap into a page step. Setters that affect the picture store
 * their value and ask for a redraw; drawRect then places each dot with dotRect and paints it from
 * the current page, colours, style and per-page images. The image list has one slot per page and
 * is rebuilt in setNumberOfPages, so the page count has to be set before the images.
 */
#include "views/DMPageControl.h"

#include "platform/foundation/NSSet.h"
#include "platform/graphics/CGContext.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(DMPageControl)

void DMPageControl::registerClass(pavo::objc::ClassBuilder<DMPageControl> &b) {
    b.method("initWithDotStyle:", &DMPageControl::initWithDotStyle)
        .property("numberOfPages", &DMPageControl::numberOfPages, &DMPageControl::setNumberOfPages)
        .property("currentPage", &DMPageControl::currentPage, &DMPageControl::setCurrentPage)
        .property("hidesForSinglePage", &DMPageControl::hidesForSinglePage,
                  &DMPageControl::setHidesForSinglePage)
        .property("defersCurrentPageDisplay", &DMPageControl::defersCurrentPageDisplay,
                  &DMPageControl::setDefersCurrentPageDisplay)
        .method("updateCurrentPageDisplay", &DMPageControl::updateCurrentPageDisplay)
        .property("dotStyle", &DMPageControl::dotStyle, &DMPageControl::setDotStyle)
        .property("onColor", &DMPageControl::onColor, &DMPageControl::setOnColor)
        .property("offColor", &DMPageControl::offColor, &DMPageControl::setOffColor)
        .property("indicatorDiameter", &DMPageControl::indicatorDiameter,
                  &DMPageControl::setIndicatorDiameter)
        .property("indicatorSpace", &DMPageControl::indicatorSpace, &DMPageControl::setIndicatorSpace)
        .method("setImage:forPageIndex:", &DMPageControl::setImage_forPageIndex)
        .method("imageForPageIndex:", &DMPageControl::imageForPageIndex)
        .method("sizeForNumberOfPages:", &DMPageControl::sizeForNumberOfPages);
}

Ref<UIView> DMPageControl::initWithFrame(CGRect frame) {
    UIControl::initWithFrame(frame);
    onColor_ = UIColor::colorWithWhite_alpha(1, 1);
    offColor_ = UIColor::colorWithWhite_alpha(0.7, 0.5);
    setBackgroundColor(UIColor::blackColor());
    setOpaque(NO);
    // Dot positions depend on the bounds, so a size change has to draw again instead of stretching
    // the old picture.
    setContentMode(UIViewContentModeRedraw);
    return Ref<UIView>(this);
}

Ref<DMPageControl> DMPageControl::initWithDotStyle(NSUInteger style) {
    initWithFrame(CGRectZero);
    setDotStyle(style);
    return Ref<DMPageControl>(this);
}

void DMPageControl::setNumberOfPages(NSInteger count) {
    numberOfPages_ = std::max<NSInteger>(0, count);
    // Sized together with the count: drawRect and the image accessors use numberOfPages_ as the
    // bound for this list.
    images_.assign(size_t(numberOfPages_), nullptr);
    currentPage_ = std::clamp<NSInteger>(currentPage_, 0, numberOfPages_ - 1);
    if (numberOfPages_ == 0) currentPage_ = -1;
    setBounds(bounds());
    setNeedsDisplay();
    applyHiding();
}

void DMPageControl::setCurrentPage(NSInteger page) {
    // Compares the page as asked for, before clamping: with 5 pages and the last one current,
    // asking for 9 passes this test and is then clamped to 4.
    if (page == currentPage_) return;
    page = numberOfPages_ ? std::clamp<NSInteger>(page, 0, numberOfPages_ - 1) : -1;
    changeValue("currentPage", currentPage_, page);
    // In deferred mode the page is stored at once, but no redraw is requested until
    // updateCurrentPageDisplay.
    if (!defersCurrentPageDisplay_) setNeedsDisplay();
}

void DMPageControl::setHidesForSinglePage(BOOL hides) {
    hidesForSinglePage_ = hides;
    applyHiding();
}

void DMPageControl::applyHiding() {
    // Sets the hidden state both ways, so it can also show the control again and overrides what an
    // owner set through setHidden.
    setHidden(numberOfPages_ < 2 && hidesForSinglePage_);
}

void DMPageControl::updateCurrentPageDisplay() {
    if (defersCurrentPageDisplay_) setNeedsDisplay();
}

void DMPageControl::setDotStyle(NSUInteger style) {
    dotStyle_ = style;
    setNeedsDisplay();
}

void DMPageControl::setOnColor(UIColor *color) {
    onColor_ = color;
    setNeedsDisplay();
}

void DMPageControl::setOffColor(UIColor *color) {
    offColor_ = color;
    setNeedsDisplay();
}

void DMPageControl::setIndicatorDiameter(double diameter) {
    diameter_ = diameter;
    setNeedsDisplay();
}

void DMPageControl::setIndicatorSpace(double space) {
    space_ = space;
    setNeedsDisplay();
}

void DMPageControl::setImage_forPageIndex(UIImage *image, NSInteger page) {
    if (page < 0 || page >= numberOfPages_) return;
    images_[size_t(page)] = image;
    setNeedsDisplay();
}

Ref<UIImage> DMPageControl::imageForPageIndex(NSInteger page) const {
    if (page < 0 || page >= numberOfPages_) return nullptr;
    return images_[size_t(page)];
}

// The extra 44 points of width are margin around the dots, and the height does not fall below 44.
// With diameter 7 and space 12, five pages take 35 + 48 + 44 = 127 by 44.
CGSize DMPageControl::sizeForNumberOfPages(NSInteger count) const {
    return CGSize{diameter_ * count + space_ * (count - 1) + 44, std::max(diameter_ + 4, 44.0)};
}

// Centres the box from sizeForNumberOfPages with its corner rounded to whole points, then centres
// the dots in it. In bounds of 320 by 44 with five default dots the corner is 96.5, rounded to 97,
// the centre 160.5 and the left edge 160.5 - 41.5 = 119; the next dot starts at 138.
CGRect DMPageControl::dotRect(NSInteger page) const {
    const CGRect b = bounds();
    const CGSize s = sizeForNumberOfPages(numberOfPages_);
    const double x0 = std::round((b.size.width - s.width) / 2),
                 y0 = std::round((b.size.height - s.height) / 2);
    const double cx = x0 + s.width / 2, cy = y0 + s.height / 2;
    const double left =
        cx - (diameter_ * numberOfPages_ + space_ * std::max<NSInteger>(numberOfPages_ - 1, 0)) / 2;
    return CGRect{{left + page * (diameter_ + space_), cy - diameter_ / 2}, {diameter_, diameter_}};
}

void DMPageControl::drawRect(CGRect rect) {
    UIControl::drawRect(rect);
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    CGContextSaveGState(c);
    CGContextSetShouldAntialias(c, true);
    for (NSInteger i = 0; i < numberOfPages_; ++i) {
        const CGRect r = dotRect(i);
        const bool current = i == currentPage_;
        UIColor *color = current ? onColor_.get() : offColor_.get();
        if (Ref<UIImage> image = images_[size_t(i)]) {
            CGContextSaveGState(c);
            // The layer isolates the image, so source-in colours only the pixels the image covers;
            // without it the fill would also blend with what was drawn before, such as the
            // background.
            CGContextBeginTransparencyLayer(c);
            image->drawInRect(r);
            CGContextSetBlendMode(c, kCGBlendModeSourceIn);
            if (color) CGContextSetFillColorWithColor(c, color->CGColor());
            CGContextFillRect(c, r);
            CGContextEndTransparencyLayer(c);
            CGContextRestoreGState(c);
            continue;
        }
        // dotStyle 0: both filled; 1: the others outlined; 2: both outlined; 3 and up: the current one
        // outlined.
        const bool filled = dotStyle_ == 0 || (dotStyle_ == 1 && current) || (dotStyle_ >= 3 && !current);
        if (!color) continue;
        if (filled) {
            CGContextSetFillColorWithColor(c, color->CGColor());
            // Grown by half a point on each side, 7 to 8, to match the outer edge of an outlined
            // dot, whose default one-point line straddles its circle.
            CGContextFillEllipseInRect(c, CGRectInset(r, -0.5, -0.5));
        } else {
            CGContextSetStrokeColorWithColor(c, color->CGColor());
            CGContextStrokeEllipseInRect(c, r);
        }
    }
    CGContextRestoreGState(c);
}

void DMPageControl::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    // The actions sent at the end may make an owner drop the control, so it is kept alive until
    // the method returns.
    Ref<DMPageControl> keep(this);
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    UIControl::touchesEnded_withEvent(touches, event);
    if (!touch) return;
    const CGPoint p = touch->locationInView(this);
    // A tap exactly in the middle counts as right. The actions are sent even when the first or
    // last page leaves nowhere to go.
    if (p.x < bounds().size.width / 2)
        setCurrentPage(std::max<NSInteger>(0, currentPage_ - 1));
    else
        setCurrentPage(std::min<NSInteger>(numberOfPages_ - 1, currentPage_ + 1));
    sendActionsForControlEvents(UIControlEventValueChanged);
}
