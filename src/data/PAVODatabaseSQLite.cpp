#include "data/PAVODatabaseSQLite.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "data/SQLiteRecordSet.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/NSURL_MKProject.h"

#include <sqlite3.h>

#include <string>
#include <vector>

PAVO_OBJC_REGISTER(PAVODatabaseSQLite)

void PAVODatabaseSQLite::registerClass(pavo::objc::ClassBuilder<PAVODatabaseSQLite> &b) {
    b.classMethod("open:", &PAVODatabaseSQLite::open)
        .classMethod("nativeTypes", &PAVODatabaseSQLite::nativeTypes)
        .classMethod("native2PAVODatabaseType:", &PAVODatabaseSQLite::native2PAVODatabaseType)
        .property("sqliteFileID", &PAVODatabaseSQLite::sqliteFileID, &PAVODatabaseSQLite::setSqliteFileID,
                  "N")
        .property("copyToPathDirectory", &PAVODatabaseSQLite::copyToPathDirectory,
                  &PAVODatabaseSQLite::setCopyToPathDirectory, "N")
        .property("onConnectSQL", &PAVODatabaseSQLite::onConnectSQL, &PAVODatabaseSQLite::setOnConnectSQL,
                  "&,N")
        .method("columnsDescriptionForTable:", &PAVODatabaseSQLite::columnsDescriptionForTable)
        .method("columnsDescriptionForTable:schema:", &PAVODatabaseSQLite::columnsDescriptionForTable_schema)
        .exposed("", {"+open:",
                      "+nativeTypes",
                      {"columnsDescriptionForTable:", "columnsDescriptionForTable", {}},
                      {"columnsDescriptionForTable:schema:", "columnsDescriptionForTableInSchema", {}},
                      "sqliteFileID",
                      "copyToPathDirectory",
                      "onConnectSQL"});
}

PAVODatabaseSQLite::~PAVODatabaseSQLite() {
    // No disconnect event from here: listeners would be handed an object that is already being
    // destroyed.
    closeConnection(false);
}

// ---- class operations ----

