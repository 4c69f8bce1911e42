#include "data/SQLiteRecordSet.h"

#include "data/PAVODatabaseSQLite.h"
#include "data/PAVODatabaseUtils.h"
#include "data/SQLiteNumberText.h"
#include "platform/objc/ClassBuilder.h"

#include <sqlite3.h>

#include <cstddef>
#include <string_view>

PAVO_OBJC_REGISTER(SQLiteRecordSet)

void SQLiteRecordSet::registerClass(pavo::objc::ClassBuilder<SQLiteRecordSet> &b) {
    b.exposed("", {});
}

namespace {
// Ends the connector's query bookkeeping and the statement on every path out.
class QueryScope {
  public:
    explicit QueryScope(PAVODatabaseSQLite *db) : db_(db) { db_->beginQuery(); }
    ~QueryScope() {
        if (statement) sqlite3_finalize(statement);
        db_->endQuery();
    }
    QueryScope(const QueryScope &) = delete;
    QueryScope &operator=(const QueryScope &) = delete;
    sqlite3_stmt *statement = nullptr;

  private:
    PAVODatabaseSQLite *db_;
};

class HandleHold {
  public:
    explicit HandleHold(sqlite3 *h) : mutex_(sqlite3_db_mutex(h)) { sqlite3_mutex_enter(mutex_); }
    ~HandleHold() { sqlite3_mutex_leave(mutex_); }
    HandleHold(const HandleHold &) = delete;
    HandleHold &operator=(const HandleHold &) = delete;

  private:
    sqlite3_mutex *mutex_;
};
} // namespace

Ref<PAVORecordSetCache> SQLiteRecordSet::performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) {
    Ref<PAVODatabaseSQLite> db = pavo::objc::cast<PAVODatabaseSQLite>(database().get());
    if (!db) return nullptr;
    auto work = db->workLock();
    auto *h = static_cast<sqlite3 *>(db->internalDB());
    Ref<NSString> text = sql();
    if (!h || !text) return nullptr;
    QueryScope scope(db);
    db->clearOwnErrorMessage();
    const std::string &query = text->utf8();
    int rc = sqlite3_prepare_v2(h, query.data(), int(query.size()), &scope.statement, nullptr);
    if (rc != SQLITE_OK || !scope.statement) {
        db->statementFailed(rc == SQLITE_OK ? SQLITE_MISUSE : rc);
        return nullptr;
    }
    int count = sqlite3_column_count(scope.statement);
    uint16_t n = uint16_t(count);
    if (n == 0) return nullptr;
    slots.setColumns(n);
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(n);
    slots.setCache(cache);
    for (int c = 0; c < n; c++) {
        cache->addColumnName(sqlite3_column_name(scope.statement, c));
        cache->addColumnType(
            PAVODatabaseUtils::native2PAVODatabaseType(sqlite3_column_decltype(scope.statement, c)));
    }
    for (;;) {
        // A stop seen between rows ends the query as SQLite's interrupt would.
        if (isCancelled()) {
            db->statementFailed(SQLITE_INTERRUPT, sqlite3_errstr(SQLITE_INTERRUPT));
            return nullptr;
        }
        {
            // The handle's own mutex held once for the step and its row, not
            // taken again by every column call.
            HandleHold hold(h);
            rc = sqlite3_step(scope.statement);
            if (rc != SQLITE_ROW) break;
            PAVORecordSetCache::Writer row(*cache);
            for (int c = 0; c < n; c++) {
                // The column's value read through the value calls, which do not
                // take the handle's mutex again: it is held for the row.
                sqlite3_value *value = sqlite3_column_value(scope.statement, c);
                char digits[pavo::data::kSQLiteNumberTextSize];
                switch (sqlite3_value_type(value)) {
                case SQLITE_BLOB: {
                    const void *bytes = sqlite3_value_blob(value);
                    int length = sqlite3_value_bytes(value);
                    row.addBinaryData_withLen(bytes, uint32_t(length < 0 ? 0 : length));
                    break;
                }
                case SQLITE_NULL: row.addNull(); break;
                case SQLITE_INTEGER:
                    row.addASCII(std::string_view(
                        digits, pavo::data::sqliteIntegerText(sqlite3_value_int64(value), digits)));
                    break;
                case SQLITE_FLOAT:
                    // The library's text without its printf, where that text is certain.
                    if (size_t length = pavo::data::sqliteRealText(sqlite3_value_double(value), digits)) {
                        row.addASCII(std::string_view(digits, length));
                        break;
                    }
                    [[fallthrough]];
                default: {
                    // SQLite's own text of the value: a decimal stored as text stays exactly that text.
                    auto *t = reinterpret_cast<const char *>(sqlite3_value_text(value));
                    int length = sqlite3_value_bytes(value);
                    if (t)
                        row.addText(std::string_view(t, size_t(length < 0 ? 0 : length)));
                    else
                        row.addNull();
                    break;
                }
                }
            }
        }
        slots.rowAdded();
    }
    if (rc != SQLITE_DONE) {
        db->statementFailed(rc);
        return nullptr;
    }
    db->statementSucceeded();
    return cache;
}

void SQLiteRecordSet::interrupt() {
    if (Ref<PAVODatabaseSQLite> db = pavo::objc::cast<PAVODatabaseSQLite>(database().get()))
        db->interruptQuery();
}
