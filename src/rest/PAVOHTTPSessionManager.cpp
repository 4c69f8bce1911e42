/*
 * Runs HTTP transfers with libcurl's multi interface on one thread per session manager and reports
 * back on the main queue. Calls from outside put work into queues behind the engine's lock and
 * wake that thread, which empties the queues, drives curl and turns finished handles into a
 * response or an error. A redirect in mode 3, or a 401 with a challenge handler, parks the
 * transfer: its curl handle is dropped, the main queue is asked, and the answer returns through a
 * queue to start a new handle. The data task is a plain record, changed through its own methods,
 * and does not touch the engine.
 */
#include "rest/PAVOHTTPSessionManager.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

PAVO_OBJC_REGISTER(NSURLSessionConfiguration)
PAVO_OBJC_REGISTER(PAVOHTTPSessionManager)
PAVO_OBJC_REGISTER(NSURLSessionDataTask)

void NSURLSessionConfiguration::registerClass(pavo::objc::ClassBuilder<NSURLSessionConfiguration> &b) {
    b.method("copyWithZone:", &NSURLSessionConfiguration::copyWithZone);
}

Ref<NSURLSessionConfiguration> NSURLSessionConfiguration::defaultSessionConfiguration() {
    Ref<NSURLSessionConfiguration> c = NSURLSessionConfiguration::alloc();
    c->init();
    return c;
}

// Copies field by field onto a fresh default configuration, so a field added to the class has to
// be added here too or copies silently carry its default. The zone argument is ignored.
Ref<NSObject> NSURLSessionConfiguration::copyWithZone(void *) const {
    Ref<NSURLSessionConfiguration> c = defaultSessionConfiguration();
    c->allowsCellularAccess = allowsCellularAccess;
    c->requestCachePolicy = requestCachePolicy;
    c->timeoutIntervalForRequest = timeoutIntervalForRequest;
    c->timeoutIntervalForResource = timeoutIntervalForResource;
    c->HTTPShouldSetCookies = HTTPShouldSetCookies;
    c->HTTPCookieAcceptPolicy = HTTPCookieAcceptPolicy;
    return c;
}

namespace pavo::rest {

namespace {
// Header names match regardless of case. The sizes are compared first because std::equal reads as
// many characters from b as a has; the casts keep negative char values away from tolower, which is
// undefined for them.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
// A string of blanks only gives an empty result. Otherwise both ends are cut and inner blanks
// stay: " a b\r\n" has a = 1 and e = 3, so three characters, "a b", remain.
std::string trim(std::string_view s) {
    size_t a = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return a == std::string_view::npos ? std::string() : std::string(s.substr(a, e - a + 1));
}
} // namespace

// Searches from the back, so the last of several fields with the same name wins. An absent field
// and one with an empty value both give an empty string.
std::string HTTPResponse::header(std::string_view name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (sameName(it->first, name)) return it->second;
    return {};
}

Ref<NSDictionary> HTTPResponse::headerDictionary() const {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (const auto &[name, value] : headers) {
        // Repeated fields are joined as one value, as the platform reports them.
        Ref<NSString> key = NSString::fromUTF8(name);
        auto *old = pavo::objc::cast<NSString>(d->objectForKey(key.get()));
        // The fields X: a and X: b end up as "a, b", in the order they arrived.
        d->setObject_forKey(NSString::fromUTF8(old ? old->utf8() + ", " + value : value), key);
    }
    return d;
}

// Each failure set on a transfer is built here, so completions can rely on the URL error domain
// and tell cases apart by code.
Ref<NSError> urlError(NSInteger code, const std::string &description) {
    return NSError::make(NSString::fromUTF8(kURLErrorDomain), code, description);
}

// One transfer on the engine thread.
struct Transfer {
    uint64_t id = 0;
    // Null while the transfer is parked or not yet added; code that runs outside a curl callback
    // has to check it.
    CURL *easy = nullptr;
    // curl keeps a pointer to this list rather than a copy, so it has to outlive the handle;
    // drop() frees both in that order.
    curl_slist *headerList = nullptr;
    // curl reads the body straight from here while a handle exists, so the request is replaced
    // only after drop().
    HTTPRequest request;
    HTTPResponse response;
    HTTPCompletion completion;
    Ref<NSError> failure; // set before the transfer is removed early
    bool tooLarge = false;
    int redirects = 0;                    // taken in mode 3
    int challenges = 0;                   // credentials tried after a 401
    // Atomic because the engine thread writes it while the time-out check reads it on the main
    // queue; the same holds for the start time.
    std::atomic<int64_t> lastActivity{0}; // clock nanoseconds
    std::atomic<int64_t> started{0};      // moved on by the time spent suspended
    bool paused = false;                  // engine thread: suspended by its task
};

// The multi handle and the transfer map belong to the loop's thread; other threads reach them
// through the locked queues, and the destructor only after joining. The engine has to be owned by
// a shared_ptr, since timers and main-queue blocks take weak references from weak_from_this and
// would otherwise find nothing.
class SessionEngine : public std::enable_shared_from_this<SessionEngine> {
  public:
    SessionEngine(double totalTimeout, bool cookies) : totalTimeout_(totalTimeout), cookies_(cookies) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi_ = curl_multi_init();
        share_ = curl_share_init();
        // No lock callbacks are set on the share, so it must never be used by two threads at once.
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        // Started last: the loop uses the multi handle and the share at once, and the queues and
        // the lock exist by the time the constructor's body runs.
        thread_ = std::thread([this] { loop(); });
    }
    // The order matters: the thread must be gone before its map is touched, the easy handles must
    // leave the multi handle before that is freed, and the share goes last because the easy
    // handles refer to it. Transfers still in the map end without a completion call.
    ~SessionEngine() {
        {
            std::lock_guard guard(lock_);
            quit_ = true;
        }
        curl_multi_wakeup(multi_);
        thread_.join();
        for (auto &[id, t] : transfers_)
            drop(*t);
        curl_multi_cleanup(multi_);
        curl_share_cleanup(share_);
    }

