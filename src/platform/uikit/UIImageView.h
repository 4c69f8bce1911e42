// An image view: shows its image (or, while highlighted, its highlighted
// image when it has one) placed in its bounds by its content mode, or an
// animation of several images that runs on the process clock.
//
// The animation shows image i of n during [i, i + 1) × duration / n of each
// cycle; a duration of 0 means n / 30 seconds (the platform's default), a
// repeat count of 0 means for ever. A main-queue timer, holding the view
// weakly, redraws at each frame change and ends the animation after the last
// cycle. Template images (rendering mode always template) draw as their
// alpha filled with the tint colour. Views take no touches unless told to.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSArray.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

class UIImageView : public UIView {
    PAVO_OBJC_CLASS(UIImageView, UIView)
  public:
    UIImageView() = default;
    ~UIImageView() override;
    static void registerClass(pavo::objc::ClassBuilder<UIImageView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;
    // The frame takes the image's size at the origin.
    virtual Ref<UIImageView> initWithImage(UIImage *image);
    virtual Ref<UIImageView> initWithImage_highlightedImage(UIImage *image, UIImage *highlightedImage);

    Ref<UIImage> image() const { return image_; }
    virtual void setImage(UIImage *image);
    Ref<UIImage> highlightedImage() const { return highlightedImage_; }
    virtual void setHighlightedImage(UIImage *image);
    BOOL isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(BOOL highlighted);

    // Copies; nil or an empty array stops an animation that shows them.
    Ref<NSArray> animationImages() const { return animationImages_; }
    void setAnimationImages(NSArray *images);
    Ref<NSArray> highlightedAnimationImages() const { return highlightedAnimationImages_; }
    void setHighlightedAnimationImages(NSArray *images);
    // Seconds of one cycle; negative or not finite reads as 0.
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double seconds);
    NSInteger animationRepeatCount() const { return animationRepeatCount_; }
    void setAnimationRepeatCount(NSInteger count) { animationRepeatCount_ = count < 0 ? 0 : count; }
    // Starts from the first image; nothing without animation images for the
    // current state.
    void startAnimating();
    void stopAnimating();
    BOOL isAnimating() const { return animating_; }

    // What is drawn now: the animation's current frame while animating, else
    // the highlighted image while highlighted (when there is one), else the image.
    Ref<UIImage> displayedImage() const;
    // Where an image of that size goes in `bounds` for the content mode.
    static CGRect rectForContentMode(UIViewContentMode mode, CGSize imageSize, CGRect bounds);

    CGSize sizeThatFits(CGSize size) override;
    CGSize intrinsicContentSize() override;
    void drawRect(CGRect rect) override;
    // The picture is drawn fitted to the mode, so a new mode draws it again.
    void setContentMode(UIViewContentMode mode) override;

  private:
    NSArray *currentAnimationImages() const;
    void frameTimerFired();
    void cancelTimer();
    double cycleSeconds() const;

    Ref<UIImage> image_;
    Ref<UIImage> highlightedImage_;
    Ref<NSArray> animationImages_;
    Ref<NSArray> highlightedAnimationImages_;
    double animationDuration_ = 0;
    NSInteger animationRepeatCount_ = 0;
    BOOL highlighted_ = NO;
    BOOL animating_ = NO;
    uint64_t animationStart_ = 0; // clock time of the first frame, in nanoseconds
    dispatch_source_t frameTimer_;
};
