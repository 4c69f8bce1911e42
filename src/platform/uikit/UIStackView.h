// A stack view: arranges its arranged subviews in a row (axis 0) or a column
// (axis 1) with one simple pass, not a constraint solver.
//
// Each arranged view (hidden ones skipped) has a length along the axis and a
// length across it: the constant of its own width or height constraint
// (the highest priority wins), else its intrinsic content size, else its
// bounds. The stack's own length on an axis is the constant of its own
// width or height constraint; along the axis without one it is the content
// (lengths plus spacing), across it its bounds. Distribution shares the
// length along the axis (0 fill: the first view without an intrinsic length,
// else the last, takes what is over or missing; 1 equal lengths; 2 lengths in
// proportion; 3 the room left shared as gaps, at least the spacing; 4
// centres evenly spread); alignment places each view across (0 fill, 1
// leading or top, 3 centre, 4 trailing or bottom; the baselines as top and
// bottom).
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/uikit/UIView.h"

#include <vector>

enum UILayoutConstraintAxis : NSInteger {
    UILayoutConstraintAxisHorizontal = 0,
    UILayoutConstraintAxisVertical = 1
};

enum UIStackViewDistribution : NSInteger {
    UIStackViewDistributionFill = 0,
    UIStackViewDistributionFillEqually = 1,
    UIStackViewDistributionFillProportionally = 2,
    UIStackViewDistributionEqualSpacing = 3,
    UIStackViewDistributionEqualCentering = 4,
};

enum UIStackViewAlignment : NSInteger {
    UIStackViewAlignmentFill = 0,
    UIStackViewAlignmentLeading = 1,
    UIStackViewAlignmentFirstBaseline = 2,
    UIStackViewAlignmentCenter = 3,
    UIStackViewAlignmentTrailing = 4,
    UIStackViewAlignmentLastBaseline = 5,
};

class UIStackView : public UIView {
    PAVO_OBJC_CLASS(UIStackView, UIView)
  public:
    UIStackView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIStackView> &b);

    Ref<UIStackView> initWithArrangedSubviews(NSArray *views);

    Ref<NSArray> arrangedSubviews() const;
    // Also a subview (at the end); a view already arranged moves to the end.
    virtual void addArrangedSubview(UIView *view);
    void insertArrangedSubview_atIndex(UIView *view, NSUInteger index);
    // Stays a subview, as on the platform.
    void removeArrangedSubview(UIView *view);

    NSInteger axis() const { return axis_; }
    virtual void setAxis(NSInteger axis);
    NSInteger alignment() const { return alignment_; }
    virtual void setAlignment(NSInteger alignment);
    NSInteger distribution() const { return distribution_; }
    virtual void setDistribution(NSInteger distribution);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);

    // The content's length along the axis and the largest length across.
    CGSize intrinsicContentSize() override;
    void layoutSubviews() override;
    void willRemoveSubview(UIView *view) override;

  private:
    CGSize itemSize(UIView *view) const;
    std::vector<UIView *> visibleItems() const;

    std::vector<Weak<UIView>> arranged_;
    NSInteger axis_ = UILayoutConstraintAxisHorizontal;
    NSInteger alignment_ = UIStackViewAlignmentFill;
    NSInteger distribution_ = UIStackViewDistributionFill;
    double spacing_ = 0;
};
