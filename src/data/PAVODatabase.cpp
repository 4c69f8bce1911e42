/*
 * Gives a database connector its script-facing surface and its threading, and leaves the engine's
 * work to subclasses, which override primitives such as connect, execute and select. A primitive
 * can be called directly on the caller's thread, or through wrappers that run it on the
 * connector's own serial queue: the Sync forms block for the result, the completion forms answer
 * later on the main queue, and the closure forms choose between the two. Connection events reach
 * the runtime on the main thread. Initialised connectors are listed weakly in a registry, through
 * which the closing of an app shuts them down.
 */
#include "data/PAVODatabase.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "data/PAVORecordSet.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUUID.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"

#include <vector>

PAVO_OBJC_REGISTER(PAVODatabase)

void PAVODatabase::registerClass(pavo::objc::ClassBuilder<PAVODatabase> &b) {
    // The attribute strings use Objective-C property encoding: W is weak, & is strong, N is
    // nonatomic. Registration binds a selector to its C++ member, while the exposed list further
    // down is separate and gives the script names, so a new script method needs an entry in both.
    // Selectors with several arguments get one short name there: addRecord:toTable: becomes
    // addRecord, and its closure form addRecordWith. project, runtimeInstance, internalDB and
    // bindToSQL:to: are registered but not exposed.
    b.readonlyProperty("isConnected", &PAVODatabase::isConnected)
        .readonlyProperty("useSchema", &PAVODatabase::useSchema)
        .property("project", &PAVODatabase::project, &PAVODatabase::setProject, "W,N")
        .property("runtimeInstance", &PAVODatabase::runtimeInstance, &PAVODatabase::setRuntimeInstance, "&,N")
        .property("username", &PAVODatabase::username, &PAVODatabase::setUsername, "&,N")
        .property("password", &PAVODatabase::password, &PAVODatabase::setPassword, "&,N")
        .property("hostname", &PAVODatabase::hostname, &PAVODatabase::setHostname, "&,N")
        .property("database", &PAVODatabase::database, &PAVODatabase::setDatabase, "&,N")
        .property("url", &PAVODatabase::url, &PAVODatabase::setUrl, "&,N")
        .property("port", &PAVODatabase::port, &PAVODatabase::setPort, "N")
        .readonlyProperty("affectedRows", &PAVODatabase::affectedRows)
        .readonlyProperty("lastInsertedRowID", &PAVODatabase::lastInsertedRowID)
        .property("errorCode", &PAVODatabase::errorCode, &PAVODatabase::setErrorCode, "N")
        .property("encryption", &PAVODatabase::encryption, &PAVODatabase::setEncryption, "N")
        .property("path", &PAVODatabase::path, &PAVODatabase::setPath, "&,N")
        .readonlyProperty("isError", &PAVODatabase::isError)
        .readonlyProperty("identifier", &PAVODatabase::identifier)
        .readonlyProperty("errorMessage", &PAVODatabase::errorMessage)
        .method("connect", &PAVODatabase::connect)
        .method("execute:", &PAVODatabase::execute)
        .method("addRecord:toTable:", &PAVODatabase::addRecord_toTable)
        .method("updateRecord:inTable:whereClause:", &PAVODatabase::updateRecord_inTable_whereClause)
        .method("select:", &PAVODatabase::select)
        .method("close", &PAVODatabase::close)
        .method("schemas", &PAVODatabase::schemas)
        .method("tables", &PAVODatabase::tables)
        .method("tablesWithSchema:", &PAVODatabase::tablesWithSchema)
        .method("columnsForTable:extended:", &PAVODatabase::columnsForTable_extended)
        .method("columnsForTable:schema:extended:", &PAVODatabase::columnsForTable_schema_extended)
        .method("internalDB", &PAVODatabase::internalDB)
        .method("escape:", &PAVODatabase::escape)
        .method("quoteIdentifier:", &PAVODatabase::quoteIdentifier)
        .method("sqlForTable:", &PAVODatabase::sqlForTable)
        .method("bindToSQL:to:", &PAVODatabase::bindToSQL_to)
        .method("connectSync", &PAVODatabase::connectSync)
        .method("executeSync:", &PAVODatabase::executeSync)
        .method("addSyncRecord:toTable:", &PAVODatabase::addSyncRecord_toTable)
        .method("updateSyncRecord:inTable:whereClause:", &PAVODatabase::updateSyncRecord_inTable_whereClause)
        .method("selectSync:", &PAVODatabase::selectSync)
        .method("schemasSync", &PAVODatabase::schemasSync)
        .method("tablesSync", &PAVODatabase::tablesSync)
        .method("tablesSyncWithSchema:", &PAVODatabase::tablesSyncWithSchema)
        .method("columnsSyncForTable:extended:", &PAVODatabase::columnsSyncForTable_extended)
        .method("columnsSyncForTable:schema:extended:", &PAVODatabase::columnsSyncForTable_schema_extended)
        .method("connect:onFailureClosure:", &PAVODatabase::connect_onFailureClosure)
        .method("execute:onSuccessClosure:onFailureClosure:",
                &PAVODatabase::execute_onSuccessClosure_onFailureClosure)
        .method("addRecord:toTable:onSuccessClosure:onFailureClosure:",
                &PAVODatabase::addRecord_toTable_onSuccessClosure_onFailureClosure)
        .method("updateRecord:inTable:whereClause:onSuccessClosure:onFailureClosure:",
                &PAVODatabase::updateRecord_inTable_whereClause_onSuccessClosure_onFailureClosure)
        .method("select:onSuccessClosure:onFailureClosure:",
                &PAVODatabase::select_onSuccessClosure_onFailureClosure)
        .method("schemas:onFailureClosure:", &PAVODatabase::schemas_onFailureClosure)
        .method("tables:onFailureClosure:", &PAVODatabase::tables_onFailureClosure)
        .method("tablesWithSchema:onSuccessClosure:onFailureClosure:",
                &PAVODatabase::tablesWithSchema_onSuccessClosure_onFailureClosure)
        .method("columnsForTable:extended:onSuccessClosure:onFailureClosure:",
                &PAVODatabase::columnsForTable_extended_onSuccessClosure_onFailureClosure)
        .method("columnsForTable:schema:extended:onSuccessClosure:onFailureClosure:",
                &PAVODatabase::columnsForTable_schema_extended_onSuccessClosure_onFailureClosure)
        .classMethod("native2PAVODatabaseType:", &PAVODatabase::native2PAVODatabaseType)
        .classMethod("nativeTypes", &PAVODatabase::nativeTypes)
        .classMethod("exposedName", &PAVODatabase::exposedName)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVODataSetParentProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed(
            "",
            {"isConnected",
             "useSchema",
             "username",
             "password",
             "hostname",
             "database",
             "url",
             "port",
             "path",
             "affectedRows",
             "lastInsertedRowID",
             "errorCode",
             "encryption",
             "isError",
             "identifier",
             "errorMessage",
             "connect",
             "execute:",
             {"addRecord:toTable:", "addRecord", {}},
             {"updateRecord:inTable:whereClause:", "updateRecord", {}},
             "select:",
             "close",
             "schemas",
             "tables",
             "tablesWithSchema:",
             {"columnsForTable:extended:", "columnsForTable", {}},
             {"columnsForTable:schema:extended:", "columnsForTableInSchema", {}},
             "escape:",
             "quoteIdentifier:",
             "sqlForTable:",
             "connectSync",
             "executeSync:",
             {"addSyncRecord:toTable:", "addSyncRecord", {}},
             {"updateSyncRecord:inTable:whereClause:", "updateSyncRecord", {}},
             "selectSync:",
             "schemasSync",
             "tablesSync",
             "tablesSyncWithSchema:",
             {"columnsSyncForTable:extended:", "columnsSyncForTable", {}},
             {"columnsSyncForTable:schema:extended:", "columnsSyncForTableInSchema", {}},
             {"connect:onFailureClosure:", "connectWith", {}},
             {"execute:onSuccessClosure:onFailureClosure:", "executeWith", {}},
             {"addRecord:toTable:onSuccessClosure:onFailureClosure:", "addRecordWith", {}},
             {"updateRecord:inTable:whereClause:onSuccessClosure:onFailureClosure:", "updateRecordWith", {}},
             {"select:onSuccessClosure:onFailureClosure:", "selectWith", {}},
             {"schemas:onFailureClosure:", "schemasWith", {}},
             {"tables:onFailureClosure:", "tablesWith", {}},
             {"tablesWithSchema:onSuccessClosure:onFailureClosure:", "tablesWithSchemaWith", {}},
             {"columnsForTable:extended:onSuccessClosure:onFailureClosure:", "columnsForTableWith", {}},
             {"columnsForTable:schema:extended:onSuccessClosure:onFailureClosure:",
              "columnsForTableInSchemaWith",
              {}}});
}

