#include "data/PostgreSQLRecordSet.h"

#include "data/PAVODatabasePostgreSQL.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PostgreSQLRecordSet)

void PostgreSQLRecordSet::registerClass(pavo::objc::ClassBuilder<PostgreSQLRecordSet> &b) {
    b.exposed("", {});
}

Ref<PAVORecordSetCache> PostgreSQLRecordSet::performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) {
    Ref<PAVODatabasePostgreSQL> db = pavo::objc::cast<PAVODatabasePostgreSQL>(database().get());
    if (!db) return nullptr;
    auto work = db->workLock();
    Ref<NSString> text = sql();
    if (!db->isConnected() || !text) return nullptr;
    Ref<PAVORecordSetCache> cache;
    std::vector<int32_t> types;
    pavo::data::DatabaseRowSink sink{[&](const std::vector<pavo::data::DatabaseColumn> &columns) {
                                         uint16_t n = uint16_t(columns.size());
                                         slots.setColumns(n);
                                         cache = PAVORecordSetCache::cacheWithColumns(n);
                                         slots.setCache(cache);
                                         for (size_t c = 0; c < n; c++) {
                                             cache->addColumnName(columns[c].name.c_str());
                                             cache->addColumnType(columns[c].type);
                                             types.push_back(columns[c].type);
                                         }
                                     },
                                     [&](std::span<const pavo::data::DatabaseCell> row) {
                                         if (isCancelled() || !cache) return false;
                                         for (size_t c = 0; c < types.size(); c++) {
                                             const pavo::data::DatabaseCell &cell = row[c];
                                             if (cell.null)
                                                 cache->addData(nullptr);
                                             else if (types[c] == pavo::data::DatabaseColumnBinary)
                                                 cache->addBinaryData_withLen(cell.data, uint32_t(cell.size));
                                             else
                                                 cache->addText(cell.view());
                                         }
                                         slots.rowAdded();
                                         return !isCancelled();
                                     }};
    bool ok = db->client().query(text->utf8(), sink) && cache && cache->numCols() != 0;
    db->noteOutcome(ok);
    return ok ? cache : nullptr;
}

void PostgreSQLRecordSet::interrupt() {
    if (Ref<PAVODatabasePostgreSQL> db = pavo::objc::cast<PAVODatabasePostgreSQL>(database().get()))
        db->interruptQuery();
}
