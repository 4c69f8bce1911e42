// Layers: the geometry, style and content of one rectangle of the picture,
// arranged in a tree that the renderer draws in painter's order.
//
// Geometry follows the platform: `bounds` is the layer's own coordinate
// space, `position` is where the `anchorPoint` (in unit coordinates of the
// bounds) sits in the superlayer's space, and `transform` acts about that
// point. `frame` is derived: the bounding box, in the superlayer's space, of
// the bounds carried there. A superlayer's `sublayerTransform` (about its own
// anchor point) and `geometryFlipped` (its sublayers' y axis turned over
// within its bounds) act on everything under it, never on its own content.
//
// Ownership: a layer owns its sublayers and its mask; the superlayer link
// and the delegate are not owned. Layers belong to the main thread.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGPath.h"
#include "platform/objc/NSObject.h"
#include "platform/objc/Protocol.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/quartz/CATransform3D.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class CALayer;

namespace pavo::quartz {
struct TransactionGroup;
class AnimationClock;
// A rectangle with the corners named by `corners` (CACornerMask bits)
// rounded by circular arcs; the radius is held to half the shorter side.
CGPathRef roundedRectPath(CGRect rect, CGFloat radius, NSUInteger corners);
} // namespace pavo::quartz

// Which corners `cornerRadius` rounds, as the platform numbers them (min y
// is the top in a view's coordinates).
enum CACornerMask : NSUInteger {
    kCALayerMinXMinYCorner = 1 << 0,
    kCALayerMaxXMinYCorner = 1 << 1,
    kCALayerMinXMaxYCorner = 1 << 2,
    kCALayerMaxXMaxYCorner = 1 << 3,
};
inline constexpr NSUInteger kCALayerAllCorners = 15;

namespace pavo::quartz {
// Told before a layer's animatable value changes (position, bounds,
// transform, sublayerTransform, opacity, the colours, border, corner and
// shadow values, contentsRect), while installed on the thread: a view
// animation block records the values it animates from.
class LayerChangeObserver {
  public:
    virtual ~LayerChangeObserver() = default;
    virtual void layerWillChange(CALayer &layer, std::string_view keyPath) = 0;
};
LayerChangeObserver *layerChangeObserver();
// Installs one (nil for none) on this thread; answers the one it replaces.
LayerChangeObserver *setLayerChangeObserver(LayerChangeObserver *observer);
} // namespace pavo::quartz

// Values of `contentsGravity`.
extern NSString *const kCAGravityCenter;
extern NSString *const kCAGravityTop;
extern NSString *const kCAGravityBottom;
extern NSString *const kCAGravityLeft;
extern NSString *const kCAGravityRight;
extern NSString *const kCAGravityTopLeft;
extern NSString *const kCAGravityTopRight;
extern NSString *const kCAGravityBottomLeft;
extern NSString *const kCAGravityBottomRight;
extern NSString *const kCAGravityResize;
extern NSString *const kCAGravityResizeAspect;
extern NSString *const kCAGravityResizeAspectFill;

// What a layer asks of its delegate (a view is its layer's delegate). Every
// member has a default, so a delegate implements only what it needs.
class CALayerDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(CALayerDelegate)
  public:
    // Provides the layer's contents itself; answers NO to let the layer draw
    // (drawInContext: and drawLayer:inContext:) instead.
    virtual BOOL displayLayer(CALayer *) { return NO; }
    // Draws the layer's content; the context's user space is the layer's
    // bounds, y down.
    virtual void drawLayer_inContext(CALayer *, const CGContextRef &) {}
    virtual void layoutSublayersOfLayer(CALayer *) {}
};

class CALayer : public NSObject {
    PAVO_OBJC_CLASS(CALayer, NSObject)
  public:
    CALayer() = default;
    ~CALayer() override;
    static void registerClass(pavo::objc::ClassBuilder<CALayer> &b);

    static Ref<CALayer> layer();

