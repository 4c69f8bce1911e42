// The named, typed values that an insert or update writes: three arrays of
// one length (names, bind types, values) that each connector binds in order
// to its statement's placeholders. Scripts build records with the bind calls.
#pragma once

#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSString.h"

#include <cstdint>

// How a record value is bound; a connector binds codes it does not list as text.
enum PAVODatabaseBindType : int64_t {
    PAVODatabaseBindTypeInt32 = 1,
    PAVODatabaseBindTypeDouble = 2,
    PAVODatabaseBindTypeText = 3,
    PAVODatabaseBindTypeData = 4,
    PAVODatabaseBindTypeNull = 5,
    PAVODatabaseBindTypeBool = 8,
    PAVODatabaseBindTypeInt64 = 9,
};

class PAVODatabaseRecord : public NSObject, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVODatabaseRecord, NSObject)
  public:
    PAVODatabaseRecord();
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabaseRecord> &b);

    // Appends one field; nothing without a name, or without a value unless the type is null.
    void bindName_toValue_withType(NSString *name, NSObject *value, int64_t type);
    void bindNameToNULL(NSString *name);
    void bindName_toText(NSString *name, NSString *text);
    void bindName_toBool(NSString *name, BOOL value);
    void bindName_toInt(NSString *name, int32_t value);
    void bindName_toInt64(NSString *name, int64_t value);
    void bindName_toDouble(NSString *name, double value);
    void bindName_toData(NSString *name, NSData *data);

    Ref<NSMutableArray> names() const { return names_; }
    Ref<NSMutableArray> types() const { return types_; }
    Ref<NSMutableArray> values() const { return values_; }
    // A setter given something other than an array keeps an empty one, so the
    // record never holds nil.
    void setNames(NSObject *names);
    void setTypes(NSObject *types);
    void setValues(NSObject *values);
    // The number of whole fields (the shortest of the three arrays).
    NSUInteger count() const;

  private:
    Ref<NSMutableArray> names_;  // of NSString
    Ref<NSMutableArray> types_;  // of NSNumber (PAVODatabaseBindType)
    Ref<NSMutableArray> values_; // of NSNumber, NSString, NSData or NSNull
};
