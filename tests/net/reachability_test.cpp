// Reachability and local addresses, read from the kernel inside a network
// namespace the test makes: only loopback at first, then a veth pair named
// en0 (this kernel has no dummy interfaces) with an address and a default
// route, changed while a watcher reports.
#include "net/PAVONetworkReachability.h"
#include "platform/dispatch/dispatch.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace reachability_test {

// The run inside the namespace takes every test its filter names, whichever
// shard of the outer run started it.
const std::string kWholeRun = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE ";

using pavo::dispatch::RunLoop;

bool sh(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

std::string addresses() {
    Ref<NSDictionary> all = PAVONetworkReachability::getAllIPAddresses();
    if (!all) return "none";
    std::string out;
    for (const auto &[key, value] : *all)
        out += key->description()->utf8() + "=" + value->description()->utf8() + " ";
    return out;
}

// Runs the tests below again in a namespace of their own.
TEST(ReachabilityTest, RunsInANamespace) {
    if (getenv("PAVO_IN_NETNS")) GTEST_SKIP() << "already inside";
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string log = (pavo_test::scratchDir("net", "netns") / "run.log").string();
    int status = std::system(("unshare -n sh -c 'ip link set lo up && PAVO_IN_NETNS=1 exec " + kWholeRun +
                              self + " --gtest_filter=ReachabilityInNamespace.*' > " + log + " 2>&1")
                                 .c_str());
    EXPECT_EQ(status, 0) << "see " << log;
    if (status == 0) std::filesystem::remove(log);
}

class ReachabilityInNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!getenv("PAVO_IN_NETNS")) GTEST_SKIP() << "runs inside the namespace only";
    }
    // A watcher whose statuses land in a list, on the main queue.
    struct Watch {
        Ref<PAVONetworkReachability> r = PAVONetworkReachability::alloc();
        std::vector<int64_t> seen;
        explicit Watch(const char *host) {
            if (host)
                r->initWithDomain(NSString::fromUTF8(host).get());
            else
                r->init();
            r->setReachabilityStatusChangeBlock([this](int64_t s) { seen.push_back(s); });
            r->startMonitoring();
        }
        ~Watch() { r->stopMonitoring(); }
        void waitFor(int64_t status) {
            RunLoop::main().runUntil([&] { return !seen.empty() && seen.back() == status; });
        }
    };
};

// The general status follows a default route through an interface that is
// up; a host follows the route to it; the addresses follow the interfaces.
TEST_F(ReachabilityInNamespace, StatusAndAddressesFollowTheKernel) {
    EXPECT_EQ(PAVONetworkReachability::getIPAddress(YES)->utf8(), "0.0.0.0");
    EXPECT_EQ(addresses(), "lo/ipv4=127.0.0.1 lo/ipv6=::1 ");
    EXPECT_EQ(PAVONetworkReachability::ipAddressForNetworkInterface("nosuch"_ns)->utf8(), "");

    Watch general(nullptr), loopback("127.0.0.1"), far("10.20.30.40");
    EXPECT_EQ(general.r->networkReachabilityStatus(), -1);
    EXPECT_EQ(general.r->localizedNetworkReachabilityStatusString()->utf8(), "Unknown");
    general.waitFor(0);
    loopback.waitFor(2);
    far.waitFor(0);
    EXPECT_EQ(general.r->localizedNetworkReachabilityStatusString()->utf8(), "Not Reachable");
    EXPECT_TRUE(loopback.r->isReachableViaWiFi());

    ASSERT_TRUE(sh("ip link add en0 type veth peer name en0p && ip link set en0 addrgenmode none"
                   " && ip link set en0p addrgenmode none && ip addr add 10.9.0.1/24 dev en0"
                   " && ip link set en0p up && ip link set en0 up && ip route add default via 10.9.0.2"));
    general.waitFor(2);
    far.waitFor(2);
    EXPECT_TRUE(general.r->isReachable());
    EXPECT_FALSE(general.r->isReachableViaWWAN());
    EXPECT_EQ(general.r->localizedNetworkReachabilityStatusString()->utf8(), "Reachable via WiFi");
    EXPECT_EQ(general.seen, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(PAVONetworkReachability::getIPAddress(NO)->utf8(), "10.9.0.1");
    EXPECT_EQ(PAVONetworkReachability::ipAddressForNetworkInterface(nullptr)->utf8(), "10.9.0.1");
    EXPECT_EQ(addresses(), "lo/ipv4=127.0.0.1 en0/ipv4=10.9.0.1 lo/ipv6=::1 ");

    ASSERT_TRUE(sh("ip route del default"));
    general.waitFor(0);
    far.waitFor(0);
    EXPECT_EQ(loopback.seen, (std::vector<int64_t>{2}));

    // Down, an interface leaves the list but still answers by name.
    ASSERT_TRUE(sh("ip link set en0 down && ip link set lo down"));
    EXPECT_EQ(addresses(), "none");
    EXPECT_EQ(PAVONetworkReachability::ipAddressForNetworkInterface("en0"_ns)->utf8(), "10.9.0.1");
    general.r->stopMonitoring();
    EXPECT_EQ(general.r->networkReachabilityStatus(), -1);
}

} // namespace reachability_test
