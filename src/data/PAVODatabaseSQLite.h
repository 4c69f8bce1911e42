// The connector for SQLite database files: a file a script names, a database
// document the project carries (optionally copied on first use into one of
// the app's writable folders), or an in-memory database prepared by start-up
// statements. Values always travel as bound parameters; table and column
// names are quoted as identifiers (`escape:`).
//
// One connection handle serves the connector's queue and the main thread
// (the library runs serialized). Every statement runs under the connector's
// work lock; `close` first asks what runs to stop (a progress handler and
// SQLite's interrupt), then takes the lock, so a running query ends with
// SQLite's "interrupted" and the handle is never closed under a statement.
#pragma once

#include "data/PAVODatabase.h"

#include <atomic>
#include <mutex>

struct sqlite3;

class PAVODatabaseSQLite : public PAVODatabase {
    PAVO_OBJC_CLASS(PAVODatabaseSQLite, PAVODatabase)
  public:
    PAVODatabaseSQLite() = default;
    ~PAVODatabaseSQLite() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabaseSQLite> &b);

    // A connector over the file a URL, file object, "file://" text or path
    // text names, connected (or not: its error tells); nil when nothing names a file.
    static Ref<PAVODatabaseSQLite> open(NSObject *file);
    static Ref<NSArray> nativeTypes();
    // SQLite's fundamental type codes 1 to 5 are the column types; others are text.
    static int32_t native2PAVODatabaseType(uint32_t nativeType);

    // "fileID", "copyToPathDirectory" and "memorySQL"; other unknown keys are ignored.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

    BOOL isConnected() const override;
    Ref<NSString> identifier() const override { return "SQLite"_ns; }
    // The last component of the URL's path, "memory" without a URL.
    Ref<NSString> database() const override;
    Ref<NSString> errorMessage() const override;
    void *internalDB() override;
    // The name as a quoted identifier: double quotes doubled, the whole in
    // double quotes. It is safe for a table or column name only, never for a value.
    Ref<NSString> escape(NSString *text) override;
    Ref<NSString> quoteIdentifier(NSString *name) override { return escape(name); }
    // Inside an app the file manager resolves the file at once (on the
    // caller's thread, the main one): one outside the app's folders is
    // refused, and the next connect fails instead of opening anything.
    void setUrl(NSURL *url) override;
    // Inside an app a path text resolves as `open:` takes it (a bare name in
    // the documents); elsewhere as the base sets it.
    void setPath(NSString *path) override;

    BOOL connect() override;
    // Runs the statements in turn.
    BOOL execute(NSString *sql) override;
    Ref<PAVORecordSet> select(NSString *sql) override;
    BOOL addRecord_toTable(PAVODatabaseRecord *record, NSString *table) override;
    BOOL updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                          NSString *whereClause) override;
    BOOL bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) override;
    void close() override;
    Ref<PAVORecordSet> schemas() override;
    Ref<PAVORecordSet> tablesWithSchema(NSString *schema) override;
    Ref<PAVORecordSet> columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                       BOOL extended) override;
    // Columns "name", "type", "length", "pk" and "null" (the NOT NULL flag).
    Ref<PAVORecordSet> columnsDescriptionForTable_schema(NSString *table, NSString *schema) override;
    std::optional<Ref<NSString>> defaultSchema() const override { return Ref<NSString>(); }
    // The table's creation statement; the name travels as a bound value.
    Ref<NSString> sqlForTable(NSString *table) override;

    uint32_t sqliteFileID() const { return sqliteFileID_; }
    void setSqliteFileID(uint32_t id) { sqliteFileID_ = id; }
    uint64_t copyToPathDirectory() const { return copyToPathDirectory_; }
    void setCopyToPathDirectory(uint64_t code) { copyToPathDirectory_ = code; }
    Ref<NSArray> onConnectSQL() const { return onConnectSQL_; }
    void setOnConnectSQL(NSArray *statements) { onConnectSQL_ = statements; }

    // ---- for the record set ----

    // Held while a statement runs on the handle.
    std::unique_lock<std::recursive_mutex> workLock() { return std::unique_lock(workLock_); }
    // A record set's query starts or ends (under the work lock).
    void beginQuery();
    void endQuery();
    // Stops the running record-set query; safe from any thread.
    void interruptQuery();
    // A failed statement's code, announced with the error state; `message`
    // stands in for SQLite's when the failure was ours.
    void statementFailed(int code, const char *message = nullptr);
    void statementSucceeded();
    void clearOwnErrorMessage();

  private:
    // Closes under the work lock after interrupting; `event` fires "DidDisconnect".
    void closeConnection(bool event);
    // A pragma's rows through get-table; false on failure or an empty result.
    bool pragmaRows(const std::string &sql, std::vector<std::vector<std::string>> &rows, int &columns);
    Ref<PAVORecordSet> wrap(PAVORecordSetCache *cache, const std::string &sql);
    Ref<PAVORecordSet> runQuery(NSString *sql);
    static int progress(void *self);

    mutable std::mutex handleLock_; // the value of db_ (interrupt and messages read it)
    std::recursive_mutex workLock_; // held by every statement on db_, and by close
    sqlite3 *db_ = nullptr;         // present while connected
    std::atomic<bool> connectedFlag_{false};
    std::atomic<bool> closing_{false};        // close asked what runs to stop
    std::atomic<bool> queryRunning_{false};   // a record set's query runs under the work lock
    std::atomic<bool> queryCancelled_{false}; // its record set was stopped
    uint32_t sqliteFileID_ = 0;               // database document asset; 0 none
    std::atomic<bool> urlRefused_{false};     // the last URL set was outside the app's folders
    uint64_t copyToPathDirectory_ = 0;        // directory code of the copy; 0 no copy
    Ref<NSArray> onConnectSQL_;               // run after an in-memory database opened
    Ref<NSString> internalErrorMessage_;      // SQLite's message of the last failed open
    Ref<NSString> ownErrorMessage_;           // a refusal of ours, answered before SQLite's
};
