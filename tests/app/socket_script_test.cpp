// A project whose script talks over sockets on loopback: two TCP clients of
// a listener the test keeps (a write, reads to a length and to a delimiter, a
// read that times out on the virtual clock, a disconnect after writing) and a
// UDP pair on 127.0.0.1. Every event handler pushes [name, arguments...] onto
// the global "trace", so the test reads what reached the script, in order.
#include "shell_fixture.h"

#include "brindle/brindle_core.h"
#include "net/PAVOTCPSocket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace socket_script_test {
using namespace shell_test;

// An event handler recording [name, its nargs arguments] into "trace".
std::string recorder(const std::string &name, int nargs) {
    const int list = nargs + 1, item = list + 1;
    std::ostringstream s;
    s << ".function " << name << " nparam=" << nargs + 1 << " ntemp=" << nargs + 4 << "\n";
    s << "  LISTNEW r" << list << ", " << nargs + 1 << "\n";
    s << "  LOADK r" << item << ", \"" << name << "\"\n";
    for (int i = 1; i <= nargs; ++i)
        s << "  MOVE r" << item + i << ", r" << i << "\n";
    s << "  SETLIST r" << list << ", " << nargs + 1 << "\n";
    s << "  LOADG r" << item << ", \"trace\"\n  LOADK r" << item + 1 << ", \"push\"\n";
    s << "  LOAD r" << item << ", r" << item << ", r" << item + 1 << "\n";
    s << "  LOADG r" << item + 1 << ", \"trace\"\n  MOVE r" << item + 2 << ", r" << list << "\n";
    s << "  CALL r" << item << ", r" << item << ", 2\n  RET0\n.end\n";
    return s.str();
}

// `global.method(args...)`: each argument an assembler constant, or G:name
// for a global, or P:global.property.
std::string send(const std::string &global, const std::string &method, const std::vector<std::string> &args) {
    std::ostringstream s;
    s << "  LOADG r1, \"" << global << "\"\n  LOADK r2, \"" << method << "\"\n  LOAD r1, r1, r2\n";
    s << "  LOADG r2, \"" << global << "\"\n";
    int r = 3;
    for (const std::string &a : args) {
        if (a.rfind("G:", 0) == 0) {
            s << "  LOADG r" << r << ", \"" << a.substr(2) << "\"\n";
        } else if (a.rfind("P:", 0) == 0) {
            const size_t dot = a.find('.');
            s << "  LOADG r" << r << ", \"" << a.substr(2, dot - 2) << "\"\n  LOADK r" << r + 1 << ", \""
              << a.substr(dot + 1) << "\"\n  LOAD r" << r << ", r" << r << ", r" << r + 1 << "\n";
        } else {
            s << "  LOADK r" << r << ", " << a << "\n";
        }
        ++r;
    }
    s << "  CALL r1, r1, " << args.size() + 1 << "\n";
    return s.str();
}

// `into = cls()`.
std::string make(const std::string &cls, const std::string &into) {
    return "  LOADG r1, \"" + cls + "\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"" + into + "\"\n";
}

std::string program() {
    std::string p = ".class Client super=PAVOTCPSocket\n" + recorder("DidConnectToHost", 3) +
                    recorder("DidReadData", 3) + recorder("DidWriteData", 2) + recorder("DidDisconnect", 2) +
                    ".end\n";
    p += ".class Peer super=PAVOUDPSocket\n" + recorder("DidSendData", 2) + recorder("DidNotSendData", 3) +
         recorder("DidReceiveData", 4) + recorder("DidClose", 2) + ".end\n";
    p += ".function startSockets nparam=1 ntemp=8\n";
    // One client writes, reads four bytes, then a line, then waits for more in vain.
    p += make("Client", "reader");
    p += send("reader", "connectToHost", {"\"127.0.0.1\"", "G:port", "-1.0"});
    p += send("reader", "writeData", {"\"ping\\n\"", "-1.0", "7"});
    p += send("reader", "readDataToLength", {"4", "-1.0", "1"});
    p += send("reader", "readDataToData", {"\"\\r\\n\"", "-1.0", "0", "2"});
    p += send("reader", "readDataWithTimeout", {"1.0", "3"});
    // The other says goodbye and leaves once it is written.
    p += make("Client", "leaver");
    p += send("leaver", "connectToHost", {"\"127.0.0.1\"", "G:port", "-1.0"});
    p += send("leaver", "writeData", {"\"bye\\n\"", "-1.0", "8"});
    p += send("leaver", "disconnectAfterWriting", {});
    // A datagram from one bound socket to the other, then a close after sending.
    p += make("Peer", "listener");
    p += send("listener", "bindToPort", {"0", "\"127.0.0.1\""});
    p += send("listener", "beginReceiving", {});
    p += make("Peer", "sender");
    p += send("sender", "bindToPort", {"0", "\"127.0.0.1\""});
    p += send("sender", "sendDataToHost", {"\"hi\"", "\"127.0.0.1\"", "P:listener.localPort", "-1.0", "5"});
    p += send("sender", "closeAfterSending", {});
    p += "  RET0\n.end\n";
    return p;
}