    // Returns at once; the completion comes later on the main queue. Ids start at 1 and are never
    // reused by this engine. Both clocks start here, so time spent waiting for the engine thread
    // counts towards the time-outs.
    uint64_t start(HTTPRequest request, HTTPCompletion completion) {
        auto t = std::make_shared<Transfer>();
        t->request = std::move(request);
        t->completion = std::move(completion);
        int64_t now = dispatch::now().count();
        t->started = now;
        t->lastActivity = now;
        {
            std::lock_guard guard(lock_);
            t->id = ++lastID_;
            // After invalidation the transfer never reaches curl, but its completion still arrives
            // asynchronously with a cancelled error, like any other result.
            if (invalidated_) {
                t->failure = urlError(kURLErrorCancelled, "cancelled");
                finished_.push_back(t);
            } else {
                incoming_.push_back(t);
            }
        }
        curl_multi_wakeup(multi_);
        watch(t, t->request.idleTimeout);
        return t->id;
    }

    // Only queues the request. The loop adds new transfers before it handles cancels, so a cancel
    // right after start() finds its transfer; one that comes after the transfer has finished finds
    // no entry and does nothing.
    void cancel(uint64_t id, NSInteger code = kURLErrorCancelled, const char *text = "cancelled") {
        {
            std::lock_guard guard(lock_);
            cancels_.push_back({id, urlError(code, text)});
        }
        curl_multi_wakeup(multi_);
    }
    // A suspended transfer moves no byte and is not timed; resuming it goes
    // on where it stood, its time-outs counting again from then.
    void suspendTask(uint64_t id) {
        {
            std::lock_guard guard(lock_);
            // A second suspend changes nothing: the first time stamp stays, so the whole absence
            // is measured at the resume.
            if (!suspendedSince_.emplace(id, dispatch::now().count()).second) return;
            pauses_.push_back({id, true, 0});
        }
        curl_multi_wakeup(multi_);
    }
    void resumeTask(uint64_t id) {
        {
            std::lock_guard guard(lock_);
            auto it = suspendedSince_.find(id);
            // Resuming a transfer that is not suspended does nothing, so suspends and resumes do
            // not nest: one resume undoes any number of suspends.
            if (it == suspendedSince_.end()) return;
            pauses_.push_back({id, false, dispatch::now().count() - it->second});
            suspendedSince_.erase(it);
        }
        curl_multi_wakeup(multi_);
    }
    bool isSuspended(uint64_t id) {
        std::lock_guard guard(lock_);
        return suspendedSince_.count(id) != 0;
    }
    // Refuses new transfers from now on and, if asked, cancels the running ones. The ids come from
    // a snapshot because the map belongs to the engine thread, and cancel() is called after the
    // lock is released because it takes the same non-recursive mutex.
    void invalidate(bool cancelRunning) {
        std::vector<uint64_t> ids;
        {
            std::lock_guard guard(lock_);
            invalidated_ = true;
            if (cancelRunning) ids = liveIDs_;
        }
        for (uint64_t id : ids)
            cancel(id);
    }
    bool invalidated() {
        std::lock_guard guard(lock_);
        return invalidated_;
    }
    // Blocks the caller until the engine thread has answered, so it must not be called on that
    // thread. The queued function refers to the locals of this call, which stay alive because the
    // call does not return before done is set.
    std::vector<std::string> cookies() {
        std::vector<std::string> out;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        {
            std::lock_guard guard(lock_);
            cookieAsks_.push_back([&] {
                // A temporary handle attached to the share is enough to read its cookies; curl
                // returns them as lines of the Netscape cookie file format.
                CURL *probe = curl_easy_init();
                curl_easy_setopt(probe, CURLOPT_SHARE, share_);
                curl_slist *list = nullptr;
                curl_easy_getinfo(probe, CURLINFO_COOKIELIST, &list);
                for (curl_slist *i = list; i; i = i->next)
                    out.emplace_back(i->data);
                curl_slist_free_all(list);
                curl_easy_cleanup(probe);
                // Notifying while m is held keeps the waiting caller from returning, and so
                // destroying cv, before notify_all is through.
                std::lock_guard g(m);
                done = true;
                cv.notify_all();
            });
        }
        curl_multi_wakeup(multi_);
        std::unique_lock wait(m);
        cv.wait(wait, [&] { return done; });
        return out;
    }

