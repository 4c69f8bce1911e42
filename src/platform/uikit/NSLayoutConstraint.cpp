/*
 * Records which view holds each constraint and answers simple questions about the stored data,
 * without solving any layout. Activating a constraint finds the nearest view above both items and
 * adds it to an array associated with that view, while the constraint keeps a weak link back.
 * addConstraint and removeConstraint change the array and the link together and ask the view for a
 * new layout, so other code should go through them. fixedLength then reads a fixed width or height
 * from the array.
 */
#include "platform/uikit/NSLayoutConstraint.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSLayoutConstraint)

namespace {
// Only the addresses of these two serve as association keys, so they must stay separate objects;
// their values are never read.
const char kConstraintsKey = 0;
const char kTranslatesKey = 0;

// Returns null when the view has no list and make is false, so a mere query allocates nothing. The
// view's association retains a new list, which keeps the returned raw pointer valid.
NSMutableArray *listOf(UIView *view, bool make) {
    auto *list = dynamic_cast<NSMutableArray *>(view->associatedObject(&kConstraintsKey).get());
    if (!list && make) {
        Ref<NSMutableArray> made = NSMutableArray::array();
        view->setAssociatedObject(&kConstraintsKey, made, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
        list = made.get();
    }
    return list;
}

// The nearest view that both are, or are under.
UIView *commonAncestor(UIView *a, UIView *b) {
    // With no second item, as for a plain width, the constraint belongs on the item itself.
    if (!b) return a;
    for (UIView *v = a; v; v = v->superview())
        if (b->isDescendantOfView(v)) return v;
    return nullptr;
}
} // namespace

void NSLayoutConstraint::registerClass(pavo::objc::ClassBuilder<NSLayoutConstraint> &b) {
    b.readonlyProperty("firstItem", &NSLayoutConstraint::firstItem)
        .readonlyProperty("secondItem", &NSLayoutConstraint::secondItem)
        .readonlyProperty("firstAttribute", &NSLayoutConstraint::firstAttribute)
        .readonlyProperty("secondAttribute", &NSLayoutConstraint::secondAttribute)
        .readonlyProperty("relation", &NSLayoutConstraint::relation)
        .readonlyProperty("multiplier", &NSLayoutConstraint::multiplier)
        .property("constant", &NSLayoutConstraint::constant, &NSLayoutConstraint::setConstant)
        .property("priority", &NSLayoutConstraint::priority, &NSLayoutConstraint::setPriority)
        .property("identifier", &NSLayoutConstraint::identifier, &NSLayoutConstraint::setIdentifier)
        .property("active", &NSLayoutConstraint::isActive, &NSLayoutConstraint::setActive);
}

// The result is inactive and has the required priority until changed. It does not keep its items
// alive.
Ref<NSLayoutConstraint>
NSLayoutConstraint::constraintWithItem_attribute_relatedBy_toItem_attribute_multiplier_constant(
    UIView *first, NSInteger attribute, NSInteger relation, UIView *second, NSInteger secondAttribute,
    double multiplier, double constant) {
    Ref<NSLayoutConstraint> c = alloc();
    c->first_ = first;
    c->second_ = second;
    c->firstAttribute_ = attribute;
    c->relation_ = relation;
    c->secondAttribute_ = secondAttribute;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

void NSLayoutConstraint::activateConstraints(NSArray *constraints) {
    // A null array does nothing, and objects of other classes are skipped.
    if (constraints)
        for (const Ref<NSObject> &c : *constraints)
            if (auto *constraint = dynamic_cast<NSLayoutConstraint *>(c.get())) constraint->setActive(YES);
}

void NSLayoutConstraint::deactivateConstraints(NSArray *constraints) {
    if (constraints)
        for (const Ref<NSObject> &c : *constraints)
            if (auto *constraint = dynamic_cast<NSLayoutConstraint *>(c.get())) constraint->setActive(NO);
}

void NSLayoutConstraint::setActive(BOOL active) {
    // Removal below may drop the list's reference, which can be the last one, while this method
    // still runs.
    Ref<NSLayoutConstraint> keep(this);
    // Done for YES as well, so activating again finds the ancestor anew after views have moved,
    // and puts the constraint at the end of the list.
    if (Ref<UIView> on = installedOn_.lock()) pavo::uikit::removeConstraint(on, this);
    if (!active) return;
    Ref<UIView> first = first_.lock(), second = second_.lock();
    if (!first) return;
    UIView *on = commonAncestor(first, second);
    // Items in separate trees cannot be related; such a constraint stays inactive.
    if (on) pavo::uikit::addConstraint(on, this);
}

namespace pavo::uikit {

Ref<NSArray> constraintsOf(UIView *view) {
    NSMutableArray *list = view ? listOf(view, false) : nullptr;
    // Hands out a copy, so a caller can loop over it while constraints are added or removed.
    return list ? NSArray::arrayWithArray(list) : NSArray::array();
}

void addConstraint(UIView *view, NSLayoutConstraint *constraint) {
    if (!view || !constraint) return;
    // A constraint sits in one list at a time; adding it twice to the same view moves it and makes
    // no duplicate.
    if (Ref<UIView> on = constraint->installedView()) removeConstraint(on, constraint);
    listOf(view, true)->addObject(constraint);
    constraint->setInstalledView(view);
    view->setNeedsLayout();
}

void removeConstraint(UIView *view, NSLayoutConstraint *constraint) {
    NSMutableArray *list = view ? listOf(view, false) : nullptr;
    if (!list || !constraint) return;
    // Keeps the constraint alive past removeObject, since the next line still uses it.
    Ref<NSLayoutConstraint> keep(constraint);
    list->removeObject(constraint);
    if (constraint->installedView().get() == view) constraint->setInstalledView(nullptr);
    view->setNeedsLayout();
}

BOOL translatesAutoresizingMaskIntoConstraints(UIView *view) {
    auto *n = view ? dynamic_cast<NSNumber *>(view->associatedObject(&kTranslatesKey).get()) : nullptr;
    // A view with no stored number has never been set, and counts as YES.
    return n ? n->boolValue() : YES;
}

void setTranslatesAutoresizingMaskIntoConstraints(UIView *view, BOOL translates) {
    if (view)
        view->setAssociatedObject(&kTranslatesKey, NSNumber::numberWithBool(translates),
                                  OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

// Leaves length untouched when it returns false, so the caller can preset a default.
bool fixedLength(UIView *view, NSLayoutAttribute attribute, double &length) {
    NSMutableArray *list = view ? listOf(view, false) : nullptr;
    if (!list) return false;
    float best = -1;
    for (const Ref<NSObject> &o : *list) {
        // The cast needs no check because addConstraint is the only place that fills this list.
        auto *c = static_cast<NSLayoutConstraint *>(o.get());
        if (c->firstAttribute() != attribute || c->secondItem() || c->firstItem().get() != view) continue;
        // Of equal priorities the first added wins. A width of 100 at 250 followed by 80 at 1000
        // gives 80.
        if (c->relation() != NSLayoutRelationEqual || c->priority() <= best) continue;
        best = c->priority();
        length = c->constant();
    }
    return best >= 0;
}

} // namespace pavo::uikit
