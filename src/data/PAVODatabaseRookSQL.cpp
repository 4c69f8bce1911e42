/*
 * Drives one rsql connection: connecting, running statements, binding records, listing schemas and
 * reading results. connectedFlag_ says whether requests may start and can be cleared without the
 * work lock; db_ is the connection itself, used under that lock, and may outlive the flag.
 * Outcomes of requests go through noteOutcome, which stores the error code and notices a lost
 * socket. A query yields a cursor: one held in the client is read in place by
 * RookSQLRecordSetCache, while a server-side one is copied chunk by chunk into an ordinary cache
 * and freed.
 */
#include "data/PAVODatabaseRookSQL.h"

#include "data/DatabaseRecordParams.h"
#include "data/PAVODatabaseRecord.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/objc/ClassBuilder.h"
#include "rsql/rsql.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

PAVO_OBJC_REGISTER(PAVODatabaseRookSQL)
PAVO_OBJC_REGISTER(RookSQLRecordSet)
PAVO_OBJC_REGISTER(RookSQLRecordSetCache)

namespace {
// One path for the whole process, created on first use and so independent of the order in which
// static objects are set up.
std::string &trustFile() {
    static std::string path;
    return path;
}

// Nil and empty text both give "", so a caller that must tell them apart keeps the original
// reference, as connect does.
std::string textOf(const Ref<NSString> &s) {
    return s ? s->utf8() : std::string();
}

// A field as text when it holds at least one byte, else the fallback.
std::string fieldText(rsqlc *c, int row, int column, const char *fallback) {
    // Copies by length, not up to a zero byte. A missing field and an empty one both give the
    // fallback.
    int32_t length = 0;
    const char *bytes = rsql_cursor_field(c, row, column, &length);
    return bytes && length >= 1 ? std::string(bytes, size_t(length)) : std::string(fallback);
}

// Every row of a cursor, first to last, `f(row)` with the row's number in the
// chunk the cursor holds; a server-side cursor fetches chunk after chunk on
// the connection (under the caller's work lock). False when a fetch failed.
template <typename F> bool eachRow(rsqlc *c, F &&f) {
    for (;;) {
        // Rows count from 1 and start again at 1 in each chunk. Stopping early through `f` also
        // returns true, so a caller that needs to know keeps its own flag.
        for (int32_t r = 1, n = rsql_cursor_chunk_rows(c); r <= n; r++)
            if (!f(r)) return true;
        // A client-side cursor has all its rows in this one chunk.
        if (!rsql_cursor_is_server_side(c)) return true;
        // A seek fails both at the end and on an error; only the end-of-rows test tells a finished
        // read from a broken one.
        if (!rsql_cursor_seek(c, RSQL_SEEK_NEXT)) return rsql_cursor_iseof(c);
    }
}
} // namespace

void PAVODatabaseRookSQL::registerClass(pavo::objc::ClassBuilder<PAVODatabaseRookSQL> &b) {
    b.classMethod("native2PAVODatabaseType:", &PAVODatabaseRookSQL::native2PAVODatabaseType)
        .method("columnsDescriptionForTable:", &PAVODatabaseRookSQL::columnsDescriptionForTable)
        .method("columnsDescriptionForTable:schema:", &PAVODatabaseRookSQL::columnsDescriptionForTable_schema)
        .method("startDataChangedNotification", &PAVODatabaseRookSQL::startDataChangedNotification)
        .method("stopDataChangedNotification", &PAVODatabaseRookSQL::stopDataChangedNotification)
        .exposed("", {{"columnsDescriptionForTable:", "columnsDescriptionForTable", {}},
                      {"columnsDescriptionForTable:schema:", "columnsDescriptionForTableInSchema", {}},
                      "startDataChangedNotification",
                      "stopDataChangedNotification"});
}

void PAVODatabaseRookSQL::setTrustFileForTesting(const std::string &path) {
    // Read at each connect, so it affects later attempts of every connector and leaves open
    // connections as they are. An empty path means the client's own default.
    trustFile() = path;
}

