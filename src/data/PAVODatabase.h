// The database connector base. Each connector (SQLite, MySQL, PostgreSQL,
// ...) provides a handful of primitives (connect, execute, insert, update,
// select, the schema questions, close); the base turns each into three forms:
//
//   asynchronous  runs on the connector's own serial queue and hands the
//                 outcome to a completion block on the main queue;
//   synchronous   runs on that queue and waits for it;
//   closure       a script's success and failure closures, run on the main
//                 queue; with neither, the synchronous form.
//
// Results cross to the main queue before a script or a completion sees them;
// the script machine is only touched there. Key-value announcements of the
// connection state ("errorCode", "affectedRows", ...) are made on the main
// thread too: work on the queue sets the values and queues the announcement.
//
// Ownership: the project is held weakly, the runtime instance strongly (behind
// a lock: the queue's work reads it while the main thread may set it). Record
// sets hold their connector weakly; a connector does not keep its record
// sets. A released connector closes itself. Every live connector is known to
// a process-wide registry, so closing the running app stops what runs on each
// connection and closes it (closeAllConnections).
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge_closure_value.h"
#include "data/PAVODataSet.h"
#include "data/PAVODatabaseRecord.h"
#include "data/PAVODatabaseUtils.h"
#include "data/PAVORecordSet.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSURL.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class PAVORecordSet;

// A completion of the asynchronous forms: called once on the main queue with
// the connector, or with the record set of a successful record-set operation.
using PAVODatabaseCompletion = std::function<void(NSObject *)>;

