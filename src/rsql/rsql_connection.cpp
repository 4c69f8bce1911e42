// The connection half of the client: connect (several addresses at once),
// TLS, the two logins, time-limited transport, request framing and reply
// reading with decryption and bounded decompression.
#include "rsql_internal.h"

#include <atomic>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace pavo::rsql {
namespace {

using Clock = std::chrono::steady_clock;

// Big-endian, whatever the host's byte order: 0x01020304 is stored as 1, 2, 3, 4. The packet
// header's 32-bit values and the table of field lengths are all written through here.
void put_u32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
uint32_t get_u32(const uint8_t *p) {
    // The bytes are widened before the shift; left as int, a first byte of 128 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Longer text is cut without notice and the result is terminated in either case. This relies on
// kTextLimit being at most 511, or the terminator would land outside the array.
void copy_cut(char (&dst)[512], const char *src) {
    size_t n = strnlen(src, kTextLimit);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Writes 2 * n digits and a terminator, so `out` needs 2 * n + 1 bytes: 41 for a 20-byte digest.
// The byte 0xA7 becomes "a7".
void hex(const uint8_t *bytes, size_t n, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i)
        out[2 * i] = digits[bytes[i] >> 4], out[2 * i + 1] = digits[bytes[i] & 15];
    out[2 * n] = 0;
}

// Connecting waits for the record's timeout, 12 s when it has none.
int connect_limit_ms(const rsqldb *db) {
    return (db->timeout > 0 ? db->timeout : RSQL_DEFAULT_TIMEOUT) * 1000;
}

// A reply's limit in seconds (the login's 5), or none (-1) for every other
// reply: a long query is waited for, and a server that drops the connection
// ends the wait with an error.
int read_limit_ms(int seconds) {
    // A negative limit is what poll takes as "wait without end".
    return seconds > 0 ? seconds * 1000 : -1;
}

// Socket errors that mean "wait again".
bool benign(int err) {
    // Zero counts too: poll reported an exception but the socket holds no pending error, so the
    // caller goes round again and lets the next send or recv decide.
    return err == 0 || err == EINTR || err == EAGAIN || err == EINPROGRESS;
}

// Reading SO_ERROR also clears it, so a caller must keep the value it gets; asking twice can yield
// 0 the second time. -1 means the query itself failed.
int rsql_socket_error(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    return err;
}

// A write to a socket the server has closed must fail, not end the process
// (OpenSSL writes without MSG_NOSIGNAL).
void rsql_global_init() {
    static std::once_flag once;
    // The SIGPIPE setting holds for the whole process, so it is made once, before a record gets a
    // socket.
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

void print_tls_errors() {
    ERR_print_errors_fp(stderr);
}

std::atomic<WaitLimitHook> wait_limit_hook{nullptr};

// Waits for the socket; 1 ready, 0 timed out, -1 exception or failure.
int wait_for(int fd, short events, int ms) {
    // An installed hook replaces the limit for this wait; without one the caller's value stands.
    if (WaitLimitHook hook = wait_limit_hook.load()) ms = hook(events, ms);
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r;
        // POLLHUP is left out on purpose of this test: it returns 1, so the caller's read can
        // still take the bytes that arrived before the hang-up and then meet the end of the stream
        // itself.
        if (p.revents & (POLLERR | POLLNVAL)) return -1;
        return 1;
    }
}

// Runs after the TCP connect, on the non-blocking socket, and leaves the socket to the record on
// failure. A handshake or certificate failure also frees `db->tls`, so nothing later tries to talk
// through a half-made session.
int tls_handshake(rsqldb *db, const rsql_options *options) {
    (void)options;
    if (!db->tls_context) {
        set_error(db, RSQL_ERR_TLS, "Unable to initialize SSL socket because main ssl_ctx handle is NULL.");
        return -1;
    }
    db->tls = SSL_new(db->tls_context);
    if (!db->tls || SSL_set_fd(db->tls, db->socket) != 1) {
        print_tls_errors();
        set_error(db, RSQL_ERR_TLS, "An SSL error occurred while trying to connect");
        return -1;
    }
    // OpenSSL checks the name against the subject alternative names (and the
    // common name when there are none); a numeric host is checked as an address.
    in6_addr probe;
    bool numeric = inet_pton(AF_INET, db->host, &probe) == 1 || inet_pton(AF_INET6, db->host, &probe) == 1;
    X509_VERIFY_PARAM *param = SSL_get0_param(db->tls);
    if (numeric) {
        X509_VERIFY_PARAM_set1_ip_asc(param, db->host);
    } else {
        // With this flag a certificate for "*.example.com" still matches, while "db*.example.com"
        // does not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(db->tls, db->host);
        // Tells the server which name is wanted, so one that serves several can pick the
        // certificate. Numeric hosts skip it because the extension carries names only.
        SSL_set_tlsext_host_name(db->tls, db->host);
    }
    // On a non-blocking socket SSL_connect returns whenever it needs more bytes or room to write,
    // and is called again once poll says the socket is ready. The limit applies to each of these
    // waits, not to their sum.
    for (;;) {
        int r = SSL_connect(db->tls);
        if (r == 1) break;
        int e = SSL_get_error(db->tls, r);
        int w = e == SSL_ERROR_WANT_READ    ? wait_for(db->socket, POLLIN, connect_limit_ms(db))
                : e == SSL_ERROR_WANT_WRITE ? wait_for(db->socket, POLLOUT, connect_limit_ms(db))
                                            : -1;
        if (w == 1) continue;
        // Asked first, so that a refused certificate is reported as such and not as a general
        // handshake error.
        if (SSL_get_verify_result(db->tls) != X509_V_OK) {
            set_error(db, RSQL_ERR_TLS, "Error checking SSL object after connection");
        } else if (w == 0) {
            set_error(db, RSQL_ERR_TIMEOUT, "Connection timeout while trying to connect");
        } else {
            print_tls_errors();
            set_error(db, RSQL_ERR_TLS, "An SSL error occurred while trying to connect");
        }
        // OpenSSL keeps its errors in a queue for each thread; entries left behind would mislead
        // SSL_get_error on a later call, even for another record.
        ERR_clear_error();
        SSL_free(db->tls);
        db->tls = nullptr;
        return -1;
    }
    // The certificate has to be present as well as verified, because SSL_get_verify_result also
    // answers X509_V_OK when the peer sent none. The call hands over a reference, which X509_free
    // gives back; it accepts null.
    X509 *cert = SSL_get1_peer_certificate(db->tls);
    bool accepted = cert && SSL_get_verify_result(db->tls) == X509_V_OK;
    X509_free(cert);
    if (!accepted) {
        SSL_free(db->tls);
        db->tls = nullptr;
        set_error(db, RSQL_ERR_TLS, "Error checking SSL object after connection");
        return -1;
    }
    // TLS now covers the whole stream. With the code back at none, send_request neither encrypts
    // payloads a second time nor names TLS in the header, and rsql_login takes the plain challenge
    // login.
    db->encryption = RSQL_ENCRYPTION_NONE;
    return 0;
}

// Starts a connect to each of up to six resolved addresses without waiting between them, keeps the
// first that succeeds and closes the rest. An address that does not answer therefore delays nobody
// else. The winner goes into the record before the optional TLS handshake.
int rsql_socket_connect(rsqldb *db, const rsql_options *options) {
    addrinfo hints{}; // zeroed: any family
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    in6_addr probe;
    // A literal address fixes the family and rules out a name lookup.
    if (inet_pton(AF_INET, db->host, &probe) == 1) {
        hints.ai_family = AF_INET, hints.ai_flags |= AI_NUMERICHOST;
    } else if (inet_pton(AF_INET6, db->host, &probe) == 1) {
        hints.ai_family = AF_INET6, hints.ai_flags |= AI_NUMERICHOST;
    }
    char service[16];
    std::snprintf(service, sizeof service, "%d", db->port);
    addrinfo *found = nullptr;
    if (getaddrinfo(db->host, service, &hints, &found) != 0 || !found) {
        if (found) freeaddrinfo(found);
        set_error(db, RSQL_ERR_RESOLVE, "Error while resolving getaddrinfo (host not found)");
        return -1;
    }
    std::vector<int> kept;
    int tried = 0;
    // The six are counted over addresses looked at, including those whose socket or connect failed
    // at once, since `continue` still runs the increment.
    for (addrinfo *a = found; a && tried < 6; a = a->ai_next, ++tried) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int on = 1, off = 0;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // Must come before connect, which then returns at once with EINPROGRESS instead of
        // blocking on the first address.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            close(fd);
            continue;
        }
        kept.push_back(fd);
    }
    freeaddrinfo(found);
    // One deadline for all addresses together. Every round of polling gets only what is left: with
    // a limit of 12 s and 3 s gone, poll receives about 9000 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(connect_limit_ms(db));
    int winner = -1;
    while (winner < 0 && !kept.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        std::vector<pollfd> polls;
        for (int fd : kept)
            polls.push_back({fd, POLLOUT, 0});
        int r = poll(polls.data(), polls.size(), int(left));
        if (r < 0) {
            if (errno == EINTR) continue;
            set_error(db, 0, errno ? std::strerror(errno) : "An error occurred while trying to connect");
            break;
        }
        // Sockets with no event go on waiting; each of the others is settled in this round, as
        // winner or closed.
        std::vector<int> still;
        for (const pollfd &p : polls) {
            if (p.revents == 0) {
                still.push_back(p.fd);
            } else if (winner < 0 && (p.revents & POLLOUT) && rsql_socket_error(p.fd) == 0) {
                winner = p.fd;
            } else {
                close(p.fd);
            }
        }
        // The winner is not among `still`, so the closing loop that follows cannot take it.
        kept.swap(still);
    }
    for (int fd : kept)
        close(fd);
    if (winner < 0) {
        // The timeout text is a fallback; the reason stored by a failed poll, which has code 0 but
        // a text, is kept.
        if (db->error_code == 0 && db->error_text[0] == 0)
            set_error(db, RSQL_ERR_TIMEOUT, "Connection timeout while trying to connect");
        return -1;
    }
    // The socket stays non-blocking: every wait is bounded by poll.
    db->socket = winner;
    if (db->encryption == RSQL_ENCRYPTION_TLS && tls_handshake(db, options) != 0) return -1;
    return 0;
}

