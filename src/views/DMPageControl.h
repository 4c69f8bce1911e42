// The page dots the page containers put under their pages: one dot per
// page, the current one in the on colour, each filled or outlined by the
// dot style, or a page's own image tinted instead. A tap on the left or
// right half moves one page and sends the value-changed actions. Its owners
// set its properties; it reads no project keys and has no script side.
#pragma once

#include "platform/foundation/NSMutableArray.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImage.h"

class DMPageControl : public UIControl {
    PAVO_OBJC_CLASS(DMPageControl, UIControl)
  public:
    DMPageControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<DMPageControl> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;
    Ref<DMPageControl> initWithDotStyle(NSUInteger style);

    NSInteger numberOfPages() const { return numberOfPages_; }
    // Forgets the pages' images; the current page stays within the pages (-1 for none).
    void setNumberOfPages(NSInteger count);
    NSInteger currentPage() const { return currentPage_; }
    void setCurrentPage(NSInteger page);
    BOOL hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(BOOL hides);
    BOOL defersCurrentPageDisplay() const { return defersCurrentPageDisplay_; }
    void setDefersCurrentPageDisplay(BOOL defers) { defersCurrentPageDisplay_ = defers; }
    void updateCurrentPageDisplay();
    NSUInteger dotStyle() const { return dotStyle_; }
    void setDotStyle(NSUInteger style);
    Ref<UIColor> onColor() const { return onColor_; }
    void setOnColor(UIColor *color);
    Ref<UIColor> offColor() const { return offColor_; }
    void setOffColor(UIColor *color);
    double indicatorDiameter() const { return diameter_; }
    void setIndicatorDiameter(double diameter);
    double indicatorSpace() const { return space_; }
    void setIndicatorSpace(double space);
    void setImage_forPageIndex(UIImage *image, NSInteger page);
    Ref<UIImage> imageForPageIndex(NSInteger page) const;
    CGSize sizeForNumberOfPages(NSInteger count) const;
    // The rectangle of a page's dot in bounds.
    CGRect dotRect(NSInteger page) const;

    void drawRect(CGRect rect) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;

  private:
    void applyHiding();

    std::vector<Ref<UIImage>> images_;
    BOOL hidesForSinglePage_ = NO, defersCurrentPageDisplay_ = NO;
    NSUInteger dotStyle_ = 0;
    NSInteger numberOfPages_ = 0, currentPage_ = 0;
    Ref<UIColor> onColor_, offColor_;
    double diameter_ = 7, space_ = 12;
};
