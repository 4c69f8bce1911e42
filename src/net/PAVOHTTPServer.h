// The HTTP and WebDAV server that scripts create, configure and start. It
// serves a folder (by default the running project's assets), offers every
// request first to the script event "DidReceiveRequest", and reports start,
// stop and each response as script events.
//
// The listening, parsing and response machinery is HTTPServerCore; this class
// holds the settings and the decision blocks, and its connections
// (MKHTTPConnection, in the .cpp) take every decision about a request.
// Connections run on the core's small thread pools: the blocks may be called
// from several threads at once and never on the main thread, and
// "DidReceiveRequest" runs on the main queue while its connection waits.
// Every other event is handed to the main queue without waiting.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "net/HTTPServerCore.h"
#include "net/NSNetService.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"

#include <functional>
#include <memory>
#include <mutex>

class PAVOHTTPServer : public NSObject,
                       public PAVOIntrospection,
                       public PAVORuntimeInstanceProtocol,
                       public NSNetServiceDelegate {
    PAVO_OBJC_CLASS(PAVOHTTPServer, NSObject)
  public:
    PAVOHTTPServer();
    ~PAVOHTTPServer() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOHTTPServer> &b);

    using ResponseBlock = std::function<Ref<NSObject>(NSString *method, NSString *path, NSObject *body)>;
    using MethodBlock = std::function<bool(NSString *method, NSString *path)>;
    using PathBlock = std::function<bool(NSString *path)>;
    using PasswordBlock = std::function<Ref<NSString>(NSString *user)>;
    // The TLS identity: a PEM file path with the private key, then the PEM
    // file path of its certificate chain.
    using IdentityBlock = std::function<Ref<NSArray>()>;

    Ref<NSObject> init() override;

    void start();
    bool start_(Ref<NSError> *error);
    void stop();
    void stop_(BOOL keepExistingConnections);

    BOOL shouldUseSecureConnections() const { return secure_.load(); }
    void setShouldUseSecureConnections(BOOL on) { secure_.store(on); }
    BOOL shouldAcceptWebDAV() const { return webdav_.load(); }
    void setShouldAcceptWebDAV(BOOL on) { webdav_.store(on); }
    BOOL shouldAcceptPostMethod() const { return post_.load(); }
    void setShouldAcceptPostMethod(BOOL on) { post_.store(on); }
    uint64_t maxRequestContentLength() const { return maxContent_.load(); }
    void setMaxRequestContentLength(uint64_t bytes) { maxContent_.store(bytes); }

    Ref<NSString> documentRootInBundle() const;
    void setDocumentRootInBundle(NSString *name);
    Ref<NSString> documentRoot() const;
    // As given, for the player's own callers (and tests).
    void setDocumentRoot(NSString *path);
    // What scripts and project data set: the folder must lie, with links
    // resolved, inside the running app's own folders (as the file manager
    // checks its paths); the root becomes its real path, or none (nothing is
    // served) when it lies elsewhere.
    void setConfinedDocumentRoot(NSString *path);
    Ref<NSString> interface() const;
    void setInterface(NSString *interface);
    uint16_t port() const;
    void setPort(uint16_t port);
    uint16_t listeningPort() const { return core_->listeningPort(); }
    BOOL isRunning() const { return core_->isRunning(); }
    uint64_t numberOfHTTPConnections() const { return core_->numberOfConnections(); }

    // While running with a type, the server is published over Bonjour on its
    // listening port ("DidPublishBonjour" or "DidFailBonjour" follow).
    Ref<NSString> bonjourDomain() const;
    void setBonjourDomain(NSString *domain);
    Ref<NSString> bonjourType() const;
    void setBonjourType(NSString *type);
    Ref<NSString> bonjourName() const;
    void setBonjourName(NSString *name);
    // The name the network took, once published; none otherwise.
    Ref<NSString> publishedName() const;
    Ref<NSDictionary> TXTRecordDictionary() const;
    void setTXTRecordDictionary(NSDictionary *record);
    void republishBonjour();
    void eventDidPublishBonjourDomain_type_name(NSString *domain, NSString *type, NSString *name);
    void eventDidFailBonjourDomain_type_name_errorCode_errorDomain(NSString *domain, NSString *type,
                                                                   NSString *name, int64_t code,
                                                                   int64_t errorDomain);
    void netServiceDidPublish(NSNetService *service) override;
    void netService_didNotPublish(NSNetService *service, NSDictionary *error) override;

    // The decision blocks (atomic: each is read under the lock and copied).
    void setResponseBlock(ResponseBlock block);
    void setSupportsMethodBlock(MethodBlock block);
    void setExpectsRequestBodyFromMethodBlock(MethodBlock block);
    void setSslIdentityAndCertificateBlock(IdentityBlock block);
    void setIsPasswordProtectedForPathBlock(PathBlock block);
    void setAllowDirectoryIndexForPathBlock(PathBlock block);
    void setPasswordForUserBlock(PasswordBlock block);

    // Event entry points; the first runs on the main queue and waits.
    Ref<NSObject> eventDidReceiveRequestWithMethod_path_body(NSString *method, NSString *path,
                                                             NSObject *body);
    void eventWillSendResponseToHost_requestMethod_requestPath_responseStatusCode_responseContentLength(
        NSString *host, NSString *method, NSString *path, int64_t status, int64_t length);
    void eventWillSendResponseErrorToHost_requestMethod_requestPath_responseStatusCode(NSString *host,
                                                                                       NSString *method,
                                                                                       NSString *path,
                                                                                       int64_t status);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

    // For the connections.
    struct Blocks {
        ResponseBlock response;
        MethodBlock supportsMethod, expectsBody;
        IdentityBlock identity;
        PathBlock passwordProtected, directoryIndex;
        PasswordBlock password;
    };
    // A snapshot: the blocks as they were, shared (each request asks often).
    std::shared_ptr<const Blocks> blocks() const;
    // Whether answering a request may wait on the main queue.
    bool responseMayWait() const;
    // What the connections decide by, as one snapshot. A connection keeps
    // its copy while the generation stays the same, so its requests read
    // one counter instead of taking the server's lock.
    struct Decisions {
        uint64_t generation = 0;
        std::shared_ptr<const Blocks> blocks;
        bool responseMayWait = false, hasScript = false;
    };
    Decisions decisions() const;
    uint64_t decisionsGeneration() const { return generation_.load(std::memory_order_acquire); }
    pavo::net::HTTPServerCore &core() { return *core_; }

  private:
    void fireLater(const char *name, std::vector<std::pair<Ref<NSObject>, int64_t>> args);
    void publishBonjour();
    void unpublishBonjour();
    void setDocumentRootInBundleText(NSString *name);
    void decisionsChanged(); // under lock_

    std::unique_ptr<pavo::net::HTTPServerCore> core_;
    std::atomic<bool> secure_{false}, webdav_{false}, post_{true};
    std::atomic<uint64_t> maxContent_{0x100000};
    mutable std::mutex lock_; // blocks, texts, runtime instance
    std::shared_ptr<const Blocks> blocks_ = std::make_shared<Blocks>();
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSString> documentRootInBundle_, documentRoot_, interface_, bonjourDomain_, bonjourType_,
        bonjourName_;
    Ref<NSDictionary> txtRecord_;
    uint16_t port_ = 0;
    bool defaultResponseBlock_ = false;
    std::atomic<uint64_t> generation_{1}; // of the decisions; moves under lock_
    Ref<NSNetService> service_;           // main thread, like its callbacks
    bool published_ = false;
};
