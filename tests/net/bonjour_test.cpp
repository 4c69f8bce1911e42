// Bonjour against avahi's own tools. The tests that need a daemon run only
// inside the network namespace tests/net/avahi_namespace.py makes (a private
// bus and an avahi-daemon limited to loopback), which sets
// PAVO_AVAHI_NAMESPACE; elsewhere they skip.
#include "net/AvahiConnection.h"
#include "net/PAVOHTTPServer.h"
#include "net/PAVONetServiceBrowser.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace bonjour_test {

using pavo::dispatch::RunLoop;

bool inNamespace() {
    return std::getenv("PAVO_AVAHI_NAMESPACE") != nullptr;
}

// The lines of `avahi-browse -rtp TYPE` (resolved, parseable, ends once all is in).
std::vector<std::string> avahiBrowse(const std::string &type) {
    std::vector<std::string> lines;
    FILE *p = popen(("avahi-browse -rtp " + type + " 2>/dev/null").c_str(), "r");
    if (!p) return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    pclose(p);
    return lines;
}

// A peer process, stopped when the object goes.
class Peer {
  public:
    explicit Peer(std::vector<std::string> argv) {
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ);
    }
    ~Peer() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
};

class Bonjour : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!inNamespace()) GTEST_SKIP() << "needs the private avahi daemon of tests/net/avahi_namespace.py";
        // Time-outs on the virtual clock; this process runs only these tests.
        pavo::dispatch::useVirtualClock();
        ASSERT_TRUE(pavo::net::AvahiConnection::shared().available())
            << pavo::net::AvahiConnection::shared().failure();
    }
};

// A service published with our code is what avahi-browse resolves: name, type, port and TXT entries.
TEST_F(Bonjour, PublishedServiceIsSeenByAvahiBrowse) {
    Ref<PAVONetService> service = PAVONetService::alloc();
    service->initWithDomain_type_name_port("local."_ns.get(), "_pavotest._tcp."_ns.get(),
                                           "Our Service"_ns.get(), 4242);
    Ref<NSMutableDictionary> txt = NSMutableDictionary::dictionary();
    txt->setObject_forKey("1"_ns.get(), "a"_ns.get());
    txt->setObject_forKey("two words"_ns.get(), "b"_ns.get());
    service->setTXTRecordData(PAVONetService::dataFromTXTRecordDictionary(txt.get()).get());
    bool published = false;
    service->didPublishBlock = [&] { published = true; };
    service->publish();
    RunLoop::main().runUntil([&] { return published; });

    bool seen = false;
    for (const std::string &l : avahiBrowse("_pavotest._tcp"))
        if (l.rfind("=;lo;IPv4;Our\\032Service;_pavotest._tcp;local;", 0) == 0) {
            seen = true;
            EXPECT_NE(l.find(";127.0.0.1;4242;"), std::string::npos) << l;
            EXPECT_NE(l.find("\"a=1\""), std::string::npos) << l;
            EXPECT_NE(l.find("\"b=two words\""), std::string::npos) << l;
        }
    EXPECT_TRUE(seen);
    bool stopped = false;
    service->didStopBlock = [&] { stopped = true; };
    service->stop();
    RunLoop::main().runUntil([&] { return stopped; });
}

// A started HTTP server is published on its listening port with its TXT
// record, and withdrawn when it stops.
TEST_F(Bonjour, StartedHTTPServerIsPublished) {
    Ref<PAVOHTTPServer> server = PAVOHTTPServer::alloc();
    server->init();
    server->setInterface("127.0.0.1"_ns);
    server->setBonjourType("_pavohttp._tcp."_ns.get());
    server->setBonjourName("Our Site"_ns.get());
    Ref<NSMutableDictionary> txt = NSMutableDictionary::dictionary();
    txt->setObject_forKey("/"_ns.get(), "path"_ns.get());
    server->setTXTRecordDictionary(txt.get());
    ASSERT_TRUE(server->start_(nullptr));
    RunLoop::main().runUntil([&] { return server->publishedName() != nullptr; });
    EXPECT_EQ(server->publishedName()->utf8(), "Our Site");
    bool seen = false;
    std::string port = std::to_string(server->listeningPort());
    for (const std::string &l : avahiBrowse("_pavohttp._tcp"))
        if (l.rfind("=;lo;IPv4;Our\\032Site;_pavohttp._tcp;local;", 0) == 0) {
            seen = true;
            EXPECT_NE(l.find(";" + port + ";"), std::string::npos) << l;
            EXPECT_NE(l.find("\"path=/\""), std::string::npos) << l;
        }
    EXPECT_TRUE(seen);
    server->stop();
    EXPECT_FALSE(server->publishedName());
}

