/*
 * Searches a view tree for the first visible view whose project object has a given name, and reads
 * a view's text through key-value coding. The name is not on the view itself: the view gives an
 * object ID, which the project turns into a name.
 */
#include "ViewNames.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSException.h"
#include "project/MKProject.h"

namespace pavo::player {

namespace {

bool named(UIView *view, MKProject *project, const std::string &name) {
    uint32_t id = pavo::bridge::objectIDOf(view);
    // Both values are treated as no project object, so such a view never matches, though its
    // subviews are still searched.
    if (id == 0 || id == 0xFFFFFFFF) return false;
    Ref<NSString> n = project->nameForObjectID(id);
    return n && n->utf8() == name;
}

UIView *find(UIView *view, MKProject *project, const std::string &name, int depth) {
    // A damaged tree never runs this deep; the bound keeps the walk finite.
    if (!view || view->isHidden() || depth > 256) return nullptr;
    if (named(view, project, name)) return view;
    for (const Ref<UIView> &sub : view->subviewList())
        if (UIView *hit = find(sub.get(), project, name, depth + 1)) return hit;
    return nullptr;
}

} // namespace

Ref<UIView> viewNamed(UIView *root, MKProject *project, const std::string &name) {
    if (!root || !project) return nullptr;
    return Ref<UIView>(find(root, project, name, 0));
}

std::string textOf(UIView *view, bool *found) {
    *found = false;
    if (!view) return {};
    try {
        Ref<NSObject> value = view->valueForKey(NSString::fromUTF8("text"));
        if (auto *s = dynamic_cast<NSString *>(value.get())) {
            *found = true;
            return s->utf8();
        }
        // A nil value counts as found, with empty text; a value that is not a string does not.
        if (!value) *found = true;
    } catch (const NSException &) {
        // A view without text answers the undefined-key exception.
    }
    return {};
}

} // namespace pavo::player
