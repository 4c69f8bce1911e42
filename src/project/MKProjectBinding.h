// Binding rows of the project (CoreBindingObjects). What object removal and the context search need so far.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectBinding : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectBinding)
  public:
    void removeAllBindingObjectsOf(MKObjectID binding);
    // For a binding (type 36), the container that holds it; none otherwise.
    MKObjectID bindingContainer(MKObjectID objectID) const;
};