// Returns 0 only when all bytes are handed over; a partial send advances `done` and goes on.
// Inside the loop n == -2 stands for "not ready, wait and retry", and any other value that is not
// positive is final. A failure may leave part of a packet sent, which is why send_request closes
// the connection after it.
int rsql_socketwrite(rsqldb *db, const uint8_t *bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n;
        if (db->tls) {
            n = SSL_write(db->tls, bytes + done, int(length - done));
            if (n <= 0) {
                int e = SSL_get_error(db->tls, int(n));
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) n = -2;
                ERR_clear_error();
            }
        } else {
            n = send(db->socket, bytes + done, length - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) n = -2;
        }
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n != -2) {
            set_error(db, RSQL_ERR_WRITE, "An error occurred while trying to execute sock_write");
            return -1;
        }
        // A timeout of 0 gives writes no waiting time.
        int w = wait_for(db->socket, POLLOUT, db->timeout > 0 ? db->timeout * 1000 : 0);
        if (w == 0) {
            set_error(db, RSQL_ERR_TIMEOUT, "A timeout error occurred inside rsql_socketwrite");
            return -1;
        }
        if (w < 0) {
            int err = rsql_socket_error(db->socket);
            if (benign(err)) continue;
            // Here the record's error code is the system's own number, such as ECONNRESET, and not
            // one of the RSQL_ERR codes.
            set_error(db, err, "An error occurred inside rsql_socketwrite");
            return -1;
        }
    }
    return 0;
}

