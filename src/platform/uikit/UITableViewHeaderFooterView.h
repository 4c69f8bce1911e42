// A section's header or footer view: a content view and a text label over
// the plain table's grey band, reused by the table by its identifier as
// cells are.
#pragma once

#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

class UITableViewHeaderFooterView : public UIView {
    PAVO_OBJC_CLASS(UITableViewHeaderFooterView, UIView)
  public:
    UITableViewHeaderFooterView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITableViewHeaderFooterView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;
    virtual Ref<UITableViewHeaderFooterView> initWithReuseIdentifier(NSString *reuseIdentifier);

    Ref<NSString> reuseIdentifier() const { return reuseIdentifier_; }
    UIView *contentView() const { return contentView_.get(); }
    UILabel *textLabel() const { return textLabel_.get(); }

    virtual void prepareForReuse() {}
    void layoutSubviews() override;

  private:
    Ref<NSString> reuseIdentifier_;
    Ref<UIView> contentView_;
    Ref<UILabel> textLabel_;
};
