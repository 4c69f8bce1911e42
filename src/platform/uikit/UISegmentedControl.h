// A segmented control: a row of segments in a rounded frame of the tint
// colour, each with a title (or an image), the selected one filled with the
// tint and its title in white. A touch lifted inside an enabled segment
// selects it and sends value changed; a momentary control sends it and
// selects nothing. Setting the selection from code sends nothing.
#pragma once

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImage.h"

#include <map>
#include <utility>
#include <vector>

inline constexpr NSInteger UISegmentedControlNoSegment = -1;

class UISegmentedControl : public UIControl {
    PAVO_OBJC_CLASS(UISegmentedControl, UIControl)
  public:
    UISegmentedControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISegmentedControl> &b);

    static constexpr CGFloat kHeight = 29;
    static constexpr CGFloat kPadding = 12; // either side of a segment's content
    static constexpr CGFloat kFontSize = 13;

    NSUInteger numberOfSegments() const { return NSUInteger(segments_.size()); }
    // An index past the end appends; the selection moves with the segments.
    void insertSegmentWithTitle_atIndex_animated(NSString *title, NSUInteger index, BOOL animated);
    void insertSegmentWithImage_atIndex_animated(UIImage *image, NSUInteger index, BOOL animated);
    // Out of range does nothing; removing the selected one leaves none selected.
    void removeSegmentAtIndex_animated(NSUInteger index, BOOL animated);
    void removeAllSegments();

    // The per-segment accessors ignore an index out of range (nil, 0 or NO read back).
    void setTitle_forSegmentAtIndex(NSString *title, NSUInteger index);
    Ref<NSString> titleForSegmentAtIndex(NSUInteger index) const;
    void setImage_forSegmentAtIndex(UIImage *image, NSUInteger index);
    Ref<UIImage> imageForSegmentAtIndex(NSUInteger index) const;
    // 0: sized to its content.
    void setWidth_forSegmentAtIndex(CGFloat width, NSUInteger index);
    CGFloat widthForSegmentAtIndex(NSUInteger index) const;
    void setEnabled_forSegmentAtIndex(BOOL enabled, NSUInteger index);
    BOOL isEnabledForSegmentAtIndex(NSUInteger index) const;

    NSInteger selectedSegmentIndex() const { return selected_; }
    // An index out of range selects none.
    virtual void setSelectedSegmentIndex(NSInteger index);
    BOOL isMomentary() const { return momentary_; }
    void setMomentary(BOOL momentary) { momentary_ = momentary; }

    void setBackgroundImage_forState_barMetrics(UIImage *image, NSUInteger state, NSInteger metrics);
    Ref<UIImage> backgroundImageForState_barMetrics(NSUInteger state, NSInteger metrics) const;

    // The segments' places in the bounds: fixed widths as set, the rest share what is left.
    std::vector<CGRect> segmentRects() const;
    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) override;
    void tintColorDidChange() override;
    void endTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) override;

  private:
    struct Segment {
        Ref<NSString> title;
        Ref<UIImage> image;
        CGFloat width = 0;
        BOOL enabled = YES;
    };
    void insert(Segment segment, NSUInteger index);
    CGFloat contentWidth(const Segment &segment) const;

    std::vector<Segment> segments_;
    NSInteger selected_ = UISegmentedControlNoSegment;
    BOOL momentary_ = NO;
    std::map<std::pair<NSUInteger, NSInteger>, Ref<UIImage>> backgrounds_;
};