// `global.property = constant`.
std::string assign(const std::string &global, const std::string &property, const std::string &value) {
    return "  LOADG r1, \"" + global + "\"\n  LOADK r2, \"" + property + "\"\n  LOADK r3, " + value +
           "\n  STORE r3, r1, r2\n";
}

// One client limited to IPv4 connects through "lo" and reads four bytes into
// a buffer after the two it holds; another, limited to IPv6, is refused
// 127.0.0.1 (its answer and lastError kept in globals).
std::string familyProgram() {
    std::string p = ".class Client super=PAVOTCPSocket\n" + recorder("DidConnectToHost", 3) +
                    recorder("DidReadData", 3) + recorder("DidDisconnect", 2) + ".end\n";
    p += ".function startSockets nparam=1 ntemp=8\n";
    p += make("Client", "reader");
    p += assign("reader", "IPv6Enabled", "false");
    p += make("MutableData", "buf");
    p += send("buf", "append", {"\"xy\""});
    p += send("reader", "connectToHostViaInterface", {"\"127.0.0.1\"", "G:port", "\"lo\"", "-1.0"});
    p += send("reader", "writeData", {"\"ping\\n\"", "-1.0", "7"});
    p += send("reader", "readDataToLengthIntoBuffer", {"4", "-1.0", "G:buf", "2", "1"});
    p += send("reader", "readDataToLength", {"100", "1.0", "3"});
    p += make("Client", "leaver");
    p += assign("leaver", "IPv4Enabled", "false");
    p += send("leaver", "connectToHost", {"\"127.0.0.1\"", "G:port", "-1.0"});
    p += "  STOREG r1, \"refused\"\n";
    p += "  LOADG r1, \"leaver\"\n  LOADK r2, \"lastError\"\n  LOAD r1, r1, r2\n  STOREG r1, \"why\"\n";
    p += "  RET0\n.end\n";
    return p;
}

// A loopback listener: each connection's bytes are kept; one that says
// "ping\n" is answered with four bytes and a CRLF line.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    std::thread accepting;
    std::mutex m;
    std::vector<std::string> received; // per connection, once it ended

    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), n) != 0 || ::listen(fd, 4) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
        accepting = std::thread([this] {
            std::vector<std::thread> serving;
            for (int i = 0; i < 2; ++i) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) break;
                serving.emplace_back([this, c] { serve(c); });
            }
            for (std::thread &t : serving)
                t.join();
        });
    }
    void serve(int c) {
        std::string got;
        char buf[256];
        bool answered = false;
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) {
            got.append(buf, size_t(n));
            if (!answered && got.rfind("ping\n", 0) == 0) {
                answered = true;
                const char reply[] = "ABCDhello\r\n";
                ::send(c, reply, sizeof reply - 1, 0);
            }
        }
        ::close(c);
        {
            std::lock_guard lock(m);
            received.push_back(got);
        }
        // The test waits for this on the main run loop, which sleeps until
        // something is queued: wake it, or the wait can outlast every event.
        dispatch_async(dispatch_get_main_queue(), [] {});
    }
    size_t ended() {
        std::lock_guard lock(m);
        return received.size();
    }
    // Shutting the listening socket down ends a wait in accept.
    ~Listener() {
        ::shutdown(fd, SHUT_RDWR);
        if (accepting.joinable()) accepting.join();
        ::close(fd);
    }
};

class SocketScriptTest : public ShellTest {
  protected:
    brindle_value_t global(const char *name) const {
        return brindle_vm_getvalue(app->vm(), name, uint32_t(strlen(name)));
    }
    // "Kind:text" of a script value, instances by the global that holds them.
    std::string describe(brindle_value_t v) const {
        for (const char *g : {"reader", "leaver", "listener", "sender"})
            if (brindle_value_isinstance(v) && v.p == global(g).p) return g;
        if (brindle_value_isnull_any(v)) return "null";
        if (brindle_value_isinstance(v))
            if (auto *data = dynamic_cast<NSData *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(v)->xdata)))
                return "NSData:" + std::string(data->view());
        std::string kind = v.isa && v.isa->identifier ? v.isa->identifier : "?";
        brindle_value_t s = brindle_convert_to_string(nullptr, v);
        std::string text = brindle_value_isstring(s)
                               ? std::string(BRINDLE_AS_STRING(s)->s, BRINDLE_AS_STRING(s)->len)
                               : "<no text>";
        if (brindle_value_isstring(s) && s.p != v.p) brindle_value_free(nullptr, s);
        return kind + ":" + text;
    }
    // The trace entries about one socket, each as "Name arg arg...".
    std::vector<std::string> heard(const char *socket) const {
        std::vector<std::string> out;
        brindle_value_t trace = global("trace");
        if (!brindle_value_islist(trace)) return out;
        brindle_list_t *list = BRINDLE_AS_LIST(trace);
        for (uint32_t i = 0; i < list->array.count; ++i) {
            brindle_value_t e = list->array.items[i];
            if (!brindle_value_islist(e)) continue;
            brindle_list_t *entry = BRINDLE_AS_LIST(e);
            const uint32_t n = entry->array.count;
            if (n < 2 || describe(entry->array.items[1]) != socket) continue;
            std::string line = describe(entry->array.items[0]).substr(7); // "String:"
            for (uint32_t k = 2; k < n; ++k)
                line += " " + describe(entry->array.items[k]);
            out.push_back(line);
        }
        return out;
    }
};