class PAVODatabase : public NSObject,
                     public PAVORuntimeInstanceProtocol,
                     public PAVODataSetParentProtocol,
                     public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVODatabase, NSObject)
  public:
    PAVODatabase();
    ~PAVODatabase() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabase> &b);

    // Joins the registry of live connectors.
    Ref<NSObject> init() override;
    // Stored properties and script keys a connector does not know are ignored.
    void setValue_forUndefinedKey(NSObject *, NSString *) override {}

    // ---- connection properties ----

    virtual BOOL isConnected() const { return connected_; }
    virtual BOOL useSchema() const { return NO; }
    Ref<MKProject> project() const { return project_.lock(); }
    void setProject(NSObject *project);
    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    Ref<NSString> username() const;
    void setUsername(NSString *username);
    Ref<NSString> password() const;
    void setPassword(NSString *password);
    Ref<NSString> hostname() const;
    void setHostname(NSString *hostname);
    virtual Ref<NSString> database() const;
    void setDatabase(NSString *database);
    Ref<NSURL> url() const;
    // Announces "url" and "path".
    virtual void setUrl(NSURL *url);
    uint64_t port() const { return port_; }
    void setPort(uint64_t port) { port_ = port; }
    virtual uint64_t affectedRows() const { return affectedRows_; }
    virtual uint64_t lastInsertedRowID() const { return lastInsertedRowID_; }
    virtual int64_t errorCode() const { return errorCode_; }
    void setErrorCode(int64_t code) { errorCode_ = code; }
    int64_t encryption() const { return encryption_; }
    void setEncryption(int64_t encryption) { encryption_ = encryption; }
    const dispatch_queue_t &dispatchQueue() const { return queue_; }

    // The absolute text of `url`; setting percent-escapes the text and makes the URL of it.
    Ref<NSString> path() const;
    virtual void setPath(NSString *path);
    BOOL isError() const { return errorCode() != 0; }
    // The error domain and "DBTYPE" of the connector.
    virtual Ref<NSString> identifier() const;
    virtual Ref<NSString> errorMessage() const { return nullptr; }

    // ---- primitives (each connector provides them; the base raises) ----

    virtual BOOL connect();
    virtual BOOL execute(NSString *sql);
    virtual BOOL addRecord_toTable(PAVODatabaseRecord *record, NSString *table);
    virtual BOOL updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                                  NSString *whereClause);
    virtual Ref<PAVORecordSet> select(NSString *sql);
    virtual void close();
    virtual Ref<PAVORecordSet> schemas();
    // The forms without a schema ask the schema forms with defaultSchema();
    // without one (the base) `tables` raises as a primitive.
    virtual Ref<PAVORecordSet> tables();
    virtual Ref<PAVORecordSet> tablesWithSchema(NSString *schema);
    virtual Ref<PAVORecordSet> columnsForTable_extended(NSString *table, BOOL extended);
    virtual Ref<PAVORecordSet> columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                               BOOL extended);
    Ref<PAVORecordSet> columnsDescriptionForTable(NSString *table);
    // Five columns describing each column of the table: its name, type,
    // length, primary-key flag and NOT NULL flag (names as each server has them).
    virtual Ref<PAVORecordSet> columnsDescriptionForTable_schema(NSString *table, NSString *schema);
    // The schema the forms without one ask for: none (a connector whose
    // servers have no schemas) or the server's default; nothing at all for
    // a connector that answers no schema questions.
    virtual std::optional<Ref<NSString>> defaultSchema() const { return std::nullopt; }
    // The native connection handle, borrowed.
    virtual void *internalDB();

    // ---- operations with a default ----

    // The text as the connector can place it in its SQL; the base answers it unchanged.
    virtual Ref<NSString> escape(NSString *text);
    // A table or column name quoted as an identifier by the server's rules
    // (the SQL standard's double quotes here); nil for a name that cannot be
    // quoted (it holds a NUL character). Statement texts never splice a raw name.
    virtual Ref<NSString> quoteIdentifier(NSString *name);
    // A table name that may name its schema ("main.t"): each part between
    // dots quoted by quoteIdentifier; nil when a part is empty or cannot be quoted.
    Ref<NSString> quoteName(NSString *name);
    virtual Ref<NSString> sqlForTable(NSString *table);
    // Prepares the statement, binds the record's values to its placeholders
    // in order, runs it and sets the error code and counts. Base: NO.
    virtual BOOL bindToSQL_to(NSString *sql, PAVODatabaseRecord *record);
    static int32_t native2PAVODatabaseType(uint32_t) { return PAVODatabaseColumnTypeNull; }
    static Ref<NSArray> nativeTypes() { return nullptr; }
    static Ref<NSString> exposedName() { return "$Database"_ns; }

    // ---- asynchronous forms: answer NO or nil at once ----

    BOOL connect_onFailure(PAVODatabaseCompletion success, PAVODatabaseCompletion failure);
    BOOL execute_onSuccess_onFailure(NSString *sql, PAVODatabaseCompletion success,
                                     PAVODatabaseCompletion failure);
    BOOL addRecord_toTable_onSuccess_onFailure(PAVODatabaseRecord *record, NSString *table,
                                               PAVODatabaseCompletion success,
                                               PAVODatabaseCompletion failure);
    BOOL updateRecord_inTable_whereClause_onSuccess_onFailure(PAVODatabaseRecord *record, NSString *table,
                                                              NSString *whereClause,
                                                              PAVODatabaseCompletion success,
                                                              PAVODatabaseCompletion failure);
    // The record set delivered carries the run-once flag.
    Ref<PAVORecordSet> select_onSuccess_onFailure(NSString *sql, PAVODatabaseCompletion success,
                                                  PAVODatabaseCompletion failure);
    Ref<PAVORecordSet> schemas_onFailure(PAVODatabaseCompletion success, PAVODatabaseCompletion failure);
    Ref<PAVORecordSet> tables_onFailure(PAVODatabaseCompletion success, PAVODatabaseCompletion failure);
    Ref<PAVORecordSet> tablesWithSchema_onSuccess_onFailure(NSString *schema, PAVODatabaseCompletion success,
                                                            PAVODatabaseCompletion failure);
    Ref<PAVORecordSet> columnsForTable_extended_onSuccess_onFailure(NSString *table, BOOL extended,
                                                                    PAVODatabaseCompletion success,
                                                                    PAVODatabaseCompletion failure);
    Ref<PAVORecordSet> columnsForTable_schema_extended_onSuccess_onFailure(NSString *table, NSString *schema,
                                                                           BOOL extended,
                                                                           PAVODatabaseCompletion success,
                                                                           PAVODatabaseCompletion failure);

    // ---- synchronous forms: never from the connector's own queue's work ----

    BOOL connectSync();
    BOOL executeSync(NSString *sql);
    BOOL addSyncRecord_toTable(PAVODatabaseRecord *record, NSString *table);
    BOOL updateSyncRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                              NSString *whereClause);
    Ref<PAVORecordSet> selectSync(NSString *sql);
    Ref<PAVORecordSet> schemasSync();
    Ref<PAVORecordSet> tablesSync();
    Ref<PAVORecordSet> tablesSyncWithSchema(NSString *schema);
    Ref<PAVORecordSet> columnsSyncForTable_extended(NSString *table, BOOL extended);
    Ref<PAVORecordSet> columnsSyncForTable_schema_extended(NSString *table, NSString *schema, BOOL extended);

    // ---- closure forms (main thread): synchronous when no closure gives a completion ----

    BOOL connect_onFailureClosure(brindle_closure_t *success, brindle_closure_t *failure);
    BOOL execute_onSuccessClosure_onFailureClosure(NSString *sql, brindle_closure_t *success,
                                                   brindle_closure_t *failure);
    BOOL addRecord_toTable_onSuccessClosure_onFailureClosure(PAVODatabaseRecord *record, NSString *table,
                                                             brindle_closure_t *success,
                                                             brindle_closure_t *failure);
    BOOL updateRecord_inTable_whereClause_onSuccessClosure_onFailureClosure(PAVODatabaseRecord *record,
                                                                            NSString *table,
                                                                            NSString *whereClause,
                                                                            brindle_closure_t *success,
                                                                            brindle_closure_t *failure);
    Ref<PAVORecordSet> select_onSuccessClosure_onFailureClosure(NSString *sql, brindle_closure_t *success,
                                                                brindle_closure_t *failure);
    Ref<PAVORecordSet> schemas_onFailureClosure(brindle_closure_t *success, brindle_closure_t *failure);
    Ref<PAVORecordSet> tables_onFailureClosure(brindle_closure_t *success, brindle_closure_t *failure);
    Ref<PAVORecordSet> tablesWithSchema_onSuccessClosure_onFailureClosure(NSString *schema,
                                                                          brindle_closure_t *success,
                                                                          brindle_closure_t *failure);
    Ref<PAVORecordSet> columnsForTable_extended_onSuccessClosure_onFailureClosure(NSString *table,
                                                                                  BOOL extended,
                                                                                  brindle_closure_t *success,
                                                                                  brindle_closure_t *failure);
    Ref<PAVORecordSet> columnsForTable_schema_extended_onSuccessClosure_onFailureClosure(
        NSString *table, NSString *schema, BOOL extended, brindle_closure_t *success,
        brindle_closure_t *failure);

    // A completion that runs the closure on the main queue with the
    // connector's script instance as self and the object (as any object) as
    // its argument, after the connector's script instance when `addSender`.
    // Empty without a closure, a runtime instance, its machine or its script
    // instance. The closure is held in the machine until the operation ends.
    PAVODatabaseCompletion buildCompletionFromClosure_addSender(brindle_closure_t *closure, BOOL addSender);

    // Closes every live connector (each interrupts what runs on its
    // connection first). The application's close triggers it.
    static void closeAllConnections();

  protected:
    // "INSERT INTO <table> (<names>) VALUES (<placeholders>);" and
    // "UPDATE <table> SET <name>=<placeholder>, ... WHERE <condition>;", names
    // quoted by quoteIdentifier, `placeholder(i)` giving the text of the
    // 1-based parameter i. nil when a name cannot be quoted.
    Ref<NSString> insertStatement(PAVODatabaseRecord *record, NSString *table,
                                  const std::function<std::string(size_t)> &placeholder);
    Ref<NSString> updateStatement(PAVODatabaseRecord *record, NSString *table, NSString *whereClause,
                                  const std::function<std::string(size_t)> &placeholder);

    void setConnectedFlag(BOOL connected) { connected_ = connected; }
    // Sets both counts and announces them.
    void setCounts(uint64_t affectedRows, uint64_t lastInsertedRowID);
    // Announces "isError", "errorCode" and "errorMessage".
    void announceErrorState();
    // Announces the keys on the main thread (queued from any other thread).
    void announce(std::initializer_list<const char *> keys);
    // "DidConnect" when connected, else "DidDisconnect", queued on the main queue.
    void queueConnectionEvent();
    // "DidDisconnect" on the calling thread when it is the main thread and no
    // connection event is still queued, else queued behind it.
    void fireDisconnect();
    // Keeps the URL without announcing it.
    void storeUrl(NSURL *url);

  private:
    // One operation of the asynchronous form; `succeeded` picks the block.
    BOOL asyncBool(std::function<BOOL(PAVODatabase *)> primitive, bool connectRule,
                   PAVODatabaseCompletion success, PAVODatabaseCompletion failure);
    Ref<PAVORecordSet> asyncRecordSet(std::function<Ref<PAVORecordSet>(PAVODatabase *)> primitive,
                                      bool runOnce, PAVODatabaseCompletion success,
                                      PAVODatabaseCompletion failure);
    BOOL syncBool(const std::function<BOOL(PAVODatabase *)> &primitive);
    Ref<PAVORecordSet> syncRecordSet(const std::function<Ref<PAVORecordSet>(PAVODatabase *)> &primitive);
    BOOL closureBool(std::function<BOOL(PAVODatabase *)> primitive, bool connectRule,
                     brindle_closure_t *success, brindle_closure_t *failure);
    Ref<PAVORecordSet> closureRecordSet(std::function<Ref<PAVORecordSet>(PAVODatabase *)> primitive,
                                        bool runOnce, brindle_closure_t *success, brindle_closure_t *failure);

    Weak<MKProject> project_;
    dispatch_queue_t queue_;  // serial, labelled with a fresh UUID; never shared
    mutable std::mutex lock_; // the runtime instance and the text properties
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSString> username_, password_, hostname_, database_;
    Ref<NSURL> url_;
    std::atomic<bool> connected_{false};
    // Connection events queued and not yet fired; a close waits behind them.
    std::shared_ptr<std::atomic<int>> queuedConnectEvents_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<uint64_t> port_{0};         // 0: the connector's default port
    std::atomic<uint64_t> affectedRows_{0}; // rows changed by the last successful statement
    std::atomic<uint64_t> lastInsertedRowID_{0};
    std::atomic<int64_t> errorCode_{0};  // 0: no error; else the native library's code
    std::atomic<int64_t> encryption_{0}; // 0 off; other values are the connector's
};
