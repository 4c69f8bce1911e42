// Data tables and the factory of non-visual objects.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectDataSet : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectDataSet)
  public:
};
