/*
 * Runs text statements, prepared statements and row-by-row queries over one native MySQL handle.
 * The statement methods ask isConnected first, return false with the reason in error_, and clear
 * error_ on success. Leftover results are read to their end before a text statement returns,
 * because the protocol takes no new command while rows are waiting. cancel works beside them from
 * another thread: it raises a flag that the row loop checks and sends a kill over a second,
 * short-lived connection, using params_ and threadID_ copied under cancelMutex_.
 */
#include "data/MySQLClient.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pavo::data {

namespace mysql_client_impl {

constexpr unsigned kBinaryCharset = 63;

// Codes after which the connection is gone (the last two: the library's
// reconnect found no server).
bool connectionLost(unsigned code) {
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == ER_CONNECTION_KILLED ||
           code == 4031 /* ER_CLIENT_INTERACTION_TIMEOUT */ || code == CR_CONNECTION_ERROR ||
           code == CR_CONN_HOST_ERROR;
}

// Options shared by the main and the cancelling connection.
bool applyOptions(MYSQL *db, const DatabaseConnectParams &p, bool reconnect) {
    // Without this the library would use a Unix socket for the host name "localhost" and ignore
    // the port.
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    unsigned timeout = p.connectTimeoutSeconds > 0 ? unsigned(p.connectTimeoutSeconds) : 10;
    my_bool on = 1, again = reconnect ? 1 : 0;
    // Keeps a server from asking the client to send it a local file through LOAD DATA LOCAL.
    unsigned noLocal = 0;
    // These must be set before the connection is opened; the chain stops at the first option the
    // library refuses.
    bool ok = mysql_optionsv(db, MYSQL_OPT_PROTOCOL, &protocol) == 0 &&
              mysql_optionsv(db, MYSQL_OPT_CONNECT_TIMEOUT, &timeout) == 0 &&
              mysql_optionsv(db, MYSQL_OPT_RECONNECT, &again) == 0 &&
              mysql_optionsv(db, MYSQL_OPT_LOCAL_INFILE, &noLocal) == 0 &&
              mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0;
    if (ok && p.encryption) {
        const char *ca = p.caFile.empty() ? kSystemTrustFile : p.caFile.c_str();
        // Verified TLS or nothing; protocol versions and ciphers are the
        // library's modern defaults.
        ok = mysql_optionsv(db, MYSQL_OPT_SSL_CA, ca) == 0 &&
             mysql_optionsv(db, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) == 0 &&
             mysql_optionsv(db, MYSQL_OPT_SSL_ENFORCE, &on) == 0 &&
             mysql_optionsv(db, MARIADB_OPT_TLS_VERSION, "TLSv1.2,TLSv1.3") == 0;
    }
    return ok;
}

// Returns null on failure, and the handle still belongs to the caller, who must close it either
// way. An empty database name becomes null, which selects no default database.
MYSQL *openConnection(MYSQL *db, const DatabaseConnectParams &p) {
    const char *host = p.host.empty() ? "127.0.0.1" : p.host.c_str();
    const char *database = p.database.empty() ? nullptr : p.database.c_str();
    unsigned long flags = p.compress ? CLIENT_COMPRESS : 0;
    return mysql_real_connect(db, host, p.user.c_str(), p.password.c_str(), database, p.port, nullptr, flags);
}

// For a result still being streamed, freeing also reads and discards the rows not yet fetched.
struct ResultFree {
    void operator()(MYSQL_RES *r) const { mysql_free_result(r); }
};
struct StmtClose {
    void operator()(MYSQL_STMT *s) const { mysql_stmt_close(s); }
};

} // namespace mysql_client_impl

using namespace mysql_client_impl;

// Marks a statement running, so that cancel knows to reach the server.
struct MySQLClient::RunningScope {
    // Clearing the flag drops a cancel made while nothing was running, so it cannot stop the next
    // statement. The destructor resets running_ on every way out, early error returns included.
    explicit RunningScope(MySQLClient &c) : client(c) {
        client.cancelled_ = false;
        client.running_ = true;
    }
    ~RunningScope() { client.running_ = false; }
    MySQLClient &client;
};

MySQLClient::MySQLClient() = default;

MySQLClient::~MySQLClient() {
    close();
}

