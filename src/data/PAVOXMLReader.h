// XML text as dictionaries, read with libxml2: the result holds the root
// element under its name; each element is a dictionary of its attributes
// (name to text) and its child elements under their names, where a name met
// more than once among siblings holds the array of those children in
// document order; an element's own text, trimmed of white space and line
// breaks, is its entry "text" when not empty. Names keep their prefixes:
// namespaces are not processed.
//
// The reader never reaches the network and never loads or expands external
// entities or DTDs; entities a document declares itself stay unexpanded.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"

namespace pavo::data {
// The tree, or nil with the parser's error (domain "PAVOXMLReader", code the
// libxml2 error number).
Ref<NSDictionary> dictionaryWithXMLData(NSData *data, Ref<NSError> *error);
} // namespace pavo::data
