// The platform's alert controller: a title, a message and its actions, shown
// by presenting it from another controller, either as an alert (a box in the
// middle of the dimmed screen) or as an action sheet (a column of buttons at
// the bottom; on a tablet a popover at an anchor the caller names).
//
// A tap on an action's button dismisses the controller; the action's handler
// runs once the dismissal has ended. Actions keep the order they were added
// in; only the drawing moves a cancel action (left of two side by side, else
// last, in a group of its own on a sheet).
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/uikit/UIViewController.h"

#include <functional>
#include <vector>

enum UIAlertControllerStyle : NSInteger {
    UIAlertControllerStyleActionSheet = 0,
    UIAlertControllerStyleAlert = 1,
};

enum UIAlertActionStyle : NSInteger {
    UIAlertActionStyleDefault = 0,
    UIAlertActionStyleCancel = 1,
    UIAlertActionStyleDestructive = 2,
};

class UIAlertAction : public NSObject {
    PAVO_OBJC_CLASS(UIAlertAction, NSObject)
  public:
    using Handler = std::function<void(UIAlertAction *)>;
    UIAlertAction() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIAlertAction> &b);
    static Ref<UIAlertAction> actionWithTitle_style_handler(NSString *title, UIAlertActionStyle style,
                                                            Handler handler);

    Ref<NSString> title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    BOOL isEnabled() const { return enabled_; }
    void setEnabled(BOOL enabled) { enabled_ = enabled; }
    const Handler &handler() const { return handler_; }

  private:
    Ref<NSString> title_;
    UIAlertActionStyle style_ = UIAlertActionStyleDefault;
    BOOL enabled_ = YES;
    Handler handler_;
};

// Where a popover points: a view and a rectangle in its coordinates.
class UIPopoverPresentationController : public NSObject {
    PAVO_OBJC_CLASS(UIPopoverPresentationController, NSObject)
  public:
    UIPopoverPresentationController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPopoverPresentationController> &b);
    // Not retained, as on the platform.
    Ref<UIView> sourceView() const { return sourceView_.lock(); }
    void setSourceView(UIView *view) { sourceView_ = view; }
    CGRect sourceRect() const { return sourceRect_; }
    void setSourceRect(CGRect rect) { sourceRect_ = rect; }

  private:
    Weak<UIView> sourceView_;
    CGRect sourceRect_{};
};

inline constexpr UIModalPresentationStyle UIModalPresentationPopover = UIModalPresentationStyle(7);

class UIAlertController : public UIViewController {
    PAVO_OBJC_CLASS(UIAlertController, UIViewController)
  public:
    UIAlertController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIAlertController> &b);
    // An empty title or message draws nothing.
    static Ref<UIAlertController>
    alertControllerWithTitle_message_preferredStyle(NSString *title, NSString *message,
                                                    UIAlertControllerStyle style);
    // The same on a controller of a subclass.
    Ref<UIAlertController> initWithTitle_message_preferredStyle(NSString *title, NSString *message,
                                                                UIAlertControllerStyle style);

    Ref<NSString> title() const { return UIViewController::title(); }
    Ref<NSString> message() const { return message_; }
    void setMessage(NSString *message);
    UIAlertControllerStyle preferredStyle() const { return style_; }

    // Only the first cancel action is drawn apart; later ones stand with the others.
    void addAction(UIAlertAction *action);
    Ref<NSArray> actions() const;
    const std::vector<Ref<UIAlertAction>> &actionList() const { return actions_; }

    // The popover's anchor while the presentation style is the popover, else nil.
    Ref<UIPopoverPresentationController> popoverPresentationController();

    // Dismisses the controller as a tap on that action's button does; the
    // handler runs when the dismissal has ended.
    void pressAction(UIAlertAction *action);

    // Layout, in the controller's view: the box (a sheet's main group), and
    // each action's button in the order of actionList (zero for one unknown).
    CGRect boxFrame();
    CGRect actionFrameAtIndex(NSInteger index);

    void loadView() override;

  private:
    friend class UIAlertControllerView;
    struct Layout {
        CGRect box{}, cancelBox{};
        CGFloat titleHeight = 0, messageHeight = 0;
        std::vector<CGRect> buttons; // in the view's coordinates, by action index
    };
    Layout layout(CGSize area);

    Ref<NSString> message_;
    UIAlertControllerStyle style_ = UIAlertControllerStyleAlert;
    std::vector<Ref<UIAlertAction>> actions_;
    Ref<UIPopoverPresentationController> popover_;
    bool pressed_ = false;
};
