// The bridge description file written from the class registry: every class
// that declares an exposure (ClassBuilder::exposed) becomes one class entry,
// its declared members the entry's properties and methods, with type tags
// taken from the members' encodings.
#pragma once

#include "bridge/bridge.h"
#include "platform/objc/ClassRecord.h"

#include <string>
#include <vector>

namespace pavo::bridge_describe {

// Runs the install functions of the described libraries, so that the members
// their categories add are in the class records.
void loadClasses();

// The exposed classes of the registry.
std::vector<Class> exposedClasses();

struct Description {
    std::string json;                // the file's text; empty when errors were found
    std::vector<std::string> errors; // one line per declaration that cannot be described
};

// Describes the given classes (those without an exposure are left out),
// superclasses before subclasses and otherwise by native name.
Description describe(const std::vector<Class> &classes);

// The tag of an encoding as the file carries it: the bridge's tag, and for
// the structures the bridge converts (geometry values and ranges), their tag.
bridge_type_tag describedTag(const char *encoding);

} // namespace pavo::bridge_describe
