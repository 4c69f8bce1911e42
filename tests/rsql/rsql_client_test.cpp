#include "rooksql_server.h"
#include "rsql/rsql.h"
#include "rsql/rsql_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using pavo_test::RookSQLServer;

struct DbCloser {
    void operator()(rsqldb *db) const { rsql_disconnect(db); }
};
struct CursorCloser {
    void operator()(rsqlc *c) const { rsql_cursor_free(c); }
};
using Db = std::unique_ptr<rsqldb, DbCloser>;
using Cursor = std::unique_ptr<rsqlc, CursorCloser>;

std::string field(rsqlc *c, int row, int column) {
    int32_t n = 0;
    const char *p = rsql_cursor_field(c, row, column, &n);
    return p ? std::string(p, size_t(n)) : std::string("<none:") + std::to_string(n) + ">";
}

// While it lives, a wait for an answer gives up at once: a peer that never
// answers is a timeout without the test waiting out the limit.
struct NoWaitingForAnswers {
    NoWaitingForAnswers() {
        pavo::rsql::setWaitLimitForTesting([](short events, int ms) { return events & POLLIN ? 0 : ms; });
    }
    ~NoWaitingForAnswers() { pavo::rsql::setWaitLimitForTesting(nullptr); }
};

class RsqlClient : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = std::make_unique<RookSQLServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    Db connect(int encryption = RSQL_ENCRYPTION_NONE, const char *user = "alice",
               const char *password = "secret", int timeout = 2) {
        rsqldb *db = nullptr;
        int rc = rsql_connect(&db, "127.0.0.1", server_->port(), user, password, timeout, encryption);
        Db owned(db);
        EXPECT_EQ(rc, 0) << (db ? rsql_errmsg(db) : "no record");
        return owned;
    }
    void exec(rsqldb *db, const std::string &sql) {
        ASSERT_EQ(rsql_execute(db, sql.c_str()), 0) << rsql_errmsg(db);
    }

    static std::unique_ptr<RookSQLServer> server_;
};
std::unique_ptr<RookSQLServer> RsqlClient::server_;

// Both login forms reach a working session; the header's encryption byte
// follows the form and every request carries version 4 and the timeout.
TEST_F(RsqlClient, BothLoginFormsOpenASession) {
    for (int enc : {RSQL_ENCRYPTION_NONE, RSQL_ENCRYPTION_AES256}) {
        Db db = connect(enc);
        ASSERT_TRUE(db);
        Cursor c(rsql_select(db.get(), "SHOW CLIENT;"));
        ASSERT_TRUE(c) << rsql_errmsg(db.get());
        EXPECT_EQ(rsql_field_int64(c.get(), 1, 1, -1), enc) << "encryption byte";
        EXPECT_EQ(rsql_field_int64(c.get(), 1, 2, -1), 4) << "version";
        EXPECT_EQ(rsql_field_int64(c.get(), 1, 3, -1), 2) << "timeout";
    }
}

// A wrong password fails the call with the server's code and text, for both forms.
TEST_F(RsqlClient, WrongLoginFailsWithTheServersError) {
    for (int enc : {RSQL_ENCRYPTION_NONE, RSQL_ENCRYPTION_AES256}) {
        rsqldb *db = nullptr;
        EXPECT_EQ(rsql_connect(&db, "127.0.0.1", server_->port(), "alice", "wrong", 2, enc), -1);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(rsql_errcode(db), 1);
        EXPECT_STREQ(rsql_errmsg(db), "Wrong user name or password");
        rsql_disconnect(db);
    }
}

// Once the login has used it, the password is gone from the record, whether
// the login worked or not.
TEST_F(RsqlClient, PasswordIsWipedAfterLogin) {
    for (const char *password : {"secret", "wrong"}) {
        for (int enc : {RSQL_ENCRYPTION_NONE, RSQL_ENCRYPTION_AES256}) {
            rsqldb *db = nullptr;
            rsql_connect(&db, "127.0.0.1", server_->port(), "alice", password, 2, enc);
            ASSERT_NE(db, nullptr);
            const char zeros[sizeof db->password] = {};
            EXPECT_EQ(std::memcmp(db->password, zeros, sizeof zeros), 0) << password << " " << enc;
            rsql_disconnect(db);
        }
    }
}

