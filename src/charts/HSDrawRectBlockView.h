// A view whose content comes from a block: it does the platform view's
// drawing, then calls the block with itself and the rectangle to draw. The
// chart views draw their grid, axes, labels and lines through these.
#pragma once

#include "platform/uikit/UIView.h"

#include <functional>

class HSDrawRectBlockView;
using HSDrawRectBlock = std::function<void(HSDrawRectBlockView *view, CGRect rect)>;

class HSDrawRectBlockView : public UIView {
    PAVO_OBJC_CLASS(HSDrawRectBlockView, UIView)
  public:
    HSDrawRectBlockView() = default;

    static Ref<HSDrawRectBlockView> viewWithFrame_drawRectBlock(CGRect frame, HSDrawRectBlock block);
    static Ref<HSDrawRectBlockView> viewWithDrawRectBlock(HSDrawRectBlock block);

    const HSDrawRectBlock &drawRectBlock() const { return block_; }
    void setDrawRectBlock(HSDrawRectBlock block) { block_ = std::move(block); }
    void drawRect(CGRect rect) override;

  private:
    HSDrawRectBlock block_;
};
