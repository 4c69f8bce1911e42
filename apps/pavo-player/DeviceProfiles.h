// The device profiles `--device` chooses from: a name, the screen in points
// (portrait) and its scale, and the idiom and model the device answers with.
#pragma once

#include "platform/uikit/UIScreen.h"

#include <optional>
#include <string>
#include <vector>

namespace pavo::player {

struct NamedProfile {
    const char *name;
    const char *summary; // one line for --help
    uikit::DeviceProfile profile;
};

// Phones first; the first entry is the default.
const std::vector<NamedProfile> &deviceProfiles();
std::optional<uikit::DeviceProfile> deviceProfileNamed(const std::string &name);

} // namespace pavo::player
