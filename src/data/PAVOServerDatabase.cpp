/*
 * Runs connections, statements and streamed queries over a single server client. Statements take
 * the recursive work lock, check the connection under it, call the client and end in noteOutcome,
 * which publishes code, text and connection state. A select goes through a record set instead:
 * startQuery hands it the locked connector, and the client's callbacks fill a cache row by row.
 * Cancelling is the one client call made without the work lock, because the running statement
 * holds it.
 */
#include "data/PAVOServerDatabase.h"

#include "data/DatabaseRecordParams.h"
#include "platform/objc/ClassBuilder.h"

using pavo::data::DatabaseConnectParams;

// ---- answers ----

Ref<NSString> PAVOServerDatabase::errorMessage() const {
    if (!connectedFlag_) return "Database not connected."_ns;
    // Only the message lock is taken, so asking for the text does not wait for a running
    // statement.
    std::lock_guard guard(messageLock_);
    return message_ ? message_ : ""_ns;
}

void *PAVOServerDatabase::internalDB() {
    // Waits until a statement running on another thread has ended; the lock is let go again on
    // return.
    auto work = workLock();
    return client_.nativeHandle();
}

// Call with the work lock still held: it reads the client's last error and connection state, which
// another statement could change.
void PAVOServerDatabase::noteOutcome(bool ok) {
    const pavo::data::DatabaseError &e = client_.lastError();
    setErrorCode(ok ? 0 : e.code);
    {
        std::lock_guard guard(messageLock_);
        message_ = NSString::fromUTF8(ok ? std::string() : e.message);
    }
    // Checked after successes too. The client is not closed here; a later closeConnection finds
    // the flag cleared, closes it and fires no second disconnect event.
    if (!client_.isConnected() && connectedFlag_) {
        // The server dropped the connection: the script hears of it as of a close.
        connectedFlag_ = false;
        setConnectedFlag(NO);
        announceErrorState();
        fireDisconnect();
        return;
    }
    announceErrorState();
}

// ---- connecting and closing ----

DatabaseConnectParams PAVOServerDatabase::connectParams() {
    DatabaseConnectParams p;
    // An unset property becomes an empty string.
    auto text = [](const Ref<NSString> &s) { return s ? s->utf8() : std::string(); };
    p.host = text(hostname());
    p.port = uint16_t(port());
    p.user = text(username());
    p.password = text(password());
    p.database = text(database());
    p.encryption = encryption() != 0;
    return p;
}

BOOL PAVOServerDatabase::connect() {
    // Declared before the lock, so it is released after it: the mutex is a member and must outlive
    // its own unlocking, even if an event drops the last other reference.
    Ref<PAVODatabase> keep(this);
    auto work = workLock();
    if (connectedFlag_) {
        // Catches up on an event. If the first connect ran without a runtime instance, the flag
        // stayed false, and the next call with one queues the event without connecting again.
        if (!didConnectEventSent_ && runtimeInstance()) {
            didConnectEventSent_ = true;
            queueConnectionEvent();
        }
        return YES;
    }
    bool ok = client_.connect(connectParams());
    setErrorCode(ok ? 0 : connectFailureCode());
    {
        std::lock_guard guard(messageLock_);
        message_ = ok ? ""_ns : NSString::fromUTF8(client_.lastError().message);
    }
    connectedFlag_ = ok;
    setConnectedFlag(ok);
    announceErrorState();
    // Set after failures as well, since the event is queued for either result. A failed attempt
    // leaves connectedFlag_ false, so the next call tries again.
    didConnectEventSent_ = runtimeInstance() != nullptr;
    queueConnectionEvent();
    return ok;
}

void PAVOServerDatabase::closeConnection(bool event) {
    // The client is closed even when not connected, which clears up after a connection the server
    // dropped.
    if (!connectedFlag_) {
        auto work = workLock();
        client_.close();
        return;
    }
    // The flag goes first, so that work still waiting for the lock finds it cleared and gives up.
    // The cancel then breaks off the running statement without waiting for its lock.
    connectedFlag_ = false;
    setConnectedFlag(NO);
    client_.cancel();
    if (event) {
        // The handle closes behind the work already queued, which still runs on it.
        Weak<PAVODatabase> weak(this);
        // The block holds only a weak reference and so does not keep the connector alive. If the
        // connector goes first, the closeConnection call in the subclass's destructor closes the
        // client.
        dispatch_async(dispatchQueue(), [weak]() {
            if (Ref<PAVODatabase> self = weak.lock()) {
                auto *server = static_cast<PAVOServerDatabase *>(self.get());
                auto work = server->workLock();
                server->client_.close();
            }
        });
        fireDisconnect();
    } else {
        // Closes in place, since a destructor can hand out no new reference for a queued block.
        auto work = workLock();
        client_.close();
    }
}

void PAVOServerDatabase::close() {
    Ref<PAVODatabase> keep(this);
    closeConnection(true);
}

// ---- statements ----

