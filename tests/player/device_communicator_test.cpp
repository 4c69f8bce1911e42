#include "player/PVDeviceCommunicator.h"

#include "app/PAVOApplication.h"
#include "kit/DMObserver.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/objc/ClassBuilder.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace device_communicator_test {

namespace asio = boost::asio;
using asio::ip::tcp;
using pavo::dispatch::RunLoop;

class Receiver : public NSObject, public PVDeviceCommunicatorProtocol {
    PAVO_OBJC_CLASS(Receiver, NSObject)
  public:
    Receiver() = default;
    static void registerClass(pavo::objc::ClassBuilder<Receiver> &) {}
    void communicatorListeningStateChanged() override { stateChanges++; }
    void communicatorDidReceivedProjectData_name_url_error(NSData *data, NSString *name, NSURL *url,
                                                           NSError *error) override {
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(url, nullptr);
        EXPECT_EQ(error, nullptr);
        received.emplace_back(data->view());
    }
    // The fractions an archive's progress went through, as an observer hears them.
    void communicatorReceivingProjectDataFrom_progress(NSString *peer, NSProgress *progress) override {
        from = peer->utf8();
        fractions = {progress->fractionCompleted()};
        DMObserver::onKeypathChange_options_from_do(this, "fractionCompleted"_ns,
                                                    NSKeyValueObservingOptionNew, progress,
                                                    [this, progress](DMObservationItem *, NSDictionary *) {
                                                        fractions.push_back(progress->fractionCompleted());
                                                    });
    }
    void communicatorConnectionWithIDEStateChange(NSInteger state) override { states.push_back(state); }
    int stateChanges = 0;
    std::vector<std::string> received;
    std::string from;
    std::vector<double> fractions;
    std::vector<NSInteger> states;
};

PAVO_OBJC_REGISTER(Receiver)

std::string frame(uint32_t type, const std::string &payload, uint32_t tag = 9, uint32_t version = 1,
                  int64_t size = -1) {
    std::string out;
    for (uint32_t w : {version, type, tag, size < 0 ? uint32_t(payload.size()) : uint32_t(size)})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(char(w >> shift));
    return out + payload;
}

struct Frame {
    uint32_t version = 0, type = 0, tag = 0;
    std::string payload;
    bool closed = false; // the player closed the connection instead
};

// A desktop-tool stand-in on a thread of its own: the player answers through
// its main queue, which the test runs until the client is done.
class Client {
  public:
    explicit Client(int port) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), uint16_t(port)});
    }
    // Over a socket made beforehand, connected later: its descriptors (and
    // the I/O context's) are taken while there are some.
    struct Unconnected {};
    Client(Unconnected, int fd) : socket_(io_) { socket_.assign(tcp::v4(), fd); }
    void connect(int port) { socket_.connect({asio::ip::make_address("127.0.0.1"), uint16_t(port)}); }
    void send(const std::string &bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // Reads one frame while the main loop runs.
    Frame read() {
        std::atomic<bool> done{false};
        Frame f;
        std::thread t([&] {
            unsigned char h[16];
            boost::system::error_code ec;
            asio::read(socket_, asio::buffer(h), ec);
            if (ec)
                f.closed = true;
            else {
                auto word = [&](int i) {
                    return uint32_t(h[i]) << 24 | uint32_t(h[i + 1]) << 16 | uint32_t(h[i + 2]) << 8 |
                           h[i + 3];
                };
                f.version = word(0), f.type = word(4), f.tag = word(8);
                f.payload.resize(word(12));
                asio::read(socket_, asio::buffer(f.payload), ec);
                f.closed = bool(ec);
            }
            dispatch_async(dispatch_get_main_queue(), [&] { done = true; });
        });
        RunLoop::main().runUntil([&] { return done.load(); });
        t.join();
        return f;
    }

  private:
    asio::io_context io_;
    tcp::socket socket_;
};

class Communicator : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        receiver = Receiver::alloc();
        communicator = PVDeviceCommunicator::alloc();
        communicator->setPort(0);
        communicator->setDelegate(receiver.get());
        communicator->setEnableUSBTransfer(YES);
        RunLoop::main().runUntilIdle();
        ASSERT_TRUE(communicator->isListeningOnUSB());
        port = communicator->listeningPort();
    }
    void TearDown() override { communicator->setEnableUSBTransfer(NO); }

    Ref<Receiver> receiver;
    Ref<PVDeviceCommunicator> communicator;
    int port = 0;
};

