// The embeddable HTTP server under PAVOHTTPServer: a listener, keep-alive
// connections, digest access authentication, the response kinds (data,
// file, redirect) and the WebDAV responses, on Boost.Beast.
//
// Threads: every connection is a coroutine on one io_context that a small
// fixed pool of threads runs, so idle peers cost memory, not threads. A
// decision that may wait (a script's answer on the main queue, a WebDAV
// write) runs on a second small fixed pool while its connection stays
// suspended; the server never waits on the main queue itself: `stop` closes
// the sockets and wakes any connection waiting there (see MainQueueWait)
// before it joins the threads, so stopping from the main thread cannot
// deadlock.
//
// Nothing a peer sends is trusted: connections are capped (past the cap the
// longest-idle connection is closed to make room, or, with none idle, the
// newcomer is answered 503), the header block, idle time and bodies have
// limits and timeouts, running out of descriptors backs the listener off
// instead of spinning, request paths are decoded and resolved lexically and
// then through the file system, and a path that lands outside the document
// root resolves to none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace pavo::net {

// One request as the connection's decisions see it.
struct HTTPRequest {
    std::string method;
    std::string uri;                           // as received, query included
    std::map<std::string, std::string> fields; // names in lower case
    std::string peerHost;
    std::optional<uint64_t> contentLength; // none without the header
    bool chunked = false;
    std::string field(const std::string &lowerName) const;
};

// A response ready to go out: a body in memory or a file's content.
struct HTTPResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string filePath; // when set, the body is this file's content
    // What the file's status said when the path was resolved: a copy of the
    // content kept from an earlier response is sent only while it still matches.
    struct FileStamp {
        bool known = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modifiedNs = 0, changedNs = 0;
        static FileStamp of(const struct stat &st);
        bool operator==(const FileStamp &o) const;
    } stamp;
    uint64_t contentLength() const;
    static std::unique_ptr<HTTPResponse> data(std::string body, int status = 200);
    static std::unique_ptr<HTTPResponse> redirect(const std::string &location);
    // None when the file cannot be opened.
    static std::unique_ptr<HTTPResponse> file(const std::string &path);
    // The same for a path whose status was just read.
    static std::unique_ptr<HTTPResponse> file(std::string path, const struct stat &status);
};

// What a connection asks of its owner for each request, in this order. The
// calls of one connection never overlap, but they may come from different
// threads, and several connections ask at once.
class HTTPConnectionDecisions {
  public:
    virtual ~HTTPConnectionDecisions() = default;
    virtual bool expectsRequestBody(const HTTPRequest &request) = 0;
    virtual bool supportsMethod(const HTTPRequest &request) = 0;
    // The most body bytes this request may send; more is answered 413.
    virtual uint64_t bodyLimit(const HTTPRequest &request, uint64_t serverLimit) {
        (void)request;
        return serverLimit;
    }
    // False when the body has nowhere to go (no temporary file): 500.
    virtual bool prepareForBody(uint64_t announcedSize, bool chunked) = 0;
    virtual void processBodyData(const char *bytes, size_t length) = 0;
    virtual void finishBody() = 0;
    virtual bool isPasswordProtected(const std::string &path) = 0;
    virtual std::optional<std::string> passwordForUser(const std::string &user) = 0;
    // True when `response` may block (wait on the main queue, write files):
    // it then runs off the connection threads.
    virtual bool responseMayWait(const HTTPRequest &request) {
        (void)request;
        return true;
    }
    virtual std::unique_ptr<HTTPResponse> response(const HTTPRequest &request) = 0;
    virtual void willSendResponse(const HTTPRequest &request, const HTTPResponse &response) = 0;
    virtual void willSendErrorResponse(const HTTPRequest &request, int status) = 0;
    virtual void responseDidFinish() = 0;
};

// A wait on the main queue that a stopping server can cut short. The
// connection posts its work and waits; `abandon` wakes it without the work,
// which then finds the wait abandoned and does nothing.
class MainQueueWait : public std::enable_shared_from_this<MainQueueWait> {
  public:
    // Runs `work` on the main queue (at once when already there) and waits
    // for it; false when the wait was abandoned first.
    bool run(std::function<void()> work);
    void abandon();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool abandoned_ = false;
};

