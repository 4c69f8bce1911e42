/*
 * Adds two labels to the stock subtitle cell, so one row can show a title, a detail, a right-hand
 * text and a bottom line. The initialiser creates both labels once and styles them after the
 * detail label. The layout pass then places them relative to the title and detail frames, so the
 * frames given at creation are only starting values.
 */
#include "player/PVAppsTableViewCell.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"

#include <algorithm>

PAVO_OBJC_REGISTER(PVAppsTableViewCell)

void PVAppsTableViewCell::registerClass(pavo::objc::ClassBuilder<PVAppsTableViewCell> &b) {
    pavo::objc::hideFromScripts(b.record());
    b.readonlyProperty("rightDetailTextLabel", &PVAppsTableViewCell::rightDetailTextLabel)
        .readonlyProperty("bottomDetailTextLabel", &PVAppsTableViewCell::bottomDetailTextLabel);
}

// Always the subtitle style: the extra labels hang off its detail label.
Ref<UITableViewCell> PVAppsTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle,
                                                                        NSString *identifier) {
    if (!UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleSubtitle, identifier))
        return nullptr;
    UILabel *detail = detailTextLabel();
    right_ = UILabel::alloc();
    right_->initWithFrame(detail->frame());
    right_->setFont(detail->font());
    right_->setTextColor(detail->textColor());
    right_->setTextAlignment(NSTextAlignmentRight);
    contentView()->addSubview(right_);
    bottom_ = UILabel::alloc();
    bottom_->initWithFrame(CGRectZero);
    bottom_->setFont(detail->font()->fontWithSize(detail->font()->pointSize() - 1));
    bottom_->setTextColor(UIColor::lightGrayColor());
    bottom_->setTextAlignment(NSTextAlignmentLeft);
    contentView()->addSubview(bottom_);
    return Ref<UITableViewCell>(this);
}

// The base layout must run first, because the shifts below are relative to the title and detail
// frames it leaves.
void PVAppsTableViewCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    UILabel *title = textLabel(), *detail = detailTextLabel();
    CGRect t = title->frame(), d = detail->frame();
    t.origin.y -= 10;
    d.origin.y -= 8;
    title->setFrame(t);
    detail->setFrame(d);
    const CGFloat contentRight = contentView()->bounds().size.width;
    const CGFloat left = d.origin.x + d.size.width + 14;
    // Bottom edges line up with the title: a title at y 10, height 20, and a detail height of 15
    // give y 15. A long detail text leaves no room, so the width stops at 0.
    right_->setFrame(CGRectMake(left, t.origin.y + t.size.height - d.size.height,
                                std::max<CGFloat>(0, contentRight - 14 - left), d.size.height));
    bottom_->setFrame(CGRectMake(t.origin.x, d.origin.y + d.size.height + 2,
                                 contentView()->bounds().size.width, d.size.height));
}
