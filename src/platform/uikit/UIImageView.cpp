/*
 * Works out which picture an image view shows at this moment, places it by the content mode and
 * draws it. Setters and timer ticks only change state and ask for a redraw; drawRect then asks
 * displayedImage what to show. The animation's frame is computed from the clock and
 * animationStart_ instead of being counted, so a late tick skips ahead and cannot slow the
 * animation. The timer therefore only requests redraws and ends an animation that has a repeat
 * count.
 */
#include "platform/uikit/UIImageView.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIImageView)

void UIImageView::registerClass(pavo::objc::ClassBuilder<UIImageView> &b) {
    b.method("initWithImage:", &UIImageView::initWithImage)
        .method("initWithImage:highlightedImage:", &UIImageView::initWithImage_highlightedImage)
        .property("image", &UIImageView::image, &UIImageView::setImage)
        .property("highlightedImage", &UIImageView::highlightedImage, &UIImageView::setHighlightedImage)
        .property("highlighted", &UIImageView::isHighlighted, &UIImageView::setHighlighted)
        .property("animationImages", &UIImageView::animationImages, &UIImageView::setAnimationImages)
        .property("highlightedAnimationImages", &UIImageView::highlightedAnimationImages,
                  &UIImageView::setHighlightedAnimationImages)
        .property("animationDuration", &UIImageView::animationDuration, &UIImageView::setAnimationDuration)
        .property("animationRepeatCount", &UIImageView::animationRepeatCount,
                  &UIImageView::setAnimationRepeatCount)
        .readonlyProperty("animating", &UIImageView::isAnimating)
        .method("startAnimating", &UIImageView::startAnimating)
        .method("stopAnimating", &UIImageView::stopAnimating);
}

// A running animation does not keep the view alive, so this can run in the middle of one; the
// timer must not go on ticking for a view that is gone.
UIImageView::~UIImageView() {
    cancelTimer();
}

Ref<UIView> UIImageView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    // Comes after the base initialiser so that the base cannot overwrite it; both image
    // initialisers pass through here too.
    setUserInteractionEnabled(NO);
    return Ref<UIView>(this);
}

Ref<UIImageView> UIImageView::initWithImage(UIImage *image) {
    return initWithImage_highlightedImage(image, nullptr);
}

Ref<UIImageView> UIImageView::initWithImage_highlightedImage(UIImage *image, UIImage *highlightedImage) {
    // A nil image gives an empty frame, and the highlighted image's size plays no part.
    CGSize size = image ? image->size() : CGSizeZero;
    if (!initWithFrame(CGRect{{0, 0}, size})) return nullptr;
    image_ = image;
    highlightedImage_ = highlightedImage;
    return Ref<UIImageView>(this);
}

void UIImageView::setImage(UIImage *image) {
    // Identity is enough because images are immutable. The frame is not touched here: only the
    // initialisers size the view to its image.
    if (image_.get() == image) return;
    image_ = image;
    setNeedsDisplay();
}

void UIImageView::setContentMode(UIViewContentMode mode) {
    // Read before the base call, which replaces the mode.
    const bool changed = mode != contentMode();
    UIView::setContentMode(mode);
    if (changed) setNeedsDisplay();
}

void UIImageView::setHighlightedImage(UIImage *image) {
    if (highlightedImage_.get() == image) return;
    highlightedImage_ = image;
    if (highlighted_) setNeedsDisplay();
}

void UIImageView::setHighlighted(BOOL highlighted) {
    if (highlighted_ == highlighted) return;
    // Stopping and starting again resets the clock, so the new state's images begin at the first
    // one and the repeat count starts over. If the new state has no images the animation stays
    // stopped, and leaving that state later does not revive it.
    const bool wasAnimating = animating_;
    if (wasAnimating) stopAnimating();
    changeValue("highlighted", highlighted_, highlighted);
    // The animation goes on with the images of the new state, when it has some.
    if (wasAnimating) startAnimating();
    setNeedsDisplay();
}

void UIImageView::setAnimationImages(NSArray *images) {
    // The copy keeps later changes to the caller's array out of a running animation. An empty
    // array is stored as null, so a null test is enough to tell that there are no images.
    animationImages_ = images && images->count() ? NSArray::arrayWithArray(images) : nullptr;
    // The array just replaced may not be the one on show: clearing the normal images while
    // highlighted images animate stops nothing.
    if (animating_ && !currentAnimationImages()) stopAnimating();
    setNeedsDisplay();
}

