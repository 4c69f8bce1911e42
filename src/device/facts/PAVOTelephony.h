// The cellular carrier and the calls in progress, for scripts.
//
// There is no modem here: the values come from a telephony provider, one per
// process, which is simulated unless something sets another. The simulated
// provider has no carrier and no calls until a test (or a front end) gives
// it some. `PAVONetworkInfo` answers the carrier as a new `PAVOCarrier` on
// every read, each a snapshot of the provider's carrier when it was made;
// `PAVOCallCenter` answers the calls as new `PAVOCall` objects on every read.
//
// A call request (`PAVOCallCenter` `callNumber:`) opens a "tel:" URL through
// the application's openURL:, as any link the app opens; the number may hold
// only the characters of a dialled number, so no text can turn the request
// into another URL.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSSet.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pavo::hub {
class Subscription;
struct Sample;
} // namespace pavo::hub

namespace pavo::device {

struct CarrierValues {
    bool allowsVOIP = false;
    std::string carrierName, isoCountryCode, mobileCountryCode, mobileNetworkCode;
};

// The platform's call-state texts.
inline constexpr const char *kCallStateDialing = "CTCallStateDialing";
inline constexpr const char *kCallStateIncoming = "CTCallStateIncoming";
inline constexpr const char *kCallStateConnected = "CTCallStateConnected";
inline constexpr const char *kCallStateDisconnected = "CTCallStateDisconnected";

struct CallValues {
    std::string callID, callState;
};

class TelephonyProvider {
  public:
    virtual ~TelephonyProvider() = default;
    // None when the device has no subscriber carrier.
    virtual std::optional<CarrierValues> subscriberCarrier() const = 0;
    virtual std::vector<CallValues> currentCalls() const = 0;
};

// Values set from outside; safe to set from any thread.
class SimulatedTelephony : public TelephonyProvider {
  public:
    SimulatedTelephony();
    ~SimulatedTelephony() override;
    std::optional<CarrierValues> subscriberCarrier() const override;
    std::vector<CallValues> currentCalls() const override;
    void setCarrier(std::optional<CarrierValues> carrier);
    void setCalls(std::vector<CallValues> calls);
    // From now on the device hub's samples set the values (on the main
    // queue), starting with the channels' latest: "carrier" (texts
    // carrierName, isoCountryCode, mobileCountryCode, mobileNetworkCode,
    // number allowsVOIP; present=0 for no carrier) and "calls" (text calls:
    // "ID:STATE,..." with STATE dialing, incoming, connected, disconnected or
    // the platform's state text; empty or "none" for no calls).
    void followHub();

  private:
    mutable std::mutex lock_;
    std::optional<CarrierValues> carrier_;
    std::vector<CallValues> calls_;
    std::unique_ptr<hub::Subscription> carrierFeed_, callsFeed_;
};

// A hub sample's carrier and calls, as followHub reads them.
std::optional<CarrierValues> carrierFromSample(const hub::Sample &sample);
std::vector<CallValues> callsFromSample(const hub::Sample &sample);

// The process's provider; by default a simulated one that follows the
// device hub, with no carrier and no calls until the hub has some.
std::shared_ptr<TelephonyProvider> telephonyProvider();
// nullptr puts a fresh simulated provider back.
void setTelephonyProvider(std::shared_ptr<TelephonyProvider> provider);

// "tel:" and the number, or nil when the number is empty or holds anything
// but digits, "+", "*", "#", ",", ";" and the blanks, dots, dashes and
// brackets people write numbers with (those are dropped).
Ref<NSURL> telephoneURL(NSString *number);

} // namespace pavo::device

class PAVOCarrier : public NSObject {
    PAVO_OBJC_CLASS(PAVOCarrier, NSObject)
  public:
    PAVOCarrier() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCarrier> &b);

    // Captures the provider's subscriber carrier.
    Ref<PAVOCarrier> initWithNetworkInfo(NSObject *networkInfo);

    // False and nil when there was no carrier.
    BOOL allowsVOIP() const;
    Ref<NSString> carrierName() const;
    Ref<NSString> isoCountryCode() const;
    Ref<NSString> mobileCountryCode() const;
    Ref<NSString> mobileNetworkCode() const;

  private:
    std::optional<pavo::device::CarrierValues> carrier_;
};

class PAVONetworkInfo : public NSObject {
    PAVO_OBJC_CLASS(PAVONetworkInfo, NSObject)
  public:
    PAVONetworkInfo() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVONetworkInfo> &b);

    Ref<NSObject> init() override;
    const std::shared_ptr<pavo::device::TelephonyProvider> &networkInfo() const { return provider_; }

    // A new carrier on every read; a written one is never answered.
    Ref<PAVOCarrier> subscriberCellularProvider();
    void setSubscriberCellularProvider(PAVOCarrier *carrier);

  private:
    std::shared_ptr<pavo::device::TelephonyProvider> provider_;
    Ref<PAVOCarrier> subscriberCellularProvider_;
};

class PAVOCall : public NSObject {
    PAVO_OBJC_CLASS(PAVOCall, NSObject)
  public:
    PAVOCall() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCall> &b);

    Ref<PAVOCall> initWithCall(const pavo::device::CallValues &call);
    Ref<NSString> callID() const;
    Ref<NSString> callState() const;

  private:
    pavo::device::CallValues call_;
};

class PAVOCallCenter : public NSObject {
    PAVO_OBJC_CLASS(PAVOCallCenter, NSObject)
  public:
    PAVOCallCenter() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCallCenter> &b);

    Ref<NSObject> init() override;
    // New call objects on every read; empty when no call is in progress.
    Ref<NSSet> currentCalls();
    // The same calls as a list in the provider's order: what scripts read as
    // "currentCalls", since a set reaches them as no value.
    Ref<NSArray> currentCallList();
    // The centre itself is no call: both "".
    Ref<NSString> callID() const;
    Ref<NSString> callState() const;
    // Opens "tel:<number>" through the application; NO when the number is
    // refused or nothing opens the URL.
    BOOL callNumber(NSString *number);

  private:
    std::shared_ptr<pavo::device::TelephonyProvider> callCenter_;
    std::vector<pavo::device::CallValues> callArray_;
    Ref<NSMutableArray> pavoCallArray_;
};
