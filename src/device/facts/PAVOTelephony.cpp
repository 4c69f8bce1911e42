/*
 * Turns telephony samples from the device hub into carrier and call values and hands them to
 * scripts as objects. Samples are parsed into plain structs and stored under the simulated
 * provider's lock, and readers get copies. A second lock guards the process-wide choice of
 * provider. Network info and call centre objects take the current provider in init and keep it,
 * while each carrier or call object holds its own copy of the values. Dialling takes a separate
 * path: the number is filtered into a "tel:" URL and opened by the application.
 */
#include "device/facts/PAVOTelephony.h"

#include "platform/device/DeviceHub.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIApplication.h"

#include <utility>

PAVO_OBJC_REGISTER(PAVOCarrier)
PAVO_OBJC_REGISTER(PAVONetworkInfo)
PAVO_OBJC_REGISTER(PAVOCall)
PAVO_OBJC_REGISTER(PAVOCallCenter)

namespace telephony_ops {
// Guards only which provider is current. The values inside a simulated provider have their own
// lock.
std::mutex g_providerLock;

std::shared_ptr<pavo::device::TelephonyProvider> followingHub() {
    auto sim = std::make_shared<pavo::device::SimulatedTelephony>();
    sim->followHub();
    return sim;
}

// Returns a reference to the slot itself so that it can be replaced, which means callers must hold
// g_providerLock for as long as they use it. The default provider is built on the first call, even
// if that call is about to install another.
std::shared_ptr<pavo::device::TelephonyProvider> &currentProvider() {
    static std::shared_ptr<pavo::device::TelephonyProvider> provider = followingHub();
    return provider;
}

// Short words become the platform's texts and anything else passes unchanged, so a sample may
// already carry "CTCallStateDialing". An unknown word also reaches scripts as it is.
std::string callState(const std::string &word) {
    if (word == "dialing") return pavo::device::kCallStateDialing;
    if (word == "incoming") return pavo::device::kCallStateIncoming;
    if (word == "connected") return pavo::device::kCallStateConnected;
    if (word == "disconnected") return pavo::device::kCallStateDisconnected;
    return word;
}

// The member pointer picks the text, so one helper serves the four carrier getters. No carrier
// gives nil, but a carrier whose text is empty gives an empty string.
Ref<NSString> textOrNil(const std::optional<pavo::device::CarrierValues> &carrier,
                        std::string pavo::device::CarrierValues::*field) {
    if (!carrier) return nullptr;
    return NSString::fromUTF8((*carrier).*field);
}
} // namespace telephony_ops

// ---- the provider ----

pavo::device::SimulatedTelephony::SimulatedTelephony() = default;
// Defined here because the header only forward-declares hub::Subscription, and destroying a
// unique_ptr needs the complete type. The feeds are the last members declared and so the first
// destroyed, while the lock and values their callbacks use still exist.
pavo::device::SimulatedTelephony::~SimulatedTelephony() = default;

std::optional<pavo::device::CarrierValues> pavo::device::carrierFromSample(const hub::Sample &sample) {
    auto present = sample.numbers.find("present");
    // Only an explicit present=0 means no carrier. A sample without that number still yields one,
    // with whatever texts it has.
    if (present != sample.numbers.end() && present->second == 0) return std::nullopt;
    CarrierValues carrier;
    carrier.carrierName = sample.text("carrierName");
    carrier.isoCountryCode = sample.text("isoCountryCode");
    carrier.mobileCountryCode = sample.text("mobileCountryCode");
    carrier.mobileNetworkCode = sample.text("mobileNetworkCode");
    std::string voip = sample.text("allowsVOIP");
    // The flag may arrive as a non-zero number or as the exact lower-case text "true" or "yes".
    carrier.allowsVOIP = sample.number("allowsVOIP") != 0 || voip == "true" || voip == "yes";
    return carrier;
}

// Splits the list at commas, then each item at its first colon. For example "7:dialing,,8" gives
// call 7 as CTCallStateDialing, skips the empty item, and gives call 8 as CTCallStateConnected.
// Blanks are not trimmed, so they become part of the ID or state.
std::vector<pavo::device::CallValues> pavo::device::callsFromSample(const hub::Sample &sample) {
    std::vector<CallValues> calls;
    std::string list = sample.text("calls");
    if (list == "none") return calls;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        // Advanced before the empty-item check, since the continue would otherwise loop on the
        // same item forever. After the last item start is past the end, which stops the loop.
        start = end + 1;
        if (item.empty()) continue;
        size_t colon = item.find(':');
        CallValues call;
        // Without a colon, find returns npos and substr takes the whole item as the ID.
        call.callID = item.substr(0, colon);
        call.callState =
            telephony_ops::callState(colon == std::string::npos ? "connected" : item.substr(colon + 1));
        calls.push_back(std::move(call));
    }
    return calls;
}