// The browser lists what avahi-publish advertises once it resolved, and drops it when it goes.
TEST_F(Bonjour, BrowserRowsFollowAvahiPublish) {
    Ref<PAVONetServiceBrowser> browser = PAVONetServiceBrowser::alloc();
    browser->init();
    browser->setServiceType("_pavopeer._tcp."_ns.get());
    int found = 0, removed = 0;
    browser->didFindServiceBlock = [&](NSNetService *) { found++; };
    browser->run();
    EXPECT_TRUE(browser->isRunning());

    Peer peer({"avahi-publish", "-s", "Their Service", "_pavopeer._tcp", "5151", "k=v"});
    RunLoop::main().runUntil([&] { return browser->rows() == 1; });
    // The wrappers are rebuilt by each search; this one was set before the run, which replaced it.
    EXPECT_EQ(found, 0);
    auto text = [&](NSInteger column) {
        Ref<NSObject> v = browser->valueForRow_column(0, column);
        return v ? v->description()->utf8() : std::string("nil");
    };
    EXPECT_EQ(text(0), "Their Service");
    EXPECT_EQ(text(1), "_pavopeer._tcp.");
    EXPECT_EQ(text(2), "local.");
    EXPECT_EQ(text(4), "5151");
    Ref<NSObject> addressesValue = browser->valueForRow_column(0, 5);
    auto *addresses = dynamic_cast<NSArray *>(addressesValue.get());
    ASSERT_TRUE(addresses);
    ASSERT_GE(addresses->count(), 1u);
    EXPECT_EQ(addresses->objectAtIndex(0)->description()->utf8(), "127.0.0.1");
    auto *service = dynamic_cast<NSNetService *>(browser->discoveredServices()->objectAtIndex(0));
    Ref<NSDictionary> record = NSNetService::dictionaryFromTXTRecordData(service->TXTRecordData().get());
    auto *k = dynamic_cast<NSData *>(record->objectForKey("k"_ns.get()));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->view(), "v");
    EXPECT_EQ(browser->value()->description()->utf8(), "1");

    browser->didRemoveServiceBlock = [&](NSNetService *) { removed++; };
    peer.stop();
    RunLoop::main().runUntil([&] { return browser->rows() == 0; });
    EXPECT_EQ(removed, 1);
    // The count of the last addition stays.
    EXPECT_EQ(browser->value()->description()->utf8(), "1");

    // A new type while running restarts the search on the next run and empties the rows.
    Peer again({"avahi-publish", "-s", "Again", "_pavopeer._tcp", "5152"});
    RunLoop::main().runUntil([&] { return browser->rows() == 1; });
    browser->setServiceType("_pavoother._tcp."_ns.get());
    EXPECT_TRUE(browser->runOnce());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(browser->rows(), 0);
    EXPECT_TRUE(browser->isRunning());
    browser->stop();
}

// A service that does not answer within the time-out fails with the platform's time-out code.
TEST_F(Bonjour, ResolveTimesOutOnTheClock) {
    Ref<PAVONetService> service = PAVONetService::alloc();
    service->initWithDomain_type_name("local."_ns.get(), "_pavotest._tcp."_ns.get(), "Nobody"_ns.get());
    Ref<NSDictionary> failure;
    service->errorBlock = [&](NSDictionary *error) { failure = error; };
    service->resolveWithTimeout(0.5);
    RunLoop::main().runUntilIdle();
    RunLoop::main().advance(pavo::dispatch::fromSeconds(0.6));
    RunLoop::main().runUntil([&] { return failure != nullptr; });
    auto *code = dynamic_cast<NSNumber *>(failure->objectForKey("NSNetServicesErrorCode"_ns.get()));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->longValue(), pavo::net::DNSSDErrorTimeout);
    EXPECT_EQ(service->port(), -1);
}

