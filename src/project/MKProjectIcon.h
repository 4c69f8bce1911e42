// App icon file names in the package, in the current and the legacy naming
// scheme. Class methods only; the name tables are process-wide constants.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectIcon : public MKProjectComponent {
    PAVO_OBJC_CLASS(MKProjectIcon, MKProjectComponent)
  public:
    MKProjectIcon() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectIcon> &b);

    static Ref<NSString> iconExtension();
    // Icon type 0 to 6 (others answer nil) and a resolution text ("@1x",
    // "@2x", "@3x" or ""). For types 3, 4 and 6 at "@2x" the second pad name
    // is stored through `secondaryName` when given.
    static Ref<NSString> iconNameForType_resolutionModifier_secondaryName(uint32_t type, NSString *resolution,
                                                                          Ref<NSString> *secondaryName);
    static Ref<NSString> oldIconNameForType_resolutionModifier(uint32_t type, NSString *resolution);
};
