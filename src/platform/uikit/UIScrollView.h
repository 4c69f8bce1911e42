// The scroll view, so far as layout needs it: the size of what it scrolls.
// Scrolling, insets and its delegate come with the containers that use them.
#pragma once

#include "platform/uikit/UIView.h"

class UIScrollView : public UIView {
    PAVO_OBJC_CLASS(UIScrollView, UIView)
  public:
    UIScrollView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIScrollView> &b);

    CGSize contentSize() const { return contentSize_; }
    void setContentSize(CGSize size) { changeValue("contentSize", contentSize_, size); }

  private:
    CGSize contentSize_{0, 0};
};
