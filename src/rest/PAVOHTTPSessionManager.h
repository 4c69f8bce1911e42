// The HTTP client's session manager: one libcurl multi handle driven by a
// thread of its own, on which every transfer of the session runs, and whose
// results are handed to the main queue.
//
// A session keeps its cookies (when the configuration lets it) across its
// transfers and nowhere else. TLS peers and host names are always verified.
// Time-outs run on the process clock, not curl's: a transfer fails when no
// byte has moved for its idle interval, or when it has lasted longer than the
// session's total interval, so tests move them with the virtual clock.
//
// Ownership: the manager owns its thread and its transfers; a transfer's
// completion is a main-queue block that holds what it needs by value.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a session manager is made with (the platform's session configuration, as far as it shapes us).
class NSURLSessionConfiguration : public NSObject {
    PAVO_OBJC_CLASS(NSURLSessionConfiguration, NSObject)
  public:
    NSURLSessionConfiguration() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSURLSessionConfiguration> &b);
    static Ref<NSURLSessionConfiguration> defaultSessionConfiguration();
    Ref<NSObject> copyWithZone(void *) const;

    BOOL allowsCellularAccess = YES;
    NSUInteger requestCachePolicy = 0;
    double timeoutIntervalForRequest = 60.0;
    double timeoutIntervalForResource = 604800.0;
    BOOL HTTPShouldSetCookies = YES;
    NSUInteger HTTPCookieAcceptPolicy = 2; // only from the main document's domain
};

namespace pavo::rest {

struct HTTPResponse;

// A server's demand for credentials (a 401 with WWW-Authenticate), as the
// platform's challenge describes it.
struct AuthenticationChallenge {
    std::string host;
    long port = 0;
    std::string protocol;             // "http" or "https"
    std::string realm;                // "" when the server named none
    std::string authenticationMethod; // "NSURLAuthenticationMethodHTTPBasic", "...HTTPDigest", "...Default"
    int previousFailureCount = 0;     // credentials already tried for this request
    const HTTPResponse *failureResponse = nullptr;
};

// A user and password the answer to a challenge supplies.
struct Credential {
    std::string user;
    std::string password;
};

// How a challenge is answered (the platform's dispositions).
enum ChallengeDisposition : int {
    kChallengeUseCredential = 0,
    kChallengePerformDefaultHandling = 1,
    kChallengeCancel = 2,
    kChallengeRejectProtectionSpace = 3,
};

// What is sent.
struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // in order; a later one of a name wins
    std::string body;
    bool hasBody = false;
    double idleTimeout = 60.0; // seconds without a byte moving
    int redirectMode = 0;      // 0 follow, 1 do not follow, 2 cancel, 3 ask `willRedirect`
    uint64_t maxBodyBytes = uint64_t(256) << 20;
    // Mode 3, on the main queue: the redirect response and the request that would follow it; answers
    // the request to send next, or null to take the redirect response as the result. Without it, follow.
    std::function<std::shared_ptr<HTTPRequest>(const HTTPResponse &, const HTTPRequest &)> willRedirect;
    // On the main queue, each piece of the body as it arrives (before the completion).
    std::function<void(std::string)> onData;
    // On the main queue, for each 401 that demands credentials: how to go on, with the credential
    // to try when the answer is kChallengeUseCredential. Without it the 401 is the result.
    std::function<int(const AuthenticationChallenge &, Credential &)> onChallenge;
    // Sent through libcurl's own authentication (Basic or Digest, whichever the server offers),
    // never as a header, so it shows in no request dictionary.
    std::optional<Credential> credential;
};

// What came back: the last response's status line and headers, and its body.
struct HTTPResponse {
    long status = 0;
    std::string url;                                          // the response's (effective) URL
    std::vector<std::pair<std::string, std::string>> headers; // as received
    std::string body;
    // The header's value, compared without regard to case; "" when absent.
    std::string header(std::string_view name) const;
    Ref<NSDictionary> headerDictionary() const;
};

// Main queue: the response (nil status 0 without one) and the error, if any.
using HTTPCompletion = std::function<void(const HTTPResponse &, Ref<NSError>)>;

