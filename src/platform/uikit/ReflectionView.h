// A view that shows a faded mirror image of its content below itself: the
// first subview (the content) drawn upside down, squeezed to `reflectionScale`
// of the view's height, `reflectionGap` points under the view, fading from
// `reflectionAlpha` to clear. The mirror is a picture taken at each layout
// (and on `update`), so content that changes later shows there after the
// next one.
#pragma once

#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIView.h"

class ReflectionView : public UIView {
    PAVO_OBJC_CLASS(ReflectionView, UIView)
  public:
    ReflectionView() = default;
    static void registerClass(pavo::objc::ClassBuilder<ReflectionView> &b);

    CGFloat reflectionGap() const { return gap_; }
    void setReflectionGap(CGFloat gap);
    CGFloat reflectionAlpha() const { return alpha_; }
    void setReflectionAlpha(CGFloat alpha);
    CGFloat reflectionScale() const { return scale_; }
    void setReflectionScale(CGFloat scale);
    // Takes the picture of the content again.
    void update();
    // The view that shows the mirror (for tests); nil until the first update.
    UIImageView *reflectionView() const { return reflection_.get(); }

    void layoutSubviews() override;

  private:
    CGFloat gap_ = 4, alpha_ = 0.5, scale_ = 0.5;
    Ref<UIImageView> reflection_;
};
