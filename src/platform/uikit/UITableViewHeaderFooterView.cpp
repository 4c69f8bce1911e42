/*
 * Builds a section header or footer as a pale grey view holding a content view, which in turn
 * holds a bold label. Both initializers end in initWithFrame, which makes these subviews, so one
 * of them must run before the first layout pass uses them.
 */
#include "platform/uikit/UITableViewHeaderFooterView.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIFont.h"

PAVO_OBJC_REGISTER(UITableViewHeaderFooterView)

void UITableViewHeaderFooterView::registerClass(pavo::objc::ClassBuilder<UITableViewHeaderFooterView> &b) {
    b.readonlyProperty("reuseIdentifier", &UITableViewHeaderFooterView::reuseIdentifier)
        .readonlyProperty("contentView", &UITableViewHeaderFooterView::contentView)
        .readonlyProperty("textLabel", &UITableViewHeaderFooterView::textLabel)
        .method("initWithReuseIdentifier:", &UITableViewHeaderFooterView::initWithReuseIdentifier)
        .method("prepareForReuse", &UITableViewHeaderFooterView::prepareForReuse);
}

Ref<UIView> UITableViewHeaderFooterView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.969, 0.969, 0.969, 1));
    contentView_ = UIView::alloc()->initWithFrame(bounds());
    contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(contentView_);
    textLabel_ = UILabel::alloc();
    textLabel_->initWithFrame(CGRectZero);
    textLabel_->setFont(UIFont::boldSystemFontOfSize(17));
    contentView_->addSubview(textLabel_);
    return Ref<UIView>(this);
}

Ref<UITableViewHeaderFooterView>
UITableViewHeaderFooterView::initWithReuseIdentifier(NSString *reuseIdentifier) {
    // This frame is only a starting size: layoutSubviews works from the current bounds, so the
    // table can resize the view freely afterwards.
    if (!initWithFrame(CGRectMake(0, 0, 320, 28))) return nullptr;
    reuseIdentifier_ = reuseIdentifier;
    return Ref<UITableViewHeaderFooterView>(this);
}

void UITableViewHeaderFooterView::layoutSubviews() {
    UIView::layoutSubviews();
    const CGRect b = bounds();
    contentView_->setFrame(b);
    // The label keeps 15 points free on each side, so a width of 320 leaves it 290. Below 30 the
    // width stops at zero instead of turning negative.
    textLabel_->setFrame(CGRectMake(15, 0, std::max<CGFloat>(0, b.size.width - 30), b.size.height));
}
