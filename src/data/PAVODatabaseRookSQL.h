// The connector for a remote RookSQL server, over the rsql client
// (src/rsql). Values travel as bound parameters of prepared statements
// ("?1", "?2", ...); generated statements quote every table and column name
// as an identifier. A running request cannot be cancelled: `close` closes at
// once when no request runs, else behind the running one on the queue.
//
// Every use of the connection runs under the connector's recursive work
// lock, so the queue's work and the main thread's direct calls never share
// it. Query results keep the client's cursor: RookSQLRecordSetCache reads
// the received payload in place instead of copying the cells.
#pragma once

#include "data/PAVODatabase.h"
#include "data/PAVORecordSet.h"
#include "data/PAVORecordSetCache.h"

#include <atomic>
#include <mutex>

struct rsqldb;
struct rsqlc;

class PAVODatabaseRookSQL : public PAVODatabase {
    PAVO_OBJC_CLASS(PAVODatabaseRookSQL, PAVODatabase)
  public:
    PAVODatabaseRookSQL() = default;
    ~PAVODatabaseRookSQL() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabaseRookSQL> &b);

    // A server column type as a column type code.
    static int32_t native2PAVODatabaseType(int32_t serverType);

    BOOL isConnected() const override;
    BOOL useSchema() const override { return NO; }
    Ref<NSString> identifier() const override { return "RookSQL"_ns; }
    // The connection's error text; "Database not connected." without a connection.
    Ref<NSString> errorMessage() const override;
    void *internalDB() override;
    // Asked of the server on each read while connected; 0 otherwise.
    uint64_t affectedRows() const override;
    uint64_t lastInsertedRowID() const override;
    // Double quotes doubled, then single quotes, the whole in double quotes.
    Ref<NSString> escape(NSString *text) override;

    BOOL connect() override;
    BOOL execute(NSString *sql) override;
    Ref<PAVORecordSet> select(NSString *sql) override;
    BOOL addRecord_toTable(PAVODatabaseRecord *record, NSString *table) override;
    BOOL updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                          NSString *whereClause) override;
    BOOL bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) override;
    void close() override;
    Ref<PAVORecordSet> schemas() override;
    // The schema is ignored: the server has one.
    Ref<PAVORecordSet> tablesWithSchema(NSString *schema) override;
    Ref<PAVORecordSet> columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                       BOOL extended) override;
    // Columns "name", "type", "length", "pk" and "null".
    Ref<PAVORecordSet> columnsDescriptionForTable_schema(NSString *table, NSString *schema) override;
    std::optional<Ref<NSString>> defaultSchema() const override { return Ref<NSString>(); }
    void startDataChangedNotification() {}
    void stopDataChangedNotification() {}

    // ---- for the record set ----

    std::unique_lock<std::recursive_mutex> workLock() const { return std::unique_lock(workLock_); }
    // A query's cursor, or null (the error is the connection's); under the work lock.
    rsqlc *selectCursor(const std::string &sql);
    // After a statement: the code and the announcements.
    void noteOutcome(int result, bool counts);

    // Where tests put their CA file for TLS; empty: the system's certificates.
    static void setTrustFileForTesting(const std::string &path);

  private:
    // A record set over a cache this connector filled, under `sql`.
    Ref<PAVORecordSet> listResult(PAVORecordSetCache *cache, const std::string &sql);
    // "SHOW TABLE INFO <escaped>;", or "" when it does not fit.
    std::string tableInfoStatement(NSString *table);
    void disconnectLocked();

    mutable std::recursive_mutex workLock_; // held by every use of db_
    rsqldb *db_ = nullptr;
    std::atomic<bool> connectedFlag_{false};
    bool didConnectEventSent_ = false;
};

// A query's rows through the connector's cursor.
class RookSQLRecordSet : public PAVORecordSet {
    PAVO_OBJC_CLASS(RookSQLRecordSet, PAVORecordSet)
  public:
    RookSQLRecordSet() = default;
    ~RookSQLRecordSet() override;
    static void registerClass(pavo::objc::ClassBuilder<RookSQLRecordSet> &b);

    Ref<PAVORecordSetCache> performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) override;
    // A running request cannot be cancelled.
    void interrupt() override {}
    // Steps the cursor of a query run without cache.
    BOOL moveToNext() override;

  private:
    Ref<PAVORecordSetCache> readThrough(PAVODatabaseRookSQL *db, rsqlc *c, PAVORecordSetSlots &slots);
    rsqlc *vm_ = nullptr; // the cursor of a query run without cache
};

// A result cache over a cursor it owns: the cells are read where the client
// received them. The cursor is complete when the cache is made; reads go
// through a lock because a field lookup remembers the chunk it found.
class RookSQLRecordSetCache : public PAVORecordSetCache {
    PAVO_OBJC_CLASS(RookSQLRecordSetCache, PAVORecordSetCache)
  public:
    RookSQLRecordSetCache() = default;
    ~RookSQLRecordSetCache() override;
    static void registerClass(pavo::objc::ClassBuilder<RookSQLRecordSetCache> &b);

    // Takes the cursor over; nil without one.
    Ref<RookSQLRecordSetCache> initWithRookSQLRecordSet(rsqlc *cursor);

    int32_t numRows() const override;
    uint16_t numCols() const override;
    Ref<NSString> columnName(uint16_t column) const override;
    int32_t columnType(uint16_t column) const override;
    // The field's bytes as they arrived, null when missing.
    const char *nativeType_column_len(int32_t row, uint16_t column, int32_t *length) const;
    Ref<NSObject> columnValueAtRow_column(int32_t row, uint16_t column) const override;
    Ref<NSObject> columnBinaryDataAtRow_column(int32_t row, uint16_t column) const override;

  private:
    mutable std::mutex cursorLock_; // field lookups on c_
    rsqlc *c_ = nullptr;
};
