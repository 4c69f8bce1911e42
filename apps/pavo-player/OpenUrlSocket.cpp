#include "OpenUrlSocket.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace pavo::player {

namespace open_url_socket_file {

constexpr char kFolder[] = ".sockets";
constexpr char kName[] = "open-url";
// How long the player's main thread may take to answer, and a peer to send
// its whole line (counted from its connection, however it trickles).
constexpr auto kAnswerWait = std::chrono::seconds(30);
constexpr int kLineSeconds = 5;
// Peers served at once: a slow one holds one of them for its line's time at most.
constexpr int kWorkers = 4;
// A wait on a peer looks at the clock this often, so it also ends on time
// on the tests' virtual clock.
constexpr int kPollMilliseconds = 100;

std::string why(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool plainURLText(const std::string &url) {
    if (url.empty() || url.size() > kMaxOpenURLBytes) return false;
    for (unsigned char c : url)
        if (c < 0x21 || c == 0x7f) return false;
    return true;
}

// The socket folder, opened without following a link and checked to be the
// user's own and closed to others (made so when `create`).
int openFolder(const std::string &dataDir, bool create, std::string *error, bool *missing) {
    const std::string path = dataDir + "/" + kFolder;
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = why(("cannot make " + path).c_str());
        return -1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        *error = why(("cannot open " + path).c_str());
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        *error = path + " is not this user's own";
        return -1;
    }
    if ((st.st_mode & 077) != 0 && (!create || ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        *error = path + " is open to other users";
        return -1;
    }
    return fd;
}

// The socket's address through the opened folder, so the path cannot be
// swapped underneath and long data folders fit.
bool addressIn(int dir, const std::string &dataDir, sockaddr_un *address, std::string *error) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + kName;
    if (::access("/proc/self/fd", X_OK) != 0) path = dataDir + "/" + kFolder + "/" + kName;
    if (path.size() >= sizeof address->sun_path) {
        *error = "the data folder's path is too long for its socket";
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void sendAll(int fd, const std::string &text) {
    size_t sent = 0;
    int waits = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && waits++ < 10) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, kPollMilliseconds);
            continue;
        }
        if (n <= 0) return;
        sent += size_t(n);
    }
}

// One line, without its line feed; false when none came whole within `limit`
// bytes, the peer left, or the clock reached `deadline`. Blocking sockets
// read one byte at a time, so nothing past the line is taken.
bool readLine(int fd, size_t limit, std::string *line, pavo::dispatch::Nanos deadline) {
    line->clear();
    char c = 0;
    for (;;) {
        if (pavo::dispatch::now() >= deadline) return false;
        ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd in{fd, POLLIN, 0};
            ::poll(&in, 1, kPollMilliseconds);
            continue;
        }
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (line->size() >= limit) return false;
        *line += c;
    }
}

} // namespace open_url_socket_file
using namespace open_url_socket_file;

OpenUrlListener::~OpenUrlListener() {
    stop();
}

bool OpenUrlListener::start(const std::string &dataDir, Handler handler, std::string *error) {
    stop();
    dir_ = openFolder(dataDir, true, error, nullptr);
    if (dir_ < 0) return false;
    sockaddr_un address{};
    if (!addressIn(dir_, dataDir, &address, error)) return stop(), false;
    struct stat st {};
    if (::fstatat(dir_, kName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A socket nobody answers on is left from a player that ended without removing it.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool answered = S_ISSOCK(st.st_mode) && probe >= 0 &&
                        ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (answered) {
            *error = "another player already takes open-URL requests for " + dataDir;
            return stop(), false;
        }
        if (::unlinkat(dir_, kName, 0) != 0) {
            *error = why("cannot remove the old open-URL socket");
            return stop(), false;
        }
    }
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *error = why("cannot make the open-URL socket");
        return stop(), false;
    }
    if (::fchmodat(dir_, kName, 0600, 0) != 0 || ::fstatat(dir_, kName, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(listen_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
        ::fcntl(listen_, F_SETFL, ::fcntl(listen_, F_GETFL) | O_NONBLOCK) != 0) {
        *error = why("cannot listen on the open-URL socket");
        ::unlinkat(dir_, kName, 0);
        return stop(), false;
    }
    inode_ = st.st_ino;
    handler_ = std::move(handler);
    alive_ = std::make_shared<std::atomic<bool>>(true);
    stopping_ = false;
    // Each worker takes the next peer itself, so several are served at once.
    for (int i = 0; i < kWorkers; ++i)
        workers_.emplace_back([this] { serve(); });
    return true;
}

void OpenUrlListener::stop() {
    if (alive_) alive_->store(false);
    stopping_ = true;
    if (!workers_.empty()) {
        // The wake pipe stays readable, so it wakes every worker.
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        for (std::thread &worker : workers_)
            worker.join();
        workers_.clear();
    }
    if (listen_ >= 0 && dir_ >= 0 && inode_) {
        // Only the socket this listener made: a later player's stays.
        struct stat st {};
        if (::fstatat(dir_, kName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == inode_)
            ::unlinkat(dir_, kName, 0);
    }
    for (int *fd : {&listen_, &dir_, &wake_[0], &wake_[1]})
        if (*fd >= 0) ::close(*fd), *fd = -1;
    inode_ = 0;
    alive_ = nullptr;
}

void OpenUrlListener::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents || stopping_) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // Another worker may have taken it first.
        int connection = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // Out of descriptors: give the others a moment rather than spin.
            if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, kPollMilliseconds);
            continue;
        }
        answer(connection);
        ::close(connection);
    }
}

