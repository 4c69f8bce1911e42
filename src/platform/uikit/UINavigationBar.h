// The bar at the top of a navigation controller: a stack of navigation items
// whose top one it shows (its title or title view, its left and right bar
// button items) with a back button naming the item below. It draws itself
// (background, hairline, title, items) and turns taps into the items'
// actions and, on the back button, into a pop: through its navigation
// controller when it has one, else on its own stack after asking its delegate
// (`navigationBar:shouldPopItem:`).
//
// The bar's frame covers the status area above it too (`contentTop`), so its
// background runs up to the screen's edge; items sit in the 44 points below.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/uikit/UIBarDrawing.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIView.h"

#include <map>
#include <vector>

class UINavigationController;

enum UIBarStyle : NSInteger {
    UIBarStyleDefault = 0,
    UIBarStyleBlack = 1,
};

enum UIBarMetrics : NSInteger {
    UIBarMetricsDefault = 0,
    UIBarMetricsCompact = 1,
};

// The look of a bar in one situation: its background colour (nil: the
// bar's own) and its title attributes.
class UINavigationBarAppearance : public NSObject {
    PAVO_OBJC_CLASS(UINavigationBarAppearance, NSObject)
  public:
    UINavigationBarAppearance() = default;
    static void registerClass(pavo::objc::ClassBuilder<UINavigationBarAppearance> &b);
    Ref<UIColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(UIColor *color) { backgroundColor_ = color; }
    Ref<NSDictionary> titleTextAttributes() const { return titleTextAttributes_; }
    void setTitleTextAttributes(NSDictionary *attributes) { titleTextAttributes_ = attributes; }
    Ref<NSDictionary> largeTitleTextAttributes() const { return largeTitleTextAttributes_; }
    void setLargeTitleTextAttributes(NSDictionary *attributes) { largeTitleTextAttributes_ = attributes; }

  private:
    Ref<UIColor> backgroundColor_;
    Ref<NSDictionary> titleTextAttributes_, largeTitleTextAttributes_;
};

class UINavigationBar : public UIView {
    PAVO_OBJC_CLASS(UINavigationBar, UIView)
  public:
    UINavigationBar() = default;
    static void registerClass(pavo::objc::ClassBuilder<UINavigationBar> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    static constexpr CGFloat kHeight = 44;

    // --- Items
    Ref<NSArray> items() const;
    void setItems(NSArray *items) { setItems_animated(items, NO); }
    void setItems_animated(NSArray *items, BOOL animated);
    void pushNavigationItem_animated(UINavigationItem *item, BOOL animated);
    // Pops without asking the delegate; nil when only one item is left.
    Ref<UINavigationItem> popNavigationItemAnimated(BOOL animated);
    Ref<UINavigationItem> topItem() const;
    Ref<UINavigationItem> backItem() const;

    // --- Appearance
    NSInteger barStyle() const { return barStyle_; }
    void setBarStyle(NSInteger style);
    BOOL isTranslucent() const { return translucent_; }
    void setTranslucent(BOOL translucent);
    Ref<UIColor> barTintColor() const { return barTintColor_; }
    void setBarTintColor(UIColor *color);
    // Text attributes of the title (font, colour); nil: bold 17 points.
    Ref<NSDictionary> titleTextAttributes() const { return titleTextAttributes_; }
    void setTitleTextAttributes(NSDictionary *attributes);
    Ref<NSDictionary> largeTitleTextAttributes() const { return largeTitleTextAttributes_; }
    void setLargeTitleTextAttributes(NSDictionary *attributes) { largeTitleTextAttributes_ = attributes; }
    // Kept and answered; this bar shows every title in the compact form.
    BOOL prefersLargeTitles() const { return prefersLargeTitles_; }
    void setPrefersLargeTitles(BOOL prefers) { prefersLargeTitles_ = prefers; }
    Ref<UIImage> shadowImage() const { return shadowImage_; }
    void setShadowImage(UIImage *image);
    Ref<UIImage> backgroundImageForBarMetrics(NSInteger metrics) const;
    void setBackgroundImage_forBarMetrics(UIImage *image, NSInteger metrics);

    // The looks by situation. A bar that shows large titles is at its
    // scroll edge here (nothing scrolls under it): it takes the scroll-edge
    // look, and without one, once a standard look is set, the standard look
    // over a clear background. A bar with no standard look draws as before.
    Ref<UINavigationBarAppearance> standardAppearance() const { return standardAppearance_; }
    void setStandardAppearance(UINavigationBarAppearance *appearance);
    Ref<UINavigationBarAppearance> compactAppearance() const { return compactAppearance_; }
    void setCompactAppearance(UINavigationBarAppearance *appearance);
    Ref<UINavigationBarAppearance> scrollEdgeAppearance() const { return scrollEdgeAppearance_; }
    void setScrollEdgeAppearance(UINavigationBarAppearance *appearance);

    // Not retained.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    // The status area the frame covers above the items.
    CGFloat contentTop() const { return contentTop_; }
    void setContentTop(CGFloat top);
    // Set by the navigation controller that owns the bar.
    void setNavigationController(UINavigationController *controller);

    // What the bar shows now, for its owner and for tests: the back button's
    // title (nil without one) and the places of the back button and items.
    Ref<NSString> backButtonTitle() const;
    CGRect backButtonRect() const;
    // The item at a point in the bar's bounds, or nil.
    UIBarButtonItem *itemAtPoint(CGPoint point) const;

    // The back button was tapped: pop through the controller, or ask the delegate.
    void backButtonTapped();

    void drawRect(CGRect rect) override;
    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *, UIEvent *) override {}
    void touchesCancelled_withEvent(NSSet *, UIEvent *) override { pressed_ = Pressed{}; }
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                        NSDictionary *change, void *context) override;

  private:
    struct Row {
        std::vector<pavo::uikit::bars::PlacedItem> left, right;
        CGRect back{};
        bool hasBack = false;
    };
    Row layoutRow() const;
    void itemsChanged();
    void observeItems(bool on);
    CGRect itemsArea() const;

    std::vector<Ref<UINavigationItem>> items_;
    std::vector<Ref<UINavigationItem>> observed_;
    NSInteger barStyle_ = UIBarStyleDefault;
    BOOL translucent_ = YES;
    BOOL prefersLargeTitles_ = NO;
    Ref<UIColor> barTintColor_;
    Ref<NSDictionary> titleTextAttributes_, largeTitleTextAttributes_;
    Ref<UIImage> shadowImage_;
    Ref<UINavigationBarAppearance> standardAppearance_, compactAppearance_, scrollEdgeAppearance_;
    std::map<NSInteger, Ref<UIImage>> backgrounds_;
    Weak<NSObject> delegate_;
    Weak<NSObject> controller_; // the UINavigationController
    CGFloat contentTop_ = 0;
    struct Pressed {
        bool back = false;
        UIBarButtonItem *item = nullptr;
    } pressed_;
};
