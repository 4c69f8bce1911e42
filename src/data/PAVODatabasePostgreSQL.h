// The connector for PostgreSQL servers, over PostgreSQLClient. The
// connection is built from keywords and values, never a URI; values always
// travel as parameters ("$1", "$2", ...); table and column names are quoted
// as identifiers (`escape:`), and the literals of the catalogue queries by
// libpq's literal quoting. Results are read in single-row mode.
//
// One client connection serves the connector's queue and the main thread's
// direct calls: every statement runs under the connector's work lock.
// `close` cancels a running statement on the server and finishes the
// connection on the queue, behind the work queued before it.
#pragma once

#include "data/PAVODatabase.h"
#include "data/PostgreSQLClient.h"

#include <atomic>
#include <mutex>

class PAVODatabasePostgreSQL : public PAVODatabase {
    PAVO_OBJC_CLASS(PAVODatabasePostgreSQL, PAVODatabase)
  public:
    PAVODatabasePostgreSQL() = default;
    ~PAVODatabasePostgreSQL() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabasePostgreSQL> &b);

    // A type OID as a column type.
    static int32_t native2PAVODatabaseType(uint32_t oid);

    BOOL isConnected() const override { return connectedFlag_; }
    BOOL useSchema() const override { return YES; }
    Ref<NSString> identifier() const override { return "PostgreSQL"_ns; }
    // The last statement's error text while connected, else "Database not connected.".
    Ref<NSString> errorMessage() const override;
    void *internalDB() override;
    // The name as a quoted identifier: double quotes doubled, the whole in
    // double quotes (checked against the connection's encoding when there is
    // one); nil for a name that cannot be quoted. It is for names only,
    // never for a value.
    Ref<NSString> escape(NSString *text) override;
    Ref<NSString> quoteIdentifier(NSString *name) override { return escape(name); }

    BOOL connect() override;
    BOOL execute(NSString *sql) override;
    Ref<PAVORecordSet> select(NSString *sql) override;
    BOOL addRecord_toTable(PAVODatabaseRecord *record, NSString *table) override;
    BOOL updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                          NSString *whereClause) override;
    // At most 255 values; a record with more answers NO and changes nothing.
    BOOL bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) override;
    void close() override;
    Ref<PAVORecordSet> schemas() override;
    Ref<PAVORecordSet> tables() override { return tablesWithSchema("public"_ns); }
    Ref<PAVORecordSet> tablesWithSchema(NSString *schema) override;
    Ref<PAVORecordSet> columnsForTable_extended(NSString *table, BOOL extended) override {
        return columnsForTable_schema_extended(table, "public"_ns, extended);
    }
    Ref<PAVORecordSet> columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                       BOOL extended) override;
    Ref<PAVORecordSet> columnsDescriptionForTable(NSString *table) {
        return columnsDescriptionForTable_schema(table, "public"_ns);
    }
    // Columns name, type, length, primary_key and notnull.
    Ref<PAVORecordSet> columnsDescriptionForTable_schema(NSString *table, NSString *schema);

    // ---- for the record set ----

    std::unique_lock<std::recursive_mutex> workLock() { return std::unique_lock(workLock_); }
    pavo::data::PostgreSQLClient &client() { return client_; }
    void noteOutcome(bool ok);
    // Cancels the running statement on the server; safe from any thread.
    void interruptQuery() { client_.cancel(); }

  private:
    Ref<PAVORecordSet> runQuery(const std::string &sql);
    std::string literal(NSString *text);
    void closeConnection(bool event);

    std::recursive_mutex workLock_; // held by every use of client_
    pavo::data::PostgreSQLClient client_;
    std::atomic<bool> connectedFlag_{false};
    bool didConnectEventSent_ = false; // an event went to a runtime instance for the last attempt
    mutable std::mutex messageLock_;   // message_
    Ref<NSString> message_;            // the last statement's error text ("" after success)
};