  private:
    // Time-outs on the process clock: a main-queue check at each deadline.
    void watch(const std::shared_ptr<Transfer> &t, double idle) {
        // Weak references let a pending check outlive neither engine nor transfer: once either is
        // gone the check returns and the chain of checks ends.
        std::weak_ptr<SessionEngine> weakSelf = weak_from_this();
        std::weak_ptr<Transfer> weakT = t;
        // Limits of zero or less fall back to 60 seconds of silence here and to 604800 seconds,
        // seven days, in total below.
        int64_t idleNs = dispatch::fromSeconds(idle > 0 ? idle : 60.0).count();
        int64_t totalNs = dispatch::fromSeconds(totalTimeout_ > 0 ? totalTimeout_ : 604800.0).count();
        // The nearer deadline counts. With a start at 0 s, the last byte at 250 s, 60 s idle and
        // 300 s total, the candidates are 310 and 300, so the check is due at 300 s.
        int64_t due = std::min(t->lastActivity.load() + idleNs, t->started + totalNs);
        int64_t delta = std::max<int64_t>(0, due - dispatch::now().count());
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delta), dispatch_get_main_queue(),
                       [weakSelf, weakT, idle, idleNs, totalNs] {
                           std::shared_ptr<SessionEngine> self = weakSelf.lock();
                           std::shared_ptr<Transfer> tr = weakT.lock();
                           if (!self || !tr) return;
                           if (self->isSuspended(tr->id)) {
                               // Looked at again after one idle interval; resuming restarts the clock.
                               self->watchAfter(tr, idle, idleNs);
                               return;
                           }
                           int64_t now = dispatch::now().count();
                           // Arriving bytes do not move a pending check; it looks again when it
                           // fires. With 60 s idle and a byte at 40 s, the check at 60 s sees 20 s
                           // of silence and sets the next one for 100 s.
                           if (now - tr->lastActivity >= idleNs || now - tr->started >= totalNs)
                               self->cancel(tr->id, kURLErrorTimedOut, "The request timed out.");
                           else
                               self->watch(tr, idle);
                       });
    }

    // Waits a fixed delay before going back to watch(). Calling watch() directly for a suspended
    // transfer would find its deadline already past and queue checks without any pause between
    // them.
    void watchAfter(const std::shared_ptr<Transfer> &t, double idle, int64_t delay) {
        std::weak_ptr<SessionEngine> weakSelf = weak_from_this();
        std::weak_ptr<Transfer> weakT = t;
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(),
                       [weakSelf, weakT, idle] {
                           std::shared_ptr<SessionEngine> self = weakSelf.lock();
                           std::shared_ptr<Transfer> tr = weakT.lock();
                           if (self && tr) self->watch(tr, idle);
                       });
    }

    // Engine thread: a task's suspend or resume reaching its transfer.
    void pause(uint64_t id, bool suspend, int64_t away) {
        auto it = transfers_.find(id);
        // The transfer may have finished before its queued suspend or resume was read.
        if (it == transfers_.end()) return;
        Transfer &t = *it->second;
        // Set before curl_easy_pause because curl may hand over held data from inside that call
        // when it resumes, and the callbacks read this flag.
        t.paused = suspend;
        if (!suspend) {
            // Suspended from 10 s to 25 s, away is 15 s: a transfer begun at 0 with a 30 s total
            // limit now runs until 45 s, and its idle time starts afresh.
            t.started += away;
            t.lastActivity = dispatch::now().count();
        }
        // A parked transfer has no handle now; add() pauses the next one.
        // A handle that has not connected yet refuses the pause; its callbacks pause it instead
        // when the first bytes come.
        if (t.easy) curl_easy_pause(t.easy, suspend ? CURLPAUSE_ALL : CURLPAUSE_CONT);
    }

    static size_t onBody(char *data, size_t size, size_t n, void *user) {
        auto *t = static_cast<Transfer *>(user);
        if (t->paused) return CURL_WRITEFUNC_PAUSE; // handed to us again once resumed
        size_t bytes = size * n;
        t->lastActivity = dispatch::now().count();
        // Reaching the limit exactly is allowed. With a limit of 10 and 8 bytes held, 2 more are
        // kept while 3 more are refused. Returning 0 makes curl stop with a write error, and
        // tooLarge lets errorFor() tell this case from other write errors.
        if (t->response.body.size() + bytes > t->request.maxBodyBytes) {
            t->tooLarge = true;
            return 0;
        }
        // The body is kept whole even when onData gets the pieces; each piece is copied for the
        // main queue because curl's buffer is valid only during this call.
        t->response.body.append(data, bytes);
        if (t->request.onData)
            dispatch_async(dispatch_get_main_queue(),
                           [done = t->request.onData, piece = std::string(data, bytes)] { done(piece); });
        return bytes;
    }
    // curl calls this once for each complete header line, including the blank one that ends the
    // block; that has no colon and is skipped.
    static size_t onHeader(char *data, size_t size, size_t n, void *user) {
        auto *t = static_cast<Transfer *>(user);
        if (t->paused) return CURL_WRITEFUNC_PAUSE;
        std::string_view line(data, size * n);
        t->lastActivity = dispatch::now().count();
        if (line.substr(0, 5) == "HTTP/") {
            // A new response (after a redirect or a 100 Continue) replaces the last one's fields.
            t->response.headers.clear();
            t->response.body.clear();
            return size * n;
        }
        // Only the first colon divides name and value, so "Date: x 10:20" gives Date and "x
        // 10:20". A line that begins with a colon has no name and is skipped.
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0)
            t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        return size * n;
    }
    // Builds a new curl handle from the transfer's current request, both for a first start and
    // after a parked transfer got its answer. A transfer still marked paused gets a running handle
    // here; the callbacks hold it when the first bytes come.
    void add(const std::shared_ptr<Transfer> &t) {
        CURL *e = curl_easy_init();
        t->easy = e;
        const HTTPRequest &r = t->request;
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        // Other schemes, such as file, are refused for the first URL and, by the next option, for
        // redirects curl follows.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // The same trust store as the sockets': OpenSSL's default paths, which
        // SSL_CERT_FILE and SSL_CERT_DIR name when set (libcurl's own bundle
        // path would ignore them).
        if (const char *file = std::getenv("SSL_CERT_FILE"); file && *file)
            curl_easy_setopt(e, CURLOPT_CAINFO, file);
        if (const char *dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
            curl_easy_setopt(e, CURLOPT_CAPATH, dir);
        // Without this curl may use signals for time-outs in name lookup, which does not work in a
        // program with several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Only mode 0 lets curl follow redirects. Otherwise the 3xx response comes to finish(),
        // where mode 2 fails, mode 3 asks, and any other mode delivers it as the result.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.redirectMode == 0 ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_SHARE, share_);
        if (cookies_) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
        // HEAD needs curl's own switch: setting just the method name would leave curl waiting for
        // a body that never comes.
        if (r.method == "HEAD")
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        else if (r.method != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (r.credential) {
            // With any method allowed, curl first sends the request without the credential, then
            // picks a method the server offers and repeats it within the same transfer.
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
            curl_easy_setopt(e, CURLOPT_USERNAME, r.credential->user.c_str());
            curl_easy_setopt(e, CURLOPT_PASSWORD, r.credential->password.c_str());
            // Not to another host after a redirect.
            curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
        }
        if (r.hasBody) {
            // The explicit size lets the body contain zero bytes, which would otherwise end it.
            // The data itself is not copied by curl.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        }
        // No "Expect: 100-continue" pause: the idle time-out counts from the request.
        t->headerList = curl_slist_append(t->headerList, "Expect:");
        // A trailing semicolon is curl's form for a header with an empty value, since "X:" would
        // remove the header. So X with no value becomes "X;" and X with 1 becomes "X: 1".
        for (const auto &[name, value] : r.headers)
            t->headerList =
                curl_slist_append(t->headerList, (value.empty() ? name + ";" : name + ": " + value).c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        // Lets the loop get from a finished curl handle back to its transfer.
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_multi_add_handle(multi_, e);
        // The map's reference keeps the transfer alive for the raw pointers given to curl. After a
        // park this writes the same entry again.
        transfers_[t->id] = t;
    }

    // Turns curl's result into the platform's error codes. Codes without a case of their own
    // become an unknown error with curl's text.
    static Ref<NSError> errorFor(CURLcode code, const Transfer &t) {
        std::string text = curl_easy_strerror(code);
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL: return urlError(kURLErrorUnsupportedURL, "unsupported URL");
        case CURLE_URL_MALFORMAT: return urlError(kURLErrorBadURL, "bad URL");
        case CURLE_COULDNT_RESOLVE_HOST:
            return urlError(kURLErrorCannotFindHost,
                            "A server with the specified hostname could not be found.");
        case CURLE_COULDNT_CONNECT:
            return urlError(kURLErrorCannotConnectToHost, "Could not connect to the server.");
        case CURLE_OPERATION_TIMEDOUT: return urlError(kURLErrorTimedOut, "The request timed out.");
        case CURLE_TOO_MANY_REDIRECTS: return urlError(kURLErrorTooManyRedirects, "too many HTTP redirects");
        case CURLE_PEER_FAILED_VERIFICATION:
            return urlError(kURLErrorServerCertificateUntrusted,
                            "The certificate for this server is invalid.");
        case CURLE_SSL_CONNECT_ERROR:
            return urlError(kURLErrorSecureConnectionFailed,
                            "A TLS error caused the secure connection to fail.");
        case CURLE_WRITE_ERROR:
            if (t.tooLarge) return urlError(kURLErrorDataLengthExceedsMaximum, "The response is too large.");
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return urlError(kURLErrorNetworkConnectionLost, "The network connection was lost.");
        default: break;
        }
        return urlError(kURLErrorUnknown, text);
    }

    // May be called twice, as happens when a parked transfer is cancelled: the pointers are
    // cleared, and freeing a null list does nothing. The handle must leave the multi handle before
    // it is cleaned up.
    void drop(Transfer &t) {
        if (t.easy) {
            curl_multi_remove_handle(multi_, t.easy);
            curl_easy_cleanup(t.easy);
            t.easy = nullptr;
        }
        curl_slist_free_all(t.headerList);
        t.headerList = nullptr;
    }

    // Ends a transfer or parks it. A failure set beforehand, as for a cancel, skips all reading
    // from curl. Parking returns early and leaves the map entry in place; otherwise the entry goes
    // and the result is delivered.
    void finish(const std::shared_ptr<Transfer> &t, CURLcode code) {
        if (!t->failure && t->easy) {
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            char *url = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
            t->response.status = status;
            if (url) t->response.url = url;
            char *next = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &next);
            // A 3xx without a Location header, such as a plain 304, offers no next URL and is
            // delivered as an ordinary response.
            bool redirect = code == CURLE_OK && status >= 300 && status < 400 && next && *next;
            if (code != CURLE_OK)
                t->failure = errorFor(code, *t);
            else if (t->request.redirectMode == 2 && redirect)
                t->failure = urlError(kURLErrorCancelled, "cancelled");
            else if (t->request.redirectMode == 3 && redirect && t->redirects >= kMaxRedirects)
                t->failure = urlError(kURLErrorTooManyRedirects, "too many HTTP redirects");
            else if (t->request.redirectMode == 3 && redirect) {
                // Parked: it stays among the transfers, so a cancel still ends it, while the main
                // queue asks where to go next.
                HTTPRequest proposed = redirectedRequest(t->request, status, next);
                // The next URL has been copied into proposed by now; curl owns the string that
                // next points to and frees it with the handle.
                drop(*t);
                ask(t, std::move(proposed));
                return;
            } else if (status == 401 && t->request.onChallenge && t->challenges < kMaxChallenges &&
                       !t->response.header("WWW-Authenticate").empty()) {
                drop(*t);
                askChallenge(t);
                return;
            }
        }
        drop(*t);
        // The callers hold their own reference, so erasing the entry does not destroy the transfer
        // that is still to be delivered.
        transfers_.erase(t->id);
        {
            std::lock_guard guard(lock_);
            suspendedSince_.erase(t->id);
        }
        deliver(t);
    }

    // In mode 3, sixteen redirects are taken and the seventeenth fails, the same limit that curl
    // gets for mode 0.
    static constexpr int kMaxRedirects = 16;
    // Counted per URL. Once sixteen credentials have been tried, the next 401 is delivered as an
    // ordinary response, not as an error.
    static constexpr int kMaxChallenges = 16;

    // Describes a 401 from the URL that answered, or the requested one if curl gave none. Strings
    // from curl_url_get are the caller's to free, and parts that cannot be read keep their
    // defaults.
    static AuthenticationChallenge challengeOf(const Transfer &t) {
        AuthenticationChallenge c;
        CURLU *u = curl_url();
        if (curl_url_set(u, CURLUPART_URL,
                         t.response.url.empty() ? t.request.url.c_str() : t.response.url.c_str(),
                         0) == CURLUE_OK) {
            char *part = nullptr;
            if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) c.host = part;
            curl_free(part);
            part = nullptr;
            if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) c.protocol = part;
            curl_free(part);
            part = nullptr;
            // The flag supplies the scheme's port when the URL names none, so an https URL without
            // one gives 443.
            if (curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK)
                c.port = std::atol(part);
            curl_free(part);
        }
        curl_url_cleanup(u);
        std::string demand = t.response.header("WWW-Authenticate");
        // Everything before the first space, or the whole value if there is none; it is lowercased
        // so that "Basic" and "BASIC" match alike.
        std::string scheme = demand.substr(0, demand.find(' '));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        c.authenticationMethod = scheme == "basic"    ? "NSURLAuthenticationMethodHTTPBasic"
                                 : scheme == "digest" ? "NSURLAuthenticationMethodHTTPDigest"
                                                      : "NSURLAuthenticationMethodDefault";
        size_t realm = demand.find("realm=");
        if (realm != std::string::npos) {
            // Skips the six characters of "realm=". In Basic realm="ab" the opening quote is at 12
            // and the closing one at 15, so 15 - 12 - 1 = 2 characters are taken. Without a
            // closing quote the rest of the value is used; an unquoted realm ends at a comma or
            // space.
            size_t start = realm + 6;
            if (start < demand.size() && demand[start] == '"') {
                size_t end = demand.find('"', start + 1);
                c.realm =
                    demand.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
            } else {
                c.realm = demand.substr(start, demand.find_first_of(", ", start) - start);
            }
        }
        c.previousFailureCount = t.challenges;
        return c;
    }

    // Parked like a redirect while the main queue answers the challenge.
    void askChallenge(const std::shared_ptr<Transfer> &t) {
        std::weak_ptr<SessionEngine> weakSelf = weak_from_this();
        // Built on the engine thread; the handler itself runs on the main queue. The block holds
        // the transfer strongly and the engine weakly, so a cancel cannot free the response while
        // the handler looks at it.
        AuthenticationChallenge challenge = challengeOf(*t);
        dispatch_async(dispatch_get_main_queue(), [weakSelf, t, challenge]() mutable {
            // Points into the transfer, which this block keeps alive, and so is meant for use
            // during the handler call only.
            challenge.failureResponse = &t->response;
            Credential credential;
            int disposition = t->request.onChallenge(challenge, credential);
            std::shared_ptr<SessionEngine> self = weakSelf.lock();
            if (!self) return;
            if (disposition == kChallengeCancel) {
                // The parked transfer is still in the map, so the ordinary cancel ends it with a
                // cancelled error.
                self->cancel(t->id);
                return;
            }
            std::shared_ptr<HTTPRequest> next;
            // Without a credential the 401 stands, as the platform's default handling has none to add.
            if (disposition == kChallengeUseCredential && !credential.user.empty()) {
                next = std::make_shared<HTTPRequest>(t->request);
                next->credential = std::move(credential);
            }
            {
                std::lock_guard guard(self->lock_);
                // A null request tells resume() to deliver the 401 as it stands.
                self->resumes_.push_back({t->id, std::move(next), true});
            }
            curl_multi_wakeup(self->multi_);
        });
    }

    // What a client sends after a redirect: 303, and 301 or 302 after a POST, become a GET
    // without a body; credentials and cookies set by hand do not go to another origin.
    static HTTPRequest redirectedRequest(const HTTPRequest &from, long status, const std::string &to) {
        HTTPRequest r = from;
        r.url = to;
        // A POST answered with 302 goes on as a GET without a body, while one answered with 307
        // keeps method and body. A PUT answered with 301 is also repeated unchanged, and a HEAD
        // stays a HEAD even after a 303.
        if (status == 303 || ((status == 301 || status == 302) && from.method == "POST")) {
            if (from.method != "HEAD") r.method = "GET";
            r.hasBody = false;
            r.body.clear();
            std::erase_if(r.headers, [](const auto &h) {
                return sameName(h.first, "Content-Type") || sameName(h.first, "Content-Length");
            });
        }
        // Takes the URL up to the first slash, question mark or hash after "://", in lower case.
        // Origins are compared as text, so a host with its default port written out differs from
        // the same host without it, and the headers are dropped.
        auto origin = [](const std::string &u) {
            size_t scheme = u.find("://");
            size_t end = scheme == std::string::npos ? 0 : u.find_first_of("/?#", scheme + 3);
            std::string o = u.substr(0, end);
            std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return std::tolower(c); });
            return o;
        };
        if (origin(from.url) != origin(to))
            std::erase_if(r.headers, [](const auto &h) {
                return sameName(h.first, "Authorization") || sameName(h.first, "Cookie");
            });
        return r;
    }

    void ask(const std::shared_ptr<Transfer> &t, HTTPRequest proposed) {
        std::weak_ptr<SessionEngine> weakSelf = weak_from_this();
        dispatch_async(dispatch_get_main_queue(), [weakSelf, t, proposed = std::move(proposed)] {
            // Without a handler the proposed request is taken as it is. A handler may return a
            // changed request, or null to make the redirect response itself the result.
            std::shared_ptr<HTTPRequest> next = t->request.willRedirect
                                                    ? t->request.willRedirect(t->response, proposed)
                                                    : std::make_shared<HTTPRequest>(proposed);
            if (std::shared_ptr<SessionEngine> self = weakSelf.lock()) {
                {
                    std::lock_guard guard(self->lock_);
                    self->resumes_.push_back({t->id, std::move(next), false});
                }
                curl_multi_wakeup(self->multi_);
            }
        });
    }

    // Engine thread: the main queue's answer for a parked transfer (gone when cancelled meanwhile).
    void resume(uint64_t id, std::shared_ptr<HTTPRequest> next, bool challenge) {
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        std::shared_ptr<Transfer> t = it->second;
        // The handle was dropped when the transfer was parked, so all that is left is to forget
        // the entry and deliver the stored response.
        if (!next) {
            transfers_.erase(id);
            deliver(t);
            return;
        }
        HTTPRequest r = std::move(*next);
        // A request made by a handler may lack callbacks; the old ones are carried over so that
        // later redirects, data and challenges still reach the caller.
        if (!r.willRedirect) r.willRedirect = t->request.willRedirect;
        if (!r.onData) r.onData = t->request.onData;
        if (!r.onChallenge) r.onChallenge = t->request.onChallenge;
        if (challenge) {
            ++t->challenges;
        } else {
            // Keeps the next redirect coming back to the handler, whatever mode the returned
            // request had.
            r.redirectMode = 3;
            ++t->redirects;
            // A credential answered for one URL is not sent to the next one.
            r.credential.reset();
            t->challenges = 0;
        }
        t->request = std::move(r);
        t->response = HTTPResponse();
        // Silence is counted afresh for the new handle, but the start time stays, so the total
        // limit spans all redirects and challenges.
        t->lastActivity = dispatch::now().count();
        add(t);
    }

    static void deliver(const std::shared_ptr<Transfer> &t) {
        // Pieces for onData were queued on the same serial queue earlier, so they arrive before
        // the completion. Moving the completion out of the transfer releases whatever it holds
        // once it has run.
        dispatch_async(dispatch_get_main_queue(), [t] {
            HTTPCompletion done = std::move(t->completion);
            if (done) done(t->response, t->failure);
        });
    }

    // Each turn takes the queues over under the lock and works on them without it, since finish()
    // locks again and callers should not wait for curl. New transfers go first so that pauses and
    // cancels queued right behind a start find their transfer.
    void loop() {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> incoming, finished;
            std::vector<std::pair<uint64_t, Ref<NSError>>> cancels;
            std::vector<std::function<void()>> asks;
            std::vector<Resume> resumes;
            std::vector<Pause> pauses;
            {
                std::lock_guard guard(lock_);
                if (quit_) return;
                incoming.swap(incoming_);
                finished.swap(finished_);
                cancels.swap(cancels_);
                asks.swap(cookieAsks_);
                resumes.swap(resumes_);
                pauses.swap(pauses_);
            }
            for (auto &t : finished)
                deliver(t);
            for (auto &t : incoming)
                add(t);
            for (auto &r : resumes)
                resume(r.id, std::move(r.next), r.challenge);
            for (const Pause &p : pauses)
                pause(p.id, p.suspend, p.away);
            for (auto &[id, error] : cancels) {
                auto it = transfers_.find(id);
                if (it == transfers_.end()) continue;
                std::shared_ptr<Transfer> t = it->second;
                // Set before finish() so that it neither reads a result from curl nor parks the
                // transfer; the code passed with it is then unused.
                t->failure = error;
                finish(t, CURLE_ABORTED_BY_CALLBACK);
            }
            for (auto &ask : asks)
                ask();
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg *m = curl_multi_info_read(multi_, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                Transfer *raw = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &raw);
                if (!raw) continue;
                // A reference of its own is needed because finish() erases the map entry. It also
                // removes the handle, which makes m invalid, so the result is passed by value and
                // m is not used afterwards.
                std::shared_ptr<Transfer> t = transfers_[raw->id];
                finish(t, m->data.result);
            }
            {
                std::lock_guard guard(lock_);
                // Renewed on each turn so that invalidate() can read the ids without touching the
                // map.
                liveIDs_.clear();
                for (auto &[id, t] : transfers_)
                    liveIDs_.push_back(id);
            }
            // Sleeps for at most a second, less if a socket or one of curl's timers needs
            // attention. A wakeup sent while the loop was busy makes this return at once, so work
            // queued in the meantime does not wait.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    CURLM *multi_ = nullptr;
    CURLSH *share_ = nullptr; // the session's cookies; used on the engine thread only
    double totalTimeout_;
    bool cookies_;
    std::thread thread_;
    std::map<uint64_t, std::shared_ptr<Transfer>> transfers_; // engine thread only

    std::mutex lock_; // guards what follows
    bool quit_ = false;
    bool invalidated_ = false;
    uint64_t lastID_ = 0;
    std::vector<std::shared_ptr<Transfer>> incoming_, finished_;
    std::vector<std::pair<uint64_t, Ref<NSError>>> cancels_;
    std::vector<std::function<void()>> cookieAsks_;
    struct Resume {
        uint64_t id;
        std::shared_ptr<HTTPRequest> next; // null: the parked response is the result
        bool challenge;                    // answers a 401 rather than a redirect
    };
    std::vector<Resume> resumes_;
    struct Pause {
        uint64_t id;
        bool suspend;
        int64_t away; // on resume: nanoseconds spent suspended
    };
    std::vector<Pause> pauses_;
    std::map<uint64_t, int64_t> suspendedSince_; // suspended transfer -> clock nanoseconds
    std::vector<uint64_t> liveIDs_;
};

