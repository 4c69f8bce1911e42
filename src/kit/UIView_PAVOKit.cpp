/*
 * The two searches run in opposite directions, down through the subview lists and up the responder
 * chain. The style accessors keep no state of their own: they read and write the view's layer.
 * addViewMethods enters the functions in UIView's class record and describes the three style
 * values as properties served by those same accessors. It is reached only through
 * installViewExtensions, which the static initialiser calls at start-up.
 */
#include "kit/UIView_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/objc/ClassRecord.h"

#include <mutex>

using K = UIView_PAVOKit;

namespace {
// Tests a subview before descending into it, and descends whether or not it matched. The starting
// view itself is not tested. If A holds B and C follows A, and all match, the result is A, B, C.
void collect(const UIView *view, Class cls, bool recursive, NSMutableArray *into) {
    for (const Ref<UIView> &subview : view->subviewList()) {
        if (subview->isKindOfClass(cls)) into->addObject(subview.get());
        if (recursive) collect(subview.get(), cls, true, into);
    }
}
} // namespace

Ref<NSArray> UIView_PAVOKit::subviewsKindOfClass_recursive(const UIView *self, Class cls, BOOL recursive) {
    Ref<NSMutableArray> found = NSMutableArray::array();
    // A nil class skips the walk, so the caller gets an empty array, not nil.
    if (cls) collect(self, cls, recursive, found.get());
    return found;
}

Ref<UIViewController> UIView_PAVOKit::viewController(const UIView *self) {
    for (Ref<UIResponder> r = self->nextResponder(); r; r = r->nextResponder())
        if (auto *controller = dynamic_cast<UIViewController *>(r.get()))
            return Ref<UIViewController>(controller);
    return nullptr;
}

Ref<UIColor> UIView_PAVOKit::borderColor(const UIView *self) {
    const std::optional<CGColorComponents> &color = self->layer()->borderColor();
    return color ? UIColor::colorWithCGColor(*color) : nullptr;
}

void UIView_PAVOKit::setBorderColor(UIView *self, UIColor *color) {
    // Only the colour's components reach the layer, so borderColor builds a UIColor from them. A
    // nil colour becomes an empty optional, which borderColor turns back into nil.
    self->layer()->setBorderColor(color ? std::optional<CGColorComponents>(color->CGColor()) : std::nullopt);
}

double UIView_PAVOKit::borderWidth(const UIView *self) {
    return self->layer()->borderWidth();
}

void UIView_PAVOKit::setBorderWidth(UIView *self, double width) {
    self->layer()->setBorderWidth(width);
}

double UIView_PAVOKit::cornerRadius(const UIView *self) {
    return self->layer()->cornerRadius();
}

void UIView_PAVOKit::setCornerRadius(UIView *self, double radius) {
    self->layer()->setCornerRadius(radius);
    self->setNeedsDisplay();
}

namespace {
// A read-write property whose accessors the category adds.
void addProperty(Class cls, const char *name, const char *encoding, const char *flags, const char *setter) {
    // The property name doubles as the getter's selector, so it must match the name registered
    // with addInstanceMethod.
    pavo::objc::addPropertyRecord(cls, {name, pavo::objc::buildAttributes(encoding, flags, false, ""),
                                        encoding, SEL(name), SEL(setter), "", false});
}

void addViewMethods() {
    using pavo::kit::addInstanceMethod;
    Class c = UIView::class_();
    addInstanceMethod(c, "subviewsKindOfClass:recursive:", &K::subviewsKindOfClass_recursive);
    addInstanceMethod(c, "viewController", &K::viewController);
    addInstanceMethod(c, "borderColor", &K::borderColor);
    addInstanceMethod(c, "setBorderColor:", &K::setBorderColor);
    addInstanceMethod(c, "borderWidth", &K::borderWidth);
    addInstanceMethod(c, "setBorderWidth:", &K::setBorderWidth);
    addInstanceMethod(c, "cornerRadius", &K::cornerRadius);
    addInstanceMethod(c, "setCornerRadius:", &K::setCornerRadius);
    addProperty(c, "borderColor", "@\"UIColor\"", "&,N", "setBorderColor:");
    addProperty(c, "borderWidth", "d", "N", "setBorderWidth:");
    addProperty(c, "cornerRadius", "d", "N", "setCornerRadius:");
}

[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installViewExtensions();
    return true;
}();
} // namespace

void pavo::kit::installViewExtensions() {
    // Being local to the function, the flag is usable even when another static initialiser calls
    // this first.
    static std::once_flag once;
    std::call_once(once, addViewMethods);
}
