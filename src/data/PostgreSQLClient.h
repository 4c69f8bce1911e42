// A connection to a PostgreSQL server over libpq.
//
// The connection is built from separate keywords and values
// (PQconnectdbParams without database-name expansion), so no user name,
// password or database name can add or rewrite connection options. Values
// go to the server as parameters ("$1", "$2", ...); identifiers and the
// literals of catalogue queries are quoted by libpq for the connection's
// encoding. Results are read in single-row mode and streamed to the caller.
//
// Only command and row results count as success: COPY and every other
// status are errors, and the connection is brought back to idle before the
// call returns. libpq's notices (server warnings) are dropped rather than
// written to the process's standard error.
#pragma once

#include "data/DatabaseClient.h"

#include <atomic>
#include <mutex>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace pavo::data {

class PostgreSQLClient : public ServerClient {
  public:
    static constexpr uint16_t kDefaultPort = 5432;
    static constexpr size_t kMaxParams = 255;
    // errorCode after a failed connection attempt.
    static constexpr int64_t kErrorConnect = 1;
    // errorCode for more values than kMaxParams; nothing is sent.
    static constexpr int64_t kErrorTooManyParams = -2;
    // errorCode of a query that answered no columns (a command).
    static constexpr int64_t kErrorNoRows = -1;

    PostgreSQLClient();
    ~PostgreSQLClient() override;
    PostgreSQLClient(const PostgreSQLClient &) = delete;
    PostgreSQLClient &operator=(const PostgreSQLClient &) = delete;

    // With encryption: sslmode verify-full against `caFile` (or the system's
    // trusted certificates). Without: libpq's default negotiation.
    bool connect(const DatabaseConnectParams &params) override;
    void close() override;
    bool isConnected() const override;

    bool execute(std::string_view sql, DatabaseExecResult *out = nullptr) override;
    // Booleans and numbers go as text, data as binary, null as SQL NULL;
    // the server infers the parameter types.
    bool executeParams(std::string_view sql, std::span<const DatabaseParam> params,
                       DatabaseExecResult *out = nullptr) override;
    // Streams the rows in single-row mode. NULL cells stay null, booleans
    // read "1" or "0", bytea arrives as its bytes, numeric as its exact text.
    bool query(std::string_view sql, const DatabaseRowSink &sink) override;
    bool queryParams(std::string_view sql, std::span<const DatabaseParam> params,
                     const DatabaseRowSink &sink);

    // From any thread: asks the server to cancel the running statement.
    void cancel() override;

    // `name` as a quoted identifier (double quotes, embedded ones doubled),
    // checked against the connection's encoding; empty on failure.
    std::string quoteIdentifier(std::string_view name) const;
    // `text` as a quoted string literal; empty on failure.
    std::string quoteLiteral(std::string_view text) const;

    static int columnType(uint32_t oid);

    const DatabaseError &lastError() const override { return error_; }
    uint16_t port() const { return port_; }
    pg_conn *handle() const { return db_; }
    void *nativeHandle() const override { return db_; }

  private:
    bool fail(int64_t code, std::string message);
    bool failFromConnection(int64_t code);
    bool failFromResult(pg_result *res, int64_t code);
    bool checkCommand(pg_result *res, DatabaseExecResult *out);
    bool readRows(const DatabaseRowSink &sink);
    void settleCopy(pg_result *res);
    void drain();

    pg_conn *db_ = nullptr;
    uint16_t port_ = 0;
    DatabaseError error_;
    std::mutex cancelMutex_;      // guards cancel_
    pg_cancel *cancel_ = nullptr; // made at connect, so cancel needs no conn
    std::atomic<bool> cancelled_{false};
};

} // namespace pavo::data
