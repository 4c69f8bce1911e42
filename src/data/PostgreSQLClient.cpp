/*
 * Runs statements on one libpq connection and turns their outcome into a bool plus error_.
 * Commands go through execute or executeParams and are judged by checkCommand; queries are sent
 * without waiting, and readRows then fetches one row at a time and passes it to the caller's sink.
 * Both paths read whatever the server still sends before returning, because libpq accepts a new
 * statement only once the previous one's results are used up. Statements belong to one thread at a
 * time; cancel alone may come from another, so it touches only the atomic flag and the
 * mutex-guarded cancel handle.
 */
#include "data/PostgreSQLClient.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>

namespace pavo::data {

namespace pg_client_impl {

// readRows rewrites the cells of these two types; columnType lists the same ids as literals, so
// the two places must agree.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;

struct ResultClear {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

void dropNotice(void *, const char *) {}

// libpq's texts end with a newline; the console wants the sentence.
std::string trimmed(const char *text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Parameter arrays for PQexecParams and PQsendQueryParams.
struct ParamArrays {
    // These are pointers into the caller's params, which must stay alive and unchanged until the
    // libpq call returns. A null pointer is what libpq sends as SQL NULL.
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    explicit ParamArrays(std::span<const DatabaseParam> params) {
        for (const DatabaseParam &p : params) {
            bool binary = p.bindType == DatabaseBindData;
            values.push_back(p.bindType == DatabaseBindNull ? nullptr : p.bytes.c_str());
            // libpq reads the length for binary values only; a text value ends at its terminating
            // NUL.
            lengths.push_back(int(p.bytes.size()));
            formats.push_back(binary ? 1 : 0);
        }
    }
};

} // namespace pg_client_impl

using namespace pg_client_impl;

PostgreSQLClient::PostgreSQLClient() = default;

PostgreSQLClient::~PostgreSQLClient() {
    close();
}

// libpq takes statements as C strings: a NUL would cut the text short.
static bool hasNul(std::string_view sql) {
    return sql.find('\0') != std::string_view::npos;
}

// Always returns false, so a caller can record the error and leave in one statement.
bool PostgreSQLClient::fail(int64_t code, std::string message) {
    error_ = {code, {}, std::move(message)};
    return false;
}

bool PostgreSQLClient::failFromConnection(int64_t code) {
    return fail(code, db_ ? trimmed(PQerrorMessage(db_)) : "Database not connected.");
}

// A null result means libpq could not produce one, so the connection's message is used instead;
// the same happens when the result's text is empty. The second field receives the server's
// SQLSTATE.
bool PostgreSQLClient::failFromResult(PGresult *res, int64_t code) {
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char *text = res ? PQresultErrorMessage(res) : nullptr;
    error_ = {code, state ? state : "", trimmed(text && *text ? text : PQerrorMessage(db_))};
    return false;
}

// Drops an earlier connection first, so a failed attempt leaves the client disconnected rather
// than on the old server.
bool PostgreSQLClient::connect(const DatabaseConnectParams &p) {
    close();
    port_ = p.port ? p.port : kDefaultPort;
    std::string port = std::to_string(port_);
    std::string timeout = std::to_string(p.connectTimeoutSeconds > 0 ? p.connectTimeoutSeconds : 10);
    std::vector<const char *> keys, values;
    // Values must outlive PQconnectdbParams: literals or the strings above.
    auto add = [&](const char *k, const char *v) {
        // An empty value is left out, so libpq applies its own default for that keyword.
        if (*v) {
            keys.push_back(k);
            values.push_back(v);
        }
    };
    std::string host = p.host.empty() ? "127.0.0.1" : p.host;
    add("host", host.c_str());
    add("port", port.c_str());
    add("user", p.user.c_str());
    add("password", p.password.c_str());
    add("dbname", p.database.c_str());
    add("connect_timeout", timeout.c_str());
    add("client_encoding", "UTF8");
    std::string root = p.caFile.empty() ? kSystemTrustFile : p.caFile;
    if (p.encryption) {
        add("sslmode", "verify-full");
        add("sslrootcert", root.c_str());
    }
    // libpq finds the end of the arrays by a null keyword.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    db_ = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/0);
    if (!db_) return fail(kErrorConnect, "PostgreSQL client could not be initialised");
    PQsetNoticeProcessor(db_, dropNotice, nullptr);
    // The failed connection stays in db_, since its message is read from there; the next connect
    // or close frees it. Until then isConnected answers false.
    if (PQstatus(db_) != CONNECTION_OK) return failFromConnection(kErrorConnect);
    std::lock_guard lock(cancelMutex_);
    cancel_ = PQgetCancel(db_);
    error_ = {};
    return true;
}

void PostgreSQLClient::close() {
    {
        // Taking the lock makes close wait for a cancel in progress, which would otherwise use a
        // freed handle. A later cancel finds null and sends nothing. Calling close twice is
        // harmless.
        std::lock_guard lock(cancelMutex_);
        if (cancel_) PQfreeCancel(cancel_);
        cancel_ = nullptr;
    }
    if (db_) PQfinish(db_);
    db_ = nullptr;
}

bool PostgreSQLClient::isConnected() const {
    // PQstatus gives the last state libpq noticed and does not ask the server, so a dropped link
    // may show only at the next statement.
    return db_ && PQstatus(db_) == CONNECTION_OK;
}

// Ends a COPY the server started, so the connection returns to idle.
void PostgreSQLClient::settleCopy(PGresult *res) {
    switch (PQresultStatus(res)) {
    // Ending the copy with a message makes the server fail the COPY; the error arrives as a later
    // result, which the caller still has to read.
    case PGRES_COPY_IN: PQputCopyEnd(db_, "COPY is not supported"); break;
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH: {
        char *buf = nullptr;
        // The data is read and dropped; a negative return, for the end or an error, stops the
        // loop. libpq allocates each buffer, hence the PQfreemem.
        while (PQgetCopyData(db_, &buf, 0) > 0)
            PQfreemem(buf);
        break;
    }
    default: break;
    }
}

void PostgreSQLClient::drain() {
    while (PGresult *r = PQgetResult(db_)) {
        // Without this, PQgetResult would hand back the same COPY state again and again and the
        // loop would not end.
        settleCopy(r);
        PQclear(r);
    }
}

// Judges the result of a finished command and fills `out` only on success. An empty statement
// counts as success. For failures the libpq status serves as the error code.
bool PostgreSQLClient::checkCommand(PGresult *res, DatabaseExecResult *out) {
    ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    switch (status) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
        if (out) {
            Oid oid = PQoidValue(res);
            *out = {std::strtoull(PQcmdTuples(res), nullptr, 10), oid == InvalidOid ? 0 : uint64_t(oid)};
        }
        error_ = {};
        return true;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
        settleCopy(res);
        drain();
        return fail(status, "COPY is not supported");
    default: return failFromResult(res, status);
    }
}

bool PostgreSQLClient::execute(std::string_view sql, DatabaseExecResult *out) {
    if (!isConnected()) return fail(kErrorConnect, "Database not connected.");
    if (hasNul(sql)) return fail(PGRES_FATAL_ERROR, "The statement text holds a NUL character");
    // A string_view need not end in a NUL, which PQexec relies on, hence the copy.
    std::string text(sql);
    Result res(PQexec(db_, text.c_str()));
    return checkCommand(res.get(), out);
}

bool PostgreSQLClient::executeParams(std::string_view sql, std::span<const DatabaseParam> params,
                                     DatabaseExecResult *out) {
    // Checked before the connection, so too many values give this code even when disconnected.
    if (params.size() > kMaxParams) return fail(kErrorTooManyParams, "Too many values for one statement");
    if (!isConnected()) return fail(kErrorConnect, "Database not connected.");
    if (hasNul(sql)) return fail(PGRES_FATAL_ERROR, "The statement text holds a NUL character");
    std::string text(sql);
    ParamArrays a(params);
    // The null types argument leaves type inference to the server, and the final 0 asks for
    // results as text.
    Result res(PQexecParams(db_, text.c_str(), int(params.size()), nullptr, a.values.data(), a.lengths.data(),
                            a.formats.data(), 0));
    return checkCommand(res.get(), out);
}

bool PostgreSQLClient::query(std::string_view sql, const DatabaseRowSink &sink) {
    if (!isConnected()) return fail(kErrorConnect, "Database not connected.");
    if (hasNul(sql)) return fail(PGRES_FATAL_ERROR, "The statement text holds a NUL character");
    std::string text(sql);
    // This only sends the statement; readRows must follow to collect the results and free the
    // connection for the next one.
    if (!PQsendQuery(db_, text.c_str())) return failFromConnection(PGRES_FATAL_ERROR);
    return readRows(sink);
}

bool PostgreSQLClient::queryParams(std::string_view sql, std::span<const DatabaseParam> params,
                                   const DatabaseRowSink &sink) {
    if (params.size() > kMaxParams) return fail(kErrorTooManyParams, "Too many values for one statement");
    if (!isConnected()) return fail(kErrorConnect, "Database not connected.");
    if (hasNul(sql)) return fail(PGRES_FATAL_ERROR, "The statement text holds a NUL character");
    std::string text(sql);
    ParamArrays a(params);
    if (!PQsendQueryParams(db_, text.c_str(), int(params.size()), nullptr, a.values.data(), a.lengths.data(),
                           a.formats.data(), 0))
        return failFromConnection(PGRES_FATAL_ERROR);
    return readRows(sink);
}

// Needs a statement just sent and not yet read from. The sink may already have received rows when
// this returns false, since an error can arrive in mid-stream.
bool PostgreSQLClient::readRows(const DatabaseRowSink &sink) {
    cancelled_ = false;
    // libpq accepts this only between sending and the first PQgetResult. On refusal the results
    // are drained so that the connection is idle again.
    if (!PQsetSingleRowMode(db_)) {
        drain();
        return fail(PGRES_FATAL_ERROR, "Single-row mode is not available");
    }
    std::vector<DatabaseColumn> columns;
    std::vector<DatabaseCell> cells;
    // Buffers behind the current row's bytea cells; they are freed only after sink.row has
    // returned.
    std::vector<unsigned char *> unescaped;
    bool haveColumns = false, stopped = false;
    // The first error wins; reading goes on to the end so the connection
    // is idle again when we return.
    DatabaseError failure;
    while (PGresult *raw = PQgetResult(db_)) {
        Result res(raw);
        ExecStatusType status = PQresultStatus(raw);
        // The outcome is already decided; the remaining results are read only to reach the null
        // that marks the connection idle.
        if (failure || stopped) {
            settleCopy(raw);
            continue;
        }
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            // Each row comes as its own PGRES_SINGLE_TUPLE, followed by a PGRES_TUPLES_OK without
            // rows. A query with no matches sends just the latter, so the columns are announced
            // from whichever comes first.
            if (!haveColumns) {
                int n = PQnfields(raw);
                if (n == 0) {
                    failure = {kErrorNoRows, {}, "The statement returned no rows"};
                    continue;
                }
                for (int i = 0; i < n; i++) {
                    Oid oid = PQftype(raw, i);
                    columns.push_back({PQfname(raw, i), columnType(oid), uint32_t(oid)});
                }
                cells.resize(n);
                haveColumns = true;
                if (sink.columns) sink.columns(columns);
            }
            if (status == PGRES_TUPLES_OK) continue;
            for (size_t i = 0; i < cells.size(); i++) {
                int c = int(i);
                if (PQgetisnull(raw, 0, c)) {
                    cells[i] = {};
                    continue;
                }
                const char *v = PQgetvalue(raw, 0, c);
                size_t len = size_t(PQgetlength(raw, 0, c));
                if (columns[i].nativeType == kBoolOid) {
                    // The server writes booleans as "t" or "f"; the sink gets "1" or "0", which
                    // fits the integer type columnType reports for them.
                    cells[i] = {v[0] == 't' ? "1" : "0", 1, false};
                } else if (columns[i].nativeType == kByteaOid && PQfformat(raw, c) == 0) {
                    size_t n = 0;
                    // Bytea text such as \x4142 decodes to the 2 bytes "AB"; the length comes back
                    // in n, as the bytes may include NULs.
                    unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(v), &n);
                    if (!bytes) {
                        failure = {PGRES_FATAL_ERROR, {}, "Out of memory reading a bytea value"};
                        break;
                    }
                    unescaped.push_back(bytes);
                    cells[i] = {reinterpret_cast<const char *>(bytes), n, false};
                } else {
                    cells[i] = {v, len, false};
                }
            }
            // The tests run in this order so that the sink sees no half-built row and none once a
            // cancel has been noticed. Without a row callback, rows are read and dropped.
            bool keep = !failure && !cancelled_ && (!sink.row || sink.row(cells));
            for (unsigned char *b : unescaped)
                PQfreemem(b);
            unescaped.clear();
            if (!keep && !failure) {
                // Ask the server to stop sending, then read what is in flight.
                stopped = true;
                cancel();
            }
            continue;
        }
        if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
            failFromResult(raw, status);
            // Kept aside in failure because error_ gets its final value after the loop. A cancel
            // from another thread can also end here, as the server's own error.
            failure = error_;
            continue;
        }
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            settleCopy(raw);
            failure = {status, {}, "COPY is not supported"};
            continue;
        }
        // A command or an empty query where rows were expected.
        if (!haveColumns) failure = {kErrorNoRows, {}, "The statement returned no rows"};
    }
    // The server's reply to the cancel was skipped in the loop, so the message is set here.
    if (stopped) return fail(PGRES_FATAL_ERROR, "The query was cancelled");
    if (failure) {
        error_ = failure;
        return false;
    }
    if (!haveColumns) return fail(kErrorNoRows, "The statement returned no rows");
    error_ = {};
    return true;
}

