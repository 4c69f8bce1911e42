// What the connectors over a database server (MySQL, PostgreSQL) share: one
// client connection that serves the connector's queue and the main thread's
// direct calls, every statement under the connector's work lock so the two
// never use the handle at once; the last statement's error text; connect and
// close with their events; statements with bound values; and the record set
// that streams a query's rows into the result cache.
//
// These are C++ bases only: the runtime still sees each connector as a
// subclass of PAVODatabase and each record set as one of PAVORecordSet.
#pragma once

#include "data/DatabaseClient.h"
#include "data/PAVODatabase.h"
#include "data/PAVORecordSet.h"

#include <atomic>
#include <mutex>
#include <vector>

class PAVOServerDatabase : public PAVODatabase {
  public:
    BOOL isConnected() const override { return connectedFlag_; }
    BOOL useSchema() const override { return YES; }
    // The last statement's error text while connected, else "Database not connected.".
    Ref<NSString> errorMessage() const override;
    void *internalDB() override;

    BOOL connect() override;
    BOOL execute(NSString *sql) override;
    Ref<PAVORecordSet> select(NSString *sql) override;
    BOOL addRecord_toTable(PAVODatabaseRecord *record, NSString *table) override;
    BOOL updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                          NSString *whereClause) override;
    BOOL bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) override;
    void close() override;

    // ---- for the record set ----

    // Where a record set's query starts: its server connector, held under the
    // work lock, and the query's text. Empty when the record set has no server
    // connector, no text, or the connector is not connected.
    struct QueryStart {
        Ref<PAVOServerDatabase> db;                  // alive while the lock is held
        std::unique_lock<std::recursive_mutex> work; // db's work lock
        Ref<NSString> text;                          // the record set's query
        explicit operator bool() const { return db.get() != nullptr; }
    };
    static QueryStart startQuery(const PAVORecordSet &set);
    // The cache for a result's columns, named and typed, handed to the slots.
    static Ref<PAVORecordSetCache> cacheForColumns(PAVORecordSetSlots &slots,
                                                   const std::vector<pavo::data::DatabaseColumn> &columns);

    std::unique_lock<std::recursive_mutex> workLock() { return std::unique_lock(workLock_); }
    pavo::data::ServerClient &serverClient() { return client_; }
    // After each statement: the code (0 on success), the text, the
    // connection state, then the announcements.
    void noteOutcome(bool ok);
    // Stops the running statement; safe from any thread.
    void interruptQuery() { client_.cancel(); }

  protected:
    explicit PAVOServerDatabase(pavo::data::ServerClient &client) : client_(client) {}
    // Subclasses call this from their destructor, while their client lives.
    void closeConnection(bool event);
    Ref<PAVORecordSet> runQuery(const std::string &sql);

    // The connection settings from the properties; may correct the port.
    virtual pavo::data::DatabaseConnectParams connectParams();
    // The error code a failed connection attempt leaves.
    virtual int64_t connectFailureCode() const { return client_.lastError().code; }
    // An empty record set of this connector's kind.
    virtual Ref<PAVORecordSet> makeRecordSet() = 0;
    // The placeholder of the i-th value (from 1) of a generated statement.
    virtual std::string placeholder(size_t i) const = 0;
    // The error code when no statement can be made for a table.
    virtual int64_t badTableCode() const = 0;

  private:
    std::recursive_mutex workLock_; // held by every use of client_
    pavo::data::ServerClient &client_;
    std::atomic<bool> connectedFlag_{false}; // the client is connected
    bool didConnectEventSent_ = false;       // an event went to a runtime instance for the last attempt
    mutable std::mutex messageLock_;         // message_
    Ref<NSString> message_;                  // the last statement's error text ("" after success)
};

// Streams a query's rows into the result cache on the connector's queue,
// under the connector's work lock.
class PAVOServerRecordSet : public PAVORecordSet {
  public:
    Ref<PAVORecordSetCache> performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) override;
    void interrupt() override;
    // The result belongs to the query on the connector's queue: without a
    // cache there is no next row.
    BOOL moveToNext() override { return NO; }
};