// Leaves the authorization headers out, so a credential in them does not show in the task's
// request dictionaries. Of repeated names the last value stays; they are not joined as response
// fields are.
Ref<NSDictionary> requestDictionary(const HTTPRequest &request) {
    Ref<NSMutableDictionary> headers = NSMutableDictionary::dictionary();
    for (const auto &[name, value] : request.headers)
        if (!sameName(name, "Authorization") && !sameName(name, "Proxy-Authorization"))
            headers->setObject_forKey(NSString::fromUTF8(value), NSString::fromUTF8(name));
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSString::fromUTF8(request.url), "URL"_ns);
    d->setObject_forKey(NSString::fromUTF8(request.method), "HTTPMethod"_ns);
    d->setObject_forKey(headers, "allHTTPHeaderFields"_ns);
    return d;
}

} // namespace pavo::rest

using namespace pavo::rest;

void NSURLSessionDataTask::registerClass(pavo::objc::ClassBuilder<NSURLSessionDataTask> &b) {
    b.readonlyProperty("taskIdentifier", &NSURLSessionDataTask::taskIdentifier)
        .readonlyProperty("state", &NSURLSessionDataTask::state)
        .readonlyProperty("countOfBytesReceived", &NSURLSessionDataTask::countOfBytesReceived)
        .readonlyProperty("countOfBytesSent", &NSURLSessionDataTask::countOfBytesSent)
        .readonlyProperty("countOfBytesExpectedToSend", &NSURLSessionDataTask::countOfBytesExpectedToSend)
        .readonlyProperty("countOfBytesExpectedToReceive",
                          &NSURLSessionDataTask::countOfBytesExpectedToReceive)
        .readonlyProperty("originalRequest", &NSURLSessionDataTask::originalRequest)
        .readonlyProperty("currentRequest", &NSURLSessionDataTask::currentRequest)
        .readonlyProperty("response", &NSURLSessionDataTask::response)
        .exposed("", {"taskIdentifier", "state", "countOfBytesReceived", "countOfBytesSent",
                      "countOfBytesExpectedToSend", "countOfBytesExpectedToReceive", "originalRequest",
                      "currentRequest", "response"});
}