// ---- the registry of live connectors ----

namespace {
// A documented singleton: every connector that has been initialised and not
// yet released, so that closing the app reaches connectors a script made too.
struct Registry {
    // Guards the two fields below. It is not held while connectors are being closed.
    std::mutex lock;
    // Weak, so being listed does not keep a connector alive. Entries of released connectors stay
    // here until the next add() sweeps them out.
    std::vector<Weak<PAVODatabase>> connectors;
    Ref<NSObject> observer; // the app-close registration, made with the first connector

    // Allocated on first use and never freed, so it stays usable while other static objects are
    // being destroyed at exit.
    static Registry &shared() {
        static Registry *registry = new Registry;
        return *registry;
    }
    // Sweeping dead entries before each insertion keeps the list from growing with every connector
    // a long session creates and drops.
    void add(PAVODatabase *db) {
        std::lock_guard guard(lock);
        std::erase_if(connectors, [](const Weak<PAVODatabase> &w) { return !w.lock(); });
        connectors.emplace_back(db);
        if (!observer)
            // Posted once the running app's machine is gone: what the cache
            // reset and the machine's teardown left running ends here.
            observer = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
                "PAVOApplicationDidCloseAppNotification"_ns, nullptr, nullptr,
                [](NSNotification *) { PAVODatabase::closeAllConnections(); });
    }
    // Turns the weak entries into strong references under the lock and returns them after it is
    // released. The caller can then run close() on each one without blocking add(), and none of
    // them can vanish halfway through the loop.
    std::vector<Ref<PAVODatabase>> live() {
        std::lock_guard guard(lock);
        std::vector<Ref<PAVODatabase>> out;
        for (const Weak<PAVODatabase> &w : connectors)
            if (Ref<PAVODatabase> db = w.lock()) out.push_back(db);
        return out;
    }
};
} // namespace

// Reaches every live connector, connected or not, so an override of close() has to cope with being
// called when no connection is open.
void PAVODatabase::closeAllConnections() {
    for (const Ref<PAVODatabase> &db : Registry::shared().live()) {
        try {
            // The catch sits inside the loop so that one connector that raises, as the base
            // close() does, leaves the rest still to be closed.
            db->close();
        } catch (const NSException &e) {
            bridge_log("Closing a database connector raised: %s", e.reason().c_str());
        }
    }
}

// ---- construction ----

PAVODatabase::PAVODatabase() {
    // One serial queue per connector: its queued operations run one at a time in the order they
    // were submitted, while two connectors can work side by side. The UUID gives each queue a
    // distinct label.
    Ref<NSString> label = NSUUID::UUID()->UUIDString();
    queue_ = dispatch_queue_create(label->UTF8String(), DISPATCH_QUEUE_SERIAL);
}

// The connection is not closed here. By this point the subclass part is already destroyed, so a
// call to close() would reach the base version, which raises; an open connection is the subclass's
// to end.
PAVODatabase::~PAVODatabase() = default;

