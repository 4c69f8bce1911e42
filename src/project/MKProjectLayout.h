// Navigations, windows, their variants, logical parents and names. What the tree queries need so far.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectLayout : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectLayout)
  public:
    // Types 13, 14, 15, 16 and 37.
    BOOL isContainer(MKObjectID objectID) const;
    MKObjectID logicalParent(MKObjectID objectID) const;
    Ref<NSString> logicalName(MKObjectID objectID) const;
    MKObjectID IDContainerFromChild(MKObjectID objectID) const;
    // The variant of a container whose PLATFORM and ORIENTATION are both "*"
    // when it is the container's only variant; none otherwise.
    MKObjectID IDUniversalVariantIn(MKObjectID container) const;
};
