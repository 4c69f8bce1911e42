// The connector for MySQL-protocol servers, over MySQLClient. Values always
// travel as bound parameters of prepared statements ("?"); table and column
// names are quoted as identifiers (backticks), and the literals of the
// schema queries are escaped for the connection (`escape:`).
//
// One client connection serves the connector's queue and the main thread's
// direct calls: every statement runs under the connector's work lock, so
// the two never use the handle at once. `close` asks a running statement to
// stop (the server's KILL QUERY) and closes the handle on the queue, behind
// the work queued before it.
#pragma once

#include "data/MySQLClient.h"
#include "data/PAVODatabase.h"

#include <atomic>
#include <mutex>

class PAVODatabaseMySQL : public PAVODatabase {
    PAVO_OBJC_CLASS(PAVODatabaseMySQL, PAVODatabase)
  public:
    PAVODatabaseMySQL() = default;
    ~PAVODatabaseMySQL() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabaseMySQL> &b);

    // The client library's field type code as a column type (blob types count as data).
    static int32_t native2PAVODatabaseType(uint32_t fieldType);
    // "varchar(255)" → "varchar"; nil for nil.
    static Ref<NSString> mySQLTypeName(NSString *type);
    // "varchar(255)" → 255, "decimal(10,2)" → 10, "int" → 0.
    static Ref<NSNumber> mySQLTypeLen(NSString *type);

    BOOL isConnected() const override { return connectedFlag_; }
    BOOL useSchema() const override { return YES; }
    Ref<NSString> identifier() const override { return "MySQL"_ns; }
    // The last statement's error text while connected, else "Database not connected.".
    Ref<NSString> errorMessage() const override;
    void *internalDB() override;
    // The text escaped for a string literal of this connection (the caller
    // writes the quotes); nil without a connection or for an empty result.
    // It is for values inside quotes only, never for a name.
    Ref<NSString> escape(NSString *text) override;
    // Backticks doubled, the whole in backticks; nil for a name holding NUL.
    Ref<NSString> quoteIdentifier(NSString *name) override;

    BOOL connect() override;
    BOOL execute(NSString *sql) override;
    Ref<PAVORecordSet> select(NSString *sql) override;
    BOOL addRecord_toTable(PAVODatabaseRecord *record, NSString *table) override;
    BOOL updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                          NSString *whereClause) override;
    BOOL bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) override;
    void close() override;
    Ref<PAVORecordSet> schemas() override;
    Ref<PAVORecordSet> tables() override { return tablesWithSchema(nullptr); }
    Ref<PAVORecordSet> tablesWithSchema(NSString *schema) override;
    Ref<PAVORecordSet> columnsForTable_extended(NSString *table, BOOL extended) override {
        return columnsForTable_schema_extended(table, nullptr, extended);
    }
    Ref<PAVORecordSet> columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                       BOOL extended) override;
    Ref<PAVORecordSet> columnsDescriptionForTable(NSString *table) {
        return columnsDescriptionForTable_schema(table, nullptr);
    }
    Ref<PAVORecordSet> columnsDescriptionForTable_schema(NSString *table, NSString *schema);

    // ---- for the record set ----

    std::unique_lock<std::recursive_mutex> workLock() { return std::unique_lock(workLock_); }
    pavo::data::MySQLClient &client() { return client_; }
    // After each statement: the code (0 on success), the text, the
    // connection state, then the announcements.
    void noteOutcome(bool ok);
    // Stops the running statement; safe from any thread.
    void interruptQuery() { client_.cancel(); }

  private:
    Ref<PAVORecordSet> runQuery(const std::string &sql);
    // "'<escaped>'", or "" without a connection.
    std::string literal(NSString *text);
    void closeConnection(bool event);

    std::recursive_mutex workLock_; // held by every use of client_
    pavo::data::MySQLClient client_;
    std::atomic<bool> connectedFlag_{false}; // the client is connected
    bool didConnectEventSent_ = false;       // an event went to a runtime instance for the last attempt
    mutable std::mutex messageLock_;         // message_
    Ref<NSString> message_;                  // the last statement's error text ("" after success)
};