// A request (any tag) is answered by one frame of type 101, tag 0, carrying the nine keys as JSON.
TEST_F(Communicator, AnswersTheDeviceInformationRequest) {
    Client c(port);
    c.send(frame(100, "", 77));
    Frame f = c.read();
    ASSERT_FALSE(f.closed);
    EXPECT_EQ(f.version, 1u);
    EXPECT_EQ(f.type, 101u);
    EXPECT_EQ(f.tag, 0u);
    Ref<NSObject> json =
        NSJSONSerialization::JSONObjectWithData_options_error(NSData::fromBytes(f.payload).get(), 0, nullptr);
    ASSERT_TRUE(json && json->isKindOfClass(NSDictionary::class_())) << f.payload;
    auto *d = static_cast<NSDictionary *>(json.get());
    EXPECT_EQ(d->count(), 9u);
    for (const char *key :
         {"localized-model", "device-name", "pavoplayer-versionstring", "pavoplayer-version", "system-name",
          "system-version", "screen-scale", "multitasking-supported", "ip"}) {
        NSObject *v = d->objectForKey(NSString::fromUTF8(key).get());
        EXPECT_TRUE(v && v->isKindOfClass(NSString::class_())) << key;
    }
    EXPECT_EQ(static_cast<NSString *>(d->objectForKey("ip"_ns.get()))->utf8(),
              PVDeviceCommunicator::localIPAddress()->utf8());
    EXPECT_EQ(receiver->stateChanges, 1);
}

// Archives reach the delegate whole; other types are skipped and the channel goes on.
TEST_F(Communicator, DeliversArchivesAndSkipsOtherFrames) {
    Client c(port);
    c.send(frame(99, "ninety-nine") + frame(103, std::string(100000, 'x')) + frame(102, "the archive") +
           frame(101, "{}") + frame(100, ""));
    EXPECT_EQ(c.read().type, 101u);
    EXPECT_EQ(receiver->received, std::vector<std::string>{"the archive"});
    EXPECT_FALSE(communicator->isReceivingData());
    EXPECT_EQ(receiver->from, "USB");
    EXPECT_EQ(receiver->fractions.back(), 1.0);
}

// An archive's progress object moves as its bytes come, up to 1 when they are all in.
TEST_F(Communicator, ArchiveProgressMovesAsTheBytesCome) {
    const std::string archive(3u << 20, 'z');
    Client c(port);
    c.send(frame(102, archive) + frame(100, ""));
    EXPECT_EQ(c.read().type, 101u);
    ASSERT_EQ(receiver->received.size(), 1u);
    const std::vector<double> &seen = receiver->fractions;
    ASSERT_GE(seen.size(), 3u); // the start, at least one piece before the last, the end
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// A connection on which nothing arrives for the idle time is closed, one
// that keeps talking stays, and a transfer cut by silence frees the channel
// and takes the progress row away.
TEST_F(Communicator, SilentConnectionsAreClosed) {
    auto advance = [](double s) { RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); };
    communicator->setEnableUSBTransfer(NO);
    EXPECT_EQ(communicator->idleTimeout(), PVDeviceCommunicator::kDefaultIdleTimeout);
    communicator->setIdleTimeout(5);
    communicator->setEnableUSBTransfer(YES);
    RunLoop::main().runUntilIdle();
    port = communicator->listeningPort();
    // A round trip each, so both connections are being watched before time moves.
    Client quiet(port), talker(port), cut(port);
    for (Client *c : {&quiet, &talker, &cut}) {
        c->send(frame(100, ""));
        ASSERT_EQ(c->read().type, 101u);
    }
    cut.send(frame(102, "", 1, 1, 50) + "abc");
    // Wait until the three bytes are heard, not only the header: heard after
    // the advance, they would push the cut connection's deadline past the
    // second advance and its read below would wait for ever.
    RunLoop::main().runUntil(
        [&] { return receiver->fractions.size() >= 2 && receiver->fractions.back() > 0; });
    ASSERT_TRUE(communicator->isReceivingData());
    advance(3);
    talker.send(frame(100, ""));
    EXPECT_EQ(talker.read().type, 101u);
    advance(3);
    EXPECT_TRUE(quiet.read().closed);
    // The sender of the cut archive hears why before the connection goes.
    Frame why = cut.read();
    EXPECT_EQ(why.type, 104u);
    EXPECT_EQ(why.tag, 1u);
    EXPECT_EQ(why.payload, "The transfer was silent or too slow");
    EXPECT_TRUE(cut.read().closed);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(communicator->isReceivingData());
    EXPECT_EQ(receiver->states, std::vector<NSInteger>{0});
    talker.send(frame(100, ""));
    EXPECT_EQ(talker.read().type, 101u);
    advance(5);
    EXPECT_TRUE(talker.read().closed);
}