PAVODatabaseRookSQL::~PAVODatabaseRookSQL() {
    // Unlike close, this sends no disconnect event and does not defer to the queue, where a block
    // could no longer get a strong reference to this object.
    auto work = workLock();
    connectedFlag_ = false;
    disconnectLocked();
}

int32_t PAVODatabaseRookSQL::native2PAVODatabaseType(int32_t serverType) {
    // Indexed by the server's type: 1 gives 9, and 6, 7 and 8 all give 6. The range test below
    // must follow the number of entries; a type outside it, such as -1 or 9, gives 3.
    static const int32_t kCodes[] = {0, 9, 2, 3, 4, 8, 6, 6, 6};
    return serverType >= 0 && serverType <= 8 ? kCodes[serverType] : 3;
}

// ---- answers ----

BOOL PAVODatabaseRookSQL::isConnected() const {
    // Takes no lock, so it answers at once even while a long request holds the work lock.
    return connectedFlag_;
}

Ref<NSString> PAVODatabaseRookSQL::errorMessage() const {
    auto work = workLock();
    // Tests db_ and not the flag, because a failed attempt leaves its handle in place and the
    // message can still be read from it.
    if (!db_) return "Database not connected."_ns;
    const char *text = rsql_errmsg(db_);
    return NSString::fromUTF8(text ? text : "");
}

void *PAVODatabaseRookSQL::internalDB() {
    // The lock covers only this read; the pointer goes stale as soon as disconnectLocked runs.
    auto work = workLock();
    return db_;
}

uint64_t PAVODatabaseRookSQL::affectedRows() const {
    auto work = workLock();
    // Both tests are needed: after close the flag is already false while db_ may still wait for
    // its queued disconnect.
    return connectedFlag_ && db_ ? uint64_t(rsql_changes(db_)) : 0;
}

uint64_t PAVODatabaseRookSQL::lastInsertedRowID() const {
    auto work = workLock();
    return connectedFlag_ && db_ ? uint64_t(rsql_last_rowid(db_)) : 0;
}

Ref<NSString> PAVODatabaseRookSQL::escape(NSString *text) {
    if (!text) return nullptr;
    std::string out = "\"";
    // Going byte by byte is enough for UTF-8, since no byte of a multibyte character equals a
    // quote. The name a"b becomes "a""b".
    for (char c : text->utf8()) {
        if (c == '"' || c == '\'') out += c;
        out += c;
    }
    return NSString::fromUTF8(out + "\"");
}

void PAVODatabaseRookSQL::noteOutcome(int result, bool counts) {
    // Callers hold the work lock. `counts` is true for statements that may change rows, and only
    // their success announces the two row properties.
    setErrorCode(result);
    if (counts && result == 0) announce({"affectedRows", "lastInsertedRowID"});
    announceErrorState();
    // A dropped connection, or a reply the client could not trust, closed the
    // socket: nothing more can run on it, and the script hears of it as of a close.
    if (db_ && !rsql_is_connected(db_) && connectedFlag_.exchange(false)) {
        // The exchange returned the old value, so a second call finds false and sends no second
        // event. db_ stays, so errorMessage can still ask it; the next connect or the destructor
        // releases it.
        setConnectedFlag(NO);
        fireDisconnect();
    }
}

// ---- connecting and closing ----

void PAVODatabaseRookSQL::disconnectLocked() {
    // The caller holds the work lock. Clearing db_ makes a second call harmless.
    if (db_) rsql_disconnect(db_);
    db_ = nullptr;
}

