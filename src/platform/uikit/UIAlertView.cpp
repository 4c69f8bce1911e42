/*
 * Shows an alert in a window of its own above the others, with a dimming view that catches stray
 * touches and a box that draws the texts and buttons. show() sizes the box from the texts and
 * buttons present at that moment, notes the key window and puts the alert on a shared list that
 * keeps it alive. A touch lifted on a button dismisses the alert: the window is hidden, key status
 * is handed back, and then the delegate hears of the click and the dismissal, in that order.
 * Drawing and hit testing share the same button rectangles.
 */
#include "platform/uikit/UIAlertView.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER_PROTOCOL(UIAlertViewDelegate)
PAVO_OBJC_REGISTER(UIAlertView)

void UIAlertViewDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The type strings have to match what the dismissal sends: the alert and an NSInteger index.
    b.method(SEL("alertView:clickedButtonAtIndex:"), "v@:@q", false)
        .method(SEL("alertView:didDismissWithButtonIndex:"), "v@:@q", false);
}

namespace {
constexpr CGFloat kBoxWidth = 270, kPadding = 16, kButtonHeight = 44;
// Space the box keeps from the screen's top and bottom edges.
constexpr CGFloat kScreenMargin = 20;

std::vector<Ref<UIAlertView>> &visible() {
    // Strong references in the order of showing. They keep an alert alive while it is on screen
    // even if the code that showed it holds none.
    static std::vector<Ref<UIAlertView>> alerts; // main thread only
    return alerts;
}

Ref<NSDictionary> attributes(UIFont *font, NSTextAlignment alignment, UIColor *color) {
    Ref<NSMutableParagraphStyle> style = NSMutableParagraphStyle::withFields({});
    style->setAlignment(alignment);
    return NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({font, style.get(), color}),
        NSArray::arrayWithObjects(
            {NSFontAttributeName, NSParagraphStyleAttributeName, NSForegroundColorAttributeName}));
}

Ref<NSDictionary> titleAttributes() {
    return attributes(UIFont::boldSystemFontOfSize(17), NSTextAlignmentCenter, UIColor::blackColor());
}
Ref<NSDictionary> messageAttributes() {
    return attributes(UIFont::systemFontOfSize(13), NSTextAlignmentCenter, UIColor::blackColor());
}
Ref<NSDictionary> buttonAttributes() {
    return attributes(UIFont::systemFontOfSize(17), NSTextAlignmentCenter,
                      UIColor::colorWithRed_green_blue_alpha(0, 0.48, 1, 1));
}

// No more of a message than a screen could show is laid out: an error's call
// stack can run to megabytes, which text layout would take minutes over.
constexpr size_t kShownLines = 200, kShownBytes = 16384;

Ref<NSString> shown_part(NSString *message) {
    if (!message) return nullptr;
    std::string text = message->utf8();
    // The loop stops just past the 200th newline or at 16384 bytes, whichever comes first.
    size_t end = 0, lines = 0;
    while (end < text.size() && end < kShownBytes && lines < kShownLines)
        if (text[end++] == '\n') ++lines;
    // Nothing was cut, so the message itself goes back, without an ellipsis.
    if (end == text.size()) return Ref<NSString>(message);
    // Back to the start of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    // If a three-byte character starts at byte 16383, the loop above moves the cut from 16384 back
    // to 16383, so the character is dropped whole and the text stays valid UTF-8.
    return NSString::fromUTF8(text.substr(0, end) + "\u2026");
}

CGFloat textHeight(NSString *text, NSDictionary *attrs) {
    if (!text || text->length() == 0) return 0;
    // Lines break at the box's inner width.
    CGRect r = NSString_UIKit::boundingRectWithSize_options_attributes_context(
        text, CGSize{kBoxWidth - 2 * kPadding, 10000}, NSStringDrawingUsesLineFragmentOrigin, attrs, nullptr);
    // Rounded up, so that the last line isn't clipped in a rectangle of this height.
    return std::ceil(r.size.height);
}

