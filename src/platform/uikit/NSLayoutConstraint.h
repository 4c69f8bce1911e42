// Layout constraints as data: "first.attribute = second.attribute ×
// multiplier + constant" at a priority. No general solver runs over them;
// containers that arrange their views (the stack view) read the constants
// they need. An active constraint is held by the view it is installed on:
// the nearest common ancestor of its items (the item itself when there is no
// second one); items are held weakly.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIView.h"

enum NSLayoutAttribute : NSInteger {
    NSLayoutAttributeNotAnAttribute = 0,
    NSLayoutAttributeLeft = 1,
    NSLayoutAttributeRight = 2,
    NSLayoutAttributeTop = 3,
    NSLayoutAttributeBottom = 4,
    NSLayoutAttributeLeading = 5,
    NSLayoutAttributeTrailing = 6,
    NSLayoutAttributeWidth = 7,
    NSLayoutAttributeHeight = 8,
    NSLayoutAttributeCenterX = 9,
    NSLayoutAttributeCenterY = 10,
};

enum NSLayoutRelation : NSInteger {
    NSLayoutRelationLessThanOrEqual = -1,
    NSLayoutRelationEqual = 0,
    NSLayoutRelationGreaterThanOrEqual = 1,
};

constexpr float UILayoutPriorityRequired = 1000;
constexpr float UILayoutPriorityDefaultLow = 250;

class NSLayoutConstraint : public NSObject {
    PAVO_OBJC_CLASS(NSLayoutConstraint, NSObject)
  public:
    NSLayoutConstraint() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSLayoutConstraint> &b);

    static Ref<NSLayoutConstraint>
    constraintWithItem_attribute_relatedBy_toItem_attribute_multiplier_constant(
        UIView *first, NSInteger attribute, NSInteger relation, UIView *second, NSInteger secondAttribute,
        double multiplier, double constant);
    static void activateConstraints(NSArray *constraints);
    static void deactivateConstraints(NSArray *constraints);

    Ref<UIView> firstItem() const { return first_.lock(); }
    Ref<UIView> secondItem() const { return second_.lock(); }
    NSInteger firstAttribute() const { return firstAttribute_; }
    NSInteger secondAttribute() const { return secondAttribute_; }
    NSInteger relation() const { return relation_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    void setConstant(double constant) { constant_ = constant; }
    float priority() const { return priority_; }
    void setPriority(float priority) { priority_ = priority; }
    Ref<NSString> identifier() const { return identifier_; }
    void setIdentifier(NSString *identifier) { identifier_ = identifier; }
    BOOL isActive() const { return installedOn_.lock() != nullptr; }
    void setActive(BOOL active);
    // The view holding the constraint while active.
    Ref<UIView> installedView() const { return installedOn_.lock(); }
    // Kept by addConstraint and removeConstraint below.
    void setInstalledView(UIView *view) { installedOn_ = view; }

  private:
    Weak<UIView> first_, second_, installedOn_;
    NSInteger firstAttribute_ = 0, secondAttribute_ = 0, relation_ = 0;
    double multiplier_ = 1, constant_ = 0;
    float priority_ = UILayoutPriorityRequired;
    Ref<NSString> identifier_;
};

namespace pavo::uikit {
// The constraints installed on the view, in the order they were added.
Ref<NSArray> constraintsOf(UIView *view);
void addConstraint(UIView *view, NSLayoutConstraint *constraint);
void removeConstraint(UIView *view, NSLayoutConstraint *constraint);
// Whether the view's autoresizing mask becomes constraints (YES until set).
BOOL translatesAutoresizingMaskIntoConstraints(UIView *view);
void setTranslatesAutoresizingMaskIntoConstraints(UIView *view, BOOL translates);
// The constant of the highest-priority active constraint on the view that
// fixes its width (or height) with no second item; false when there is none.
bool fixedLength(UIView *view, NSLayoutAttribute attribute, double &length);
} // namespace pavo::uikit
