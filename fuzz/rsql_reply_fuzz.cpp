// libFuzzer target: any bytes as the server's side of a RookSQL connection
// (after a first byte whose low bit gives the record a session key, so
// encrypted replies are decrypted), read by a select (one reply, chunks, a server-side cursor with its
// fetches and close). Every field the cursor offers is read; nothing may crash, leak, read outside a payload
// or hang, and a failed select always says why.
#include "rsql/rsql.h"
#include "rsql/rsql_internal.h"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool keyed = data[0] & 1;
    ++data, --size;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    int buffer = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    // The end of the input is the server closing its side: reads end, never wait.
    shutdown(pair[1], SHUT_WR);
    rsqldb *db = rsql_over_socket(pair[0], 1);
    // Small enough to keep runs quick; the bound itself is what is exercised.
    db->max_expanded = 1 << 20;
    if (keyed) {
        for (int i = 0; i < 32; ++i)
            db->session_key[i] = uint8_t(i);
        db->has_session_key = true;
    }
    rsqlc *c = rsql_select(db, "SELECT * FROM t;");
    if (!c && rsql_errmsg(db)[0] == 0) __builtin_trap();
    for (int round = 0; c && round < 8; ++round) {
        int rows = rsql_cursor_numrows(c), cols = rsql_cursor_numcols(c);
        if (rows < 0) rows = 64;
        for (int r = -2; r <= rows && r < 256; ++r) {
            for (int k = -1; k <= cols + 1 && k < 64; ++k) {
                int32_t n = 0;
                const char *p = rsql_cursor_field(c, r, k == -1 ? RSQL_ROWID_COLUMN : k, &n);
                if (p && n > 0) {
                    volatile char first = p[0], last = p[n - 1];
                    (void)first, (void)last;
                }
                rsql_field_int64(c, r, k, 0);
            }
        }
        rsql_cursor_column_type(c, 1);
        rsql_cursor_iseof(c);
        if (!rsql_cursor_seek(c, RSQL_SEEK_NEXT)) break;
    }
    rsql_cursor_free(c);
    rsql_disconnect(db);
    close(pair[1]);
    return 0;
}
