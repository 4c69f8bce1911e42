/*
 * Opens an SQLite connection and runs statements over it, keeping compiled statements for reuse by
 * their text. A Statement enters the connection's mutex, takes a free compiled statement or
 * prepares one, is bound and stepped, and on destruction hands the statement back before leaving
 * the mutex. The free lists have no lock of their own and rely on that mutex. A Connection must
 * outlive its Statements, since their destructors call back into it.
 */
#include "project/ProjectDatabase.h"

#include <memory>

namespace pavo::project {

namespace {
// Serialized threading mode must be chosen before the first connection of the
// process; the flag makes the configuration happen once.
void configureOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_SERIALIZED);
        sqlite3_initialize();
    });
}
// When four statements of one text are already free, a fifth one released is finalized instead of
// kept.
constexpr size_t kMaxFreePerText = 4;
// Several players may open one package (a run writes its data sets' keys
// back): a statement waits this long for another's lock before failing.
constexpr int kBusyTimeoutMs = 5000;
} // namespace

std::unique_ptr<Connection> Connection::open(const std::string &path, std::string &error, int *code) {
    configureOnce();
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually gives a handle even when opening fails, so the message is copied out before
    // the handle is closed.
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "db is NULL";
        if (code) *code = rc;
        if (db) sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    close();
}

int Connection::close() {
    if (!db_) return SQLITE_OK;
    // An unfinalized statement would keep the SQLite connection alive after sqlite3_close_v2, so
    // the free ones go first. A second close finds db_ null and answers SQLITE_OK.
    finalizeCached();
    int rc = sqlite3_close_v2(db_);
    db_ = nullptr;
    return rc;
}

void Connection::setCachesStatements(bool on) {
    caching_ = on;
    if (!on) finalizeCached();
}

void Connection::finalizeCached() {
    for (auto &[sql, list] : cache_)
        for (sqlite3_stmt *s : list)
            sqlite3_finalize(s);
    cache_.clear();
}

sqlite3_stmt *Connection::acquire(std::string_view sql, int &rc) {
    if (caching_) {
        auto it = cache_.find(sql);
        if (it != cache_.end() && !it->second.empty()) {
            sqlite3_stmt *s = it->second.back();
            it->second.pop_back();
            rc = SQLITE_OK;
            return s;
        }
    }
    sqlite3_stmt *s = nullptr;
    const char *tail = nullptr;
    rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), caching_ ? SQLITE_PREPARE_PERSISTENT : 0, &s,
                            &tail);
    if (rc == SQLITE_OK && !s) rc = SQLITE_MISUSE; // empty text
    if (rc != SQLITE_OK && s) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    return s;
}

void Connection::release(std::string_view sql, sqlite3_stmt *stmt) {
    if (!stmt) return;
    if (caching_ && db_) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        auto it = cache_.find(sql);
        // The key is copied because the caller's text may not outlive the call; the lookup above
        // works on the view without building a string.
        if (it == cache_.end()) it = cache_.emplace(std::string(sql), std::vector<sqlite3_stmt *>()).first;
        auto &list = it->second;
        if (list.size() < kMaxFreePerText) {
            list.push_back(stmt);
            return;
        }
    }
    sqlite3_finalize(stmt);
}

// Keeps only a view of sql, so the text must live as long as the Statement. Without an open
// connection rc_ stays SQLITE_MISUSE and no mutex is taken. The connection's mutex is recursive,
// so one thread may nest Statements.
Statement::Statement(Connection *connection, std::string_view sql) : connection_(connection), sql_(sql) {
    if (!connection_ || !connection_->db_) return;
    mutex_ = sqlite3_db_mutex(connection_->db_);
    if (mutex_) sqlite3_mutex_enter(mutex_);
    stmt_ = connection_->acquire(sql_, rc_);
}

Statement::Statement(Connection *connection, std::string_view sql, std::initializer_list<Param> params)
    : Statement(connection, sql) {
    bindAll(params);
}

Statement::~Statement() {
    // The statement goes back while the mutex is still held, because release changes the shared
    // cache.
    if (stmt_) connection_->release(sql_, stmt_);
    if (mutex_) sqlite3_mutex_leave(mutex_);
}

bool Statement::bind(int index, const Param &value) {
    if (!ok()) return false;
    int rc = std::visit(
        [&](const auto &v) -> int {
            using V = std::decay_t<decltype(v)>;
            // SQLITE_TRANSIENT makes SQLite copy text and blobs, so the caller's memory need last
            // only for this call. An empty blob is bound as a zeroblob, since a null pointer would
            // bind NULL instead.
            if constexpr (std::is_same_v<V, int64_t>)
                return sqlite3_bind_int64(stmt_, index, v);
            else if constexpr (std::is_same_v<V, std::string_view>)
                return sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else if constexpr (std::is_same_v<V, Blob>)
                return v.length == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                                     : sqlite3_bind_blob64(stmt_, index, v.bytes, v.length, SQLITE_TRANSIENT);
            else
                return sqlite3_bind_null(stmt_, index);
        },
        value);
    // A failure sticks: later binds are refused and step answers this code without running.
    if (rc != SQLITE_OK) rc_ = rc;
    return rc == SQLITE_OK;
}

bool Statement::bindAll(std::initializer_list<Param> params) {
    int i = 1;
    for (const Param &p : params)
        if (!bind(i++, p)) return false;
    return ok();
}

int Statement::step() {
    if (!ok()) return rc_ == SQLITE_OK ? SQLITE_MISUSE : rc_;
    // An error from stepping is not stored in rc_, so ok() stays true and the caller must look at
    // the result.
    return sqlite3_step(stmt_);
}

std::string_view Statement::text(int column) const {
    // The text is fetched before its length because the fetch may convert the value to UTF-8,
    // which changes the byte count.
    const unsigned char *t = sqlite3_column_text(stmt_, column);
    if (!t) return {};
    return {reinterpret_cast<const char *>(t), size_t(sqlite3_column_bytes(stmt_, column))};
}

std::string_view Statement::blob(int column) const {
    const void *b = sqlite3_column_blob(stmt_, column);
    // SQLite gives a null pointer for an empty blob as well as for NULL; isNull tells the two
    // apart.
    if (!b) return {};
    return {static_cast<const char *>(b), size_t(sqlite3_column_bytes(stmt_, column))};
}

const char *Statement::errorMessage() const {
    return connection_ && connection_->db_ ? sqlite3_errmsg(connection_->db_) : "db is nil";
}

} // namespace pavo::project
