/*
 * Fills a stack view with the controls of a project object and expresses the stack's own place and
 * size as layout constraints. A new object ID removes the scriptable children and makes new ones
 * from the current project, noted by ID for instanceForChildID. Changes of axis, auto size, frame
 * or superview lead to updateSizeConstraints, which discards the constraints listed in
 * ownConstraints_ and builds new ones from the current frame. That list is the record of what to
 * deactivate, so a constraint the stack makes for itself has to be added to it.
 */
#include "views/PAVOStackView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOStackView)

namespace {
// Marks a stack tied to no project object. Setting it as the ID clears the scriptable children and
// adds none.
constexpr uint32_t kNoStackID = 0xFFFFFFFF;

// Builds first = second × 1 + constant, not yet active. With a null second view and NotAnAttribute
// the constant is the size itself, so a width constant of 300 means 300 points wide.
Ref<NSLayoutConstraint> stackConstraint(UIView *first, NSLayoutAttribute attribute, UIView *second,
                                        NSLayoutAttribute secondAttribute, double constant) {
    return NSLayoutConstraint::constraintWithItem_attribute_relatedBy_toItem_attribute_multiplier_constant(
        first, attribute, NSLayoutRelationEqual, second, secondAttribute, 1, constant);
}
} // namespace

void PAVOStackView::registerClass(pavo::objc::ClassBuilder<PAVOStackView> &b) {
    b.classMethod("defaultProperties", &PAVOStackView::defaultProperties)
        .property("objectID", &PAVOStackView::objectID, &PAVOStackView::setObjectID)
        .property("autoSize", &PAVOStackView::autoSize, &PAVOStackView::setAutoSize)
        .property("runtimeInstance", &PAVOStackView::runtimeInstance, &PAVOStackView::setRuntimeInstance, "&")
        .property("frame", &PAVOStackView::frame, &PAVOStackView::setFrame)
        .readonlyProperty("ownConstraints", &PAVOStackView::ownConstraints, "N")
        .method("instanceForChildID:", &PAVOStackView::instanceForChildID)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"autoSize", "runtimeInstance", "axis", "alignment", "distribution", "spacing",
                      "arrangedSubviews", "addArrangedSubview:", "insertArrangedSubview:atIndex:",
                      "removeArrangedSubview:", "instanceForChildID:"});
}

// With these values the stack is vertical and sizes itself, so its width is held at 300 while its
// height follows the children, 30 points apart.
Ref<NSMutableDictionary> PAVOStackView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(300, 300), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithInteger(UIStackViewAlignmentCenter), "alignment"_ns);
    d->setObject_forKey(NSNumber::numberWithInteger(UIStackViewDistributionFill), "distribution"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "autoSize"_ns);
    d->setObject_forKey(NSNumber::numberWithInteger(UILayoutConstraintAxisVertical), "axis"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(30), "spacing"_ns);
    return d;
}

Ref<NSObject> PAVOStackView::init() {
    return initWithFrame(CGRectZero);
}

Ref<UIView> PAVOStackView::initWithFrame(CGRect frame) {
    // Made before the base initialiser, so an override called from there already finds an empty
    // list.
    ownConstraints_ = NSMutableArray::array();
    if (!UIStackView::initWithFrame(frame)) return nullptr;
    // Both fields are set directly because their setters would start a rebuild of the children or
    // the constraints.
    objectID_ = kNoStackID;
    autoSize_ = YES;
    return Ref<UIView>(this);
}

// --- Children

void PAVOStackView::setObjectID(uint32_t objectID) {
    // Setting the same ID again keeps the present children and their state; it doesn't reload them
    // from the project.
    if (objectID == objectID_) return;
    objectID_ = objectID;
    setupViewHierarchy();
}