// Registration waits for init rather than happening in the constructor, because the subclass part
// does not exist yet while the base constructor runs, and closeAllConnections must not meet such
// an object.
Ref<NSObject> PAVODatabase::init() {
    if (!NSObject::init()) return nullptr;
    Registry::shared().add(this);
    return Ref<NSObject>(this);
}

// ---- properties ----

void PAVODatabase::setProject(NSObject *project) {
    // Anything that is not an MKProject, null included, is stored as null.
    project_ = dynamic_cast<MKProject *>(project);
}

// Returns a strong reference taken under the lock, so the instance stays alive for the caller even
// if another thread replaces it straight afterwards.
Ref<PAVORuntimeInstance> PAVODatabase::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

void PAVODatabase::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Declared before the guard on purpose of order: locals are destroyed in reverse, so the lock
    // is released first and the previous instance is let go afterwards. Swapping these two lines
    // would run that instance's teardown with lock_ held.
    Ref<PAVORuntimeInstance> old;
    std::lock_guard guard(lock_);
    old = std::move(runtimeInstance_);
    runtimeInstance_ = runtimeInstance;
}

// Generates a locked getter and setter for one text field. The getter copies the reference while
// holding the lock, so a primitive running on the queue can read a setting while the main thread
// assigns a new one.
#define PAVO_DATABASE_TEXT(getter, setter, field)                                                            \
    Ref<NSString> PAVODatabase::getter() const {                                                             \
        std::lock_guard guard(lock_);                                                                        \
        return field;                                                                                        \
    }                                                                                                        \
    void PAVODatabase::setter(NSString *value) {                                                             \
        std::lock_guard guard(lock_);                                                                        \
        field = value;                                                                                       \
    }
PAVO_DATABASE_TEXT(username, setUsername, username_)
PAVO_DATABASE_TEXT(password, setPassword, password_)
PAVO_DATABASE_TEXT(hostname, setHostname, hostname_)
PAVO_DATABASE_TEXT(database, setDatabase, database_)
#undef PAVO_DATABASE_TEXT

Ref<NSURL> PAVODatabase::url() const {
    std::lock_guard guard(lock_);
    return url_;
}

// Stores without announcing. setUrl is the variant that tells observers, and it holds no lock
// while doing so.
void PAVODatabase::storeUrl(NSURL *url) {
    std::lock_guard guard(lock_);
    url_ = url;
}

void PAVODatabase::setUrl(NSURL *url) {
    // path is computed from url, so both keys change together. The pairs are nested, and lock_ is
    // taken only inside storeUrl, which lets an observer read url() or path() from its callback.
    willChange("url");
    willChange("path");
    storeUrl(url);
    didChange("path");
    didChange("url");
}

Ref<NSString> PAVODatabase::path() const {
    // Fetches the URL once, so the null test and the use concern the same object even if another
    // thread assigns a new one in between.
    Ref<NSURL> u = url();
    return u ? u->absoluteString() : nullptr;
}

