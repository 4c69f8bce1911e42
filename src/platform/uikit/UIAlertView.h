// The platform alert view: a title, a message and a row of buttons in a box
// over the screen, in a window of its own at the alert level.
//
// A shown alert keeps itself alive (the visible list holds it) until a button
// is tapped or it is dismissed; its window becomes the key window meanwhile
// and hands that back when it goes. A tap on a button dismisses the alert and
// then tells the delegate (held weakly, as on the platform) which button it
// was. Button indexes: the cancel button first when there is one, then the
// other buttons in order.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/Protocol.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

#include <vector>

class UIAlertView;

// By selector: alertView:clickedButtonAtIndex:, then alertView:didDismissWithButtonIndex:.
class UIAlertViewDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UIAlertViewDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
};

class UIAlertView : public NSObject {
    PAVO_OBJC_CLASS(UIAlertView, NSObject)
  public:
    UIAlertView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIAlertView> &b);

    Ref<UIAlertView> initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        NSString *title, NSString *message, NSObject *delegate, NSString *cancelButtonTitle,
        const std::vector<Ref<NSString>> &otherButtonTitles);

    Ref<NSString> title() const { return title_; }
    Ref<NSString> message() const { return message_; }
    // The part of the message the box lays out: at most as much as a screen shows.
    Ref<NSString> shownMessage() const { return shownMessage_; }
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }
    NSInteger addButtonWithTitle(NSString *title);
    NSInteger numberOfButtons() const { return NSInteger(buttons_.size()); }
    Ref<NSString> buttonTitleAtIndex(NSInteger index) const;
    // -1 without a cancel button.
    NSInteger cancelButtonIndex() const { return cancelIndex_; }

    void show();
    BOOL isVisible() const { return window_ != nullptr; }
    // Hides the alert and tells the delegate, as a tap on that button does.
    void dismissWithClickedButtonIndex_animated(NSInteger index, BOOL animated);

    // The window it is shown in, and a button's frame in that window's
    // coordinates (a zero rectangle for an index out of range).
    Ref<UIWindow> window() const { return window_; }
    CGRect buttonFrameAtIndex(NSInteger index) const;
    // The shown alerts, oldest first.
    static std::vector<Ref<UIAlertView>> visibleAlerts();

    // The box's size and its button rectangles in the box's own coordinates;
    // the message's height is what the screen leaves it.
    CGSize boxSize() const;
    std::vector<CGRect> buttonRects() const;
    CGFloat titleHeight() const;
    CGFloat messageHeight() const;

  private:
    Ref<NSString> title_, message_, shownMessage_;
    Weak<NSObject> delegate_;
    std::vector<Ref<NSString>> buttons_;
    NSInteger cancelIndex_ = -1;
    Ref<UIWindow> window_;
    Ref<UIView> box_;
    Weak<UIWindow> previousKey_;
};
