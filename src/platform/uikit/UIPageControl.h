// The platform's page dots: one dot per page, the current one brighter; a
// tap left or right of the current dot moves one page that way and sends
// the value-changed actions.
#pragma once

#include "platform/uikit/UIControl.h"

class UIPageControl : public UIControl {
    PAVO_OBJC_CLASS(UIPageControl, UIControl)
  public:
    UIPageControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPageControl> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    NSInteger numberOfPages() const { return numberOfPages_; }
    void setNumberOfPages(NSInteger count);
    // Kept within 0 ... numberOfPages - 1.
    NSInteger currentPage() const { return currentPage_; }
    void setCurrentPage(NSInteger page);
    BOOL hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(BOOL hides);
    // Nil: white at half alpha and white.
    Ref<UIColor> pageIndicatorTintColor() const { return offColor_; }
    void setPageIndicatorTintColor(UIColor *color);
    Ref<UIColor> currentPageIndicatorTintColor() const { return onColor_; }
    void setCurrentPageIndicatorTintColor(UIColor *color);
    CGSize sizeForNumberOfPages(NSInteger count) const;
    // The centre of a page's dot in bounds.
    CGPoint centreOfDot(NSInteger page) const;

    void drawRect(CGRect rect) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;

  private:
    void applyHiding();

    NSInteger numberOfPages_ = 0, currentPage_ = 0;
    BOOL hidesForSinglePage_ = NO;
    Ref<UIColor> onColor_, offColor_;
};