// Fills exactly `length` bytes or fails. The limit bounds each wait for more bytes, so it starts
// anew when some arrive. A return of 0 from recv, the server having closed in order, is not -2 and
// so ends as a read error.
int rsql_socketread(rsqldb *db, uint8_t *into, size_t length, int seconds) {
    size_t done = 0;
    const int ms = read_limit_ms(seconds);
    while (done < length) {
        ssize_t n;
        if (db->tls) {
            // Reading is tried before waiting because OpenSSL may already hold decrypted bytes
            // from an earlier record; poll looks at the socket alone and would not report them.
            n = SSL_read(db->tls, into + done, int(length - done));
            if (n <= 0) {
                int e = SSL_get_error(db->tls, int(n));
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) n = -2;
                ERR_clear_error();
            }
        } else {
            n = recv(db->socket, into + done, length - done, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) n = -2;
        }
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n != -2) {
            set_error(db, RSQL_ERR_READ, "An error occurred while executing sock_read");
            return -1;
        }
        int w = wait_for(db->socket, POLLIN, ms);
        if (w == 0) {
            set_error(db, RSQL_ERR_TIMEOUT, "A timeout error occurred inside rsql_socketread");
            return -1;
        }
        if (w < 0) {
            int err = rsql_socket_error(db->socket);
            if (benign(err)) continue;
            set_error(db, err, "An error occurred while executing rsql_socketread");
            return -1;
        }
    }
    return 0;
}

// Fails with the connection closed: the stream can no longer be framed.
int broken(rsqldb *db) {
    close_connection(db);
    return -1;
}

