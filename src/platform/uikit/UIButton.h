// A push button: per-state title (plain or attributed), title colour, image
// and background image, drawn by the button itself (background image
// stretched to the bounds, then image and title side by side, centred within
// the content insets).
//
// A state's value falls back to the normal state's when it has none of its
// own; an attributed title wins over a plain one. A system button draws
// its title in the tint colour, dimmed while highlighted; a custom button
// in white. The title label holds the title's font and line break; it is
// not a subview. A tap (touch up inside) also triggers the primary action.
#pragma once

#include "platform/foundation/NSAttributedString.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"

#include <map>

enum UIButtonType : NSInteger {
    UIButtonTypeCustom = 0,
    UIButtonTypeSystem = 1,
    UIButtonTypeDetailDisclosure = 2,
    UIButtonTypeInfoLight = 3,
    UIButtonTypeInfoDark = 4,
    UIButtonTypeContactAdd = 5,
};

class UIButton : public UIControl {
    PAVO_OBJC_CLASS(UIButton, UIControl)
  public:
    UIButton() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIButton> &b);

    // A new button of the receiving class (sent to a subclass, of that
    // subclass) and type. Disclosure, info and add buttons are 22 x 22.
    static Ref<UIButton> buttonWithType(Class cls, UIButtonType type);
    Ref<UIView> initWithFrame(CGRect frame) override;
    UIButtonType buttonType() const { return type_; }

    // --- Per-state content (a state's own value, else the normal state's)
    virtual void setTitle_forState(NSString *title, NSUInteger state);
    Ref<NSString> titleForState(NSUInteger state) const;
    virtual void setAttributedTitle_forState(NSAttributedString *title, NSUInteger state);
    Ref<NSAttributedString> attributedTitleForState(NSUInteger state) const;
    virtual void setTitleColor_forState(UIColor *color, NSUInteger state);
    Ref<UIColor> titleColorForState(NSUInteger state) const;
    void setImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> imageForState(NSUInteger state) const;
    void setBackgroundImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> backgroundImageForState(NSUInteger state) const;

    // --- What the current state shows (with the fallbacks)
    Ref<NSString> currentTitle() const;
    Ref<NSAttributedString> currentAttributedTitle() const;
    Ref<UIColor> currentTitleColor() const;
    Ref<UIImage> currentImage() const;
    Ref<UIImage> currentBackgroundImage() const;

    UILabel *titleLabel() const;
    // The title label's font until one is set: the system font of 15 points.
    static Ref<UIFont> defaultTitleFont();

    UIEdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(UIEdgeInsets insets);
    UIEdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(UIEdgeInsets insets);
    UIEdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(UIEdgeInsets insets);

    CGSize sizeThatFits(CGSize size) override;
    CGSize intrinsicContentSize() override { return sizeThatFits(CGSize{0, 0}); }
    void drawRect(CGRect rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;

  protected:
    void setButtonType(UIButtonType type) { type_ = type; }

  private:
    template <class T> using PerState = std::map<NSUInteger, Ref<T>>;
    template <class T> static Ref<T> own(const PerState<T> &table, NSUInteger state);
    // A state's own value, else the normal state's.
    template <class T> static Ref<T> forState(const PerState<T> &table, NSUInteger state);
    template <class T> Ref<T> current(const PerState<T> &table) const;
    // The title as drawn: the current attributed title, else the plain one
    // in the title label's font and the current title colour.
    Ref<NSAttributedString> shownTitle() const;
    void changed();

    UIButtonType type_ = UIButtonTypeCustom;
    PerState<NSString> titles_;
    PerState<NSAttributedString> attributedTitles_;
    PerState<UIColor> titleColors_;
    PerState<UIImage> images_;
    PerState<UIImage> backgroundImages_;
    mutable Ref<UILabel> titleLabel_;
    UIEdgeInsets contentInsets_{};
    UIEdgeInsets titleInsets_{};
    UIEdgeInsets imageInsets_{};
};