namespace {
// A URL for what a script hands over as a file: a URL, an object answering
// "url" (a file object), "file://" text or a path. The file manager, when the
// program has one and an app runs, resolves alone: it knows the app's folder
// codes and keeps scripts inside them. Native callers outside any app (tools,
// tests) name their files directly.
// The file manager's class when an app runs and the program has one.
Class appFileManager() {
    // Looked up by name at run time, so this code also works in a program that has no such class.
    Class manager = pavo::objc::classNamed("PAVOFileManager");
    return manager && pavo::bridge::currentProject() && manager->respondsToSelector(SEL("URLFromObject:"))
               ? manager
               : nullptr;
}

// When the file manager answers, its answer is final: a null from it is a refusal and must not
// fall through to the direct readings below, which accept any path.
Ref<NSURL> urlFromObject(NSObject *file) {
    if (!file) return nullptr;
    if (Class manager = appFileManager())
        return pavo::objc::cast<NSURL>(pavo::objc::send<Ref<NSObject>>(manager, SEL("URLFromObject:"), file));
    if (auto *u = dynamic_cast<NSURL *>(file)) return Ref<NSURL>(u);
    if (auto *s = dynamic_cast<NSString *>(file)) {
        if (s->utf8().empty()) return nullptr;
        if (s->utf8().starts_with("file://")) return NSURL::URLWithString(s);
        return NSURL::fileURLWithPath(s);
    }
    SEL urlSel("url");
    if (file->respondsToSelector(urlSel))
        return pavo::objc::cast<NSURL>(pavo::objc::send<Ref<NSObject>>(file, urlSel));
    return nullptr;
}

// The folder of a directory code (300 to 306), from the file manager when the program has one.
Ref<NSURL> urlForDirectory(uint64_t code, MKProject *project) {
    // Unlike `appFileManager`, this does not ask for a running app; the caller passes the project
    // along. Null means no folder, and `connect` then skips the copy.
    Class manager = pavo::objc::classNamed("PAVOFileManager");
    SEL folder("URLForDirectory:project:");
    if (!manager || !manager->respondsToSelector(folder)) return nullptr;
    return pavo::objc::cast<NSURL>(
        pavo::objc::send<Ref<NSObject>>(manager, folder, NSUInteger(code), static_cast<NSObject *>(project)));
}

// Attaching a database names a file as the connector's URL does, and VACUUM
// INTO attaches its target too: the same rule keeps every such file inside
// the app's folders. A name that is no literal text cannot be checked.
int authorizeStatement(void *, int action, const char *file, const char *, const char *, const char *) {
    // Only attaching is judged; every other action passes. Without an app's file manager there are
    // no folders to keep to, so attaching passes as well.
    if (action != SQLITE_ATTACH || !appFileManager()) return SQLITE_OK;
    if (!file) return SQLITE_DENY;
    const std::string path(file);
    // An empty name attaches a temporary database and ":memory:" one in memory, so neither names a
    // file of the app.
    if (path.empty() || path == ":memory:") return SQLITE_OK;
    // SQLite would resolve a relative name against the process's working directory, not the app's
    // folder. This also turns away "file:" names.
    if (path[0] != '/') return SQLITE_DENY;
    Ref<NSURL> inside = urlFromObject(NSString::fromUTF8(path));
    // The resolved path must equal the given text exactly, because SQLite opens the text and not
    // the resolved URL. If the manager maps "/a/../b" to "/b", the two differ and the statement is
    // denied.
    return inside && inside->path() && inside->path()->utf8() == path ? SQLITE_OK : SQLITE_DENY;
}

// Text passes through as the same object; any other value gives its description, and null stays
// null.
Ref<NSString> textOf(NSObject *value) {
    if (auto *s = dynamic_cast<NSString *>(value)) return Ref<NSString>(s);
    return value ? value->description() : nullptr;
}
} // namespace

// Null only when the argument yields no URL. A failed `connect` still returns the connector, so
// the caller has to ask `isConnected` and can read `errorMessage`.
Ref<PAVODatabaseSQLite> PAVODatabaseSQLite::open(NSObject *file) {
    Ref<NSURL> url = urlFromObject(file);
    if (!url) return nullptr;
    Ref<PAVODatabaseSQLite> db = pavo::objc::cast<PAVODatabaseSQLite>(alloc()->init());
    db->setUrl(url);
    db->connect();
    return db;
}

Ref<NSArray> PAVODatabaseSQLite::nativeTypes() {
    return NSArray::arrayWithObjects({"TEXT"_ns.get(), "INTEGER"_ns.get(), "REAL"_ns.get(), "BLOB"_ns.get()});
}

// SQLite's own type codes 1 to 5 pass unchanged, so 4 stays 4; anything else, such as 0 or 9,
// counts as text.
int32_t PAVODatabaseSQLite::native2PAVODatabaseType(uint32_t nativeType) {
    return nativeType >= 1 && nativeType <= 5 ? int32_t(nativeType) : PAVODatabaseColumnTypeText;
}

// Takes settings under their stored keys, two of which differ from the property names: "fileID"
// fills `sqliteFileID` and "memorySQL" fills `onConnectSQL`. Unknown keys are dropped silently.
void PAVODatabaseSQLite::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // The project stores numbers as text; scripts pass numbers.
    auto number = [value]() -> uint64_t {
        // A value that is neither number nor text, null included, counts as 0, which `connect`
        // reads as "not set" for both the file ID and the copy folder.
        if (auto *n = dynamic_cast<NSNumber *>(value)) return n->unsignedLongLongValue();
        if (auto *s = dynamic_cast<NSString *>(value)) return uint64_t(s->longLongValue());
        return 0;
    };
    if (k == "fileID")
        sqliteFileID_ = uint32_t(number());
    else if (k == "copyToPathDirectory")
        copyToPathDirectory_ = number();
    else if (k == "memorySQL")
        onConnectSQL_ = pavo::objc::cast<NSArray>(value);
}

