/*
 * Lays out the arranged views in one pass. layoutSubviews measures the visible views with
 * itemSize, settles the stack's own size, shares the length out by distribution and places each
 * view across by alignment. arranged_ holds weak references in display order, apart from the
 * subview list; a view must be in both and not hidden to be laid out. The property setters store a
 * value and request layout.
 */
#include "platform/uikit/UIStackView.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSLayoutConstraint.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIStackView)

void UIStackView::registerClass(pavo::objc::ClassBuilder<UIStackView> &b) {
    b.method("initWithArrangedSubviews:", &UIStackView::initWithArrangedSubviews)
        .readonlyProperty("arrangedSubviews", &UIStackView::arrangedSubviews)
        .method("addArrangedSubview:", &UIStackView::addArrangedSubview)
        .method("insertArrangedSubview:atIndex:", &UIStackView::insertArrangedSubview_atIndex)
        .method("removeArrangedSubview:", &UIStackView::removeArrangedSubview)
        .property("axis", &UIStackView::axis, &UIStackView::setAxis)
        .property("alignment", &UIStackView::alignment, &UIStackView::setAlignment)
        .property("distribution", &UIStackView::distribution, &UIStackView::setDistribution)
        .property("spacing", &UIStackView::spacing, &UIStackView::setSpacing);
}

Ref<UIStackView> UIStackView::initWithArrangedSubviews(NSArray *views) {
    if (!initWithFrame(CGRectZero)) return nullptr;
    if (views)
        for (const Ref<NSObject> &v : *views)
            if (auto *view = dynamic_cast<UIView *>(v.get())) addArrangedSubview(view);
    return Ref<UIStackView>(this);
}

Ref<NSArray> UIStackView::arrangedSubviews() const {
    std::vector<Ref<NSObject>> views;
    for (const Weak<UIView> &w : arranged_)
        if (Ref<UIView> v = w.lock()) views.push_back(v);
    return NSArray::arrayWithVector(std::move(views));
}

void UIStackView::addArrangedSubview(UIView *view) {
    // The largest NSUInteger is cut to the list's size on insertion, which means the end.
    insertArrangedSubview_atIndex(view, NSUInteger(-1));
}

void UIStackView::insertArrangedSubview_atIndex(UIView *view, NSUInteger index) {
    if (!view || view == this) return;
    Ref<UIView> keep(view);
    // Taking the view out first makes the index count the other live views: moving A to 2 in A, B,
    // C gives B, C, A.
    std::erase_if(arranged_, [view](const Weak<UIView> &w) { return w.lock().get() == view || w.expired(); });
    index = std::min<NSUInteger>(index, arranged_.size());
    arranged_.insert(arranged_.begin() + std::ptrdiff_t(index), Weak<UIView>(view));
    if (view->superview() != this) addSubview(view);
    setNeedsLayout();
}

void UIStackView::removeArrangedSubview(UIView *view) {
    std::erase_if(arranged_, [view](const Weak<UIView> &w) { return w.lock().get() == view || w.expired(); });
    setNeedsLayout();
}

void UIStackView::willRemoveSubview(UIView *view) {
    // A view that leaves the subviews must leave the arrangement too; the reverse does not hold.
    removeArrangedSubview(view);
}

void UIStackView::setAxis(NSInteger axis) {
    changeValue("axis", axis_, axis);
    setNeedsLayout();
}
void UIStackView::setAlignment(NSInteger alignment) {
    changeValue("alignment", alignment_, alignment);
    setNeedsLayout();
}
void UIStackView::setDistribution(NSInteger distribution) {
    changeValue("distribution", distribution_, distribution);
    setNeedsLayout();
}
void UIStackView::setSpacing(double spacing) {
    // A NaN or infinity would spread through the sums into the frames, so it becomes 0.
    spacing_ = std::isfinite(spacing) ? spacing : 0;
    setNeedsLayout();
}

std::vector<UIView *> UIStackView::visibleItems() const {
    std::vector<UIView *> items;
    for (const Weak<UIView> &w : arranged_)
        if (Ref<UIView> v = w.lock(); v && !v->isHidden() && v->superview() == this) items.push_back(v.get());
    return items;
}

// Width and height are settled separately: bounds, overridden by a non-negative intrinsic length,
// overridden by a fixed constraint. An intrinsic 80 by 20 with a height constraint of 44 gives 80
// by 44.
CGSize UIStackView::itemSize(UIView *view) const {
    CGSize intrinsic = view->intrinsicContentSize();
    CGSize size = view->bounds().size;
    if (intrinsic.width >= 0) size.width = intrinsic.width;
    if (intrinsic.height >= 0) size.height = intrinsic.height;
    double fixed = 0;
    if (pavo::uikit::fixedLength(view, NSLayoutAttributeWidth, fixed)) size.width = fixed;
    if (pavo::uikit::fixedLength(view, NSLayoutAttributeHeight, fixed)) size.height = fixed;
    return size;
}

