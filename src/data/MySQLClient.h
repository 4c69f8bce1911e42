// A connection to a MySQL-protocol server over the MariaDB client library.
//
// Statements with values always go through prepared statements with bound
// parameters; `escapeString` and `quoteIdentifier` are for the few texts
// that cannot be parameters (schema queries). Results stream row by row
// (the library's unbuffered read), so the caller sees rows while the server
// sends them and can stop at any row.
//
// The library's automatic reconnect is on: a connection that the server
// drops fails the statement that meets it, and the library opens a new one
// with the same options (TLS included) at once; only when that fails too is
// the client no longer connected.
#pragma once

#include "data/DatabaseClient.h"

#include <atomic>
#include <mutex>

struct st_mysql;

namespace pavo::data {

class MySQLClient : public ServerClient {
  public:
    static constexpr uint16_t kDefaultPort = 3306;
    // The client library's code for a parameter count that does not match.
    static constexpr int64_t kErrorParamCount = 2034;
    static constexpr size_t kMaxParams = 256;

    MySQLClient();
    ~MySQLClient() override;
    MySQLClient(const MySQLClient &) = delete;
    MySQLClient &operator=(const MySQLClient &) = delete;

    // Opens a new connection (closing any earlier one). TCP only, character
    // set utf8mb4, no LOAD DATA LOCAL: a server cannot ask for local files.
    bool connect(const DatabaseConnectParams &params) override;
    void close() override;
    bool isConnected() const override { return db_ != nullptr && connected_; }

    // Runs a statement without values; result rows, if any, are discarded.
    bool execute(std::string_view sql, DatabaseExecResult *out = nullptr) override;
    // Prepares the statement, binds `params` to its "?" placeholders in
    // order and runs it. More than kMaxParams values, or a count that is
    // not the statement's, fails with kErrorParamCount.
    bool executeParams(std::string_view sql, std::span<const DatabaseParam> params,
                       DatabaseExecResult *out = nullptr) override;
    // Streams the statement's rows to `sink`. A statement without a result
    // set, a stop from the sink, a cancel and a failure while reading all
    // answer false with lastError set.
    bool query(std::string_view sql, const DatabaseRowSink &sink) override;

    // From any thread: asks the server to abandon the statement running on
    // this connection (KILL QUERY over a second, short-lived connection).
    void cancel() override;

    // The text with the characters that end or alter a string literal
    // escaped for this connection's character set and SQL mode; the caller
    // writes the surrounding quotes. Needs a connection.
    std::string escapeString(std::string_view text) const;
    // `name` with backticks doubled, in backticks. A name holding NUL is
    // refused (empty answer): the server cannot store it.
    static std::string quoteIdentifier(std::string_view name);

    // The column type of a field (field type, flags and character set).
    static int columnType(uint32_t fieldType, uint32_t flags, uint32_t charset);

    const DatabaseError &lastError() const override { return error_; }
    uint16_t port() const { return params_.port; }
    st_mysql *handle() const { return db_; }
    void *nativeHandle() const override { return db_; }

  private:
    bool fail(int64_t code, std::string message);
    bool failFromLibrary();
    void noteError();
    void noteLost();
    bool drainMoreResults();
    struct RunningScope;

    st_mysql *db_ = nullptr;
    bool connected_ = false;
    DatabaseError error_;
    DatabaseConnectParams params_; // kept for cancel's second connection
    std::mutex cancelMutex_;       // guards params_ and threadID_ for cancel
    unsigned long threadID_ = 0;   // the server's id of this connection
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelled_{false};
};

} // namespace pavo::data