namespace {
// Percent-escapes what a URL cannot carry as it is: controls, space, the
// characters URLs reserve for quoting, and every byte past ASCII.
std::string percentEscaped(const std::string &text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned so that those past ASCII compare as 0x80 and above and both
    // halves index kHex within 0 to 15.
    for (unsigned char c : text) {
        // The percent sign is escaped too, so the input has to be plain text: a text that already
        // contains %20 comes out with %2520.
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"%<>\\^`{|}#").find(char(c)) != std::string_view::npos) {
            out += '%';
            // High half first, then low half: a space is 0x20 and becomes %20, and the two UTF-8
            // bytes C3 A9 of an accented e become %C3%A9.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}
} // namespace

void PAVODatabase::setPath(NSString *path) {
    // Null clears the URL. Otherwise the path goes through setUrl, so both keys are announced, and
    // path() afterwards gives the escaped form: "my db" reads back with %20 in place of the space.
    setUrl(path ? NSURL::URLWithString(NSString::fromUTF8(percentEscaped(path->utf8()))).get() : nullptr);
}

Ref<NSString> PAVODatabase::identifier() const {
    return "DATABASE"_ns;
}

// ---- primitives of the base ----

namespace {
// The noreturn mark lets the primitives below end without a return statement although they have
// result types.
[[noreturn]] void mustOverride(const char *message) {
    NSException::raise(NSInternalInconsistencyException, message);
}
} // namespace

// When this runs through asyncBool its return value does not pick the completion; isConnected() is
// read afterwards instead, so an override has to have that state settled before it returns.
BOOL PAVODatabase::connect() {
    mustOverride("The connect method MUST be overridden by its subclass.");
}
// An override has to leave errorCode() at 0 on success. asyncBool treats YES with a nonzero code
// as a failure, and the same holds for addRecord and updateRecord.
BOOL PAVODatabase::execute(NSString *) {
    mustOverride("The execute method MUST be overridden by its subclass.");
}
BOOL PAVODatabase::addRecord_toTable(PAVODatabaseRecord *, NSString *) {
    mustOverride("The addRecord method MUST be overridden by its subclass.");
}
BOOL PAVODatabase::updateRecord_inTable_whereClause(PAVODatabaseRecord *, NSString *, NSString *) {
    mustOverride("The updateRecord method MUST be overridden by its subclass.");
}
// A null result is what the asynchronous forms take as failure. A query that merely finds no rows
// therefore has to return a record set, not null.
Ref<PAVORecordSet> PAVODatabase::select(NSString *) {
    mustOverride("The select method MUST be overridden by its subclass.");
}
void PAVODatabase::close() {
    mustOverride("The close method MUST be overridden by its subclass.");
}
Ref<PAVORecordSet> PAVODatabase::schemas() {
    mustOverride("The schemas method MUST be overridden by its subclass.");
}
// defaultSchema() has three outcomes: no value means the subclass must override this method, a
// null string is passed on as a null schema, and a name is passed on as it is.
Ref<PAVORecordSet> PAVODatabase::tables() {
    std::optional<Ref<NSString>> schema = defaultSchema();
    if (!schema) mustOverride("The tables method MUST be overridden by its subclass.");
    return tablesWithSchema(*schema);
}
Ref<PAVORecordSet> PAVODatabase::tablesWithSchema(NSString *) {
    mustOverride("The select tablesWithSchema MUST be overridden by its subclass.");
}
// Here a missing default schema is no error: it is flattened to null, and the override of the
// longer form has to accept a null schema.
Ref<PAVORecordSet> PAVODatabase::columnsForTable_extended(NSString *table, BOOL extended) {
    return columnsForTable_schema_extended(table, defaultSchema().value_or(nullptr), extended);
}
Ref<PAVORecordSet> PAVODatabase::columnsForTable_schema_extended(NSString *, NSString *, BOOL) {
    mustOverride("The columnsForTable method MUST be overridden by its subclass.");
}
// Falls back to a null schema in the same way as columnsForTable_extended.
Ref<PAVORecordSet> PAVODatabase::columnsDescriptionForTable(NSString *table) {
    return columnsDescriptionForTable_schema(table, defaultSchema().value_or(nullptr));
}
Ref<PAVORecordSet> PAVODatabase::columnsDescriptionForTable_schema(NSString *, NSString *) {
    mustOverride("The columnsDescriptionForTable method MUST be overridden by its subclass.");
}
void *PAVODatabase::internalDB() {
    mustOverride("The internalDB method MUST be overridden by its subclass.");
}

// Hands back the same string without changing a character. A connector whose engine needs escaping
// has to override it.
Ref<NSString> PAVODatabase::escape(NSString *text) {
    return Ref<NSString>(text);
}

// Splits a table name at its dots and quotes each part through quoteIdentifier. For main.t the
// first pass finds the dot at 4 and quotes main, the second starts at 5 and quotes t, giving
// "main"."t". A name that itself contains a dot cannot be expressed here.
Ref<NSString> PAVODatabase::quoteName(NSString *name) {
    if (!name) return nullptr;
    const std::string &raw = name->utf8();
    std::string out;
    size_t from = 0;
    // "main.t" is the table t of the schema main: each part is quoted alone.
    while (true) {
        const size_t dot = raw.find('.', from);
        const std::string part = raw.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        // Rejects an empty name, a leading or trailing dot and two dots in a row. With a trailing
        // dot, from equals the length of the text, for which substr still gives an empty string
        // rather than throwing.
        if (part.empty()) return nullptr;
        Ref<NSString> quoted = quoteIdentifier(NSString::fromUTF8(part).get());
        if (!quoted) return nullptr;
        // from is 0 only for the first part, because an empty first part has already been turned
        // away, so it doubles as the test for whether a separating dot is due.
        out += (from ? "." : "") + quoted->utf8();
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    return NSString::fromUTF8(out);
}

// Quotes one identifier in the standard SQL way, doubling each quote inside it: a"b becomes
// "a""b". Dots are left alone, so a.b stays one identifier, unlike in quoteName. Null gives null,
// and an empty name gives a pair of quotes.
Ref<NSString> PAVODatabase::quoteIdentifier(NSString *name) {
    if (!name) return nullptr;
    const std::string &raw = name->utf8();
    // A NUL would end the text early wherever the statement is handled as a C string, so such a
    // name is refused; the statement builders then return null as well.
    if (raw.find('\0') != std::string::npos) return nullptr;
    std::string out = "\"";
    for (char c : raw) {
        out += c;
        if (c == '"') out += '"';
    }
    return NSString::fromUTF8(out + "\"");
}

// The base has no table definition to offer and answers null for every table.
Ref<NSString> PAVODatabase::sqlForTable(NSString *) {
    return nullptr;
}

// NO tells the caller that nothing was bound.
BOOL PAVODatabase::bindToSQL_to(NSString *, PAVODatabaseRecord *) {
    return NO;
}

// ---- statement texts ----

Ref<NSString> PAVODatabase::insertStatement(PAVODatabaseRecord *record, NSString *table,
                                            const std::function<std::string(size_t)> &placeholder) {
    // Builds the text with placeholders in place of values; the values themselves never enter it.
    // A table t with fields id and name and a placeholder function that returns ? gives INSERT
    // INTO "t" ("id","name") VALUES (?,?); and the result is null when the record is missing or a
    // name cannot be quoted.
    Ref<NSString> quotedTable = quoteName(table);
    if (!record || !quotedTable) return nullptr;
    std::string names, values;
    Ref<NSArray> fieldNames = record->names();
    // The loop runs to record->count() but indexes the names array, so the two must agree in
    // length.
    for (NSUInteger i = 0; i < record->count(); i++) {
        // Field names go to quoteIdentifier and not quoteName: a dot in a column name is part of
        // the name, while in a table name it separates the schema.
        Ref<NSString> name = quoteIdentifier(pavo::objc::cast<NSString>(fieldNames->objectAtIndex(i)));
        if (!name) return nullptr;
        names += (i ? "," : "") + name->utf8();
        // Placeholders are numbered from 1, so a function can return a numbered form such as $1.
        // Values have to be bound in the same order as record->names().
        values += (i ? "," : "") + placeholder(i + 1);
    }
    return NSString::fromUTF8("INSERT INTO " + quotedTable->utf8() + " (" + names + ") VALUES (" + values +
                              ");");
}

Ref<NSString> PAVODatabase::updateStatement(PAVODatabaseRecord *record, NSString *table,
                                            NSString *whereClause,
                                            const std::function<std::string(size_t)> &placeholder) {
    // Works like insertStatement, with the same null results and the same numbering. One field
    // name in table t with the condition id=1 and ? as placeholder gives UPDATE "t" SET "name"=?
    // WHERE id=1; where the placeholders of the SET list take numbers 1 to count.
    Ref<NSString> quotedTable = quoteName(table);
    if (!record || !quotedTable) return nullptr;
    std::string sets;
    Ref<NSArray> fieldNames = record->names();
    for (NSUInteger i = 0; i < record->count(); i++) {
        Ref<NSString> name = quoteIdentifier(pavo::objc::cast<NSString>(fieldNames->objectAtIndex(i)));
        if (!name) return nullptr;
        sets += (i ? ", " : "") + name->utf8() + "=" + placeholder(i + 1);
    }
    // The condition is SQL the script wrote, as a query's text is.
    return NSString::fromUTF8("UPDATE " + quotedTable->utf8() + " SET " + sets + " WHERE " +
                              (whereClause ? whereClause->utf8() : std::string()) + ";");
}

// ---- announcements and events ----

void PAVODatabase::announce(std::initializer_list<const char *> keys) {
    // The keys are copied into strings because the array behind an initializer_list ends with the
    // caller's expression, while the notices may go out later.
    std::vector<std::string> names(keys.begin(), keys.end());
    auto tell = [names](PAVODatabase *self) {
        for (const std::string &k : names)
            self->willChange(k);
        // The didChange calls run in reverse so that the pairs nest: the key opened last is closed
        // first.
        for (auto k = names.rbegin(); k != names.rend(); ++k)
            self->didChange(*k);
    };
    // On the main thread observers are told before this returns. From another thread the notices
    // are queued, so the caller must not count on observers having reacted yet.
    if (pavo::dispatch::isMainThread()) {
        tell(this);
        return;
    }
    // A weak reference, so a pending notice does not prolong the connector's life; if it is gone
    // by then, nobody is told.
    Weak<PAVODatabase> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, tell]() {
        if (Ref<PAVODatabase> self = weak.lock()) tell(self);
    });
}