struct HTTPServerSettings {
    std::string documentRoot;
    std::string interface; // empty: every interface
    uint16_t port = 0;
    bool secure = false;
    std::string tlsCertificateChainFile; // PEM; with the key below, the TLS identity
    std::string tlsPrivateKeyFile;
    std::string realm = "PAVOHTTPServer";
    std::string bodyFolderBase; // where the private body folder goes; empty: TMPDIR or /tmp
    uint64_t maxHeaderBytes = 16 * 1024;
    uint64_t maxBodyBytes = uint64_t(1) << 30; // any body, PUT included
    // Open connections; past it the longest-idle one is closed, or the
    // newcomer is answered 503 when none is idle.
    uint64_t maxConnections = 512;
    unsigned ioThreads = 0;                         // 0: the cores, 2 to 4
    unsigned blockingThreads = 4;                   // decisions that may wait
    std::chrono::milliseconds headerTimeout{20000}; // first byte to end of header
    std::chrono::milliseconds idleTimeout{60000};   // between requests, and before the first
    std::chrono::milliseconds bodyTimeout{60000};   // without progress, reading a body or writing
    std::chrono::seconds nonceLifetime{300};
    // A small file's content is kept for later responses only once its
    // status has not changed for this long (see FileCache).
    std::chrono::milliseconds fileCacheSettle{2000};
};

// The server's WebDAV write locks (WebDAVLocks.cpp). Locks never expire on
// their own; each is dropped by UNLOCK or with its resource.
class WebDAVLocks {
  public:
    // A refusal (412 for an If header that does not hold, 423 for a write to a
    // locked resource without its token), or none when the request may go on.
    // `targets` are the resolved paths the request writes.
    std::unique_ptr<HTTPResponse> check(const HTTPRequest &request, const std::string &path,
                                        const std::vector<std::string> &targets);
    std::unique_ptr<HTTPResponse> lock(const HTTPRequest &request, const std::string &body,
                                       const std::string &path);
    std::unique_ptr<HTTPResponse> unlock(const HTTPRequest &request, const std::string &path);
    // The resource at path (and below it) is gone.
    void forget(const std::string &path);
    // The lockdiscovery XML of path.
    std::string discovery(const std::string &path);

  private:
    struct Lock {
        std::string token, path, owner;
        bool shared = false, infinite = true;
    };
    static bool covers(const Lock &lock, const std::string &path);
    static std::string activeLockXML(const Lock &lock);
    std::mutex lock_;
    std::vector<Lock> locks_;
};

// The dead properties PROPPATCH sets (WebDAV.cpp), kept per resource path
// for the server's life and bounded in size; they move and copy with their
// resource and go with it.
class WebDAVProperties {
  public:
    struct Name {
        std::string ns, local;
        bool operator<(const Name &o) const { return std::tie(ns, local) < std::tie(o.ns, o.local); }
    };
    // The stored element (its own XML, namespaces declared) of each name.
    using Set = std::map<Name, std::string>;
    Set of(const std::string &path);
    // Applies set (a value) and remove (none) operations all or nothing;
    // false when the bound would be passed.
    bool apply(const std::string &path, const std::vector<std::pair<Name, std::optional<std::string>>> &ops);
    void moved(const std::string &from, const std::string &to);
    void copied(const std::string &from, const std::string &to);
    void forget(const std::string &path);
    static constexpr size_t maxBytes = 16 << 20;

  private:
    static bool under(const std::string &path, const std::string &top);
    std::mutex lock_;
    std::map<std::string, Set> byPath_;
    size_t bytes_ = 0;
};

class HTTPServerCore {
  public:
    using DecisionsFactory = std::function<std::unique_ptr<HTTPConnectionDecisions>()>;
    // Descriptors below the soft limit the listener leaves to the rest of the
    // process: a connection accepted into them is closed at once, unserved.
    static constexpr unsigned kDescriptorReserve = 32;

    explicit HTTPServerCore(DecisionsFactory factory);
    ~HTTPServerCore();
    HTTPServerCore(const HTTPServerCore &) = delete;
    HTTPServerCore &operator=(const HTTPServerCore &) = delete;

    // Read by every new connection.
    HTTPServerSettings settings() const;
    void setSettings(const HTTPServerSettings &settings);