// Challenge login: sends the hex SHA-1 of the user name, receives 20 bytes, and answers with
// SHA-1(challenge + SHA-1(SHA-1(password))). The password itself never crosses the wire, and the
// answer differs with each challenge.
int login_plain(rsqldb *db) {
    uint8_t digest[20];
    char user_hex[41];
    sha1(db->user, std::strlen(db->user), digest);
    hex(digest, 20, user_hex);
    // 41 bytes: 40 digits and the terminator, which is part of the field.
    Field f{user_hex, 41};
    if (send_request(db, {1, 20}, &f, 1) != 0) return -1;
    if (read_reply(db, {20, 1, kLoginLimitSeconds}) != 0) return -1;
    uint8_t material[40], answer[20];
    std::memcpy(material, db->inbuf.data(), 20);
    uint8_t h1[20];
    sha1(db->password, std::strlen(db->password), h1);
    sha1(h1, 20, material + 20);
    sha1(material, 40, answer);
    // OPENSSL_cleanse rather than memset, which may be optimized away for a buffer that is not
    // read again.
    OPENSSL_cleanse(h1, sizeof h1);
    OPENSSL_cleanse(material, sizeof material);
    Field a{answer, 20};
    int rc = send_request(db, {1, 21}, &a, 1);
    OPENSSL_cleanse(answer, sizeof answer);
    if (rc != 0) return -1;
    return read_reply(db, {-1, -1, kLoginLimitSeconds});
}

// Three messages. Both sides show that they know h2, the double SHA-1 of the password, by
// exchanging random values (r1 and r2) encrypted under it. Each value travels with its own SHA-1
// so the receiver can tell whether it decrypted properly. Both then derive the session key from
// r1, r2 and h2, and the last message sends h1 encrypted with that key.
int login_aes(rsqldb *db) {
    size_t user_len = std::strlen(db->user);
    // The bound belongs to `salted` below: 256 name bytes, 32 hex digits of the IV and a
    // terminator fill its 289 bytes.
    if (user_len > 256) {
        set_error(db, RSQL_ERR_PROTOCOL, "User name too long for an encrypted login");
        return -1;
    }
    // Kept in one struct so that its destructor wipes everything on each way out, early returns
    // included.
    struct Secrets {
        uint8_t r1s1[40], h1[20], h2[20], iv[20], msg[56], r2[20], a_in[60], a[20], b[20], r1x[20],
            answer[36];
        ~Secrets() { OPENSSL_cleanse(this, sizeof *this); }
    } s;
    // Only the first half of r1s1 is random; the second half receives the SHA-1 of the first.
    if (!random_bytes(s.r1s1, 20) || !random_bytes(s.iv, 20)) {
        set_error(db, RSQL_ERR_MEMORY, "Unable to draw random bytes");
        return -1;
    }
    sha1(s.r1s1, 20, s.r1s1 + 20);
    sha1(db->password, std::strlen(db->password), s.h1);
    sha1(s.h1, 20, s.h2);
    // The key is the first 16 of h2's 20 bytes. The message is 16 bytes of IV and 40 of cipher
    // text, 56 in all.
    rsql_encrypt_payload(s.h2, 16, s.iv, s.r1s1, 40, s.msg);
    // The user name's digest is salted with the IV's hex text.
    char salted[256 + 33];
    std::memcpy(salted, db->user, user_len);
    hex(s.iv, 16, salted + user_len);
    uint8_t digest[20];
    char digest_hex[41];
    sha1(salted, user_len + 32, digest);
    hex(digest, 20, digest_hex);
    const Field first[2] = {{digest_hex, 41}, {s.msg, 56}};
    // The record's code is none at this point, so send_request leaves the already encrypted field
    // alone; the last argument makes the header name AES256 all the same.
    if (send_request(db, {1, 22}, first, 2, RSQL_ENCRYPTION_AES256) != 0) return -1;
    if (read_reply(db, {56, 1, kLoginLimitSeconds}) != 0) return -1;
    uint8_t *p = db->inbuf.data();
    uint8_t check[20];
    // Decryption leaves 40 bytes at the start of the buffer: r2 and its SHA-1. With a different h2
    // on the other side the two halves do not agree, so a wrong password ends the login here.
    if (!rsql_decrypt_payload(s.h2, 16, p, 56) || !sha1(p, 20, check) ||
        std::memcmp(check, p + 20, 20) != 0) {
        set_error(db, RSQL_ERR_PROTOCOL, "The server's login answer did not check out");
        return -1;
    }
    std::memcpy(s.r2, p, 20);
    // The input buffer lives on with the record, so the decrypted value is wiped there as well.
    OPENSSL_cleanse(p, 56);
    std::memcpy(s.a_in, s.h2, 20);
    std::memcpy(s.a_in + 20, s.r1s1, 20);
    std::memcpy(s.a_in + 40, s.r2, 20);
    sha1(s.a_in, 60, s.a);
    for (int i = 0; i < 20; ++i)
        s.r1x[i] = s.r1s1[i] ^ s.r2[i];
    sha1(s.r1x, 20, s.b);
    // Key layout, which the server has to build alike: bytes 0 to 11 are the first 12 of b, bytes
    // 12 to 19 are bytes 12 to 19 of a, and the memset fills the last 12.
    std::memset(db->session_key, 0, 32);
    std::memcpy(db->session_key, s.b, 12);
    std::memcpy(db->session_key + 12, s.a + 12, 8);
    // Set before the final exchange, because read_reply needs it to decrypt a reply marked as
    // encrypted. `db->encryption` changes only after that reply; set earlier, it would make
    // send_request encrypt the answer twice.
    db->has_session_key = true;
    if (!random_bytes(s.iv, 20)) return -1;
    rsql_encrypt_payload(db->session_key, 32, s.iv, s.h1, 20, s.answer);
    Field f{s.answer, 36};
    if (send_request(db, {1, 23}, &f, 1) != 0) return -1;
    if (read_reply(db, {-1, -1, kLoginLimitSeconds}) != 0) return -1;
    db->encryption = RSQL_ENCRYPTION_AES256;
    return 0;
}

