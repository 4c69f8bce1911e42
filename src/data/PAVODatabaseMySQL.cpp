/*
 * Composes MySQL catalogue queries as text for the inherited runQuery, and supplies what the
 * server base class needs for this server: connection parameters, the record set class, escaping
 * and quoting. Caller text enters a query through literal, which needs the open handle and takes
 * the work lock; a statement built that way must then pass the length check or the answer is nil.
 * Column type text such as "varchar(255)" is cut up by one splitter that the name and length
 * lookups share.
 */
#include "data/PAVODatabaseMySQL.h"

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

// client_ belongs to this class and is destroyed before the base destructor runs, so the
// connection has to be closed in this body, while the client still exists.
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
    // Empty pieces are dropped: "decimal(10,2)" gives "decimal", "10" and "2", while "int" gives
    // one piece and "" gives none.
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
    // Keeps the tail after the last separator; without it "int", which has no separator, would
    // give nothing.
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}
} // namespace

Ref<NSString> PAVODatabaseMySQL::mySQLTypeName(NSString *type) {
    if (!type) return nullptr;
    std::vector<std::string> pieces = typePieces(type->utf8());
    // Text without a piece, such as "" or "()", is handed back as the object that came in.
    return pieces.empty() ? Ref<NSString>(type) : NSString::fromUTF8(pieces[0]);
}

Ref<NSNumber> PAVODatabaseMySQL::mySQLTypeLen(NSString *type) {
    std::vector<std::string> pieces = typePieces(type ? type->utf8() : std::string());
    // The second piece counts only when it starts with a number: "enum('a','b')" has the second
    // piece "'a'", which atoll reads as 0. Nil was turned into empty text above and gives 0 too.
    return NSNumber::numberWithLongLong(pieces.size() > 1 ? std::atoll(pieces[1].c_str()) : 0);
}

// ---- answers ----

Ref<NSString> PAVODatabaseMySQL::escape(NSString *text) {
    if (!text) return nullptr;
    // Held from the handle test through the escaping, so the handle tested is the one used.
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

// ---- connecting ----

DatabaseConnectParams PAVODatabaseMySQL::connectParams() {
    // The order matters: 0 becomes the default port first, and a port above 65535 becomes 0
    // afterwards, so 70000 ends as 0 and not as the default. Both are written back before the base
    // class builds its parameters.
    if (port() == 0) setPort(MySQLClient::kDefaultPort);
    if (port() > 65535) setPort(0);
    DatabaseConnectParams p = PAVOServerDatabase::connectParams();
    p.compress = true;
    return p;
}

Ref<PAVORecordSet> PAVODatabaseMySQL::makeRecordSet() {
    return MySQLRecordSet::alloc();
}

// ---- schema questions ----

std::string PAVODatabaseMySQL::literal(NSString *text) {
    auto work = workLock();
    if (!client_.handle() || !text) return {};
    // Empty text still gives a pair of quotes, so "" as the result means no connection or no text.
    // The lock ends with this call, before the caller runs its query.
    return "'" + client_.escapeString(text->utf8()) + "'";
}

namespace {
// Schema queries keep to the statement buffer of 1023 bytes.
bool fits(const std::string &sql) {
    // Counts bytes after escaping. A statement of 1024 bytes is refused whole, since a shortened
    // one could lose its closing quote.
    return !sql.empty() && sql.size() <= 1023;
}
} // namespace

Ref<PAVORecordSet> PAVODatabaseMySQL::schemas() {
    if (!isConnected()) return nullptr;
    // With a database chosen, schemas are gathered from the table list, so one without tables does
    // not appear, and GROUP BY folds the row per table into a row per schema. Otherwise the
    // server's full list is returned, system schemas included.
    Ref<NSString> db = database();
    return runQuery(
        db && !db->utf8().empty()
            ? "SELECT table_schema FROM INFORMATION_SCHEMA.TABLES WHERE (table_schema <> 'sys' AND "
              "table_schema <> 'mysql' AND table_schema NOT LIKE '%_schema') GROUP BY table_schema;"
            : "SHOW SCHEMAS;");
}

Ref<PAVORecordSet> PAVODatabaseMySQL::tablesWithSchema(NSString *schema) {
    if (!isConnected()) return nullptr;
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
    if (!isConnected() || !table) return nullptr;
    std::string sql =
        "SELECT column_name FROM information_schema.columns WHERE table_name = " + literal(table);
    // Without a schema, columns of same-named tables in different schemas come back together.
    if (schema) sql += " AND table_schema = " + literal(schema);
    sql += ";";
    return fits(sql) ? runQuery(sql) : nullptr;
}

Ref<PAVORecordSet> PAVODatabaseMySQL::columnsDescriptionForTable_schema(NSString *table, NSString *schema) {
    if (!isConnected() || !table) return nullptr;
    std::string sql = "SELECT column_name, data_type, character_maximum_length, column_key, is_nullable FROM "
                      "information_schema.columns WHERE table_name = " +
                      literal(table);
    if (schema) sql += " AND table_schema = " + literal(schema);
    sql += ";";
    return fits(sql) ? runQuery(sql) : nullptr;
}