void pavo::device::SimulatedTelephony::followHub() {
    hub::DeviceHub &hub = hub::deviceHub();
    // A channel with no latest sample leaves its value as it was. The setters take the lock
    // themselves, so it must not be held here.
    if (auto s = hub.latest("carrier")) setCarrier(carrierFromSample(*s));
    if (auto s = hub.latest("calls")) setCalls(callsFromSample(*s));
    // The subscriptions end with this provider, so the callbacks never outlive it.
    carrierFeed_ =
        hub.subscribe("carrier", [this](const hub::Sample &s) { setCarrier(carrierFromSample(s)); });
    callsFeed_ = hub.subscribe("calls", [this](const hub::Sample &s) { setCalls(callsFromSample(s)); });
}

std::optional<pavo::device::CarrierValues> pavo::device::SimulatedTelephony::subscriberCarrier() const {
    // The copy is made while the lock is held, so the caller can read its result without locking
    // even if a new sample arrives.
    std::lock_guard<std::mutex> guard(lock_);
    return carrier_;
}

std::vector<pavo::device::CallValues> pavo::device::SimulatedTelephony::currentCalls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

void pavo::device::SimulatedTelephony::setCarrier(std::optional<CarrierValues> carrier) {
    std::lock_guard<std::mutex> guard(lock_);
    carrier_ = std::move(carrier);
}

void pavo::device::SimulatedTelephony::setCalls(std::vector<CallValues> calls) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_ = std::move(calls);
}

std::shared_ptr<pavo::device::TelephonyProvider> pavo::device::telephonyProvider() {
    // The returned shared_ptr keeps this provider alive for its holder after another one is
    // installed.
    std::lock_guard<std::mutex> guard(telephony_ops::g_providerLock);
    return telephony_ops::currentProvider();
}

void pavo::device::setTelephonyProvider(std::shared_ptr<TelephonyProvider> provider) {
    std::lock_guard<std::mutex> guard(telephony_ops::g_providerLock);
    // Objects that took the earlier provider in their init go on using it; the change reaches
    // those initialised later.
    telephony_ops::currentProvider() = provider ? std::move(provider) : telephony_ops::followingHub();
}

// Works as an allow list, byte by byte: dialling characters are kept, written punctuation is
// dropped, and anything else refuses the whole number. "(555) 01#" becomes "tel:55501%23", while
// "555x" gives nil. A "%" in the input is refused too, so the only escape in the result is the one
// added here.
Ref<NSURL> pavo::device::telephoneURL(NSString *number) {
    if (!number) return nullptr;
    std::string dialled;
    for (char c : number->utf8()) {
        if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == ',' || c == ';')
            dialled += c;
        else if (c == '#')
            dialled += "%23"; // a bare "#" would start the URL's fragment
        else if (c != ' ' && c != '.' && c != '-' && c != '(' && c != ')')
            return nullptr;
    }
    // Reached with nothing left when the text was empty or only punctuation, such as "( )"; a bare
    // "tel:" is never built.
    if (dialled.empty()) return nullptr;
    return NSURL::URLWithString(NSString::fromUTF8("tel:" + dialled));
}

// ---- PAVOCarrier ----

void PAVOCarrier::registerClass(pavo::objc::ClassBuilder<PAVOCarrier> &b) {
    b.method("initWithNetworkInfo:", &PAVOCarrier::initWithNetworkInfo)
        .readonlyProperty("allowsVOIP", &PAVOCarrier::allowsVOIP, "N")
        .readonlyProperty("carrierName", &PAVOCarrier::carrierName, "N")
        .readonlyProperty("isoCountryCode", &PAVOCarrier::isoCountryCode, "N")
        .readonlyProperty("mobileCountryCode", &PAVOCarrier::mobileCountryCode, "N")
        .readonlyProperty("mobileNetworkCode", &PAVOCarrier::mobileNetworkCode, "N")
        .exposed("",
                 {"allowsVOIP", "carrierName", "isoCountryCode", "mobileCountryCode", "mobileNetworkCode"});
}

Ref<PAVOCarrier> PAVOCarrier::initWithNetworkInfo(NSObject *networkInfo) {
    if (!NSObject::init()) return nullptr;
    // The cast gives null for nil or for an object of another class. In those cases, or when the
    // network info has no provider, the process's current provider is used instead.
    auto *info = dynamic_cast<PAVONetworkInfo *>(networkInfo);
    std::shared_ptr<pavo::device::TelephonyProvider> provider =
        info && info->networkInfo() ? info->networkInfo() : pavo::device::telephonyProvider();
    // Copies the values, so the getters below need no lock and do not follow later changes.
    carrier_ = provider->subscriberCarrier();
    return Ref<PAVOCarrier>(this);
}