BOOL PAVODatabaseRookSQL::connect() {
    // Listeners told of a change may drop the last outside reference, so this one keeps the object
    // alive until the method returns; the other methods that start this way do it for the same
    // reason.
    Ref<PAVODatabaseRookSQL> keep(this);
    auto work = workLock();
    if (connectedFlag_) {
        // A connection made before there was a runtime instance has its event still unsent, and
        // this later call sends it, once.
        if (!didConnectEventSent_ && runtimeInstance()) {
            didConnectEventSent_ = true;
            queueConnectionEvent();
        }
        return YES;
    }
    // Must come before rsql_connect, which writes to db_ and would otherwise lose the old handle.
    disconnectLocked(); // a failed attempt's record, or a close left to the queue
    if (port() == 0) setPort(RSQL_DEFAULT_PORT);
    int code = encryption() == 1 ? RSQL_ENCRYPTION_TLS : encryption() == 2 ? RSQL_ENCRYPTION_AES256 : 0;
    Ref<NSString> host = hostname(), user = username(), pass = password();
    // These strings own the bytes whose pointers go to rsql_connect. Nil is passed on as a null
    // pointer and not as "", which is why the references are kept beside them.
    std::string h = textOf(host), u = textOf(user), p = textOf(pass);
    rsql_options options;
    if (!trustFile().empty()) options.ca_file = trustFile().c_str();
    int result = rsql_connect(&db_, host ? h.c_str() : nullptr, port() > 65535 ? -1 : int(port()),
                              user ? u.c_str() : nullptr, pass ? p.c_str() : nullptr, RSQL_DEFAULT_TIMEOUT,
                              code, &options);
    // The buffer was lent to rsql_connect by pointer, so it can be cleared only after that call.
    std::fill(p.begin(), p.end(), '\0');
    // From here `ok` can turn false while result stays 0, when the database cannot be selected or
    // the connection drops; the error code is then -1.
    bool ok = result == 0;
    if (ok) {
        if (Ref<NSString> name = database(); name && !name->utf8().empty())
            ok = rsql_use_database(db_, name->UTF8String()) == 0;
        NSBundle *bundle = NSBundle::mainBundle();
        // A missing bundle, a missing key and a value that is not a string all give empty text.
        auto info = [bundle](const char *key) {
            Ref<NSString> value =
                bundle
                    ? pavo::objc::cast<NSString>(bundle->objectForInfoDictionaryKey(NSString::fromUTF8(key)))
                    : nullptr;
            std::string text = textOf(value);
            // The text sits inside a quoted literal.
            std::string quoted;
            // Doubles single quotes, so It's becomes It''s and does not end the literal.
            for (char c : text)
                quoted += c == '\'' ? std::string("''") : std::string(1, c);
            return quoted;
        };
        std::string clientType =
            "SET CLIENT TYPE TO '" + info("CFBundleName") + " " + info("CFBundleShortVersionString") + "';";
        // The result is ignored: a server that rejects this statement still counts as connected,
        // and only a lost connection, tested next, fails the attempt.
        rsql_execute(db_, clientType.c_str());
        if (ok && !rsql_is_connected(db_)) ok = false;
    }
    // A failed attempt leaves its code, so the error state shows it.
    setErrorCode(ok ? 0 : result != 0 ? result : -1);
    // Set after the database has been selected, so isConnected does not report a half-prepared
    // connection. On failure db_ is kept for its error message.
    connectedFlag_ = ok;
    setConnectedFlag(ok);
    announceErrorState();
    // The event is queued for a failed attempt too. Without a runtime instance it is marked
    // unsent, so a later connect can repeat it.
    didConnectEventSent_ = runtimeInstance() != nullptr;
    queueConnectionEvent();
    return ok;
}

void PAVODatabaseRookSQL::close() {
    Ref<PAVODatabaseRookSQL> keep(this);
    if (!connectedFlag_) return;
    // Cleared before the lock is tried, so requests waiting for the lock find the flag false and
    // give up.
    connectedFlag_ = false;
    setConnectedFlag(NO);
    // Only tried, so close does not wait for a request running on another thread.
    std::unique_lock work(workLock_, std::try_to_lock);
    if (work.owns_lock()) {
        disconnectLocked();
    } else {
        // A request is running and cannot be stopped: the connection closes behind it.
        Weak<PAVODatabaseRookSQL> weak(this);
        // The weak reference keeps the block from prolonging the connector's life; if the
        // connector is gone, its destructor has already disconnected.
        dispatch_async(dispatchQueue(), [weak]() {
            if (Ref<PAVODatabaseRookSQL> self = weak.lock()) {
                auto held = self->workLock();
                // A connect may have run in between and put a new connection in db_, which must
                // stay open.
                if (!self->connectedFlag_) self->disconnectLocked();
            }
        });
    }
    // Sent at once, even when the disconnect itself is still queued.
    fireDisconnect();
}

