// The platform's own presentation animations, one per modal transition
// style, for presentations whose controller's transitioning delegate answers
// no animation controller: cover vertical slides the presented view up from
// the bottom edge; flip horizontal turns the presenter edge-on and then the
// presented view in from edge-on, over black; cross dissolve fades the
// presented view in; partial curl curls a picture of the presenter's page
// up from the bottom edge, off the presented view beneath. Dismissing plays
// the same animation backwards; a popover always fades. Every part is a
// layer animation added through the context, so the frames in between draw
// from the layers' presentation and a transition cut short takes them off;
// the views' model values never change.
#pragma once

#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerTransitioning.h"

namespace pavo::uikit {

// Animates the context's views for `style` over `duration` seconds,
// forwards while presenting and backwards while dismissing, and completes
// the transition when the animation ends.
void animateModalTransition(UIViewControllerTransitionContext *context, UIModalTransitionStyle style,
                            double duration);

} // namespace pavo::uikit