    // --- Geometry
    CGRect bounds() const { return bounds_; }
    void setBounds(CGRect bounds);
    CGPoint position() const { return position_; }
    void setPosition(CGPoint position) { changeAnimatable("position", position_, position); }
    CGPoint anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(CGPoint anchorPoint) { changeValue("anchorPoint", anchorPoint_, anchorPoint); }
    CGFloat zPosition() const { return zPosition_; }
    void setZPosition(CGFloat z) { changeValue("zPosition", zPosition_, z); }
    // Derived from bounds, position, anchor point and transform. Setting it
    // sets the position and, while the transform is the identity, the
    // bounds' size; under another transform it only moves the layer, so
    // that the frame's origin lands where asked.
    CGRect frame() const;
    void setFrame(CGRect frame);
    const CATransform3D &transform() const { return transform_; }
    void setTransform(const CATransform3D &transform) {
        changeAnimatable("transform", transform_, transform);
    }
    CGAffineTransform affineTransform() const { return CATransform3DGetAffineTransform(transform_); }
    void setAffineTransform(CGAffineTransform transform);
    const CATransform3D &sublayerTransform() const { return sublayerTransform_; }
    void setSublayerTransform(const CATransform3D &t) {
        changeAnimatable("sublayerTransform", sublayerTransform_, t);
    }
    BOOL isGeometryFlipped() const { return geometryFlipped_; }
    void setGeometryFlipped(BOOL flipped) { changeValue("geometryFlipped", geometryFlipped_, flipped); }

    // --- Tree
    // A copy of the sublayers, back to front (nil when there are none, as on
    // the platform); sublayerList is the same without the copy.
    Ref<NSArray> sublayers() const;
    const std::vector<Ref<CALayer>> &sublayerList() const { return sublayers_; }
    // Replaces every sublayer; elements that are not layers are skipped.
    void setSublayers(NSArray *sublayers);
    CALayer *superlayer() const { return superlayer_; }
    // Each of these first takes the layer out of its current superlayer.
    // Adding a layer to itself or to one of its sublayers raises
    // NSInvalidArgumentException; so does a sibling that is not a sublayer.
    void addSublayer(CALayer *layer);
    // An index past the end appends.
    void insertSublayer_atIndex(CALayer *layer, unsigned index);
    void insertSublayer_below(CALayer *layer, CALayer *sibling);
    void insertSublayer_above(CALayer *layer, CALayer *sibling);
    // A nil replacement just removes old.
    void replaceSublayer_with(CALayer *old, CALayer *replacement);
    void removeFromSuperlayer();
    // YES for the layer itself and every layer under it.
    BOOL isDescendantOfLayer(const CALayer *layer) const;

    // The delegate is not retained.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }
    Ref<NSString> name() const { return name_; }
    void setName(NSString *name) { changeValue("name", name_, Ref<NSString>(name)); }

