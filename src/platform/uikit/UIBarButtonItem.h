// A button in a bar (navigation bar, toolbar): a system item, a title, an
// image or a custom view, with a target and an action sent when it is
// tapped. The bars lay items out and draw them; the item knows its size and
// how it looks.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

enum UIBarButtonItemStyle : NSInteger {
    UIBarButtonItemStylePlain = 0,
    UIBarButtonItemStyleBordered = 1,
    UIBarButtonItemStyleDone = 2,
};

enum UIBarButtonSystemItem : NSInteger {
    UIBarButtonSystemItemDone = 0,
    UIBarButtonSystemItemCancel = 1,
    UIBarButtonSystemItemEdit = 2,
    UIBarButtonSystemItemSave = 3,
    UIBarButtonSystemItemAdd = 4,
    UIBarButtonSystemItemFlexibleSpace = 5,
    UIBarButtonSystemItemFixedSpace = 6,
    UIBarButtonSystemItemCompose = 7,
    UIBarButtonSystemItemReply = 8,
    UIBarButtonSystemItemAction = 9,
    UIBarButtonSystemItemOrganize = 10,
    UIBarButtonSystemItemBookmarks = 11,
    UIBarButtonSystemItemSearch = 12,
    UIBarButtonSystemItemRefresh = 13,
    UIBarButtonSystemItemStop = 14,
    UIBarButtonSystemItemCamera = 15,
    UIBarButtonSystemItemTrash = 16,
    UIBarButtonSystemItemPlay = 17,
    UIBarButtonSystemItemPause = 18,
    UIBarButtonSystemItemRewind = 19,
    UIBarButtonSystemItemFastForward = 20,
    UIBarButtonSystemItemUndo = 21,
    UIBarButtonSystemItemRedo = 22,
};

class UIBarButtonItem : public NSObject {
    PAVO_OBJC_CLASS(UIBarButtonItem, NSObject)
  public:
    UIBarButtonItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIBarButtonItem> &b);

    Ref<UIBarButtonItem> initWithTitle_style_target_action(NSString *title, NSInteger style, NSObject *target,
                                                           SEL action);
    Ref<UIBarButtonItem> initWithImage_style_target_action(UIImage *image, NSInteger style, NSObject *target,
                                                           SEL action);
    // An unknown system item number raises NSInvalidArgumentException, as on the platform.
    Ref<UIBarButtonItem> initWithBarButtonSystemItem_target_action(NSInteger systemItem, NSObject *target,
                                                                   SEL action);
    Ref<UIBarButtonItem> initWithCustomView(UIView *view);

    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *title) { changeValue("title", title_, Ref<NSString>(title)); }
    Ref<UIImage> image() const { return image_; }
    void setImage(UIImage *image) { changeValue("image", image_, Ref<UIImage>(image)); }
    NSInteger style() const { return style_; }
    void setStyle(NSInteger style) { style_ = style; }
    // -1 for an item that is no system item.
    NSInteger systemItem() const { return systemItem_; }
    virtual void setSystemItem(NSInteger item) { systemItem_ = item; }
    CGFloat width() const { return width_; }
    void setWidth(CGFloat width) { width_ = width; }
    Ref<UIView> customView() const { return customView_; }
    void setCustomView(UIView *view) { customView_ = view; }
    Ref<UIColor> tintColor() const { return tintColor_; }
    void setTintColor(UIColor *color) { tintColor_ = color; }
    BOOL isEnabled() const { return enabled_; }
    void setEnabled(BOOL enabled) { enabled_ = enabled; }
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    // Not retained, as on the platform.
    Ref<NSObject> target() const { return target_.lock(); }
    void setTarget(NSObject *target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }

    // What a tap does: the action to the target, with the item as sender
    // (nothing when disabled or without both).
    void sendAction();

    bool isSpace() const {
        return systemItem_ == UIBarButtonSystemItemFlexibleSpace ||
               systemItem_ == UIBarButtonSystemItemFixedSpace;
    }
    // The text a system item shows ("Done", "+" ...), or the title.
    Ref<NSString> shownTitle() const;
    // The size the item takes in a bar of that height (a fixed width wins).
    CGSize sizeInBar(CGFloat barHeight) const;
    // Draws the item (not a custom view, which the bar holds as a subview).
    void drawInRect(CGRect rect, UIColor *tint) const;

  private:
    Ref<NSString> title_;
    Ref<UIImage> image_;
    Ref<UIView> customView_;
    Ref<UIColor> tintColor_;
    NSInteger style_ = UIBarButtonItemStylePlain;
    NSInteger systemItem_ = -1;
    NSInteger tag_ = 0;
    CGFloat width_ = 0;
    BOOL enabled_ = YES;
    Weak<NSObject> target_;
    SEL action_;
};