// ---- statements ----

BOOL PAVODatabaseRookSQL::execute(NSString *sql) {
    Ref<PAVODatabaseRookSQL> keep(this);
    auto work = workLock();
    // Tested after the lock is obtained, because close may clear the flag during the wait.
    if (!connectedFlag_ || !sql) return NO;
    noteOutcome(rsql_execute(db_, sql->UTF8String()), true);
    return errorCode() == 0;
}

// The cursor belongs to the caller, who frees it or hands it to a cache. Null means not connected
// or a failed query; the failure is noted as -1.
rsqlc *PAVODatabaseRookSQL::selectCursor(const std::string &sql) {
    auto work = workLock();
    if (!connectedFlag_ || !db_) return nullptr;
    rsqlc *c = rsql_select(db_, sql.c_str());
    noteOutcome(c ? 0 : -1, false);
    return c;
}

Ref<PAVORecordSet> PAVODatabaseRookSQL::select(NSString *sql) {
    if (!connectedFlag_ || !sql) return nullptr;
    Ref<PAVORecordSet> set = RookSQLRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(this, sql, YES);
    // A failed query gives nil, so the caller does not receive a set without a result.
    return set && set->performQuery() ? set : nullptr;
}

BOOL PAVODatabaseRookSQL::bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) {
    Ref<PAVODatabaseRookSQL> keep(this);
    auto work = workLock();
    if (!connectedFlag_ || !sql) return NO;
    rsqlvm *vm = rsql_vm_prepare(db_, sql->UTF8String());
    if (!vm) {
        noteOutcome(-1, false);
        return NO;
    }
    std::vector<pavo::data::DatabaseParam> params = pavo::data::paramsOfRecord(record);
    for (size_t i = 0; i < params.size(); i++) {
        const pavo::data::DatabaseParam &v = params[i];
        // Placeholders count from 1: params[0] is bound to "?1".
        int index = int(i + 1);
        // Values arrive as bytes, so the numeric cases parse the decimal text back: "42" is bound
        // as the number 42.
        switch (v.bindType) {
        case pavo::data::DatabaseBindInt32:
        case pavo::data::DatabaseBindBool:
            rsql_vm_bind_int(vm, index, int32_t(std::strtol(v.bytes.c_str(), nullptr, 10)));
            break;
        case pavo::data::DatabaseBindDouble:
            rsql_vm_bind_double(vm, index, std::strtod(v.bytes.c_str(), nullptr));
            break;
        case pavo::data::DatabaseBindData:
            rsql_vm_bind_blob(vm, index, v.bytes.data(), int64_t(v.bytes.size()));
            break;
        case pavo::data::DatabaseBindNull: rsql_vm_bind_null(vm, index); break;
        case pavo::data::DatabaseBindInt64:
            rsql_vm_bind_int64(vm, index, std::strtoll(v.bytes.c_str(), nullptr, 10));
            break;
        default: rsql_vm_bind_text(vm, index, v.bytes.c_str());
        }
    }
    int result = rsql_vm_execute(vm);
    // Released before noteOutcome, which may announce a disconnect; only the saved result is used
    // afterwards.
    rsql_vm_free(vm);
    noteOutcome(result, true);
    return result == 0;
}

namespace {
std::string numbered(size_t i) {
    // The number must agree with the one-based index in bindToSQL_to.
    return "?" + std::to_string(i);
}
} // namespace

