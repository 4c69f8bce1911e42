// The default look of a marker in the augmented-reality view: a dark,
// translucent speech bubble whose arrow points down from the middle of its
// lower edge, a glossy highlight over its upper half, an icon on the left and
// three lines of text beside it (title, address, distance).
//
// The layout follows the view's height: the icon is a square as tall as the
// bubble's content, and the texts take the rest of the width. Setting or
// clearing the icon's image through the runtime (key-value coding, a
// script, `setImage:` sent by selector) lays the view out again; a plain C++
// call of UIImageView::setImage announces nothing, so such callers follow it
// with layoutSubviews.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/Ref.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

class PAVOAugmentedRealityGlossyMarkerView : public UIView {
    PAVO_OBJC_CLASS(PAVOAugmentedRealityGlossyMarkerView, UIView)
  public:
    PAVOAugmentedRealityGlossyMarkerView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAugmentedRealityGlossyMarkerView> &b);

    // Makes the labels and the image view (with this view's runtime), adds
    // them in that order and lays them out.
    Ref<UIView> initWithFrame(CGRect frame) override;

    UIImageView *imageView() const { return imageView_.get(); }
    void setImageView(UIImageView *view) { imageView_ = view; }
    UILabel *title() const { return title_.get(); }
    void setTitle(UILabel *label) { title_ = label; }
    UILabel *address() const { return address_.get(); }
    void setAddress(UILabel *label) { address_ = label; }
    UILabel *distance() const { return distance_.get(); }
    void setDistance(UILabel *label) { distance_ = label; }
    // Kept for callers; the bubble looks the same either way.
    BOOL isSelected() const { return isSelected_; }
    void setIsSelected(BOOL selected) { isSelected_ = selected; }

    double padding() const { return padding_; }
    double bubbleArrowHeight() const { return bubbleArrowHeight_; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

  private:
    double padding_ = 10;           // around the content and between icon and texts
    double bubbleArrowHeight_ = 15; // below the bubble; the drawn arrow is always 15 high
    BOOL isSelected_ = NO;
    Ref<UIImageView> imageView_; // the icon; square, or no size without an image
    Ref<UILabel> title_;         // bold 20, the upper 40 % of the content
    Ref<UILabel> address_;       // bold 14, the next 30 %
    Ref<UILabel> distance_;      // bold 12, the last 30 %
};
