// pavo-player: runs a project package in a window or headless, or serves the
// desktop tool: receives projects and keeps them installed.
#include "CommandLine.h"
#include "ServeLoop.h"
#include "Session.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    using namespace pavo::player;
    std::vector<std::string> args(argv + 1, argv + argc);
    ParsedCommandLine cl = parseCommandLine(args);
    if (cl.done) {
        std::fputs(cl.output.c_str(), stdout);
        std::fputs(cl.error.c_str(), stderr);
        return cl.exitCode;
    }
    try {
        return cl.options.command == Command::serve ? runServe(cl.options) : runSession(cl.options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pavo-player: the run stopped on an exception: %s\n", e.what());
        return kExitRunFailed;
    }
}
