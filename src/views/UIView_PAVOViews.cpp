#include "views/UIView_PAVOViews.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/CategoryMethods.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassRecord.h"

#include <mutex>

namespace {
const char kSafeAreaKey = 0;
const char kBorderColorIDKey = 0;

void addProperty(Class cls, const char *name, const char *encoding, const char *setter) {
    pavo::objc::addPropertyRecord(cls, {name, pavo::objc::buildAttributes(encoding, "N", false, ""), encoding,
                                        SEL(name), SEL(setter), "", false});
}

UIView *find(UIView *view, uint32_t objectID) {
    for (const Ref<UIView> &sub : view->subviewList()) {
        if (pavo::bridge::objectIDOf(sub) == objectID) return sub.get();
        if (UIView *found = find(sub, objectID)) return found;
    }
    return nullptr;
}

void addMethods() {
    using K = UIView_PAVOViews;
    Class c = UIView::class_();
    pavo::kit::addInstanceMethod(c, "safeArea", &K::safeArea);
    pavo::kit::addInstanceMethod(c, "setSafeArea:", &K::setSafeArea);
    pavo::kit::addInstanceMethod(c, "borderColorID", &K::borderColorID);
    pavo::kit::addInstanceMethod(c, "setBorderColorID:", &K::setBorderColorID);
    pavo::kit::addInstanceMethod(c, "instanceWithID:", &K::instanceWithID);
    addProperty(c, "safeArea", "B", "setSafeArea:");
    addProperty(c, "borderColorID", "I", "setBorderColorID:");
}

[[maybe_unused]] const bool installed = [] {
    pavo::views::installViewExtensions();
    return true;
}();
} // namespace

void pavo::views::installViewExtensions() {
    static std::once_flag once;
    std::call_once(once, addMethods);
}

BOOL UIView_PAVOViews::safeArea(const UIView *self) {
    auto *n = dynamic_cast<NSNumber *>(self->associatedObject(&kSafeAreaKey).get());
    return n ? n->boolValue() : NO;
}

void UIView_PAVOViews::setSafeArea(UIView *self, BOOL flag) {
    self->setAssociatedObject(&kSafeAreaKey, NSNumber::numberWithBool(flag),
                              OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

uint32_t UIView_PAVOViews::borderColorID(const UIView *self) {
    auto *n = dynamic_cast<NSNumber *>(self->associatedObject(&kBorderColorIDKey).get());
    return n ? n->unsignedIntValue() : 0xFFFFFFFF;
}

void UIView_PAVOViews::setBorderColorID(UIView *self, uint32_t colorID) {
    self->setAssociatedObject(&kBorderColorIDKey, NSNumber::numberWithUnsignedInt(colorID),
                              OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

Ref<NSValue> UIView_PAVOViews::instanceWithID(const UIView *self, uint32_t objectID) {
    UIView *found = find(const_cast<UIView *>(self), objectID);
    return found ? NSValue::valueWithPointer(found) : nullptr;
}
