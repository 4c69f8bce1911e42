#include "data/PAVODatabasePostgreSQL.h"

#include "data/DatabaseRecordParams.h"
#include "data/PostgreSQLRecordSet.h"
#include "platform/objc/ClassBuilder.h"

using pavo::data::DatabaseConnectParams;
using pavo::data::PostgreSQLClient;

PAVO_OBJC_REGISTER(PAVODatabasePostgreSQL)

void PAVODatabasePostgreSQL::registerClass(pavo::objc::ClassBuilder<PAVODatabasePostgreSQL> &b) {
    b.classMethod("native2PAVODatabaseType:", &PAVODatabasePostgreSQL::native2PAVODatabaseType)
        .method("columnsDescriptionForTable:", &PAVODatabasePostgreSQL::columnsDescriptionForTable)
        .method("columnsDescriptionForTable:schema:",
                &PAVODatabasePostgreSQL::columnsDescriptionForTable_schema)
        .exposed("", {{"columnsDescriptionForTable:", "columnsDescriptionForTable", {}},
                      {"columnsDescriptionForTable:schema:", "columnsDescriptionForTableInSchema", {}}});
}

PAVODatabasePostgreSQL::~PAVODatabasePostgreSQL() {
    closeConnection(false);
}

int32_t PAVODatabasePostgreSQL::native2PAVODatabaseType(uint32_t oid) {
    return PostgreSQLClient::columnType(oid);
}

// ---- answers ----

Ref<NSString> PAVODatabasePostgreSQL::errorMessage() const {
    if (!connectedFlag_) return "Database not connected."_ns;
    std::lock_guard guard(messageLock_);
    return message_ ? message_ : ""_ns;
}

void *PAVODatabasePostgreSQL::internalDB() {
    auto work = workLock();
    return client_.handle();
}

Ref<NSString> PAVODatabasePostgreSQL::escape(NSString *text) {
    if (!text) return nullptr;
    auto work = workLock();
    if (!client_.handle()) return PAVODatabase::quoteIdentifier(text);
    std::string quoted = client_.quoteIdentifier(text->utf8());
    return quoted.empty() ? nullptr : NSString::fromUTF8(quoted);
}

void PAVODatabasePostgreSQL::noteOutcome(bool ok) {
    const pavo::data::DatabaseError &e = client_.lastError();
    setErrorCode(ok ? 0 : e.code);
    {
        std::lock_guard guard(messageLock_);
        message_ = NSString::fromUTF8(ok ? std::string() : e.message);
    }
    if (!client_.isConnected()) {
        connectedFlag_ = false;
        setConnectedFlag(NO);
    }
    announceErrorState();
}

// ---- connecting and closing ----

BOOL PAVODatabasePostgreSQL::connect() {
    Ref<PAVODatabasePostgreSQL> keep(this);
    auto work = workLock();
    if (connectedFlag_) {
        if (!didConnectEventSent_ && runtimeInstance()) {
            didConnectEventSent_ = true;
            queueConnectionEvent();
        }
        return YES;
    }
    if (port() == 0 || port() > 65535) setPort(PostgreSQLClient::kDefaultPort);
    DatabaseConnectParams p;
    auto text = [](const Ref<NSString> &s) { return s ? s->utf8() : std::string(); };
    p.host = text(hostname());
    p.port = uint16_t(port());
    p.user = text(username());
    p.password = text(password());
    p.database = text(database());
    p.encryption = encryption() != 0;
    bool ok = client_.connect(p);
    setErrorCode(ok ? 0 : PostgreSQLClient::kErrorConnect);
    {
        std::lock_guard guard(messageLock_);
        message_ = ok ? ""_ns : NSString::fromUTF8(client_.lastError().message);
    }
    connectedFlag_ = ok;
    setConnectedFlag(ok);
    announceErrorState();
    didConnectEventSent_ = runtimeInstance() != nullptr;
    queueConnectionEvent();
    return ok;
}

void PAVODatabasePostgreSQL::closeConnection(bool event) {
    if (!connectedFlag_) {
        auto work = workLock();
        client_.close();
        return;
    }
    connectedFlag_ = false;
    setConnectedFlag(NO);
    client_.cancel();
    if (event) {
        Weak<PAVODatabasePostgreSQL> weak(this);
        dispatch_async(dispatchQueue(), [weak]() {
            if (Ref<PAVODatabasePostgreSQL> self = weak.lock()) {
                auto work = self->workLock();
                self->client_.close();
            }
        });
        fireDisconnect();
    } else {
        auto work = workLock();
        client_.close();
    }
}

void PAVODatabasePostgreSQL::close() {
    Ref<PAVODatabasePostgreSQL> keep(this);
    closeConnection(true);
}

