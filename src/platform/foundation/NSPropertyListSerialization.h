// Property lists to and from bytes, XML or binary, on libplist.
#pragma once

#include "platform/objc/NSObject.h"

class NSData;
class NSError;

enum NSPropertyListFormat : NSUInteger {
    NSPropertyListOpenStepFormat = 1,
    NSPropertyListXMLFormat_v1_0 = 100,
    NSPropertyListBinaryFormat_v1_0 = 200,
};
enum NSPropertyListMutabilityOptions : NSUInteger {
    NSPropertyListImmutable = 0,
    NSPropertyListMutableContainers = 1,
    NSPropertyListMutableContainersAndLeaves = 2,
};

class NSPropertyListSerialization : public NSObject {
    PAVO_OBJC_CLASS(NSPropertyListSerialization, NSObject)
  public:
    NSPropertyListSerialization() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSPropertyListSerialization> &b);

    // nil with an error (NSCocoaErrorDomain 3840) for bytes that are no property
    // list; `format` receives the syntax that was read.
    static Ref<NSObject> propertyListWithData_options_format_error(NSData *data, NSUInteger options,
                                                                   NSPropertyListFormat *format,
                                                                   Ref<NSError> *error);
    // nil with an error (3852) for objects a property list cannot hold; the
    // OpenStep format cannot be written.
    static Ref<NSData> dataWithPropertyList_format_options_error(NSObject *plist, NSPropertyListFormat format,
                                                                 NSUInteger options, Ref<NSError> *error);
    static BOOL propertyList_isValidForFormat(NSObject *plist, NSPropertyListFormat format);

    // Forms for the runtime's registered methods (no out-parameters).
    static Ref<NSObject> propertyListWithData_options(NSData *data, NSUInteger options) {
        return propertyListWithData_options_format_error(data, options, nullptr, nullptr);
    }
    static Ref<NSData> dataWithPropertyList_format(NSObject *plist, NSUInteger format) {
        return dataWithPropertyList_format_options_error(plist, NSPropertyListFormat(format), 0, nullptr);
    }
};