void OpenUrlListener::answer(int connection) {
    if (!peerIsThisUser(connection)) {
        sendAll(connection, "ERROR the player takes requests from its own user only\n");
        return;
    }
    setTimeouts(connection, kLineSeconds); // for the answer's send
    // The whole line within its time, not each byte within it.
    const pavo::dispatch::Nanos deadline = pavo::dispatch::now() + std::chrono::seconds(kLineSeconds);
    std::string line;
    if (!readLine(connection, kMaxOpenURLBytes + 8, &line, deadline) || line.rfind("OPEN ", 0) != 0) {
        sendAll(connection, "ERROR expected one line: OPEN URL\n");
        return;
    }
    const std::string url = line.substr(5);
    if (!plainURLText(url)) {
        sendAll(connection, "ERROR the URL is empty, longer than 8192 bytes or holds spaces or control "
                            "characters\n");
        return;
    }
    struct Outcome {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false, taken = false;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    dispatch_async(dispatch_get_main_queue(), [outcome, url, alive = alive_, handler = handler_] {
        bool taken = false, ok = false;
        std::string error = "the player is closing";
        if (alive->load()) ok = handler(url, &taken, &error);
        std::lock_guard lock(outcome->m);
        outcome->done = true;
        outcome->ok = ok;
        outcome->taken = taken;
        outcome->error = error;
        outcome->cv.notify_all();
    });
    std::unique_lock lock(outcome->m);
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    // Woken now and then so a stop never waits on a main thread that is joining this one.
    while (!outcome->done && !stopping_ && std::chrono::steady_clock::now() < until)
        outcome->cv.wait_for(lock, std::chrono::milliseconds(100));
    if (!outcome->done)
        sendAll(connection, "ERROR the player did not answer in time; it opens the URL when it can\n");
    else if (!outcome->ok)
        sendAll(connection, "ERROR " + outcome->error + "\n");
    else
        sendAll(connection, outcome->taken ? "TAKEN\n" : "NOT-TAKEN\n");
}

int sendOpenURL(const std::string &dataDir, const std::string &url, bool *taken, std::string *error) {
    *taken = false;
    if (!plainURLText(url)) {
        *error = "the URL is empty, longer than 8192 bytes or holds spaces or control characters";
        return 1;
    }
    const std::string noPlayer = "no player is running on the data folder " + dataDir;
    bool missing = false;
    int dir = openFolder(dataDir, false, error, &missing);
    if (dir < 0) {
        if (missing) *error = noPlayer;
        return 1;
    }
    struct stat st {};
    sockaddr_un address{};
    int fd = -1;
    int status = 1;
    if (::fstatat(dir, kName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = noPlayer;
    } else if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = "the open-URL socket of " + dataDir + " is not this user's own";
    } else if (addressIn(dir, dataDir, &address, error)) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            *error = errno == ECONNREFUSED || errno == ENOENT ? noPlayer : why("cannot reach the player");
        } else if (!peerIsThisUser(fd)) {
            *error = "the player on " + dataDir + " runs as another user";
        } else {
            setTimeouts(fd, int(kAnswerWait.count()) + kLineSeconds);
            sendAll(fd, "OPEN " + url + "\n");
            std::string line;
            const auto wait = kAnswerWait + std::chrono::seconds(kLineSeconds);
            if (!readLine(fd, 4096, &line, pavo::dispatch::now() + wait)) {
                *error = "the player gave no answer";
            } else if (line == "TAKEN" || line == "NOT-TAKEN") {
                *taken = line == "TAKEN";
                status = 0;
            } else {
                *error = line.rfind("ERROR ", 0) == 0 ? line.substr(6) : "the player answered " + line;
            }
        }
    }
    if (fd >= 0) ::close(fd);
    ::close(dir);
    return status;
}

} // namespace pavo::player
