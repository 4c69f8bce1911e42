// The command line of pavo-player: `pavo-player run PACKAGE [options]`,
// `pavo-player serve [options]` (also what `pavo-player` alone does),
// `pavo-player open-url URL` and `pavo-player install-url-handler [SCHEME...]`.
#pragma once

#include <string>
#include <vector>

namespace pavo::player {

// Exit statuses: a clean close, a failed run, a command line that is wrong.
inline constexpr int kExitClean = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitUsage = 2;

enum class Command { run, serve, openUrl, installUrlHandler };

struct Options {
    Command command = Command::run;
    std::string package;                   // the project package folder to run
    bool headless = false;                 // no window even when a display is there
    std::string framesDir;                 // empty: no frames
    std::string screenshot;                // empty: none at exit
    std::string eventsFile;                // empty: no scripted input
    std::vector<std::string> deviceTraces; // --device-trace, in order
    std::string device = "phone";
    std::string dataDir; // empty: the default data folder
    bool dataDirGiven = false;
    // open-url: the URL; install-url-handler: schemes named besides the installed apps'.
    std::string url;
    std::vector<std::string> schemes;
    double timeout = 30; // seconds of clock time a headless run without events lasts at most
    // serve: the loopback port for the desktop tool, and how long to serve (0: until stopped).
    int port = 2345;
    double serveTimeout = 0;
    // serve: where the local-network channel takes resources; empty: the channel stays off.
    std::string localNetwork = "0.0.0.0";
    // MiB a script's machine may hold; 0: a quarter of the physical memory.
    double memoryLimitMiB = 0;
    bool timings = false; // run: print how long each phase took, on stderr at the end
};

struct ParsedCommandLine {
    // True when the program should stop at once with `exitCode`, printing
    // `output` (help) on stdout or `error` on stderr.
    bool done = false;
    int exitCode = kExitClean;
    std::string output;
    std::string error;
    Options options;
};

// `args` without the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string> &args);

std::string helpText();

// The default data folder: $XDG_DATA_HOME/pavo-player, else
// ~/.local/share/pavo-player; empty when neither variable is set.
std::string defaultDataDir();

} // namespace pavo::player
