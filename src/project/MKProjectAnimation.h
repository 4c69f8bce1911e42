// Animations, groups, elements and animated objects of the project. The editing operations need only the
// removal of a group's animated-object rows so far.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectAnimation : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectAnimation)
  public:
    // Deletes every animated-object row of the group.
    void cleanAnimationObjectsForGroup(MKObjectID group);
};
