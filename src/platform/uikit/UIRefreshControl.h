// The pull-to-refresh control of a scroll view. It sits above the content
// (its frame grows with the pull) and shows a spinner in its tint colour,
// grey unless set, over an optional title. Pulling the content down past
// `triggerDistance` while dragging begins refreshing and sends value
// changed once; while it refreshes, the scroll view's top inset grows by
// `height`, so the content rests below it until `endRefreshing`.
// `beginRefreshing` from code sends nothing, as on the platform.
#pragma once

#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"

class UIScrollView;

class UIRefreshControl : public UIControl {
    PAVO_OBJC_CLASS(UIRefreshControl, UIControl)
  public:
    UIRefreshControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIRefreshControl> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;
    // The platform's width-less control; the scroll view sizes it.
    Ref<NSObject> init() override;
    static Ref<UIRefreshControl> make();

    BOOL isRefreshing() const { return refreshing_; }
    void beginRefreshing();
    void endRefreshing();

    Ref<NSAttributedString> attributedTitle() const { return title_; }
    void setAttributedTitle(NSAttributedString *title);
    void tintColorDidChange() override;

    // The space it takes above the content while refreshing.
    static CGFloat height() { return 60; }
    // How far past the top the content is pulled before refreshing begins.
    static CGFloat triggerDistance() { return 80; }

    // A pull of the user's: begins refreshing and sends value changed.
    void userDidPull();

    void layoutSubviews() override;

  private:
    friend class UIScrollView;
    void start();

    BOOL refreshing_ = NO;
    Ref<NSAttributedString> title_;
    Ref<UIActivityIndicatorView> spinner_;
    Ref<UILabel> label_;
    UIScrollView *scrollView_ = nullptr; // the scroll view that holds it, set and cleared by it
};
