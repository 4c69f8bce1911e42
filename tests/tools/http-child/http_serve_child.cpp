// Serves a folder with the scriptable HTTP server on 127.0.0.1 for the net
// tests that must run the server in a process of its own: prints the port,
// then answers each line on stdin with "CONNECTIONS ACCEPT-FAILURES SHED
// OPENED"; the line "limit N" first sets the descriptor limit to N more than
// are open, the line "probe N" first opens N files at once (OPENED says how
// many it could) and closes them. Stops at end of input.
//
// The limit comes after the test has warmed the server up: under the
// sanitizers each first check of an object's dynamic type needs a pipe,
// which a process out of descriptors cannot make.
//
//     http_serve_child FOLDER
#include "net/PAVOHTTPServer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSFileManager.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: http_serve_child FOLDER\n");
        return 2;
    }
    // The server's body files go to a data folder beside the served one, in the test's scratch folder.
    NSFileManager::setDataFolderPath((std::filesystem::path(argv[1]).parent_path() / "child-data").string());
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
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.rfind("limit ", 0) == 0) {
                std::error_code ec;
                auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd", ec),
                                          std::filesystem::directory_iterator());
                rlimit limit{};
                getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = rlim_t(open) + std::strtoul(line.c_str() + 6, nullptr, 10);
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::perror("setrlimit");
            }
            std::vector<int> probe;
            if (line.rfind("probe ", 0) == 0) {
                for (unsigned long n = std::strtoul(line.c_str() + 6, nullptr, 10); probe.size() < n;) {
                    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    if (fd < 0) break;
                    probe.push_back(fd);
                }
            }
            std::printf("%llu %llu %llu %zu\n",
                        static_cast<unsigned long long>(server->numberOfHTTPConnections()),
                        static_cast<unsigned long long>(server->core().acceptFailures()),
                        static_cast<unsigned long long>(server->core().shedConnections()), probe.size());
            for (int fd : probe)
                ::close(fd);
            std::fflush(stdout);
        }
        dispatch_async(dispatch_get_main_queue(), [] { pavo::dispatch::RunLoop::main().stop(); });
    });
    pavo::dispatch::RunLoop::main().run();
    reader.join();
    server->stop();
    return 0;
}
