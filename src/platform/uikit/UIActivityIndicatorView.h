// An activity indicator: twelve rounded spokes around the centre, fading
// from the colour at the top clockwise, the platform's size for its style
// (large 37 points, the others 20). It shows while animating; once stopped
// it hides itself when `hidesWhenStopped` (the default). The spokes are
// drawn at rest: the turning of the platform's indicator is not modelled.
#pragma once

#include "platform/uikit/UIView.h"

enum UIActivityIndicatorViewStyle : NSInteger {
    UIActivityIndicatorViewStyleWhiteLarge = 0,
    UIActivityIndicatorViewStyleWhite = 1,
    UIActivityIndicatorViewStyleGray = 2,
};

class UIActivityIndicatorView : public UIView {
    PAVO_OBJC_CLASS(UIActivityIndicatorView, UIView)
  public:
    UIActivityIndicatorView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIActivityIndicatorView> &b);

    // The style's size at the origin; an unknown style is the grey one.
    Ref<UIActivityIndicatorView> initWithActivityIndicatorStyle(NSInteger style);
    static CGSize sizeForStyle(NSInteger style);

    NSInteger activityIndicatorViewStyle() const { return style_; }
    // Sets the style's colour too, as on the platform.
    void setActivityIndicatorViewStyle(NSInteger style);
    // Never nil: white for the white styles, grey for the grey one unless set.
    Ref<UIColor> color() const;
    void setColor(UIColor *color);
    BOOL hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(BOOL hides);

    void startAnimating();
    void stopAnimating();
    BOOL isAnimating() const { return animating_; }

    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) override;

  private:
    NSInteger style_ = UIActivityIndicatorViewStyleWhite;
    Ref<UIColor> color_;
    BOOL hidesWhenStopped_ = YES;
    BOOL animating_ = NO;
};
