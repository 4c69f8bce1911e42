/*
 * Both factories store a block in a new view, and drawRect later hands it the drawing.
 */
#include "charts/HSDrawRectBlockView.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(HSDrawRectBlockView)

Ref<HSDrawRectBlockView> HSDrawRectBlockView::viewWithFrame_drawRectBlock(CGRect frame,
                                                                          HSDrawRectBlock block) {
    Ref<HSDrawRectBlockView> v = HSDrawRectBlockView::alloc();
    v->initWithFrame(frame);
    v->setDrawRectBlock(std::move(block));
    return v;
}

Ref<HSDrawRectBlockView> HSDrawRectBlockView::viewWithDrawRectBlock(HSDrawRectBlock block) {
    // The frame starts as all zeros, leaving its size to the caller.
    return viewWithFrame_drawRectBlock(CGRect{}, std::move(block));
}

void HSDrawRectBlockView::drawRect(CGRect rect) {
    // Calling an empty std::function throws, hence the test.
    if (block_) block_(this, rect);
}
