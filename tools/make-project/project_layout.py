"""What a fresh project package holds: the schema, the type codes and the fixed objects."""

DATABASE_NAMES = ("app", "app.pavo")

# Table declarations as the desktop tool lays them out. The player relies on
# the columns, on increasing IDs from CoreObjects, on one property row per
# (obj_id, prop_key) and one pref row per key, so writes replace rows; no other
# key is declared for it to lean on (one parent per object is the player's
# own rule, not the hierarchy table's).
SCHEMA = (
    ("CoreObjects", """CREATE TABLE CoreObjects (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        type INTEGER NOT NULL DEFAULT 0)"""),
    ("CoreHierarchies", """CREATE TABLE CoreHierarchies (
        obj_id INTEGER NOT NULL,
        parent_id INTEGER NOT NULL,
        order_id INTEGER NOT NULL DEFAULT 0)"""),
    ("CoreProperties", """CREATE TABLE CoreProperties (
        obj_id INTEGER NOT NULL,
        prop_key TEXT NOT NULL,
        prop_value TEXT,
        prop_data BLOB,
        PRIMARY KEY (obj_id, prop_key))"""),
    ("CoreInternals", """CREATE TABLE CoreInternals (
        pref_key TEXT PRIMARY KEY,
        pref_value TEXT)"""),
    ("CoreTableDataValues", """CREATE TABLE CoreTableDataValues (
        obj_id INTEGER NOT NULL,
        row INTEGER NOT NULL,
        col INTEGER NOT NULL,
        value TEXT,
        PRIMARY KEY (obj_id, row, col))"""),
    ("CoreBindingObjects", """CREATE TABLE CoreBindingObjects (
        binding_id INTEGER NOT NULL,
        obj_id INTEGER NOT NULL,
        obj_key TEXT,
        obj_type TEXT,
        obj_group INTEGER NOT NULL,
        obj_index INTEGER NOT NULL DEFAULT 0)"""),
    ("CoreAnimationObjects", """CREATE TABLE CoreAnimationObjects (
        animation_group_id INTEGER NOT NULL,
        obj_id INTEGER NOT NULL,
        order_obj_id INTEGER NOT NULL DEFAULT 0)"""),
    ("CoreCustomViews", """CREATE TABLE CoreCustomViews (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        view_id INTEGER NOT NULL,
        internal_obj_id INTEGER NOT NULL DEFAULT 4294967295,
        keypath TEXT,
        property_name TEXT,
        initial_value BLOB,
        keypath_proptype INTEGER NOT NULL DEFAULT 0,
        inspector_properties BLOB)"""),
    ("CoreAction", """CREATE TABLE CoreAction (
        rowID INTEGER PRIMARY KEY AUTOINCREMENT,
        obj_id INTEGER NOT NULL,
        event TEXT)"""),
    ("CoreActionElement", """CREATE TABLE CoreActionElement (
        rowID INTEGER PRIMARY KEY AUTOINCREMENT,
        action_id INTEGER NOT NULL,
        type INTEGER NOT NULL,
        order_id INTEGER NOT NULL DEFAULT 0)"""),
    ("CoreActionProperties", """CREATE TABLE CoreActionProperties (
        element_id INTEGER NOT NULL,
        prop_key TEXT NOT NULL,
        prop_value TEXT,
        PRIMARY KEY (element_id, prop_key))"""),
    ("CoreCode", """CREATE TABLE CoreCode (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        obj_id INTEGER NOT NULL)"""),
    ("CoreCodeProperties", """CREATE TABLE CoreCodeProperties (
        code_id INTEGER NOT NULL)"""),
)

