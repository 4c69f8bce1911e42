// The record set of the MySQL connector: streams a query's rows into the
// result cache on the connector's queue, under the connector's work lock.
#pragma once

#include "data/PAVORecordSet.h"

class MySQLRecordSet : public PAVORecordSet {
    PAVO_OBJC_CLASS(MySQLRecordSet, PAVORecordSet)
  public:
    MySQLRecordSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<MySQLRecordSet> &b);

    Ref<PAVORecordSetCache> performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) override;
    // Asks the server to abandon the running statement (KILL QUERY).
    void interrupt() override;
    // The result belongs to the query on the connector's queue: without a
    // cache there is no next row.
    BOOL moveToNext() override { return NO; }
};
