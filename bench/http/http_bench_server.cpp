// Serves a folder with the scriptable HTTP server on 127.0.0.1 for
// bench/http/compare: prints the port, then answers each line on stdin with
// the server's connection count, and stops at end of input.
#include "net/PAVOHTTPServer.h"
#include "platform/dispatch/dispatch.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: http-bench-server FOLDER\n");
        return 2;
    }
    Ref<PAVOHTTPServer> server = PAVOHTTPServer::alloc();
    server->init();
    server->setDocumentRoot(NSString::fromUTF8(argv[1]));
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
            std::printf("%llu\n", static_cast<unsigned long long>(server->numberOfHTTPConnections()));
            std::fflush(stdout);
        }
        dispatch_async(dispatch_get_main_queue(), [] { pavo::dispatch::RunLoop::main().stop(); });
    });
    pavo::dispatch::RunLoop::main().run();
    reader.join();
    server->stop();
    return 0;
}