void PAVODatabaseSQLite::setUrl(NSURL *url) {
    Ref<NSURL> resolved = url ? urlFromObject(url) : nullptr;
    // The refusal has to be remembered apart from the URL. What gets stored is null, and `connect`
    // would otherwise take that for "no file" and open an empty database in memory.
    urlRefused_ = url && !resolved;
    storeUrl(resolved);
}

void PAVODatabaseSQLite::setPath(NSString *path) {
    // An empty path, or a program without a file manager or running app, leaves the work to the
    // base class. Otherwise the path is resolved and a refusal noted as in `setUrl`.
    if (!path || path->utf8().empty() || !appFileManager()) return PAVODatabase::setPath(path);
    Ref<NSURL> resolved = urlFromObject(path);
    urlRefused_ = !resolved;
    storeUrl(resolved);
}

// ---- answers ----

BOOL PAVODatabaseSQLite::isConnected() const {
    std::lock_guard guard(handleLock_);
    // Both are needed: `connect` stores the handle before it runs the opening SQL and raises the
    // flag after it, so other threads see no connection until that SQL is through.
    return connectedFlag_ && db_;
}

Ref<NSString> PAVODatabaseSQLite::database() const {
    // The file's name stands for the database; without a URL, or one without a last component, the
    // answer is "memory".
    Ref<NSURL> u = url();
    Ref<NSString> last = u ? u->lastPathComponent() : nullptr;
    return last ? last : "memory"_ns;
}

Ref<NSString> PAVODatabaseSQLite::errorMessage() const {
    std::lock_guard guard(handleLock_);
    // The order matters: a message set by this class describes a failure SQLite knows nothing of,
    // so it hides SQLite's text until it is cleared. The text kept from a failed open comes last,
    // as no handle is left to ask.
    if (ownErrorMessage_) return ownErrorMessage_;
    if (connectedFlag_ && db_) return NSString::fromUTF8(sqlite3_errmsg(db_));
    return internalErrorMessage_ ? internalErrorMessage_ : "Database not connected."_ns;
}

void *PAVODatabaseSQLite::internalDB() {
    // The lock covers only the reading of the pointer. Whoever uses the handle afterwards must
    // hold the work lock, which `closeConnection` takes before it closes; otherwise the handle can
    // vanish in mid-use.
    std::lock_guard guard(handleLock_);
    return db_;
}

Ref<NSString> PAVODatabaseSQLite::escape(NSString *text) {
    // Apostrophes stay as they are: inside double quotes they are ordinary
    // characters, and doubling them would name another table.
    return PAVODatabase::quoteIdentifier(text);
}

void PAVODatabaseSQLite::statementFailed(int code, const char *message) {
    // With a null message the stored text is left alone. The lock ends with this block, before the
    // announcement, so a listener that calls `errorMessage` can take it.
    if (message) {
        std::lock_guard guard(handleLock_);
        ownErrorMessage_ = NSString::fromUTF8(message);
    }
    setErrorCode(code);
    announceErrorState();
}

void PAVODatabaseSQLite::clearOwnErrorMessage() {
    std::lock_guard guard(handleLock_);
    ownErrorMessage_ = nullptr;
}

void PAVODatabaseSQLite::statementSucceeded() {
    setErrorCode(0);
    announceErrorState();
}

// ---- connecting and closing ----

int PAVODatabaseSQLite::progress(void *self) {
    // SQLite calls this while a statement runs, and a nonzero answer aborts the statement. Closing
    // stops whatever runs; a cancel counts only while a query is marked as running, so a leftover
    // cancel does not stop an `execute`.
    auto *db = static_cast<PAVODatabaseSQLite *>(self);
    return db->closing_ || (db->queryRunning_ && db->queryCancelled_);
}