int rsql_login(rsqldb *db) {
    int rc;
    if (db->encryption == RSQL_ENCRYPTION_AES256) {
        // The login's messages carry their own encryption.
        db->encryption = RSQL_ENCRYPTION_NONE;
        rc = login_aes(db);
    } else {
        rc = login_plain(db);
    }
    // Wiped whether the login succeeded or not, so a record cannot log in a second time; a new
    // connect is needed.
    OPENSSL_cleanse(db->password, sizeof db->password);
    return rc;
}

} // namespace

void set_error(rsqldb *db, int code, const char *text) {
    db->error_code = code;
    copy_cut(db->error_text, text);
}

void clear_error(rsqldb *db) {
    db->error_code = 0;
    db->error_text[0] = 0;
}

// Can be called again without effect, since each handle is reset once released. The TLS session
// goes before the socket it uses. Socket -1 is what send_request, read_reply and rsql_is_connected
// test; the error text, session key and cursors are left as they are.
void close_connection(rsqldb *db) {
    if (db->tls) {
        SSL_free(db->tls);
        db->tls = nullptr;
    }
    if (db->socket >= 0) {
        shutdown(db->socket, SHUT_RDWR);
        close(db->socket);
        db->socket = -1;
    }
}

// `at` is a byte offset into the last header received: 4 for the payload size, 12 for the expanded
// size, 24 for the number of fields.
uint32_t reply_u32(const rsqldb *db, size_t at) {
    return get_u32(db->reply_header + at);
}
uint8_t reply_flags(const rsqldb *db) {
    return db->reply_header[10];
}

