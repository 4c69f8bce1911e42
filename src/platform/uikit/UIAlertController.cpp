/*
 * Shows a title, a message and a list of actions as an alert, a sheet or a popover, all drawn by
 * one view. The geometry has a single source, layout(), which is worked out afresh for drawing,
 * hit testing and the frame queries, so these agree for the same view size and nothing has to be
 * invalidated. A lifted touch goes from the view to pressAction, which dismisses the controller
 * and runs the handler from the completion. For a popover, the presentation style has to be set
 * before its anchor object can be fetched.
 */
#include "platform/uikit/UIAlertController.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIAlertAction)
PAVO_OBJC_REGISTER(UIPopoverPresentationController)
PAVO_OBJC_REGISTER(UIAlertController)

namespace {
constexpr CGFloat kAlertWidth = 270, kAlertPadding = 16, kAlertButtonHeight = 44, kSheetButtonHeight = 57;
// kSheetMargin is the sheet's distance from the screen's edges, the gap above a separate cancel
// button and the gap between a popover and its anchor.
constexpr CGFloat kSheetMargin = 8, kPopoverWidth = 304, kAlertScreenMargin = 20;

Ref<NSDictionary> attributes(UIFont *font, UIColor *color) {
    Ref<NSMutableParagraphStyle> style = NSMutableParagraphStyle::withFields({});
    style->setAlignment(NSTextAlignmentCenter);
    // Values and keys pair up by position, so a change to one list needs the same change in the
    // other.
    return NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({font, style.get(), color}),
        NSArray::arrayWithObjects(
            {NSFontAttributeName, NSParagraphStyleAttributeName, NSForegroundColorAttributeName}));
}

Ref<UIColor> tint() {
    return UIColor::colorWithRed_green_blue_alpha(0, 0.48, 1, 1);
}

Ref<NSDictionary> titleAttributes(UIAlertControllerStyle style) {
    // A sheet's title is small and grey; an alert's is the box's heading.
    return style == UIAlertControllerStyleAlert
               ? attributes(UIFont::boldSystemFontOfSize(17), UIColor::blackColor())
               : attributes(UIFont::boldSystemFontOfSize(13), UIColor::colorWithWhite_alpha(0.45, 1));
}
Ref<NSDictionary> messageAttributes(UIAlertControllerStyle style) {
    return attributes(UIFont::systemFontOfSize(13), style == UIAlertControllerStyleAlert
                                                        ? UIColor::blackColor()
                                                        : UIColor::colorWithWhite_alpha(0.45, 1));
}
Ref<NSDictionary> buttonAttributes(UIAlertAction *action, CGFloat size) {
    // Disabled is tested first, so a disabled destructive action is grey, not red. The bold font
    // depends on the cancel style alone and stays when the action is disabled.
    Ref<UIColor> color = !action->isEnabled() ? UIColor::colorWithWhite_alpha(0.6, 1)
                         : action->style() == UIAlertActionStyleDestructive
                             ? UIColor::colorWithRed_green_blue_alpha(1, 0.23, 0.19, 1)
                             : tint();
    Ref<UIFont> font = action->style() == UIAlertActionStyleCancel ? UIFont::boldSystemFontOfSize(size)
                                                                   : UIFont::systemFontOfSize(size);
    return attributes(font, color);
}

// A text's height with lines broken at the width; no more than a screen's
// worth of a long text is measured.
CGFloat textHeight(NSString *text, NSDictionary *attrs, CGFloat width) {
    if (!text || text->length() == 0) return 0;
    Ref<NSString> measured(text);
    constexpr size_t kShownBytes = 16384;
    if (std::string utf8 = text->utf8(); utf8.size() > kShownBytes) {
        // The cut must not split a character. If a three-byte one starts at 16383, byte 16384 is a
        // continuation byte, so end steps back to 16383 and the whole character is left out.
        size_t end = kShownBytes;
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        measured = NSString::fromUTF8(utf8.substr(0, end));
    }
    CGRect r = NSString_UIKit::boundingRectWithSize_options_attributes_context(
        measured, CGSize{width, 10000}, NSStringDrawingUsesLineFragmentOrigin, attrs, nullptr);
    // Rounded up, so that a fractional height doesn't clip the last line when the text is drawn in
    // a rectangle this tall.
    return std::ceil(r.size.height);
}
} // namespace

