/*
 * Converts property lists between bytes and objects in two steps, with a tree of nodes in the
 * middle: reading parses bytes into nodes and turns those into objects, writing goes the other
 * way. A failing step leaves its reason in `problem`, which becomes part of the NSError text. No
 * state is kept between calls.
 */
#include "platform/foundation/NSPropertyListSerialization.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/PropertyListNodes.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSPropertyListSerialization)

using namespace pavo::foundation;

void NSPropertyListSerialization::registerClass(pavo::objc::ClassBuilder<NSPropertyListSerialization> &b) {
    b.classMethod("propertyListWithData:options:", &NSPropertyListSerialization::propertyListWithData_options)
        .classMethod("dataWithPropertyList:format:",
                     &NSPropertyListSerialization::dataWithPropertyList_format);
}

Ref<NSObject> NSPropertyListSerialization::propertyListWithData_options_format_error(
    NSData *data, NSUInteger options, NSPropertyListFormat *format, Ref<NSError> *error) {
    std::string problem;
    PlistSyntax syntax = PlistSyntax::XML;
    // A null tree stands for failure from here on, whether there was no data or the bytes did not
    // parse.
    PlistNode root = data ? parsePlist(data->view(), &syntax, problem) : nullptr;
    if (!data) problem = "no data";
    Ref<NSObject> result;
    // Options above 2 count as 2, so 7 is read as mutable containers and leaves. The clamp comes
    // before the cast to int, so a huge value cannot wrap to a negative one.
    if (root) result = objectFromPlistNode(root.get(), int(options > 2 ? 2 : options), problem);
    if (!result) {
        setError(error,
                 NSError::make(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                               "The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the "
                               "correct format. (" +
                                   problem + ")"));
        return nullptr;
    }
    // Reached only on success: a failed read leaves the caller's variable as it was.
    if (format)
        *format =
            syntax == PlistSyntax::Binary ? NSPropertyListBinaryFormat_v1_0 : NSPropertyListXMLFormat_v1_0;
    return result;
}

Ref<NSData> NSPropertyListSerialization::dataWithPropertyList_format_options_error(
    NSObject *plist, NSPropertyListFormat format, NSUInteger, Ref<NSError> *error) {
    // Tested before the object is looked at, so an unsupported format is the error reported even
    // when the object is unsuitable too.
    if (format != NSPropertyListXMLFormat_v1_0 && format != NSPropertyListBinaryFormat_v1_0) {
        setError(error, NSError::make(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                      "Property list format not supported for writing"));
        return nullptr;
    }
    std::string problem;
    PlistNode node = plistNodeFromObject(plist, problem);
    if (!node) {
        setError(error, NSError::make(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                      "Property list invalid for format: " + problem));
        return nullptr;
    }
    return NSData::fromBytes(plistToBytes(
        node.get(), format == NSPropertyListBinaryFormat_v1_0 ? PlistSyntax::Binary : PlistSyntax::XML));
}

// Builds the same node tree as writing does and drops it, so the cost grows with the size of the
// list. The tree does not depend on the format, hence both formats give the same answer.
BOOL NSPropertyListSerialization::propertyList_isValidForFormat(NSObject *plist,
                                                                NSPropertyListFormat format) {
    if (format != NSPropertyListXMLFormat_v1_0 && format != NSPropertyListBinaryFormat_v1_0) return NO;
    std::string problem;
    return plistNodeFromObject(plist, problem) != nullptr;
}
