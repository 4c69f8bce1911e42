/*
 * Maintains a tree of layers, derives their geometry on demand, and runs their display and layout
 * passes. Frames and conversions are computed from bounds, anchor point, position and transform
 * through placement(), with conversions between layers going by way of the root. The public calls
 * that insert a layer check it with checkCanAdopt before insertAt changes anything, and insertAt
 * and detachSublayer keep the owning list and the unowned superlayer link in step. Display and
 * layout are driven by dirty flags that are cleared before any callback runs, and the delegate is
 * held strongly while it is being called.
 */
#include "platform/quartz/CALayer.h"

#include "platform/graphics/CGAffineTransform.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(CALayer)
PAVO_OBJC_REGISTER_PROTOCOL(CALayerDelegate)

NSString *const kCAGravityCenter = "center"_ns.leak();
NSString *const kCAGravityTop = "top"_ns.leak();
NSString *const kCAGravityBottom = "bottom"_ns.leak();
NSString *const kCAGravityLeft = "left"_ns.leak();
NSString *const kCAGravityRight = "right"_ns.leak();
NSString *const kCAGravityTopLeft = "topLeft"_ns.leak();
NSString *const kCAGravityTopRight = "topRight"_ns.leak();
NSString *const kCAGravityBottomLeft = "bottomLeft"_ns.leak();
NSString *const kCAGravityBottomRight = "bottomRight"_ns.leak();
NSString *const kCAGravityResize = "resize"_ns.leak();
NSString *const kCAGravityResizeAspect = "resizeAspect"_ns.leak();
NSString *const kCAGravityResizeAspectFill = "resizeAspectFill"_ns.leak();