// The controller's view: the dimmed screen (a popover leaves it clear), the
// box with its texts and buttons, and a lifted touch on a button pressing its action.
class UIAlertControllerView : public UIView {
    // The class stands outside the unnamed namespace because UIAlertController's friend
    // declaration names a global class; inside it, the private Layout and layout() would be out of
    // reach.
    PAVO_OBJC_CLASS(UIAlertControllerView, UIView)
  public:
    UIAlertControllerView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIAlertControllerView> &) {}
    // Weak, because the controller owns this view and a strong reference back would keep both
    // alive. Drawing and touch handling lock it and do nothing once the controller is gone.
    Weak<UIAlertController> controller;

    void drawRect(CGRect) override {
        Ref<UIAlertController> c = controller.lock();
        if (!c) return;
        const bool alert = c->preferredStyle() == UIAlertControllerStyleAlert;
        if (c->modalPresentationStyle() != UIModalPresentationPopover) {
            UIColor::colorWithWhite_alpha(0, 0.4)->setFill();
            UIBezierPath::bezierPathWithRect(bounds())->fill();
        }
        UIAlertController::Layout l = c->layout(bounds().size);
        // This colour fills both the box and, on a sheet or popover, the separate cancel box.
        UIColor::colorWithWhite_alpha(0.97, 1)->setFill();
        UIBezierPath::bezierPathWithRoundedRect_cornerRadius(l.box, 13)->fill();
        if (l.cancelBox.size.width > 0)
            UIBezierPath::bezierPathWithRoundedRect_cornerRadius(l.cancelBox, 13)->fill();
        // y walks down the texts. The 4 points added after the title are the same 4 that layout()
        // counts in its head height; if they differed, the message would no longer fit the room
        // measured for it.
        CGFloat y = l.box.origin.y + kAlertPadding, width = l.box.size.width - 2 * kAlertPadding;
        if (Ref<NSString> t = c->title(); t && l.titleHeight > 0) {
            NSString_UIKit::drawInRect_withAttributes(
                t, CGRect{{l.box.origin.x + kAlertPadding, y}, {width, l.titleHeight}},
                titleAttributes(c->preferredStyle()));
            y += l.titleHeight + 4;
        }
        if (Ref<NSString> m = c->message(); m && l.messageHeight > 0)
            NSString_UIKit::drawInRect_withAttributes(
                m, CGRect{{l.box.origin.x + kAlertPadding, y}, {width, l.messageHeight}},
                messageAttributes(c->preferredStyle()));
        const auto &actions = c->actionList();
        for (size_t i = 0; i < actions.size(); ++i) {
            // Rectangles are stored by action index, not by row on screen, so number i belongs to
            // action i even when the cancel button has been moved.
            CGRect r = l.buttons[i];
            UIColor::colorWithWhite_alpha(0.8, 1)->setFill();
            // A line above every button but one that opens its own group.
            bool ownGroup = CGRectGetMinY(r) == CGRectGetMinY(l.cancelBox) && l.cancelBox.size.width > 0;
            // Without texts the first row starts at the box's top edge and gets no line there. The
            // width test on cancelBox matters because an absent one is all zero and its top would
            // read as 0.
            if (!ownGroup && CGRectGetMinY(r) > CGRectGetMinY(l.box))
                UIBezierPath::bezierPathWithRect(CGRect{r.origin, {r.size.width, 0.5}})->fill();
            // Of the buttons, just the right one of a side-by-side pair starts beyond the box's
            // left edge; it gets the upright line between the two.
            if (r.origin.x > l.box.origin.x)
                UIBezierPath::bezierPathWithRect(CGRect{r.origin, {0.5, r.size.height}})->fill();
            CGFloat size = alert ? 17 : 20, line = alert ? 22 : 26;
            NSString_UIKit::drawInRect_withAttributes(
                actions[i]->title() ? actions[i]->title() : NSString::string(),
                CGRect{{r.origin.x, r.origin.y + (r.size.height - line) / 2}, {r.size.width, line}},
                buttonAttributes(actions[i], size));
        }
    }

    // Touches stay with the alert: nothing under it gets them.
    void touchesBegan_withEvent(NSSet *, UIEvent *) override {}
    void touchesMoved_withEvent(NSSet *, UIEvent *) override {}
    void touchesCancelled_withEvent(NSSet *, UIEvent *) override {}
    void touchesEnded_withEvent(NSSet *touches, UIEvent *) override {
        Ref<UIAlertController> c = controller.lock();
        auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
        if (!c || !touch) return;
        // The rectangles from layout() are in this view's coordinates, so the touch has to be too.
        CGPoint p = touch->locationInView(this);
        UIAlertController::Layout l = c->layout(bounds().size);
        // Only the place where the touch is lifted counts, not where it began. A touch that ends
        // on the texts or the dimmed area presses nothing and leaves the controller up.
        for (size_t i = 0; i < l.buttons.size(); ++i)
            if (CGRectContainsPoint(l.buttons[i], p)) {
                c->pressAction(c->actionList()[i]);
                return;
            }
    }
};
PAVO_OBJC_REGISTER(UIAlertControllerView)

