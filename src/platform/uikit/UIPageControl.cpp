/*
 * Draws a centred row of dots, one per page, and steps the current page by one on a tap. The page
 * setters clamp their input and ask for a redraw, while drawing and touch handling both take
 * positions from centreOfDot(), so they agree on where a dot is. A tap sends the value-changed
 * event after moving the page; setting the page from code sends none.
 */
#include "platform/uikit/UIPageControl.h"

#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIBarDrawing.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UIPageControl)

namespace {
// Dot width and the gap between dots, which puts neighbouring centres 16 apart.
constexpr CGFloat kDot = 7, kGap = 9;
}

void UIPageControl::registerClass(pavo::objc::ClassBuilder<UIPageControl> &b) {
    b.property("numberOfPages", &UIPageControl::numberOfPages, &UIPageControl::setNumberOfPages)
        .property("currentPage", &UIPageControl::currentPage, &UIPageControl::setCurrentPage)
        .property("hidesForSinglePage", &UIPageControl::hidesForSinglePage,
                  &UIPageControl::setHidesForSinglePage)
        .property("pageIndicatorTintColor", &UIPageControl::pageIndicatorTintColor,
                  &UIPageControl::setPageIndicatorTintColor)
        .property("currentPageIndicatorTintColor", &UIPageControl::currentPageIndicatorTintColor,
                  &UIPageControl::setCurrentPageIndicatorTintColor)
        .method("sizeForNumberOfPages:", &UIPageControl::sizeForNumberOfPages);
}

Ref<UIView> UIPageControl::initWithFrame(CGRect frame) {
    UIControl::initWithFrame(frame);
    setOpaque(NO);
    // Dot positions depend on the bounds, so a resize must draw again and not stretch the old
    // picture.
    setContentMode(UIViewContentModeRedraw);
    return Ref<UIView>(this);
}

void UIPageControl::setNumberOfPages(NSInteger count) {
    numberOfPages_ = std::max<NSInteger>(0, count);
    // Keeps the current page in range: going from 5 pages on page 4 to 3 pages moves it to 2, and
    // no pages gives 0.
    currentPage_ = std::clamp<NSInteger>(currentPage_, 0, std::max<NSInteger>(0, numberOfPages_ - 1));
    applyHiding();
    setNeedsDisplay();
}

void UIPageControl::setCurrentPage(NSInteger page) {
    // The count has to be set first: while it is 0, any page asked for becomes 0.
    page = std::clamp<NSInteger>(page, 0, std::max<NSInteger>(0, numberOfPages_ - 1));
    if (page == currentPage_) return;
    changeValue("currentPage", currentPage_, page);
    setNeedsDisplay();
}

void UIPageControl::setHidesForSinglePage(BOOL hides) {
    hidesForSinglePage_ = hides;
    applyHiding();
}

// Also shows the control again when the condition fails, replacing a hidden state set by hand.
void UIPageControl::applyHiding() {
    setHidden(hidesForSinglePage_ && numberOfPages_ < 2);
}

void UIPageControl::setPageIndicatorTintColor(UIColor *color) {
    offColor_ = color;
    setNeedsDisplay();
}

void UIPageControl::setCurrentPageIndicatorTintColor(UIColor *color) {
    onColor_ = color;
    setNeedsDisplay();
}

// Five pages need 5 * 7 + 4 * 9 = 71 points. The inner max keeps zero pages from giving a negative
// width.
CGSize UIPageControl::sizeForNumberOfPages(NSInteger count) const {
    count = std::max<NSInteger>(0, count);
    return CGSize{count * kDot + std::max<NSInteger>(0, count - 1) * kGap, 37};
}

// With 5 pages in a width of 320 the row starts at 124.5, so page 0 is centred at 128 and page 2
// at 160.
CGPoint UIPageControl::centreOfDot(NSInteger page) const {
    const CGRect b = bounds();
    const CGFloat w = sizeForNumberOfPages(numberOfPages_).width;
    const CGFloat x0 = b.origin.x + (b.size.width - w) / 2;
    return CGPoint{x0 + page * (kDot + kGap) + kDot / 2, b.origin.y + b.size.height / 2};
}

void UIPageControl::drawRect(CGRect) {
    Ref<UIColor> on = onColor_ ? onColor_ : UIColor::whiteColor();
    Ref<UIColor> off = offColor_ ? offColor_ : UIColor::colorWithWhite_alpha(1, 0.35);
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    for (NSInteger i = 0; i < numberOfPages_; ++i) {
        const CGPoint p = centreOfDot(i);
        CGContextSetFillColorWithColor(c, (i == currentPage_ ? on : off)->CGColor());
        CGContextFillEllipseInRect(c, CGRect{{p.x - kDot / 2, p.y - kDot / 2}, {kDot, kDot}});
    }
}

void UIPageControl::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    Ref<UIPageControl> keep(this);
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    const bool inside = touch && CGRectContainsPoint(bounds(), touch->locationInView(this));
    UIControl::touchesEnded_withEvent(touches, event);
    if (!inside || numberOfPages_ == 0) return;
    const CGPoint p = touch->locationInView(this);
    const CGFloat current = centreOfDot(currentPage_).x;
    // A tap left of the current dot goes back and any other goes forward, however far away it
    // lands. With the current dot at 144, a tap at 100 steps back and one at 300 steps forward by
    // one page. The setter's clamp stops the step at either end.
    setCurrentPage(currentPage_ + (p.x < current ? -1 : 1));
    sendActionsForControlEvents(UIControlEventValueChanged);
}