void PostgreSQLClient::cancel() {
    // Set before waiting for the lock so that readRows can stop at its next row even if the
    // request is slow. The lock is held through PQcancel, so close cannot free the handle
    // meanwhile.
    cancelled_ = true;
    std::lock_guard lock(cancelMutex_);
    if (!cancel_) return;
    char buf[256];
    PQcancel(cancel_, buf, sizeof buf);
}

// Needs a connection, as quoting follows its encoding; without one the answer is empty. For
// example, a"b becomes "a""b".
std::string PostgreSQLClient::quoteIdentifier(std::string_view name) const {
    if (!db_) return {};
    char *q = PQescapeIdentifier(db_, name.data(), name.size());
    if (!q) return {};
    std::string out(q);
    PQfreemem(q);
    return out;
}

std::string PostgreSQLClient::quoteLiteral(std::string_view text) const {
    if (!db_) return {};
    // The quotes are part of the result: it's becomes 'it''s'. With a backslash in the text, libpq
    // uses the E'...' form with a space before it, so the result must be inserted unchanged.
    char *q = PQescapeLiteral(db_, text.data(), text.size());
    if (!q) return {};
    std::string out(q);
    PQfreemem(q);
    return out;
}

// Sorts a type id into the column kinds the consumers know; an id not listed, such as that of a
// user-defined type, is treated as text.
int PostgreSQLClient::columnType(uint32_t oid) {
    switch (oid) {
    case 16:
    case 20:
    case 21:
    case 23:
    case 24:
    case 26:
    case 28:
    case 29: return DatabaseColumnInteger;
    case 17: return DatabaseColumnBinary;
    case 700:
    case 701: return DatabaseColumnFloat;
    case 702:
    case 703:
    case 704:
    case 1082:
    case 1083:
    case 1114:
    case 1184:
    case 1186:
    case 1266: return DatabaseColumnDate;
    case 1700: return DatabaseColumnDecimal;
    default: return DatabaseColumnText;
    }
}

} // namespace pavo::data