// A login answer of the wrong size or field count is refused before it is used.
TEST_F(RsqlClient, MisshapenLoginAnswersAreRefused) {
    struct Case {
        const char *user, *text;
    } cases[] = {{"oddsize", "Wrong PACKET SIZE received from the server"},
                 {"oddfields", "Wrong NUMBER OF FIELDS received from the server"}};
    for (const Case &k : cases) {
        rsqldb *db = nullptr;
        EXPECT_EQ(rsql_connect(&db, "127.0.0.1", server_->port(), k.user, "x", 2, 0), -1);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(rsql_errcode(db), RSQL_ERR_PROTOCOL) << k.user;
        EXPECT_STREQ(rsql_errmsg(db), k.text);
        EXPECT_FALSE(rsql_is_connected(db));
        rsql_disconnect(db);
    }
}

// The salted digest of the encrypted login has room for 256 bytes of user name.
TEST_F(RsqlClient, OverlongUserNameFailsTheEncryptedLogin) {
    std::string user(257, 'u');
    rsqldb *db = nullptr;
    EXPECT_EQ(rsql_connect(&db, "127.0.0.1", server_->port(), user.c_str(), "pw", 2, RSQL_ENCRYPTION_AES256),
              -1);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(rsql_errcode(db), RSQL_ERR_PROTOCOL);
    rsql_disconnect(db);
}

TEST_F(RsqlClient, MissingCredentialsStoreNothing) {
    rsqldb *db = reinterpret_cast<rsqldb *>(0x1);
    EXPECT_EQ(rsql_connect(&db, "127.0.0.1", server_->port(), "alice", nullptr, 2, 0), -3);
    EXPECT_EQ(db, reinterpret_cast<rsqldb *>(0x1));
}

// A server that never answers the first login message times out instead of hanging.
TEST_F(RsqlClient, UnansweredLoginTimesOut) {
    rsqldb *db = nullptr;
    NoWaitingForAnswers instantly;
    EXPECT_EQ(rsql_connect(&db, "127.0.0.1", server_->port(), "mute", "x", 1, 0), -1);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(rsql_errcode(db), RSQL_ERR_TIMEOUT);
    EXPECT_STREQ(rsql_errmsg(db), "A timeout error occurred inside rsql_socketread");
    rsql_disconnect(db);
}