void CALayer::registerClass(pavo::objc::ClassBuilder<CALayer> &b) {
    // In the attribute strings G names the getter, C means copy and W a weak reference, as in the
    // Objective-C runtime's property encoding.
    b.classMethod("layer", &CALayer::layer)
        .property("bounds", &CALayer::bounds, &CALayer::setBounds)
        .property("position", &CALayer::position, &CALayer::setPosition)
        .property("anchorPoint", &CALayer::anchorPoint, &CALayer::setAnchorPoint)
        .property("zPosition", &CALayer::zPosition, &CALayer::setZPosition)
        .property("frame", &CALayer::frame, &CALayer::setFrame)
        .property("affineTransform", &CALayer::affineTransform, &CALayer::setAffineTransform)
        .property("geometryFlipped", &CALayer::isGeometryFlipped, &CALayer::setGeometryFlipped,
                  "GisGeometryFlipped")
        .property("sublayers", &CALayer::sublayers, &CALayer::setSublayers, "C")
        .readonlyProperty("superlayer", &CALayer::superlayer)
        .property("delegate", &CALayer::delegate, &CALayer::setDelegate, "W")
        .property("name", &CALayer::name, &CALayer::setName, "C")
        .property("borderWidth", &CALayer::borderWidth, &CALayer::setBorderWidth)
        .property("cornerRadius", &CALayer::cornerRadius, &CALayer::setCornerRadius)
        .property("maskedCorners", &CALayer::maskedCorners, &CALayer::setMaskedCorners)
        .property("shadowOpacity", &CALayer::shadowOpacity, &CALayer::setShadowOpacity)
        .property("shadowOffset", &CALayer::shadowOffset, &CALayer::setShadowOffset)
        .property("shadowRadius", &CALayer::shadowRadius, &CALayer::setShadowRadius)
        .property("opacity", &CALayer::opacity, &CALayer::setOpacity)
        .property("hidden", &CALayer::isHidden, &CALayer::setHidden, "GisHidden")
        .property("masksToBounds", &CALayer::masksToBounds, &CALayer::setMasksToBounds)
        .property("doubleSided", &CALayer::isDoubleSided, &CALayer::setDoubleSided, "GisDoubleSided")
        .property("opaque", &CALayer::isOpaque, &CALayer::setOpaque, "GisOpaque")
        .property("mask", &CALayer::mask, &CALayer::setMask)
        .property("contentsGravity", &CALayer::contentsGravity, &CALayer::setContentsGravity, "C")
        .property("contentsScale", &CALayer::contentsScale, &CALayer::setContentsScale)
        .property("contentsRect", &CALayer::contentsRect, &CALayer::setContentsRect)
        .property("needsDisplayOnBoundsChange", &CALayer::needsDisplayOnBoundsChange,
                  &CALayer::setNeedsDisplayOnBoundsChange)
        .method("addSublayer:", &CALayer::addSublayer)
        .method("insertSublayer:atIndex:", &CALayer::insertSublayer_atIndex)
        .method("insertSublayer:below:", &CALayer::insertSublayer_below)
        .method("insertSublayer:above:", &CALayer::insertSublayer_above)
        .method("replaceSublayer:with:", &CALayer::replaceSublayer_with)
        .method("removeFromSuperlayer", &CALayer::removeFromSuperlayer)
        .method("setNeedsDisplay", &CALayer::setNeedsDisplay)
        .method("needsDisplay", &CALayer::needsDisplay)
        .method("displayIfNeeded", &CALayer::displayIfNeeded)
        .method("display", &CALayer::display)
        .method("setNeedsLayout", &CALayer::setNeedsLayout)
        .method("needsLayout", &CALayer::needsLayout)
        .method("layoutIfNeeded", &CALayer::layoutIfNeeded)
        .method("layoutSublayers", &CALayer::layoutSublayers)
        .property("beginTime", &CALayer::beginTime, &CALayer::setBeginTime)
        .property("speed", &CALayer::speed, &CALayer::setSpeed)
        .property("timeOffset", &CALayer::timeOffset, &CALayer::setTimeOffset)
        .method("convertTime:fromLayer:", &CALayer::convertTime_fromLayer)
        .method("convertTime:toLayer:", &CALayer::convertTime_toLayer)
        .method("addAnimation:forKey:", &CALayer::addAnimation_forKey)
        .method("removeAnimationForKey:", &CALayer::removeAnimationForKey)
        .method("removeAllAnimations", &CALayer::removeAllAnimations)
        .method("animationForKey:", &CALayer::animationForKey)
        .method("animationKeys", &CALayer::animationKeys)
        .method("presentationLayer", &CALayer::presentationLayer)
        .method("modelLayer", &CALayer::modelLayer)
        .method("convertPoint:toLayer:", &CALayer::convertPoint_toLayer)
        .method("convertPoint:fromLayer:", &CALayer::convertPoint_fromLayer)
        .method("convertRect:toLayer:", &CALayer::convertRect_toLayer)
        .method("convertRect:fromLayer:", &CALayer::convertRect_fromLayer)
        .method("containsPoint:", &CALayer::containsPoint)
        .method("hitTest:", &CALayer::hitTest);
}

Ref<CALayer> CALayer::layer() {
    return alloc();
}

CALayer::~CALayer() {
    // Animations are let go first, while the sublayers and the mask are still attached.
    if (!animations_.empty()) releaseAnimationsAtDeath();
    // Others may still hold a sublayer, so its unowned back pointer has to be cleared or it would
    // dangle. The mask's flag is cleared below for the same reason: a surviving layer can then
    // join a tree or become a mask again.
    for (auto &sub : sublayers_)
        sub->superlayer_ = nullptr;
    if (mask_) mask_->isMask_ = false;
}

// --- Geometry

namespace {
bool finite(CGRect r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}
// Maps the unit anchor into bounds space: bounds (10, 20, 100, 50) with anchor (0.5, 0.5) give
// (60, 45).
CGPoint anchorInBounds(CGRect bounds, CGPoint anchor) {
    return {bounds.origin.x + anchor.x * bounds.size.width, bounds.origin.y + anchor.y * bounds.size.height};
}
} // namespace

void CALayer::setBounds(CGRect bounds) {
    // A NaN or infinite rectangle is ignored silently, before the observer hears of a change.
    if (!finite(bounds)) return;
    // Taken before the change, which overwrites bounds_.
    CGSize old = bounds_.size;
    changeAnimatable("bounds", bounds_, bounds);
    // Only a new size asks for layout or display; moving just the bounds' origin, as scrolling
    // does, leaves both flags alone.
    if (old != bounds.size) {
        needsLayout_ = YES;
        if (needsDisplayOnBoundsChange_) needsDisplay_ = YES;
    }
}

