#include "platform/uikit/UIModalTransitions.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGAffineTransform.h"
#include "platform/quartz/CAKeyframeAnimation.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/quartz/CAMediaTimingFunction.h"
#include "platform/quartz/CATransform3D.h"
#include "platform/quartz/CAValueBoxes.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIBarDrawing.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIView.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace pavo::uikit {
namespace {
namespace modal_transitions {

constexpr int kSteps = 24;
// How far the shadow of the curl reaches onto the page beneath, in points.
constexpr CGFloat kCurlShadow = 24;

// How a view shows at progress p (0: the presented view not yet there, 1:
// fully there), on top of its model transform.
struct Pose {
    CGAffineTransform transform = CGAffineTransformIdentity;
    double opacity = 1;
};
using PoseAt = std::function<Pose(double p)>;

// The view is pinned at the point (x, y) of its bounds, relative to its centre.
CGAffineTransform about(CGFloat x, CGFloat y, CGAffineTransform t) {
    return CGAffineTransformConcat(CGAffineTransformConcat(CGAffineTransformMakeTranslation(-x, -y), t),
                                   CGAffineTransformMakeTranslation(x, y));
}

// A scale that never becomes singular, so the values in between stay finite.
CGFloat thin(double s) {
    return CGFloat(std::max(s, 0.001));
}

Ref<CAKeyframeAnimation> leg(NSString *keyPath, double duration, bool backwards,
                             std::vector<Ref<NSObject>> values) {
    Ref<CAKeyframeAnimation> a = CAKeyframeAnimation::animationWithKeyPath(keyPath);
    a->setValues(NSArray::arrayWithVector(std::move(values)));
    a->setDuration(duration);
    a->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    a->setFillMode(kCAFillModeBoth);
    // It stays at its end until the transition takes it off.
    a->setRemovedOnCompletion(NO);
    if (backwards) a->setSpeed(-1);
    return a;
}

void animate(UIViewControllerTransitionContext *context, UIView *view, double duration, bool backwards,
             const PoseAt &pose, std::function<void(CAAnimation *, BOOL)> onStop = nullptr) {
    CALayer *layer = view->layer();
    const CGAffineTransform model = layer->affineTransform();
    const double opacity = layer->opacity();
    std::vector<Ref<NSObject>> transforms, opacities;
    for (int i = 0; i <= kSteps; ++i) {
        const Pose at = pose(double(i) / kSteps);
        transforms.push_back(CATransform3DValue::valueWithCATransform3D(
            CATransform3DMakeAffineTransform(CGAffineTransformConcat(model, at.transform))));
        opacities.push_back(NSNumber::numberWithDouble(opacity * at.opacity));
    }
    Ref<CAKeyframeAnimation> move = leg("transform"_ns, duration, backwards, std::move(transforms));
    move->onStop = std::move(onStop);
    context->addAnimation(layer, move, "modalTransition.transform"_ns);
    context->addAnimation(layer, leg("opacity"_ns, duration, backwards, std::move(opacities)),
                          "modalTransition.opacity"_ns);
}

Ref<UIImage> picture_of(UIView *view) {
    const CGSize size = view->bounds().size;
    if (size.width <= 0 || size.height <= 0) return nullptr;
    UIGraphicsBeginImageContextWithOptions(size, NO, 0);
    view->drawViewHierarchyInRect_afterScreenUpdates(CGRect{{0, 0}, size}, YES);
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// A strip of `rows` bands top to bottom, each of the colour `band` answers.
Ref<UIImage> bands(int rows, const std::function<Ref<UIColor>(int)> &band) {
    UIGraphicsBeginImageContextWithOptions(CGSize{1, CGFloat(rows)}, NO, 1);
    for (int i = 0; i < rows; ++i)
        pavo::uikit::bars::fill(CGRect{{0, CGFloat(i)}, {1, 1}}, band(i));
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

Ref<UIImageView> image_view(UIImage *image, CGRect frame) {
    Ref<UIImageView> v = UIImageView::alloc()->initWithImage(image);
    v->setContentMode(UIViewContentModeScaleToFill);
    v->setFrame(frame);
    return v;
}

// A black view under `back` where the turning views leave room; nil when
// there is no place for one.
Ref<UIView> backdrop_under(UIView *back) {
    if (!back || !back->superview()) return nullptr;
    Ref<UIView> backdrop = UIView::alloc()->initWithFrame(back->frame());
    backdrop->setBackgroundColor(UIColor::blackColor());
    back->superview()->insertSubview_belowSubview(backdrop, back);
    return backdrop;
}

// Partial curl: over everything, the presenter's page (a picture) cut at the
// fold, which rises from the bottom edge to the top; above the fold, the
// page's curled-up back, as tall as half of what the fold has uncovered; below
// it, the curl's shadow on the presented view.
void curl(UIViewControllerTransitionContext *context, UIView *page, double duration, bool backwards,
          std::function<void(CAAnimation *, BOOL)> done) {
    Ref<UIView> container = context->containerView();
    Ref<UIImage> picture = page ? picture_of(page) : nullptr;
    if (!container || !picture) {
        context->completeTransition(YES);
        return;
    }
    const CGRect b = container->bounds();
    const CGFloat w = b.size.width, h = b.size.height;
    Ref<UIView> overlay = UIView::alloc()->initWithFrame(b);
    overlay->setUserInteractionEnabled(NO);
    Ref<UIView> clip = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {w, h}});
    clip->setClipsToBounds(YES);
    Ref<UIImageView> shown = image_view(picture, CGRect{{0, 0}, {w, h}});
    clip->addSubview(shown);
    Ref<UIImageView> back =
        image_view(bands(32,
                         [](int i) {
                             // Pale, darkening towards the fold, with a dark edge on top.
                             return i == 0 ? UIColor::colorWithWhite_alpha(0.55, 1)
                                           : UIColor::colorWithWhite_alpha(0.97 - 0.16 * i / 31.0, 1);
                         }),
                   CGRect{{0, 0}, {w, h}});
    Ref<UIImageView> shadow =
        image_view(bands(12, [](int i) { return UIColor::colorWithWhite_alpha(0, 0.28 * (1 - i / 12.0)); }),
                   CGRect{{0, 0}, {w, kCurlShadow}});
    overlay->addSubview(shadow);
    overlay->addSubview(clip);
    overlay->addSubview(back);
    container->addSubview(overlay);

    auto fold = [h](double p) { return h * CGFloat(1 - p); };
    Weak<UIView> weakOverlay(overlay.get());
    animate(
        context, clip, duration, backwards,
        [&](double p) {
            return Pose{CGAffineTransformMakeTranslation(0, fold(p) - h), 1};
        },
        [weakOverlay, done = std::move(done)](CAAnimation *a, BOOL finished) {
            if (Ref<UIView> o = weakOverlay.lock()) o->removeFromSuperview();
            if (done) done(a, finished);
        });
    animate(context, shown, duration, backwards, [&](double p) {
        return Pose{CGAffineTransformMakeTranslation(0, h - fold(p)), 1};
    });
    animate(context, back, duration, backwards, [&](double p) {
        const CGFloat f = fold(p), flap = std::min(f, (h - f) / 2);
        return Pose{CGAffineTransformConcat(about(0, h / 2, CGAffineTransformMakeScale(1, thin(flap / h))),
                                            CGAffineTransformMakeTranslation(0, f - h)),
                    flap >= 0.5 ? 1.0 : 0.0};
    });
    animate(context, shadow, duration, backwards, [&](double p) {
        const CGFloat f = fold(p);
        return Pose{CGAffineTransformMakeTranslation(0, f), double(std::clamp(f / kCurlShadow, 0.0, 1.0))};
    });
}

} // namespace modal_transitions
} // namespace

