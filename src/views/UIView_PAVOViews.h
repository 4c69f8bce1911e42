// What the view layer adds to every view for the object factory and the
// property helper: the safe-area flag, the palette ID of the border colour,
// and the search for the object made for a project ID below a view.
//
// Each operation is a C++ function taking the receiver first, added to
// UIView's class record under its selector (the two values as properties),
// as a category would; `installViewExtensions` adds them once, and runs at
// start-up whenever this file is linked in.
#pragma once

#include "platform/foundation/NSValue.h"
#include "platform/uikit/UIView.h"

namespace pavo::views {
void installViewExtensions();
} // namespace pavo::views

struct UIView_PAVOViews {
    // NO unless set.
    static BOOL safeArea(const UIView *self);
    static void setSafeArea(UIView *self, BOOL flag);
    // 0xFFFFFFFF (none) unless set.
    static uint32_t borderColorID(const UIView *self);
    static void setBorderColorID(UIView *self, uint32_t colorID);
    // The first view below the receiver (depth first, in subview order) whose
    // object ID is the one asked for, as an NSValue holding the view without
    // retaining it; nil when there is none.
    static Ref<NSValue> instanceWithID(const UIView *self, uint32_t objectID);
};