BOOL PAVOServerDatabase::execute(NSString *sql) {
    Ref<PAVODatabase> keep(this);
    auto work = workLock();
    // Tested under the lock, because the connection may have gone while this call waited for it.
    if (!connectedFlag_ || !sql) return NO;
    pavo::data::DatabaseExecResult counts;
    bool ok = client_.execute(sql->utf8(), &counts);
    if (ok) setCounts(counts.affectedRows, counts.lastInsertedRowID);
    noteOutcome(ok);
    return ok;
}

Ref<PAVORecordSet> PAVOServerDatabase::runQuery(const std::string &sql) {
    Ref<PAVORecordSet> set =
        makeRecordSet()->initWithDatabase_sqlQuery_inCache(this, NSString::fromUTF8(sql), YES);
    // A failed query gives null rather than an empty record set. No work lock is taken here;
    // startQuery does that.
    return set && set->performQuery() ? Ref<PAVORecordSet>(set) : nullptr;
}

Ref<PAVORecordSet> PAVOServerDatabase::select(NSString *sql) {
    if (!connectedFlag_ || !sql) return nullptr;
    return runQuery(sql->utf8());
}

BOOL PAVOServerDatabase::addRecord_toTable(PAVODatabaseRecord *record, NSString *table) {
    if (!connectedFlag_) return NO;
    // Only the text with its placeholders is made here; the record's values are bound in
    // bindToSQL_to, which tests the connection again under the lock.
    Ref<NSString> sql = insertStatement(record, table, [this](size_t i) { return placeholder(i); });
    if (!sql) {
        setErrorCode(badTableCode());
        announceErrorState();
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVOServerDatabase::updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                                          NSString *whereClause) {
    if (!connectedFlag_) return NO;
    Ref<NSString> sql =
        updateStatement(record, table, whereClause, [this](size_t i) { return placeholder(i); });
    if (!sql) {
        setErrorCode(badTableCode());
        announceErrorState();
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVOServerDatabase::bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) {
    Ref<PAVODatabase> keep(this);
    auto work = workLock();
    if (!connectedFlag_ || !sql) return NO;
    // The values have to come in the order in which the placeholders were numbered.
    std::vector<pavo::data::DatabaseParam> params = pavo::data::paramsOfRecord(record);
    pavo::data::DatabaseExecResult counts;
    bool ok = client_.executeParams(sql->utf8(), params, &counts);
    if (ok) setCounts(counts.affectedRows, counts.lastInsertedRowID);
    noteOutcome(ok);
    return ok;
}

// ---- the record set ----

PAVOServerDatabase::QueryStart PAVOServerDatabase::startQuery(const PAVORecordSet &set) {
    QueryStart start;
    Ref<PAVODatabase> base = set.database();
    start.db = Ref<PAVOServerDatabase>(dynamic_cast<PAVOServerDatabase *>(base.get()));
    if (!start) return {};
    // The lock travels to the caller inside the result and is held as long as that lives. Members
    // are destroyed in reverse order, so it is released before db lets go of the connector.
    start.work = start.db->workLock();
    start.text = set.sql();
    if (!start.db->isConnected() || !start.text) return {};
    return start;
}

Ref<PAVORecordSetCache>
PAVOServerDatabase::cacheForColumns(PAVORecordSetSlots &slots,
                                    const std::vector<pavo::data::DatabaseColumn> &columns) {
    uint16_t n = uint16_t(columns.size());
    slots.setColumns(n);
    // Null for a result without columns; the loop below then has nothing to do and does not touch
    // it.
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(n);
    slots.setCache(cache);
    for (const pavo::data::DatabaseColumn &column : columns) {
        cache->addColumnName(column.name.c_str());
        cache->addColumnType(column.type);
    }
    return cache;
}

Ref<PAVORecordSetCache> PAVOServerRecordSet::performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) {
    PAVOServerDatabase::QueryStart start = PAVOServerDatabase::startQuery(*this);
    if (!start) return nullptr;
    PAVOServerDatabase *db = start.db.get();
    const Ref<NSString> &text = start.text;
    Ref<PAVORecordSetCache> cache;
    std::vector<int32_t> types;
    pavo::data::DatabaseRowSink sink{[&](const std::vector<pavo::data::DatabaseColumn> &columns) {
                                         cache = PAVOServerDatabase::cacheForColumns(slots, columns);
                                         for (const pavo::data::DatabaseColumn &column : columns)
                                             types.push_back(column.type);
                                     },
                                     [&](std::span<const pavo::data::DatabaseCell> row) {
                                         // Without a cache there were no columns, so there is
                                         // nowhere to put a row.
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
                                         // Told only after the row's last cell. Each add locks on
                                         // its own, so a reader may come in between, but numRows
                                         // counts whole rows only.
                                         slots.rowAdded();
                                         return !isCancelled();
                                     }};
    bool ok = db->serverClient().query(text->utf8(), sink) && cache && cache->numCols() != 0;
    // start still holds the work lock here, as noteOutcome needs.
    db->noteOutcome(ok);
    return ok ? cache : nullptr;
}

void PAVOServerRecordSet::interrupt() {
    Ref<PAVODatabase> base = database();
    // Takes no work lock: the query to be stopped holds it, and waiting would last until that
    // query ended. base keeps the connector alive meanwhile.
    if (auto *db = dynamic_cast<PAVOServerDatabase *>(base.get())) db->interruptQuery();
}
