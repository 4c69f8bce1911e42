// The connector for PostgreSQL servers, over PostgreSQLClient. The
// connection is built from keywords and values, never a URI; values always
// travel as parameters ("$1", "$2", ...); table and column names are quoted
// as identifiers (`escape:`), and the literals of the catalogue queries by
// libpq's literal quoting. Results are read in single-row mode.
//
// One client connection serves the connector's queue and the main thread's
// direct calls: every statement runs under the connector's work lock.
// `close` cancels a running statement on the server and finishes the
// connection on the queue, behind the work queued before it.
#pragma once

#include "data/PAVOServerDatabase.h"
#include "data/PostgreSQLClient.h"

class PAVODatabasePostgreSQL : public PAVOServerDatabase {
    PAVO_OBJC_CLASS(PAVODatabasePostgreSQL, PAVODatabase)
  public:
    PAVODatabasePostgreSQL() : PAVOServerDatabase(client_) {}
    ~PAVODatabasePostgreSQL() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatabasePostgreSQL> &b);

    // A type OID as a column type.
    static int32_t native2PAVODatabaseType(uint32_t oid);

    Ref<NSString> identifier() const override { return "PostgreSQL"_ns; }
    // The name as a quoted identifier: double quotes doubled, the whole in
    // double quotes (checked against the connection's encoding when there is
    // one); nil for a name that cannot be quoted. It is for names only,
    // never for a value.
    Ref<NSString> escape(NSString *text) override;
    Ref<NSString> quoteIdentifier(NSString *name) override { return escape(name); }

    // At most 255 values; a record with more answers NO and changes nothing.
    BOOL bindToSQL_to(NSString *sql, PAVODatabaseRecord *record) override;
    Ref<PAVORecordSet> schemas() override;
    Ref<PAVORecordSet> tablesWithSchema(NSString *schema) override;
    Ref<PAVORecordSet> columnsForTable_schema_extended(NSString *table, NSString *schema,
                                                       BOOL extended) override;
    // Columns name, type, length, primary_key and notnull.
    Ref<PAVORecordSet> columnsDescriptionForTable_schema(NSString *table, NSString *schema) override;
    // The forms without a schema ask about "public".
    std::optional<Ref<NSString>> defaultSchema() const override { return "public"_ns; }

    pavo::data::PostgreSQLClient &client() { return client_; }

  protected:
    pavo::data::DatabaseConnectParams connectParams() override;
    int64_t connectFailureCode() const override { return pavo::data::PostgreSQLClient::kErrorConnect; }
    Ref<PAVORecordSet> makeRecordSet() override;
    std::string placeholder(size_t i) const override { return "$" + std::to_string(i); }
    int64_t badTableCode() const override { return 7; /* PGRES_FATAL_ERROR */ }

  private:
    std::string literal(NSString *text);

    pavo::data::PostgreSQLClient client_;
};
