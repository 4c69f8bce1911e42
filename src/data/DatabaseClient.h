// Plain records shared by the low-level server clients (MySQLClient,
// PostgreSQLClient) that the database connectors sit on.
//
// A client owns one native connection and is used by one thread at a time
// (the connector's serial queue); only `cancel` may be called from another
// thread. Results stream to a callback one row at a time, so a caller can
// show rows while they arrive and stop early. Cells are raw bytes: decimals
// keep the server's exact text, binary values keep every byte, and NULL is
// its own state rather than an empty text.
//
// Failures come back as DatabaseError values; the clients never log. Server
// error texts are for the running app's console only: callers must not put
// them in the system log, and no text a client produces holds a password.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::data {

// The system's trusted certificates (Debian's bundle).
inline constexpr char kSystemTrustFile[] = "/etc/ssl/certs/ca-certificates.crt";

// Column type codes of the connectors (the record sets' per-column codes).
enum DatabaseColumnType : int {
    DatabaseColumnInteger = 1,
    DatabaseColumnFloat = 2,
    DatabaseColumnText = 3,
    DatabaseColumnBinary = 4,
    DatabaseColumnNull = 5,
    DatabaseColumnDate = 6,
    DatabaseColumnDecimal = 7,
};

// Bind type codes of a record's values.
enum DatabaseBindType : int {
    DatabaseBindInt32 = 1,
    DatabaseBindDouble = 2,
    DatabaseBindText = 3,
    DatabaseBindData = 4,
    DatabaseBindNull = 5,
    DatabaseBindBool = 8,
    DatabaseBindInt64 = 9,
};

struct DatabaseConnectParams {
    std::string host;  // name or address; empty means 127.0.0.1
    uint16_t port = 0; // 0: the server's default port
    std::string user;
    std::string password; // never logged, never part of an error text
    std::string database; // empty: none
    bool encryption = false;
    // Certificates that may sign the server's; empty means the system's
    // trusted certificates. With encryption on the server must present a
    // certificate that chains to one of them and names `host`.
    std::string caFile;
    int connectTimeoutSeconds = 10;
    bool compress = false; // MySQL's compressed protocol
};

struct DatabaseError {
    int64_t code = 0;     // the native library's code; 0 when there is no error
    std::string sqlState; // five characters when the server gave one
    std::string message;  // the library's or server's text, for the app's console
    explicit operator bool() const { return code != 0; }
};

struct DatabaseColumn {
    std::string name;
    int type = DatabaseColumnText; // DatabaseColumnType
    uint32_t nativeType = 0;       // MySQL field type or PostgreSQL type OID
};

// One cell of a row; `data` is valid only during the row callback.
struct DatabaseCell {
    const char *data = nullptr;
    size_t size = 0;
    bool null = true;
    std::string_view view() const { return {data ? data : "", size}; }
};

// One bound value of a statement.
struct DatabaseParam {
    int bindType = DatabaseBindText; // DatabaseBindType; unknown codes bind as text
    std::string bytes;               // text, the number as decimal text, or raw bytes
    static DatabaseParam text(std::string_view s) { return {DatabaseBindText, std::string(s)}; }
    static DatabaseParam data(std::string_view s) { return {DatabaseBindData, std::string(s)}; }
    static DatabaseParam int64(int64_t v) { return {DatabaseBindInt64, std::to_string(v)}; }
    static DatabaseParam int32(int32_t v) { return {DatabaseBindInt32, std::to_string(v)}; }
    static DatabaseParam boolean(bool v) { return {DatabaseBindBool, v ? "1" : "0"}; }
    static DatabaseParam real(double v);
    static DatabaseParam null() { return {DatabaseBindNull, {}}; }
};

// What a statement changed.
struct DatabaseExecResult {
    uint64_t affectedRows = 0;
    uint64_t lastInsertedRowID = 0;
};

// Receives a result: the columns once, then each row; answering false from
// `row` stops reading (the rest of the result is discarded).
struct DatabaseRowSink {
    std::function<void(const std::vector<DatabaseColumn> &)> columns;
    std::function<bool(std::span<const DatabaseCell>)> row;
};

// What the connectors over a server need of its client. One thread at a
// time uses it, except `cancel`, which may come from any thread.
class ServerClient {
  public:
    virtual ~ServerClient() = default;
    virtual bool connect(const DatabaseConnectParams &params) = 0;
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    virtual bool execute(std::string_view sql, DatabaseExecResult *out = nullptr) = 0;
    virtual bool executeParams(std::string_view sql, std::span<const DatabaseParam> params,
                               DatabaseExecResult *out = nullptr) = 0;
    virtual bool query(std::string_view sql, const DatabaseRowSink &sink) = 0;
    virtual void cancel() = 0;
    virtual const DatabaseError &lastError() const = 0;
    // The native connection, or null when there is none.
    virtual void *nativeHandle() const = 0;
};

// Shortest text that reads back as the same double.
inline DatabaseParam DatabaseParam::real(double v) {
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return {DatabaseBindDouble, std::string(buf, end)};
}

} // namespace pavo::data