    // Opens the listening socket; false with a message on failure.
    bool start(std::string *error);
    // Closes the listener; without keepExisting also every open connection.
    void stop(bool keepExisting = false);
    bool isRunning() const { return running_.load(); }
    uint16_t listeningPort() const { return listeningPort_.load(); }
    uint64_t numberOfConnections() const { return connections_.load(); }
    // Open connections waiting for a request's first byte.
    uint64_t numberOfIdleConnections() const;
    // Accepts refused for want of descriptors (each followed by a back-off).
    uint64_t acceptFailures() const { return acceptFailures_.load(); }
    // Connections closed unserved because they came within the descriptor
    // reserve (each followed by the same back-off).
    uint64_t shedConnections() const { return shedConnections_.load(); }

    // A private folder (0700, unguessable name) for request bodies, made on
    // first use and removed with the server; empty when it cannot be made.
    std::string bodyFolder();

    // The wait a connection thread uses for the main queue; owned by the server.
    std::shared_ptr<MainQueueWait> mainQueueWait() const { return std::atomic_load(&wait_); }

    WebDAVLocks &locks() { return locks_; }
    WebDAVProperties &properties() { return properties_; }

    // Digest nonces: each lives for the settings' lifetime and accepts each
    // request count once, rising (a replay is refused).
    enum class NonceCheck { valid, stale, unknown };
    std::string issueNonce();
    NonceCheck checkNonce(const std::string &nonce, const std::string &count);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    DecisionsFactory factory_;
    mutable std::mutex settingsLock_;
    HTTPServerSettings settings_;
    std::atomic<bool> running_{false};
    std::atomic<uint16_t> listeningPort_{0};
    std::atomic<uint64_t> connections_{0};
    std::atomic<uint64_t> acceptFailures_{0};
    std::atomic<uint64_t> shedConnections_{0};
    std::shared_ptr<MainQueueWait> wait_;
    WebDAVLocks locks_;
    WebDAVProperties properties_;
    struct Nonce {
        std::chrono::steady_clock::time_point issued;
        uint64_t lastCount = 0;
    };
    std::mutex nonceLock_;
    std::map<std::string, Nonce> nonces_;
    std::vector<std::string> nonceOrder_;
    std::mutex folderLock_;
    std::string bodyFolder_;

    friend struct HTTPConnectionRunner;
};

// --- Helpers the decisions share (HTTPPaths.cpp)

// Percent-decodes `text`; none for a malformed escape or a decoded NUL.
std::optional<std::string> percentDecode(std::string_view text);
// The request URI's path (query and fragment cut, escapes decoded), or none.
std::optional<std::string> requestPath(std::string_view uri);
// The file-system path that a request path names inside `root`, or none when
// there is no root or the path lies outside it (lexically, or through a
// symbolic link). Without `allowDirectories` a directory resolves to its
// "index.html" or "index.htm", or to none when it has neither.
std::optional<std::string> resolvePath(const std::string &root, const std::string &uri,
                                       bool allowDirectories);
// As above; `found` gets the status of the file the path names, or a zeroed
// one (st_mode 0) when there is none.
std::optional<std::string> resolvePath(const std::string &root, const std::string &uri, bool allowDirectories,
                                       struct stat *found);
// The directory listing page for request URI `uri` of directory `dir`.
std::string directoryListing(const std::string &uri, const std::string &dir);
// Text made safe inside HTML text and attribute values.
std::string htmlEscape(const std::string &text);
// MD5 as lower-case hex.
std::string md5Hex(const std::string &text);

// The WebDAV responses (WebDAV.cpp): M on the resolved path `path` (inside `root`).
std::unique_ptr<HTTPResponse> webdavResponse(const HTTPRequest &request, const std::string &body,
                                             const std::string &path, const std::string &root,
                                             WebDAVLocks &locks, WebDAVProperties &properties);
// PUT of `data` or of the content of `sourceFile` (one of them) to `path`;
// the source file is moved into place when it can be (it is gone after).
std::unique_ptr<HTTPResponse> putResponse(const std::string &path, const std::string *data,
                                          const std::string *sourceFile);
std::unique_ptr<HTTPResponse> deleteResponse(const std::string &path, const std::string &root);

} // namespace pavo::net
