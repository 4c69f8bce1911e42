/*
 * Adds a filtering copy to the platform's arrays and enters it in NSArray's class record once per
 * process, whichever caller gets there first.
 */
#include "kit/NSArray_PAVOKit.h"

#include "kit/CategoryMethods.h"

#include <mutex>

Ref<NSArray> NSArray_PAVOKit::arrayByRemovingObject(const NSArray *self, NSObject *object) {
    // No copy is made here, so a caller that passed a mutable array gets that same object back.
    if (!self->containsObject(object)) return Ref<NSArray>(const_cast<NSArray *>(self));
    std::vector<Ref<NSObject>> kept;
    kept.reserve(self->count());
    for (const Ref<NSObject> &element : *self)
        if (!element->isEqual(object)) kept.push_back(element);
    return NSArray::arrayWithVector(std::move(kept));
}

namespace {
[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installArrayExtensions();
    return true;
}();
} // namespace

void pavo::kit::installArrayExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        pavo::kit::addInstanceMethod(NSArray::class_(),
                                     "arrayByRemovingObject:", &NSArray_PAVOKit::arrayByRemovingObject);
    });
}
