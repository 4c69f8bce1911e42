/*
 * Serves files, scripted answers and WebDAV over HTTP, and announces the server through Bonjour.
 * An MKHTTPConnection decides what each request of its connection gets: it collects the body, asks
 * the response block, then falls back to files under the document root or to WebDAV. Settings sit
 * behind lock_; connections read the blocks as an unchanging snapshot, renewed when a generation
 * counter moves. A request waits on the main queue for the script's answer, while events about
 * responses and Bonjour are queued there without waiting. start_ copies port, interface and TLS
 * files into the core, so changing them needs a new start.
 */
#include "net/PAVOHTTPServer.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "data/PAVOFileManager.h"
#include "kit/main_queue.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUUID.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"
#include "project/MKProject.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

PAVO_OBJC_REGISTER(PAVOHTTPServer)

using pavo::net::HTTPRequest;
using pavo::net::HTTPResponse;

namespace {

// 1 MiB. A body up to this size stays in memory and a larger one goes to a file; the same number
// caps the WebDAV bodies that bodyLimit keeps small.
constexpr uint64_t kInMemoryBodyLimit = 1048576;
constexpr uint64_t kSyncFileLimit = 16777216;

Ref<NSString> text(const std::string &s) {
    return NSString::fromUTF8(s);
}

// The real path of `root` when it names a folder inside the running app's
// own folders (relative text counting from its documents folder), else nil.
Ref<NSString> confinedRoot(NSString *root) {
    // No root and an empty root are quietly nil, while a root that gives no path is also reported
    // on stderr. Either way the caller ends up with no document root.
    if (!root || root->utf8().empty()) return nullptr;
    Ref<NSURL> url = PAVOFileManager::URLFromObject(root);
    Ref<NSString> path = url ? url->path() : nullptr;
    if (!path) {
        fprintf(stderr,
                "PAVOHTTPServer: the document root lies outside the app's folders; nothing is served\n");
        return nullptr;
    }
    std::error_code ec;
    // weakly_canonical resolves links and ".." in the part of the path that exists and keeps the
    // rest as text, so the folder may be created later.
    std::filesystem::path real = std::filesystem::weakly_canonical(path->utf8(), ec);
    return ec ? nullptr : NSString::fromUTF8(real.string());
}

bool hasPrefix(const std::string &s, const char *prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return s.rfind(prefix, 0) == 0;
}

// Looks for the bare tag in any letter case. It decides whether a script's text is a page to send
// or, as response() reads other text, a redirect or a file name.
bool containsHTMLTag(const std::string &s) {
    std::string lower(s);
    for (char &c : lower)
        c = char(tolower((unsigned char)c));
    return lower.find("<html>") != std::string::npos;
}

// Takes every decision about the requests of one connection.
class MKHTTPConnection : public pavo::net::HTTPConnectionDecisions {
  public:
    // The document root is copied once, so a new root reaches only the connections made after the
    // change.
    explicit MKHTTPConnection(PAVOHTTPServer *server) : delegate_(server) {
        documentRoot_ = server->documentRoot() ? server->documentRoot()->utf8() : std::string();
    }
    ~MKHTTPConnection() override { dropBody(); }

    bool expectsRequestBody(const HTTPRequest &r) override {
        const auto &b = now().blocks;
        // A block set by the script decides alone; the rules below are for a server without one.
        if (b->expectsBody) return b->expectsBody(text(r.method), text(r.uri));
        // A POST counts as having a body even when no length is announced, and does so whether or
        // not WebDAV is on.
        if (r.method == "POST" && delegate_->shouldAcceptPostMethod()) return true;
        if (!delegate_->shouldAcceptWebDAV()) return false;
        if (r.method == "PUT" || r.method == "PROPPATCH") return true;
        // A LOCK refresh has no body, so LOCK is like PROPFIND and MKCOL.
        if (r.method == "PROPFIND" || r.method == "MKCOL" || r.method == "LOCK")
            return r.fields.count("content-length") != 0 || r.chunked;
        return false;
    }

    // Like expectsRequestBody, this leaves the whole decision to the block when there is one, so
    // the POST length limit below does not apply then.
    bool supportsMethod(const HTTPRequest &r) override {
        const auto &b = now().blocks;
        if (b->supportsMethod) return b->supportsMethod(text(r.method), text(r.uri));
        if (r.method == "GET" || r.method == "HEAD") return true;
        if (r.method == "POST" && delegate_->shouldAcceptPostMethod()) {
            // A chunked upload has no announced length and counts as the largest.
            uint64_t length = r.contentLength.value_or(UINT64_MAX);
            // The limit itself is already too long: with the 1048576 that init sets, a POST of
            // 1048575 bytes passes and one of 1048576 does not. A request without a length stands
            // at UINT64_MAX, which is below no limit, so it is refused.
            return length < delegate_->maxRequestContentLength();
        }
        if (delegate_->shouldAcceptWebDAV())
            for (const char *m : {"PUT", "DELETE", "OPTIONS", "PROPFIND", "PROPPATCH", "MKCOL", "MOVE",
                                  "COPY", "LOCK", "UNLOCK"})
                if (r.method == m) return true;
        return false;
    }

    // Non-PUT WebDAV bodies are XML read whole into memory, so they stay small.
    uint64_t bodyLimit(const HTTPRequest &r, uint64_t serverLimit) override {
        // An expectsBody block may ask for a body with any method, so its presence lifts the small
        // limit for all of them.
        if (r.method == "PUT" || r.method == "POST" || now().blocks->expectsBody) return serverLimit;
        return std::min<uint64_t>(serverLimit, kInMemoryBodyLimit);
    }