// The platform's URL error domain and the codes we report.
inline constexpr char kURLErrorDomain[] = "NSURLErrorDomain";
enum : NSInteger {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorTooManyRedirects = -1007,
    kURLErrorBadServerResponse = -1011,
    kURLErrorDataLengthExceedsMaximum = -1103,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
};
Ref<NSError> urlError(NSInteger code, const std::string &description);

class SessionEngine;

// What a request shows of itself: its URL, method and headers, the Authorization value left out.
Ref<NSDictionary> requestDictionary(const HTTPRequest &request);

} // namespace pavo::rest

// One transfer of a session as the request sees it. Every field is written
// on the main queue: at start, at each redirect taken, at cancel and at the end.
class NSURLSessionDataTask : public NSObject {
    PAVO_OBJC_CLASS(NSURLSessionDataTask, NSObject)
  public:
    enum : NSInteger { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
    NSURLSessionDataTask() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSURLSessionDataTask> &b);
    static Ref<NSURLSessionDataTask> taskWithRequest(uint64_t identifier,
                                                     const pavo::rest::HTTPRequest &request);

    NSUInteger taskIdentifier() const { return identifier_; }
    NSInteger state() const { return state_; }
    NSInteger countOfBytesReceived() const { return received_; }
    NSInteger countOfBytesSent() const { return sent_; }
    NSInteger countOfBytesExpectedToSend() const { return expectedToSend_; }
    NSInteger countOfBytesExpectedToReceive() const { return expectedToReceive_; }
    Ref<NSDictionary> originalRequest() const { return original_; }
    Ref<NSDictionary> currentRequest() const { return current_; }
    // The last HTTP response: its URL, status code and header fields; nil before one came.
    Ref<NSDictionary> response() const { return response_; }

    void setIdentifier(uint64_t identifier) { identifier_ = identifier; }
    void redirectedTo(const pavo::rest::HTTPRequest &request);
    void markCanceling() {
        if (state_ == Running || state_ == Suspended) state_ = Canceling;
    }
    void markSuspended();
    void markResumed();
    void complete(const pavo::rest::HTTPResponse &response);

  private:
    uint64_t identifier_ = 0;
    NSInteger state_ = Running;
    NSInteger received_ = 0, sent_ = 0, expectedToSend_ = 0, expectedToReceive_ = 0;
    Ref<NSDictionary> original_, current_, response_;
};

class PAVOHTTPSessionManager : public NSObject {
    PAVO_OBJC_CLASS(PAVOHTTPSessionManager, NSObject)
  public:
    PAVOHTTPSessionManager() = default;
    ~PAVOHTTPSessionManager() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOHTTPSessionManager> &b);

    static Ref<PAVOHTTPSessionManager>
    managerWithBaseURL_configuration(NSURL *baseURL, NSURLSessionConfiguration *configuration);
    // The base URL with "/" appended when it has a path that does not end with one.
    Ref<NSURL> baseURL() const { return baseURL_; }
    Ref<NSURLSessionConfiguration> configuration() const { return configuration_; }

    // Starts a transfer; answers its task number (never 0).
    uint64_t start(pavo::rest::HTTPRequest request, pavo::rest::HTTPCompletion completion);
    // The transfer ends with the cancellation error; unknown numbers are ignored.
    void cancel(uint64_t task);
    // The transfer stops moving bytes, and its time-outs stop, until it is
    // resumed; suspending twice or resuming a running one does nothing.
    void suspend(uint64_t task);
    void resume(uint64_t task);
    // Running tasks finish; no new one starts.
    void invalidateAndFinishTasks();
    // Running tasks are cancelled too.
    void invalidateAndCancel();
    BOOL isInvalidated() const;
    // The cookies this session holds, in curl's text form (for checks).
    std::vector<std::string> cookies();

  protected:
    // Shares another manager's session (a subclass made over a plain manager).
    void adopt(const PAVOHTTPSessionManager &other) {
        baseURL_ = other.baseURL_;
        configuration_ = other.configuration_;
        engine_ = other.engine_;
    }

  private:
    Ref<NSURL> baseURL_;
    Ref<NSURLSessionConfiguration> configuration_;
    std::shared_ptr<pavo::rest::SessionEngine> engine_;
};
