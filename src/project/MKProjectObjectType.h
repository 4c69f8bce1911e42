// Type codes stored with every design object (`type` of CoreObjects). The code
// decides where an object may sit, which factory makes its live object, whether
// it is a folder and which names it may take.
#pragma once

#include <cstdint>

enum MKProjectObjectType : uint32_t {
    UNKNOWN = 0,
    ROOT_APPLICATION = 1,
    ROOT_ASSETS = 2,
    ROOT_TEMPLATES = 4,
    ROOT_TEMPLATES_CUSTOMVIEW = 5,
    ROOT_TEMPLATES_ANIMATIONS = 6,
    ROOT_GLOBALS = 8,
    ROOT_COLORS = 9,
    ROOT_FAVOURITECOLORS = 10,
    ROOT_ANIMATIONS = 11,
    ROOT_CONTAINERS = 12,
    LOGICAL_NAVIGATION = 13,
    NAVIGATION_VARIANT = 14,
    LOGICAL_WINDOW = 15,
    WINDOW_VARIANT = 16,
    CONTAINER_UICONTROLS_FOLDER = 17,
    CONTAINER_OBJECTS_FOLDER = 18,
    GROUP = 19,
    LOGICAL_IMAGE = 20,
    IMAGE_VARIANT = 21,
    RSRC_AUDIO = 22,
    RSRC_VIDEO = 23,
    RSRC_DOCUMENT = 24,
    RSRC_IMAGE_GALLERY = 26,
    ANIMATION = 27,
    ANIMATION_GROUP = 28,
    ANIMATION_ELEMENT = 29,
    FAVOURITE_COLOR = 31,
    FAVOURITE_GRADIENT = 32,
    COLOR_SET = 33,
    UI_CONTROL = 34,
    DATA_TABLE = 35,
    BINDING = 36,
    CUSTOM_VIEW = 37,
    DATA_SOURCE = 38,
    GENERIC_OBJECT = 39,
    GENERIC_CHILD = 40,
    GESTURE_RECOGNIZER = 43,
    USER_CODE_CLASS = 44,
    USER_CODE_FUNC = 45,
    USER_CODE_VAR = 46,
    CONTROL_SUBNODE = 47,
};

// The name string of a code; "" for the unnamed codes and every code above 47.
const char *node_type_name(uint32_t type);
// Folder codes 2, 4, 5, 6, 8, 17, 18, 19 and 26: their names become path
// components of the asset files below them.
bool node_type_is_folder(uint32_t type);