void PAVOStackView::setupViewHierarchy() {
    children_.clear();
    Ref<NSArray> current = subviews();
    for (const Ref<NSObject> &o : *current) {
        auto *view = static_cast<UIView *>(o.get());
        // Views without a runtime instance setter are left in the stack; the rest are taken out.
        if (!view->respondsToSelector(SEL("setRuntimeInstance:"))) continue;
        // The child gives up its runtime instance while it is still in the stack, before removal
        // can release it.
        pavo::objc::send(view, SEL("setRuntimeInstance:"), static_cast<NSObject *>(nullptr));
        view->removeFromSuperview();
    }
    if (objectID_ == kNoStackID) return;
    auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
    if (!project) return;
    Ref<NSMutableArray> ids = project->objectsIn_IDOnly_addID(objectID_, YES, YES);
    if (!ids) return;
    for (const Ref<NSObject> &o : *ids) {
        auto *number = dynamic_cast<NSNumber *>(o.get());
        if (!number) continue;
        Ref<NSObject> made = project->controls()->newInstanceOf_runtime(number->unsignedIntValue(), nullptr);
        auto *view = dynamic_cast<UIView *>(made.get());
        if (!view) continue;
        // Turned off before the child is added, since constraints derived from its autoresizing
        // mask would conflict with those of the stack.
        pavo::uikit::setTranslatesAutoresizingMaskIntoConstraints(view, NO);
        addArrangedSubview(view);
        // The view hierarchy owns the child, so the map holds it weakly and a removed child can go
        // away. If an ID occurs twice, both views are shown but the map finds the later one.
        children_[number->unsignedIntValue()] = Weak<UIView>(view);
    }
}

// Gives null for an unknown ID and for a child that has since been destroyed; otherwise the caller
// gets a strong reference.
Ref<NSObject> PAVOStackView::instanceForChildID(uint32_t objectID) {
    auto it = children_.find(objectID);
    if (it == children_.end()) return nullptr;
    Ref<UIView> child = it->second.lock();
    return child ? Ref<NSObject>(child) : nullptr;
}

void PAVOStackView::addArrangedSubview(UIView *view) {
    if (!view) return;
    addDefaultConstraintsToArrangedView(view);
    UIStackView::addArrangedSubview(view);
}

void PAVOStackView::addDefaultConstraintsToArrangedView(UIView *view) {
    CGSize intrinsic = view->intrinsicContentSize();
    // One missing dimension is enough to fix both. A view of 100 × 50 with an intrinsic height but
    // no intrinsic width gets a width of 100 and a height of 50; a view with both intrinsic sizes
    // keeps its constraints untouched.
    if (intrinsic.width != UIViewNoIntrinsicMetric && intrinsic.height != UIViewNoIntrinsicMetric) return;
    // Removes the constraints the view itself holds, including the pair from an earlier call, so
    // adding a view again doesn't pile up old sizes.
    Ref<NSArray> held = pavo::uikit::constraintsOf(view);
    for (const Ref<NSObject> &c : *held)
        pavo::uikit::removeConstraint(view, static_cast<NSLayoutConstraint *>(c.get()));
    CGSize size = view->bounds().size;
    Ref<NSLayoutConstraint> w =
        stackConstraint(view, NSLayoutAttributeWidth, nullptr, NSLayoutAttributeNotAnAttribute, size.width);
    Ref<NSLayoutConstraint> h =
        stackConstraint(view, NSLayoutAttributeHeight, nullptr, NSLayoutAttributeNotAnAttribute, size.height);
    w->setIdentifier("PAVOStackView-W"_ns);
    h->setIdentifier("PAVOStackView-H"_ns);
    // Low priority lets the stack stretch or shrink the child where its distribution or alignment
    // demands it. It is set before activation so the pair is never active as required constraints.
    w->setPriority(UILayoutPriorityDefaultLow);
    h->setPriority(UILayoutPriorityDefaultLow);
    NSLayoutConstraint::activateConstraints(NSArray::arrayWithObjects({w.get(), h.get()}));
}

// --- Own constraints