    // Starts each body from a clean state, then picks its place by the announced size: 1048576
    // bytes still go to memory, 1048577 go straight to a file. False means that the file could not
    // be made.
    bool prepareForBody(uint64_t size, bool chunked) override {
        dropBody();
        hasBody_ = true;
        inMemory_ = true;
        // A chunked body starts in memory and moves to a file once it outgrows it.
        if (size <= kInMemoryBodyLimit) {
            buffer_.reserve(chunked ? 0 : size);
            return true;
        }
        return spill();
    }
    // Bytes go to the buffer until the next piece would push it past the limit; then spill()
    // writes out what is held and this piece follows it. With 1000000 bytes held and 100000
    // arriving, the sum of 1100000 is over 1048576, so the file gets the 1000000 first and the
    // 100000 after. Once failed_ is set, further bytes are dropped and response() answers 507.
    void processBodyData(const char *bytes, size_t length) override {
        if (inMemory_ && buffer_.size() + length > kInMemoryBodyLimit && !spill()) failed_ = true;
        if (failed_) return;
        if (inMemory_) {
            buffer_.append(bytes, length);
            return;
        }
        while (length) {
            // write may be interrupted or take only part of the bytes, so the loop retries on
            // EINTR and otherwise moves on by the count written.
            ssize_t n = ::write(fd_, bytes, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                return;
            }
            bytes += n;
            length -= size_t(n);
        }
    }
    // Closes the descriptor but keeps the file, since response() still hands out its path or reads
    // it back.
    void finishBody() override { closeFile(); }

    bool isPasswordProtected(const std::string &path) override {
        const auto &b = now().blocks;
        // Without a block no path is protected.
        return b->passwordProtected && b->passwordProtected(text(path));
    }
    std::optional<std::string> passwordForUser(const std::string &user) override {
        const auto &b = now().blocks;
        // nullopt means that there is no password for this user, which is not the same as an empty
        // password.
        if (!b->password) return std::nullopt;
        Ref<NSString> p = b->password(text(user));
        if (!p) return std::nullopt;
        return p->utf8();
    }

    std::unique_ptr<HTTPResponse> response(const HTTPRequest &r) override;

    void willSendResponse(const HTTPRequest &r, const HTTPResponse &response) override {
        // Without a script the event goes nowhere: no texts, no stat for it.
        if (!now().hasScript) return;
        delegate_
            ->eventWillSendResponseToHost_requestMethod_requestPath_responseStatusCode_responseContentLength(
                text(r.peerHost), text(r.method), text(r.uri), response.status,
                int64_t(response.contentLength()));
    }
    void willSendErrorResponse(const HTTPRequest &r, int status) override {
        if (!now().hasScript) return;
        delegate_->eventWillSendResponseErrorToHost_requestMethod_requestPath_responseStatusCode(
            text(r.peerHost), text(r.method), text(r.uri), status);
    }
    void responseDidFinish() override { dropBody(); }

    bool responseMayWait(const HTTPRequest &r) override {
        // Plain GETs without a script to ask answer at once on the connection's thread.
        if (r.method != "GET" && r.method != "HEAD") return true;
        // response() tests the same flag before it calls the block, so a GET or HEAD that is told
        // not to wait does not reach the script.
        return now().responseMayWait;
    }

  private:
    // The server's decisions, taken again only once they have changed.
    const PAVOHTTPServer::Decisions &now() {
        // The result refers to decisions_, which a later call may overwrite. Code that keeps the
        // reference, as response() does, must not call now() again while it uses it.
        if (decisions_.generation != delegate_->decisionsGeneration()) decisions_ = delegate_->decisions();
        return decisions_;
    }
    // The script gets a small body as data and a large one as the path of its temporary file. That
    // path is good only until dropBody() removes the file.
    Ref<NSObject> bodyObject() const {
        if (!hasBody_) return nullptr;
        if (inMemory_) return NSData::fromBytes(buffer_);
        return text(tempPath_);
    }
    // Moves the body to a new file in the server's private body folder.
    bool spill() {
        std::string folder = delegate_->core().bodyFolder();
        if (folder.empty()) return false;
        std::string path = folder + "/body-XXXXXX";
        // mkostemp writes the chosen name over the X's in path, so path must be copied to
        // tempPath_ after this call.
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return false;
        fd_ = fd;
        tempPath_ = path;
        inMemory_ = false;
        std::string held;
        // The descriptor and inMemory_ are set by now, so processBodyData takes the file branch
        // and does not come back here. Emptying buffer_ first hands its storage to held, which
        // frees it on return.
        held.swap(buffer_);
        processBodyData(held.data(), held.size());
        return !failed_;
    }
    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        // Resetting to -1 makes a second call harmless; without it the number could by then belong
        // to another open file.
        fd_ = -1;
    }
    // The body goes after each response, its file too (unless a PUT moved it into place).
    void dropBody() {
        closeFile();
        if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
        hasBody_ = false;
        failed_ = false;
        inMemory_ = true;
        // Swapping with an empty string gives the storage back, where clear() could keep up to a
        // megabyte for the life of the connection.
        std::string().swap(buffer_);
        tempPath_.clear();
    }
    std::unique_ptr<HTTPResponse> fileResponse(std::string path, const struct stat &st) {
        // Both sizes stream from the file; the connection's thread is its own.
        (void)kSyncFileLimit;
        return HTTPResponse::file(std::move(path), st);
    }
    // The plain answer: the file that the request path names under the document root, or null when
    // the path does not resolve.
    std::unique_ptr<HTTPResponse> ownResponse(const HTTPRequest &r) {
        struct stat st {};
        std::optional<std::string> path = pavo::net::resolvePath(documentRoot_, r.uri, false, &st);
        if (!path) return nullptr;
        return fileResponse(std::move(*path), st);
    }