INDEXES = (
    "CREATE INDEX CoreHierarchies_parent ON CoreHierarchies (parent_id, order_id)",
    "CREATE INDEX CoreHierarchies_object ON CoreHierarchies (obj_id)",
    "CREATE INDEX CoreProperties_key ON CoreProperties (prop_key)",
    "CREATE INDEX CoreObjects_type ON CoreObjects (type)",
    "CREATE INDEX CoreBindingObjects_binding ON CoreBindingObjects (binding_id, obj_group)",
    "CREATE INDEX CoreAnimationObjects_group ON CoreAnimationObjects (animation_group_id)",
    "CREATE INDEX CoreCustomViews_view ON CoreCustomViews (view_id)",
)

# Type codes 0..47; unnamed codes are empty texts.
TYPE_NAMES = (
    "UNKNOWN", "ROOT_APPLICATION", "ROOT_ASSETS", "", "ROOT_TEMPLATES",
    "ROOT_TEMPLATES_CUSTOMVIEW", "ROOT_TEMPLATES_ANIMATIONS", "", "ROOT_GLOBALS",
    "ROOT_COLORS", "ROOT_FAVOURITECOLORS", "ROOT_ANIMATIONS", "ROOT_CONTAINERS",
    "LOGICAL_NAVIGATION", "NAVIGATION_VARIANT", "LOGICAL_WINDOW", "WINDOW_VARIANT",
    "CONTAINER_UICONTROLS_FOLDER", "CONTAINER_OBJECTS_FOLDER", "GROUP", "LOGICAL_IMAGE",
    "IMAGE_VARIANT", "RSRC_AUDIO", "RSRC_VIDEO", "RSRC_DOCUMENT", "", "RSRC_IMAGE_GALLERY",
    "ANIMATION", "ANIMATION_GROUP", "ANIMATION_ELEMENT", "", "FAVOURITE_COLOR",
    "FAVOURITE_GRADIENT", "COLOR_SET", "UI_CONTROL", "DATA_TABLE", "BINDING", "CUSTOM_VIEW",
    "DATA_SOURCE", "GENERIC_OBJECT", "GENERIC_CHILD", "", "", "GESTURE_RECOGNIZER",
    "USER_CODE_CLASS", "USER_CODE_FUNC", "USER_CODE_VAR", "CONTROL_SUBNODE",
)
TYPE_CODES = {name: code for code, name in enumerate(TYPE_NAMES) if name}

TYPE_ANIMATION = 27
TYPE_ANIMATION_GROUP = 28
TYPE_ANIMATION_ELEMENT = 29

# The objects every project starts with. Object n has type code n: the
# application, the root folders of types 2 to 12 (3 and 7 are unnamed
# codes kept by the format), and the project's root navigation (13) with
# its universal variant (14) under the containers root.
# (ID, reference name, parent ID or None, default properties)
FIXED_OBJECTS = (
    (1, "app", None, {}),
    (2, "assets", None, {}),
    (3, "root3", None, {}),
    (4, "templates", None, {}),
    (5, "templateViews", None, {}),
    (6, "templateAnimations", None, {}),
    (7, "root7", None, {}),
    (8, "globals", None, {}),
    (9, "colors", None, {}),
    (10, "favourites", None, {}),
    (11, "animations", None, {}),
    (12, "containers", None, {}),
    (13, "navigation", 12, {"NAME": "Navigation"}),
    (14, "navigationVariant", 13, {
        "CLASS": "PAVONavigationController", "PLATFORM": "*", "ORIENTATION": "*"}),
)
LAST_FIXED_ID = 14

DEFAULT_PREFS = {
    "PREF_VERSION": "16",
    "BUILD_VERSION": "5330",
    "INTERNAL_VERSION": "0",
    "APP_BUILD_VERSION": "1",
}

ANIMATION_CLASS = "PAVOAnimation"
GROUP_NAME_FORMAT = "animationGroupWithID_%u"
ELEMENT_NAME_FORMAT = "animationElementWithID_%u"

# A mapped custom-view property names an inner control; a template property does not.
NO_OBJECT = 0xFFFFFFFF

# Binding endpoint groups.
BINDING_SOURCE = 1
BINDING_DESTINATION = 2