// The box: draws the texts and the buttons, and turns a lifted touch on a
// button into that button's click.
class UIAlertBoxView : public UIView {
    PAVO_OBJC_CLASS(UIAlertBoxView, UIView)
  public:
    UIAlertBoxView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIAlertBoxView> &) {}
    // Weak, because the alert holds the box while it is shown; a strong reference back would form
    // a cycle.
    Weak<UIAlertView> alert;

    void drawRect(CGRect) override {
        Ref<UIAlertView> a = alert.lock();
        if (!a) return;
        CGRect b = bounds();
        UIColor::colorWithWhite_alpha(0.97, 1)->setFill();
        UIBezierPath::bezierPathWithRoundedRect_cornerRadius(b, 13)->fill();
        // The steps of y here follow the sum at the top of buttonRects(): padding, title, 4 points
        // if there is a title, message. Change both together, or the texts run into the buttons.
        CGFloat y = kPadding;
        if (Ref<NSString> t = a->title()) {
            NSString_UIKit::drawInRect_withAttributes(
                t, CGRect{{kPadding, y}, {b.size.width - 2 * kPadding, a->titleHeight()}}, titleAttributes());
            y += a->titleHeight() + 4;
        }
        if (Ref<NSString> m = a->shownMessage())
            NSString_UIKit::drawInRect_withAttributes(
                m, CGRect{{kPadding, y}, {b.size.width - 2 * kPadding, a->messageHeight()}},
                messageAttributes());
        // Fetched once for both loops, since each call measures the title and the message again.
        std::vector<CGRect> rects = a->buttonRects();
        UIColor::colorWithWhite_alpha(0.8, 1)->setFill();
        for (const CGRect &r : rects) {
            UIBezierPath::bezierPathWithRect(CGRect{r.origin, {r.size.width, 0.5}})->fill();
            // Buttons side by side are parted by a line too.
            if (r.origin.x > 0)
                UIBezierPath::bezierPathWithRect(CGRect{r.origin, {0.5, r.size.height}})->fill();
        }
        for (size_t i = 0; i < rects.size(); ++i) {
            CGRect r = rects[i];
            // A 22-point line in a 44-point row starts 11 points below the row's top, which
            // centres the title.
            CGFloat lineHeight = 22;
            NSString_UIKit::drawInRect_withAttributes(
                a->buttonTitleAtIndex(NSInteger(i)),
                CGRect{{r.origin.x, r.origin.y + (r.size.height - lineHeight) / 2},
                       {r.size.width, lineHeight}},
                buttonAttributes());
        }
    }

    // Touches on the box stay with the alert.
    void touchesBegan_withEvent(NSSet *, UIEvent *) override {}
    void touchesMoved_withEvent(NSSet *, UIEvent *) override {}
    void touchesCancelled_withEvent(NSSet *, UIEvent *) override {}
    void touchesEnded_withEvent(NSSet *touches, UIEvent *) override {
        // This strong reference lasts to the end of the method, so the alert outlives the
        // dismissal started below, which takes it off the shared list.
        Ref<UIAlertView> a = alert.lock();
        auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
        if (!a || !touch) return;
        CGPoint p = touch->locationInView(this);
        // CGRectContainsPoint leaves out the far edges, so with two buttons a touch at x = 135
        // belongs to the right one alone.
        std::vector<CGRect> rects = a->buttonRects();
        for (size_t i = 0; i < rects.size(); ++i)
            if (CGRectContainsPoint(rects[i], p)) {
                a->dismissWithClickedButtonIndex_animated(NSInteger(i), YES);
                return;
            }
    }
};
PAVO_OBJC_REGISTER(UIAlertBoxView)

// The dimmed screen behind the box: it takes every touch so nothing under the alert gets it.
class UIAlertDimmingView : public UIView {
    PAVO_OBJC_CLASS(UIAlertDimmingView, UIView)
  public:
    UIAlertDimmingView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIAlertDimmingView> &) {}
    void touchesBegan_withEvent(NSSet *, UIEvent *) override {}
    void touchesMoved_withEvent(NSSet *, UIEvent *) override {}
    void touchesEnded_withEvent(NSSet *, UIEvent *) override {}
    void touchesCancelled_withEvent(NSSet *, UIEvent *) override {}
};
PAVO_OBJC_REGISTER(UIAlertDimmingView)
} // namespace

