// Serves a folder with the scriptable HTTP server on 127.0.0.1 for
// bench/http/compare (`--io-threads N` sets the server's I/O threads, else
// it picks them itself): prints the port, then answers each line on stdin with
// "CONNECTIONS THREADS RSS-KB" (the process's threads and resident memory),
// and stops at end of input.
#include "net/HTTPServerCore.h"
#include "net/PAVOHTTPServer.h"
#include "platform/dispatch/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char **argv) {
    unsigned ioThreads = 0;
    if (argc == 4 && std::strcmp(argv[1], "--io-threads") == 0) {
        ioThreads = unsigned(std::strtoul(argv[2], nullptr, 10));
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: http-bench-server [--io-threads N] FOLDER\n");
        return 2;
    }
    Ref<PAVOHTTPServer> server = PAVOHTTPServer::alloc();
    server->init();
    server->setDocumentRoot(NSString::fromUTF8(argv[1]));
    pavo::net::HTTPServerSettings settings = server->core().settings();
    settings.ioThreads = ioThreads;
    server->core().setSettings(settings);
    server->setInterface("127.0.0.1"_ns);
    Ref<NSError> error;
    if (!server->start_(&error)) {
        std::fprintf(stderr, "%s\n", error ? error->description()->utf8().c_str() : "start failed");
        return 1;
    }
    std::printf("%u\n", unsigned(server->listeningPort()));
    std::fflush(stdout);
    // The main thread runs the main queue; stdin is read beside it.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            long threads = -1, rss = -1;
            std::ifstream status("/proc/self/status");
            for (std::string l; std::getline(status, l);) {
                if (l.rfind("Threads:", 0) == 0) threads = std::stol(l.substr(8));
                if (l.rfind("VmRSS:", 0) == 0) rss = std::stol(l.substr(6));
            }
            std::printf("%llu %ld %ld\n", static_cast<unsigned long long>(server->numberOfHTTPConnections()),
                        threads, rss);
            std::fflush(stdout);
        }
        dispatch_async(dispatch_get_main_queue(), [] { pavo::dispatch::RunLoop::main().stop(); });
    });
    pavo::dispatch::RunLoop::main().run();
    reader.join();
    server->stop();
    return 0;
}