    // Borrowed: the server stops and joins its connections before it goes.
    PAVOHTTPServer *delegate_;
    std::string documentRoot_;
    PAVOHTTPServer::Decisions decisions_;
    // While hasBody_ is set, the body is in buffer_ if inMemory_ holds and in the file at
    // tempPath_ if not. failed_ means that some of its bytes were lost.
    bool hasBody_ = false, inMemory_ = true, failed_ = false;
    std::string buffer_;
    std::string tempPath_;
    int fd_ = -1;
};

// Tries the sources in a fixed order: the response block, then a file or directory listing for GET
// and HEAD, then POST, and last the WebDAV methods. An answer from the block that is null, or that
// names no file, falls through to the built-in handling, so a script may answer some paths and
// leave the others. Null is returned when nothing here has an answer.
std::unique_ptr<HTTPResponse> MKHTTPConnection::response(const HTTPRequest &r) {
    const std::string &m = r.method;
    // The snapshot in hand stays whole while the script answers: a block it
    // sets reaches this connection at its next decision.
    const PAVOHTTPServer::Decisions &decisions = now();
    const PAVOHTTPServer::Blocks &blocks = *decisions.blocks;
    const bool mayWait = decisions.responseMayWait;
    // The body could not be kept (no room for its file): nothing can use it.
    if (failed_) return HTTPResponse::data(std::string(), 507);
    // The default block without a script answers none; it is not asked.
    if (blocks.response && mayWait) {
        Ref<NSObject> answer = blocks.response(text(m), text(r.uri), bodyObject());
        // Data is sent as the response body. Text is a redirect when it begins with "http";
        // otherwise it is a path under the document root, as "index.html" would be.
        if (auto *data = dynamic_cast<NSData *>(answer.get()))
            return HTTPResponse::data(
                std::string(reinterpret_cast<const char *>(data->bytes()), data->length()));
        if (auto *s = dynamic_cast<NSString *>(answer.get())) {
            if (hasPrefix(s->utf8(), "http")) return HTTPResponse::redirect(s->utf8());
            struct stat st {};
            std::optional<std::string> path = pavo::net::resolvePath(documentRoot_, s->utf8(), false, &st);
            // st starts zeroed and a real file has type bits in its mode, so a mode of 0 means
            // that nothing was filled in for this path.
            if (path && st.st_mode != 0)
                if (auto f = fileResponse(std::move(*path), st)) return f;
        }
    }
    bool webdav = delegate_->shouldAcceptWebDAV();
    if (m == "GET" || m == "HEAD") {
        struct stat st {};
        std::optional<std::string> path = pavo::net::resolvePath(documentRoot_, r.uri, false, &st);
        if (path && st.st_mode != 0) return fileResponse(std::move(*path), st);
        // The index block is asked only when the path did not resolve to something to send, so an
        // existing file wins over a listing.
        if (!path && blocks.directoryIndex && blocks.directoryIndex(text(r.uri))) {
            if (documentRoot_.empty()) {
                fprintf(stderr, "PAVOHTTPServer[%p]: No configured document root\n", (void *)this);
                return nullptr;
            }
            std::optional<std::string> dir = pavo::net::resolvePath(documentRoot_, r.uri, true);
            std::error_code ec;
            // The error_code form reports a failed lookup as false instead of throwing on the
            // connection's thread.
            if (dir && std::filesystem::is_directory(*dir, ec)) {
                auto page = HTTPResponse::data(pavo::net::directoryListing(r.uri, *dir));
                page->headers.emplace_back("Content-Type", "text/html; charset=utf-8");
                return page;
            }
        }
    }
    // A POST has no built-in meaning. It gets here only when the block gave no usable answer, and
    // the log line notes the announced length, 0 if there was none.
    if (m == "POST" && delegate_->shouldAcceptPostMethod()) {
        fprintf(stderr, "[%p]: postContentLength: %llu\n", (void *)this,
                (unsigned long long)r.contentLength.value_or(0));
        return nullptr;
    }
    if (!webdav) return ownResponse(r);
    if (m == "PUT") {
        // The lock check comes before anything is written, with the target itself as the one path
        // the method changes. A path that does not resolve gets 403.
        if (std::optional<std::string> path = pavo::net::resolvePath(documentRoot_, r.uri, true)) {
            if (auto refused = delegate_->core().locks().check(r, *path, {*path})) return refused;
            if (!hasBody_) {
                fprintf(stderr, "Internal error\n");
                return ownResponse(r);
            }
            // The body reaches putResponse in one of two forms, the bytes or the temporary file,
            // and the other pointer is null.
            if (inMemory_) return pavo::net::putResponse(*path, &buffer_, nullptr);
            return pavo::net::putResponse(*path, nullptr, &tempPath_);
        }
        return HTTPResponse::data(std::string(), 403);
    }
    static const char *davMethods[] = {"DELETE", "OPTIONS", "PROPFIND", "PROPPATCH", "MKCOL",
                                       "MOVE",   "COPY",    "LOCK",     "UNLOCK"};
    for (const char *dm : davMethods) {
        if (m != dm) continue;
        std::optional<std::string> path = pavo::net::resolvePath(documentRoot_, r.uri, true);
        if (!path) return m == "OPTIONS" ? ownResponse(r) : HTTPResponse::data(std::string(), 403);
        // What the method writes must not be locked by another.
        std::vector<std::string> targets;
        // MOVE changes both ends, since the source disappears, while COPY changes only its
        // destination. Moving a to b therefore checks a and b, and copying a to b checks b alone.
        if (m == "DELETE" || m == "MKCOL" || m == "MOVE" || m == "PROPPATCH") targets.push_back(*path);
        if (m == "MOVE" || m == "COPY")
            if (auto destination = pavo::net::resolvePath(documentRoot_, r.field("destination"), true))
                targets.push_back(*destination);
        if (m != "LOCK" && m != "UNLOCK")
            if (auto refused = delegate_->core().locks().check(r, *path, targets)) return refused;
        if (m == "DELETE") {
            auto deleted = pavo::net::deleteResponse(*path, documentRoot_);
            // Only a delete that worked clears the locks and properties of the path. After a
            // refused one the resource may still be there and needs them.
            if (deleted->status < 300) {
                delegate_->core().locks().forget(*path);
                delegate_->core().properties().forget(*path);
            }
            return deleted;
        }
        std::string body;
        // The body is usually in memory, as bodyLimit keeps it to 1 MiB, but with an expectsBody
        // block it may be larger and have to be read back from its file. Without a body the text
        // stays empty.
        if (hasBody_) {
            if (inMemory_) {
                body = buffer_;
            } else {
                std::ifstream in(tempPath_, std::ios::binary);
                body.assign(std::istreambuf_iterator<char>(in), {});
            }
        }
        std::error_code ec;
        std::string root = std::filesystem::weakly_canonical(documentRoot_, ec).string();
        // The root goes along in its resolved form, or as it was set if resolving it failed.
        return pavo::net::webdavResponse(r, body, *path, ec ? documentRoot_ : root, delegate_->core().locks(),
                                         delegate_->core().properties());
    }
    return ownResponse(r);
}

} // namespace

