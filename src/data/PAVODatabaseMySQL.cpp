#include "data/PAVODatabaseMySQL.h"

#include "data/DatabaseRecordParams.h"
#include "data/MySQLRecordSet.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <mysql.h>

using pavo::data::DatabaseConnectParams;
using pavo::data::MySQLClient;

PAVO_OBJC_REGISTER(PAVODatabaseMySQL)

void PAVODatabaseMySQL::registerClass(pavo::objc::ClassBuilder<PAVODatabaseMySQL> &b) {
    b.classMethod("native2PAVODatabaseType:", &PAVODatabaseMySQL::native2PAVODatabaseType)
        .classMethod("mySQLTypeName:", &PAVODatabaseMySQL::mySQLTypeName)
        .classMethod("mySQLTypeLen:", &PAVODatabaseMySQL::mySQLTypeLen)
        .method("columnsDescriptionForTable:", &PAVODatabaseMySQL::columnsDescriptionForTable)
        .method("columnsDescriptionForTable:schema:", &PAVODatabaseMySQL::columnsDescriptionForTable_schema)
        .exposed("", {{"columnsDescriptionForTable:", "columnsDescriptionForTable", {}},
                      {"columnsDescriptionForTable:schema:", "columnsDescriptionForTableInSchema", {}}});
}

PAVODatabaseMySQL::~PAVODatabaseMySQL() {
    closeConnection(false);
}

// ---- class operations ----

int32_t PAVODatabaseMySQL::native2PAVODatabaseType(uint32_t fieldType) {
    // Without the field's flags a blob type counts as data, a string type as text.
    return MySQLClient::columnType(fieldType, BINARY_FLAG, 0);
}

namespace {
// The type text cut at every "(", "," and ")".
std::vector<std::string> typePieces(const std::string &text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == '(' || c == ',' || c == ')') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}
} // namespace

Ref<NSString> PAVODatabaseMySQL::mySQLTypeName(NSString *type) {
    if (!type) return nullptr;
    std::vector<std::string> pieces = typePieces(type->utf8());
    return pieces.empty() ? Ref<NSString>(type) : NSString::fromUTF8(pieces[0]);
}

Ref<NSNumber> PAVODatabaseMySQL::mySQLTypeLen(NSString *type) {
    std::vector<std::string> pieces = typePieces(type ? type->utf8() : std::string());
    return NSNumber::numberWithLongLong(pieces.size() > 1 ? std::atoll(pieces[1].c_str()) : 0);
}

// ---- answers ----

Ref<NSString> PAVODatabaseMySQL::errorMessage() const {
    if (!connectedFlag_) return "Database not connected."_ns;
    std::lock_guard guard(messageLock_);
    return message_ ? message_ : ""_ns;
}

void *PAVODatabaseMySQL::internalDB() {
    auto work = workLock();
    return client_.handle();
}

Ref<NSString> PAVODatabaseMySQL::escape(NSString *text) {
    if (!text) return nullptr;
    auto work = workLock();
    if (!client_.handle()) return nullptr;
    std::string escaped = client_.escapeString(text->utf8());
    return escaped.empty() ? nullptr : NSString::fromUTF8(escaped);
}

Ref<NSString> PAVODatabaseMySQL::quoteIdentifier(NSString *name) {
    if (!name) return nullptr;
    std::string quoted = MySQLClient::quoteIdentifier(name->utf8());
    return quoted.empty() ? nullptr : NSString::fromUTF8(quoted);
}

