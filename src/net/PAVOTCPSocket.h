// The TCP socket scripts create by class. It wraps one AsyncTCPSocket whose
// callbacks arrive on a serial queue of the wrapper's own; a listening socket
// keeps a wrapper per accepted connection, numbered from 1, and its
// connections report through it. Each callback writes a log line, calls its
// native hook when one is set, and hands a script event to the main queue
// (the socket's queue never runs script code). Script events carry the
// wrapper the callback is about as their first argument, so a listener's
// script hears its accepted connections too.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "net/AsyncTCPSocket.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSString.h"

#include <functional>
#include <map>
#include <mutex>

// Keys of the TLS settings dictionary given to `startTLS:`.
inline constexpr const char *kPAVOTLSPeerNameKey = "kCFStreamSSLPeerName";
inline constexpr const char *kPAVOTLSIsServerKey = "kCFStreamSSLIsServer";
inline constexpr const char *kPAVOTLSCertificatesKey = "kCFStreamSSLCertificates";
inline constexpr const char *kPAVOTLSManuallyEvaluateTrustKey = "PAVOAsyncSocketManuallyEvaluateTrust";

class PAVOTCPSocket : public NSObject, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOTCPSocket, NSObject)
  public:
    PAVOTCPSocket();
    ~PAVOTCPSocket() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTCPSocket> &b);

    Ref<NSObject> init() override;
    // An accepted connection: the socket keeps the listener as its delegate.
    Ref<NSObject> initWithAcceptedSocket(pavo::net::AsyncTCPSocketPtr socket);

    using AcceptBlock = std::function<void(PAVOTCPSocket *accepted)>;
    using ConnectBlock = std::function<void(PAVOTCPSocket *, NSString *host, uint16_t port)>;
    using ReadBlock = std::function<void(PAVOTCPSocket *, NSData *data, int64_t tag)>;
    using WriteBlock = std::function<void(PAVOTCPSocket *, int64_t tag)>;
    using DisconnectBlock = std::function<void(PAVOTCPSocket *, NSError *error)>;
    using SecureBlock = std::function<void(PAVOTCPSocket *)>;
    // The trust is a dictionary of what the chain check found ("peerName",
    // "subject", "verifyResult", "verifyError"); the hook must call the
    // completion with its decision.
    using TrustBlock = std::function<void(PAVOTCPSocket *, NSDictionary *trust, int32_t status,
                                          uint32_t result, std::function<void(BOOL)> completion)>;
    void setDidAcceptNewConnectionBlock(AcceptBlock b);
    void setDidConnectToHostBlock(ConnectBlock b);
    void setDidReadDataBlock(ReadBlock b);
    void setDidWriteDataBlock(WriteBlock b);
    void setDidDisconnectBlock(DisconnectBlock b);
    void setDidSecureBlock(SecureBlock b);
    void setDidReceiveTrustBlock(TrustBlock b);

    BOOL acceptOnPort_error(uint16_t port, Ref<NSError> *error);
    BOOL acceptOnInterface_port_error(NSString *interface, uint16_t port, Ref<NSError> *error);
    BOOL connectToHost_onPort_error(NSString *host, uint16_t port, Ref<NSError> *error);
    BOOL connectToHost_onPort_withTimeout_error(NSString *host, uint16_t port, double timeout,
                                                Ref<NSError> *error);
    BOOL connectToHost_onPort_viaInterface_withTimeout_error(NSString *host, uint16_t port,
                                                             NSString *interface, double timeout,
                                                             Ref<NSError> *error);
    // A socket address's data (sockaddr_in or sockaddr_in6 bytes, in Linux's
    // layout or the platform's).
    BOOL connectToAddress_error(NSData *address, Ref<NSError> *error);
    BOOL connectToAddress_withTimeout_error(NSData *address, double timeout, Ref<NSError> *error);
    BOOL connectToAddress_viaInterface_withTimeout_error(NSData *address, NSString *interface, double timeout,
                                                         Ref<NSError> *error);
    // The script-facing forms: the outcome is the answer and the failure's
    // text is lastError.
    BOOL acceptOnPort(uint16_t port);
    BOOL acceptOnInterface_port(NSString *interface, uint16_t port);
    BOOL connectToHost_onPort(NSString *host, uint16_t port);
    BOOL connectToHost_onPort_withTimeout(NSString *host, uint16_t port, double timeout);
    BOOL connectToHost_onPort_viaInterface_withTimeout(NSString *host, uint16_t port, NSString *interface,
                                                       double timeout);
    BOOL connectToAddress(NSData *address);
    BOOL connectToAddress_withTimeout(NSData *address, double timeout);
    BOOL connectToAddress_viaInterface_withTimeout(NSData *address, NSString *interface, double timeout);

    // The address families used (both, IPv4 first, until set).
    BOOL isIPv4Enabled() const { return socket_ && socket_->isIPv4Enabled(); }
    BOOL isIPv6Enabled() const { return socket_ && socket_->isIPv6Enabled(); }
    BOOL isIPv4PreferredOverIPv6() const { return socket_ && socket_->isIPv4PreferredOverIPv6(); }
    void setIPv4Enabled(BOOL on) { socket_->setIPv4Enabled(on); }
    void setIPv6Enabled(BOOL on) { socket_->setIPv6Enabled(on); }
    void setIPv4PreferredOverIPv6(BOOL on) { socket_->setIPv4PreferredOverIPv6(on); }
    void disconnect();
    void disconnectAfterReading();
    void disconnectAfterWriting();
    void disconnectAfterReadingAndWriting();

    BOOL isDisconnected() const { return socket_ ? socket_->isDisconnected() : YES; }
    BOOL isConnected() const { return socket_ && socket_->isConnected(); }
    Ref<NSString> connectedHost() const;
    uint16_t connectedPort() const { return socket_ ? socket_->connectedPort() : 0; }
    Ref<NSString> localHost() const;
    uint16_t localPort() const { return socket_ ? socket_->localPort() : 0; }
    BOOL isIPv4() const { return isConnected() && !socket_->isIPv6(); }
    BOOL isIPv6() const { return socket_ && socket_->isIPv6(); }
    Ref<NSData> connectedAddress() const { return socket_ ? socket_->connectedAddress() : nullptr; }
    Ref<NSData> localAddress() const { return socket_ ? socket_->localAddress() : nullptr; }

    void readDataWithTimeout_tag(double timeout, int64_t tag);
    void readDataWithTimeout_maxLength_tag(double timeout, uint64_t maxLength, int64_t tag);
    void readDataToLength_withTimeout_tag(uint64_t length, double timeout, int64_t tag);
    void readDataToData_withTimeout_tag(NSObject *data, double timeout, int64_t tag);
    void readDataToData_withTimeout_maxLength_tag(NSObject *data, double timeout, uint64_t maxLength,
                                                  int64_t tag);
    // Into a caller's buffer: what is read is written over its bytes from
    // `offset`, growing it when needed. An offset past the buffer's end
    // queues no read (lastError says so).
    void readDataWithTimeout_buffer_bufferOffset_tag(double timeout, NSMutableData *buffer, uint64_t offset,
                                                     int64_t tag);
    void readDataWithTimeout_buffer_bufferOffset_maxLength_tag(double timeout, NSMutableData *buffer,
                                                               uint64_t offset, uint64_t maxLength,
                                                               int64_t tag);
    void readDataToLength_withTimeout_buffer_bufferOffset_tag(uint64_t length, double timeout,
                                                              NSMutableData *buffer, uint64_t offset,
                                                              int64_t tag);
    void readDataToData_withTimeout_buffer_bufferOffset_tag(NSObject *data, double timeout,
                                                            NSMutableData *buffer, uint64_t offset,
                                                            int64_t tag);
    void readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag(NSObject *data, double timeout,
                                                                      NSMutableData *buffer, uint64_t offset,
                                                                      uint64_t maxLength, int64_t tag);
    // The read or write under way: the fraction done, NaN when there is none
    // or a read's length is not known (its total is then 0).
    float progressOfReadReturningTag_bytesDone_total(int64_t *tag, uint64_t *done, uint64_t *total) const;
    float progressOfWriteReturningTag_bytesDone_total(int64_t *tag, uint64_t *done, uint64_t *total) const;
    // What scripts reach: the fraction alone.
    float progressOfRead() const {
        return progressOfReadReturningTag_bytesDone_total(nullptr, nullptr, nullptr);
    }
    float progressOfWrite() const {
        return progressOfWriteReturningTag_bytesDone_total(nullptr, nullptr, nullptr);
    }
    // Logs whether the connection may go on in the background.
    void enableBackgroundingOnSocket();

    // The host text (nil for no IPv4 or IPv6 address) and port of a socket address.
    static Ref<NSString> hostFromAddress(NSData *address);
    static uint16_t portFromAddress(NSData *address);
    static BOOL getHost_port_fromAddress(Ref<NSString> *host, uint16_t *port, NSData *address);
    // Data, or text written as UTF-8 (what scripts have).
    void writeData_withTimeout_tag(NSObject *data, double timeout, int64_t tag);
    // Peers are verified by the host name connected to unless the settings
    // name another, or ask for manual trust evaluation.
    void startTLS(NSDictionary *settings);
    BOOL isSecure() const { return socket_ && socket_->isSecure(); }

    // New settings dictionaries: a copy of `settings` (or an empty one) with
    // one more entry. The identity's answers none when the file cannot be read.
    static Ref<NSMutableDictionary>
    tlsSettings_setCertificatePath_keyPassword(NSDictionary *settings, NSString *path, NSString *password);
    static Ref<NSMutableDictionary> tlsSettings_setManuallyEvaluateTrust(NSDictionary *settings, BOOL manual);
    static Ref<NSMutableDictionary> tlsSettings_setPeerName(NSDictionary *settings, NSString *name);

    static Ref<NSData> CRLFData();
    static Ref<NSData> CRData();
    static Ref<NSData> LFData();
    static Ref<NSData> ZeroData();

    Ref<NSObject> userData() const;
    void setUserData(NSObject *data);
    Ref<NSString> info() const;
    uint64_t socketCounter() const;
    // The numbers of the accepted connections still in the table, ascending.
    std::vector<uint64_t> connectedSocketNumbers() const;
    // The text of the last failure a script-facing call met (none after a success).
    Ref<NSString> lastError() const;
    // Where every callback runs; a sync on it waits for the one running.
    dispatch_queue_t myDispatchQueue() const { return queue_; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    struct Hooks {
        AcceptBlock accept;
        ConnectBlock connect;
        ReadBlock read;
        WriteBlock write;
        DisconnectBlock disconnect;
        SecureBlock secure;
        TrustBlock trust;
    };
    void makeDelegate();
    Hooks hooks() const;
    Ref<PAVOTCPSocket> wrapperFor(const pavo::net::AsyncTCPSocketPtr &socket);
    void onAccept(const pavo::net::AsyncTCPSocketPtr &accepted);
    void onConnect(const std::string &host, uint16_t port);
    void onRead(const pavo::net::AsyncTCPSocketPtr &socket, Ref<NSData> data, int64_t tag);
    void onWrite(const pavo::net::AsyncTCPSocketPtr &socket, int64_t tag);
    void onDisconnect(const pavo::net::AsyncTCPSocketPtr &socket, Ref<NSError> error);
    void onSecure(const pavo::net::AsyncTCPSocketPtr &socket);
    void onTrust(const pavo::net::AsyncTCPSocketPtr &socket, const pavo::net::AsyncTLSTrust &trust,
                 std::function<void(bool)> decide);
    void fireLater(const char *name, Ref<PAVOTCPSocket> about,
                   std::vector<std::pair<Ref<NSObject>, int64_t>> args);
    BOOL remember(BOOL ok, const Ref<NSError> &error);
    bool bufferFits(NSMutableData *buffer, uint64_t offset);
    std::string endpoints(const char *arrow) const;

    pavo::net::AsyncTCPSocketPtr socket_;
    dispatch_queue_t queue_;
    std::shared_ptr<pavo::net::AsyncTCPDelegate> delegate_;
    mutable std::mutex lock_; // hooks, user data, runtime instance, last error
    Hooks hooks_;
    Ref<NSObject> userData_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSString> lastError_;
    mutable std::mutex tableLock_; // connectedSockets and socketCounter
    std::map<uint64_t, Ref<PAVOTCPSocket>> connectedSockets_;
    uint64_t socketCounter_ = 0;
};
