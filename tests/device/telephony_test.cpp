// Carrier and calls over the simulated provider, the "tel:" URL a call
// request opens through the application, and a script reading them through
// the shipped bridge description.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_value.h"
#include "device/facts/PAVOTelephony.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/uikit/UIApplication.h"

#include <gtest/gtest.h>

namespace telephony_test {

using pavo::device::CallValues;
using pavo::device::CarrierValues;
using pavo::device::SimulatedTelephony;

// A nil string turns into "<nil>", so a comparison with "" tells an empty string apart from a
// missing one.
std::string text(const Ref<NSString> &s) {
    return s ? s->utf8() : "<nil>";
}

// A fresh simulated provider for the test, the default one put back after.
struct ScopedTelephony {
    // The test keeps its own pointer to the installed provider, so it can change the carrier and
    // calls after objects that read them exist. As a member initialiser it runs before the
    // constructor body that installs it.
    std::shared_ptr<SimulatedTelephony> sim = std::make_shared<SimulatedTelephony>();
    ScopedTelephony() { pavo::device::setTelephonyProvider(sim); }
    ~ScopedTelephony() { pavo::device::setTelephonyProvider(nullptr); }
};

// An application that records the URLs it is asked to open.
class OpeningApp : public UIApplication {
    PAVO_OBJC_CLASS(OpeningApp, UIApplication)
  public:
    OpeningApp() = default;
    std::vector<std::string> opened;
    // Handed back by openURL whatever the URL, so a test can have the opening fail after the URL
    // has been recorded.
    BOOL answer = YES;
    BOOL openURL(NSURL *url) override {
        // A null URL is recorded as "<nil>" rather than dereferenced, so a request without a URL
        // would still show up in the list.
        opened.push_back(url ? url->absoluteString()->utf8() : "<nil>");
        return answer;
    }
};

PAVO_OBJC_REGISTER(OpeningApp)

TEST(Telephony, WithoutACarrierEveryValueIsNoneAndVOIPIsRefused) {
    ScopedTelephony scoped;
    Ref<PAVONetworkInfo> info =
        Ref<PAVONetworkInfo>(dynamic_cast<PAVONetworkInfo *>(PAVONetworkInfo::alloc()->init().get()));
    Ref<PAVOCarrier> carrier = info->subscriberCellularProvider();
    // The simulator was given no carrier, yet an object comes back. Absence shows in its values:
    // the strings are nil, not empty, and VOIP is false.
    ASSERT_TRUE(carrier);
    EXPECT_FALSE(carrier->allowsVOIP());
    EXPECT_EQ(carrier->carrierName(), nullptr);
    EXPECT_EQ(carrier->isoCountryCode(), nullptr);
    EXPECT_EQ(carrier->mobileCountryCode(), nullptr);
    EXPECT_EQ(carrier->mobileNetworkCode(), nullptr);
}

// One snapshot is taken while a carrier is set and another after it is removed. The first must
// keep its values, which shows that they are fixed at the read and not looked up again later.
TEST(Telephony, EachReadOfTheCarrierIsANewSnapshot) {
    ScopedTelephony scoped;
    scoped.sim->setCarrier(CarrierValues{true, "Kestrel Mobile", "nz", "530", "05"});
    Ref<PAVONetworkInfo> info =
        Ref<PAVONetworkInfo>(dynamic_cast<PAVONetworkInfo *>(PAVONetworkInfo::alloc()->init().get()));
    Ref<PAVOCarrier> first = info->subscriberCellularProvider();
    info->setSubscriberCellularProvider(nullptr); // written, never answered
    scoped.sim->setCarrier(std::nullopt);
    Ref<PAVOCarrier> second = info->subscriberCellularProvider();
    // A non-null second snapshot also shows that the nil written above did not take the place of
    // the provider's answer.
    ASSERT_TRUE(first && second);
    // Both references are still held here, so different addresses really mean different objects
    // and not one freed and reused.
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(first->allowsVOIP());
    EXPECT_EQ(text(first->carrierName()), "Kestrel Mobile");
    EXPECT_EQ(text(first->isoCountryCode()), "nz");
    EXPECT_EQ(text(first->mobileCountryCode()), "530");
    EXPECT_EQ(text(first->mobileNetworkCode()), "05");
    EXPECT_EQ(second->carrierName(), nullptr);
    EXPECT_FALSE(second->allowsVOIP());
}

TEST(Telephony, CurrentCallsAreNewObjectsOnEveryRead) {
    ScopedTelephony scoped;
    Ref<PAVOCallCenter> center =
        Ref<PAVOCallCenter>(dynamic_cast<PAVOCallCenter *>(PAVOCallCenter::alloc()->init().get()));
    EXPECT_EQ(center->currentCalls()->count(), 0u);
    // The center's own identifier and state are empty strings; nil would read "<nil>" here.
    EXPECT_EQ(text(center->callID()), "");
    EXPECT_EQ(text(center->callState()), "");
    // The calls are set after the center was made and after it was first read, so a center that
    // kept its first list would fail below.
    scoped.sim->setCalls(
        {{"A1", pavo::device::kCallStateConnected}, {"B2", pavo::device::kCallStateIncoming}});
    Ref<NSArray> calls = center->currentCallList();
    ASSERT_EQ(calls->count(), 2u);
    auto *first = dynamic_cast<PAVOCall *>(calls->objectAtIndex(0));
    auto *second = dynamic_cast<PAVOCall *>(calls->objectAtIndex(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(text(first->callID()), "A1");
    EXPECT_EQ(text(first->callState()), "CTCallStateConnected");
    EXPECT_EQ(text(second->callState()), "CTCallStateIncoming");
    // The second list is a temporary, but the first call is kept alive by the array in calls, so a
    // new object cannot land on its address.
    EXPECT_NE(center->currentCallList()->objectAtIndex(0), first);
    EXPECT_EQ(center->currentCalls()->count(), 2u);
}

// The process's own provider follows the device hub's event-script lines.
TEST(Telephony, TheDefaultProviderFollowsTheDeviceHub) {
    // The virtual clock is in place before any hub line is given, so running the loop below need
    // not wait in real time.
    pavo::dispatch::useVirtualClock();
    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    // The hub is shared by the whole process. It is reset here and again at the end, so samples do
    // not pass from one test to another.
    hub.reset();
    pavo::device::setTelephonyProvider(nullptr);
    // Fetched once, before any sample is given. The same provider has to show each later change,
    // as it is not fetched again.
    auto provider = pavo::device::telephonyProvider();
    EXPECT_FALSE(provider->subscriberCarrier());
    std::string error;
    ASSERT_TRUE(hub.command("sample carrier carrierName=Kestrel isoCountryCode=nz mobileCountryCode=530 "
                            "mobileNetworkCode=05 allowsVOIP=1",
                            error))
        << error;
    // The three ways to write a call: "c1:incoming" uses a short state name, "c2" has no state and
    // reads as connected, and "c3:CTCallStateDialing" gives the constant's full text.
    ASSERT_TRUE(hub.command("sample calls calls=c1:incoming,c2,c3:CTCallStateDialing", error)) << error;
    pavo::dispatch::RunLoop::main().runUntilIdle();
    auto carrier = provider->subscriberCarrier();
    ASSERT_TRUE(carrier);
    EXPECT_EQ(carrier->carrierName, "Kestrel");
    EXPECT_EQ(carrier->isoCountryCode, "nz");
    EXPECT_EQ(carrier->mobileCountryCode, "530");
    EXPECT_EQ(carrier->mobileNetworkCode, "05"); // the digits as written
    EXPECT_TRUE(carrier->allowsVOIP);
    auto calls = provider->currentCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].callID, "c1");
    EXPECT_EQ(calls[0].callState, pavo::device::kCallStateIncoming);
    EXPECT_EQ(calls[1].callState, pavo::device::kCallStateConnected);
    EXPECT_EQ(calls[2].callState, pavo::device::kCallStateDialing);

    // A carrier that is not present gives no value at all rather than one with empty fields, and
    // "none" gives an empty list, not a call with that identifier.
    ASSERT_TRUE(hub.command("sample carrier present=0", error)) << error;
    ASSERT_TRUE(hub.command("sample calls calls=none", error)) << error;
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(provider->subscriberCarrier());
    EXPECT_TRUE(provider->currentCalls().empty());
    hub.reset();
}

TEST(Telephony, ACallOpensATelURLOnlyForADialledNumber) {
    struct c {
        // A null url marks a number to be refused. Spaces, brackets and hyphens are dropped, so "
        // - " ends up as empty as "". The signs + * , stay, and # becomes %23 because a bare #
        // would start a URL fragment. Any other character, as in "555;ext=2", refuses the whole
        // number instead of being stripped.
        const char *number, *url;
    } cases[] = {{"+64 (21) 555-0199", "tel:+64215550199"},
                 {"*100#", "tel:*100%23"},
                 {"0800 123,456", "tel:0800123,456"},
                 {"", nullptr},
                 {" - ", nullptr},
                 {"555;ext=2", nullptr},
                 {"123@evil.example", nullptr},
                 {"12/../34", nullptr},
                 {"http://x", nullptr}};
    Ref<OpeningApp> app = OpeningApp::alloc();
    // callNumber reaches the application through this shared pointer, so it has to be set before
    // the first call.
    UIApplication::setSharedApplication(app);
    Ref<PAVOCallCenter> center =
        Ref<PAVOCallCenter>(dynamic_cast<PAVOCallCenter *>(PAVOCallCenter::alloc()->init().get()));
    for (const c &k : cases) {
        // openURL appends, so without this a row would also see the URLs of the rows before it.
        app->opened.clear();
        Ref<NSURL> url = pavo::device::telephoneURL(NSString::fromUTF8(k.number).get());
        EXPECT_EQ(url ? url->absoluteString()->utf8() : "<nil>", k.url ? k.url : "<nil>") << k.number;
        EXPECT_EQ(bool(center->callNumber(NSString::fromUTF8(k.number).get())), k.url != nullptr) << k.number;
        // Exactly one entry for an accepted number also shows that building the URL with
        // telephoneURL above opened nothing by itself.
        EXPECT_EQ(app->opened, k.url ? std::vector<std::string>{k.url} : std::vector<std::string>{})
            << k.number;
    }
    app->answer = NO; // nothing on the machine takes the URL
    EXPECT_FALSE(center->callNumber("5550199"_ns.get()));
    EXPECT_FALSE(center->callNumber(nullptr));
    // With no application to ask, a valid number is answered with false. This also clears the
    // shared pointer before the local application goes out of scope.
    UIApplication::setSharedApplication(nullptr);
    EXPECT_FALSE(center->callNumber("5550199"_ns.get()));
}

class TelephonyScripts : public data_test::DataScript {
  protected:
    // Being a member, it is set up after the script fixture's base part and torn down before it,
    // so the simulated provider is in place for the whole test body.
    ScopedTelephony telephony;
};

// global = receiver.name(args...); the receiver a global or a class.
std::string invoke(const std::string &global, const std::string &receiver, const std::string &name,
                   const std::vector<std::string> &args = {}) {
    // The receiver is loaded twice: the method looked up in it replaces it in r1, and the second
    // load puts it in r2 as the first argument.
    std::string code = "  LOADG r1, \"" + receiver + "\"\n  LOADK r2, \"" + name +
                       "\"\n  LOAD r1, r1, r2\n  LOADG r2, \"" + receiver + "\"\n";
    // Arguments start at r3, after the method and the receiver. Each is pasted in as written, so a
    // string must bring its own quotes.
    for (size_t i = 0; i < args.size(); i++)
        code += "  LOADK r" + std::to_string(i + 3) + ", " + args[i] + "\n";
    // The count includes the receiver: one argument gives CALL r1, r1, 2. The result replaces the
    // method in r1.
    return code + "  CALL r1, r1, " + std::to_string(args.size() + 1) + "\n  STOREG r1, \"" + global + "\"\n";
}
// global = Class(), the plain initialiser.
std::string make(const std::string &global, const std::string &cls) {
    // The class is both the thing called and its own single argument, hence the copy into r2.
    return "  LOADG r1, \"" + cls + "\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"" + global + "\"\n";
}
// global = receiver.key
std::string readInto(const std::string &global, const std::string &receiver, const std::string &key) {
    // There is no CALL here, so this suits properties; a method read this way would be stored
    // without being run.
    return "  LOADG r1, \"" + receiver + "\"\n  LOADK r2, \"" + key +
           "\"\n  LOAD r1, r1, r2\n  STOREG r1, \"" + global + "\"\n";
}

TEST_F(TelephonyScripts, AScriptReadsTheCarrierAndTheCalls) {
    openProject(R"({"objects": []})");
    telephony.sim->setCarrier(CarrierValues{false, "Kestrel Mobile", "nz", "530", "05"});
    telephony.sim->setCalls({{"A1", pavo::device::kCallStateDialing}});
    // Each step stores a global that later steps load, so the order matters: info before carrier,
    // and carrier before its three values.
    std::string body =
        make("info", "PAVONetworkInfo") + readInto("carrier", "info", "subscriberCellularProvider") +
        readInto("name", "carrier", "carrierName") + readInto("mcc", "carrier", "mobileCountryCode") +
        readInto("voip", "carrier", "allowsVOIP") + make("center", "PAVOCallCenter") +
        invoke("calls", "center", "currentCalls") + readInto("own", "center", "callID") +
        invoke("dialled", "center", "callNumber", {"\"555 0199\""});
    ASSERT_TRUE(run(data_test::program("", body))) << last_error();
    EXPECT_EQ(brindle_test_text(global("name")), "Kestrel Mobile");
    EXPECT_EQ(brindle_test_text(global("mcc")), "530");
    // The type is checked along with the number, so a nil cannot pass for false.
    EXPECT_TRUE(brindle_value_isbool(global("voip")) && global("voip").n == 0);
    EXPECT_EQ(brindle_test_text(global("own")), "");
    // Nothing on this machine opens tel: URLs.
    EXPECT_TRUE(brindle_value_isbool(global("dialled")) && global("dialled").n == 0);
    brindle_value_t calls = global("calls");
    ASSERT_TRUE(brindle_value_islist(calls));
    ASSERT_EQ(BRINDLE_AS_LIST(calls)->array.count, 1u);
    brindle_value_t first = BRINDLE_AS_LIST(calls)->array.items[0];
    ASSERT_TRUE(brindle_value_isinstance(first));
    // xdata has no type of its own, so it is first taken as the NSObject it points to; the dynamic
    // cast then checks that it is a call.
    auto *native = dynamic_cast<PAVOCall *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(first)->xdata));
    ASSERT_TRUE(native);
    EXPECT_EQ(text(native->callState()), "CTCallStateDialing");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

} // namespace telephony_test
