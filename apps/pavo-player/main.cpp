// pavo-player: runs a project package in a window or headless, or serves the
// desktop tool: receives projects and keeps them installed; hands URLs to a
// running player and registers it as the desktop's handler of app schemes.
#include "CommandLine.h"
#include "OpenUrlSocket.h"
#include "ServeLoop.h"
#include "Session.h"
#include "Timings.h"
#include "UrlHandler.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    using namespace pavo::player;
    endPhase("static construction");
    std::vector<std::string> args(argv + 1, argv + argc);
    ParsedCommandLine cl = parseCommandLine(args);
    if (cl.done) {
        std::fputs(cl.output.c_str(), stdout);
        std::fputs(cl.error.c_str(), stderr);
        return cl.exitCode;
    }
    if (cl.options.command == Command::openUrl) {
        bool taken = false;
        std::string error;
        if (sendOpenURL(cl.options.dataDir, cl.options.url, &taken, &error) != 0) {
            std::fprintf(stderr, "pavo-player: %s\n", error.c_str());
            return kExitRunFailed;
        }
        std::puts(taken ? "The running app took the URL." : "The player got the URL; no app took it.");
        return kExitClean;
    }
    try {
        if (cl.options.command == Command::installUrlHandler) {
            std::string report, error;
            const int status = installURLHandler(cl.options.dataDir, cl.options.schemes,
                                                 cl.options.dataDirGiven ? cl.options.dataDir : std::string(),
                                                 &report, &error);
            std::fputs(report.c_str(), stdout);
            if (status != 0) std::fprintf(stderr, "pavo-player: %s\n", error.c_str());
            return status;
        }
        return cl.options.command == Command::serve ? runServe(cl.options) : runSession(cl.options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pavo-player: the run stopped on an exception: %s\n", e.what());
        return kExitRunFailed;
    }
}