// Scripts set documentRoot through setConfinedDocumentRoot, while setDocumentRoot, which stores a
// path as given, is not registered. The selector stop: appears to scripts as
// stopKeepingConnections, which keeps it apart from stop.
void PAVOHTTPServer::registerClass(pavo::objc::ClassBuilder<PAVOHTTPServer> &b) {
    b.property("shouldUseSecureConnections", &PAVOHTTPServer::shouldUseSecureConnections,
               &PAVOHTTPServer::setShouldUseSecureConnections)
        .property("shouldAcceptWebDAV", &PAVOHTTPServer::shouldAcceptWebDAV,
                  &PAVOHTTPServer::setShouldAcceptWebDAV)
        .property("shouldAcceptPostMethod", &PAVOHTTPServer::shouldAcceptPostMethod,
                  &PAVOHTTPServer::setShouldAcceptPostMethod)
        .property("maxRequestContentLength", &PAVOHTTPServer::maxRequestContentLength,
                  &PAVOHTTPServer::setMaxRequestContentLength)
        .property("documentRootInBundle", &PAVOHTTPServer::documentRootInBundle,
                  &PAVOHTTPServer::setDocumentRootInBundle, "C")
        .property("documentRoot", &PAVOHTTPServer::documentRoot, &PAVOHTTPServer::setConfinedDocumentRoot,
                  "C")
        .property("interface", &PAVOHTTPServer::interface, &PAVOHTTPServer::setInterface, "C")
        .property("port", &PAVOHTTPServer::port, &PAVOHTTPServer::setPort)
        .readonlyProperty("listeningPort", &PAVOHTTPServer::listeningPort)
        .property("bonjourDomain", &PAVOHTTPServer::bonjourDomain, &PAVOHTTPServer::setBonjourDomain, "C")
        .property("bonjourType", &PAVOHTTPServer::bonjourType, &PAVOHTTPServer::setBonjourType, "C")
        .property("bonjourName", &PAVOHTTPServer::bonjourName, &PAVOHTTPServer::setBonjourName, "C")
        .readonlyProperty("publishedName", &PAVOHTTPServer::publishedName)
        .property("TXTRecordDictionary", &PAVOHTTPServer::TXTRecordDictionary,
                  &PAVOHTTPServer::setTXTRecordDictionary)
        .readonlyProperty("running", &PAVOHTTPServer::isRunning, "GisRunning")
        .readonlyProperty("numberOfHTTPConnections", &PAVOHTTPServer::numberOfHTTPConnections)
        .property("runtimeInstance", &PAVOHTTPServer::runtimeInstance, &PAVOHTTPServer::setRuntimeInstance,
                  "&")
        .method("init", &PAVOHTTPServer::init)
        .method("start", &PAVOHTTPServer::start)
        .method("stop", &PAVOHTTPServer::stop)
        .method("stop:", &PAVOHTTPServer::stop_)
        .method("republishBonjour", &PAVOHTTPServer::republishBonjour)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"init",
                      "start",
                      "stop",
                      "shouldUseSecureConnections",
                      "shouldAcceptWebDAV",
                      "shouldAcceptPostMethod",
                      "maxRequestContentLength",
                      "documentRootInBundle",
                      "documentRoot",
                      "interface",
                      "port",
                      "listeningPort",
                      "bonjourDomain",
                      "bonjourType",
                      "bonjourName",
                      "publishedName",
                      "TXTRecordDictionary",
                      "running",
                      "numberOfHTTPConnections",
                      "republishBonjour",
                      "runtimeInstance",
                      {"stop:", "stopKeepingConnections"}});
}

