// The record set of the PostgreSQL connector: streams a query's rows in
// single-row mode into the result cache on the connector's queue, under the
// connector's work lock.
#pragma once

#include "data/PAVOServerDatabase.h"

class PostgreSQLRecordSet : public PAVOServerRecordSet {
    PAVO_OBJC_CLASS(PostgreSQLRecordSet, PAVORecordSet)
  public:
    PostgreSQLRecordSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PostgreSQLRecordSet> &b);
};