// The layer's own placement: bounds space to the superlayer's, before the
// superlayer's sublayer transform and flipping.
static CGAffineTransform placement(const CALayer &l) {
    // The anchor is moved to the origin, the transform acts there, and the result is carried to
    // the position; Concat applies its first argument first. With bounds (0, 0, 100, 50), a
    // centred anchor, no transform and position (200, 100), the corner (0, 0) goes to (-50, -25)
    // and then to (150, 75).
    CGPoint a = anchorInBounds(l.bounds(), l.anchorPoint());
    CGAffineTransform m = CGAffineTransformMakeTranslation(-a.x, -a.y);
    m = CGAffineTransformConcat(m, CATransform3DGetProjectedAffineTransform(l.transform()));
    return CGAffineTransformConcat(m, CGAffineTransformMakeTranslation(l.position().x, l.position().y));
}

CGRect CALayer::frame() const {
    // The bounding box of the transformed bounds: a 100 by 50 layer turned by 90 degrees about its
    // centre at (200, 100) has the frame (175, 50, 50, 100).
    return CGRectApplyAffineTransform(bounds_, placement(*this));
}

void CALayer::setFrame(CGRect frame) {
    if (!finite(frame)) return;
    // Makes a negative size positive, so (10, 10, -4, 6) is taken as (6, 10, 4, 6).
    frame = CGRectStandardize(frame);
    if (CATransform3DIsIdentity(transform_)) {
        setBounds({bounds_.origin, frame.size});
        // Solves placement for the position: frame (150, 75, 100, 50) with a centred anchor gives
        // (200, 100). Observers hear of bounds and position, the stored values, rather than of the
        // frame.
        setPosition({frame.origin.x + anchorPoint_.x * frame.size.width,
                     frame.origin.y + anchorPoint_.y * frame.size.height});
        return;
    }
    // The position is the last translation in placement, so shifting it by the difference of the
    // origins shifts the frame by just that much. The requested size is not used here.
    CGRect current = this->frame();
    setPosition(
        {position_.x + frame.origin.x - current.origin.x, position_.y + frame.origin.y - current.origin.y});
}

void CALayer::setAffineTransform(CGAffineTransform transform) {
    setTransform(CATransform3DMakeAffineTransform(transform));
}

CGAffineTransform CALayer::transformToSuperlayer() const {
    return transformToSuperlayerWithValues(*this);
}

// Both layers' values can be swapped for their presentation copies, but whether there is a
// superlayer is decided by this layer's own link, since the copies carry nothing of the tree.
CGAffineTransform CALayer::transformToSuperlayerWithValues(const CALayer &values,
                                                           const CALayer *superValues) const {
    CGAffineTransform m = placement(values);
    // A root has no superlayer to add a sublayer transform or a flip, so its placement is the
    // whole answer.
    if (!superlayer_) return m;
    const CALayer *s = superValues ? superValues : superlayer_;
    // The superlayer's sublayer transform acts about the superlayer's anchor point, hence the
    // translation there and back around it.
    if (!CATransform3DIsIdentity(s->sublayerTransform_)) {
        CGPoint a = anchorInBounds(s->bounds_, s->anchorPoint_);
        CGAffineTransform t = CGAffineTransformMakeTranslation(-a.x, -a.y);
        t = CGAffineTransformConcat(t, CATransform3DGetAffineTransform(s->sublayerTransform_));
        t = CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(a.x, a.y));
        m = CGAffineTransformConcat(m, t);
    }
    if (s->geometryFlipped_) {
        // Mirrors y within the superlayer's bounds as y' = axis - y. With origin y 10 and height
        // 100 the axis is 120, so the edges 10 and 110 change places. This comes after the
        // sublayer transform; swapping the two would change the result.
        CGFloat axis = 2 * s->bounds_.origin.y + s->bounds_.size.height;
        m = CGAffineTransformConcat(m, CGAffineTransformMake(1, 0, 0, -1, 0, axis));
    }
    return m;
}

