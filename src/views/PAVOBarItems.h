// The script-facing bar items and bars: PAVOBarButtonItem (a bar button
// item made from the project's system item, title, image, style and width,
// firing "Action" when tapped), PAVOTabBarItem (a window's tab-bar item, a
// system item or a title with a project image kept within 30 points),
// PAVOToolbar (a toolbar whose custom-view items are wrapped in bar button
// items) and PAVOProgressView (the progress colour follows the tint unless
// one of its own is given).
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UIToolbar.h"

#include <mutex>

class PAVOBarButtonItem : public UIBarButtonItem, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOBarButtonItem, UIBarButtonItem)
  public:
    PAVOBarButtonItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOBarButtonItem> &b);
    static SEL classInitSelector() {
        return SEL("initWithBarButtonSystemItem:title:imageObjectID:style:width:");
    }
    static Ref<NSArray> classInitArgsProperties();
    static Ref<NSMutableDictionary> defaultProperties();
    // Each argument may be the null object, which counts as none.
    Ref<PAVOBarButtonItem> initWithBarButtonSystemItem_title_imageObjectID_style_width(
        NSObject *systemItem, NSObject *title, NSObject *imageObjectID, NSObject *style, NSObject *width);
    // Fires "Action".
    void actionEvent(NSObject *sender);
    // -1, the editor's "none", is ignored.
    void setSystemItem(NSInteger item) override {
        if (item != -1) UIBarButtonItem::setSystemItem(item);
    }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    Ref<NSObject> valueForUndefinedKey(NSString *) override { return nullptr; }
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    mutable std::mutex lock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};

class PAVOTabBarItem : public UITabBarItem, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOTabBarItem, UITabBarItem)
  public:
    PAVOTabBarItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTabBarItem> &b);
    static SEL classInitSelector() { return SEL("initWithTabBarSystemItem:title:imageObjectID:tag:"); }
    static Ref<NSArray> classInitArgsProperties();
    Ref<PAVOTabBarItem> initWithTabBarSystemItem_title_imageObjectID_tag(NSObject *systemItem,
                                                                         NSObject *title,
                                                                         NSObject *imageObjectID,
                                                                         NSObject *tag);
    // An image larger than 30 points either way, scaled to fit 30 by 30.
    static Ref<UIImage> resizedImageIfNeeded(UIImage *image);
    // "" removes the badge.
    void setBadgeValue(NSString *value) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    Ref<NSObject> valueForUndefinedKey(NSString *) override { return nullptr; }
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    mutable std::mutex lock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};

class PAVOToolbar : public UIToolbar, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOToolbar, UIToolbar)
  public:
    PAVOToolbar() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOToolbar> &b);
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();
    // Bar button items as they are, custom views wrapped in one; anything else is skipped.
    void setItems(NSArray *items) override;
    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    mutable std::mutex lock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSObject> fakeTintColor_;
};

class PAVOProgressView : public UIProgressView, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOProgressView, UIProgressView)
  public:
    PAVOProgressView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOProgressView> &b);
    static Ref<NSMutableDictionary> defaultProperties();
    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);
    Ref<NSObject> fakeProgressTintColor() const { return fakeProgressTintColor_; }
    void setFakeProgressTintColor(NSObject *value);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    mutable std::mutex lock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSObject> fakeTintColor_, fakeProgressTintColor_;
};