BOOL PAVOCarrier::allowsVOIP() const {
    return carrier_ && carrier_->allowsVOIP;
}
Ref<NSString> PAVOCarrier::carrierName() const {
    return telephony_ops::textOrNil(carrier_, &pavo::device::CarrierValues::carrierName);
}
Ref<NSString> PAVOCarrier::isoCountryCode() const {
    return telephony_ops::textOrNil(carrier_, &pavo::device::CarrierValues::isoCountryCode);
}
Ref<NSString> PAVOCarrier::mobileCountryCode() const {
    return telephony_ops::textOrNil(carrier_, &pavo::device::CarrierValues::mobileCountryCode);
}
Ref<NSString> PAVOCarrier::mobileNetworkCode() const {
    return telephony_ops::textOrNil(carrier_, &pavo::device::CarrierValues::mobileNetworkCode);
}

// ---- PAVONetworkInfo ----

void PAVONetworkInfo::registerClass(pavo::objc::ClassBuilder<PAVONetworkInfo> &b) {
    b.method("init", &PAVONetworkInfo::init)
        .property("subscriberCellularProvider", &PAVONetworkInfo::subscriberCellularProvider,
                  &PAVONetworkInfo::setSubscriberCellularProvider, "&,N")
        .exposed("", {"init", "subscriberCellularProvider"});
}

Ref<NSObject> PAVONetworkInfo::init() {
    if (!NSObject::init()) return nullptr;
    // Kept for the life of this object, so each carrier it makes asks the same provider even after
    // setTelephonyProvider.
    provider_ = pavo::device::telephonyProvider();
    return Ref<NSObject>(this);
}

Ref<PAVOCarrier> PAVONetworkInfo::subscriberCellularProvider() {
    // The Ref returned by the initialiser keeps the carrier alive once the temporary from alloc is
    // gone.
    return PAVOCarrier::alloc()->initWithNetworkInfo(this);
}

void PAVONetworkInfo::setSubscriberCellularProvider(PAVOCarrier *carrier) {
    subscriberCellularProvider_ = carrier;
}

// ---- PAVOCall ----

void PAVOCall::registerClass(pavo::objc::ClassBuilder<PAVOCall> &b) {
    b.readonlyProperty("callID", &PAVOCall::callID, "N")
        .readonlyProperty("callState", &PAVOCall::callState, "N")
        .exposed("", {"callID", "callState"});
}

Ref<PAVOCall> PAVOCall::initWithCall(const pavo::device::CallValues &call) {
    if (!NSObject::init()) return nullptr;
    call_ = call;
    return Ref<PAVOCall>(this);
}

Ref<NSString> PAVOCall::callID() const {
    return NSString::fromUTF8(call_.callID);
}
Ref<NSString> PAVOCall::callState() const {
    return NSString::fromUTF8(call_.callState);
}

// ---- PAVOCallCenter ----

void PAVOCallCenter::registerClass(pavo::objc::ClassBuilder<PAVOCallCenter> &b) {
    // Scripts asking for "currentCalls" are routed to currentCallList by the braced pair, while
    // the native property of that name still returns the set.
    b.method("init", &PAVOCallCenter::init)
        .readonlyProperty("currentCalls", &PAVOCallCenter::currentCalls, "N")
        .method("currentCallList", &PAVOCallCenter::currentCallList)
        .readonlyProperty("callID", &PAVOCallCenter::callID, "N")
        .readonlyProperty("callState", &PAVOCallCenter::callState, "N")
        .method("callNumber:", &PAVOCallCenter::callNumber)
        .exposed("", {"init", {"currentCallList", "currentCalls"}, "callID", "callState", "callNumber:"});
}

Ref<NSObject> PAVOCallCenter::init() {
    if (!NSObject::init()) return nullptr;
    callCenter_ = pavo::device::telephonyProvider();
    pavoCallArray_ = NSMutableArray::array();
    return Ref<NSObject>(this);
}

Ref<NSArray> PAVOCallCenter::currentCallList() {
    // Falls back to the process's provider when init has not set one. The calls are copied into
    // callArray_, so the loop below works on a fixed list.
    callArray_ = (callCenter_ ? callCenter_ : pavo::device::telephonyProvider())->currentCalls();
    pavoCallArray_ = NSMutableArray::array();
    for (const pavo::device::CallValues &call : callArray_)
        pavoCallArray_->addObject(PAVOCall::alloc()->initWithCall(call).get());
    // Returns a separate array, so the caller does not hold the mutable one kept in the member.
    return NSArray::arrayWithArray(pavoCallArray_.get());
}

Ref<NSSet> PAVOCallCenter::currentCalls() {
    // Goes through currentCallList, so reading the set also replaces both stored arrays.
    return NSSet::setWithArray(currentCallList().get());
}

Ref<NSString> PAVOCallCenter::callID() const {
    return ""_ns;
}
Ref<NSString> PAVOCallCenter::callState() const {
    return ""_ns;
}

BOOL PAVOCallCenter::callNumber(NSString *number) {
    Ref<NSURL> url = pavo::device::telephoneURL(number);
    UIApplication *application = UIApplication::sharedApplication();
    // A nil, empty or refused number has no URL and stops here, so openURL only receives what
    // telephoneURL built. Its answer is passed on as the result.
    if (!url || !application) return NO;
    return application->openURL(url.get());
}