void PAVODatabase::announceErrorState() {
    // The three keys describe one error state, so they are announced together and an observer of
    // one of them does not miss a change in the others.
    announce({"isError", "errorCode", "errorMessage"});
}

void PAVODatabase::setCounts(uint64_t affectedRows, uint64_t lastInsertedRowID) {
    // Both counts are stored before the announcement, so an observer who is told of the change
    // reads the new pair.
    affectedRows_ = affectedRows;
    lastInsertedRowID_ = lastInsertedRowID;
    announce({"affectedRows", "lastInsertedRowID"});
}

void PAVODatabase::queueConnectionEvent() {
    // The attempt's own result names the event: a close in the same turn
    // must not turn it into a second "DidDisconnect".
    const char *name = isConnected() ? "DidConnect" : "DidDisconnect";
    Weak<PAVODatabase> weak(this);
    // The block holds the counter itself, not just the connector, so the count can still be
    // lowered after the connector has been released.
    std::shared_ptr<std::atomic<int>> queued = queuedConnectEvents_;
    // Raised before the block is queued. From this moment fireDisconnect sees that a connection
    // event is pending and lines up behind it.
    queued->fetch_add(1);
    dispatch_async(dispatch_get_main_queue(), [weak, name, queued]() {
        // Lowered before the event fires, so a handler that closes the connector straight away
        // does not find its own event still counted, and the disconnect can be delivered inline.
        queued->fetch_sub(1);
        if (Ref<PAVODatabase> self = weak.lock())
            runtime_fire_event(self->runtimeInstance(), self, name, nullptr, 0);
    });
}

void PAVODatabase::fireDisconnect() {
    // Fires at once only if no connection event is waiting. Take a connect and a close in one turn
    // of the main thread: the count is 1 at the close, so the disconnect is queued and the main
    // queue, being first in first out, delivers it after the connection event.
    if (pavo::dispatch::isMainThread() && queuedConnectEvents_->load() == 0) {
        // The handler may drop the last outside reference to the connector; this one keeps it
        // alive until the call is over.
        Ref<PAVODatabase> keep(this);
        runtime_fire_event(runtimeInstance(), this, "DidDisconnect", nullptr, 0);
        return;
    }
    Weak<PAVODatabase> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak]() {
        if (Ref<PAVODatabase> self = weak.lock())
            runtime_fire_event(self->runtimeInstance(), self, "DidDisconnect", nullptr, 0);
    });
}

// ---- the three forms ----

BOOL PAVODatabase::asyncBool(std::function<BOOL(PAVODatabase *)> primitive, bool connectRule,
                             PAVODatabaseCompletion success, PAVODatabaseCompletion failure) {
    // Queues the primitive and reports through exactly one of the two completions at most. A
    // pending operation does not own the connector: if it is released before its turn, neither the
    // primitive nor a completion runs.
    Weak<PAVODatabase> weak(this);
    dispatch_async(queue_, [weak, primitive = std::move(primitive), connectRule, success = std::move(success),
                            failure = std::move(failure)]() {
        Ref<PAVODatabase> self = weak.lock();
        if (!self) return;
        BOOL result = primitive(self);
        // For a connect the resulting state decides. For other operations both signs must agree:
        // an execute that returned YES but left errorCode() at 5 goes to failure.
        bool ok = connectRule ? self->isConnected() : (result && self->errorCode() == 0);
        const PAVODatabaseCompletion &block = ok ? success : failure;
        // An outcome without a completion is dropped silently. The block holds self strongly, so
        // the connector survives until the completion has received it.
        if (block) dispatch_async(dispatch_get_main_queue(), [block, self]() { block(self); });
    });
    // The outcome is not known yet, so this NO says nothing about success.
    return NO;
}

