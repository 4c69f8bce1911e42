// The embeddable HTTP server under PAVOHTTPServer: a listener, keep-alive
// connections, digest access authentication, the response kinds (data,
// file, redirect) and the WebDAV responses, on Boost.Beast.
//
// Threads: the listener accepts on a thread of its own and every connection
// runs on its own thread with blocking reads and writes, so a connection
// that waits (for a script on the main queue, for a slow peer) holds up no
// other. The server never waits on the main queue itself: `stop` closes the
// sockets and wakes any connection waiting there (see MainQueueWait) before it
// joins the threads, so stopping from the main thread cannot deadlock.
//
// Nothing a peer sends is trusted: the header block and bodies have limits,
// request paths are decoded and resolved lexically and then through the file
// system, and a path that lands outside the document root resolves to none.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
    uint64_t contentLength() const;
    static std::unique_ptr<HTTPResponse> data(std::string body, int status = 200);
    static std::unique_ptr<HTTPResponse> redirect(const std::string &location);
    // None when the file cannot be opened.
    static std::unique_ptr<HTTPResponse> file(const std::string &path);
};

// What a connection asks of its owner for each request, in this order. Each
// is called on the connection's thread; several connections ask at once.
class HTTPConnectionDecisions {
  public:
    virtual ~HTTPConnectionDecisions() = default;
    virtual bool expectsRequestBody(const HTTPRequest &request) = 0;
    virtual bool supportsMethod(const HTTPRequest &request) = 0;
    virtual void prepareForBody(uint64_t announcedSize) = 0;
    virtual void processBodyData(const char *bytes, size_t length) = 0;
    virtual void finishBody() = 0;
    virtual bool isPasswordProtected(const std::string &path) = 0;
    virtual std::optional<std::string> passwordForUser(const std::string &user) = 0;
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
    uint64_t maxHeaderBytes = 16 * 1024;
    uint64_t maxBodyBytes = uint64_t(1) << 30; // any body, PUT included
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

class HTTPServerCore {
  public:
    using DecisionsFactory = std::function<std::unique_ptr<HTTPConnectionDecisions>()>;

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

    // The wait a connection thread uses for the main queue; owned by the server.
    std::shared_ptr<MainQueueWait> mainQueueWait() const { return std::atomic_load(&wait_); }

    WebDAVLocks &locks() { return locks_; }

    // Digest nonces this server issued and still accepts.
    std::string issueNonce();
    bool knowsNonce(const std::string &nonce);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    DecisionsFactory factory_;
    mutable std::mutex settingsLock_;
    HTTPServerSettings settings_;
    std::atomic<bool> running_{false};
    std::atomic<uint16_t> listeningPort_{0};
    std::atomic<uint64_t> connections_{0};
    std::shared_ptr<MainQueueWait> wait_;
    WebDAVLocks locks_;
    std::mutex nonceLock_;
    std::set<std::string> nonces_;
    std::vector<std::string> nonceOrder_;

    friend struct HTTPConnectionRunner;
};

// --- Helpers the decisions share (HTTPPaths.cpp)

// Percent-decodes `text`; none for a malformed escape or a decoded NUL.
std::optional<std::string> percentDecode(const std::string &text);
// The request URI's path (query and fragment cut, escapes decoded), or none.
std::optional<std::string> requestPath(const std::string &uri);
// The file-system path that a request path names inside `root`, or none when
// there is no root or the path lies outside it (lexically, or through a
// symbolic link). Without `allowDirectories` a directory resolves to its
// "index.html" or "index.htm", or to none when it has neither.
std::optional<std::string> resolvePath(const std::string &root, const std::string &uri,
                                       bool allowDirectories);
// The directory listing page for request URI `uri` of directory `dir`.
std::string directoryListing(const std::string &uri, const std::string &dir);
// Text made safe inside HTML text and attribute values.
std::string htmlEscape(const std::string &text);
// MD5 as lower-case hex.
std::string md5Hex(const std::string &text);

// The WebDAV responses (WebDAV.cpp): M on the resolved path `path` (inside `root`).
std::unique_ptr<HTTPResponse> webdavResponse(const HTTPRequest &request, const std::string &body,
                                             const std::string &path, const std::string &root,
                                             WebDAVLocks &locks);
// PUT of `data` or of the content of `sourceFile` (one of them) to `path`.
std::unique_ptr<HTTPResponse> putResponse(const std::string &path, const std::string *data,
                                          const std::string *sourceFile);
std::unique_ptr<HTTPResponse> deleteResponse(const std::string &path, const std::string &root);

} // namespace pavo::net