// Composes the steps from this layer upwards, the root's own placement included, using model
// values and not what animations show.
CGAffineTransform CALayer::transformToRoot() const {
    CGAffineTransform m = CGAffineTransformIdentity;
    for (const CALayer *l = this; l; l = l->superlayer_)
        m = CGAffineTransformConcat(m, l->transformToSuperlayer());
    return m;
}

CGPoint CALayer::convertPoint_toLayer(CGPoint point, const CALayer *layer) const {
    // Going through root space means the two layers need no common ancestor; for layers in
    // different trees the two root spaces are taken as the same one.
    CGPoint p = CGPointApplyAffineTransform(point, transformToRoot());
    if (!layer) return p;
    return CGPointApplyAffineTransform(p, CGAffineTransformInvert(layer->transformToRoot()));
}

CGPoint CALayer::convertPoint_fromLayer(CGPoint point, const CALayer *layer) const {
    CGPoint p = layer ? CGPointApplyAffineTransform(point, layer->transformToRoot()) : point;
    return CGPointApplyAffineTransform(p, CGAffineTransformInvert(transformToRoot()));
}

CGRect CALayer::convertRect_toLayer(CGRect rect, const CALayer *layer) const {
    // The matrices are joined before the rectangle is touched, so a bounding box is taken only
    // once. Boxing at each stage would grow it: a unit square turned by 45 degrees and back again
    // would come out 2 wide instead of 1.
    CGAffineTransform m = transformToRoot();
    if (layer) m = CGAffineTransformConcat(m, CGAffineTransformInvert(layer->transformToRoot()));
    return CGRectApplyAffineTransform(rect, m);
}

CGRect CALayer::convertRect_fromLayer(CGRect rect, const CALayer *layer) const {
    CGAffineTransform m = layer ? layer->transformToRoot() : CGAffineTransformIdentity;
    m = CGAffineTransformConcat(m, CGAffineTransformInvert(transformToRoot()));
    return CGRectApplyAffineTransform(rect, m);
}

BOOL CALayer::containsPoint(CGPoint point) const {
    // Tests the plain rectangle; rounded corners and the mask play no part.
    return CGRectContainsPoint(bounds_, point);
}

Ref<CALayer> CALayer::hitTest(CGPoint point) {
    // Hiding a layer also takes everything under it out of hit testing.
    if (hidden_) return nullptr;
    CGPoint local = CGPointApplyAffineTransform(point, CGAffineTransformInvert(transformToSuperlayer()));
    // Without masksToBounds the search goes on, as sublayers may reach outside the bounds and
    // still be hit there.
    if (masksToBounds_ && !containsPoint(local)) return nullptr;
    Ref<CALayer> keep(this);
    auto order = sublayersInDrawingOrder();
    // Drawing order backwards, so that the layer drawn last, the front-most, is asked first. Each
    // sublayer expects the point in its superlayer's space, which is what local is.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (Ref<CALayer> hit = (*it)->hitTest(local)) return hit;
    return containsPoint(local) ? keep : nullptr;
}

// --- Tree

Ref<NSArray> CALayer::sublayers() const {
    if (sublayers_.empty()) return nullptr;
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(sublayers_.begin(), sublayers_.end()));
}

void CALayer::setSublayers(NSArray *sublayers) {
    // The old list stays alive until the end of the call, so layers that appear in both lists are
    // not destroyed in between.
    auto old = std::move(sublayers_);
    sublayers_.clear();
    // The links are cleared before the adding starts, because insertAt takes a link to this layer
    // to mean that the sublayer is in the list.
    for (auto &l : old)
        l->superlayer_ = nullptr;
    if (!sublayers) return;
    // A layer listed twice ends up at its last place: A, B, A becomes B, A. If addSublayer throws,
    // the layers added before it stay and the old ones are already gone.
    for (NSUInteger i = 0; i < sublayers->count(); ++i)
        if (auto *l = pavo::objc::cast<CALayer>(sublayers->objectAtIndex(i))) addSublayer(l);
}

BOOL CALayer::isDescendantOfLayer(const CALayer *layer) const {
    // The walk ends before a nil link is compared, so asking about a nil layer gives NO.
    for (const CALayer *l = this; l; l = l->superlayer_)
        if (l == layer) return YES;
    return NO;
}

