/*
 * Draws a thin bar filled in proportion to the progress. Two values are kept: progress_ is the
 * value set and reported, and shown_ is the one drawRect uses. An unanimated change sets shown_ at
 * once, while an animated one lets a ClockAnimation move it step by step, with a redraw at each
 * step.
 */
#include "platform/uikit/UIProgressView.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIBarDrawing.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIProgressView)

void UIProgressView::registerClass(pavo::objc::ClassBuilder<UIProgressView> &b) {
    b.method("initWithProgressViewStyle:", &UIProgressView::initWithProgressViewStyle)
        .property("progress", &UIProgressView::progress, &UIProgressView::setProgress)
        .method("setProgress:animated:", &UIProgressView::setProgress_animated)
        .property("progressViewStyle", &UIProgressView::progressViewStyle,
                  &UIProgressView::setProgressViewStyle)
        .property("progressTintColor", &UIProgressView::progressTintColor,
                  &UIProgressView::setProgressTintColor)
        .property("trackTintColor", &UIProgressView::trackTintColor, &UIProgressView::setTrackTintColor)
        .property("progressImage", &UIProgressView::progressImage, &UIProgressView::setProgressImage)
        .property("trackImage", &UIProgressView::trackImage, &UIProgressView::setTrackImage);
}

Ref<UIView> UIProgressView::initWithFrame(CGRect frame) {
    UIView::initWithFrame(frame);
    // The bar may cover only part of the view and the default track colour is translucent, so what
    // lies behind has to show through.
    setOpaque(NO);
    setContentMode(UIViewContentModeRedraw);
    return Ref<UIView>(this);
}

Ref<UIProgressView> UIProgressView::initWithProgressViewStyle(NSInteger style) {
    initWithFrame(CGRect{{0, 0}, {150, 4}});
    style_ = style;
    return Ref<UIProgressView>(this);
}

void UIProgressView::setProgress_animated(float progress, BOOL animated) {
    // Clamping would let NaN through, and it would then reach the width of the fill.
    if (!std::isfinite(progress)) return;
    progress = std::clamp(progress, 0.0f, 1.0f);
    // A running animation would go on writing shown_ towards its old target. It is moved out
    // first, so animation_ is already empty while it is cancelled.
    if (animation_) {
        auto running = std::move(animation_);
        running->cancel();
    }
    changeValue("progress", progress_, progress);
    if (!animated) {
        shown_ = progress;
        setNeedsDisplay();
        return;
    }
    // Starts from where the bar stands now, not from the old progress, so interrupting an
    // animation causes no jump.
    const float from = shown_;
    // The callback holds the view weakly, so a running animation does not keep it alive.
    Weak<UIProgressView> weak(this);
    animation_ = pavo::uikit::ClockAnimation::start(
        0.25,
        [weak, from, progress](double p) {
            if (Ref<UIProgressView> v = weak.lock()) {
                // Linear between the two ends: from 0.2 to 0.8, a p of 0.5 shows 0.5.
                v->shown_ = float(from + (progress - from) * p);
                v->setNeedsDisplay();
            }
        },
        nullptr);
}

// Each setter made from this stores its value and asks for a redraw, as these fields affect only
// the drawing.
#define PAVO_PROGRESS_SETTER(name, field, type)                                                              \
    void UIProgressView::name(type value) {                                                                  \
        field = value;                                                                                       \
        setNeedsDisplay();                                                                                   \
    }
PAVO_PROGRESS_SETTER(setProgressViewStyle, style_, NSInteger)
PAVO_PROGRESS_SETTER(setProgressTintColor, progressTint_, UIColor *)
PAVO_PROGRESS_SETTER(setTrackTintColor, trackTint_, UIColor *)
PAVO_PROGRESS_SETTER(setProgressImage, progressImage_, UIImage *)
PAVO_PROGRESS_SETTER(setTrackImage, trackImage_, UIImage *)
#undef PAVO_PROGRESS_SETTER

void UIProgressView::drawRect(CGRect) {
    namespace bars = pavo::uikit::bars;
    const CGRect b = bounds();
    // The bar is at most 4 points thick, centred in the view.
    const CGFloat h = std::min<CGFloat>(b.size.height, 4);
    // In a view 20 points high the bar is 4 thick and starts 8 down.
    const CGRect track{{b.origin.x, b.origin.y + (b.size.height - h) / 2}, {b.size.width, h}};
    const CGRect filled{track.origin, {track.size.width * shown_, h}};
    // Half the thickness gives fully round ends; the bar style has square ones.
    const CGFloat r = style_ == UIProgressViewStyleBar ? 0 : h / 2;
    // An image takes the place of the tint, for the track as for the fill. The track goes first
    // because the fill is painted over it.
    if (trackImage_)
        trackImage_->drawInRect(track);
    else
        bars::fillRounded(track, r, trackTint_ ? trackTint_ : UIColor::colorWithWhite_alpha(0.72, 0.6));
    // At zero progress only the track is left to see.
    if (filled.size.width <= 0) return;
    if (progressImage_)
        progressImage_->drawInRect(filled);
    else
        bars::fillRounded(filled, r, progressTint_ ? progressTint_ : tintColor());
}