PAVOHTTPServer::PAVOHTTPServer() {
    // The factory and the connections it makes hold the server as a plain pointer. That holds up
    // because the server owns the core and stops it at the start of its own destructor.
    core_ = std::make_unique<pavo::net::HTTPServerCore>(
        [this]() -> std::unique_ptr<pavo::net::HTTPConnectionDecisions> {
            return std::make_unique<MKHTTPConnection>(this);
        });
}

PAVOHTTPServer::~PAVOHTTPServer() {
    // Connections call back into the server, so they must end while its members are still alive.
    // The service loses its delegate before it is stopped, so that stopping it cannot call into a
    // server being destroyed.
    core_->stop(false);
    if (service_) {
        service_->setDelegate(nullptr);
        service_->stop();
    }
}

Ref<NSObject> PAVOHTTPServer::init() {
    if (!NSObject::init()) return nullptr;
    secure_ = false;
    webdav_ = false;
    post_ = true;
    // 1048576 bytes; supportsMethod accepts only a POST shorter than this.
    maxContent_ = 0x100000;
    // The default answer holds the server weakly.
    Weak<PAVOHTTPServer> weak(this);
    setResponseBlock([weak](NSString *method, NSString *path, NSObject *body) -> Ref<NSObject> {
        Ref<PAVOHTTPServer> self = weak.lock();
        if (!self) return nullptr;
        return self->eventDidReceiveRequestWithMethod_path_body(method, path, body);
    });
    {
        std::lock_guard guard(lock_);
        // setResponseBlock has just cleared this flag, so it can be set only afterwards. In the
        // other order the default block would pass for one of the script's own, and plain GETs
        // would wait with no script to ask.
        defaultResponseBlock_ = true;
        decisionsChanged();
    }
    setDocumentRootInBundle(NSString::fromUTF8(""));
    return Ref<NSObject>(this);
}

// --- Settings

std::shared_ptr<const PAVOHTTPServer::Blocks> PAVOHTTPServer::blocks() const {
    std::lock_guard guard(lock_);
    // The caller shares the set and may use it after the lock is released, because setters put a
    // new set in its place and do not alter this one.
    return blocks_;
}

PAVOHTTPServer::Decisions PAVOHTTPServer::decisions() const {
    std::lock_guard guard(lock_);
    Decisions d;
    // The number is read under the same lock as the blocks and the script, so the snapshot and its
    // generation belong together. Relaxed order is enough because the counter is raised with lock_
    // held.
    d.generation = generation_.load(std::memory_order_relaxed);
    d.blocks = blocks_;
    // The default answer asks the script only when there is one.
    d.responseMayWait = blocks_->response && (!defaultResponseBlock_ || runtimeInstance_);
    d.hasScript = bool(runtimeInstance_);
    return d;
}

void PAVOHTTPServer::decisionsChanged() {
    // Call this with lock_ held, after the change: a connection that sees the new number then
    // takes the lock and finds the new values.
    generation_.fetch_add(1, std::memory_order_release);
}

// Each setter copies the current set, changes one field and swaps the copy in. A connection in the
// middle of a request keeps the old set whole, and no block is replaced while it runs.
#define PAVO_BLOCK_SETTER(name, field, type)                                                                 \
    void PAVOHTTPServer::name(type block) {                                                                  \
        std::lock_guard guard(lock_);                                                                        \
        auto next = std::make_shared<Blocks>(*blocks_);                                                      \
        next->field = std::move(block);                                                                      \
        blocks_ = std::move(next);                                                                           \
        decisionsChanged();                                                                                  \
    }
// Written out instead of made by the macro because it must also clear defaultResponseBlock_ under
// the same lock.
void PAVOHTTPServer::setResponseBlock(ResponseBlock block) {
    std::lock_guard guard(lock_);
    auto next = std::make_shared<Blocks>(*blocks_);
    next->response = std::move(block);
    blocks_ = std::move(next);
    defaultResponseBlock_ = false;
    decisionsChanged();
}

bool PAVOHTTPServer::responseMayWait() const {
    return decisions().responseMayWait;
}

PAVO_BLOCK_SETTER(setSupportsMethodBlock, supportsMethod, MethodBlock)
PAVO_BLOCK_SETTER(setExpectsRequestBodyFromMethodBlock, expectsBody, MethodBlock)
PAVO_BLOCK_SETTER(setSslIdentityAndCertificateBlock, identity, IdentityBlock)
PAVO_BLOCK_SETTER(setIsPasswordProtectedForPathBlock, passwordProtected, PathBlock)
PAVO_BLOCK_SETTER(setAllowDirectoryIndexForPathBlock, directoryIndex, PathBlock)
PAVO_BLOCK_SETTER(setPasswordForUserBlock, password, PasswordBlock)
#undef PAVO_BLOCK_SETTER