// A packet is the header, one 4-byte length per field, then the fields' bytes joined together.
// Only the joined bytes are encrypted; the lengths stay readable. The statement "SELECT 1" with
// its terminator is 9 bytes, so the size is 4 + 9 = 13, or 29 with the 16 bytes that encryption
// adds.
int send_request(rsqldb *db, const Request &request, const Field *fields, size_t count, int encryption_byte) {
    if (db->socket < 0) {
        set_error(db, RSQL_ERR_WRITE, "Not connected");
        return -1;
    }
    // Summed in 64 bits, so the check against kMaxPacket sees the real total before it is narrowed
    // to the header's 32 bits.
    uint64_t body = 0;
    for (size_t i = 0; i < count; ++i)
        body += fields[i].length;
    const bool encrypt = db->encryption == RSQL_ENCRYPTION_AES256 && count > 0;
    uint64_t size = 4 * count + body + (encrypt ? 16 : 0);
    if (size > kMaxPacket) {
        set_error(db, RSQL_ERR_WRITE, "Request too large");
        return -1;
    }
    uint8_t *h = db->request_header;
    std::memset(h, 0, kHeaderSize);
    std::memcpy(h, "SQLS", 4);
    put_u32(h + 4, uint32_t(size));
    h[8] = request.command, h[9] = request.selector, h[10] = 1, h[12] = request.bind_type;
    // A caller's byte overrides the record's code in the header only; whether the payload is
    // encrypted was settled above.
    h[13] = uint8_t(encryption_byte >= 0 ? encryption_byte : db->encryption);
    h[14] = 4;
    put_u32(h + 16, uint32_t(count));
    put_u32(h + 24, uint32_t(db->timeout > 0 ? db->timeout : 0));
    h[28] = uint8_t(request.bind_index >> 8), h[29] = uint8_t(request.bind_index);
    std::vector<uint8_t> out(kHeaderSize + size_t(size));
    std::memcpy(out.data(), h, kHeaderSize);
    uint8_t *p = out.data() + kHeaderSize;
    for (size_t i = 0; i < count; ++i, p += 4)
        put_u32(p, uint32_t(fields[i].length));
    // The fields are joined first because they are encrypted as one text under one IV.
    std::vector<uint8_t> plain;
    plain.reserve(body);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *b = static_cast<const uint8_t *>(fields[i].bytes);
        plain.insert(plain.end(), b, b + fields[i].length);
    }
    if (encrypt) {
        uint8_t iv[20];
        if (!random_bytes(iv, sizeof iv) ||
            !rsql_encrypt_payload(db->session_key, 32, iv, plain.data(), plain.size(), p)) {
            set_error(db, RSQL_ERR_MEMORY, "Unable to allocate encbuffer");
            // Nothing has been written yet, so the stream is still in step and the connection
            // stays open.
            return -1;
        }
    } else if (!plain.empty()) {
        std::memcpy(p, plain.data(), plain.size());
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    int rc = rsql_socketwrite(db, out.data(), out.size());
    // Without payload encryption this buffer holds the fields as given, so it is wiped too.
    OPENSSL_cleanse(out.data(), out.size());
    if (rc != 0) return broken(db);
    return 0;
}

// Reads one whole reply into `db->inbuf` and leaves its usable length in `payload_length`; the
// buffer itself may be larger. A failure before the last payload byte closes the connection. After
// that the stream stands at the next header, so a server error or a failed expansion returns -1
// with the connection open.
int read_reply(rsqldb *db, const Expect &expect) {
    // Cleared first, so no failure leaves the length of an earlier reply behind.
    db->payload_length = 0;
    if (db->socket < 0) {
        set_error(db, RSQL_ERR_READ, "Not connected");
        return -1;
    }
    const int limit = expect.limit;
    if (rsql_socketread(db, db->reply_header, kHeaderSize, limit) != 0) return broken(db);
    if (std::memcmp(db->reply_header, "SQLS", 4) != 0) {
        set_error(db, RSQL_ERR_PROTOCOL, "Wrong SIGNATURE HEADER from the server");
        return broken(db);
    }
    const uint32_t size = reply_u32(db, 4);
    // Two bytes, high one first: 3 and 9 give 3 * 256 + 9 = 777, the end of chunks, which is not
    // an error.
    const int code = db->reply_header[8] << 8 | db->reply_header[9];
    const bool encrypted = db->reply_header[11] != 0;
    const bool server_error = code != 0 && code != RSQL_END_OF_CHUNKS;
    if (code == RSQL_END_OF_CHUNKS && expect.end_of_chunks) *expect.end_of_chunks = true;
    // A server error is exempt from the expected size because its payload is the message text. A
    // negative expectation accepts any size up to kMaxPacket.
    if (size > kMaxPacket || (!server_error && expect.size >= 0 && size != expect.size)) {
        set_error(db, RSQL_ERR_PROTOCOL, "Wrong PACKET SIZE received from the server");
        return broken(db);
    }
    if (!server_error && code != RSQL_END_OF_CHUNKS && expect.fields >= 0 &&
        reply_u32(db, 24) != expect.fields) {
        set_error(db, RSQL_ERR_PROTOCOL, "Wrong NUMBER OF FIELDS received from the server");
        return broken(db);
    }
    // The buffer grows with the bytes that have arrived (doubling from 1 MiB),
    // so a size the server never sends costs no more memory than it did send.
    for (size_t got = 0; got < size;) {
        // A payload of 5 MiB is read in pieces of 1, 1, 2 and 1 MiB.
        size_t piece = std::min<size_t>(size - got, std::max<size_t>(got, 1u << 20));
        if (db->inbuf.size() < got + piece) {
            try {
                db->inbuf.resize(got + piece);
            } catch (const std::bad_alloc &) {
                set_error(db, RSQL_ERR_MEMORY, "Unable to allocate inbuffer");
                return broken(db);
            }
        }
        if (rsql_socketread(db, db->inbuf.data() + got, piece, limit) != 0) return broken(db);
        got += piece;
    }
    uint32_t length = size;
    if (size && encrypted) {
        // Below 16 bytes there is no room for the IV, and the subtraction that follows would wrap.
        if (!db->has_session_key || size < 16 ||
            !rsql_decrypt_payload(db->session_key, 32, db->inbuf.data(), size)) {
            set_error(db, RSQL_ERR_PROTOCOL, "Wrong PACKET SIZE received from the server");
            return -1;
        }
        length = size - 16;
    }
    if (server_error) {
        // An error without its text (no payload, or one that starts with the
        // terminator) is still an error, and says so.
        size_t n = length ? strnlen(reinterpret_cast<const char *>(db->inbuf.data()), length) : 0;
        if (n == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "The server reported error %d without a message", code);
            set_error(db, code, text);
        } else {
            if (n > kTextLimit) n = kTextLimit;
            db->error_code = code;
            std::memcpy(db->error_text, db->inbuf.data(), n);
            db->error_text[n] = 0;
        }
        return -1;
    }
    // Returns before expansion, with payload_length still 0.
    if (code == RSQL_END_OF_CHUNKS) return 0;
    // Bit 8 marks a compressed payload. The order is fixed: it was compressed before encryption,
    // so it is expanded after decryption.
    if (length && (reply_flags(db) & 8)) {
        const uint32_t expanded = reply_u32(db, 12);
        // The announced size comes from the server and is held against the record's limit before
        // memory is taken for it.
        if (expanded > db->max_expanded) {
            set_error(db, RSQL_ERR_UNCOMPRESS,
                      "An error occurred while trying to uncompress received cursor");
            return -1;
        }
        std::vector<uint8_t> out;
        try {
            out.resize(expanded);
        } catch (const std::bad_alloc &) {
            set_error(db, RSQL_ERR_MEMORY, "Not enought memory to allocate buffer required by the cursor");
            return -1;
        }
        uLongf got = expanded;
        // uncompress never writes past `got` and fails if the data needs more room; the second
        // test catches data that ends short of the announced size.
        if (uncompress(out.data(), &got, db->inbuf.data(), length) != Z_OK || got != expanded) {
            set_error(db, RSQL_ERR_UNCOMPRESS,
                      "An error occurred while trying to uncompress received cursor");
            return -1;
        }
        db->inbuf.swap(out);
        length = expanded;
    }
    db->payload_length = length;
    return 0;
}