// ---- statements ----

BOOL PAVODatabasePostgreSQL::execute(NSString *sql) {
    Ref<PAVODatabasePostgreSQL> keep(this);
    auto work = workLock();
    if (!connectedFlag_ || !sql) return NO;
    pavo::data::DatabaseExecResult counts;
    bool ok = client_.execute(sql->utf8(), &counts);
    if (ok) setCounts(counts.affectedRows, counts.lastInsertedRowID);
    noteOutcome(ok);
    return ok;
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::runQuery(const std::string &sql) {
    Ref<PAVORecordSet> set =
        PostgreSQLRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(this, NSString::fromUTF8(sql), YES);
    return set && set->performQuery() ? Ref<PAVORecordSet>(set) : nullptr;
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::select(NSString *sql) {
    if (!connectedFlag_ || !sql) return nullptr;
    return runQuery(sql->utf8());
}

namespace {
std::string dollar(size_t i) {
    return "$" + std::to_string(i);
}
} // namespace

BOOL PAVODatabasePostgreSQL::addRecord_toTable(PAVODatabaseRecord *record, NSString *table) {
    if (!connectedFlag_) return NO;
    Ref<NSString> sql = insertStatement(record, table, dollar);
    if (!sql) {
        setErrorCode(7 /* PGRES_FATAL_ERROR */);
        announceErrorState();
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVODatabasePostgreSQL::updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                                              NSString *whereClause) {
    if (!connectedFlag_) return NO;
    Ref<NSString> sql = updateStatement(record, table, whereClause, dollar);
    if (!sql) {
        setErrorCode(7 /* PGRES_FATAL_ERROR */);
        announceErrorState();
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVODatabasePostgreSQL::bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) {
    Ref<PAVODatabasePostgreSQL> keep(this);
    if (record && record->count() > PostgreSQLClient::kMaxParams) return NO;
    auto work = workLock();
    if (!connectedFlag_ || !sql) return NO;
    std::vector<pavo::data::DatabaseParam> params = pavo::data::paramsOfRecord(record);
    pavo::data::DatabaseExecResult counts;
    bool ok = client_.executeParams(sql->utf8(), params, &counts);
    if (ok) setCounts(counts.affectedRows, counts.lastInsertedRowID);
    noteOutcome(ok);
    return ok;
}

// ---- catalogue questions ----

std::string PAVODatabasePostgreSQL::literal(NSString *text) {
    auto work = workLock();
    return text ? client_.quoteLiteral(text->utf8()) : std::string();
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::schemas() {
    if (!connectedFlag_) return nullptr;
    return runQuery(
        "SELECT schema_name FROM information_schema.schemata \tWHERE schema_name not like 'pg%' AND "
        "schema_name <> 'information_schema' \tORDER BY schema_name");
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::tablesWithSchema(NSString *schema) {
    if (!connectedFlag_) return nullptr;
    std::string s = literal(schema ? schema : "public"_ns.get());
    if (s.empty()) return nullptr;
    return runQuery("SELECT table_name FROM information_schema.tables WHERE table_schema = " + s +
                    " ORDER BY table_name");
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                                           BOOL extended) {
    if (extended) return columnsDescriptionForTable_schema(table, schema);
    if (!connectedFlag_) return nullptr;
    std::string t = literal(table), s = literal(schema ? schema : "public"_ns.get());
    if (t.empty() || s.empty()) return nullptr;
    return runQuery("SELECT column_name FROM information_schema.columns WHERE table_name = " + t +
                    " AND table_schema = " + s);
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::columnsDescriptionForTable_schema(NSString *table,
                                                                             NSString *schema) {
    if (!connectedFlag_) return nullptr;
    std::string t = literal(table), s = literal(schema ? schema : "public"_ns.get());
    if (t.empty() || s.empty()) return nullptr;
    return runQuery(
        "SELECT DISTINCT a.attname AS name, format_type(a.atttypid, a.atttypmod) AS type, "
        "a.attlen AS length, COALESCE(i.indisprimary, false) AS primary_key, a.attnotnull AS notnull "
        "FROM pg_attribute a JOIN pg_class c ON a.attrelid = c.oid "
        "LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indkey[0] = a.attnum "
        "LEFT JOIN pg_description d ON d.objoid = c.oid AND d.objsubid = a.attnum "
        "LEFT JOIN pg_attrdef ad ON ad.adrelid = c.oid AND ad.adnum = a.attnum "
        "JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE a.attnum > 0 AND NOT a.attisdropped AND pg_table_is_visible(c.oid) AND n.nspname = " +
        s + " AND c.relname = " + t + " ORDER BY 1");
}