// Returns false so that callers can report and leave in one statement. The SQL state stays empty
// because these errors do not come from the server.
bool MySQLClient::fail(int64_t code, std::string message) {
    error_ = {code, {}, std::move(message)};
    return false;
}

bool MySQLClient::failFromLibrary() {
    noteError();
    // An error with code 0 reads as no error, so a failure the library gave no code for gets a
    // general one.
    if (!error_) error_ = {CR_UNKNOWN_ERROR, "HY000", "Unknown MySQL error"};
    return false;
}

void MySQLClient::noteError() {
    unsigned code = mysql_errno(db_);
    // The texts are copied before noteLost runs, since its ping would overwrite the library's own
    // error state.
    error_ = {int64_t(code), mysql_sqlstate(db_), mysql_error(db_)};
    if (connectionLost(code)) noteLost();
}

// The library reopens a dropped connection (its reconnect option is on);
// only when that fails too is the client no longer connected.
void MySQLClient::noteLost() {
    // During connect connected_ is still false, so a failed first connection is not pinged.
    if (connected_ && mysql_ping(db_) != 0) connected_ = false;
}

bool MySQLClient::connect(const DatabaseConnectParams &params) {
    close();
    {
        // Locked because cancel may be copying the parameters on another thread.
        std::lock_guard lock(cancelMutex_);
        params_ = params;
        // The resolved port is stored, so the connection cancel opens goes to the same server
        // port.
        if (params_.port == 0) params_.port = kDefaultPort;
    }
    db_ = mysql_init(nullptr);
    if (!db_) return fail(CR_OUT_OF_MEMORY, "MySQL client could not be initialised");
    // After a failure here or below the handle is kept until the next close, which connect and the
    // destructor both call.
    if (!applyOptions(db_, params_, true)) return failFromLibrary();
    if (!openConnection(db_, params_)) return failFromLibrary();
    connected_ = true;
    error_ = {};
    std::lock_guard lock(cancelMutex_);
    // Published only once the connection is up; until then the 0 left by close makes cancel return
    // without contacting the server.
    threadID_ = mysql_thread_id(db_);
    return true;
}

void MySQLClient::close() {
    if (db_) mysql_close(db_);
    db_ = nullptr;
    connected_ = false;
    std::lock_guard lock(cancelMutex_);
    // Zero tells cancel that there is no connection to kill a statement on. Closing twice is
    // harmless because db_ is already null.
    threadID_ = 0;
}

bool MySQLClient::execute(std::string_view sql, DatabaseExecResult *out) {
    if (!isConnected()) return fail(CR_SERVER_GONE_ERROR, "Database not connected.");
    RunningScope running(*this);
    if (mysql_real_query(db_, sql.data(), sql.size()) != 0) return failFromLibrary();
    // Rows a statement returns are read and dropped, so the connection is
    // ready for the next command.
    std::unique_ptr<MYSQL_RES, ResultFree> rs(mysql_store_result(db_));
    // A null result has two meanings: with a field count of 0 the statement simply returns no
    // rows, as an UPDATE does; otherwise rows were due and reading them failed.
    if (!rs && mysql_field_count(db_) != 0) return failFromLibrary();
    // Read before the draining below, because each further result replaces these numbers.
    if (out) *out = {mysql_affected_rows(db_), mysql_insert_id(db_)};
    rs.reset();
    if (!drainMoreResults()) return false;
    error_ = {};
    return true;
}

// A CALL leaves further results behind its first; they are read and dropped
// so that the connection is ready for the next command.
bool MySQLClient::drainMoreResults() {
    while (mysql_more_results(db_)) {
        // Here 0 means another result is ready, -1 that there are no more, and a positive value an
        // error.
        if (mysql_next_result(db_) > 0) return failFromLibrary();
        if (MYSQL_RES *r = mysql_store_result(db_))
            mysql_free_result(r);
        else if (mysql_field_count(db_) != 0)
            return failFromLibrary();
    }
    return true;
}