// Callers run this before changing any list, so a refused layer leaves the tree as it was. The
// first test prevents a cycle, which would make the walks up the superlayer links endless.
void CALayer::checkCanAdopt(CALayer *layer, const char *method) const {
    if (isDescendantOfLayer(layer))
        throw NSException(NSInvalidArgumentException, std::string("-[CALayer ") + method +
                                                          "]: a layer cannot contain itself or an ancestor");
    if (layer->isMask_)
        throw NSException(NSInvalidArgumentException,
                          std::string("-[CALayer ") + method + "]: a mask layer cannot be a sublayer");
}

void CALayer::detachSublayer(CALayer *layer) {
    auto it =
        std::find_if(sublayers_.begin(), sublayers_.end(), [&](const Ref<CALayer> &l) { return l == layer; });
    if (it == sublayers_.end()) return;
    // The list may hold the last reference, and the layer is still written to after the erase.
    Ref<CALayer> keep = *it;
    sublayers_.erase(it);
    layer->superlayer_ = nullptr;
    needsLayout_ = YES;
}

// The index counts positions in the list as it stands before the layer is taken out of it. The
// caller must already have ruled out cycles and masks.
void CALayer::insertAt(CALayer *layer, size_t index) {
    // Taking the layer out of its old list could otherwise destroy it before it is inserted.
    Ref<CALayer> keep(layer);
    if (layer->superlayer_ == this) {
        auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                               [&](const Ref<CALayer> &l) { return l == layer; });
        size_t old = size_t(it - sublayers_.begin());
        sublayers_.erase(it);
        // Erasing an earlier entry moves the target down by one: in A, B, C, moving A to index 2
        // leaves B, C and inserts at 1, giving B, A, C.
        if (old < index) --index;
    } else if (layer->superlayer_) {
        layer->superlayer_->detachSublayer(layer);
    }
    // Covers indexes past the end, whether they come from the caller or from the list having just
    // become shorter.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + std::ptrdiff_t(index), keep);
    layer->superlayer_ = this;
    needsLayout_ = YES;
}

void CALayer::addSublayer(CALayer *layer) {
    if (!layer) return;
    checkCanAdopt(layer, "addSublayer:");
    insertAt(layer, sublayers_.size());
}

void CALayer::insertSublayer_atIndex(CALayer *layer, unsigned index) {
    if (!layer) return;
    checkCanAdopt(layer, "insertSublayer:atIndex:");
    insertAt(layer, index);
}

// Throws instead of returning a "not found" value, so callers can use the result directly as an
// index.
static size_t indexOfSibling(const std::vector<Ref<CALayer>> &list, CALayer *sibling, const char *method) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == sibling) return i;
    throw NSException(NSInvalidArgumentException, std::string("-[CALayer ") + method +
                                                      "]: the sibling is not a sublayer of the receiver");
}

void CALayer::insertSublayer_below(CALayer *layer, CALayer *sibling) {
    if (!layer || layer == sibling) return;
    checkCanAdopt(layer, "insertSublayer:below:");
    // A nil sibling means below everything, index 0, the back of the list.
    insertAt(layer, sibling ? indexOfSibling(sublayers_, sibling, "insertSublayer:below:") : 0);
}

void CALayer::insertSublayer_above(CALayer *layer, CALayer *sibling) {
    if (!layer || layer == sibling) return;
    checkCanAdopt(layer, "insertSublayer:above:");
    // One past the sibling is directly in front of it; a nil sibling means in front of everything.
    insertAt(layer,
             sibling ? indexOfSibling(sublayers_, sibling, "insertSublayer:above:") + 1 : sublayers_.size());
}

void CALayer::replaceSublayer_with(CALayer *old, CALayer *replacement) {
    if (!old) return;
    // Looked up first, so an old layer that is not a sublayer throws even when it is also the
    // replacement.
    size_t index = indexOfSibling(sublayers_, old, "replaceSublayer:with:");
    if (old == replacement) return;
    // Must come before the detach, or a refused replacement would already have cost the old layer
    // its place.
    if (replacement) checkCanAdopt(replacement, "replaceSublayer:with:");
    detachSublayer(old);
    // The replacement may itself be a sublayer here; insertAt corrects for that. Replacing C by A
    // in A, B, C leaves A, B with index 2, and the result is B, A.
    if (replacement) insertAt(replacement, index);
}

