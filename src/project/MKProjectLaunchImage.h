// Launch images of the package.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectLaunchImage : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectLaunchImage)
  public:
};