BOOL PAVODatabaseRookSQL::addRecord_toTable(PAVODatabaseRecord *record, NSString *table) {
    if (!connectedFlag_) return NO;
    Ref<NSString> sql = insertStatement(record, table, numbered);
    // No statement could be built, so nothing is sent; -1 marks the failure in the error state.
    if (!sql) {
        setErrorCode(-1);
        announceErrorState();
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVODatabaseRookSQL::updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                                           NSString *whereClause) {
    if (!connectedFlag_) return NO;
    Ref<NSString> sql = updateStatement(record, table, whereClause, numbered);
    if (!sql) {
        setErrorCode(-1);
        announceErrorState();
        return NO;
    }
    // Only the record's fields are bound, so the where clause has no values of its own here.
    return bindToSQL_to(sql, record);
}

// ---- schema questions ----

Ref<PAVORecordSet> PAVODatabaseRookSQL::listResult(PAVORecordSetCache *cache, const std::string &sql) {
    return RookSQLRecordSet::alloc()->initWithDatabase_sqlQuery_buffer(this, NSString::fromUTF8(sql), cache);
}

Ref<PAVORecordSet> PAVODatabaseRookSQL::schemas() {
    if (!connectedFlag_) return nullptr;
    // Asks the server nothing: the answer is one fixed row, "main", which is why the statement
    // text is empty.
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(1);
    cache->addColumnName("name");
    cache->addColumnType(PAVODatabaseColumnTypeText);
    cache->addData("main");
    return listResult(cache, "");
}

Ref<PAVORecordSet> PAVODatabaseRookSQL::tablesWithSchema(NSString *) {
    const std::string sql = "SHOW TABLES;";
    rsqlc *c = selectCursor(sql);
    if (!c) return nullptr;
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(1);
    cache->addColumnName("tablename");
    cache->addColumnType(PAVODatabaseColumnTypeText);
    // selectCursor released its lock on return. It is taken again because a server-side cursor
    // fetches over the connection while it is read, and is held until the cursor is freed.
    auto work = workLock();
    eachRow(c, [&](int r) {
        std::string name = fieldText(c, r, 1, "");
        if (!name.empty()) cache->addText(name);
        return true;
    });
    rsql_cursor_free(c);
    return listResult(cache, sql);
}

std::string PAVODatabaseRookSQL::tableInfoStatement(NSString *table) {
    Ref<NSString> name = escape(table);
    if (!name) return {};
    std::string sql = "SHOW TABLE INFO " + name->utf8() + ";";
    // Allows at most 1023 bytes. Empty text, also given for a nil table, tells the callers to
    // answer nil without a query.
    return sql.size() < 1024 ? sql : std::string();
}

Ref<PAVORecordSet> PAVODatabaseRookSQL::columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                                        BOOL extended) {
    if (extended) return columnsDescriptionForTable_schema(table, schema);
    std::string sql = tableInfoStatement(table);
    rsqlc *c = sql.empty() ? nullptr : selectCursor(sql);
    if (!c) return nullptr;
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(1);
    cache->addColumnName("name");
    cache->addColumnType(PAVODatabaseColumnTypeText);
    auto work = workLock();
    eachRow(c, [&](int r) {
        // Field 2 of a table info row is the column's name.
        std::string name = fieldText(c, r, 2, "");
        if (!name.empty()) cache->addText(name);
        return true;
    });
    rsql_cursor_free(c);
    return listResult(cache, sql);
}

Ref<PAVORecordSet> PAVODatabaseRookSQL::columnsDescriptionForTable_schema(NSString *table, NSString *) {
    std::string sql = tableInfoStatement(table);
    rsqlc *c = sql.empty() ? nullptr : selectCursor(sql);
    if (!c) return nullptr;
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(5);
    const char *names[] = {"name", "type", "length", "pk", "null"};
    for (int i = 0; i < 5; i++) {
        cache->addColumnName(names[i]);
        cache->addColumnType(i == 0 ? PAVODatabaseColumnTypeText : PAVODatabaseColumnTypeInteger);
    }
    auto work = workLock();
    eachRow(c, [&](int r) {
        // Five cells per row, in the order of the names above. An empty field is still added,
        // since leaving one out would shift the later cells into the wrong columns. The length is
        // a constant "0", and a missing pk or null value also becomes "0".
        cache->addText(fieldText(c, r, 2, ""));
        cache->addText(fieldText(c, r, 3, ""));
        cache->addText("0");
        cache->addText(fieldText(c, r, 6, "0"));
        cache->addText(fieldText(c, r, 4, "0"));
        return true;
    });
    rsql_cursor_free(c);
    return listResult(cache, sql);
}

