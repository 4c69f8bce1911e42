// Assets, image variants, asset files and custom fonts. What the tree queries and editing operations call so
// far.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectAssets : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectAssets)
  public:
    // The assets root (type 2); resolved like the project's root IDs.
    MKObjectID nodeID() const;
    // Files of removed assets stay on disk.
    void removeFileForObjectWithID(MKObjectID objectID) { (void)objectID; }
    // Moving an asset's file to the place its names call for belongs to the
    // asset-file operations; nothing is moved yet.
    void updateFileForObjectID_fromProject(MKObjectID objectID, MKProject *source) {
        (void)objectID, (void)source;
    }
};