void CALayer::removeFromSuperlayer() {
    // The superlayer may hold the last reference, so this layer may be gone once the call returns.
    if (superlayer_) superlayer_->detachSublayer(this);
}

// The pointers are not retained and last only as long as the sublayers do.
std::vector<CALayer *> CALayer::sublayersInDrawingOrder() const {
    std::vector<CALayer *> order;
    order.reserve(sublayers_.size());
    for (auto &l : sublayers_)
        order.push_back(l.get());
    // The sort must be stable to keep list order among equal zPositions: values 0, 5, 0 draw as
    // first, third, second.
    std::stable_sort(order.begin(), order.end(),
                     [](const CALayer *a, const CALayer *b) { return a->zPosition_ < b->zPosition_; });
    return order;
}

// --- Style

void CALayer::setBackgroundColor(std::optional<CGColorComponents> color) {
    changeAnimatable("backgroundColor", backgroundColor_, std::move(color));
}

void CALayer::setBorderColor(std::optional<CGColorComponents> color) {
    changeAnimatable("borderColor", borderColor_, std::move(color));
}

void CALayer::setShadowColor(std::optional<CGColorComponents> color) {
    changeAnimatable("shadowColor", shadowColor_, std::move(color));
}

void CALayer::setMask(CALayer *mask) {
    if (mask == mask_.get()) return;
    if (mask) {
        // Checked before willChange, so a refused mask changes nothing and sends no notification.
        if (mask == this || mask->superlayer_ || mask->isMask_)
            throw NSException(
                NSInvalidArgumentException,
                "-[CALayer setMask:]: a mask must be a layer outside every tree and every other mask");
    }
    // The notifications are sent by hand because the flags on both masks have to change together
    // with the pointer.
    willChange("mask");
    // Done while mask_ still holds the old mask, since the assignment may release it.
    if (mask_) mask_->isMask_ = false;
    mask_ = mask;
    if (mask_) mask_->isMask_ = true;
    didChange("mask");
}

Ref<NSString> CALayer::contentsGravity() const {
    return contentsGravity_ ? contentsGravity_ : Ref<NSString>(kCAGravityResize);
}

void CALayer::setContentsGravity(NSString *gravity) {
    changeValue("contentsGravity", contentsGravity_, Ref<NSString>(gravity));
}

void CALayer::setContentsScale(CGFloat scale) {
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (!(scale > 0) || !std::isfinite(scale)) return;
    changeValue("contentsScale", contentsScale_, scale);
}

CGPathRef pavo::quartz::roundedRectPath(CGRect rect, CGFloat radius, NSUInteger corners) {
    CGRect r = CGRectStandardize(rect);
    // Two arcs must fit along the shorter side: a 100 by 40 rectangle with radius 30 gets 20.
    radius = std::min(radius, std::min(r.size.width, r.size.height) / 2);
    // An infinite radius has already been cut down by the minimum, but NaN passes through it,
    // because every comparison with NaN is false.
    if (!std::isfinite(radius)) radius = 0;
    CGMutablePathRef path = CGPathCreateMutable();
    if (radius <= 0 || (corners & kCALayerAllCorners) == 0) {
        CGPathAddRect(path, nullptr, r);
        return path;
    }
    // A corner that is not selected gets radius 0, so the two lines beside it meet at the corner
    // itself and its arc is skipped.
    auto corner = [&](NSUInteger which) { return (corners & which) ? radius : 0; };
    const CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    // With y down: along the top edge, down the right, back along the bottom, up the left.
    const CGFloat tl = corner(kCALayerMinXMinYCorner), tr = corner(kCALayerMaxXMinYCorner),
                  br = corner(kCALayerMaxXMaxYCorner), bl = corner(kCALayerMinXMaxYCorner);
    CGPathMoveToPoint(path, nullptr, x0 + tl, y0);
    CGPathAddLineToPoint(path, nullptr, x1 - tr, y0);
    // Angles grow clockwise on screen with y down, so -90 degrees is the top of the circle. For a
    // 100 by 40 rectangle at the origin with radius 10, this arc is centred at (90, 10) and runs
    // from (90, 0) to (100, 10), where the next line starts.
    if (tr > 0) CGPathAddArc(path, nullptr, x1 - tr, y0 + tr, tr, -M_PI_2, 0, false);
    CGPathAddLineToPoint(path, nullptr, x1, y1 - br);
    if (br > 0) CGPathAddArc(path, nullptr, x1 - br, y1 - br, br, 0, M_PI_2, false);
    CGPathAddLineToPoint(path, nullptr, x0 + bl, y1);
    if (bl > 0) CGPathAddArc(path, nullptr, x0 + bl, y1 - bl, bl, M_PI_2, M_PI, false);
    CGPathAddLineToPoint(path, nullptr, x0, y0 + tl);
    if (tl > 0) CGPathAddArc(path, nullptr, x0 + tl, y0 + tl, tl, M_PI, 3 * M_PI_2, false);
    CGPathCloseSubpath(path);
    return path;
}