void animateModalTransition(UIViewControllerTransitionContext *context, UIModalTransitionStyle style,
                            double duration) {
    using namespace modal_transitions;
    if (!context) return;
    const bool backwards = !context->isPresenting();
    // Presenting, the presented view is the one coming; dismissing, the one going.
    Ref<UIView> front = backwards ? context->fromView() : context->toView();
    Ref<UIView> back = backwards ? context->toView() : context->fromView();
    if (back == front) back = nullptr;
    // A popover fades in where it points, whatever its style.
    Ref<UIViewController> shown = backwards ? context->fromViewController() : context->toViewController();
    if (shown && shown->modalPresentationStyle() == UIModalPresentationPopover)
        style = UIModalTransitionStyleCrossDissolve;
    if (!front || !(duration > 0)) {
        context->completeTransition(YES);
        return;
    }
    Weak<UIViewControllerTransitionContext> weak(context);
    auto complete = [weak](Ref<UIView> backdrop) {
        return [weak, backdrop](CAAnimation *, BOOL finished) {
            if (backdrop) backdrop->removeFromSuperview();
            if (Ref<UIViewControllerTransitionContext> c = weak.lock()) c->completeTransition(finished);
        };
    };
    const CGSize size = front->bounds().size;
    switch (style) {
    case UIModalTransitionStyleFlipHorizontal: {
        Ref<UIView> backdrop = backdrop_under(back);
        animate(
            context, front, duration, backwards,
            [](double p) {
                return Pose{CGAffineTransformMakeScale(thin(2 * p - 1), 1), p < 0.5 ? 0.0 : 1.0};
            },
            complete(backdrop));
        if (back)
            animate(context, back, duration, backwards, [](double p) {
                return Pose{CGAffineTransformMakeScale(thin(1 - 2 * p), 1), p < 0.5 ? 1.0 : 0.0};
            });
        break;
    }
    case UIModalTransitionStyleCrossDissolve:
        animate(
            context, front, duration, backwards,
            [](double p) {
                return Pose{CGAffineTransformIdentity, p};
            },
            complete(nullptr));
        break;
    case UIModalTransitionStylePartialCurl:
        curl(context, back, duration, backwards, complete(nullptr));
        break;
    case UIModalTransitionStyleCoverVertical:
    default:
        animate(
            context, front, duration, backwards,
            [h = size.height](double p) {
                return Pose{CGAffineTransformMakeTranslation(0, CGFloat((1 - p) * h)), 1};
            },
            complete(nullptr));
        break;
    }
}

} // namespace pavo::uikit
