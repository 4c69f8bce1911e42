// The connector for MySQL-protocol servers, over MySQLClient. Values always
// travel as bound parameters of prepared statements ("?"); table and column
// names are quoted as identifiers (backticks), and the literals of the
// schema queries are escaped for the connection (`escape:`).
//
// One client connection serves the connector's queue and the main thread's
// direct calls: every statement runs under the connector's work lock, so
// the two never use the handle at once. `close` asks a running statement to
// stop (the server's KILL QUERY) and closes the handle on the queue, behind
// the work queued before it.
#pragma once

#include "data/MySQLClient.h"
#include "data/PAVOServerDatabase.h"

class PAVODatabaseMySQL : public PAVOServerDatabase {
    PAVO_OBJC_CLASS(PAVODatabaseMySQL, PAVODatabase)
  public:
    PAVODatabaseMySQL() : PAVOServerDatabase(client_) {}
    ~PAVODatabaseMySQL() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabaseMySQL> &b);

    // The client library's field type code as a column type (blob types count as data).
    static int32_t native2PAVODatabaseType(uint32_t fieldType);
    // "varchar(255)" → "varchar"; nil for nil.
    static Ref<NSString> mySQLTypeName(NSString *type);
    // "varchar(255)" → 255, "decimal(10,2)" → 10, "int" → 0.
    static Ref<NSNumber> mySQLTypeLen(NSString *type);

    Ref<NSString> identifier() const override { return "MySQL"_ns; }
    // The text escaped for a string literal of this connection (the caller
    // writes the quotes); nil without a connection or for an empty result.
    // It is for values inside quotes only, never for a name.
    Ref<NSString> escape(NSString *text) override;
    // Backticks doubled, the whole in backticks; nil for a name holding NUL.
    Ref<NSString> quoteIdentifier(NSString *name) override;

    Ref<PAVORecordSet> schemas() override;
    Ref<PAVORecordSet> tablesWithSchema(NSString *schema) override;
    Ref<PAVORecordSet> columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                       BOOL extended) override;
    Ref<PAVORecordSet> columnsDescriptionForTable_schema(NSString *table, NSString *schema) override;
    std::optional<Ref<NSString>> defaultSchema() const override { return Ref<NSString>(); }

    pavo::data::MySQLClient &client() { return client_; }

  protected:
    pavo::data::DatabaseConnectParams connectParams() override;
    Ref<PAVORecordSet> makeRecordSet() override;
    std::string placeholder(size_t) const override { return "?"; }
    int64_t badTableCode() const override { return 1103; /* ER_WRONG_TABLE_NAME */ }

  private:
    // "'<escaped>'", or "" without a connection.
    std::string literal(NSString *text);

    pavo::data::MySQLClient client_;
};