// Without a daemon a search fails: the error closure's hook, then the run ends with "NetServiceBrowser" -1.
TEST(BonjourWithoutDaemon, SearchFailsWithThePlatformError) {
    if (inNamespace() || pavo::net::AvahiConnection::shared().available())
        GTEST_SKIP() << "an avahi daemon answers here";
    Ref<PAVONetServiceBrowser> browser = PAVONetServiceBrowser::alloc();
    browser->init();
    browser->setServiceType("_http._tcp."_ns.get());
    browser->run();
    Ref<NSDictionary> failure;
    browser->errorBlock = [&](NSDictionary *error) { failure = error; };
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(failure);
    EXPECT_FALSE(browser->isRunning());
    ASSERT_TRUE(browser->error());
    EXPECT_EQ(browser->error()->domain()->utf8(), "NetServiceBrowser");
    EXPECT_EQ(browser->error()->code(), -1);
}

// The columns, row -1 for names, and nothing outside the grid.
TEST(BonjourRows, ColumnsAndBounds) {
    Ref<PAVONetServiceBrowser> browser = PAVONetServiceBrowser::alloc();
    browser->init();
    EXPECT_EQ(browser->columns(), 6);
    EXPECT_EQ(browser->valueForRow_column(-1, 4)->description()->utf8(), "port");
    EXPECT_EQ(browser->valueForRow_column(-1, 6), nullptr);
    EXPECT_EQ(browser->valueForRow_column(0, 0), nullptr);
    EXPECT_EQ(browser->resolveTimeout(), 5.0);
    Ref<NSMutableDictionary> defaults = PAVONetServiceBrowser::defaultProperties();
    auto *timeout = dynamic_cast<NSNumber *>(defaults->objectForKey("resolveTimeout"_ns.get()));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->doubleValue(), 5.0);
}

// TXT records: key=value strings both ways; a key holding '=' or too long an entry makes no record.
TEST(BonjourTXT, RecordRoundTrip) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey("1"_ns.get(), "ip"_ns.get());
    d->setObject_forKey(NSData::fromBytes("raw\x01").get(), "bytes"_ns.get());
    Ref<NSData> data = NSNetService::dataFromTXTRecordDictionary(d.get());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->view(), std::string("\x04ip=1\x0a"
                                        "bytes=raw\x01",
                                        16));
    Ref<NSDictionary> back = NSNetService::dictionaryFromTXTRecordData(data.get());
    EXPECT_EQ(static_cast<NSData *>(back->objectForKey("ip"_ns.get()))->view(), "1");
    EXPECT_EQ(static_cast<NSData *>(back->objectForKey("bytes"_ns.get()))->view(), "raw\x01");
    // A length past the end ends the list; an entry without '=' has an empty value.
    Ref<NSDictionary> cut = NSNetService::dictionaryFromTXTRecordData(NSData::fromBytes("\x04"
                                                                                        "flag\x09x=")
                                                                          .get());
    EXPECT_EQ(cut->count(), 1u);
    EXPECT_EQ(static_cast<NSData *>(cut->objectForKey("flag"_ns.get()))->view(), "");

    Ref<NSMutableDictionary> bad = NSMutableDictionary::dictionary();
    bad->setObject_forKey("v"_ns.get(), "a=b"_ns.get());
    EXPECT_EQ(NSNetService::dataFromTXTRecordDictionary(bad.get()), nullptr);
    Ref<NSMutableDictionary> huge = NSMutableDictionary::dictionary();
    huge->setObject_forKey(NSString::fromUTF8(std::string(300, 'x')).get(), "k"_ns.get());
    EXPECT_EQ(NSNetService::dataFromTXTRecordDictionary(huge.get()), nullptr);
}

} // namespace bonjour_test