CGSize UIStackView::intrinsicContentSize() {
    const bool horizontal = axis_ == UILayoutConstraintAxisHorizontal;
    double along = 0, across = 0;
    std::vector<UIView *> items = visibleItems();
    for (UIView *v : items) {
        CGSize s = itemSize(v);
        along += horizontal ? s.width : s.height;
        across = std::max(across, double(horizontal ? s.height : s.width));
    }
    // Widths 50 and 70 with a spacing of 10 give 130. The test also keeps size() - 1 from wrapping
    // on an empty list.
    if (items.size() > 1) along += spacing_ * double(items.size() - 1);
    return horizontal ? CGSize{along, across} : CGSize{across, along};
}

void UIStackView::layoutSubviews() {
    const bool horizontal = axis_ == UILayoutConstraintAxisHorizontal;
    std::vector<UIView *> items = visibleItems();
    const size_t n = items.size();
    std::vector<double> along(n), across(n);
    std::vector<bool> flexible(n);
    double content = 0;
    for (size_t i = 0; i < n; ++i) {
        CGSize s = itemSize(items[i]);
        CGSize intrinsic = items[i]->intrinsicContentSize();
        along[i] = horizontal ? s.width : s.height;
        across[i] = horizontal ? s.height : s.width;
        flexible[i] = (horizontal ? intrinsic.width : intrinsic.height) < 0;
        content += along[i];
    }
    const double gaps = n > 1 ? spacing_ * double(n - 1) : 0;

    // The stack's own lengths: a fixed one where it has a constraint, else the content along the axis.
    CGSize own = bounds().size;
    double fixed = 0;
    double length = content + gaps;
    if (pavo::uikit::fixedLength(this, horizontal ? NSLayoutAttributeWidth : NSLayoutAttributeHeight, fixed))
        length = fixed;
    double room = horizontal ? own.height : own.width;
    if (pavo::uikit::fixedLength(this, horizontal ? NSLayoutAttributeHeight : NSLayoutAttributeWidth, fixed))
        room = fixed;
    CGSize wanted = horizontal ? CGSize{length, room} : CGSize{room, length};
    // Done before the empty check, so a stack without visible views still shrinks to length 0
    // unless a constraint fixes it. A size that already fits sets no frame.
    if (wanted.width != own.width || wanted.height != own.height) {
        CGRect f = frame();
        f.size = wanted;
        UIView::setFrame(f);
    }
    if (n == 0) return;

    std::vector<double> position(n);
    // What the views may fill once the gaps are off: a length of 320 with three views and a
    // spacing of 10 leaves 300, or 100 each when filled equally.
    const double share = std::max(0.0, length - gaps);
    switch (distribution_) {
    case UIStackViewDistributionFillEqually: std::fill(along.begin(), along.end(), share / double(n)); break;
    case UIStackViewDistributionFillProportionally:
        // Lengths 50 and 100 in a share of 300 become 100 and 200. Without content there is no
        // proportion to keep, and the test avoids dividing by 0.
        if (content > 0)
            for (double &a : along)
                a = a * share / content;
        break;
    case UIStackViewDistributionEqualSpacing:
    case UIStackViewDistributionEqualCentering: break;
    default: {
        size_t taker = n - 1;
        for (size_t i = 0; i < n; ++i)
            if (flexible[i]) {
                taker = i;
                break;
            }
        // One view absorbs the whole difference, over or missing: 60 and 40 in a share of 150 make
        // the last 90. It shrinks no further than 0.
        along[taker] = std::max(0.0, along[taker] + share - content);
        break;
    }
    }
    if (distribution_ == UIStackViewDistributionEqualCentering && n > 1) {
        // Centres run evenly from the first view's to the last's. In a length of 300, views of 40,
        // 60 and 80 have centres 20, 140 and 260, so they start at 0, 110 and 220.
        const double first = along[0] / 2, last = length - along[n - 1] / 2;
        for (size_t i = 0; i < n; ++i)
            position[i] = first + (last - first) * double(i) / double(n - 1) - along[i] / 2;
    } else {
        double gap = spacing_;
        // Three views adding up to 180 in a length of 300 get two gaps of 60. When room is short,
        // spacing_ still holds.
        if (distribution_ == UIStackViewDistributionEqualSpacing && n > 1)
            gap = std::max(spacing_, (length - content) / double(n - 1));
        double at = 0;
        for (size_t i = 0; i < n; ++i) {
            position[i] = at;
            at += along[i] + gap;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        double cross = across[i], offset = 0;
        // In a room of 100, a view of 40 is offset 30 when centred and 60 when trailing. Leading
        // and first baseline fall to the default and stay at 0.
        switch (alignment_) {
        case UIStackViewAlignmentFill: cross = room; break;
        case UIStackViewAlignmentCenter: offset = (room - cross) / 2; break;
        case UIStackViewAlignmentTrailing:
        case UIStackViewAlignmentLastBaseline: offset = room - cross; break;
        default: break;
        }
        CGRect f = horizontal ? CGRect{{position[i], offset}, {along[i], cross}}
                              : CGRect{{offset, position[i]}, {cross, along[i]}};
        items[i]->setFrame(f);
    }
}