// The hook applies to all records until it is replaced; nullptr restores the normal limits. The
// poll in rsql_socket_connect does not go through it.
void setWaitLimitForTesting(WaitLimitHook hook) {
    wait_limit_hook = hook;
}

} // namespace pavo::rsql

using namespace pavo::rsql;

// Returns 0 when logged in, -3 for a null argument, and -2 or -7 when the record or its TLS
// context could not be made; in those cases `*out` is untouched. With -1 the record has been
// handed out, so the caller can read its error and must still call rsql_disconnect.
int rsql_connect(rsqldb **out, const char *host, int port, const char *user, const char *password,
                 int timeout, int encryption, const rsql_options *options) {
    if (!host || !user || !password) return -3;
    // 256 is accepted as another way to ask for AES256.
    if (encryption == 256) encryption = RSQL_ENCRYPTION_AES256;
    rsql_global_init();
    std::unique_ptr<rsqldb> db;
    try {
        db = std::make_unique<rsqldb>();
    } catch (const std::bad_alloc &) {
        return encryption == RSQL_ENCRYPTION_TLS ? -7 : -2;
    }
    // Only a negative timeout becomes 12 s. Zero is kept: connecting then still waits 12 s, but a
    // write that cannot proceed at once fails.
    db->timeout = timeout < 0 ? RSQL_DEFAULT_TIMEOUT : timeout;
    db->port = port < 1 ? RSQL_DEFAULT_PORT : port;
    db->encryption = encryption;
    copy_cut(db->host, host);
    copy_cut(db->user, user);
    copy_cut(db->password, password);
    if (options && options->max_expanded) db->max_expanded = options->max_expanded;
    if (encryption == RSQL_ENCRYPTION_TLS) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        // Minimum and maximum are the same, so the session is TLS 1.2 or nothing.
        bool ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1;
        if (ok) {
            // A given CA file takes the place of the system's store and is not added to it.
            ok = options && options->ca_file
                     ? SSL_CTX_load_verify_locations(ctx, options->ca_file, nullptr) == 1
                     : SSL_CTX_set_default_verify_paths(ctx) == 1;
        }
        if (!ok) {
            print_tls_errors();
            SSL_CTX_free(ctx);
            OPENSSL_cleanse(db->password, sizeof db->password);
            return -7;
        }
        // With peer verification on, a certificate chain that fails ends SSL_connect itself.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_verify_depth(ctx, 4);
        SSL_CTX_set_options(ctx, SSL_OP_ALL);
        db->tls_context = ctx;
    }
    *out = db.get();
    // From here the caller owns the record, so the failures below return without freeing it.
    rsqldb *raw = db.release();
    if (rsql_socket_connect(raw, options) != 0) {
        // rsql_login, which otherwise wipes the password, is not reached on this path.
        OPENSSL_cleanse(raw->password, sizeof raw->password);
        return -1;
    }
    return rsql_login(raw) == 0 ? 0 : -1;
}

