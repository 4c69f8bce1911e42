// The record set of the MySQL connector: streams a query's rows into the
// result cache on the connector's queue, under the connector's work lock.
#pragma once

#include "data/PAVOServerDatabase.h"

class MySQLRecordSet : public PAVOServerRecordSet {
    PAVO_OBJC_CLASS(MySQLRecordSet, PAVORecordSet)
  public:
    MySQLRecordSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<MySQLRecordSet> &b);

    // What the shared server record set does, a row at a time into the cache.
    Ref<PAVORecordSetCache> performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) override;
};