    // --- Style
    // An empty optional is no colour (the platform's NULL CGColorRef).
    const std::optional<CGColorComponents> &backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<CGColorComponents> color);
    const std::optional<CGColorComponents> &borderColor() const { return borderColor_; } // black
    void setBorderColor(std::optional<CGColorComponents> color);
    CGFloat borderWidth() const { return borderWidth_; }
    void setBorderWidth(CGFloat width) { changeAnimatable("borderWidth", borderWidth_, width); }
    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat radius) { changeAnimatable("cornerRadius", cornerRadius_, radius); }
    NSUInteger maskedCorners() const { return maskedCorners_; }
    void setMaskedCorners(NSUInteger corners) { changeValue("maskedCorners", maskedCorners_, corners); }
    const std::optional<CGColorComponents> &shadowColor() const { return shadowColor_; } // black
    void setShadowColor(std::optional<CGColorComponents> color);
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float opacity) { changeAnimatable("shadowOpacity", shadowOpacity_, opacity); }
    CGSize shadowOffset() const { return shadowOffset_; } // (0, -3)
    void setShadowOffset(CGSize offset) { changeAnimatable("shadowOffset", shadowOffset_, offset); }
    CGFloat shadowRadius() const { return shadowRadius_; } // 3
    void setShadowRadius(CGFloat radius) { changeAnimatable("shadowRadius", shadowRadius_, radius); }
    // In the layer's coordinates; null casts the shadow from what the layer draws.
    const CGPathRef &shadowPath() const { return shadowPath_; }
    void setShadowPath(CGPathRef path) { shadowPath_ = std::move(path); }
    float opacity() const { return opacity_; }
    void setOpacity(float opacity) { changeAnimatable("opacity", opacity_, opacity); }
    BOOL isHidden() const { return hidden_; }
    void setHidden(BOOL hidden) { changeValue("hidden", hidden_, hidden); }
    BOOL masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(BOOL masks) { changeValue("masksToBounds", masksToBounds_, masks); }
    BOOL isDoubleSided() const { return doubleSided_; }
    void setDoubleSided(BOOL doubleSided) { changeValue("doubleSided", doubleSided_, doubleSided); }
    BOOL isOpaque() const { return opaque_; }
    void setOpaque(BOOL opaque) { changeValue("opaque", opaque_, opaque); }
    // The mask's alpha masks the layer (its geometry is in the layer's
    // coordinates). A layer that is in a tree cannot become a mask.
    CALayer *mask() const { return mask_; }
    void setMask(CALayer *mask);

    // --- Content
    const CGImageRef &contents() const { return contents_; }
    void setContents(CGImageRef image) { contents_ = std::move(image); }
    Ref<NSString> contentsGravity() const; // kCAGravityResize by default
    void setContentsGravity(NSString *gravity);
    // Pixels per point of the contents (and of the backing store display makes).
    CGFloat contentsScale() const { return contentsScale_; }
    void setContentsScale(CGFloat scale);
    // The part of the contents shown, in unit coordinates of the image.
    CGRect contentsRect() const { return contentsRect_; }
    void setContentsRect(CGRect rect) { changeAnimatable("contentsRect", contentsRect_, rect); }

    // --- Display
    BOOL needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay() { needsDisplay_ = YES; }
    void setNeedsDisplayInRect(CGRect) { needsDisplay_ = YES; }
    BOOL needsDisplayOnBoundsChange() const { return needsDisplayOnBoundsChange_; }
    void setNeedsDisplayOnBoundsChange(BOOL needs) { needsDisplayOnBoundsChange_ = needs; }
    void displayIfNeeded();
    // Asks the delegate's displayLayer:, else draws into a fresh backing
    // store of bounds × contentsScale pixels that becomes the contents
    // (nil contents for an empty or oversized layer).
    virtual void display();
    // The default asks the delegate's drawLayer:inContext:.
    virtual void drawInContext(const CGContextRef &context);
    // Our own: a layer that keeps no backing store. display only clears the
    // flag and the contents; renderInContext: has the layer draw straight into
    // the context being rendered, clipped to its bounds, at that context's
    // resolution, every time it renders. For layers that are redrawn about as
    // often as they are shown, where a cache of their own size would cost
    // more (clearing, drawing, copying and compositing it) than it saves.
    BOOL drawsDirectly() const { return drawsDirectly_; }
    void setDrawsDirectly(BOOL direct) { drawsDirectly_ = direct; }

    // --- Layout
    BOOL needsLayout() const { return needsLayout_; }
    void setNeedsLayout() { needsLayout_ = YES; }
    // Lays out, from the top-most ancestor that needs it, every layer of the
    // tree below that needs layout, each before its sublayers.
    void layoutIfNeeded();
    // The default asks the delegate's layoutSublayersOfLayer:.
    virtual void layoutSublayers();

    // --- Layer time (CAMediaTiming): local = (parent - beginTime) * speed + timeOffset
    double beginTime() const { return timing_.beginTime; }
    void setBeginTime(double t);
    float speed() const { return timing_.speed; }
    // NaN is refused.
    void setSpeed(float s);
    double timeOffset() const { return timing_.timeOffset; }
    void setTimeOffset(double t);
    const pavo::quartz::MediaTiming &timing() const { return timing_; }
    // A time of another layer's (nil: media time, CACurrentMediaTime) in
    // this layer's time, and back; NaN where a layer on the way is stopped
    // (speed 0) and the time cannot be carried back.
    double convertTime_fromLayer(double t, const CALayer *layer) const;
    double convertTime_toLayer(double t, const CALayer *layer) const;
    // This layer's time now.
    double localTime() const { return convertTime_fromLayer(CACurrentMediaTime(), nullptr); }

    // --- Animations (see CAAnimation.h)
    // Adds a copy of the animation, replacing the one under the same key (a
    // nil key adds it under a key of its own). A begin time of 0 becomes the
    // layer's time now; a duration of 0 the transaction's duration. Every
    // open transaction waits for it.
    void addAnimation_forKey(CAAnimation *animation, NSString *key);
    void removeAnimationForKey(NSString *key);
    void removeAllAnimations();
    // The animation under the key (the copy the layer holds); nil when none.
    Ref<CAAnimation> animationForKey(NSString *key) const;
    // In the order added; nil when there are none.
    Ref<NSArray> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }
    // Removes the animations that have finished (those kept after finishing
    // are only marked) and tells their delegates; what the clock runs.
    void finishAnimations(double mediaTime);
    // The media time at which the next of its animations ends; NaN for none.
    double nextAnimationEnd(double mediaTime) const;

    // A copy of the layer's values as they show at this moment: the model
    // values with every animation applied, without sublayers or delegate.
    Ref<CALayer> presentationLayer() const;
    Ref<CALayer> modelLayer() const { return Ref<CALayer>(const_cast<CALayer *>(this)); }
    // Model values to another layer (geometry, style, content), nothing of the tree.
    void copyModelValuesTo(CALayer &to) const;

    // --- Coordinates and hit testing
    // Between this layer's space and another's, in the same tree or not (a
    // nil layer is the space the root of this layer's tree is placed in).
    CGPoint convertPoint_toLayer(CGPoint point, const CALayer *layer) const;
    CGPoint convertPoint_fromLayer(CGPoint point, const CALayer *layer) const;
    CGRect convertRect_toLayer(CGRect rect, const CALayer *layer) const;
    CGRect convertRect_fromLayer(CGRect rect, const CALayer *layer) const;
    // This layer's space to its superlayer's (sublayer transform and
    // flipping of the superlayer included), and to the root's placement.
    CGAffineTransform transformToSuperlayer() const;
    CGAffineTransform transformToRoot() const;
    // The point is in this layer's space.
    virtual BOOL containsPoint(CGPoint point) const;
    // The point is in the superlayer's space. The front-most descendant
    // (or the layer itself) containing it; hidden layers and, for a layer
    // that masks to bounds, points outside it find nothing.
    Ref<CALayer> hitTest(CGPoint point);

    // --- Rendering
    // Draws the layer and its tree into the context, in this layer's space.
    void renderInContext(const CGContextRef &context);

    // The sublayers in drawing order: by zPosition, then by index.
    std::vector<CALayer *> sublayersInDrawingOrder() const;
    // The rounded outline of the bounds (cornerRadius on maskedCorners).
    CGPathRef boundsOutline() const;

    // This layer's space to its superlayer's, computed from the values of
    // `values` (the layer itself or its presentation) and of `superValues`
    // (the superlayer or its presentation; nil: the superlayer itself).
    CGAffineTransform transformToSuperlayerWithValues(const CALayer &values,
                                                      const CALayer *superValues = nullptr) const;

  private:
    template <class F, class V> void changeAnimatable(std::string_view key, F &field, V &&value) {
        if (auto *o = pavo::quartz::layerChangeObserver()) o->layerWillChange(*this, key);
        changeValue(key, field, std::forward<V>(value));
    }

    struct AttachedAnimation {
        Ref<NSString> key;
        Ref<CAAnimation> animation;
        std::vector<std::shared_ptr<pavo::quartz::TransactionGroup>> waiting; // transactions it holds open
        bool finished = false; // ended but kept (not removed on completion)
    };
    void stopAnimation(AttachedAnimation &attached, BOOL finished);
    void releaseAnimationsAtDeath();
    void timingChanged();

    void detachSublayer(CALayer *layer);
    void layoutTree();
    void checkCanAdopt(CALayer *layer, const char *method) const;
    void insertAt(CALayer *layer, size_t index);
    CALayerDelegate *layerDelegate(Ref<NSObject> &holder) const;

    CGRect bounds_;
    CGPoint position_;
    CGPoint anchorPoint_{0.5, 0.5};
    CGFloat zPosition_ = 0;
    CATransform3D transform_;
    CATransform3D sublayerTransform_;
    BOOL geometryFlipped_ = NO;

    std::vector<Ref<CALayer>> sublayers_; // back to front
    CALayer *superlayer_ = nullptr;       // cleared by the superlayer when it lets go or dies
    Weak<NSObject> delegate_;
    Ref<NSString> name_;

    std::optional<CGColorComponents> backgroundColor_;
    std::optional<CGColorComponents> borderColor_ =
        CGColorComponents{kCGColorSpaceModelMonochrome, 2, {0, 1}};
    CGFloat borderWidth_ = 0;
    CGFloat cornerRadius_ = 0;
    NSUInteger maskedCorners_ = kCALayerAllCorners;
    std::optional<CGColorComponents> shadowColor_ =
        CGColorComponents{kCGColorSpaceModelMonochrome, 2, {0, 1}};
    float shadowOpacity_ = 0;
    CGSize shadowOffset_{0, -3};
    CGFloat shadowRadius_ = 3;
    CGPathRef shadowPath_;
    float opacity_ = 1;
    BOOL hidden_ = NO;
    BOOL masksToBounds_ = NO;
    BOOL doubleSided_ = YES;
    BOOL opaque_ = NO;
    Ref<CALayer> mask_;
    bool isMask_ = false; // set on a layer while it is some layer's mask

    CGImageRef contents_;
    Ref<NSString> contentsGravity_; // nil: resize
    CGFloat contentsScale_ = 1;
    CGRect contentsRect_{{0, 0}, {1, 1}};

    pavo::quartz::MediaTiming timing_;
    std::vector<AttachedAnimation> animations_; // in the order added
    unsigned nextAnimationKey_ = 0;

    BOOL needsDisplay_ = NO;
    BOOL needsDisplayOnBoundsChange_ = NO;
    BOOL needsLayout_ = NO;
    BOOL drawsDirectly_ = NO;
};