// The record takes over `fd` and closes it. The descriptor should be non-blocking: the time limits
// act only when recv or send reports EAGAIN, and a blocking one would wait inside the call.
rsqldb *rsql_over_socket(int fd, int timeout) {
    rsql_global_init();
    auto db = std::make_unique<rsqldb>();
    db->socket = fd;
    db->timeout = timeout < 0 ? RSQL_DEFAULT_TIMEOUT : timeout;
    return db.release();
}

void rsql_disconnect(rsqldb *db) {
    if (!db) return;
    clear_error(db);
    close_connection(db);
    // Cursors still alive no longer reach this record (freeing one then sends nothing).
    for (rsqlc *c : db->cursors)
        pavo::rsql::detach_cursor(c);
    SSL_CTX_free(db->tls_context);
    OPENSSL_cleanse(db->session_key, sizeof db->session_key);
    std::unique_ptr<rsqldb> gone(db);
}

int rsql_execute(rsqldb *db, const char *statement) {
    clear_error(db);
    if (!statement) {
        set_error(db, RSQL_ERR_WRITE, "No statement given");
        return -1;
    }
    // The terminator is sent as part of the statement, hence the + 1.
    Field f{statement, std::strlen(statement) + 1};
    if (send_request(db, {3, 0}, &f, 1) != 0) return -1;
    return read_reply(db, {});
}

int rsql_use_database(rsqldb *db, const char *name) {
    if (db->socket < 0) return -1;
    if (!name) return rsql_execute(db, "UNSET CURRENT DATABASE;");
    // Built whole: a cut name would leave the literal open.
    std::string sql = "USE DATABASE '";
    for (const char *p = name; *p; ++p) {
        // Doubling the quote keeps it inside the SQL literal: O'Neil becomes 'O''Neil'.
        if (*p == '\'') sql += '\'';
        sql += *p;
    }
    sql += "';";
    return rsql_execute(db, sql.c_str());
}

// Runs a one-value query and reads row 1, column 1. Zero is also the answer when the record is
// closed or the query fails, so a caller who must tell these apart has to look at rsql_errcode.
static int64_t show_number(rsqldb *db, const char *statement) {
    if (db->socket < 0) return 0;
    rsqlc *c = rsql_select(db, statement);
    if (!c) return 0;
    int64_t v = rsql_field_int64(c, 1, 1, 0);
    rsql_cursor_free(c);
    return v;
}

int64_t rsql_changes(rsqldb *db) {
    return show_number(db, "SHOW CHANGES;");
}
int64_t rsql_last_rowid(rsqldb *db) {
    return show_number(db, "SHOW LASTROWID;");
}
const char *rsql_errmsg(rsqldb *db) {
    return db->error_text;
}
int rsql_errcode(rsqldb *db) {
    return db->error_code;
}
bool rsql_is_connected(rsqldb *db) {
    return db->socket >= 0;
}

// Ignores case; '?' stands for one character and '*' for any run, dots included, so "*.x.org"
// matches "a.b.x.org". On a mismatch the last star takes in one more character and matching
// resumes after it; earlier stars need no retry. For "*b" and "abb" the star grows to "a", then to
// "ab", and the final b matches. The TLS handshake above does not use this rule; it leaves names
// to OpenSSL.
bool rsql_cert_host_match(const char *pattern, const char *host) {
    const char *star = nullptr, *resume = nullptr;
    const char *p = pattern, *t = host;
    while (*t) {
        if (*p == '*') {
            star = p++;
            resume = t;
        } else if (*p && (*p == '?' || std::tolower((unsigned char)*p) == std::tolower((unsigned char)*t))) {
            ++p, ++t;
        } else if (star) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The host is used up; stars left over match nothing, while any other remaining character
    // means no match.
    while (*p == '*')
        ++p;
    return *p == 0;
}