void PAVOStackView::setAxis(NSInteger axis) {
    // The axis decides which dimension updateSizeConstraints fixes, so a real change needs new
    // constraints.
    if (axis == this->axis()) return;
    UIStackView::setAxis(axis);
    updateSizeConstraints();
}

void PAVOStackView::setAutoSize(BOOL autoSize) {
    autoSize_ = autoSize;
    updateSizeConstraints();
}

void PAVOStackView::setFrame(CGRect frame) {
    CGRect old = this->frame();
    if (CGRectEqualToRect(old, frame)) return;
    const bool resized = old.size.width != frame.size.width || old.size.height != frame.size.height;
    // The old size constraints go first, or they would still demand the old size when the new
    // frame is set. A mere move leaves them in place until the rebuild below.
    if (resized) removeOwnConstraints();
    UIStackView::setFrame(frame);
    // Has to follow the base setter because it reads frame() for its constants. Moving the stack
    // from x 0 to x 10 gives a left constraint of 10.
    updateSizeConstraints();
    if (resized) setNeedsLayout();
}

void PAVOStackView::didMoveToSuperview() {
    UIStackView::didMoveToSuperview();
    updateSizeConstraints();
}

void PAVOStackView::removeOwnConstraints() {
    if (!ownConstraints_) return;
    // Deactivation comes before emptying, as the list is what tells which constraints to
    // deactivate.
    NSLayoutConstraint::deactivateConstraints(ownConstraints_);
    ownConstraints_->removeAllObjects();
}

// For a frame of (10, 20, 300, 200), a vertical stack in a plain view gets left 10, top 20 and
// width 300. Its height is left to the children with auto size on and fixed at 200 with it off.
void PAVOStackView::updateSizeConstraints() {
    // Comes before the superview check, so a stack taken out of its parent is left with no
    // constraints of its own.
    removeOwnConstraints();
    UIView *parent = superview();
    if (!parent || !ownConstraints_) return;
    pavo::uikit::setTranslatesAutoresizingMaskIntoConstraints(this, NO);
    const CGRect f = frame();
    const bool horizontal = axis() == UILayoutConstraintAxisHorizontal;
    auto keep = [this](Ref<NSLayoutConstraint> c) {
        c->setActive(YES);
        ownConstraints_->addObject(c);
    };
    // A parent stack positions its arranged views itself, so left and top constraints would
    // compete with it.
    if (!dynamic_cast<UIStackView *>(parent)) {
        keep(stackConstraint(this, NSLayoutAttributeLeft, parent, NSLayoutAttributeLeft, f.origin.x));
        keep(stackConstraint(this, NSLayoutAttributeTop, parent, NSLayoutAttributeTop, f.origin.y));
    }
    // The dimension across the axis is fixed whatever autoSize_ says: height for a horizontal
    // stack, width for a vertical one.
    if (horizontal)
        keep(stackConstraint(this, NSLayoutAttributeHeight, nullptr, NSLayoutAttributeNotAnAttribute,
                             f.size.height));
    else
        keep(stackConstraint(this, NSLayoutAttributeWidth, nullptr, NSLayoutAttributeNotAnAttribute,
                             f.size.width));
    if (!autoSize_) {
        if (horizontal)
            keep(stackConstraint(this, NSLayoutAttributeWidth, nullptr, NSLayoutAttributeNotAnAttribute,
                                 f.size.width));
        else
            keep(stackConstraint(this, NSLayoutAttributeHeight, nullptr, NSLayoutAttributeNotAnAttribute,
                                 f.size.height));
    }
}

// --- Script side

Ref<PAVORuntimeInstance> PAVOStackView::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOStackView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Taken before locking, since the getter uses the same mutex. Holding the old instance here
    // also moves its possible destruction outside the lock.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Needs both the old and the new instance and runs unlocked, so it can call the getter.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOStackView::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIStackView::willMoveToWindow(window);
}

void PAVOStackView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOStackView::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
