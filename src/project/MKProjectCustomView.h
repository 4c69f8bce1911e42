// Custom-view templates and their exposed properties.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectCustomView : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectCustomView)
  public:
};
