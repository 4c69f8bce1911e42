// The controls factory: turns a design object into a live user-interface
// object. It merges the stored properties (a window variant over its logical
// window), takes the native class from `CLASS` among the registered classes
// only, creates the instance with the class's own initializer when it names
// one, and applies every stored property by key-value coding in a fixed
// order: the frame, the class's initially loadable keys, the frame again and
// "rotationAngle", then the rest in stored order.
//
// Geometry keys ("GMT_RECT", "GMT_X", ...) set the frame; the keys that name,
// type and lock a design object never reach the object. A property the
// object cannot take is logged to the project log and skipped, so the object
// keeps its default for it; a bad initializer raises NSInvalidArgumentException
// and nothing is made.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "project/MKProjectComponent.h"

// The frame and coordinate keys: "%@_RECT", "%@_X", ... with "GMT".
NSString *MKGeometryFrameKey();

// The frame after applying one geometry key: the frame key replaces it (text
// in the rectangle text form or a boxed rectangle), the coordinate keys set
// one coordinate from any value answering doubleValue; anything else keeps it.
CGRect controls_frame_for_geometry_key(NSString *key, NSObject *value, CGRect frame);

class MKProjectControls : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectControls)
  public:
    // A new object for the design object, or nil (no such class, no object).
    // An object asked for again while it is being made (a template that
    // holds itself at any depth, stack views that hold each other) closes a
    // cycle in the data: that inner one is refused with a project log entry
    // (type 3, "Unable to create "NAME"", the cycle in the message) and the
    // outer one goes on without it.
    Ref<NSObject> newInstanceOf_runtime(MKObjectID objectID, NSObject *runtime);
    Ref<NSObject> newInstanceFromClass_runtime_objectID_templateID_objectProperties_inheritedProperties(
        Class cls, NSObject *runtime, MKObjectID objectID, MKObjectID templateID, NSDictionary *properties,
        NSDictionary *inherited);
    void setProperties_toInstance_ordered(NSDictionary *properties, NSObject *instance, NSArray *ordered);
    void setProperty_value_toInstance(NSString *key, NSObject *value, NSObject *instance);
    BOOL isTemplate(MKObjectID objectID) const;
    void cleanObjectsFoControl(MKObjectID objectID) { (void)objectID; }

    // Keys that never reach an object ("ID", "CLASS", "NAME", ..., and "IDE…").
    static bool isIgnoredKey(std::string_view key);

  private:
    Ref<NSObject> makeInstanceOf(MKProject *p, MKObjectID objectID, NSObject *runtime);
};

namespace pavo::project {
// Sets a value from project data by key-value coding: a key the object's
// class declares as a property (or in property style) goes through
// setValue:forKey:, any other key only to the undefined-key handler, so that
// project data reaches no other setter or instance variable.
void setProjectValue(NSObject *object, NSString *key, NSObject *value);
// setProjectValue for every entry, in enumeration order, except the keys that
// name, type and lock a design object. A key the object
// refuses is logged to the project log (type 3, "Unable to set property %@ of
// %@", the reason as message) and skipped. YES when every key was taken.
BOOL setProjectValues(NSObject *object, NSDictionary *values, MKProject *project);
// The same log entry for one refused key.
void logRefusedKey(MKProject *project, NSString *key, NSObject *object, const std::string &reason);
} // namespace pavo::project