void UIAlertView::registerClass(pavo::objc::ClassBuilder<UIAlertView> &b) {
    b.readonlyProperty("title", &UIAlertView::title)
        .readonlyProperty("message", &UIAlertView::message)
        .property("delegate", &UIAlertView::delegate, &UIAlertView::setDelegate, "W")
        .method("addButtonWithTitle:", &UIAlertView::addButtonWithTitle)
        .readonlyProperty("numberOfButtons", &UIAlertView::numberOfButtons)
        .method("buttonTitleAtIndex:", &UIAlertView::buttonTitleAtIndex)
        .readonlyProperty("cancelButtonIndex", &UIAlertView::cancelButtonIndex)
        .method("show", &UIAlertView::show)
        .readonlyProperty("visible", &UIAlertView::isVisible, "GisVisible")
        .method("dismissWithClickedButtonIndex:animated:",
                &UIAlertView::dismissWithClickedButtonIndex_animated);
}

Ref<UIAlertView> UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
    NSString *title, NSString *message, NSObject *delegate, NSString *cancelButtonTitle,
    const std::vector<Ref<NSString>> &otherButtonTitles) {
    title_ = title;
    message_ = message;
    // Cut once here and kept, so that measuring and drawing don't go through a huge message again
    // each time.
    shownMessage_ = shown_part(message);
    delegate_ = delegate;
    // The cancel button goes in before the others and so takes the first index. Without a cancel
    // title cancelIndex_ keeps its initial value.
    if (cancelButtonTitle) cancelIndex_ = addButtonWithTitle(cancelButtonTitle);
    for (const Ref<NSString> &t : otherButtonTitles)
        addButtonWithTitle(t);
    return Ref<UIAlertView>(this);
}

NSInteger UIAlertView::addButtonWithTitle(NSString *title) {
    // A null title becomes an empty string, so the button still counts and keeps its place in the
    // indices.
    buttons_.emplace_back(title ? Ref<NSString>(title) : NSString::string());
    if (box_) box_->setNeedsDisplay();
    return NSInteger(buttons_.size()) - 1;
}

Ref<NSString> UIAlertView::buttonTitleAtIndex(NSInteger index) const {
    if (index < 0 || size_t(index) >= buttons_.size()) return nullptr;
    return buttons_[size_t(index)];
}

CGFloat UIAlertView::titleHeight() const {
    return textHeight(title_, titleAttributes());
}

CGFloat UIAlertView::messageHeight() const {
    // A message taller than the screen leaves (an error's long call stack) is
    // cut, so that the buttons stay on screen and can be tapped.
    CGFloat rows = buttons_.size() == 2 ? 1 : CGFloat(buttons_.size());
    // On a screen 480 high, a title 21 high and three buttons leave 480 - 40 - 32 - 21 - 4 - 132 =
    // 251 points.
    CGFloat room = UIScreen::mainScreen()->bounds().size.height - 2 * kScreenMargin - 2 * kPadding -
                   titleHeight() - (title_ ? 4 : 0) - rows * kButtonHeight;
    // A long title or many buttons can make the room negative; the message then gets height 0
    // rather than a negative one.
    return std::min(textHeight(shownMessage_, messageAttributes()), std::max<CGFloat>(0, std::floor(room)));
}

std::vector<CGRect> UIAlertView::buttonRects() const {
    // Measured from the box's top, not the screen's. The 4-point gap depends on whether there is a
    // title, even an empty one, just as in drawing.
    CGFloat top = kPadding + titleHeight() + (title_ ? 4 : 0) + messageHeight() + kPadding;
    std::vector<CGRect> out;
    // Two buttons share one row; one or more than two stand one per row.
    if (buttons_.size() == 2) {
        // Each half is 135 points wide, in the order the buttons were added: a cancel button given
        // at initialisation is on the left.
        out.push_back(CGRect{{0, top}, {kBoxWidth / 2, kButtonHeight}});
        out.push_back(CGRect{{kBoxWidth / 2, top}, {kBoxWidth / 2, kButtonHeight}});
        return out;
    }
    for (size_t i = 0; i < buttons_.size(); ++i)
        out.push_back(CGRect{{0, top + CGFloat(i) * kButtonHeight}, {kBoxWidth, kButtonHeight}});
    return out;
}

