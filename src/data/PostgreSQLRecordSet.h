// The record set of the PostgreSQL connector: streams a query's rows in
// single-row mode into the result cache on the connector's queue, under the
// connector's work lock.
#pragma once

#include "data/PAVORecordSet.h"

class PostgreSQLRecordSet : public PAVORecordSet {
    PAVO_OBJC_CLASS(PostgreSQLRecordSet, PAVORecordSet)
  public:
    PostgreSQLRecordSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PostgreSQLRecordSet> &b);

    Ref<PAVORecordSetCache> performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) override;
    // Sends a cancel request for the running statement to the server.
    void interrupt() override;
    BOOL moveToNext() override { return NO; }
};