Ref<NSURLSessionDataTask> NSURLSessionDataTask::taskWithRequest(uint64_t identifier,
                                                                const HTTPRequest &request) {
    Ref<NSURLSessionDataTask> t = NSURLSessionDataTask::alloc();
    t->init();
    t->identifier_ = identifier;
    // Both start as the same dictionary. Later changes must replace the current one rather than
    // alter it, or the original request would change as well.
    t->original_ = t->current_ = requestDictionary(request);
    t->expectedToSend_ = request.hasBody ? NSInteger(request.body.size()) : 0;
    return t;
}

// The original request stays as it was. The expected size is renewed too: a POST that becomes a
// GET after a redirect goes down to 0.
void NSURLSessionDataTask::redirectedTo(const HTTPRequest &request) {
    current_ = requestDictionary(request);
    expectedToSend_ = request.hasBody ? NSInteger(request.body.size()) : 0;
}

// Only a running task can be suspended, so a late call cannot bring a completed task back to
// another state; markResumed() is guarded the same way.
void NSURLSessionDataTask::markSuspended() {
    if (state_ == Running) state_ = Suspended;
}

void NSURLSessionDataTask::markResumed() {
    if (state_ == Suspended) state_ = Running;
}

void NSURLSessionDataTask::complete(const HTTPResponse &response) {
    state_ = Completed;
    received_ = NSInteger(response.body.size());
    // Status 0 means no response came: the task is completed, but the sent count, expected length
    // and response keep their earlier values.
    if (!response.status) return;
    // A response came, so the body went out whole.
    sent_ = expectedToSend_;
    std::string length = response.header("Content-Length");
    char *end = nullptr;
    // A missing length gives -1 for unknown, and end stays null so that the check below does not
    // read through it. "120" gives 120, while "12x" leaves end at the x and gives -1.
    long long n = length.empty() ? -1 : std::strtoll(length.c_str(), &end, 10);
    expectedToReceive_ = end && *end ? -1 : NSInteger(n);
    // Followed by curl itself: the request now points where the response came from.
    if (!response.url.empty() && current_) {
        auto *url = pavo::objc::cast<NSString>(current_->objectForKey("URL"_ns.get()));
        if (!url || url->utf8() != response.url) {
            // Works on a copy because the current dictionary may be the very one held as the
            // original request.
            Ref<NSMutableDictionary> moved = NSMutableDictionary::dictionaryWithDictionary(current_.get());
            moved->setObject_forKey(NSString::fromUTF8(response.url), "URL"_ns);
            current_ = moved;
        }
    }
    Ref<NSMutableDictionary> r = NSMutableDictionary::dictionary();
    r->setObject_forKey(NSString::fromUTF8(response.url), "URL"_ns);
    r->setObject_forKey(NSNumber::numberWithLong(response.status), "statusCode"_ns);
    r->setObject_forKey(response.headerDictionary(), "allHeaderFields"_ns);
    response_ = r;
}