void PAVODatabaseMySQL::noteOutcome(bool ok) {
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

BOOL PAVODatabaseMySQL::connect() {
    Ref<PAVODatabaseMySQL> keep(this);
    auto work = workLock();
    if (connectedFlag_) {
        if (!didConnectEventSent_ && runtimeInstance()) {
            didConnectEventSent_ = true;
            queueConnectionEvent();
        }
        return YES;
    }
    if (port() == 0) setPort(MySQLClient::kDefaultPort);
    DatabaseConnectParams p;
    auto text = [](const Ref<NSString> &s) { return s ? s->utf8() : std::string(); };
    p.host = text(hostname());
    if (port() > 65535) setPort(0);
    p.port = uint16_t(port());
    p.user = text(username());
    p.password = text(password());
    p.database = text(database());
    p.encryption = encryption() != 0;
    p.compress = true;
    bool ok = client_.connect(p);
    setErrorCode(ok ? 0 : client_.lastError().code);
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

void PAVODatabaseMySQL::closeConnection(bool event) {
    if (!connectedFlag_) {
        auto work = workLock();
        client_.close();
        return;
    }
    connectedFlag_ = false;
    setConnectedFlag(NO);
    client_.cancel();
    if (event) {
        // The handle closes behind the work already queued, which still runs on it.
        Weak<PAVODatabaseMySQL> weak(this);
        dispatch_async(dispatchQueue(), [weak]() {
            if (Ref<PAVODatabaseMySQL> self = weak.lock()) {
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

void PAVODatabaseMySQL::close() {
    Ref<PAVODatabaseMySQL> keep(this);
    closeConnection(true);
}

// ---- statements ----

BOOL PAVODatabaseMySQL::execute(NSString *sql) {
    Ref<PAVODatabaseMySQL> keep(this);
    auto work = workLock();
    if (!connectedFlag_ || !sql) return NO;
    pavo::data::DatabaseExecResult counts;
    bool ok = client_.execute(sql->utf8(), &counts);
    if (ok) setCounts(counts.affectedRows, counts.lastInsertedRowID);
    noteOutcome(ok);
    return ok;
}

Ref<PAVORecordSet> PAVODatabaseMySQL::runQuery(const std::string &sql) {
    Ref<PAVORecordSet> set =
        MySQLRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(this, NSString::fromUTF8(sql), YES);
    return set && set->performQuery() ? Ref<PAVORecordSet>(set) : nullptr;
}

Ref<PAVORecordSet> PAVODatabaseMySQL::select(NSString *sql) {
    if (!connectedFlag_ || !sql) return nullptr;
    return runQuery(sql->utf8());
}

BOOL PAVODatabaseMySQL::addRecord_toTable(PAVODatabaseRecord *record, NSString *table) {
    if (!connectedFlag_) return NO;
    Ref<NSString> sql = insertStatement(record, table, [](size_t) { return std::string("?"); });
    if (!sql) {
        setErrorCode(1103 /* ER_WRONG_TABLE_NAME */);
        announceErrorState();
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVODatabaseMySQL::updateRecord_inTable_whereClause(PAVODatabaseRecord *record, NSString *table,
                                                         NSString *whereClause) {
    if (!connectedFlag_) return NO;
    Ref<NSString> sql = updateStatement(record, table, whereClause, [](size_t) { return std::string("?"); });
    if (!sql) {
        setErrorCode(1103 /* ER_WRONG_TABLE_NAME */);
        announceErrorState();
        return NO;
    }
    return bindToSQL_to(sql, record);
}

BOOL PAVODatabaseMySQL::bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) {
    Ref<PAVODatabaseMySQL> keep(this);
    auto work = workLock();
    if (!connectedFlag_ || !sql) return NO;
    std::vector<pavo::data::DatabaseParam> params = pavo::data::paramsOfRecord(record);
    pavo::data::DatabaseExecResult counts;
    bool ok = client_.executeParams(sql->utf8(), params, &counts);
    if (ok) setCounts(counts.affectedRows, counts.lastInsertedRowID);
    noteOutcome(ok);
    return ok;
}

// ---- schema questions ----

std::string PAVODatabaseMySQL::literal(NSString *text) {
    auto work = workLock();
    if (!client_.handle() || !text) return {};
    return "'" + client_.escapeString(text->utf8()) + "'";
}

namespace {
// Schema queries keep to the statement buffer of 1023 bytes.
bool fits(const std::string &sql) {
    return !sql.empty() && sql.size() <= 1023;
}
} // namespace

Ref<PAVORecordSet> PAVODatabaseMySQL::schemas() {
    if (!connectedFlag_) return nullptr;
    Ref<NSString> db = database();
    return runQuery(
        db && !db->utf8().empty()
            ? "SELECT table_schema FROM INFORMATION_SCHEMA.TABLES WHERE (table_schema <> 'sys' AND "
              "table_schema <> 'mysql' AND table_schema NOT LIKE '%_schema') GROUP BY table_schema;"
            : "SHOW SCHEMAS;");
}

Ref<PAVORecordSet> PAVODatabaseMySQL::tablesWithSchema(NSString *schema) {
    if (!connectedFlag_) return nullptr;
    if (!schema)
        return runQuery("SELECT table_name FROM information_schema.tables where table_schema <> "
                        "'information_schema';");
    std::string sql =
        "SELECT table_name FROM information_schema.tables WHERE table_schema = " + literal(schema) + ";";
    return fits(sql) ? runQuery(sql) : nullptr;
}

Ref<PAVORecordSet> PAVODatabaseMySQL::columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                                      BOOL extended) {
    if (extended) return columnsDescriptionForTable_schema(table, schema);
    if (!connectedFlag_ || !table) return nullptr;
    std::string sql =
        "SELECT column_name FROM information_schema.columns WHERE table_name = " + literal(table);
    if (schema) sql += " AND table_schema = " + literal(schema);
    sql += ";";
    return fits(sql) ? runQuery(sql) : nullptr;
}

Ref<PAVORecordSet> PAVODatabaseMySQL::columnsDescriptionForTable_schema(NSString *table, NSString *schema) {
    if (!connectedFlag_ || !table) return nullptr;
    std::string sql = "SELECT column_name, data_type, character_maximum_length, column_key, is_nullable FROM "
                      "information_schema.columns WHERE table_name = " +
                      literal(table);
    if (schema) sql += " AND table_schema = " + literal(schema);
    sql += ";";
    return fits(sql) ? runQuery(sql) : nullptr;
}
