/*
 * Keeps one refreshing flag in step with the spinner and with the extra top inset of the scroll
 * view. A call from code and a pull by the user both go through start(), and endRefreshing undoes
 * its steps. The flag is checked first on each way in, so a repeated begin or end does nothing and
 * the scroll view is not told twice to change its inset.
 */
#include "platform/uikit/UIRefreshControl.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIScrollView.h"

PAVO_OBJC_REGISTER(UIRefreshControl)

void UIRefreshControl::registerClass(pavo::objc::ClassBuilder<UIRefreshControl> &b) {
    b.readonlyProperty("refreshing", &UIRefreshControl::isRefreshing, "GisRefreshing")
        .property("attributedTitle", &UIRefreshControl::attributedTitle,
                  &UIRefreshControl::setAttributedTitle)
        .method("init", &UIRefreshControl::init)
        .method("beginRefreshing", &UIRefreshControl::beginRefreshing)
        .method("endRefreshing", &UIRefreshControl::endRefreshing);
}

Ref<NSObject> UIRefreshControl::init() {
    if (!initWithFrame(CGRectMake(0, 0, 320, height()))) return nullptr;
    return Ref<NSObject>(this);
}

Ref<UIRefreshControl> UIRefreshControl::make() {
    Ref<UIRefreshControl> c = alloc();
    c->init();
    return c;
}

Ref<UIView> UIRefreshControl::initWithFrame(CGRect frame) {
    if (!UIControl::initWithFrame(frame)) return nullptr;
    spinner_ =
        UIActivityIndicatorView::alloc()->initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleGray);
    // Lets the spinner show while the content is being pulled, before anything has begun to
    // refresh.
    spinner_->setHidesWhenStopped(NO);
    spinner_->setUserInteractionEnabled(NO);
    addSubview(spinner_);
    label_ = UILabel::alloc();
    label_->initWithFrame(CGRectZero);
    label_->setTextAlignment(NSTextAlignmentCenter);
    label_->setUserInteractionEnabled(NO);
    addSubview(label_);
    return Ref<UIView>(this);
}

void UIRefreshControl::setAttributedTitle(NSAttributedString *title) {
    title_ = title;
    if (label_) label_->setAttributedText(title);
    setNeedsLayout();
}

void UIRefreshControl::tintColorDidChange() {
    if (spinner_) spinner_->setColor(tintColor());
}

void UIRefreshControl::start() {
    refreshing_ = YES;
    if (spinner_) spinner_->startAnimating();
    if (scrollView_) scrollView_->refreshControlDidBeginRefreshing();
}

void UIRefreshControl::beginRefreshing() {
    if (refreshing_) return;
    start();
}

void UIRefreshControl::userDidPull() {
    if (refreshing_) return;
    // A handler run by the send may drop the last outside reference to the control; this one holds
    // it until the call is over.
    Ref<UIRefreshControl> keep(this);
    start();
    // Sent after start(), so a handler sees isRefreshing as YES and can call endRefreshing
    // straight away.
    sendActionsForControlEvents(UIControlEventValueChanged);
}

void UIRefreshControl::endRefreshing() {
    if (!refreshing_) return;
    refreshing_ = NO;
    if (spinner_) spinner_->stopAnimating();
    if (scrollView_) scrollView_->refreshControlDidEndRefreshing();
}

// The spinner at the foot of the pulled space, the title under it.
void UIRefreshControl::layoutSubviews() {
    UIControl::layoutSubviews();
    const CGRect b = bounds();
    const CGSize s = UIActivityIndicatorView::sizeForStyle(UIActivityIndicatorViewStyleGray);
    const CGFloat titleH = title_ ? 18 : 0;
    // Measured up from the bottom edge, because the height grows with the pull. With bounds 60
    // high, a spinner of 20 and a title of 18, foot is 60 - (60 - 20 - 18) / 2 = 49: the spinner
    // spans 11 to 31 and the title 31 to 49.
    const CGFloat foot = b.size.height - (height() - s.height - titleH) / 2;
    spinner_->setFrame(CGRectMake((b.size.width - s.width) / 2, foot - titleH - s.height, s.width, s.height));
    label_->setHidden(!title_);
    label_->setFrame(CGRectMake(8, foot - titleH, std::max<CGFloat>(0, b.size.width - 16), titleH));
}
