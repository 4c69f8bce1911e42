// The seam between objects and libplist's node trees, shared by property-list
// serialisation and keyed archives. Input is checked before libplist sees it:
// binary lists whose object references loop or whose expansion would exceed a
// node budget, and XML nested deeper than a limit, are refused, so a hostile
// file can neither recurse forever nor blow up in memory.
#pragma once

#include "platform/objc/NSObject.h"

#include <plist/plist.h>

#include <memory>
#include <string>
#include <string_view>

namespace pavo::foundation {

struct PlistFree {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

// Limits on what a property list may expand to.
inline constexpr size_t kPlistMaxNodes = 1u << 20;
inline constexpr int kPlistMaxDepth = 512;

enum class PlistSyntax { Binary, XML };

// Parses binary or XML text; empty with `problem` set when it cannot.
PlistNode parsePlist(std::string_view bytes, PlistSyntax *syntax, std::string &problem);
// Property-list objects (strings, numbers, data, dates, arrays, dictionaries
// with string keys) to a node; empty with `problem` set for anything else.
PlistNode plistNodeFromObject(NSObject *object, std::string &problem);
// A node (without UIDs) to objects; `mutability` is 0 immutable, 1 mutable
// containers, 2 mutable containers and leaves.
Ref<NSObject> objectFromPlistNode(plist_t node, int mutability, std::string &problem);
std::string plistToBytes(plist_t node, PlistSyntax syntax);
// The XML form writes an archive reference as a dictionary {"CF$UID": n};
// turns every such dictionary under `node` back into a UID node.
void restoreXMLReferences(plist_t node);

// The number a node of type PLIST_UINT holds, signed as the platform reads it.
Ref<NSObject> numberFromIntegerNode(plist_t node);

} // namespace pavo::foundation