// Wrong versions and sizes past the bound close the connection unread; the player goes on answering.
TEST_F(Communicator, RefusesMalformedAndOversizedFrames) {
    communicator->setMaxPayload(1000);
    for (const std::string &bad :
         {frame(102, "", 1, 2, 10), frame(102, "", 1, 1, 0xFFFFFFFFll), frame(100, "", 1, 1, 1001)}) {
        Client c(port);
        c.send(bad);
        EXPECT_TRUE(c.read().closed);
        Client next(port);
        next.send(frame(100, ""));
        EXPECT_EQ(next.read().type, 101u);
    }
    EXPECT_TRUE(receiver->received.empty());
    EXPECT_FALSE(communicator->isReceivingData());
}

// While one archive arrives a second connection's archive is refused; each connection keeps its own bytes.
TEST_F(Communicator, OneTransferAtATimeEachWithItsOwnBuffer) {
    Client a(port), b(port);
    const std::string first = frame(102, "0123456789");
    a.send(first.substr(0, 16 + 5));
    // The first connection's header has been taken once the flag is up.
    while (!communicator->isReceivingData())
        std::this_thread::yield();
    b.send(frame(102, "other") + frame(100, ""));
    // The refused archive is answered with an error frame carrying its tag.
    Frame refused = b.read();
    EXPECT_EQ(refused.type, 104u);
    EXPECT_EQ(refused.tag, 9u);
    EXPECT_EQ(refused.payload, "Another project transfer is under way");
    EXPECT_EQ(b.read().type, 101u);
    EXPECT_TRUE(receiver->received.empty());
    a.send(first.substr(16 + 5) + frame(100, ""));
    EXPECT_EQ(a.read().type, 101u);
    EXPECT_EQ(receiver->received, std::vector<std::string>{"0123456789"});
    // A connection that ends mid-transfer clears the flag, so later transfers are taken.
    {
        Client cut(port);
        cut.send(frame(102, "", 1, 1, 50) + "abc");
        while (!communicator->isReceivingData())
            std::this_thread::yield();
    }
    while (communicator->isReceivingData())
        std::this_thread::yield();
    Client later(port);
    later.send(frame(102, "later") + frame(100, ""));
    EXPECT_EQ(later.read().type, 101u);
    EXPECT_EQ(receiver->received.back(), "later");
}

// A transfer ends once its bytes are in: an archive on a new connection is taken while the
// main queue has yet to hand the one before it over.
TEST_F(Communicator, ArchiveRightAfterAnotherIsTaken) {
    {
        Client a(port);
        a.send(frame(102, "one"));
        // The first archive has been read whole once the flag is down again with
        // something queued (its start and progress are queued while it is up).
        while (communicator->isReceivingData() || RunLoop::main().pendingCount() == 0)
            std::this_thread::yield();
    }
    EXPECT_FALSE(communicator->isReceivingData());
    Client b(port);
    b.send(frame(102, "two") + frame(100, ""));
    EXPECT_EQ(b.read().type, 101u);
    EXPECT_EQ(receiver->received, (std::vector<std::string>{"one", "two"}));
}

