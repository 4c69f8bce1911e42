// The project's SQLite connection and the one way statements run over it.
//
// Every statement text is fixed and every value travels as a bound parameter.
// A `Statement` lives for one call: it is prepared (or taken from the
// connection's cache of compiled texts), bound, stepped and, when it goes out
// of scope, reset with its bindings cleared, so no statement is ever left
// mid-step or holding values between calls. While a Statement exists it holds
// the connection's mutex, so a statement's bind/step/reset sequence is never
// interleaved with another thread's use of the same cached statement.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace pavo::project {

struct Blob {
    const void *bytes;
    size_t length;
};
struct Null {};
// One bound parameter: integer, text, blob or NULL.
using Param = std::variant<int64_t, std::string_view, Blob, Null>;

class Connection {
  public:
    // Opens read-write, creating the file, with the full mutex; answers null and
    // fills `error` (and `code`, when given, with SQLite's result code) on
    // failure (the handle is closed again).
    static std::unique_ptr<Connection> open(const std::string &path, std::string &error, int *code = nullptr);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *handle() const { return db_; }
    // Result code of sqlite3_close_v2 (statements are finalized first).
    int close();
    // Kept compiled statements; off makes every Statement prepare and finalize.
    void setCachesStatements(bool on);

  private:
    friend class Statement;
    explicit Connection(sqlite3 *db) : db_(db) {}
    sqlite3_stmt *acquire(std::string_view sql, int &rc);
    void release(std::string_view sql, sqlite3_stmt *stmt);
    void finalizeCached();

    sqlite3 *db_;
    bool caching_ = true;
    // Free compiled statements by text; one in use is out of its list, so a
    // nested use of the same text prepares another.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, std::vector<sqlite3_stmt *>, TextHash, std::equal_to<>> cache_;
};

class Statement {
  public:
    // A null connection gives a statement that is not ok (the project is closed).
    Statement(Connection *connection, std::string_view sql);
    Statement(Connection *connection, std::string_view sql, std::initializer_list<Param> params);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Prepared, and every bind so far succeeded.
    bool ok() const { return stmt_ != nullptr && rc_ == SQLITE_OK; }
    // The code of the failing prepare or bind, SQLITE_OK otherwise.
    int code() const { return rc_; }

    // Binds parameter `index` (1-based); false (and not ok) on failure.
    bool bind(int index, const Param &value);
    bool bindAll(std::initializer_list<Param> params);

    // Steps once: SQLITE_ROW, SQLITE_DONE or an error code (also when not ok).
    int step();
    bool next() { return step() == SQLITE_ROW; }

    int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    // Text of a column ("" for NULL); valid until the next step.
    std::string_view text(int column) const;
    std::string_view blob(int column) const;

    const char *errorMessage() const;

  private:
    Connection *connection_;
    std::string_view sql_;
    sqlite3_stmt *stmt_ = nullptr;
    int rc_ = SQLITE_MISUSE;
    sqlite3_mutex *mutex_ = nullptr;
};

} // namespace pavo::project