#define PAVO_TEXT_ACCESSORS(getter, setter, field)                                                           \
    Ref<NSString> PAVOHTTPServer::getter() const {                                                           \
        std::lock_guard guard(lock_);                                                                        \
        return field;                                                                                        \
    }                                                                                                        \
    void PAVOHTTPServer::setter(NSString *value) {                                                           \
        std::lock_guard guard(lock_);                                                                        \
        field = value;                                                                                       \
    }
PAVO_TEXT_ACCESSORS(documentRootInBundle, setDocumentRootInBundleText, documentRootInBundle_)
PAVO_TEXT_ACCESSORS(documentRoot, setDocumentRoot, documentRoot_)
PAVO_TEXT_ACCESSORS(interface, setInterface, interface_)
PAVO_TEXT_ACCESSORS(bonjourName, setBonjourName, bonjourName_)
#undef PAVO_TEXT_ACCESSORS

void PAVOHTTPServer::setConfinedDocumentRoot(NSString *path) {
    // A path that is refused clears the root; the earlier one does not stay in force.
    setDocumentRoot(confinedRoot(path).get());
}

// Keeps the name as given and derives the document root from it: with assets in /app/assets, the
// name "web" gives /app/assets/web, which then has to pass confinedRoot. Without an application, a
// project or an assets folder the root becomes nil.
void PAVOHTTPServer::setDocumentRootInBundle(NSString *name) {
    setDocumentRootInBundleText(name);
    // The running project's assets folder, with the name as a component.
    Ref<NSString> root;
    if (UIApplication *app = UIApplication::sharedApplication();
        app && app->respondsToSelector(SEL("project")))
        if (Ref<NSObject> p = pavo::objc::send<Ref<NSObject>>(app, SEL("project")))
            if (auto *project = dynamic_cast<MKProject *>(p.get()))
                if (Ref<NSURL> assets = project->assetsURL()) {
                    std::string path = assets->path() ? assets->path()->utf8() : std::string();
                    std::string component = name ? name->utf8() : std::string();
                    if (!component.empty()) path += "/" + component;
                    // A name with ".." or a link in the assets must not lead out of the app.
                    root = confinedRoot(NSString::fromUTF8(path).get());
                }
    setDocumentRoot(root);
}

uint16_t PAVOHTTPServer::port() const {
    std::lock_guard guard(lock_);
    return port_;
}

void PAVOHTTPServer::setPort(uint16_t port) {
    std::lock_guard guard(lock_);
    port_ = port;
}

Ref<NSString> PAVOHTTPServer::bonjourDomain() const {
    std::lock_guard guard(lock_);
    return bonjourDomain_;
}

void PAVOHTTPServer::setBonjourDomain(NSString *domain) {
    std::lock_guard guard(lock_);
    // Nil restores the default, as it does for the type below, so publishing has a value to work
    // with.
    bonjourDomain_ = domain ? Ref<NSString>(domain) : NSString::fromUTF8("local.");
}

Ref<NSString> PAVOHTTPServer::bonjourType() const {
    std::lock_guard guard(lock_);
    return bonjourType_;
}

void PAVOHTTPServer::setBonjourType(NSString *type) {
    std::lock_guard guard(lock_);
    bonjourType_ = type ? Ref<NSString>(type) : NSString::fromUTF8("_http._tcp.");
}

Ref<NSDictionary> PAVOHTTPServer::TXTRecordDictionary() const {
    std::lock_guard guard(lock_);
    return txtRecord_;
}

void PAVOHTTPServer::setTXTRecordDictionary(NSDictionary *record) {
    {
        std::lock_guard guard(lock_);
        txtRecord_ = record;
    }
    // A service that is already published gets the new record at once. Otherwise the stored one is
    // picked up by the next publishBonjour.
    if (service_) service_->setTXTRecordData(NSNetService::dataFromTXTRecordDictionary(record).get());
}

Ref<NSString> PAVOHTTPServer::publishedName() const {
    // The name is given only after the service has confirmed it, since the system may choose a
    // different one from bonjourName.
    return service_ && published_ ? service_->name() : nullptr;
}

// --- Bonjour

void PAVOHTTPServer::publishBonjour() {
    // An earlier service goes first, so publishing again replaces it and does not add a second
    // one.
    unpublishBonjour();
    Ref<NSString> domain = bonjourDomain(), type = bonjourType(), name = bonjourName();
    // Without a type (or a name) there is nothing to publish.
    if (!isRunning() || !type || type->utf8().empty() || !name) return;
    service_ = NSNetService::alloc();
    // The port is the one actually listened on, which matters when the configured port leaves the
    // choice to the system.
    service_->initWithDomain_type_name_port(domain.get(), type.get(), name.get(), int32_t(listeningPort()));
    if (Ref<NSDictionary> txt = TXTRecordDictionary())
        service_->setTXTRecordData(NSNetService::dataFromTXTRecordDictionary(txt.get()).get());
    // Record and delegate are in place before publish, so the first announcement carries the
    // record and its outcome is not missed.
    service_->setDelegate(this);
    service_->publish();
}

void PAVOHTTPServer::unpublishBonjour() {
    if (!service_) return;
    // With the delegate gone first, the old service cannot report back while it stops or later.
    service_->setDelegate(nullptr);
    service_->stop();
    service_ = nullptr;
    published_ = false;
}

void PAVOHTTPServer::republishBonjour() {
    if (isRunning()) publishBonjour();
}

