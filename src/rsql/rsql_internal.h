// The records behind the client's handles and the helpers its two halves
// (connection and cursors) share. Not for callers outside src/rsql.
#pragma once

#include "rsql/rsql.h"

#include <openssl/ssl.h>

#include <vector>

namespace pavo::rsql {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kTextLimit = 511;
// Largest payload accepted on the wire; bigger announcements are refused
// before anything is allocated.
inline constexpr uint32_t kMaxPacket = 256u << 20;
inline constexpr uint32_t kDefaultMaxExpanded = 64u << 20;
inline constexpr int kLoginLimitSeconds = 5;

// One request field: bytes borrowed for the length of the send.
struct Field {
    const void *bytes;
    size_t length;
};

// What a request carries beyond its fields.
struct Request {
    uint8_t command = 0;
    uint8_t selector = 0;
    uint8_t bind_type = 0;
    uint16_t bind_index = 0;
};

// What a reply read expects; -1 is "any".
struct Expect {
    int64_t size = -1;
    int64_t fields = -1;
    // Seconds to wait for each piece; the record's limit when 0.
    int limit = 0;
    // When set, error 777 is reported here instead of being taken as plain success.
    bool *end_of_chunks = nullptr;
};

// Tests stand for a peer that never answers without waiting out the limit:
// the hook gives the milliseconds a wait for `events` may take (nullptr
// restores the record's limits).
using WaitLimitHook = int (*)(short events, int ms);
void setWaitLimitForTesting(WaitLimitHook hook);

bool sha1(const void *bytes, size_t length, uint8_t out[20]);
bool random_bytes(uint8_t *out, size_t length);

} // namespace pavo::rsql

struct rsqldb {
    int timeout = RSQL_DEFAULT_TIMEOUT; // seconds, for connect, writes and reply waits; sent in headers
    int socket = -1;                    // the connected socket; -1 when none
    int port = RSQL_DEFAULT_PORT;
    char host[512] = {};
    char user[512] = {};
    char password[512] = {};   // wiped once the login has used it
    char error_text[512] = {}; // the last error; empty after a clearing call that succeeded
    int error_code = 0;
    int encryption = RSQL_ENCRYPTION_NONE; // 0, 4, or 8 until the TLS handshake succeeds
    uint8_t session_key[32] = {};          // set by the AES login
    bool has_session_key = false;
    uint32_t max_expanded = pavo::rsql::kDefaultMaxExpanded;
    uint32_t payload_length = 0; // bytes of the last reply's payload, after decryption and expansion
    std::vector<uint8_t> inbuf;  // the last reply's payload; a cursor takes it over
    uint8_t request_header[32] = {};
    uint8_t reply_header[32] = {};
    SSL_CTX *tls_context = nullptr;
    SSL *tls = nullptr;
    std::vector<rsqlc *> cursors; // alive, made on this record; detached when it goes
};

namespace pavo::rsql {

void set_error(rsqldb *db, int code, const char *text);
void clear_error(rsqldb *db);
// Drops the socket (and TLS session) so nothing later reads a reply out of step.
void close_connection(rsqldb *db);
int send_request(rsqldb *db, const Request &request, const Field *fields, size_t count,
                 int encryption_byte = -1);
int read_reply(rsqldb *db, const Expect &expect);
uint32_t reply_u32(const rsqldb *db, size_t at);
uint8_t reply_flags(const rsqldb *db);
// Builds a cursor from the replies that follow a select, or extends a server-side one.
rsqlc *rsql_cursor_build(rsqldb *db, rsqlc *existing);
// Forgets the cursor's record, which is being freed.
void detach_cursor(rsqlc *c);

} // namespace pavo::rsql
