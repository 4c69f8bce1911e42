// Colour sets, favourite colours and gradients.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectPalette : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectPalette)
  public:
};
