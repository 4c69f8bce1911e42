/*
 * Makes colours from project values: colour text, favourite names and object IDs, looked up in the
 * running project. A name is turned into an ID and passes through colorWithValue_runtime again as
 * a number; a number is turned into the favourite's text, then into a colour stamped with that ID.
 * The conversion by type tag chooses among these paths. Installation puts the operations on the
 * UIColor class after the kit's own.
 */
#include "project/UIColor_MKProject.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/CategoryMethods.h"
#include "kit/PAVOKit.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNumber.h"
#include "project/MKProject.h"
#include "project/MKProjectPalette.h"
#include "project/SystemLog.h"

#include <mutex>

using C = UIColor_MKProject;

namespace {
// Only the address of this constant is used, as the key of the association.
const char kRuntimeInstanceKey = 0;

Ref<UIColor> withPaletteID(Ref<UIColor> colour, uint32_t objectID) {
    if (colour) UIColor_PAVOKit::setObjectID(colour.get(), objectID);
    return colour;
}
} // namespace

Ref<MKProject> pavo::project::runningProject() {
    Ref<NSObject> project = pavo::bridge::currentProject();
    // A current project of another class counts as none.
    return Ref<MKProject>(dynamic_cast<MKProject *>(project.get()));
}

Ref<UIColor> UIColor_MKProject::colorWithValue_runtime(NSObject *value, NSObject *runtime) {
    if (auto *text = dynamic_cast<NSString *>(value)) {
        // Colour text is tried first, so a favourite whose name is itself valid colour text is not
        // reached by that name.
        if (Ref<UIColor> c = UIColor_PAVOKit::colorWithString(text)) return withPaletteID(c, kMKNoObject);
        Ref<MKProject> project = pavo::project::runningProject();
        if (!project || !project->palette()) return nullptr;
        MKObjectID id = project->IDObjectWithName_in_recursive(text, project->palette()->nodeFavsID(), NO);
        if (id == kMKNoObject) return nullptr;
        // The second call gets a number, so it takes the branch below and goes no deeper.
        return colorWithValue_runtime(NSNumber::numberWithUnsignedInt(id).get(), runtime);
    }
    if (auto *number = dynamic_cast<NSNumber *>(value)) {
        uint32_t id = number->unsignedIntValue();
        Ref<NSString> text = colorStringWithID_runtime(id, runtime);
        return withPaletteID(UIColor_PAVOKit::colorWithRGBAHexString(text.get()), id);
    }
    // A ready colour comes back as the same object, with the objectID it already has.
    if (auto *colour = dynamic_cast<UIColor *>(value)) return Ref<UIColor>(colour);
    return nullptr;
}

Ref<NSString> UIColor_MKProject::colorStringWithID_runtime(uint32_t objectID, NSObject *runtime) {
    Ref<MKProject> project = pavo::project::runningProject();
    if (!project) {
        Ref<NSString> line = NSString::stringWithFormat(
            "Cannot get favourite color with ID [%d]. No project associated with runtime (%@)", int(objectID),
            runtime);
        pavo::project::systemLog(line->utf8());
        return nullptr;
    }
    if (!project->palette()) return nullptr;
    return project->palette()->favouriteColorStringWithID(objectID);
}

Ref<NSObject> UIColor_MKProject::convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                         NSObject *destination) {
    (void)destination; // colours belong to no machine of their own
    // With tag 4 and the number 57, the result is the favourite colour 57 carrying objectID 57;
    // tags 1, 13 and 19 fall outside both ranges and end in nil. Text is refused here even if it
    // holds digits.
    if ((type >= 2 && type <= 12) || (type >= 20 && type <= 22)) {
        auto *number = dynamic_cast<NSNumber *>(value);
        Ref<MKProject> project = pavo::project::runningProject();
        if (!number || !project) return nullptr;
        uint32_t id = number->unsignedIntValue();
        if (project->objectTypeOf(id) != FAVOURITE_COLOR) return nullptr;
        // This reads the favourite's text with colorWithString, while the number branch of
        // colorWithValue_runtime accepts the hexadecimal form alone.
        return withPaletteID(UIColor_PAVOKit::colorWithString(colorStringWithID_runtime(id, nullptr).get()),
                             id);
    }
    if (type == 23) return colorWithValue_runtime(value, nullptr);
    if (type == 35) return dynamic_cast<UIColor *>(value) ? Ref<NSObject>(value) : nullptr;
    return nullptr;
}

Ref<NSObject> UIColor_MKProject::runtimeInstance(const UIColor *self) {
    return self->associatedObject(&kRuntimeInstanceKey);
}

void UIColor_MKProject::setRuntimeInstance(UIColor *self, NSObject *instance) {
    // The colour keeps the instance alive until another value, or null, is set or the colour
    // itself goes away.
    self->setAssociatedObject(&kRuntimeInstanceKey, instance, OBJC_ASSOCIATION_RETAIN);
}

void pavo::project::installColorProjectExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The kit's versions go first, so that these replace them; its colour
        // constructors (white:alpha: and the others) serve unchanged.
        pavo::kit::installExtensions();
        using pavo::kit::addClassMethod;
        using pavo::kit::addInstanceMethod;
        Class c = UIColor::class_();
        addClassMethod(c, "colorWithValue:runtime:", &C::colorWithValue_runtime);
        addClassMethod(c, "colorStringWithID:runtime:", &C::colorStringWithID_runtime);
        addClassMethod(
            c, "convertValue:fromType:destinationObject:", &C::convertValue_fromType_destinationObject);
        addInstanceMethod(c, "runtimeInstance", &C::runtimeInstance);
        addInstanceMethod(c, "setRuntimeInstance:", &C::setRuntimeInstance);
    });
}