// ---- the record set ----

void RookSQLRecordSet::registerClass(pavo::objc::ClassBuilder<RookSQLRecordSet> &b) {
    b.exposed("", {});
}

RookSQLRecordSet::~RookSQLRecordSet() {
    if (vm_) rsql_cursor_free(vm_);
}

Ref<PAVORecordSetCache> RookSQLRecordSet::performQueryWithCache_rows_columns(PAVORecordSetSlots &slots) {
    Ref<PAVODatabaseRookSQL> db = pavo::objc::cast<PAVODatabaseRookSQL>(database().get());
    Ref<NSString> text = sql();
    if (!db || !text || !db->isConnected()) return nullptr;
    // Held over the query and the copying. selectCursor takes it again on the same thread, so the
    // lock has to be re-entrant.
    auto work = db->workLock();
    rsqlc *c = db->selectCursor(text->utf8());
    if (!c) return nullptr;
    if (rsql_cursor_is_server_side(c)) return readThrough(db, c, slots);
    // The cache takes over the cursor and frees it in its destructor, so it is not freed here.
    Ref<RookSQLRecordSetCache> cache = RookSQLRecordSetCache::alloc()->initWithRookSQLRecordSet(c);
    if (!cache) return nullptr;
    slots.setColumns(cache->numCols());
    slots.setCache(cache);
    return cache;
}

// A server-side cursor holds one chunk at a time: its rows are copied into a
// cache as the chunks come, and the cursor is closed on the server and freed
// at once, while its connection is still there.
Ref<PAVORecordSetCache> RookSQLRecordSet::readThrough(PAVODatabaseRookSQL *db, rsqlc *c,
                                                      PAVORecordSetSlots &slots) {
    // The cache counts columns in 16 bits; without the range test 70000 columns would wrap to
    // 4464.
    const int32_t n = rsql_cursor_numcols(c);
    Ref<PAVORecordSetCache> cache =
        n > 0 && n <= 0xFFFF ? PAVORecordSetCache::cacheWithColumns(uint16_t(n)) : nullptr;
    if (!cache) {
        rsql_cursor_free(c);
        return nullptr;
    }
    std::vector<bool> binary;
    for (int col = 1; col <= n; col++) {
        int32_t length = 0;
        // Row 0 of a cursor holds the column names.
        const char *name = rsql_cursor_field(c, 0, col, &length);
        cache->addColumnName(name && length > 0 ? std::string(name, size_t(length)).c_str() : "");
        const int32_t type = rsql_cursor_column_type(c, col);
        cache->addColumnType(PAVODatabaseRookSQL::native2PAVODatabaseType(type));
        binary.push_back(type == 4);
    }
    // The slots receive the columns and the cache before the first row, and rowAdded follows once
    // a row's cells are complete.
    slots.setColumns(uint16_t(n));
    slots.setCache(cache);
    bool stopped = false;
    const bool read = eachRow(c, [&](int r) {
        // The expression sets `stopped` and evaluates to false, which ends eachRow. eachRow then
        // returns true, so `stopped` is what marks the cancel.
        if (isCancelled()) return !(stopped = true);
        for (int col = 1; col <= n; col++) {
            int32_t length = 0;
            const char *bytes = rsql_cursor_field(c, r, col, &length);
            // As the in-place cache answers: an empty field reads as none.
            if (!bytes || length < 1)
                cache->addData(nullptr);
            else if (binary[size_t(col - 1)])
                cache->addBinaryData_withLen(bytes, uint32_t(length));
            else
                cache->addText(std::string_view(bytes, size_t(length)));
        }
        slots.rowAdded();
        return true;
    });
    rsql_cursor_free(c);
    // Replaces the success that selectCursor noted: a cancelled or broken read counts as -1, and
    // its partial rows are not returned.
    db->noteOutcome(read && !stopped ? 0 : -1, false);
    return read && !stopped ? cache : nullptr;
}