bool MySQLClient::executeParams(std::string_view sql, std::span<const DatabaseParam> params,
                                DatabaseExecResult *out) {
    if (!isConnected()) return fail(CR_SERVER_GONE_ERROR, "Database not connected.");
    std::unique_ptr<MYSQL_STMT, StmtClose> stmt(mysql_stmt_init(db_));
    if (!stmt) return failFromLibrary();
    // Errors of a prepared statement are kept on the statement handle, not the connection, so
    // failFromLibrary would not find them.
    auto stmtFail = [&] {
        unsigned code = mysql_stmt_errno(stmt.get());
        error_ = {int64_t(code), mysql_stmt_sqlstate(stmt.get()), mysql_stmt_error(stmt.get())};
        if (connectionLost(code)) noteLost();
        return false;
    };
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return stmtFail();
    unsigned long count = mysql_stmt_param_count(stmt.get());
    // The library reads one binding per placeholder, so a shorter list would be read past its end.
    // A statement with two placeholders and one value stops here.
    if (params.size() > kMaxParams || count != params.size())
        return fail(kErrorParamCount, "Invalid parameter number");

    // Each binding points into storage that outlives the execute call.
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<long long> ints(params.size());
    std::vector<double> doubles(params.size());
    std::vector<unsigned long> lengths(params.size());
    std::vector<my_bool> nulls(params.size());
    for (size_t i = 0; i < params.size(); i++) {
        const DatabaseParam &p = params[i];
        MYSQL_BIND &b = binds[i];
        // Fields not set below stay zero, which means a signed value that is not NULL.
        std::memset(&b, 0, sizeof b);
        switch (p.bindType) {
        case DatabaseBindInt32:
        case DatabaseBindInt64:
        case DatabaseBindBool: {
            auto [end, ec] = std::from_chars(p.bytes.data(), p.bytes.data() + p.bytes.size(), ints[i]);
            // The whole text must be one integer that fits 64 bits: "12" passes, while "12a" and
            // empty text fail. The message counts from 1, so params[0] is reported as value 1.
            if (ec != std::errc() || end != p.bytes.data() + p.bytes.size())
                return fail(CR_INVALID_PARAMETER_NO, "Value " + std::to_string(i + 1) + " is not an integer");
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints[i];
            break;
        }
        case DatabaseBindDouble:
            doubles[i] = std::strtod(p.bytes.c_str(), nullptr);
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &doubles[i];
            break;
        case DatabaseBindNull:
            nulls[i] = 1;
            b.buffer_type = MYSQL_TYPE_NULL;
            b.is_null = &nulls[i];
            break;
        case DatabaseBindData:
        default:
            lengths[i] = p.bytes.size();
            b.buffer_type = p.bindType == DatabaseBindData ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            // The C interface wants a non-const pointer, but the library only reads a parameter's
            // buffer.
            b.buffer = const_cast<char *>(p.bytes.data());
            b.buffer_length = p.bytes.size();
            b.length = &lengths[i];
            break;
        }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) return stmtFail();
    RunningScope running(*this);
    if (mysql_stmt_execute(stmt.get()) != 0) return stmtFail();
    if (out) *out = {mysql_stmt_affected_rows(stmt.get()), mysql_stmt_insert_id(stmt.get())};
    error_ = {};
    return true;
}

