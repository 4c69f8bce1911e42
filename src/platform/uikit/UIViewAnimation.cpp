#include "platform/uikit/UIViewAnimation.h"

#include "platform/dispatch/dispatch.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CALayerKeyPaths.h"
#include "platform/quartz/CAMediaTimingFunction.h"
#include "platform/uikit/UIView.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pavo::uikit {

namespace {

bool animationsEnabled = true;

// A script may pass anything: NaN and negative spans count as none, and
// each span is capped (about 31 years) so that the nanoseconds fit.
double span(double s) {
    return std::isnan(s) || s < 0 ? 0.0 : std::min(s, 1e9);
}

bool sameValue(const quartz::LayerValue &a, const quartz::LayerValue &b) {
    if (a.kind != b.kind || a.hasColor != b.hasColor) return false;
    const size_t n = quartz::componentCount(a.kind);
    for (size_t i = 0; i < n; ++i)
        if (a.v[i] != b.v[i]) return false;
    return true;
}

NSString *curveName(UIViewAnimationOptions options) {
    switch ((options >> 16) & 3) {
    case 1: return kCAMediaTimingFunctionEaseIn;
    case 2: return kCAMediaTimingFunctionEaseOut;
    case 3: return kCAMediaTimingFunctionLinear;
    default: return kCAMediaTimingFunctionEaseInEaseOut;
    }
}

// What the animation block changes on views' layers, with the values shown
// before: each becomes an animation from there to the new model value, as
// the platform's views answer their layers' actions inside a block.
class BlockChanges final : public quartz::LayerChangeObserver {
  public:
    struct Change {
        Ref<CALayer> layer;
        std::string keyPath;
        quartz::LayerValue from;
    };

    void layerWillChange(CALayer &layer, std::string_view keyPath) override {
        if (!dynamic_cast<UIView *>(layer.delegate().get())) return;
        for (const Change &c : changes)
            if (c.layer.get() == &layer && c.keyPath == keyPath) return;
        Change c{Ref<CALayer>(&layer), std::string(keyPath), {}};
        // From what shows now, so that a block over a running one goes on
        // from where that one stands.
        const bool read = layer.hasAnimations()
                              ? quartz::readLayerValue(*layer.presentationLayer(), keyPath, c.from)
                              : quartz::readLayerValue(layer, keyPath, c.from);
        if (read) changes.push_back(std::move(c));
    }

    std::vector<Change> changes;
};

} // namespace

bool areAnimationsEnabled() {
    return animationsEnabled;
}

void setAnimationsEnabled(bool enabled) {
    animationsEnabled = enabled;
}

void animateWithDuration_animations_completion(double duration, const std::function<void()> &animations,
                                               std::function<void(BOOL finished)> completion) {
    animateWithDuration_delay_options_animations_completion(duration, 0, 0, animations,
                                                            std::move(completion));
}

void animateWithDuration_delay_options_animations_completion(double duration, double delay,
                                                             UIViewAnimationOptions options,
                                                             const std::function<void()> &animations,
                                                             std::function<void(BOOL finished)> completion) {
    duration = span(duration);
    delay = span(delay);
    BlockChanges changes;
    if (animations) {
        if (animationsEnabled && duration > 0) {
            quartz::LayerChangeObserver *outer = quartz::setLayerChangeObserver(&changes);
            try {
                animations();
            } catch (...) {
                quartz::setLayerChangeObserver(outer);
                throw;
            }
            quartz::setLayerChangeObserver(outer);
        } else {
            animations();
        }
    }

    // The animations of one block end together, when the delay and the
    // span have passed; one removed or replaced before that ends the block
    // at once, unfinished, as soon as none of them runs any more.
    struct Outcome {
        bool finished = true;
        bool done = false;
        int running = 0;
        std::function<void(BOOL)> completion;
        void complete() {
            if (done) return;
            done = true;
            if (completion) std::exchange(completion, nullptr)(finished ? YES : NO);
        }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->completion = std::move(completion);
    for (BlockChanges::Change &c : changes.changes) {
        quartz::LayerValue now;
        if (!quartz::readLayerValue(*c.layer, c.keyPath, now) || sameValue(now, c.from)) continue;
        Ref<NSString> keyPath = NSString::fromUTF8(c.keyPath);
        Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(keyPath);
        a->setFromValue(quartz::objectFromValue(c.from));
        a->setDuration(duration);
        a->setTimingFunction(CAMediaTimingFunction::functionWithName(curveName(options)));
        if (options & UIViewAnimationOptionRepeat) a->setRepeatCount(HUGE_VALF);
        if (options & UIViewAnimationOptionAutoreverse) a->setAutoreverses(YES);
        if (delay > 0) {
            const double begin = c.layer->convertTime_fromLayer(CACurrentMediaTime() + delay, nullptr);
            if (std::isfinite(begin)) a->setBeginTime(begin);
            a->setFillMode(kCAFillModeBackwards);
        }
        ++outcome->running;
        a->onStop = [outcome](CAAnimation *, BOOL finished) {
            --outcome->running;
            if (finished) return;
            outcome->finished = false;
            if (outcome->running == 0 && !outcome->done)
                dispatch_async(dispatch_get_main_queue(), [outcome] { outcome->complete(); });
        };
        c.layer->addAnimation_forKey(a, keyPath);
    }
    if (!outcome->completion) return;
    // Repeating for ever, the block ends only when its animations are taken off.
    if (outcome->running > 0 && (options & UIViewAnimationOptionRepeat)) return;
    const double whole = delay + duration * ((options & UIViewAnimationOptionAutoreverse) ? 2 : 1);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(std::min(whole, 2e9) * double(NSEC_PER_SEC))),
                   dispatch_get_main_queue(), [outcome] { outcome->complete(); });
}

} // namespace pavo::uikit