void UIAlertAction::registerClass(pavo::objc::ClassBuilder<UIAlertAction> &b) {
    b.readonlyProperty("title", &UIAlertAction::title)
        .readonlyProperty("style", &UIAlertAction::style)
        .property("enabled", &UIAlertAction::isEnabled, &UIAlertAction::setEnabled, "GisEnabled");
}

Ref<UIAlertAction> UIAlertAction::actionWithTitle_style_handler(NSString *title, UIAlertActionStyle style,
                                                                Handler handler) {
    Ref<UIAlertAction> a = UIAlertAction::alloc();
    a->title_ = title;
    a->style_ = style;
    // The handler may be empty; pressAction tests it before calling.
    a->handler_ = std::move(handler);
    return a;
}

void UIPopoverPresentationController::registerClass(
    pavo::objc::ClassBuilder<UIPopoverPresentationController> &b) {
    b.property("sourceView", &UIPopoverPresentationController::sourceView,
               &UIPopoverPresentationController::setSourceView, "W")
        .property("sourceRect", &UIPopoverPresentationController::sourceRect,
                  &UIPopoverPresentationController::setSourceRect);
}

void UIAlertController::registerClass(pavo::objc::ClassBuilder<UIAlertController> &b) {
    b.property("message", &UIAlertController::message, &UIAlertController::setMessage, "C")
        .readonlyProperty("preferredStyle", &UIAlertController::preferredStyle)
        .method("addAction:", &UIAlertController::addAction)
        .readonlyProperty("actions", &UIAlertController::actions)
        .readonlyProperty("popoverPresentationController", &UIAlertController::popoverPresentationController);
}

Ref<UIAlertController>
UIAlertController::alertControllerWithTitle_message_preferredStyle(NSString *title, NSString *message,
                                                                   UIAlertControllerStyle style) {
    return UIAlertController::alloc()->initWithTitle_message_preferredStyle(title, message, style);
}

Ref<UIAlertController> UIAlertController::initWithTitle_message_preferredStyle(NSString *title,
                                                                               NSString *message,
                                                                               UIAlertControllerStyle style) {
    setTitle(title);
    message_ = message;
    // An unknown value becomes an alert, so the code below has just two styles to tell apart.
    style_ = style == UIAlertControllerStyleActionSheet ? style : UIAlertControllerStyleAlert;
    // The presenter stays on screen under the dimming.
    setModalPresentationStyle(UIModalPresentationOverFullScreen);
    // An alert fades in over its dimming; an action sheet comes up from the bottom.
    if (style_ == UIAlertControllerStyleAlert) setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
    return Ref<UIAlertController>(this);
}

void UIAlertController::setMessage(NSString *message) {
    message_ = message;
    if (UIView *v = viewIfLoaded()) v->setNeedsDisplay();
}

void UIAlertController::addAction(UIAlertAction *action) {
    // Null is ignored. The same action added twice gets two buttons, as nothing looks for
    // duplicates.
    if (!action) return;
    actions_.emplace_back(action);
    if (UIView *v = viewIfLoaded()) v->setNeedsDisplay();
}

