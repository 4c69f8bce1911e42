// Colours named by the project: colour text, the name of a favourite colour
// or its object ID, and colours from bridge values of other type tags. The
// project is always the running one (the shared application's `project`);
// the runtime argument only names the machine in messages.
//
// A colour made from a favourite carries the favourite's ID as `objectID`;
// one made from colour text carries 0xFFFFFFFF (the kit's palette identity).
//
// The operations are added to UIColor's class record under their selectors,
// replacing the kit's versions of the same selectors, by
// `installColorProjectExtensions` (once; UIImage_MKProject.h's install
// function calls it too).
#pragma once

#include "platform/uikit/UIColor.h"
#include "project/MKProject.h"

#include <cstdint>

namespace pavo::project {
void installColorProjectExtensions();
// The running project (the shared application's `project`), or nil.
Ref<MKProject> runningProject();
} // namespace pavo::project

struct UIColor_MKProject {
    // Text: the colour text form, else a favourite of that name among the
    // favourites root's children; a number: the favourite colour of that ID
    // (hexadecimal text only); a colour: itself; anything else nil.
    static Ref<UIColor> colorWithValue_runtime(NSObject *value, NSObject *runtime);
    // The favourite colour's text; nil (logged) without a running project.
    static Ref<NSString> colorStringWithID_runtime(uint32_t objectID, NSObject *runtime);
    // Integer and number tags: a favourite colour's ID; 23: colorWithValue:
    // of the text; 35: the colour itself; every other tag (data too) nil.
    static Ref<NSObject> convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                 NSObject *destination);

    // Associated with the colour, retained, read and written atomically.
    static Ref<NSObject> runtimeInstance(const UIColor *self);
    static void setRuntimeInstance(UIColor *self, NSObject *instance);
};
