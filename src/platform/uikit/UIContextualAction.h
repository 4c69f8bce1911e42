// The buttons a row reveals when it is swiped: a contextual action (style,
// title, colour, image, and the handler that a tap on its button runs) and
// the configuration that lists them for one edge of a row. The handler gets
// a completion to call with whether the action was performed; the table
// closes the row when it is called.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

#include <functional>

enum UIContextualActionStyle : NSInteger {
    UIContextualActionStyleNormal = 0,
    UIContextualActionStyleDestructive = 1,
};

class UIContextualAction : public NSObject {
    PAVO_OBJC_CLASS(UIContextualAction, NSObject)
  public:
    using Completion = std::function<void(BOOL performed)>;
    using Handler =
        std::function<void(UIContextualAction *action, UIView *sourceView, Completion completion)>;

    UIContextualAction() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIContextualAction> &b);

    static Ref<UIContextualAction> contextualActionWithStyle_title_handler(UIContextualActionStyle style,
                                                                           NSString *title, Handler handler);
    UIContextualActionStyle style() const { return style_; }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *title) { title_ = title; }
    // Red for destructive actions, grey for normal ones unless set.
    Ref<UIColor> backgroundColor() const;
    void setBackgroundColor(UIColor *color) { backgroundColor_ = color; }
    Ref<UIImage> image() const { return image_; }
    void setImage(UIImage *image) { image_ = image; }
    // What a tap on its button does.
    void perform(UIView *sourceView, Completion completion);

    static Ref<UIColor> defaultColorForStyle(UIContextualActionStyle style);

  private:
    UIContextualActionStyle style_ = UIContextualActionStyleNormal;
    Ref<NSString> title_;
    Ref<UIColor> backgroundColor_;
    Ref<UIImage> image_;
    Handler handler_;
};

class UISwipeActionsConfiguration : public NSObject {
    PAVO_OBJC_CLASS(UISwipeActionsConfiguration, NSObject)
  public:
    UISwipeActionsConfiguration() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISwipeActionsConfiguration> &b);

    // The actions in order from the row's edge inwards.
    static Ref<UISwipeActionsConfiguration> configurationWithActions(NSArray *actions);
    Ref<NSArray> actions() const { return actions_; }
    BOOL performsFirstActionWithFullSwipe() const { return fullSwipe_; }
    void setPerformsFirstActionWithFullSwipe(BOOL performs) { fullSwipe_ = performs; }

  private:
    Ref<NSArray> actions_;
    BOOL fullSwipe_ = YES;
};
