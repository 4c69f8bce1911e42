/*
 * Draws progress as a plain inner view whose width is recomputed from the stored fraction whenever
 * that fraction or the layout changes.
 */
#include "player/PVProgressView.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"

#include <algorithm>

PAVO_OBJC_REGISTER(PVProgressView)

void PVProgressView::registerClass(pavo::objc::ClassBuilder<PVProgressView> &b) {
    pavo::objc::hideFromScripts(b.record());
    b.property("progress", &PVProgressView::progress, &PVProgressView::setProgress, "N")
        .property("progressTintColor", &PVProgressView::progressTintColor,
                  &PVProgressView::setProgressTintColor, "&,N")
        .property("trackTintColor", &PVProgressView::trackTintColor, &PVProgressView::setTrackTintColor,
                  "&,N");
}

Ref<UIView> PVProgressView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    bar_ = UIView::alloc()->initWithFrame(CGRectZero);
    addSubview(bar_);
    // Runs after the bar is added, so the bar starts with zero width at the view's full height.
    setProgress(0);
    return Ref<UIView>(this);
}

void PVProgressView::setProgress(float progress) {
    progress_ = std::clamp(progress, 0.0f, 1.0f);
    // Laid out at once rather than at the next layout pass.
    layoutSubviews();
}

Ref<UIColor> PVProgressView::progressTintColor() const {
    return bar_ ? bar_->backgroundColor() : nullptr;
}

void PVProgressView::setProgressTintColor(UIColor *color) {
    if (bar_) bar_->setBackgroundColor(color);
}

void PVProgressView::layoutSubviews() {
    // Layout does nothing until initWithFrame has made the bar.
    if (!bar_) return;
    const CGSize s = bounds().size;
    // A view 200 wide at progress 0.25 gets a bar 50 wide.
    bar_->setFrame(CGRectMake(0, 0, s.width * progress_, s.height));
}
