/*
 * Maps type codes to their name strings and tells which codes are folders. Both lookups work on
 * constants and check the range first, so they accept any 32-bit code.
 */
#include "project/MKProjectObjectType.h"

namespace {
// The position is the code, so the empty strings must stay: without the one at 3, ROOT_TEMPLATES
// would move from 4 to 3.
constexpr const char *kTypeNames[48] = {
    "UNKNOWN",
    "ROOT_APPLICATION",
    "ROOT_ASSETS",
    "",
    "ROOT_TEMPLATES",
    "ROOT_TEMPLATES_CUSTOMVIEW",
    "ROOT_TEMPLATES_ANIMATIONS",
    "",
    "ROOT_GLOBALS",
    "ROOT_COLORS",
    "ROOT_FAVOURITECOLORS",
    "ROOT_ANIMATIONS",
    "ROOT_CONTAINERS",
    "LOGICAL_NAVIGATION",
    "NAVIGATION_VARIANT",
    "LOGICAL_WINDOW",
    "WINDOW_VARIANT",
    "CONTAINER_UICONTROLS_FOLDER",
    "CONTAINER_OBJECTS_FOLDER",
    "GROUP",
    "LOGICAL_IMAGE",
    "IMAGE_VARIANT",
    "RSRC_AUDIO",
    "RSRC_VIDEO",
    "RSRC_DOCUMENT",
    "",
    "RSRC_IMAGE_GALLERY",
    "ANIMATION",
    "ANIMATION_GROUP",
    "ANIMATION_ELEMENT",
    "",
    "FAVOURITE_COLOR",
    "FAVOURITE_GRADIENT",
    "COLOR_SET",
    "UI_CONTROL",
    "DATA_TABLE",
    "BINDING",
    "CUSTOM_VIEW",
    "DATA_SOURCE",
    "GENERIC_OBJECT",
    "GENERIC_CHILD",
    "",
    "",
    "GESTURE_RECOGNIZER",
    "USER_CODE_CLASS",
    "USER_CODE_FUNC",
    "USER_CODE_VAR",
    "CONTROL_SUBNODE",
};

// Bit n stands for code n + 2.
constexpr uint32_t kFolderMask = (1u << (2 - 2)) | (1u << (4 - 2)) | (1u << (5 - 2)) | (1u << (6 - 2)) |
                                 (1u << (8 - 2)) | (1u << (17 - 2)) | (1u << (18 - 2)) | (1u << (19 - 2)) |
                                 (1u << (26 - 2));
} // namespace

const char *node_type_name(uint32_t type) {
    return type < 48 ? kTypeNames[type] : "";
}

bool node_type_is_folder(uint32_t type) {
    // Keeps the shift between 0 and 24. Code 17 tests bit 15, which is set; code 3 tests bit 1,
    // which is clear. A folder code above 26 needs this limit raised as well as its mask bit.
    if (type < 2 || type > 26) return false;
    return (kFolderMask >> (type - 2)) & 1u;
}
