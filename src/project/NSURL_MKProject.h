// The file URL of a design object's file: its "URL" property resolved inside
// the project package. A path with ".." components, or an absolute path that
// lies outside the package folder, names no file, so a project cannot make
// the player read, move or create anything outside its own package.
#pragma once

#include "platform/foundation/NSURL.h"
#include "project/MKProject.h"

namespace pavo::project {
// Adds the class method "fileURLWithObjectID:project:" to NSURL (once; it also
// runs at start-up whenever this file is linked in).
void installURLProjectExtensions();
// The relative path a "URL" property value names (text, or a URL's relative
// path), or nil for other values.
Ref<NSString> relativePathOfURLValue(NSObject *value);
// The absolute path inside the package folder for a relative or absolute
// path, or "" when the path would leave the folder or the project has none.
std::string containedPath(const MKProject *project, const std::string &path);
} // namespace pavo::project

struct NSURL_MKProject {
    // nil for IDs 0 and kMKNoObject, a missing or non-text "URL", or a path
    // outside the package.
    static Ref<NSURL> fileURLWithObjectID_project(MKObjectID objectID, MKProject *project);
};