void UIImageView::setHighlightedAnimationImages(NSArray *images) {
    highlightedAnimationImages_ = images && images->count() ? NSArray::arrayWithArray(images) : nullptr;
    if (animating_ && !currentAnimationImages()) stopAnimating();
    setNeedsDisplay();
}

void UIImageView::setAnimationDuration(double seconds) {
    animationDuration_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// A highlighted view without highlighted animation images gets null, not the normal ones. The
// pointer is borrowed from the member and lasts only until a setter replaces it.
NSArray *UIImageView::currentAnimationImages() const {
    if (highlighted_ && highlightedAnimationImages_) return highlightedAnimationImages_.get();
    return highlighted_ ? nullptr : animationImages_.get();
}

double UIImageView::cycleSeconds() const {
    NSArray *images = currentAnimationImages();
    size_t n = images ? images->count() : 0;
    // With no duration set, 15 images take 15 / 30 = 0.5 seconds. No images and no duration give
    // 0, which callers check before dividing.
    return animationDuration_ > 0 ? animationDuration_ : double(n) / 30.0;
}

void UIImageView::startAnimating() {
    NSArray *images = currentAnimationImages();
    if (!images || images->count() == 0) return;
    // Starting while already running begins again from the first image.
    cancelTimer();
    animating_ = YES;
    animationStart_ = uint64_t(pavo::dispatch::now().count());
    // Nanoseconds per image: 4 images over 2 seconds give 500,000,000. The minimum of 1 keeps a
    // tiny duration from being cut to an interval of 0.
    const uint64_t frame = std::max<uint64_t>(1, uint64_t(cycleSeconds() / double(images->count()) * 1e9));
    frameTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    // The view owns the source and the source owns its handler, so a strong reference here would
    // be a cycle and the destructor would not run.
    Weak<UIImageView> weak(this);
    dispatch_source_set_event_handler(frameTimer_, [weak] {
        if (Ref<UIImageView> view = weak.lock()) view->frameTimerFired();
    });
    // The first tick comes one frame from now, since the redraw requested below already shows the
    // first image.
    dispatch_source_set_timer(frameTimer_, dispatch_time(DISPATCH_TIME_NOW, int64_t(frame)), frame, 0);
    // A dispatch source is created suspended, so it is resumed only once its handler and times are
    // set.
    dispatch_resume(frameTimer_);
    setNeedsDisplay();
}

void UIImageView::stopAnimating() {
    cancelTimer();
    if (!animating_) return;
    animating_ = NO;
    setNeedsDisplay();
}

void UIImageView::cancelTimer() {
    if (frameTimer_) dispatch_source_cancel(frameTimer_);
    frameTimer_ = nullptr;
}

void UIImageView::frameTimerFired() {
    const double elapsed = double(uint64_t(pavo::dispatch::now().count()) - animationStart_) / 1e9;
    const double cycle = cycleSeconds();
    NSArray *images = currentAnimationImages();
    // With 4 images over 1 second and 2 repeats a frame is 0.25, so the end is reached at 2 -
    // 0.125 = 1.875 seconds: the tick near 1.75 goes on and the one near 2 stops.
    const double frame = images && images->count() ? cycle / double(images->count()) : cycle;
    // Half a frame of allowance: the timer's whole-nanosecond interval may land just short of the end.
    if (animationRepeatCount_ > 0 && cycle > 0 &&
        elapsed >= cycle * double(animationRepeatCount_) - frame / 2) {
        stopAnimating();
        return;
    }
    setNeedsDisplay();
}

Ref<UIImage> UIImageView::displayedImage() const {
    if (animating_) {
        NSArray *images = currentAnimationImages();
        const size_t n = images ? images->count() : 0;
        if (n) {
            const double elapsed = double(uint64_t(pavo::dispatch::now().count()) - animationStart_) / 1e9;
            const double cycle = cycleSeconds();
            // A small allowance, so a timer that fires at a frame's start shows that frame.
            double position = cycle > 0 ? std::fmod(elapsed + 1e-6, cycle) / cycle : 0;
            // With 4 images over 2 seconds, 3.2 seconds in is 1.2 into the cycle, position 0.6, so
            // index 2. The minimum guards against rounding up to n.
            size_t index = std::min(n - 1, size_t(position * double(n)));
            return Ref<UIImage>(dynamic_cast<UIImage *>(images->objectAtIndex(index)));
        }
    }
    if (highlighted_ && highlightedImage_) return highlightedImage_;
    return image_;
}

CGRect UIImageView::rectForContentMode(UIViewContentMode mode, CGSize size, CGRect b) {
    const double w = size.width, h = size.height;
    // Avoids dividing by zero below; drawRect skips the empty result.
    if (w <= 0 || h <= 0) return CGRect{b.origin, {0, 0}};
    switch (mode) {
    case UIViewContentModeScaleToFill:
    case UIViewContentModeRedraw: return b;
    case UIViewContentModeScaleAspectFit:
    case UIViewContentModeScaleAspectFill: {
        const double sx = b.size.width / w, sy = b.size.height / h;
        // A 200 × 100 image in 100 × 100 bounds has ratios 0.5 and 1. Fit takes 0.5 and gives 100
        // × 50 at y 25; fill takes 1 and gives 200 × 100 at x -50.
        const double s = mode == UIViewContentModeScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const double fw = w * s, fh = h * s;
        return CGRect{{b.origin.x + (b.size.width - fw) / 2, b.origin.y + (b.size.height - fh) / 2},
                      {fw, fh}};
    }
    default: break;
    }
    // The placing modes keep the image's size: -1 the leading edge, 0 the middle, 1 the trailing one.
    int hx = 0, vy = 0;
    switch (mode) {
    case UIViewContentModeTop: vy = -1; break;
    case UIViewContentModeBottom: vy = 1; break;
    case UIViewContentModeLeft: hx = -1; break;
    case UIViewContentModeRight: hx = 1; break;
    case UIViewContentModeTopLeft: hx = vy = -1; break;
    case UIViewContentModeTopRight: hx = 1, vy = -1; break;
    case UIViewContentModeBottomLeft: hx = -1, vy = 1; break;
    case UIViewContentModeBottomRight: hx = vy = 1; break;
    default: break;
    }
    // A length of 40 in a room of 100 from 0 lands at 0, 30 or 60. A length greater than the room,
    // when centred, sticks out equally on both sides.
    auto place = [](double origin, double room, double length, int side) {
        return side < 0 ? origin : side > 0 ? origin + room - length : origin + (room - length) / 2;
    };
    return CGRect{{place(b.origin.x, b.size.width, w, hx), place(b.origin.y, b.size.height, h, vy)}, {w, h}};
}

CGSize UIImageView::sizeThatFits(CGSize) {
    Ref<UIImage> shown = displayedImage();
    return shown ? shown->size() : CGSizeZero;
}

CGSize UIImageView::intrinsicContentSize() {
    Ref<UIImage> shown = displayedImage();
    // Tells layout that there is no natural size, which differs from a size of zero.
    if (!shown) return CGSize{UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric};
    return shown->size();
}

void UIImageView::drawRect(CGRect) {
    Ref<UIImage> shown = displayedImage();
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!shown || !c) return;
    CGRect target = rectForContentMode(contentMode(), shown->size(), bounds());
    if (target.size.width <= 0 || target.size.height <= 0) return;
    CGContextSaveGState(c);
    // Aspect fill and the placing modes can give a target larger than the bounds.
    CGContextClipToRect(c, bounds());
    if (shown->renderingMode() == UIImageRenderingModeAlwaysTemplate) {
        // The picture's alpha, filled with the tint; the mask is upright in a y-up space.
        CGImageRef mask = pavo::uikit::uprightCGImage(shown);
        // Puts the origin on the target's bottom edge with y up: for a target at y 10 and height
        // 50, the new y 0 is the old 60 and the new 50 is the old 10. That is why the flipped
        // rectangle starts at y 0.
        CGContextTranslateCTM(c, 0, target.origin.y + target.size.height);
        CGContextScaleCTM(c, 1, -1);
        CGRect flipped{{target.origin.x, 0}, target.size};
        CGContextClipToMask(c, flipped, mask);
        tintColor()->setFill();
        CGContextFillRect(c, flipped);
    } else {
        shown->drawInRect(target);
    }
    // Undoes the clip, the flip and the tint fill for whatever draws next.
    CGContextRestoreGState(c);
}
