// What a navigation bar shows for a controller (UINavigationItem), and what
// a tab bar shows for it (UITabBarItem). The bar button items are kept as
// the objects given; the bars that draw them arrive with the containers.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIView.h"

class UIImage;

enum UINavigationItemLargeTitleDisplayMode : NSInteger {
    UINavigationItemLargeTitleDisplayModeAutomatic = 0,
    UINavigationItemLargeTitleDisplayModeAlways = 1,
    UINavigationItemLargeTitleDisplayModeNever = 2,
};

class UINavigationItem : public NSObject {
    PAVO_OBJC_CLASS(UINavigationItem, NSObject)
  public:
    UINavigationItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<UINavigationItem> &b);
    Ref<UINavigationItem> initWithTitle(NSString *title);

    Ref<NSString> title() const { return title_; }
    virtual void setTitle(NSString *title) { changeValue("title", title_, Ref<NSString>(title)); }
    Ref<UIView> titleView() const { return titleView_; }
    void setTitleView(UIView *view) { changeValue("titleView", titleView_, Ref<UIView>(view)); }
    Ref<NSString> prompt() const { return prompt_; }
    void setPrompt(NSString *prompt) { prompt_ = prompt; }
    BOOL hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(BOOL hides) { hidesBackButton_ = hides; }
    UINavigationItemLargeTitleDisplayMode largeTitleDisplayMode() const { return largeTitleDisplayMode_; }
    void setLargeTitleDisplayMode(UINavigationItemLargeTitleDisplayMode mode) {
        largeTitleDisplayMode_ = mode;
    }
    Ref<NSArray> leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(NSArray *items) { left_ = items; }
    Ref<NSArray> rightBarButtonItems() const { return right_; }
    virtual void setRightBarButtonItems(NSArray *items) { right_ = items; }
    virtual void setRightBarButtonItems_animated(NSArray *items, BOOL) { setRightBarButtonItems(items); }
    Ref<NSObject> rightBarButtonItem() const;
    virtual void setRightBarButtonItem(NSObject *item);
    Ref<NSObject> backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(NSObject *item) { back_ = item; }
    // The title the back button shows for this item, or nil (the title then).
    Ref<NSString> backButtonTitle() const { return backButtonTitle_; }
    void setBackButtonTitle(NSString *title) { backButtonTitle_ = title; }

  private:
    Ref<NSString> title_, prompt_, backButtonTitle_;
    Ref<UIView> titleView_;
    Ref<NSArray> left_, right_;
    Ref<NSObject> back_;
    BOOL hidesBackButton_ = NO;
    UINavigationItemLargeTitleDisplayMode largeTitleDisplayMode_ =
        UINavigationItemLargeTitleDisplayModeAutomatic;
};

class UITabBarItem : public NSObject {
    PAVO_OBJC_CLASS(UITabBarItem, NSObject)
  public:
    UITabBarItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITabBarItem> &b);
    Ref<UITabBarItem> initWithTitle_image_tag(NSString *title, UIImage *image, NSInteger tag);
    // One of the platform's system items (0 more ... 11 most viewed), which
    // carries its own title; another number raises NSInvalidArgumentException.
    Ref<UITabBarItem> initWithTabBarSystemItem_tag(NSInteger systemItem, NSInteger tag);

    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *title) { changeValue("title", title_, Ref<NSString>(title)); }
    Ref<UIImage> image() const;
    void setImage(UIImage *image);
    // The bundle image's name the item was given, kept for an image that the bundle lacks.
    Ref<NSString> imageName() const { return imageName_; }
    void setImageName(NSString *name);
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    // The image shown while selected; nil: the image.
    Ref<UIImage> selectedImage() const;
    void setSelectedImage(UIImage *image);
    // The text of the badge over the item's image; nil shows none.
    Ref<NSString> badgeValue() const { return badgeValue_; }
    virtual void setBadgeValue(NSString *value) {
        changeValue("badgeValue", badgeValue_, Ref<NSString>(value));
    }
    // Nil: the platform's red.
    Ref<UIColor> badgeColor() const { return badgeColor_; }
    void setBadgeColor(UIColor *color) { changeValue("badgeColor", badgeColor_, Ref<UIColor>(color)); }
    BOOL isEnabled() const { return enabled_; }
    void setEnabled(BOOL enabled) { changeValue("enabled", enabled_, enabled); }
    // -1 for an item that is no system item.
    NSInteger systemItem() const { return systemItem_; }

  private:
    Ref<NSString> title_, imageName_, badgeValue_;
    Ref<NSObject> image_, selectedImage_;
    Ref<UIColor> badgeColor_;
    NSInteger tag_ = 0;
    NSInteger systemItem_ = -1;
    BOOL enabled_ = YES;
};
