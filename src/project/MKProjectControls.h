// The controls factory. Object removal calls cleanObjectsFoControl:, which has nothing to clean.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectControls : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectControls)
  public:
    void cleanObjectsFoControl(MKObjectID objectID) { (void)objectID; }
};