void PAVOHTTPServer::netServiceDidPublish(NSNetService *service) {
    // A late callback from a service that has since been replaced or removed must not mark the
    // current one as published.
    if (service != service_.get()) return;
    published_ = true;
    eventDidPublishBonjourDomain_type_name(service->domain(), service->type(), service->name());
}

void PAVOHTTPServer::netService_didNotPublish(NSNetService *service, NSDictionary *error) {
    if (service != service_.get()) return;
    // A missing dictionary, a missing key or a value that is not a number all give 0.
    auto number = [&](const char *key) -> int64_t {
        auto *n =
            error ? dynamic_cast<NSNumber *>(error->objectForKey(NSString::fromUTF8(key).get())) : nullptr;
        return n ? n->longLongValue() : 0;
    };
    // Clearing service_ may drop the last reference to the service, and its domain, type and name
    // are still needed for the event.
    Ref<NSNetService> keep(service);
    service_ = nullptr;
    published_ = false;
    eventDidFailBonjourDomain_type_name_errorCode_errorDomain(keep->domain(), keep->type(), keep->name(),
                                                              number("NSNetServicesErrorCode"),
                                                              number("NSNetServicesErrorDomain"));
}

void PAVOHTTPServer::eventDidPublishBonjourDomain_type_name(NSString *domain, NSString *type,
                                                            NSString *name) {
    fireLater("DidPublishBonjour",
              {{Ref<NSObject>(domain), 0}, {Ref<NSObject>(type), 0}, {Ref<NSObject>(name), 0}});
}

void PAVOHTTPServer::eventDidFailBonjourDomain_type_name_errorCode_errorDomain(NSString *domain,
                                                                               NSString *type, NSString *name,
                                                                               int64_t code,
                                                                               int64_t errorDomain) {
    // Each argument is a pair: an object with 0 beside it, or null with the number to pass. The
    // code and domain go as numbers.
    fireLater("DidFailBonjour", {{Ref<NSObject>(domain), 0},
                                 {Ref<NSObject>(type), 0},
                                 {Ref<NSObject>(name), 0},
                                 {nullptr, code},
                                 {nullptr, errorDomain}});
}

// --- Start and stop

bool PAVOHTTPServer::start_(Ref<NSError> *error) {
    {
        // The defaults are stored before anything is read, so publishBonjour later sees the same
        // values and the getters show them.
        std::lock_guard guard(lock_);
        // The empty name counts as a name: it lets the system choose.
        if (!bonjourName_) bonjourName_ = NSString::fromUTF8("");
        if (!bonjourDomain_) bonjourDomain_ = NSString::fromUTF8("local.");
        if (!bonjourType_) bonjourType_ = NSString::fromUTF8("_http._tcp.");
    }
    // Begins with the core's present settings, so fields not assigned below keep their values.
    pavo::net::HTTPServerSettings s = core_->settings();
    Ref<NSString> root = documentRoot(), iface = interface();
    s.documentRoot = root ? root->utf8() : std::string();
    s.interface = iface ? iface->utf8() : std::string();
    s.port = port();
    s.bodyFolderBase = NSFileManager::temporaryDirectoryPath();
    s.secure = shouldUseSecureConnections();
    // Cleared on every start, so that key files from an earlier secure run do not carry over.
    s.tlsPrivateKeyFile.clear();
    s.tlsCertificateChainFile.clear();
    if (s.secure) {
        // Without an identity block the keychain has none to give, so
        // connections stay plain, as the platform does.
        if (auto identity = blocks()->identity)
            if (Ref<NSArray> items = identity(); items && items->count() >= 2) {
                // The block's array holds the private key file first and the certificate chain
                // file second. Both must be text; if either is not, both settings stay empty.
                auto *key = dynamic_cast<NSString *>(items->objectAtIndex(0));
                auto *chain = dynamic_cast<NSString *>(items->objectAtIndex(1));
                if (key && chain) {
                    s.tlsPrivateKeyFile = key->utf8();
                    s.tlsCertificateChainFile = chain->utf8();
                }
            }
    }
    core_->setSettings(s);
    std::string message;
    if (core_->start(&message)) {
        // Publishing and its callbacks belong to the main queue.
        Weak<PAVOHTTPServer> weak(this);
        auto publish = [weak] {
            if (Ref<PAVOHTTPServer> self = weak.lock()) self->publishBonjour();
        };
        // On the main queue publishing begins before start_ returns, and so before start() fires
        // its event. From another thread it is queued and may come after.
        if (main_queue_is_current())
            publish();
        else
            dispatch_async(dispatch_get_main_queue(), publish);
        return true;
    }
    // The error is filled in only on failure, and only if the caller gave a place for it.
    if (error) *error = NSError::make("PAVOHTTPServer"_ns, -1, message);
    return false;
}

void PAVOHTTPServer::start() {
    // The event runs script code that may drop the last reference to the server, so one is held
    // until the method returns.
    Ref<PAVOHTTPServer> keep(this);
    bool ok = start_(nullptr);
    runtime_fire_event(runtimeInstance(), this, ok ? "DidStart" : "DidFail", nullptr, 0);
}

void PAVOHTTPServer::stop() {
    Ref<PAVOHTTPServer> keep(this);
    // Connections end first, then the announcement, and the script hears of it last, when both are
    // done. The event is fired even if the server was not running.
    core_->stop(false);
    unpublishBonjour();
    runtime_fire_event(runtimeInstance(), this, "DidStop", nullptr, 0);
}