void PAVOHTTPSessionManager::registerClass(pavo::objc::ClassBuilder<PAVOHTTPSessionManager> &b) {
    b.readonlyProperty("baseURL", &PAVOHTTPSessionManager::baseURL);
}

PAVOHTTPSessionManager::~PAVOHTTPSessionManager() = default;

Ref<PAVOHTTPSessionManager>
PAVOHTTPSessionManager::managerWithBaseURL_configuration(NSURL *baseURL,
                                                         NSURLSessionConfiguration *configuration) {
    Ref<PAVOHTTPSessionManager> m = PAVOHTTPSessionManager::alloc();
    m->init();
    Ref<NSURL> base(baseURL);
    if (base) {
        std::string text = base->absoluteString()->utf8();
        std::string path = base->path() ? base->path()->utf8() : std::string();
        // A relative URL replaces whatever follows the base's last slash: "users" against "/v1"
        // gives "/users", but against "/v1/" it gives "/v1/users". A base without a path is left
        // alone.
        if (!path.empty() && text.back() != '/') base = NSURL::URLWithString(NSString::fromUTF8(text + "/"));
    }
    m->baseURL_ = base;
    // The manager keeps its own copy, so later changes to the caller's configuration do not reach
    // it.
    m->configuration_ =
        configuration ? pavo::objc::cast<NSURLSessionConfiguration>(configuration->copyWithZone(nullptr))
                      : NSURLSessionConfiguration::defaultSessionConfiguration();
    m->engine_ = std::make_shared<SessionEngine>(m->configuration_->timeoutIntervalForResource,
                                                 m->configuration_->HTTPShouldSetCookies);
    return m;
}

uint64_t PAVOHTTPSessionManager::start(HTTPRequest request, HTTPCompletion completion) {
    return engine_->start(std::move(request), std::move(completion));
}
void PAVOHTTPSessionManager::cancel(uint64_t task) {
    engine_->cancel(task);
}
void PAVOHTTPSessionManager::suspend(uint64_t task) {
    engine_->suspendTask(task);
}
void PAVOHTTPSessionManager::resume(uint64_t task) {
    engine_->resumeTask(task);
}
// Running transfers go on to their normal end; transfers started later complete with a cancelled
// error.
void PAVOHTTPSessionManager::invalidateAndFinishTasks() {
    engine_->invalidate(false);
}
// The completions of cancelled transfers still run, with a cancelled error, and this call does not
// wait for them.
void PAVOHTTPSessionManager::invalidateAndCancel() {
    engine_->invalidate(true);
}
BOOL PAVOHTTPSessionManager::isInvalidated() const {
    return engine_->invalidated();
}
// Waits for the engine thread, unlike the other calls here, which only queue work or read a flag.
std::vector<std::string> PAVOHTTPSessionManager::cookies() {
    return engine_->cookies();
}
