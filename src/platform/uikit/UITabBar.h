// The bar of a tab bar controller: one item per tab, each an image over a
// title, the selected one in the tint colour and the others grey, with a
// badge (a red pill with white text) over an item's image when the item has
// a badge value. A tap selects an item and tells the delegate
// (`tabBar:didSelectItem:`), or the owning tab bar controller.
#pragma once

#include "platform/uikit/UIBarDrawing.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIView.h"

class UITabBarController;

enum UITabBarItemPositioning : NSInteger {
    UITabBarItemPositioningAutomatic = 0,
    UITabBarItemPositioningFill = 1,
    UITabBarItemPositioningCentered = 2,
};

class UITabBar : public UIView {
    PAVO_OBJC_CLASS(UITabBar, UIView)
  public:
    UITabBar() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITabBar> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    static constexpr CGFloat kHeight = 49;
    // The largest image an item shows, in points.
    static constexpr CGFloat kImageSize = 30;

    Ref<NSArray> items() const { return items_; }
    void setItems(NSArray *items) { setItems_animated(items, NO); }
    void setItems_animated(NSArray *items, BOOL animated);
    Ref<UITabBarItem> selectedItem() const { return selectedItem_; }
    void setSelectedItem(UITabBarItem *item);

    NSInteger barStyle() const { return barStyle_; }
    void setBarStyle(NSInteger style);
    BOOL isTranslucent() const { return translucent_; }
    void setTranslucent(BOOL translucent);
    Ref<UIColor> barTintColor() const { return barTintColor_; }
    void setBarTintColor(UIColor *color);
    Ref<UIColor> unselectedItemTintColor() const { return unselectedItemTintColor_; }
    void setUnselectedItemTintColor(UIColor *color);
    Ref<UIImage> backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(UIImage *image);
    Ref<UIImage> shadowImage() const { return shadowImage_; }
    void setShadowImage(UIImage *image);
    Ref<UIImage> selectionIndicatorImage() const { return selectionIndicatorImage_; }
    void setSelectionIndicatorImage(UIImage *image);
    NSInteger itemPositioning() const { return itemPositioning_; }
    void setItemPositioning(NSInteger positioning);
    CGFloat itemSpacing() const { return itemSpacing_; }
    void setItemSpacing(CGFloat spacing);
    CGFloat itemWidth() const { return itemWidth_; }
    void setItemWidth(CGFloat width);

    // Not retained.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }
    void setTabBarController(UITabBarController *controller);

    // The rectangle an item takes in the bar, and the item at a point (nil for none).
    CGRect rectForItemAtIndex(NSUInteger index) const;
    UITabBarItem *itemAtPoint(CGPoint point) const;

    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *, UIEvent *) override {}
    void touchesCancelled_withEvent(NSSet *, UIEvent *) override { pressed_ = nullptr; }
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                        NSDictionary *change, void *context) override;

  private:
    void observe(bool on);

    Ref<NSArray> items_;
    std::vector<Ref<UITabBarItem>> observed_;
    Ref<UITabBarItem> selectedItem_;
    NSInteger barStyle_ = UIBarStyleDefault;
    BOOL translucent_ = YES;
    Ref<UIColor> barTintColor_, unselectedItemTintColor_;
    Ref<UIImage> backgroundImage_, shadowImage_, selectionIndicatorImage_;
    NSInteger itemPositioning_ = UITabBarItemPositioningAutomatic;
    CGFloat itemSpacing_ = 0, itemWidth_ = 0;
    Weak<NSObject> delegate_;
    Weak<NSObject> controller_;       // the UITabBarController
    UITabBarItem *pressed_ = nullptr; // an item of items_, while a finger is down on it
};
