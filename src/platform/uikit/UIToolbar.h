// A bar of bar button items along an edge (usually the bottom): flexible
// spaces share the room between items, custom views are held as subviews,
// and a tap sends the item's action.
#pragma once

#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIBarDrawing.h"
#include "platform/uikit/UINavigationBar.h"

#include <map>

enum UIBarPosition : NSInteger {
    UIBarPositionAny = 0,
    UIBarPositionBottom = 1,
    UIBarPositionTop = 2,
};

class UIToolbar : public UIView {
    PAVO_OBJC_CLASS(UIToolbar, UIView)
  public:
    UIToolbar() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIToolbar> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    Ref<NSArray> items() const { return items_; }
    virtual void setItems(NSArray *items) { setItems_animated(items, NO); }
    void setItems_animated(NSArray *items, BOOL animated);
    NSInteger barStyle() const { return barStyle_; }
    void setBarStyle(NSInteger style);
    BOOL isTranslucent() const { return translucent_; }
    void setTranslucent(BOOL translucent);
    Ref<UIColor> barTintColor() const { return barTintColor_; }
    void setBarTintColor(UIColor *color);
    Ref<UIImage> backgroundImageForToolbarPosition_barMetrics(NSInteger position, NSInteger metrics) const;
    void setBackgroundImage_forToolbarPosition_barMetrics(UIImage *image, NSInteger position,
                                                          NSInteger metrics);

    // The item at a point in bounds, or nil.
    UIBarButtonItem *itemAtPoint(CGPoint point) const;

    void drawRect(CGRect rect) override;
    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *, UIEvent *) override {}
    void touchesCancelled_withEvent(NSSet *, UIEvent *) override { pressed_ = nullptr; }

  private:
    std::vector<pavo::uikit::bars::PlacedItem> row() const;

    Ref<NSArray> items_;
    NSInteger barStyle_ = UIBarStyleDefault;
    BOOL translucent_ = YES;
    Ref<UIColor> barTintColor_;
    std::map<std::pair<NSInteger, NSInteger>, Ref<UIImage>> backgrounds_;
    UIBarButtonItem *pressed_ = nullptr; // an item of items_, while a finger is down on it
};