BOOL PAVODatabaseSQLite::connect() {
    Ref<PAVODatabaseSQLite> keep(this);
    auto work = workLock();
    // Asked under the work lock, so of two threads connecting at once the second finds the first
    // one's connection and opens no other.
    if (isConnected()) return YES;
    if (urlRefused_) {
        statementFailed(SQLITE_CANTOPEN, "The database file is outside the app's folders.");
        queueConnectionEvent();
        return NO;
    }
    Ref<MKProject> p = project();
    uint32_t ownID = pavo::bridge::objectIDOf(this);
    // Without a file ID, a connector that is itself a project object of type 24 and subtype 41
    // uses its own ID, and so opens the file belonging to that object.
    if (sqliteFileID_ == 0 && p && ownID != pavo::bridge::kNoObjectID && p->objectTypeOf(ownID) == 24 &&
        p->objectSubTypeOf(ownID) == 41)
        sqliteFileID_ = ownID;
    Ref<NSURL> u = url();
    if (sqliteFileID_ != 0) {
        // A URL already set wins over the file ID; the project is asked only when there is none or
        // it is empty.
        if (!u || !u->absoluteString() || u->absoluteString()->utf8().empty()) {
            u = NSURL_MKProject::fileURLWithObjectID_project(sqliteFileID_, p);
            storeUrl(u);
        }
        // A file ID that leads to no file must fail here. Going on with a null URL would open a
        // database in memory, and everything written would be lost at closing.
        if (!u) {
            clearOwnErrorMessage();
            setErrorCode(666);
            announceErrorState();
            return NO;
        }
        NSFileManager *files = NSFileManager::defaultManager();
        // SQLite creates a missing file but not its folders. The result is not checked, since a
        // folder that could not be made shows up as an open error below.
        if (Ref<NSString> folder = u->path() ? u->path()->stringByDeletingLastPathComponent() : nullptr)
            files->createDirectoryAtPath_withIntermediateDirectories_attributes_error(folder, YES, nullptr,
                                                                                      nullptr);
        // Copying is considered only on this path, with a file ID; a directory code of 0 means no
        // copy.
        Ref<NSURL> copyFolder = copyToPathDirectory_ ? urlForDirectory(copyToPathDirectory_, p) : nullptr;
        Ref<NSString> name = u->lastPathComponent();
        // The copy lands in the chosen folder itself, never beside it.
        const std::string file = name ? name->utf8() : std::string();
        if (copyFolder && copyFolder->path() && !file.empty() && file != "." && file != ".." &&
            file.find('/') == std::string::npos) {
            Ref<NSString> target = copyFolder->path()->stringByAppendingPathComponent(name);
            // An existing copy is opened as it is and never overwritten, so what was written to it
            // survives the next connect. The source is copied only the first time, and if that
            // fails the connection goes to the source itself.
            if (files->fileExistsAtPath(target)) {
                u = NSURL::fileURLWithPath(target);
            } else {
                Ref<NSError> error;
                if (files->copyItemAtPath_toPath_error(u->path(), target, &error))
                    u = NSURL::fileURLWithPath(target);
                else
                    bridge_log("[PAVODatabaseSQLite] Copy Error: %s",
                               error ? error->description()->UTF8String() : "unknown");
            }
            // Stored so that `url` and `database` name the file really opened. A later connect
            // starts from the copy, finds the same target present and ends at the same path.
            storeUrl(u);
        }
    }
    std::string path = u && u->path() ? u->path()->utf8() : std::string(":memory:");
    // The handle is opened in serialized mode because `errorMessage` and `interruptQuery` touch it
    // without the work lock, possibly while a statement runs on another thread.
    sqlite3 *h = nullptr;
    // No URI file names: the path is taken literally, whatever it holds.
    int rc = sqlite3_open_v2(path.c_str(), &h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    {
        std::lock_guard guard(handleLock_);
        ownErrorMessage_ = nullptr;
        if (rc != SQLITE_OK) {
            // A failed open usually still yields a handle that carries the error text. The text
            // must be copied before the handle is closed, and the handle must be closed or it
            // leaks. Without a handle, the code's general text has to do.
            internalErrorMessage_ = NSString::fromUTF8(h ? sqlite3_errmsg(h) : sqlite3_errstr(rc));
            if (h) sqlite3_close_v2(h);
            h = nullptr;
        } else {
            db_ = h;
            // Checked every 64 virtual machine steps, so a cancel or close takes effect soon even
            // within one long step. Both hooks are in place before the opening SQL, which
            // therefore passes the authorizer too.
            sqlite3_progress_handler(h, 64, &PAVODatabaseSQLite::progress, this);
            sqlite3_set_authorizer(h, &authorizeStatement, nullptr);
        }
    }
    setErrorCode(rc);
    // The opening SQL is only for a database without a URL, which starts out empty each time.
    // Entries that are not text are skipped, and a failing statement neither stops the others nor
    // changes the result of `connect`.
    if (rc == SQLITE_OK && !u && onConnectSQL_)
        for (const Ref<NSObject> &statement : *onConnectSQL_)
            if (Ref<NSString> text = pavo::objc::cast<NSString>(statement))
                sqlite3_exec(h, text->UTF8String(), nullptr, nullptr, nullptr);
    announceErrorState();
    connectedFlag_ = rc == SQLITE_OK;
    setConnectedFlag(rc == SQLITE_OK);
    queueConnectionEvent();
    return rc == SQLITE_OK;
}

void PAVODatabaseSQLite::closeConnection(bool event) {
    if (!isConnected()) return;
    // Raised before the interrupt: `sqlite3_interrupt` reaches only statements already running,
    // while this flag lets `progress` stop one that starts before the work lock is won below.
    closing_ = true;
    {
        std::lock_guard guard(handleLock_);
        // Sent without the work lock, since the running statement holds it. `handleLock_` keeps
        // the handle from being closed during the call.
        if (db_) sqlite3_interrupt(db_);
    }
    {
        // Waits here until the interrupted statement has let go. `sqlite3_close_v2` also accepts a
        // handle with statements not yet finalized and frees it after the last of them.
        auto work = workLock();
        std::lock_guard guard(handleLock_);
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        connectedFlag_ = false;
    }
    setConnectedFlag(NO);
    closing_ = false;
    // Fired after both locks are released, so a listener may use the connector again, even to
    // reconnect.
    if (event) fireDisconnect();
}

void PAVODatabaseSQLite::close() {
    // A listener of the disconnect event may drop the last outside reference; this one keeps the
    // object alive until the method returns.
    Ref<PAVODatabaseSQLite> keep(this);
    closeConnection(true);
}

void PAVODatabaseSQLite::beginQuery() {
    // A cancel left from earlier is cleared before the query counts as running; in the other order
    // `progress` could abort the new query at once.
    queryCancelled_ = false;
    queryRunning_ = true;
}

void PAVODatabaseSQLite::endQuery() {
    queryRunning_ = false;
    queryCancelled_ = false;
}

void PAVODatabaseSQLite::interruptQuery() {
    // Set first, so `progress` stops the query even if the interrupt falls between two steps, when
    // SQLite has nothing running to interrupt. With no query running the flag has no effect, and
    // `beginQuery` clears it.
    queryCancelled_ = true;
    std::lock_guard guard(handleLock_);
    if (db_ && queryRunning_) sqlite3_interrupt(db_);
}

// ---- statements ----

BOOL PAVODatabaseSQLite::execute(NSString *sql) {
    Ref<PAVODatabaseSQLite> keep(this);
    auto work = workLock();
    sqlite3 *h = static_cast<sqlite3 *>(internalDB());
    // Without a connection the answer is NO, and neither error code nor counts change.
    if (!isConnected() || !h) return NO;
    clearOwnErrorMessage();
    // Runs every statement in the text up to the first that fails and drops any rows. Null text
    // counts as empty, runs nothing and succeeds.
    int rc = sqlite3_exec(h, sql ? sql->UTF8String() : "", nullptr, nullptr, nullptr);
    setErrorCode(rc);
    // Read under the same hold of the work lock, before another thread's statement can change
    // them. After several statements they describe the latest insert, update or delete, not a sum.
    if (rc == SQLITE_OK) setCounts(uint64_t(sqlite3_changes64(h)), uint64_t(sqlite3_last_insert_rowid(h)));
    announceErrorState();
    return rc == SQLITE_OK;
}

Ref<PAVORecordSet> PAVODatabaseSQLite::runQuery(NSString *sql) {
    // The rows are read into a cache during `performQuery`, so a failure shows here as null and
    // not later while the caller walks the rows.
    Ref<PAVORecordSet> set = SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(this, sql, YES);
    return set && set->performQuery() ? Ref<PAVORecordSet>(set) : nullptr;
}

Ref<PAVORecordSet> PAVODatabaseSQLite::select(NSString *sql) {
    if (!isConnected()) return nullptr;
    return runQuery(sql);
}

BOOL PAVODatabaseSQLite::addRecord_toTable(PAVODatabaseRecord *record, NSString *table) {
    if (!isConnected()) return NO;
    // The placeholder numbers have to agree with `bindToSQL_to`, which binds the value at index 0
    // to ?1, the next to ?2 and so on.
    Ref<NSString> sql = insertStatement(record, table, [](size_t i) { return "?" + std::to_string(i); });
    if (!sql) {
        statementFailed(SQLITE_MISUSE, "A table or column name is missing or holds a NUL character.");
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVODatabaseSQLite::updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                                          NSString *whereClause) {
    if (!isConnected()) return NO;
    // Only the record's values get bound afterwards, so a where clause has to carry its own values
    // in its text.
    Ref<NSString> sql =
        updateStatement(record, table, whereClause, [](size_t i) { return "?" + std::to_string(i); });
    if (!sql) {
        statementFailed(SQLITE_MISUSE, "A table or column name is missing or holds a NUL character.");
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVODatabaseSQLite::bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) {
    Ref<PAVODatabaseSQLite> keep(this);
    auto work = workLock();
    sqlite3 *h = static_cast<sqlite3 *>(internalDB());
    if (!h || !sql) return NO;
    clearOwnErrorMessage();
    const std::string &text = sql->utf8();
    sqlite3_stmt *statement = nullptr;
    // Only the first statement of the text is compiled; whatever follows it is ignored. Text
    // without a statement, such as a lone comment, gives SQLITE_OK and a null statement, so
    // nothing runs and the result is YES.
    int rc = sqlite3_prepare(h, text.data(), int(text.size()), &statement, nullptr);
    setErrorCode(rc);
    if (rc == SQLITE_OK && statement) {
        // The values stay referenced by the record until the statement is finalized.
        Ref<NSArray> types = record ? record->types() : nullptr;
        Ref<NSArray> values = record ? record->values() : nullptr;
        for (NSUInteger i = 0; record && i < record->count(); i++) {
            // SQLite counts parameters from 1, the record from 0.
            int slot = int(i + 1);
            auto *typeNumber = dynamic_cast<NSNumber *>(types->objectAtIndex(i));
            NSObject *value = values->objectAtIndex(i);
            auto *number = dynamic_cast<NSNumber *>(value);
            Ref<NSString> valueText = textOf(value);
            // A type entry that is no number means text, and an NSNull value is bound as NULL
            // whatever type was declared.
            int64_t type = typeNumber ? typeNumber->longLongValue() : PAVODatabaseBindTypeText;
            if (value == NSNull::null()) type = PAVODatabaseBindTypeNull;
            switch (type) {
            // In the numeric cases a value that is no number is parsed from its text, so "42"
            // declared as Int32 binds 42.
            case PAVODatabaseBindTypeInt32:
            case PAVODatabaseBindTypeBool:
                sqlite3_bind_int(statement, slot, number ? number->intValue() : valueText->intValue());
                break;
            case PAVODatabaseBindTypeDouble:
                sqlite3_bind_double(statement, slot,
                                    number ? number->doubleValue() : valueText->doubleValue());
                break;
            case PAVODatabaseBindTypeData:
                // The bytes are bound without a copy, which is why the record's values must
                // outlive the statement. A value that is no data object becomes NULL.
                if (auto *data = dynamic_cast<NSData *>(value))
                    sqlite3_bind_blob64(statement, slot, data->bytes(), data->length(), SQLITE_STATIC);
                else
                    sqlite3_bind_null(statement, slot);
                break;
            case PAVODatabaseBindTypeNull: sqlite3_bind_null(statement, slot); break;
            case PAVODatabaseBindTypeInt64:
                sqlite3_bind_int64(statement, slot,
                                   number ? number->longLongValue() : valueText->longLongValue());
                break;
            default: {
                // Text is copied by SQLite, unlike data: `textOf` may have built a string that
                // dies at the end of this loop pass, before the statement runs.
                const std::string &t = valueText->utf8();
                sqlite3_bind_text64(statement, slot, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
        }
        // One step runs an insert or update to its end. Only SQLITE_DONE is success; a statement
        // that delivers a row leaves SQLITE_ROW as the error code and returns NO.
        rc = sqlite3_step(statement);
        setErrorCode(rc == SQLITE_DONE ? 0 : rc);
        if (rc == SQLITE_DONE)
            setCounts(uint64_t(sqlite3_changes64(h)), uint64_t(sqlite3_last_insert_rowid(h)));
    }
    announceErrorState();
    if (statement) sqlite3_finalize(statement);
    return errorCode() == 0;
}

// ---- schema questions ----

bool PAVODatabaseSQLite::pragmaRows(const std::string &sql, std::vector<std::vector<std::string>> &rows,
                                    int &columns) {
    auto work = workLock();
    sqlite3 *h = static_cast<sqlite3 *>(internalDB());
    if (!h) return false;
    char **table = nullptr;
    int nrows = 0;
    columns = 0;
    int rc = sqlite3_get_table(h, sql.c_str(), &table, &nrows, &columns, nullptr);
    if (rc != SQLITE_OK) {
        if (table) sqlite3_free_table(table);
        statementFailed(rc);
        return false;
    }
    // The client's flat array starts with the column names, so data begins at row 1. With 6
    // columns, the first row's third cell is at 1 * 6 + 2 = 8.
    for (int r = 1; r <= nrows; r++) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; c++) {
            const char *cell = table[r * columns + c];
            // NULL and empty text can no longer be told apart after this.
            row.emplace_back(cell ? cell : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_free_table(table);
    // No rows also counts as false, though no error is set. That is how asking for the columns of
    // an unknown table, which yields no rows, ends in null for the callers.
    return nrows > 0 && columns > 0;
}

Ref<PAVORecordSet> PAVODatabaseSQLite::wrap(PAVORecordSetCache *cache, const std::string &sql) {
    return SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_buffer(this, NSString::fromUTF8(sql), cache);
}

Ref<PAVORecordSet> PAVODatabaseSQLite::schemas() {
    const std::string sql = "PRAGMA database_list;";
    std::vector<std::vector<std::string>> rows;
    int columns = 0;
    // The name is the second column, "main" for the database opened first; the check on the count
    // keeps `row[1]` within the row.
    if (!pragmaRows(sql, rows, columns) || columns < 2) return nullptr;
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(1);
    cache->addColumnName("name");
    cache->addColumnType(PAVODatabaseColumnTypeText);
    for (const auto &row : rows)
        cache->addText(row[1]);
    return wrap(cache, sql);
}

Ref<PAVORecordSet> PAVODatabaseSQLite::tablesWithSchema(NSString *) {
    // The schema is ignored: `sqlite_master` lists the main database only, so tables of attached
    // databases and temporary ones are absent.
    return runQuery(
        "SELECT name as tablename FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%';"_ns);
}

namespace {
// The pragma text, or "" when it would not fit the statement buffer.
std::string pragmaFor(const char *pragma, NSString *quotedTable) {
    if (!quotedTable) return {};
    std::string sql = std::string("PRAGMA ") + pragma + "(" + quotedTable->utf8() + ");";
    return sql.size() <= 1023 ? sql : std::string();
}
} // namespace

Ref<PAVORecordSet> PAVODatabaseSQLite::columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                                       BOOL extended) {
    // The extended form is another result altogether, with five columns instead of the names
    // alone.
    if (extended) return columnsDescriptionForTable_schema(table, schema);
    std::string sql = pragmaFor("table_info", escape(table));
    std::vector<std::vector<std::string>> rows;
    int columns = 0;
    if (sql.empty() || !pragmaRows(sql, rows, columns) || columns < 2) return nullptr;
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(1);
    cache->addColumnName("name");
    cache->addColumnType(PAVODatabaseColumnTypeText);
    for (const auto &row : rows)
        cache->addText(row[1]);
    return wrap(cache, sql);
}

Ref<PAVORecordSet> PAVODatabaseSQLite::columnsDescriptionForTable_schema(NSString *table, NSString *) {
    std::string sql = pragmaFor("table_info", escape(table));
    std::vector<std::vector<std::string>> rows;
    int columns = 0;
    // table_info: cid, name, type, notnull, dflt_value, pk.
    if (sql.empty() || !pragmaRows(sql, rows, columns) || columns < 6) return nullptr;
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(5);
    for (const char *name : {"name", "type", "length", "pk", "null"})
        cache->addColumnName(name);
    cache->addColumnType(PAVODatabaseColumnTypeText);
    for (int i = 0; i < 4; i++)
        cache->addColumnType(PAVODatabaseColumnTypeInteger);
    // The cache is filled cell by cell, so the five calls must keep the order of the column names
    // added above; one call more or less would shift every following row.
    for (const auto &row : rows) {
        cache->addText(row[1]);
        cache->addText(row[2]);
        cache->addText("0");
        cache->addText(row[5].starts_with('1') ? "1" : "0");
        cache->addText(row[3].starts_with('1') ? "1" : "0");
    }
    return wrap(cache, sql);
}

Ref<NSString> PAVODatabaseSQLite::sqlForTable(NSString *table) {
    // The name is bound, so it needs no quoting, and it must match in letter case. Indexes and
    // views are found as well as tables. A name not found, or an entry stored without SQL, gives
    // null.
    Ref<PAVODatabaseSQLite> keep(this);
    auto work = workLock();
    sqlite3 *h = static_cast<sqlite3 *>(internalDB());
    if (!h || !table) return nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT sql FROM sqlite_master WHERE name = ?1;", -1, &statement, nullptr) !=
        SQLITE_OK)
        return nullptr;
    const std::string &name = table->utf8();
    sqlite3_bind_text64(statement, 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    Ref<NSString> out;
    // The text belongs to the statement and is copied before the finalize below. Its length is
    // asked after the text, so that it counts the UTF-8 bytes just delivered.
    if (sqlite3_step(statement) == SQLITE_ROW)
        if (auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)))
            out = NSString::fromUTF8(std::string_view(text, size_t(sqlite3_column_bytes(statement, 0))));
    sqlite3_finalize(statement);
    return out;
}