bool MySQLClient::query(std::string_view sql, const DatabaseRowSink &sink) {
    if (!isConnected()) return fail(CR_SERVER_GONE_ERROR, "Database not connected.");
    RunningScope running(*this);

    if (mysql_real_query(db_, sql.data(), sql.size()) != 0) return failFromLibrary();
    // Rows are fetched from the server as they are read instead of being stored first, so a large
    // result does not have to fit in memory.
    std::unique_ptr<MYSQL_RES, ResultFree> rs(mysql_use_result(db_));
    if (!rs) {
        if (mysql_field_count(db_) != 0) return failFromLibrary();
        // The statement has already run at this point, so a change it made stays although the call
        // reports failure.
        return fail(-1, "The statement returned no rows");
    }
    unsigned n = mysql_num_fields(rs.get());
    std::vector<DatabaseColumn> columns(n);
    for (unsigned i = 0; i < n; i++) {
        MYSQL_FIELD *f = mysql_fetch_field_direct(rs.get(), i);
        columns[i] = {std::string(f->name, f->name_length), columnType(f->type, f->flags, f->charsetnr),
                      uint32_t(f->type)};
    }
    // Sent before the first fetch, so the sink learns the columns even when the result is empty.
    if (sink.columns) sink.columns(columns);
    std::vector<DatabaseCell> cells(n);
    while (MYSQL_ROW row = mysql_fetch_row(rs.get())) {
        // The lengths belong to the current row only. They are needed because a cell may contain
        // zero bytes, where a C string length would stop early.
        unsigned long *lengths = mysql_fetch_lengths(rs.get());
        for (unsigned i = 0; i < n; i++)
            cells[i] = {row[i], row[i] ? size_t(lengths[i]) : 0, row[i] == nullptr};
        // The flag is tested before the sink is called, so a row fetched after a cancel is not
        // delivered.
        if (cancelled_ || (sink.row && !sink.row(cells))) {
            rs.reset();
            drainMoreResults();
            // Set after the draining, so the caller sees the interruption and not an error met
            // while discarding the rest.
            return fail(ER_QUERY_INTERRUPTED, "Query execution was interrupted");
        }
    }
    // A null row marks both the end of the data and a failure, such as a kill that arrives in
    // mid-stream; only the error code tells them apart.
    if (mysql_errno(db_) != 0) return failFromLibrary();
    rs.reset();
    if (!drainMoreResults()) return false;
    error_ = {};
    return true;
}

void MySQLClient::cancel() {
    // Raised before anything that can fail, so a running query stops at its next row even if the
    // kill does not get through.
    cancelled_ = true;
    if (!running_) return;
    DatabaseConnectParams p;
    unsigned long id;
    {
        // Copied under the lock and used after it, so the slow network work below does not hold up
        // connect or close.
        std::lock_guard lock(cancelMutex_);
        p = params_;
        id = threadID_;
    }
    if (id == 0) return;
    MYSQL *killer = mysql_init(nullptr);
    if (!killer) return;
    // A kill needs no default database, and one short command gains nothing from compression.
    p.database.clear();
    p.compress = false;
    // Failures are dropped here: error_ belongs to the thread running the statement.
    if (applyOptions(killer, p, false) && openConnection(killer, p)) {
        // KILL QUERY ends only the running statement and leaves its connection open.
        std::string sql = "KILL QUERY " + std::to_string(id);
        mysql_real_query(killer, sql.data(), sql.size());
    }
    // Also needed when connecting failed, since the handle from mysql_init still has to be freed.
    mysql_close(killer);
}

// Escapes text for use inside quotes, which the caller adds. It needs the handle because the rules
// depend on the connection's character set. No handle or a library error gives an empty string,
// the same as empty text does.
std::string MySQLClient::escapeString(std::string_view text) const {
    if (!db_) return {};
    // Each byte can grow to two, plus the terminator: the 4 bytes of it's get 9 bytes of room, and
    // the unused end is cut off below.
    std::string out(text.size() * 2 + 1, '\0');
    unsigned long n = mysql_real_escape_string(db_, out.data(), text.data(), text.size());
    if (n == (unsigned long)-1) return {};
    out.resize(n);
    return out;
}

// Wraps a name in backticks and doubles those inside it, so a`b becomes `a``b`. A name with a zero
// byte gives an empty string, which callers must check for.
std::string MySQLClient::quoteIdentifier(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return {};
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    out += '`';
    return out;
}

int MySQLClient::columnType(uint32_t fieldType, uint32_t flags, uint32_t charset) {
    switch (fieldType) {
    case MYSQL_TYPE_DECIMAL: return DatabaseColumnDecimal;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET: return DatabaseColumnInteger;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: return DatabaseColumnFloat;
    case MYSQL_TYPE_NULL: return DatabaseColumnNull;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME: return DatabaseColumnDate;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        // Text columns arrive with blob types; only the binary flag tells.
        return (flags & BINARY_FLAG) ? DatabaseColumnBinary : DatabaseColumnText;
    // Both tests are needed: a text column with a binary collation also carries the binary flag,
    // but its character set is not the binary one, so it stays text.
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
        // BINARY and VARBINARY carry bytes, not text.
        return charset == kBinaryCharset && (flags & BINARY_FLAG) ? DatabaseColumnBinary : DatabaseColumnText;
    default: return DatabaseColumnText;
    }
}

} // namespace pavo::data
