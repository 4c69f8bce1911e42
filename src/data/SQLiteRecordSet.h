// The record set of the SQLite connector: reads a query's rows with SQLite's
// statement API into the result cache, on the connector's queue, under the
// connector's work lock. The statement lives only within one query.
#pragma once

#include "data/PAVORecordSet.h"

class SQLiteRecordSet : public PAVORecordSet {
    PAVO_OBJC_CLASS(SQLiteRecordSet, PAVORecordSet)
  public:
    SQLiteRecordSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<SQLiteRecordSet> &b);

    Ref<PAVORecordSetCache> performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) override;
    // Stops the running statement (SQLite's interrupt, safe from the main thread).
    void interrupt() override;
    // The statement belongs to the query on the connector's queue, so the
    // cursor never steps it: without a cache there is no next row.
    BOOL moveToNext() override { return NO; }
};
