// Finding the view of a running app by the name of its project object.
#pragma once

#include "platform/uikit/UIView.h"

#include <string>

class MKProject;

namespace pavo::player {

// The first view under `root` (depth first, in subview order, visible views
// only) whose project object is named `name`; nil when there is none.
Ref<UIView> viewNamed(UIView *root, MKProject *project, const std::string &name);

// The view's text (its "text" value) as UTF-8; `found` false when it has none.
std::string textOf(UIView *view, bool *found);

} // namespace pavo::player
