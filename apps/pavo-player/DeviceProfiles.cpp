/*
 * Keeps the table of simulated devices and looks them up by exact, case-sensitive name, so the
 * help text and the check of --device draw on one list.
 */
#include "DeviceProfiles.h"

namespace pavo::player {

namespace {
uikit::DeviceProfile make(UIUserInterfaceIdiom idiom, CGFloat width, CGFloat height, CGFloat scale) {
    uikit::DeviceProfile p;
    p.idiom = idiom;
    p.screenSize = {width, height};
    p.scale = scale;
    // Name and model follow from the idiom alone, so profiles of one idiom differ only in size and
    // scale.
    p.model = p.name = idiom == UIUserInterfaceIdiomPad ? "iPad" : "iPhone";
    return p;
}
} // namespace

const std::vector<NamedProfile> &deviceProfiles() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<NamedProfile> profiles = {
        {"phone", "375x667 points at scale 2 (the default)", make(UIUserInterfaceIdiomPhone, 375, 667, 2)},
        {"phone-small", "320x568 points at scale 2", make(UIUserInterfaceIdiomPhone, 320, 568, 2)},
        {"phone-large", "414x736 points at scale 3", make(UIUserInterfaceIdiomPhone, 414, 736, 3)},
        {"phone-tall", "390x844 points at scale 3", make(UIUserInterfaceIdiomPhone, 390, 844, 3)},
        {"tablet", "768x1024 points at scale 2", make(UIUserInterfaceIdiomPad, 768, 1024, 2)},
        {"tablet-large", "1024x1366 points at scale 2", make(UIUserInterfaceIdiomPad, 1024, 1366, 2)},
    };
    return profiles;
}

std::optional<uikit::DeviceProfile> deviceProfileNamed(const std::string &name) {
    for (const NamedProfile &p : deviceProfiles())
        if (name == p.name) return p.profile;
    return std::nullopt;
}

} // namespace pavo::player