// The same table reads alike under every delivery the server can choose: one
// reply, compressed, in chunks, with row IDs and table names, encrypted.
TEST_F(RsqlClient, ResultsReadAlikeUnderEveryDelivery) {
    struct Case {
        const char *name;
        int encryption;
        std::vector<std::string> options;
    } cases[] = {
        {"plain", 0, {}},
        {"compressed", 0, {"SET COMPRESSION TO ON;"}},
        {"chunked", 0, {"SET CHUNK ROWS TO 100;"}},
        {"rowid and tables", 0, {"SET ROWID TO ON;", "SET TABLE NAMES TO ON;"}},
        {"encrypted", 4, {}},
        {"encrypted compressed chunks",
         4,
         {"SET COMPRESSION TO ON;", "SET CHUNK ROWS TO 100;", "SET ROWID TO ON;"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Db db = connect(k.encryption);
        ASSERT_TRUE(db);
        for (const std::string &o : k.options)
            exec(db.get(), o);
        Cursor people(rsql_select(db.get(), "SELECT * FROM people;"));
        ASSERT_TRUE(people) << rsql_errmsg(db.get());
        rsqlc *c = people.get();
        EXPECT_EQ(rsql_cursor_numrows(c), 3);
        EXPECT_EQ(rsql_cursor_numcols(c), 4);
        EXPECT_EQ(field(c, 0, 2), "name");
        EXPECT_EQ(rsql_cursor_column_type(c, 2), 3);
        EXPECT_EQ(rsql_cursor_column_type(c, 5), -1);
        EXPECT_EQ(field(c, 3, 2), "Chloé");
        EXPECT_EQ(field(c, 2, 3), "<none:-1>") << "NULL field";
        EXPECT_EQ(field(c, 2, 4), "") << "empty text is not NULL";
        EXPECT_EQ(rsql_field_int64(c, 3, 4, 7), 16) << "0x10";
        EXPECT_EQ(rsql_field_int64(c, 2, 4, 7), 7) << "empty text takes the default";
        EXPECT_EQ(field(c, 4, 1), "<none:0>") << "past the last row";

        Cursor numbers(rsql_select(db.get(), "SELECT * FROM numbers;"));
        ASSERT_TRUE(numbers) << rsql_errmsg(db.get());
        c = numbers.get();
        ASSERT_EQ(rsql_cursor_numrows(c), 150);
        // Across the chunk seam and back to the first chunk.
        EXPECT_EQ(field(c, 101, 2), "10201");
        EXPECT_EQ(field(c, 100, 2), "10000");
        EXPECT_EQ(field(c, 150, 1), "150");
        EXPECT_EQ(field(c, 1, 2), "1");
    }
}

TEST_F(RsqlClient, RowIdAndTableNameRows) {
    Db db = connect();
    exec(db.get(), "SET ROWID TO ON;");
    exec(db.get(), "SET TABLE NAMES TO ON;");
    Cursor c(rsql_select(db.get(), "SELECT * FROM people;"));
    ASSERT_TRUE(c);
    EXPECT_EQ(rsql_cursor_numcols(c.get()), 4) << "the row-ID column is not visible";
    EXPECT_EQ(field(c.get(), 3, RSQL_ROWID_COLUMN), "3");
    EXPECT_EQ(field(c.get(), -2, 1), "people");
    EXPECT_EQ(field(c.get(), 0, 1), "id");
    exec(db.get(), "SET ROWID TO OFF;");
    exec(db.get(), "SET TABLE NAMES TO OFF;");
    Cursor plain(rsql_select(db.get(), "SELECT * FROM people;"));
    EXPECT_EQ(field(plain.get(), 3, RSQL_ROWID_COLUMN), "<none:0>");
    EXPECT_EQ(field(plain.get(), -2, 1), "<none:-1>");
}

// Seeking moves within the rows, to the names row below row 1, and sets the end past the last.
TEST_F(RsqlClient, SeekingAClientSideCursor) {
    Db db = connect();
    Cursor c(rsql_select(db.get(), "SELECT * FROM people;"));
    ASSERT_TRUE(c);
    EXPECT_FALSE(rsql_cursor_iseof(c.get()));
    EXPECT_TRUE(rsql_cursor_seek(c.get(), RSQL_SEEK_LAST));
    EXPECT_EQ(field(c.get(), -1, 2), "Chloé");
    EXPECT_FALSE(rsql_cursor_seek(c.get(), RSQL_SEEK_NEXT));
    EXPECT_TRUE(rsql_cursor_iseof(c.get()));
    EXPECT_TRUE(rsql_cursor_seek(c.get(), RSQL_SEEK_FIRST));
    EXPECT_TRUE(rsql_cursor_seek(c.get(), RSQL_SEEK_PREVIOUS));
    EXPECT_EQ(rsql_cursor_current_row(c.get()), 0);
    EXPECT_FALSE(rsql_cursor_seek(c.get(), -9));
    EXPECT_EQ(rsql_cursor_current_row(c.get()), 0);

    Cursor empty(rsql_select(db.get(), "SELECT * FROM empty;"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(rsql_cursor_iseof(empty.get()));
    EXPECT_EQ(field(empty.get(), 1, 1), "<none:0>");
}

// A server-side cursor fetches a chunk per move and closes on the server when freed.
TEST_F(RsqlClient, ServerSideCursorFetchesOnRequest) {
    for (int enc : {0, 4}) {
        Db db = connect(enc);
        exec(db.get(), "SET SERVER CURSOR TO 60;");
        Cursor c(rsql_select(db.get(), "SELECT * FROM numbers;"));
        ASSERT_TRUE(c) << rsql_errmsg(db.get());
        EXPECT_EQ(rsql_cursor_numrows(c.get()), -1);
        EXPECT_EQ(field(c.get(), 0, 2), "square");
        std::vector<std::string> firsts;
        while (rsql_cursor_seek(c.get(), RSQL_SEEK_NEXT))
            firsts.push_back(field(c.get(), 1, 1));
        EXPECT_EQ(firsts, (std::vector<std::string>{"1", "61", "121"}));
        EXPECT_TRUE(rsql_cursor_iseof(c.get()));
        c.reset();
        // The close was answered, so the connection is still in step.
        exec(db.get(), "SET SERVER CURSOR TO 0;");
        Cursor after(rsql_select(db.get(), "SELECT * FROM people;"));
        EXPECT_TRUE(after) << rsql_errmsg(db.get());
    }
}

// A server-side cursor freed after its connection sends nothing: the record
// it came from, and that record's TLS session, are gone.
TEST_F(RsqlClient, ACursorFreedAfterItsConnectionSendsNothing) {
    Db db = connect(RSQL_ENCRYPTION_AES256);
    exec(db.get(), "SET SERVER CURSOR TO 2;");
    rsqlc *c = rsql_select(db.get(), "SELECT * FROM people;");
    ASSERT_TRUE(c) << rsql_errmsg(db.get());
    ASSERT_TRUE(rsql_cursor_seek(c, RSQL_SEEK_NEXT));
    EXPECT_EQ(field(c, 1, 2), "Ada");
    EXPECT_EQ(rsql_cursor_chunk_rows(c), 2);
    db.reset();
    EXPECT_FALSE(rsql_cursor_seek(c, RSQL_SEEK_NEXT)) << "no connection to fetch on";
    EXPECT_EQ(field(c, 2, 2), "Brian") << "the chunk in hand still reads";
    rsql_cursor_free(c);
}

namespace limits {
// The limits the client asked of each wait for an answer.
std::vector<int> asked;
int record(short events, int ms) {
    if (events & POLLIN) asked.push_back(ms);
    return events & POLLIN ? 0 : ms;
}
} // namespace limits

// The login's answers are waited for 5 seconds whatever the record's timeout;
// every other answer as long as it takes (a server that drops the connection
// still ends the wait).
TEST_F(RsqlClient, AnswersAreWaitedForAsLongAsTheirLimitSays) {
    limits::asked.clear();
    pavo::rsql::setWaitLimitForTesting(limits::record);
    rsqldb *mute = nullptr;
    EXPECT_EQ(rsql_connect(&mute, "127.0.0.1", server_->port(), "mute", "x", 1, 0), -1);
    pavo::rsql::setWaitLimitForTesting(nullptr);
    rsql_disconnect(mute);
    EXPECT_EQ(limits::asked, std::vector<int>{5000});

    Db db = connect(RSQL_ENCRYPTION_NONE, "alice", "secret", 1);
    ASSERT_TRUE(db);
    limits::asked.clear();
    pavo::rsql::setWaitLimitForTesting(limits::record);
    EXPECT_EQ(rsql_select(db.get(), "MISBEHAVE stall;"), nullptr);
    pavo::rsql::setWaitLimitForTesting(nullptr);
    EXPECT_EQ(limits::asked, std::vector<int>{-1});
}

// Prepared inserts carry each bind type in its text form; changes and the
// last row ID come back through their statements.
TEST_F(RsqlClient, PreparedStatementsBindEveryType) {
    for (int enc : {0, 4}) {
        Db db = connect(enc);
        rsqlvm *vm = rsql_vm_prepare(db.get(), "INSERT INTO people (name, age, note) VALUES (?1, ?2, ?3);");
        ASSERT_NE(vm, nullptr) << rsql_errmsg(db.get());
        EXPECT_EQ(rsql_vm_bind_text(vm, 1, "Dmitri"), 0);
        EXPECT_EQ(rsql_vm_bind_int(vm, 2, -41), 0);
        EXPECT_EQ(rsql_vm_bind_null(vm, 3), 0);
        EXPECT_EQ(rsql_vm_execute(vm), 0) << rsql_errmsg(db.get());
        EXPECT_EQ(rsql_changes(db.get()), 1);
        int64_t id = rsql_last_rowid(db.get());
        EXPECT_GE(id, 4);
        rsql_vm_free(vm);

        vm = rsql_vm_prepare(db.get(), "INSERT INTO empty (x) VALUES (?1);");
        ASSERT_NE(vm, nullptr);
        const uint8_t blob[] = {0, 1, 2};
        EXPECT_EQ(rsql_vm_bind_double(vm, 1, 2.5), 0);
        EXPECT_EQ(rsql_vm_bind_int64(vm, 2, -9000000000LL), 0);
        EXPECT_EQ(rsql_vm_bind_blob(vm, 3, blob, 3), 0);
        EXPECT_EQ(rsql_vm_bind_double(vm, 4, 1e300), 0) << "a long %f text is sent whole";
        Cursor binds(rsql_select(db.get(), "SHOW BINDS;"));
        ASSERT_TRUE(binds);
        EXPECT_EQ(field(binds.get(), 1, 2), "2");
        EXPECT_EQ(field(binds.get(), 1, 3), "2.500000");
        EXPECT_EQ(field(binds.get(), 2, 2), "8");
        EXPECT_EQ(field(binds.get(), 2, 3), "-9000000000");
        EXPECT_EQ(field(binds.get(), 3, 3), std::string("\0\1\2", 3));
        EXPECT_EQ(field(binds.get(), 4, 3).size(), 308u);
        EXPECT_EQ(rsql_vm_bind_blob(vm, 5, blob, -1), -1) << "a blob is never measured as text";
        EXPECT_EQ(rsql_execute(db.get(), nullptr), -1);
        rsql_vm_free(vm);
        exec(db.get(), "DELETE FROM empty;");
    }
}

// The database name is quoted with inner quotes doubled, and can be unset.
TEST_F(RsqlClient, UseDatabaseQuotesTheName) {
    Db db = connect();
    ASSERT_EQ(rsql_use_database(db.get(), "it's mine"), 0);
    Cursor c(rsql_select(db.get(), "SHOW DATABASE;"));
    EXPECT_EQ(field(c.get(), 1, 1), "it's mine");
    ASSERT_EQ(rsql_use_database(db.get(), nullptr), 0);
    Cursor d(rsql_select(db.get(), "SHOW DATABASE;"));
    EXPECT_EQ(field(d.get(), 1, 1), "");
}

// A server error keeps the server's code and text, whole up to 511 bytes, and
// leaves the connection in step.
TEST_F(RsqlClient, ServerErrorsKeepCodeAndText) {
    for (int enc : {0, 4}) {
        SCOPED_TRACE(enc);
        Db db = connect(enc);
        EXPECT_EQ(rsql_select(db.get(), "SELECT * FROM nowhere;"), nullptr);
        EXPECT_EQ(rsql_errcode(db.get()), 102);
        EXPECT_STREQ(rsql_errmsg(db.get()), "No such table: nowhere");
        for (auto [asked, kept] : {std::pair{511, 511u}, std::pair{512, 511u}, std::pair{2000, 511u}}) {
            std::string sql = "MISBEHAVE error-" + std::to_string(asked) + ";";
            EXPECT_EQ(rsql_execute(db.get(), sql.c_str()), -1);
            EXPECT_EQ(rsql_errcode(db.get()), 123);
            EXPECT_EQ(std::strlen(rsql_errmsg(db.get())), kept) << asked;
        }
        EXPECT_EQ(rsql_execute(db.get(), "SET ROWID TO OFF;"), 0);
        EXPECT_STREQ(rsql_errmsg(db.get()), "");
    }
}

// Every misbehaviour fails the call with a clear error; a reply that cannot be
// framed closes the connection, one that was read whole leaves it usable.
TEST_F(RsqlClient, MisbehavingServerFailsTheCallSafely) {
    struct Case {
        const char *kind;
        int code;
        const char *text;
        bool stays_open;
    } cases[] = {
        {"short-header", RSQL_ERR_READ, "An error occurred while executing sock_read", false},
        {"short-payload", RSQL_ERR_READ, "An error occurred while executing sock_read", false},
        {"drop", RSQL_ERR_READ, "An error occurred while executing sock_read", false},
        {"stall", RSQL_ERR_TIMEOUT, "A timeout error occurred inside rsql_socketread", false},
        {"bad-signature", RSQL_ERR_PROTOCOL, "Wrong SIGNATURE HEADER from the server", false},
        {"huge-size", RSQL_ERR_PROTOCOL, "Wrong PACKET SIZE received from the server", false},
        {"bad-lengths", RSQL_ERR_PROTOCOL, "Malformed result received from the server", true},
        {"bad-rows", RSQL_ERR_PROTOCOL, "Malformed result received from the server", true},
        {"bad-cols", RSQL_ERR_PROTOCOL, "Malformed result received from the server", true},
        {"bad-names", RSQL_ERR_PROTOCOL, "Malformed result received from the server", true},
        {"bad-chunk", RSQL_ERR_PROTOCOL, "Malformed result received from the server", true},
        {"bomb", RSQL_ERR_UNCOMPRESS, "An error occurred while trying to uncompress received cursor", true},
        {"lying-bomb", RSQL_ERR_UNCOMPRESS, "An error occurred while trying to uncompress received cursor",
         true},
        {"empty-error", 500, "The server reported error 500 without a message", true},
        {"blank-error", 501, "The server reported error 501 without a message", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.kind);
        Db db = connect(RSQL_ENCRYPTION_NONE, "alice", "secret", 1);
        ASSERT_TRUE(db);
        std::string sql = std::string("MISBEHAVE ") + k.kind + ";";
        std::optional<NoWaitingForAnswers> instantly;
        if (k.code == RSQL_ERR_TIMEOUT) instantly.emplace();
        EXPECT_EQ(rsql_select(db.get(), sql.c_str()), nullptr);
        instantly.reset();
        EXPECT_EQ(rsql_errcode(db.get()), k.code);
        EXPECT_STREQ(rsql_errmsg(db.get()), k.text);
        EXPECT_EQ(rsql_is_connected(db.get()), k.stays_open);
        if (k.stays_open) {
            Cursor c(rsql_select(db.get(), "SELECT * FROM people;"));
            EXPECT_TRUE(c) << rsql_errmsg(db.get());
            EXPECT_EQ(field(c.get(), 1, 2), "Ada");
        } else {
            EXPECT_EQ(rsql_execute(db.get(), "SET ROWID TO OFF;"), -1)
                << "a closed connection refuses requests";
        }
    }
}

// Nothing listens on loopback port 1: the connect fails rather than waiting.
TEST_F(RsqlClient, RefusedPortFailsTheConnect) {
    rsqldb *db = nullptr;
    EXPECT_EQ(rsql_connect(&db, "127.0.0.1", 1, "alice", "secret", 1, 0), -1);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(rsql_errcode(db), RSQL_ERR_TIMEOUT);
    EXPECT_FALSE(rsql_is_connected(db));
    rsql_disconnect(db);
}

class RsqlTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One folder per process: shards of this executable run side by side.
        dir_ = std::filesystem::path(PAVO_BINARY_DIR) / "tests" / "rsql" /
               ("tls-ca-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        server_ = std::make_unique<RookSQLServer>(dir_);
    }
    static void TearDownTestSuite() {
        server_.reset();
        std::filesystem::remove_all(dir_);
    }
    static std::unique_ptr<RookSQLServer> server_;
    static std::string dir_;
};
std::unique_ptr<RookSQLServer> RsqlTls::server_;
std::string RsqlTls::dir_;

// With the test CA and the certificate's name, the session works and its
// headers carry encryption 0.
TEST_F(RsqlTls, VerifiedSessionCarriesNoPayloadEncryption) {
    rsql_options opts;
    opts.ca_file = server_->ca().c_str();
    rsqldb *raw = nullptr;
    ASSERT_EQ(
        rsql_connect(&raw, "localhost", server_->port(), "bob", "hunter2", 2, RSQL_ENCRYPTION_TLS, &opts), 0)
        << (raw ? rsql_errmsg(raw) : "");
    Db db(raw);
    Cursor c(rsql_select(db.get(), "SHOW CLIENT;"));
    ASSERT_TRUE(c);
    EXPECT_EQ(rsql_field_int64(c.get(), 1, 1, -1), 0);
    Cursor p(rsql_select(db.get(), "SELECT * FROM people;"));
    EXPECT_EQ(field(p.get(), 1, 2), "Ada");
}

// An untrusted chain and a name the certificate does not carry are refused.
TEST_F(RsqlTls, RefusesUntrustedChainsAndOtherNames) {
    rsql_options opts;
    opts.ca_file = server_->ca().c_str();
    struct Case {
        const char *host;
        const rsql_options *options;
    } cases[] = {{"127.0.0.1", &opts}, {"localhost", nullptr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.host);
        rsqldb *db = nullptr;
        EXPECT_EQ(
            rsql_connect(&db, k.host, server_->port(), "bob", "hunter2", 2, RSQL_ENCRYPTION_TLS, k.options),
            -1);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(rsql_errcode(db), RSQL_ERR_TLS);
        EXPECT_STREQ(rsql_errmsg(db), "Error checking SSL object after connection");
        rsql_disconnect(db);
    }
}

} // namespace