// The events reach the script on the main queue, each socket's in the order
// its work happened, with the socket first and the data it carried.
TEST_F(SocketScriptTest, SocketEventsReachTheScriptInOrderWithTheirArguments) {
    Listener peer;
    ASSERT_NE(peer.port, 0);
    run(packageDescription(vmcodeOf(
        firstLightProgram("  LOADG r1, \"startSockets\"\n  LOADK r2, null\n  CALL r1, r1, 1\n", program()))));
    ASSERT_TRUE(app->isRunning());
    brindle_vm *vm = app->vm();
    brindle_vm_setvalue(vm, "port", brindle_value_from_int(peer.port));
    brindle_list_t *trace = brindle_list_new(vm, 0);
    brindle_vm_setvalue(vm, "trace", brindle_value_from_object(trace));
    dynamic_cast<ShellButton *>(native("button1"))->tap();

    auto count = [&](const char *socket) { return heard(socket).size(); };
    pavo::dispatch::RunLoop::main().runUntil([&] {
        return count("reader") >= 4 && count("leaver") >= 3 && count("listener") >= 1 && count("sender") >= 2;
    });
    const std::string port = "Int:" + std::to_string(peer.port);
    EXPECT_EQ(heard("leaver"), (std::vector<std::string>{"DidConnectToHost String:127.0.0.1 " + port,
                                                         "DidWriteData Int:8", "DidDisconnect null"}));
    // Nothing more comes: the third read times out on the clock.
    advance(1.1);
    pavo::dispatch::RunLoop::main().runUntil([&] { return count("reader") >= 5; });
    EXPECT_EQ(heard("reader"),
              (std::vector<std::string>{"DidConnectToHost String:127.0.0.1 " + port, "DidWriteData Int:7",
                                        "DidReadData NSData:ABCD Int:1", "DidReadData NSData:hello\r\n Int:2",
                                        "DidDisconnect String:Read operation timed out"}));
    pavo::dispatch::RunLoop::main().runUntil([&] { return peer.ended() == 2; });
    std::vector<std::string> received;
    {
        std::lock_guard lock(peer.m);
        received = peer.received;
    }
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"bye\n", "ping\n"}));

    std::vector<std::string> got = heard("listener");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("DidReceiveData String:hi String:127.0.0.1 Int:", 0), 0u) << got[0];
    EXPECT_EQ(heard("sender"), (std::vector<std::string>{"DidSendData Int:5", "DidClose null"}));
}

// The address families, a connect through an interface and a read into a
// buffer at an offset, reached by their script names.
TEST_F(SocketScriptTest, FamiliesInterfaceAndBufferReadsThroughTheScriptNames) {
    Listener peer;
    ASSERT_NE(peer.port, 0);
    run(packageDescription(vmcodeOf(firstLightProgram(
        "  LOADG r1, \"startSockets\"\n  LOADK r2, null\n  CALL r1, r1, 1\n", familyProgram()))));
    ASSERT_TRUE(app->isRunning());
    brindle_vm *vm = app->vm();
    brindle_vm_setvalue(vm, "port", brindle_value_from_int(peer.port));
    brindle_list_t *trace = brindle_list_new(vm, 0);
    brindle_vm_setvalue(vm, "trace", brindle_value_from_object(trace));
    dynamic_cast<ShellButton *>(native("button1"))->tap();

    pavo::dispatch::RunLoop::main().runUntil([&] { return heard("reader").size() >= 2; });
    const std::string port = "Int:" + std::to_string(peer.port);
    EXPECT_EQ(heard("reader"), (std::vector<std::string>{"DidConnectToHost String:127.0.0.1 " + port,
                                                         "DidReadData NSData:ABCD Int:1"}));
    EXPECT_EQ(describe(global("buf")), "NSData:xyABCD");
    EXPECT_EQ(describe(global("refused")), "Bool:false");
    EXPECT_EQ(describe(global("why")), "String:IPv4 has been disabled and DNS lookup found no IPv6 address.");
    auto *reader =
        dynamic_cast<PAVOTCPSocket *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(global("reader"))->xdata));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->isIPv6Enabled());
    EXPECT_EQ(reader->localHost()->utf8(), "127.0.0.1");
    // The last read times out, which ends the peer's connection.
    advance(1.1);
    pavo::dispatch::RunLoop::main().runUntil([&] { return heard("reader").size() >= 3; });
    EXPECT_EQ(heard("reader").back(), "DidDisconnect String:Read operation timed out");
}

} // namespace socket_script_test
