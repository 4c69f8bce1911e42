// Archiving hooks: how a class writes itself into a keyed archive and is made
// again from one. A hook registered for a class serves its subclasses too (the
// nearest registered ancestor wins). The Foundation classes and boxed geometry
// are registered here; other areas register theirs at start-up:
//
//   pavo::foundation::registerArchivingHook("PAVOGradient", {
//       [](NSObject *o, NSKeyedArchiver &a) { a.encodeInt64("gradientType", ...); ... },
//       [](NSKeyedUnarchiver &u, Class cls) -> Ref<NSObject> { ...; return made; }});
//
// A decode hook answers nil to refuse the record (after `u.fail(...)`, or the
// unarchiver reports a generic error). The registry is a documented singleton,
// safe from any thread.
#pragma once

#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <functional>
#include <string>

namespace pavo::foundation {

struct ArchivingHook {
    std::function<void(NSObject *object, NSKeyedArchiver &archiver)> encode;
    // `cls` is the class the archive names (the hook's class or a subclass).
    std::function<Ref<NSObject>(NSKeyedUnarchiver &unarchiver, Class cls)> decode;
};

void registerArchivingHook(const std::string &className, ArchivingHook hook);
// The hook of the class or its nearest registered ancestor, and that class's
// name chain for "$classes" (the class itself first, NSObject last).
const ArchivingHook *archivingHookFor(Class cls);
std::vector<std::string> classChain(Class cls);
// Names of the classes an archive may always contain.
bool isFoundationArchiveClass(const std::string &name);

// Text forms of boxed geometry, as the platform prints them.
std::string textOfPoint(CGPoint p);
std::string textOfSize(CGSize s);
std::string textOfRect(CGRect r);
// Parsers of the same forms: false when the text is not one.
bool parsePoint(const std::string &text, CGPoint &p);
bool parseSize(const std::string &text, CGSize &s);
bool parseRect(const std::string &text, CGRect &r);

} // namespace pavo::foundation
