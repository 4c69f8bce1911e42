// The apps list's bar images, drawn in code rather than shipped: "Settings"
// (a gear), "ConnectionON" (the waves of a wireless link) and
// "ConnectionOFF" (the same, faded and struck through). White, 22 points
// square at the main screen's scale, meant to be drawn untinted on the
// player's blue bar. Nil for any other name.
#pragma once

#include "platform/uikit/UIImage.h"

Ref<UIImage> PVBarImageNamed(const char *name);
