// The remote RookSQL client: one connection record (`rsqldb`) over a TCP
// socket, optionally inside TLS, the challenge logins, request and reply
// framing with compression and payload encryption, result cursors (`rsqlc`)
// that keep the payloads as received, and prepared statements (`rsqlvm`).
//
// Plain functions over plain records; no object runtime. The caller owns a
// record from `rsql_connect` until `rsql_disconnect`, a cursor until
// `rsql_cursor_free` (a cursor freed after its record sends nothing), a
// statement until `rsql_vm_free`. One record is used by
// one thread at a time, and a request's reply is read before the next request.
//
// Everything the server sends is checked against the bytes received before it
// is used; a reply that cannot be trusted closes the connection so a later
// reply is never read out of step.
#pragma once

#include <cstddef>
#include <cstdint>

struct rsqldb;
struct rsqlc;
struct rsqlvm;

// Encryption codes of `rsql_connect`.
inline constexpr int RSQL_ENCRYPTION_NONE = 0;
inline constexpr int RSQL_ENCRYPTION_AES256 = 4;
inline constexpr int RSQL_ENCRYPTION_TLS = 8;

inline constexpr int RSQL_DEFAULT_PORT = 4430;
inline constexpr int RSQL_DEFAULT_TIMEOUT = 12;
// Column argument that names the row-ID column.
inline constexpr int RSQL_ROWID_COLUMN = -666;
// Seek targets.
inline constexpr int RSQL_SEEK_NEXT = -2;
inline constexpr int RSQL_SEEK_FIRST = -3;
inline constexpr int RSQL_SEEK_LAST = -4;
inline constexpr int RSQL_SEEK_PREVIOUS = -5;

// Error codes the client itself stores in the record.
inline constexpr int RSQL_ERR_RESOLVE = 802;
inline constexpr int RSQL_ERR_TIMEOUT = 810;
inline constexpr int RSQL_ERR_WRITE = 820;
inline constexpr int RSQL_ERR_READ = 830;
inline constexpr int RSQL_ERR_PROTOCOL = 840;
inline constexpr int RSQL_ERR_TLS = 888;
inline constexpr int RSQL_ERR_MEMORY = -2;
inline constexpr int RSQL_ERR_UNCOMPRESS = -5;
// Reply error code that ends a chunked result.
inline constexpr int RSQL_END_OF_CHUNKS = 777;

// What a connect may add to the positional arguments.
struct rsql_options {
    // PEM file of trust anchors for TLS; none: the system's certificate store.
    const char *ca_file = nullptr;
    // Largest payload after decompression; 0: the client's default (64 MiB).
    uint32_t max_expanded = 0;
};

int rsql_connect(rsqldb **out, const char *host, int port, const char *user, const char *password,
                 int timeout, int encryption, const rsql_options *options = nullptr);
void rsql_disconnect(rsqldb *db);
int rsql_execute(rsqldb *db, const char *statement);
rsqlc *rsql_select(rsqldb *db, const char *statement);
int rsql_use_database(rsqldb *db, const char *name);
int64_t rsql_changes(rsqldb *db);
int64_t rsql_last_rowid(rsqldb *db);
const char *rsql_errmsg(rsqldb *db);
int rsql_errcode(rsqldb *db);
// True while the record has an open socket (a failed reply closes it).
bool rsql_is_connected(rsqldb *db);

int32_t rsql_cursor_numrows(rsqlc *c);
int32_t rsql_cursor_numcols(rsqlc *c);
bool rsql_cursor_iseof(rsqlc *c);
bool rsql_cursor_seek(rsqlc *c, int target);
int32_t rsql_cursor_column_type(rsqlc *c, int column);
// A field without copying; null for NULL (length -1) or out of range.
const char *rsql_cursor_field(rsqlc *c, int row, int column, int32_t *length);
int64_t rsql_field_int64(rsqlc *c, int row, int column, int64_t fallback);
void rsql_cursor_free(rsqlc *c);
int rsql_cursor_fetch_chunk(rsqlc *c);
int rsql_cursor_server_close(rsqlc *c);
// The row in use: 1 when created, moved by `rsql_cursor_seek`.
int32_t rsql_cursor_current_row(rsqlc *c);
// A server-side cursor holds one chunk at a time (rows 1 to its count), and
// `rsql_cursor_seek` with RSQL_SEEK_NEXT fetches the next; a client-side one
// holds every row.
bool rsql_cursor_is_server_side(rsqlc *c);
int32_t rsql_cursor_chunk_rows(rsqlc *c);

rsqlvm *rsql_vm_prepare(rsqldb *db, const char *statement);
int rsql_vm_bind(rsqldb *db, int index, int type, const void *bytes, int64_t length);
int rsql_vm_bind_int(rsqlvm *vm, int index, int32_t value);
int rsql_vm_bind_double(rsqlvm *vm, int index, double value);
int rsql_vm_bind_text(rsqlvm *vm, int index, const char *text);
int rsql_vm_bind_blob(rsqlvm *vm, int index, const void *bytes, int64_t length);
int rsql_vm_bind_null(rsqlvm *vm, int index);
int rsql_vm_bind_int64(rsqlvm *vm, int index, int64_t value);
int rsql_vm_execute(rsqlvm *vm);
void rsql_vm_free(rsqlvm *vm);

// Payload encryption with ciphertext stealing, as it crosses the wire: `out`
// receives 16 + length bytes (the IV, or for short texts the altered IV,
// then as many cipher bytes as plain ones). Key of 16, 24 or 32 bytes.
bool rsql_encrypt_payload(const uint8_t *key, size_t keylen, const uint8_t iv[16], const uint8_t *plain,
                          size_t length, uint8_t *out);
// The reverse over `length` received bytes (at least 16); the plain text,
// length - 16 bytes, is left at the start of `buf`.
bool rsql_decrypt_payload(const uint8_t *key, size_t keylen, uint8_t *buf, size_t length);
// The host-name pattern rule for a certificate's common name.
bool rsql_cert_host_match(const char *pattern, const char *host);

// A record over a socket that is already connected, with no login: for the
// reply parser's fuzzer and tests that script the server's bytes.
rsqldb *rsql_over_socket(int fd, int timeout);