Ref<NSArray> UIAlertController::actions() const {
    // The caller gets a snapshot: actions added later don't appear in an array already handed out.
    std::vector<Ref<NSObject>> list(actions_.begin(), actions_.end());
    return NSArray::arrayWithVector(list);
}

Ref<UIPopoverPresentationController> UIAlertController::popoverPresentationController() {
    if (modalPresentationStyle() != UIModalPresentationPopover) return nullptr;
    // Made on the first request and kept, so the anchor a caller sets on it is the one layout()
    // reads later.
    if (!popover_) popover_ = UIPopoverPresentationController::alloc();
    return popover_;
}

void UIAlertController::loadView() {
    Ref<UIAlertControllerView> v = UIAlertControllerView::alloc();
    v->initWithFrame(CGRect{{0, 0}, {320, 480}});
    v->controller = this;
    v->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0));
    // The box's place depends on the view's size, so a change of bounds has to paint again rather
    // than stretch the old picture.
    v->setContentMode(UIViewContentModeRedraw);
    setView(v);
}

void UIAlertController::pressAction(UIAlertAction *action) {
    // One press per showing: a second tap during the dismissal does nothing.
    if (!action || !action->isEnabled() || pressed_ || !presentingViewController()) return;
    // Set before the dismissal starts, so that a second tap on its way is turned away. A
    // controller that isn't presented never gets here, and its handler doesn't run.
    pressed_ = true;
    Ref<UIAlertAction> pressed(action);
    // The completion holds the controller and the action, since the dismissal may let go of the
    // last other references to them before it runs.
    Ref<UIAlertController> keep(this);
    dismissViewControllerAnimated_completion(YES, [keep, pressed] {
        // Cleared before the handler runs, so a handler that presents this controller again finds
        // it ready for a press.
        keep->pressed_ = false;
        if (pressed->handler()) pressed->handler()(pressed.get());
    });
}