Ref<PAVORecordSet> PAVODatabase::asyncRecordSet(std::function<Ref<PAVORecordSet>(PAVODatabase *)> primitive,
                                                bool runOnce, PAVODatabaseCompletion success,
                                                PAVODatabaseCompletion failure) {
    Weak<PAVODatabase> weak(this);
    dispatch_async(queue_, [weak, primitive = std::move(primitive), runOnce, success = std::move(success),
                            failure = std::move(failure)]() {
        Ref<PAVODatabase> self = weak.lock();
        if (!self) return;
        // Success is judged by the record set alone; errorCode() is not consulted here, unlike in
        // asyncBool.
        Ref<PAVORecordSet> set = primitive(self);
        // The flag is set on the queue, before the set is handed over, so the completion never
        // sees the set without it.
        if (set && runOnce) set->setRunOnceFlag();
        // The two completions receive different objects: success gets the record set, failure gets
        // the connector, from which the error can be read.
        if (set && success)
            dispatch_async(dispatch_get_main_queue(), [success, set]() { success(set); });
        else if (!set && failure)
            dispatch_async(dispatch_get_main_queue(), [failure, self]() { failure(self); });
    });
    // Null here means that the work has been queued, not that it failed.
    return nullptr;
}

// Blocks the caller until the primitive has run behind everything already queued. It must not be
// called from work running on this connector's queue: dispatch_sync onto the serial queue one is
// already on waits for itself forever.
BOOL PAVODatabase::syncBool(const std::function<BOOL(PAVODatabase *)> &primitive) {
    Ref<PAVODatabase> keep(this);
    BOOL result = NO;
    // Capturing result and the primitive by reference is sound because dispatch_sync returns only
    // after the block has finished.
    dispatch_sync(queue_, [&]() { result = primitive(this); });
    return result;
}

Ref<PAVORecordSet>
PAVODatabase::syncRecordSet(const std::function<Ref<PAVORecordSet>(PAVODatabase *)> &primitive) {
    // Holds the connector for the whole wait, as in syncBool, in case its other owners let go
    // meanwhile.
    Ref<PAVODatabase> keep(this);
    Ref<PAVORecordSet> result;
    dispatch_sync(queue_, [&]() { result = primitive(this); });
    return result;
}

BOOL PAVODatabase::closureBool(std::function<BOOL(PAVODatabase *)> primitive, bool connectRule,
                               brindle_closure_t *success, brindle_closure_t *failure) {
    // Both closures are called with the connector as their one argument, hence NO for the sender.
    PAVODatabaseCompletion s = buildCompletionFromClosure_addSender(success, NO);
    PAVODatabaseCompletion f = buildCompletionFromClosure_addSender(failure, NO);
    // Without a usable completion the call turns synchronous and returns the real result; with at
    // least one it is asynchronous and returns NO. A closure that was passed still counts as
    // absent if the connector has no runtime instance with a machine.
    if (!s && !f) return syncBool(primitive);
    return asyncBool(std::move(primitive), connectRule, std::move(s), std::move(f));
}

Ref<PAVORecordSet> PAVODatabase::closureRecordSet(std::function<Ref<PAVORecordSet>(PAVODatabase *)> primitive,
                                                  bool runOnce, brindle_closure_t *success,
                                                  brindle_closure_t *failure) {
    // The success closure gets two arguments, the sender and then the record set, while the
    // failure closure gets the connector alone.
    PAVODatabaseCompletion s = buildCompletionFromClosure_addSender(success, YES);
    PAVODatabaseCompletion f = buildCompletionFromClosure_addSender(failure, NO);
    // In this synchronous case runOnce is not used, so the flag is left to the asynchronous path.
    if (!s && !f) return syncRecordSet(primitive);
    return asyncRecordSet(std::move(primitive), runOnce, std::move(s), std::move(f));
}

BOOL PAVODatabase::connect_onFailure(PAVODatabaseCompletion success, PAVODatabaseCompletion failure) {
    // The true argument selects the connect rule, by which isConnected() and not the return value
    // names the completion.
    return asyncBool([](PAVODatabase *db) { return db->connect(); }, true, std::move(success),
                     std::move(failure));
}

BOOL PAVODatabase::execute_onSuccess_onFailure(NSString *sql, PAVODatabaseCompletion success,
                                               PAVODatabaseCompletion failure) {
    // The operation runs after this method has returned, so the argument is held by a strong
    // reference in the lambda; the raw pointer might be gone by then. The other completion and
    // closure forms hold their object arguments in the same way.
    Ref<NSString> s(sql);
    return asyncBool([s](PAVODatabase *db) { return db->execute(s); }, false, std::move(success),
                     std::move(failure));
}

BOOL PAVODatabase::addRecord_toTable_onSuccess_onFailure(PAVODatabaseRecord *record, NSString *table,
                                                         PAVODatabaseCompletion success,
                                                         PAVODatabaseCompletion failure) {
    // Only the reference is taken, not a copy of the contents: a change made to the record before
    // its turn on the queue is what gets written.
    Ref<PAVODatabaseRecord> r(record);
    Ref<NSString> t(table);
    return asyncBool([r, t](PAVODatabase *db) { return db->addRecord_toTable(r, t); }, false,
                     std::move(success), std::move(failure));
}

BOOL PAVODatabase::updateRecord_inTable_whereClause_onSuccess_onFailure(PAVODatabaseRecord *record,
                                                                        NSString *table,
                                                                        NSString *whereClause,
                                                                        PAVODatabaseCompletion success,
                                                                        PAVODatabaseCompletion failure) {
    Ref<PAVODatabaseRecord> r(record);
    Ref<NSString> t(table), w(whereClause);
    return asyncBool([r, t, w](PAVODatabase *db) { return db->updateRecord_inTable_whereClause(r, t, w); },
                     false, std::move(success), std::move(failure));
}

Ref<PAVORecordSet> PAVODatabase::select_onSuccess_onFailure(NSString *sql, PAVODatabaseCompletion success,
                                                            PAVODatabaseCompletion failure) {
    Ref<NSString> s(sql);
    // Of the completion forms that yield record sets, this is the one that asks for the run-once
    // flag; the schema, table and column lists pass false.
    return asyncRecordSet([s](PAVODatabase *db) { return db->select(s); }, true, std::move(success),
                          std::move(failure));
}

