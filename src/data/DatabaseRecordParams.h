// A record's fields as the server clients' bound values, in order.
#pragma once

#include "data/DatabaseClient.h"
#include "data/PAVODatabaseRecord.h"

#include <vector>

namespace pavo::data {

// By bind type: numbers as their decimal text (Booleans 0 or 1), data as
// its bytes (no data binds NULL), null as NULL, anything else as its text.
std::vector<DatabaseParam> paramsOfRecord(PAVODatabaseRecord *record);

} // namespace pavo::data