BOOL RookSQLRecordSet::moveToNext() {
    return vm_ && rsql_cursor_seek(vm_, RSQL_SEEK_NEXT);
}

// ---- the cache over a cursor ----

void RookSQLRecordSetCache::registerClass(pavo::objc::ClassBuilder<RookSQLRecordSetCache> &) {}

RookSQLRecordSetCache::~RookSQLRecordSetCache() {
    if (c_) rsql_cursor_free(c_);
}

Ref<RookSQLRecordSetCache> RookSQLRecordSetCache::initWithRookSQLRecordSet(rsqlc *cursor) {
    if (!cursor) return nullptr;
    // Takes ownership of the cursor; the caller must not free it afterwards.
    c_ = cursor;
    return Ref<RookSQLRecordSetCache>(this);
}

int32_t RookSQLRecordSetCache::numRows() const {
    int32_t n = c_ ? rsql_cursor_numrows(c_) : 0;
    return n > 0 ? n : 0;
}

uint16_t RookSQLRecordSetCache::numCols() const {
    int32_t n = c_ ? rsql_cursor_numcols(c_) : 0;
    // A count outside the range becomes 0, as does a missing cursor, and then the column tests in
    // the methods below refuse every index. They rely on this before using c_.
    return n > 0 && n <= 0xFFFF ? uint16_t(n) : 0;
}

Ref<NSString> RookSQLRecordSetCache::columnName(uint16_t column) const {
    if (column >= numCols()) return nullptr;
    // Shared with nativeType_column_len, so field reads through this cache take turns. The name is
    // copied before the lock ends.
    std::lock_guard guard(cursorLock_);
    int32_t length = 0;
    const char *bytes = rsql_cursor_field(c_, 0, column + 1, &length);
    Ref<NSString> name =
        bytes && length > 0 ? NSString::fromUTF8(std::string(bytes, size_t(length))) : nullptr;
    return name ? name : ""_ns;
}

int32_t RookSQLRecordSetCache::columnType(uint16_t column) const {
    if (column >= numCols()) return -1;
    return PAVODatabaseRookSQL::native2PAVODatabaseType(rsql_cursor_column_type(c_, column + 1));
}

const char *RookSQLRecordSetCache::nativeType_column_len(int32_t row, uint16_t column,
                                                         int32_t *length) const {
    // Cleared first, so a refused row or column does not leave an old length with the caller.
    if (length) *length = 0;
    if (!c_ || row < 0 || row >= numRows() || column >= numCols()) return nullptr;
    std::lock_guard guard(cursorLock_);
    // Rows and columns count from 0 here and from 1 in the cursor: row 0, column 0 is read as 1,
    // 1. The bytes stay the cursor's, so the callers below copy them.
    return rsql_cursor_field(c_, row + 1, column + 1, length);
}

Ref<NSObject> RookSQLRecordSetCache::columnValueAtRow_column(int32_t row, uint16_t column) const {
    // Server type 4 is answered as data and the rest as text, the same split readThrough makes. An
    // empty field answers nil either way.
    if (column < numCols() && rsql_cursor_column_type(c_, column + 1) == 4)
        return columnBinaryDataAtRow_column(row, column);
    int32_t length = 0;
    const char *bytes = nativeType_column_len(row, column, &length);
    if (!bytes || length < 1) return nullptr;
    return NSString::fromUTF8(std::string(bytes, size_t(length)));
}

Ref<NSObject> RookSQLRecordSetCache::columnBinaryDataAtRow_column(int32_t row, uint16_t column) const {
    int32_t length = 0;
    const char *bytes = nativeType_column_len(row, column, &length);
    if (!bytes || length <= 0) return nullptr;
    // Built from pointer and length, so zero bytes inside the value are kept.
    return NSData::dataWithBytes_length(bytes, NSUInteger(length));
}