// Resident memory of the process, in bytes.
size_t residentBytes() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// A header that claims the largest archive and sends nothing after it costs
// no memory: the buffer grows with the bytes that come.
TEST_F(Communicator, AClaimedSizeCostsNothingUntilTheBytesCome) {
    const size_t before = residentBytes();
    Client c(port);
    c.send(frame(102, "", 1, 1, PVDeviceCommunicator::kDefaultMaxPayload) + "PK");
    RunLoop::main().runUntil([&] { return receiver->fractions.size() >= 1; });
    ASSERT_TRUE(communicator->isReceivingData());
    EXPECT_LT(residentBytes(), before + (32u << 20)) << "256 MiB claimed, two bytes sent";
}

// Out of descriptors, the channel stops accepting for a moment and then goes
// on; the connection that waited meanwhile is answered. (Only the channel's
// I/O thread works while the descriptors are gone: the sanitizers' own checks
// need some, so the test thread just waits.)
TEST_F(Communicator, AcceptingGoesOnAfterDescriptorsRunOut) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    Client waiting(Client::Unconnected{}, fd);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hogs;
    for (int d; (d = ::dup(fd)) >= 0;)
        hogs.push_back(d);
    ASSERT_EQ(errno, EMFILE);
    waiting.connect(port); // the handshake completes in the listening socket's queue
    while (communicator->acceptFailures() == 0)
        std::this_thread::yield();
    for (int d : hogs)
        ::close(d);
    setrlimit(RLIMIT_NOFILE, &old);
    waiting.send(frame(100, ""));
    EXPECT_EQ(waiting.read().type, 101u);
    Client later(port);
    later.send(frame(100, ""));
    EXPECT_EQ(later.read().type, 101u);
}

// A sender that trickles its archive is cut at the end of a window that
// brought less than the minimum rate, and the project waiting behind it goes in.
TEST_F(Communicator, ATricklingSenderIsCutAndTheNextProjectGoesIn) {
    communicator->setEnableUSBTransfer(NO);
    EXPECT_EQ(communicator->minTransferRate(), PVDeviceCommunicator::kDefaultMinTransferRate);
    communicator->setMinTransferRate(1000);
    communicator->setEnableUSBTransfer(YES);
    RunLoop::main().runUntilIdle();
    port = communicator->listeningPort();
    Client slow(port), next(port);
    // A byte is a whole percent of this archive, so each one is heard before time moves.
    slow.send(frame(102, "", 1, 1, 100) + "x");
    RunLoop::main().runUntil([&] { return receiver->fractions.size() >= 2; });
    next.send(frame(102, "two", 5));
    EXPECT_EQ(next.read().type, 104u) << "refused while the slow one holds the transfer";
    for (int second = 0; second < 9; second++) {
        RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
        const size_t heard = receiver->fractions.size();
        slow.send("y");
        RunLoop::main().runUntil([&] { return receiver->fractions.size() > heard; });
        ASSERT_TRUE(communicator->isReceivingData()) << "not silent, and the window is not over";
    }
    RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
    Frame why = slow.read();
    EXPECT_EQ(why.type, 104u);
    EXPECT_EQ(why.payload, "The transfer was silent or too slow");
    EXPECT_TRUE(slow.read().closed);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(communicator->isReceivingData());
    EXPECT_EQ(receiver->states, std::vector<NSInteger>{0});
    next.send(frame(102, "two", 6) + frame(100, ""));
    EXPECT_EQ(next.read().type, 101u);
    EXPECT_EQ(receiver->received, std::vector<std::string>{"two"});
}

// While an app runs, archives wait on disk in a private folder, up to the
// bounds; one past them is answered with an error frame. Once the app has
// closed they reach the delegate in the order they came.
TEST_F(Communicator, ArchivesWaitOnDiskWhileAnAppRuns) {
    bool running = true;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pavo-held-" + std::to_string(getpid()));
    communicator->setHoldArrivalsWhile([&] { return running; });
    communicator->setHeldFolder(folder.string());
    communicator->setMaxHeldArchives(2);
    Client c(port);
    c.send(frame(102, "one", 1) + frame(102, "two", 2) + frame(102, "three", 3) + frame(100, ""));
    Frame refused = c.read();
    EXPECT_EQ(refused.type, 104u);
    EXPECT_EQ(refused.tag, 3u);
    EXPECT_NE(refused.payload.find("as many projects as it can"), std::string::npos) << refused.payload;
    EXPECT_EQ(c.read().type, 101u);
    EXPECT_TRUE(receiver->received.empty());
    EXPECT_EQ(communicator->heldArchiveCount(), 2u);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        files++;
        EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(files, 2u);
    running = false;
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        NSString::fromUTF8(PAVOApplicationDidCloseAppNotification), nullptr);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(receiver->received, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(communicator->heldArchiveCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

// Switching to the state it already has sends no callback; switching off closes the port.
TEST_F(Communicator, SwitchingTheChannel) {
    EXPECT_EQ(receiver->stateChanges, 1);
    communicator->setEnableUSBTransfer(YES);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(receiver->stateChanges, 1);
    communicator->setEnableUSBTransfer(NO);
    EXPECT_EQ(receiver->stateChanges, 2);
    EXPECT_FALSE(communicator->isListeningOnUSB());
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), uint16_t(port)}, ec);
    EXPECT_TRUE(ec);
}

