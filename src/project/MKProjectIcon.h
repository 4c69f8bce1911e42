// App icon file names inside the package.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectIcon : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectIcon)
  public:
};