Ref<PAVORecordSet> PAVODatabase::schemas_onFailure(PAVODatabaseCompletion success,
                                                   PAVODatabaseCompletion failure) {
    return asyncRecordSet([](PAVODatabase *db) { return db->schemas(); }, false, std::move(success),
                          std::move(failure));
}

Ref<PAVORecordSet> PAVODatabase::tables_onFailure(PAVODatabaseCompletion success,
                                                  PAVODatabaseCompletion failure) {
    // Calls the connector's own tables(), so the default schema is looked up when the operation
    // runs, not when it is queued.
    return asyncRecordSet([](PAVODatabase *db) { return db->tables(); }, false, std::move(success),
                          std::move(failure));
}

Ref<PAVORecordSet> PAVODatabase::tablesWithSchema_onSuccess_onFailure(NSString *schema,
                                                                      PAVODatabaseCompletion success,
                                                                      PAVODatabaseCompletion failure) {
    Ref<NSString> s(schema);
    return asyncRecordSet([s](PAVODatabase *db) { return db->tablesWithSchema(s); }, false,
                          std::move(success), std::move(failure));
}

Ref<PAVORecordSet> PAVODatabase::columnsForTable_extended_onSuccess_onFailure(
    NSString *table, BOOL extended, PAVODatabaseCompletion success, PAVODatabaseCompletion failure) {
    Ref<NSString> t(table);
    return asyncRecordSet(
        [t, extended](PAVODatabase *db) { return db->columnsForTable_extended(t, extended); }, false,
        std::move(success), std::move(failure));
}

Ref<PAVORecordSet> PAVODatabase::columnsForTable_schema_extended_onSuccess_onFailure(
    NSString *table, NSString *schema, BOOL extended, PAVODatabaseCompletion success,
    PAVODatabaseCompletion failure) {
    Ref<NSString> t(table), s(schema);
    return asyncRecordSet(
        [t, s, extended](PAVODatabase *db) { return db->columnsForTable_schema_extended(t, s, extended); },
        false, std::move(success), std::move(failure));
}

BOOL PAVODatabase::connectSync() {
    return syncBool([](PAVODatabase *db) { return db->connect(); });
}

BOOL PAVODatabase::executeSync(NSString *sql) {
    // Raw pointers are enough in the Sync forms: the caller is blocked until the primitive
    // returns, so its arguments outlive the lambda.
    return syncBool([sql](PAVODatabase *db) { return db->execute(sql); });
}

BOOL PAVODatabase::addSyncRecord_toTable(PAVODatabaseRecord *record, NSString *table) {
    return syncBool([record, table](PAVODatabase *db) { return db->addRecord_toTable(record, table); });
}

BOOL PAVODatabase::updateSyncRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                                        NSString *whereClause) {
    return syncBool([record, table, whereClause](PAVODatabase *db) {
        return db->updateRecord_inTable_whereClause(record, table, whereClause);
    });
}

Ref<PAVORecordSet> PAVODatabase::selectSync(NSString *sql) {
    return syncRecordSet([sql](PAVODatabase *db) { return db->select(sql); });
}

Ref<PAVORecordSet> PAVODatabase::schemasSync() {
    return syncRecordSet([](PAVODatabase *db) { return db->schemas(); });
}

Ref<PAVORecordSet> PAVODatabase::tablesSync() {
    return syncRecordSet([](PAVODatabase *db) { return db->tables(); });
}

Ref<PAVORecordSet> PAVODatabase::tablesSyncWithSchema(NSString *schema) {
    return syncRecordSet([schema](PAVODatabase *db) { return db->tablesWithSchema(schema); });
}

Ref<PAVORecordSet> PAVODatabase::columnsSyncForTable_extended(NSString *table, BOOL extended) {
    return syncRecordSet(
        [table, extended](PAVODatabase *db) { return db->columnsForTable_extended(table, extended); });
}

Ref<PAVORecordSet> PAVODatabase::columnsSyncForTable_schema_extended(NSString *table, NSString *schema,
                                                                     BOOL extended) {
    return syncRecordSet([table, schema, extended](PAVODatabase *db) {
        return db->columnsForTable_schema_extended(table, schema, extended);
    });
}

BOOL PAVODatabase::connect_onFailureClosure(brindle_closure_t *success, brindle_closure_t *failure) {
    // With neither closure usable this behaves as connectSync; otherwise the connect rule picks
    // the closure.
    return closureBool([](PAVODatabase *db) { return db->connect(); }, true, success, failure);
}

BOOL PAVODatabase::execute_onSuccessClosure_onFailureClosure(NSString *sql, brindle_closure_t *success,
                                                             brindle_closure_t *failure) {
    // Held strongly because the call may become asynchronous, which closureBool decides only after
    // the lambda has been made.
    Ref<NSString> s(sql);
    return closureBool([s](PAVODatabase *db) { return db->execute(s); }, false, success, failure);
}

BOOL PAVODatabase::addRecord_toTable_onSuccessClosure_onFailureClosure(PAVODatabaseRecord *record,
                                                                       NSString *table,
                                                                       brindle_closure_t *success,
                                                                       brindle_closure_t *failure) {
    Ref<PAVODatabaseRecord> r(record);
    Ref<NSString> t(table);
    return closureBool([r, t](PAVODatabase *db) { return db->addRecord_toTable(r, t); }, false, success,
                       failure);
}

BOOL PAVODatabase::updateRecord_inTable_whereClause_onSuccessClosure_onFailureClosure(
    PAVODatabaseRecord *record, NSString *table, NSString *whereClause, brindle_closure_t *success,
    brindle_closure_t *failure) {
    Ref<PAVODatabaseRecord> r(record);
    Ref<NSString> t(table), w(whereClause);
    return closureBool([r, t, w](PAVODatabase *db) { return db->updateRecord_inTable_whereClause(r, t, w); },
                       false, success, failure);
}