CGSize UIAlertView::boxSize() const {
    // The last button's lower edge is the box's lower edge, with no padding under it. Two buttons,
    // a title 21 high and a message 16 high give 16 + 21 + 4 + 16 + 16 + 44 = 117.
    std::vector<CGRect> rects = buttonRects();
    CGFloat bottom =
        rects.empty() ? kPadding + titleHeight() + messageHeight() + kPadding : CGRectGetMaxY(rects.back());
    return CGSize{kBoxWidth, bottom};
}

CGRect UIAlertView::buttonFrameAtIndex(NSInteger index) const {
    std::vector<CGRect> rects = buttonRects();
    // The box exists only while the alert is shown, so before and after that the answer is a zero
    // rectangle, as for an index out of range.
    if (!box_ || index < 0 || size_t(index) >= rects.size()) return CGRect{};
    CGRect r = rects[size_t(index)];
    CGPoint origin = box_->frame().origin;
    // The box is a direct subview of the window, so adding its origin turns box coordinates into
    // window coordinates.
    return CGRect{{r.origin.x + origin.x, r.origin.y + origin.y}, r.size};
}

void UIAlertView::show() {
    // Showing an alert that is already up does nothing; a second window would lose track of the
    // first.
    if (window_) return;
    CGRect screen = UIScreen::mainScreen()->bounds();
    window_ = UIWindow::alloc();
    window_->initWithFrame(screen);
    window_->setWindowLevel(UIWindowLevelAlert);
    Ref<UIView> dim = UIAlertDimmingView::alloc()->initWithFrame(screen);
    dim->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0.4));
    window_->addSubview(dim);
    CGSize size = boxSize();
    Ref<UIAlertBoxView> box = UIAlertBoxView::alloc();
    box->initWithFrame(
        CGRect{{(screen.size.width - size.width) / 2, (screen.size.height - size.height) / 2}, size});
    box->alert = this;
    box->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0));
    box_ = box;
    window_->addSubview(box_);
    // Read before makeKeyAndVisible, which makes the alert's own window the key one; afterwards
    // there would be nothing to go back to.
    previousKey_ = UIWindow::keyWindow();
    visible().emplace_back(this);
    window_->makeKeyAndVisible();
}

void UIAlertView::dismissWithClickedButtonIndex_animated(NSInteger index, BOOL) {
    // Taking the alert off the shared list can drop the last reference to it, and the code below
    // still uses its fields.
    Ref<UIAlertView> keep(this);
    if (window_) {
        // The local reference keeps the window alive for the key window checks and for the
        // comparison with other alerts' previous windows. The animated flag has no effect: the
        // window is hidden at once.
        Ref<UIWindow> window = std::move(window_);
        window->setHidden(YES);
        // Key status goes back only if this window still has it. When a later alert holds it, that
        // alert keeps it.
        if (Ref<UIWindow> previous = previousKey_.lock(); previous && window->isKeyWindow())
            previous->makeKeyWindow();
        box_ = nullptr;
        // Say alert A was shown over the app's window, and B over A. If A goes first, B's previous
        // window changes from A's to the app's, so dismissing B still returns to a window on
        // screen.
        auto &list = visible();
        list.erase(std::remove(list.begin(), list.end(), keep), list.end());
        // An alert shown over this one hands the key window on to what this one would have.
        for (const Ref<UIAlertView> &other : list)
            if (other->previousKey_.lock() == window) other->previousKey_ = previousKey_;
    }
    // Held strongly through both messages, because the first may release the delegate's last other
    // reference. The alert is off the list by now, so the delegate can show another one from here.
    Ref<NSObject> delegate = delegate_.lock();
    if (!delegate) return;
    Ref<NSObject> self(this);
    // Both methods are optional, so each is sent only to a delegate that implements it.
    if (delegate->respondsToSelector(SEL("alertView:clickedButtonAtIndex:")))
        pavo::objc::send(delegate.get(), SEL("alertView:clickedButtonAtIndex:"), self.get(), index);
    if (delegate->respondsToSelector(SEL("alertView:didDismissWithButtonIndex:")))
        pavo::objc::send(delegate.get(), SEL("alertView:didDismissWithButtonIndex:"), self.get(), index);
}

std::vector<Ref<UIAlertView>> UIAlertView::visibleAlerts() {
    // Returns a copy, so a caller can dismiss alerts while going through it without disturbing its
    // own loop.
    return visible();
}