// Unlike stop(), this fires no event, and the caller chooses whether open connections may finish.
void PAVOHTTPServer::stop_(BOOL keepExistingConnections) {
    core_->stop(keepExistingConnections);
    unpublishBonjour();
}

// --- Events

Ref<NSObject> PAVOHTTPServer::eventDidReceiveRequestWithMethod_path_body(NSString *method, NSString *path,
                                                                         NSObject *body) {
    // Without a script side there is nobody to ask: no trip to the main queue.
    if (!runtimeInstance()) return nullptr;
    // Shared: a stopping server may abandon the wait while the script still runs.
    auto answer = std::make_shared<Ref<NSObject>>();
    // Everything the queued work uses is captured by value, the server weakly, because the work
    // may run after this method has given up waiting and returned.
    Weak<PAVOHTTPServer> weak(this);
    Ref<NSString> m(method), p(path);
    Ref<NSObject> b(body);
    core_->mainQueueWait()->run([answer, weak, m, p, b] {
        Ref<PAVOHTTPServer> self = weak.lock();
        if (!self) return;
        Ref<PAVORuntimeInstance> ri = self->runtimeInstance();
        // Checked again on the main queue, since the script may have been detached while the
        // request waited for its turn.
        if (!ri || !ri->instance() || !ri->vm()) return;
        brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "DidReceiveRequest");
        if (!closure) return;
        brindle_vm *vm = ri->vm();
        // The converted arguments and the result are held only in local variables for a while,
        // where the collector does not see them. Collection therefore stays off until the result
        // has become an object of the platform.
        brindle_gc_setenabled(vm, false);
        brindle_value_t args[3] = {bridge_objc2brindle_gcsafe(vm, m, 23),
                                   bridge_objc2brindle_gcsafe(vm, p, 23),
                                   b ? bridge_objc2brindle_gcsafe(vm, b, 17) : brindle_value_from_null()};
        runtime_run_closure(ri, self, closure, "DidReceiveRequest", args, 3);
        Ref<NSObject> result = brindle2obj_gcsafe(vm, brindle_vm_result(vm), 17);
        // A page written as text goes out as its bytes.
        if (auto *s = dynamic_cast<NSString *>(result.get()); s && containsHTMLTag(s->utf8()))
            result = NSData::fromBytes(s->utf8());
        brindle_gc_setenabled(vm, true);
        *answer = result;
    });
    // Null when there was no handler or the wait was abandoned; response() then goes on with its
    // built-in handling.
    return *answer;
}

// Queues an event for the script and returns at once, so a connection does not wait for it. name
// is kept as a bare pointer until the event runs, so it must be a literal or live as long; the
// arguments are moved into the queued work, which holds their objects.
void PAVOHTTPServer::fireLater(const char *name, std::vector<std::pair<Ref<NSObject>, int64_t>> args) {
    // Nobody to tell: nothing goes to the main queue (it may not even be running).
    if (!runtimeInstance()) return;
    Weak<PAVOHTTPServer> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, name, args = std::move(args)] {
        Ref<PAVOHTTPServer> self = weak.lock();
        if (!self) return;
        Ref<PAVORuntimeInstance> ri = self->runtimeInstance();
        // An event the script does not handle ends here, before any argument is converted.
        if (!ri || !ri->instance() || !ri->vm() || !runtime_lookup_event(ri->instance(), name)) return;
        brindle_vm *vm = ri->vm();
        // Converting one argument may allocate, and a collection then could take the earlier ones,
        // which only values refers to. It stays off until the event has run.
        brindle_gc_setenabled(vm, false);
        std::vector<brindle_value_t> values;
        for (const auto &[object, number] : args)
            values.push_back(object ? bridge_objc2brindle_gcsafe(vm, object, 23)
                                    : brindle_value_from_int(number));
        runtime_fire_event(ri, self, name, values.data(), uint16_t(values.size()));
        brindle_gc_setenabled(vm, true);
    });
}

void PAVOHTTPServer::
    eventWillSendResponseToHost_requestMethod_requestPath_responseStatusCode_responseContentLength(
        NSString *host, NSString *method, NSString *path, int64_t status, int64_t length) {
    fireLater("WillSendResponse", {{Ref<NSObject>(host), 0},
                                   {Ref<NSObject>(method), 0},
                                   {Ref<NSObject>(path), 0},
                                   {nullptr, status},
                                   {nullptr, length}});
}

void PAVOHTTPServer::eventWillSendResponseErrorToHost_requestMethod_requestPath_responseStatusCode(
    NSString *host, NSString *method, NSString *path, int64_t status) {
    // The same shape as the event above but with no length, as an error response reports only its
    // status.
    fireLater(
        "WillSendResponseError",
        {{Ref<NSObject>(host), 0}, {Ref<NSObject>(method), 0}, {Ref<NSObject>(path), 0}, {nullptr, status}});
}

Ref<PAVORuntimeInstance> PAVOHTTPServer::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

void PAVOHTTPServer::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // "DidStop" reaches the old script instance.
    if (!runtimeInstance) stop();
    std::lock_guard guard(lock_);
    runtimeInstance_ = runtimeInstance;
    // hasScript and responseMayWait both depend on the instance, so connections must take a new
    // snapshot.
    decisionsChanged();
}

// Setting a key that the class does not have is ignored without an error.
void PAVOHTTPServer::setValue_forUndefinedKey(NSObject *, NSString *) {}
