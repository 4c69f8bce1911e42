/*
 * Answers catalogue questions for a PostgreSQL connection and supplies the connection parameters,
 * record sets and quoting that the server base class needs. Names from the caller become quoted
 * literals before a query is put together; an empty literal ends the call with nil, so no
 * incomplete statement reaches runQuery. Where no schema is given, the table and column queries
 * use "public". Bound statements run through the base class once the number of values has been
 * checked.
 */
#include "data/PAVODatabasePostgreSQL.h"

#include "data/PAVODatabaseRecord.h"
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

// Closes here because client_ is destroyed before the base destructor runs.
PAVODatabasePostgreSQL::~PAVODatabasePostgreSQL() {
    closeConnection(false);
}

int32_t PAVODatabasePostgreSQL::native2PAVODatabaseType(uint32_t oid) {
    return PostgreSQLClient::columnType(oid);
}

// ---- answers ----

Ref<NSString> PAVODatabasePostgreSQL::escape(NSString *text) {
    if (!text) return nullptr;
    auto work = workLock();
    // The call names PAVODatabase explicitly because quoteIdentifier in this class forwards to
    // escape; an unqualified call would recurse without end when there is no handle.
    if (!client_.handle()) return PAVODatabase::quoteIdentifier(text);
    std::string quoted = client_.quoteIdentifier(text->utf8());
    return quoted.empty() ? nullptr : NSString::fromUTF8(quoted);
}

// ---- connecting ----

DatabaseConnectParams PAVODatabasePostgreSQL::connectParams() {
    // A port out of range is treated like an unset one: 70000 and 0 both become the default port,
    // stored before the base class builds its parameters.
    if (port() == 0 || port() > 65535) setPort(PostgreSQLClient::kDefaultPort);
    return PAVOServerDatabase::connectParams();
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::makeRecordSet() {
    return PostgreSQLRecordSet::alloc();
}

// ---- statements ----

BOOL PAVODatabasePostgreSQL::bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) {
    // Checked before the base class sees the statement, so a record that is too long sends
    // nothing. A nil record goes on to the base class.
    if (record && record->count() > PostgreSQLClient::kMaxParams) return NO;
    return PAVOServerDatabase::bindToSQL_to(sql, record);
}

// ---- catalogue questions ----

std::string PAVODatabasePostgreSQL::literal(NSString *text) {
    auto work = workLock();
    // The client's result already carries its quotes, so the queries add none. Nil text gives "",
    // which the callers take as a refusal.
    return text ? client_.quoteLiteral(text->utf8()) : std::string();
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::schemas() {
    if (!isConnected()) return nullptr;
    return runQuery(
        "SELECT schema_name FROM information_schema.schemata \tWHERE schema_name not like 'pg%' AND "
        "schema_name <> 'information_schema' \tORDER BY schema_name");
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::tablesWithSchema(NSString *schema) {
    if (!isConnected()) return nullptr;
    std::string s = literal(schema ? schema : "public"_ns.get());
    if (s.empty()) return nullptr;
    return runQuery("SELECT table_name FROM information_schema.tables WHERE table_schema = " + s +
                    " ORDER BY table_name");
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                                           BOOL extended) {
    if (extended) return columnsDescriptionForTable_schema(table, schema);
    if (!isConnected()) return nullptr;
    // A nil table needs no test of its own: its literal is empty and the next line returns.
    std::string t = literal(table), s = literal(schema ? schema : "public"_ns.get());
    if (t.empty() || s.empty()) return nullptr;
    return runQuery("SELECT column_name FROM information_schema.columns WHERE table_name = " + t +
                    " AND table_schema = " + s);
}

Ref<PAVORecordSet> PAVODatabasePostgreSQL::columnsDescriptionForTable_schema(NSString *table,
                                                                             NSString *schema) {
    if (!isConnected()) return nullptr;
    std::string t = literal(table), s = literal(schema ? schema : "public"_ns.get());
    if (t.empty() || s.empty()) return nullptr;
    // The LEFT JOINs keep columns that have no index, description or default, and COALESCE turns a
    // missing index into false. System columns (attnum below 1) and dropped columns are left out.
    // The table must also be visible through the search path, so naming its schema is not enough
    // by itself. The length is the storage size, 4 for an integer and -1 for a type of variable
    // length. Rows are sorted by column name, not by position in the table.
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
