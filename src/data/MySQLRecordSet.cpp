/*
 * Runs the record set's query on the connector's client and copies the streamed rows into a result
 * cache. The sink's first callback creates the cache and notes which columns are binary; the
 * second adds one row per call, so it depends on the first having run. The outcome is noted on the
 * database object before the cache is handed back.
 */
#include "data/MySQLRecordSet.h"

#include "data/DatabaseClient.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdint>
#include <span>
#include <vector>

PAVO_OBJC_REGISTER(MySQLRecordSet)

void MySQLRecordSet::registerClass(pavo::objc::ClassBuilder<MySQLRecordSet> &b) {
    b.exposed("", {});
}

Ref<PAVORecordSetCache> MySQLRecordSet::performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) {
    PAVOServerDatabase::QueryStart start = PAVOServerDatabase::startQuery(*this);
    if (!start) return nullptr;
    PAVOServerDatabase *db = start.db.get();
    const Ref<NSString> &text = start.text;
    Ref<PAVORecordSetCache> cache;
    std::vector<bool> binary; // per column: its cells are data, not text
    pavo::data::DatabaseRowSink sink{
        [&](const std::vector<pavo::data::DatabaseColumn> &columns) {
            cache = PAVOServerDatabase::cacheForColumns(slots, columns);
            for (const pavo::data::DatabaseColumn &column : columns)
                binary.push_back(column.type == pavo::data::DatabaseColumnBinary);
        },
        [&](std::span<const pavo::data::DatabaseCell> row) {
            // A false answer stops the stream and makes query answer false, so a cancelled run
            // returns null even when some rows are already cached.
            if (isCancelled() || !cache) return false;
            {
                // The inner block destroys the writer before rowAdded is called.
                PAVORecordSetCache::Writer cells(*cache);
                for (size_t c = 0; c < binary.size(); c++) {
                    const pavo::data::DatabaseCell &cell = row[c];
                    if (cell.null)
                        cells.addNull();
                    else if (binary[c])
                        cells.addBinaryData_withLen(cell.data, uint32_t(cell.size));
                    else
                        cells.addText(cell.view());
                }
            }
            slots.rowAdded();
            return !isCancelled();
        }};
    // A cache without columns counts as a failure too.
    bool ok = db->serverClient().query(text->utf8(), sink) && cache && cache->numCols() != 0;
    db->noteOutcome(ok);
    return ok ? cache : nullptr;
}