// Switched off in the middle of an archive: the port closes at once and
// connections without a transfer go, but the archive under way comes in
// whole and is delivered; a further archive on that connection is refused.
TEST_F(Communicator, SwitchingOffLetsTheTransferUnderWayFinish) {
    Client idle(port), sender(port);
    idle.send(frame(100, ""));
    ASSERT_EQ(idle.read().type, 101u);
    sender.send(frame(102, "", 4, 1, 10) + "01234");
    RunLoop::main().runUntil(
        [&] { return receiver->fractions.size() >= 2 && receiver->fractions.back() > 0; });
    communicator->setEnableUSBTransfer(NO);
    EXPECT_FALSE(communicator->isListeningOnUSB());
    EXPECT_EQ(receiver->stateChanges, 2);
    {
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), uint16_t(port)}, ec);
        EXPECT_TRUE(ec) << "the port is closed at once";
    }
    EXPECT_TRUE(idle.read().closed);
    EXPECT_TRUE(communicator->isReceivingData());
    sender.send("56789" + frame(102, "more", 5) + frame(100, ""));
    Frame refused = sender.read();
    EXPECT_EQ(refused.type, 104u);
    EXPECT_EQ(refused.tag, 5u);
    EXPECT_EQ(refused.payload, "The player is not taking projects now");
    EXPECT_EQ(sender.read().type, 101u);
    EXPECT_EQ(receiver->received, std::vector<std::string>{"0123456789"});
    EXPECT_TRUE(receiver->states.empty()) << "nothing was cut";
    // Switched on again while the old connection still drains: a new port, a new transfer.
    communicator->setEnableUSBTransfer(YES);
    RunLoop::main().runUntilIdle();
    ASSERT_TRUE(communicator->isListeningOnUSB());
    Client again(communicator->listeningPort());
    again.send(frame(102, "again") + frame(100, ""));
    EXPECT_EQ(again.read().type, 101u);
    EXPECT_EQ(receiver->received.back(), "again");
}

// Shut down for good (the player ends) in the middle of an archive: the
// sender hears why, nothing is delivered, and no channel opens any more.
TEST_F(Communicator, ShuttingDownTellsTheSenderItsTransferWasCut) {
    Client sender(port);
    sender.send(frame(102, "", 7, 1, 10) + "01234");
    RunLoop::main().runUntil(
        [&] { return receiver->fractions.size() >= 2 && receiver->fractions.back() > 0; });
    communicator->shutDown();
    Frame why = sender.read();
    EXPECT_EQ(why.type, 104u);
    EXPECT_EQ(why.tag, 7u);
    EXPECT_EQ(why.payload, "The player stopped taking projects");
    EXPECT_TRUE(sender.read().closed);
    EXPECT_FALSE(communicator->isReceivingData());
    communicator->setEnableUSBTransfer(YES);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(communicator->isListeningOnUSB());
    EXPECT_TRUE(receiver->received.empty());
}

TEST(CommunicatorNames, MessageTypeFromResourceName) {
    struct Case {
        const char *name;
        uint32_t type;
    } cases[] = {{"A.102", 102}, {"A.b102", 103}, {"A.zip", 103}, {"A", 0}, {"A.100", 100}};
    for (const Case &c : cases)
        EXPECT_EQ(PVDeviceCommunicator::messageTypeFromResourceName(NSString::fromUTF8(c.name).get()), c.type)
            << c.name;
}

} // namespace device_communicator_test