CGPathRef CALayer::boundsOutline() const {
    return pavo::quartz::roundedRectPath(bounds_, std::max(CGFloat(0), cornerRadius_), maskedCorners_);
}

// --- Display and layout

CALayerDelegate *CALayer::layerDelegate(Ref<NSObject> &holder) const {
    // The holder keeps the weakly held delegate alive for as long as the caller uses the returned
    // pointer, so it must outlive that use. The result is null when the delegate is gone or does
    // not implement the protocol.
    holder = delegate_.lock();
    return dynamic_cast<CALayerDelegate *>(holder.get());
}

void CALayer::displayIfNeeded() {
    if (needsDisplay_) display();
}

void CALayer::display() {
    // Cleared before any drawing, so a setNeedsDisplay made while drawing is kept for the next
    // pass.
    needsDisplay_ = NO;
    // The delegate may drop the last outside reference to this layer during its callbacks.
    Ref<CALayer> keep(this);
    Ref<NSObject> holder;
    if (drawsDirectly_) {
        contents_ = nullptr;
        return;
    }
    // A delegate that answers YES has dealt with the contents itself, so they are left as it set
    // them.
    if (CALayerDelegate *d = layerDelegate(holder); d && d->displayLayer(this)) return;
    CGRect b = CGRectStandardize(bounds_);
    CGContextRef context = pavo::graphics::createImageContext(b.size, opaque_, contentsScale_);
    if (!context) {
        contents_ = nullptr;
        return;
    }
    // Puts the bounds' origin at the corner of the backing store: with origin (0, 200), content
    // drawn at y 200 lands at its edge.
    CGContextTranslateCTM(context, -b.origin.x, -b.origin.y);
    drawInContext(context);
    contents_ = CGBitmapContextCreateImage(context);
}

void CALayer::drawInContext(const CGContextRef &context) {
    Ref<NSObject> holder;
    // Without a delegate nothing is drawn, and display still turns the blank context into the
    // contents.
    if (CALayerDelegate *d = layerDelegate(holder)) d->drawLayer_inContext(this, context);
}

void CALayer::layoutSublayers() {
    Ref<NSObject> holder;
    if (CALayerDelegate *d = layerDelegate(holder)) d->layoutSublayersOfLayer(this);
}

void CALayer::layoutTree() {
    Ref<CALayer> keep(this);
    // The flag is cleared first, so a layout that asks again waits for the
    // next pass instead of looping.
    if (needsLayout_) {
        needsLayout_ = NO;
        layoutSublayers();
    }
    // Layout may change the tree; walk a copy.
    std::vector<Ref<CALayer>> subs = sublayers_;
    // The copy is made after this layer's own layout, so sublayers added there are visited in this
    // pass. Those that a sublayer's layout adds to this layer are not, and one that is removed
    // meanwhile stays alive and is still visited.
    for (auto &s : subs)
        s->layoutTree();
}

void CALayer::layoutIfNeeded() {
    CALayer *top = this;
    // The walk goes all the way to the root and keeps the last match, so a clean ancestor in
    // between does not stop it. If no ancestor needs layout, the pass starts at this layer.
    for (CALayer *l = superlayer_; l; l = l->superlayer_)
        if (l->needsLayout_) top = l;
    top->layoutTree();
}