Ref<PAVORecordSet> PAVODatabase::select_onSuccessClosure_onFailureClosure(NSString *sql,
                                                                          brindle_closure_t *success,
                                                                          brindle_closure_t *failure) {
    Ref<NSString> s(sql);
    // With a closure this is the asynchronous select, which marks its record set as run.
    return closureRecordSet([s](PAVODatabase *db) { return db->select(s); }, true, success, failure);
}

Ref<PAVORecordSet> PAVODatabase::schemas_onFailureClosure(brindle_closure_t *success,
                                                          brindle_closure_t *failure) {
    return closureRecordSet([](PAVODatabase *db) { return db->schemas(); }, false, success, failure);
}

Ref<PAVORecordSet> PAVODatabase::tables_onFailureClosure(brindle_closure_t *success,
                                                         brindle_closure_t *failure) {
    return closureRecordSet([](PAVODatabase *db) { return db->tables(); }, false, success, failure);
}

Ref<PAVORecordSet>
PAVODatabase::tablesWithSchema_onSuccessClosure_onFailureClosure(NSString *schema, brindle_closure_t *success,
                                                                 brindle_closure_t *failure) {
    Ref<NSString> s(schema);
    return closureRecordSet([s](PAVODatabase *db) { return db->tablesWithSchema(s); }, false, success,
                            failure);
}

Ref<PAVORecordSet> PAVODatabase::columnsForTable_extended_onSuccessClosure_onFailureClosure(
    NSString *table, BOOL extended, brindle_closure_t *success, brindle_closure_t *failure) {
    Ref<NSString> t(table);
    return closureRecordSet(
        [t, extended](PAVODatabase *db) { return db->columnsForTable_extended(t, extended); }, false, success,
        failure);
}

Ref<PAVORecordSet> PAVODatabase::columnsForTable_schema_extended_onSuccessClosure_onFailureClosure(
    NSString *table, NSString *schema, BOOL extended, brindle_closure_t *success,
    brindle_closure_t *failure) {
    // A null schema stays null in its reference and reaches the primitive as null.
    Ref<NSString> t(table), s(schema);
    return closureRecordSet(
        [t, s, extended](PAVODatabase *db) { return db->columnsForTable_schema_extended(t, s, extended); },
        false, success, failure);
}

// ---- script closures as completions ----

namespace {
// A script closure retained in its machine for one operation. Either
// completion of the operation may run it; the pair of completions lets it go
// when the last of them is destroyed, on the main thread (the machine is only
// touched there), also when the outcome it waited for never came.
class HeldScriptClosure {
  public:
    // Retains on the calling thread, so the completions have to be built on the main thread, where
    // the machine may be touched.
    HeldScriptClosure(brindle_vm *vm, brindle_closure_t *closure) : vm_(vm), closure_(closure) {
        brindle_closure_retain(vm_, closure_);
    }
    // Each holder matches one retain with one release; a copy would release the same closure
    // twice.
    HeldScriptClosure(const HeldScriptClosure &) = delete;
    HeldScriptClosure &operator=(const HeldScriptClosure &) = delete;
    ~HeldScriptClosure() {
        // Copied to locals because this object is already destroyed when a queued release runs.
        brindle_vm *vm = vm_;
        brindle_closure_t *closure = closure_;
        if (pavo::dispatch::isMainThread())
            brindle_closure_release(vm, closure);
        else
            dispatch_async(dispatch_get_main_queue(),
                           [vm, closure]() { brindle_closure_release(vm, closure); });
    }
    brindle_vm *vm() const { return vm_; }
    brindle_closure_t *closure() const { return closure_; }

  private:
    brindle_vm *vm_;             // borrowed; a torn-down machine has orphaned the closure first
    brindle_closure_t *closure_; // retained while held
};
} // namespace

PAVODatabaseCompletion PAVODatabase::buildCompletionFromClosure_addSender(brindle_closure_t *closure,
                                                                          BOOL addSender) {
    closure = bridge_closure_or_null(closure);
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // An empty completion is the signal by which closureBool and closureRecordSet recognise that
    // there is nothing to call back, so this must stay empty rather than become a function that
    // does nothing.
    if (!closure || !ri || !ri->vm() || !ri->instance()) return {};
    // Copies of the returned function share this holder, so however often it is copied on its way
    // through the queues there is one retain and one release.
    auto held = std::make_shared<HeldScriptClosure>(ri->vm(), closure);
    Weak<PAVODatabase> weak(this);
    // The holder is captured strongly but the connector weakly: a waiting completion keeps the
    // script closure, not the connector.
    return [weak, held, addSender](NSObject *object) {
        Ref<PAVODatabase> self = weak.lock();
        if (!self) return;
        // Asked for again at call time, since the connector may have been given another runtime
        // instance, or none, while the operation was running. A null vm covers the case of no
        // instance, so the test below can use ri once vm has passed.
        Ref<PAVORuntimeInstance> ri = self->runtimeInstance();
        brindle_vm *vm = ri ? ri->vm() : nullptr;
        brindle_closure_t *c = held->closure();
        // Only in the machine that gave the closure, while it runs.
        if (!vm || vm != held->vm() || !ri->instance() || brindle_vm_isaborted(vm) || c->orphaned) return;
        // Keeps the argument alive for the whole run, whatever the script lets go of in between.
        Ref<NSObject> keep(object);
        // Collection stays off while the bridged values are held in this plain C++ array, and
        // comes back on after the closure has returned.
        brindle_gc_setenabled(vm, false);
        brindle_value_t args[2];
        uint16_t n = 0;
        // Sender first, object second. Without the sender the object moves to position 0 and n is
        // 1, so the closure's parameters have to match the form it was passed to.
        if (addSender) args[n++] = brindle_value_from_object(ri->instance());
        args[n++] = bridge_objc2brindle_gcsafe(vm, object, 17);
        runtime_run_closure(ri, self, c, nullptr, args, n);
        brindle_gc_setenabled(vm, true);
    };
}