UIAlertController::Layout UIAlertController::layout(CGSize area) {
    Layout l;
    const bool alert = style_ == UIAlertControllerStyleAlert;
    const bool popover = modalPresentationStyle() == UIModalPresentationPopover;
    // An alert is 270 wide whatever the screen. A sheet takes the screen's width up to 414, less
    // both margins: 320 gives 304 and 768 gives 398. The outer max keeps the width of a tiny area
    // from going negative.
    CGFloat width = alert     ? kAlertWidth
                    : popover ? kPopoverWidth
                              : std::max<CGFloat>(0, std::min<CGFloat>(area.width, 414) - 2 * kSheetMargin);
    l.titleHeight = textHeight(title(), titleAttributes(style_), width - 2 * kAlertPadding);
    // The message gets what the screen leaves, so that the buttons stay reachable.
    const CGFloat rowHeight = alert ? kAlertButtonHeight : kSheetButtonHeight;
    // Signed, so that -1 can stand for no cancel action; indices are cast before they are compared
    // with it.
    ptrdiff_t cancel = -1;
    for (size_t i = 0; i < actions_.size(); ++i)
        if (actions_[i]->style() == UIAlertActionStyleCancel) {
            cancel = ptrdiff_t(i);
            break;
        }
    const bool sideBySide = alert && actions_.size() == 2;
    size_t rows = sideBySide ? 1 : actions_.size();
    CGFloat head = (l.titleHeight > 0 ? l.titleHeight + 4 : 0);
    // An alert in a 320 by 480 area with a title 21 high and two actions leaves 480 - 40 - 32 - 25
    // - 44 = 339 points for the message. With many buttons the room can be negative; the message
    // then gets height 0.
    CGFloat room = area.height - 2 * kAlertScreenMargin - 2 * kAlertPadding - head -
                   CGFloat(rows) * rowHeight - (cancel >= 0 && !alert ? kSheetMargin : 0);
    l.messageHeight = std::min(textHeight(message_, messageAttributes(style_), width - 2 * kAlertPadding),
                               std::max<CGFloat>(0, std::floor(room)));
    CGFloat textBlock = head + l.messageHeight;
    // With no text at all the padding goes too, and the first button starts at the box's top.
    CGFloat top = textBlock > 0 ? textBlock + 2 * kAlertPadding : 0;

    // Order of the rows: the cancel button left of two side by side, else last.
    std::vector<size_t> order;
    // For an alert with OK (0) and Cancel (1) the order is 1, 0: Cancel takes the left 135 points
    // and OK the right 135.
    if (sideBySide && cancel >= 0) order.push_back(size_t(cancel));
    for (size_t i = 0; i < actions_.size(); ++i)
        if (ptrdiff_t(i) != cancel) order.push_back(i);
    if (!sideBySide && cancel >= 0) order.push_back(size_t(cancel));

    const bool cancelApart = !alert && cancel >= 0;
    // The subtraction can't wrap: cancelApart means there is a cancel action and no shared row, so
    // rows is at least 1.
    size_t mainRows = cancelApart ? rows - 1 : rows;
    CGFloat boxHeight = top + CGFloat(mainRows) * rowHeight;
    CGFloat totalHeight = boxHeight + (cancelApart ? kSheetMargin + rowHeight : 0);
    CGPoint origin;
    if (alert) {
        origin = {std::floor((area.width - width) / 2), std::floor((area.height - boxHeight) / 2)};
    } else if (popover) {
        // Under the anchor, kept on screen; a popover without a view sits in the middle.
        CGRect anchor{{(area.width - 0) / 2, (area.height - totalHeight) / 2 - kSheetMargin}, {0, 0}};
        // The source view counts only when it is in a window and this controller's view is loaded,
        // as the conversion needs both. Otherwise the empty anchor above stays, placed so that the
        // whole popover is centred.
        if (popover_)
            if (Ref<UIView> source = popover_->sourceView(); source && source->window() && viewIfLoaded())
                anchor = source->convertRect_toView(popover_->sourceRect(), viewIfLoaded());
        origin = {CGRectGetMidX(anchor) - width / 2, CGRectGetMaxY(anchor) + kSheetMargin};
        // A 304-wide popover under an anchor centred at x = 10 would start at -142 and is moved to
        // 8. The upper bound is raised to the lower one on a narrow screen, because std::clamp is
        // undefined when its bounds are the wrong way round.
        origin.x = std::clamp<CGFloat>(origin.x, kSheetMargin,
                                       std::max(kSheetMargin, area.width - width - kSheetMargin));
        origin.y =
            std::clamp<CGFloat>(origin.y, kAlertScreenMargin,
                                std::max(kAlertScreenMargin, area.height - totalHeight - kAlertScreenMargin));
    } else {
        // A sheet in a 480-high area with one plain action, a cancel action and no texts is 57 + 8
        // + 57 = 122 high. Its box starts at 350 and its cancel box at 415, ending 8 above the
        // bottom.
        origin = {std::floor((area.width - width) / 2), area.height - kSheetMargin - totalHeight};
    }
    l.box = CGRect{origin, {width, boxHeight}};
    if (cancelApart)
        l.cancelBox = CGRect{{origin.x, origin.y + boxHeight + kSheetMargin}, {width, rowHeight}};

    // Made full size first, because the loop fills it in screen order but writes each rectangle at
    // its action's own index.
    l.buttons.assign(actions_.size(), CGRect{});
    // Counts the stacked buttons only; a cancel button in its own group doesn't use up a row of
    // the box.
    size_t row = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        size_t i = order[k];
        if (sideBySide)
            l.buttons[i] =
                CGRect{{origin.x + CGFloat(k) * width / 2, origin.y + top}, {width / 2, rowHeight}};
        else if (cancelApart && ptrdiff_t(i) == cancel)
            l.buttons[i] = l.cancelBox;
        else
            l.buttons[i] =
                CGRect{{origin.x, origin.y + top + CGFloat(row++) * rowHeight}, {width, rowHeight}};
    }
    return l;
}

CGRect UIAlertController::boxFrame() {
    // Worked out for the view's present size, so the answer changes when the view is resized.
    return layout(view()->bounds().size).box;
}

CGRect UIAlertController::actionFrameAtIndex(NSInteger index) {
    Layout l = layout(view()->bounds().size);
    if (index < 0 || size_t(index) >= l.buttons.size()) return CGRect{};
    return l.buttons[size_t(index)];
}
