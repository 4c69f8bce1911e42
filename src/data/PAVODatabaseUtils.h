// Class operations shared by the database connectors: the connection
// dictionary (the connection properties as one value), the mapping of native
// column type names to column type codes, and of column type codes to the
// bridge type tags under which scripts see a column.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"

#include <cstdint>

class PAVODatabase;

// What a record set stores per column.
enum PAVODatabaseColumnType : int32_t {
    PAVODatabaseColumnTypeInteger = 1,
    PAVODatabaseColumnTypeFloat = 2,
    PAVODatabaseColumnTypeText = 3,
    PAVODatabaseColumnTypeData = 4,
    PAVODatabaseColumnTypeNull = 5,
    PAVODatabaseColumnTypeDate = 6,
    PAVODatabaseColumnTypeDecimal = 7,
};

class PAVODatabaseUtils : public NSObject {
    PAVO_OBJC_CLASS(PAVODatabaseUtils, NSObject)
  public:
    PAVODatabaseUtils() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabaseUtils> &b);

    // Nothing unless both are given. "DBTYPE" is not read; a missing
    // "encryption" sets 0, a missing "url" leaves the URL as it was, any other
    // missing key leaves its property.
    static void setPropertiesToDatabase_properties(NSObject *database, NSDictionary *properties);
    // The connection dictionary of a connector ("url" only when it has one); nil without one.
    static Ref<NSMutableDictionary> propertiesFromDatabase(NSObject *database);
    // A native type name ("VARCHAR(255)", "bigint") as a column type; text for none.
    static int32_t native2PAVODatabaseType(const char *name);
    // The bridge type tag of a column type; 23 (string) for unknown codes.
    static uint32_t dbType2Brindle(int32_t type);
};
