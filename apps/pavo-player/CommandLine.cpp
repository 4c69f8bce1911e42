/*
 * Turns the program's arguments into a ParsedCommandLine, which holds either the Options of one
 * command or a finished result with text to print and an exit status. parseCommandLine calls
 * parseArguments, which answers a request for help first and then chooses the parser by the first
 * argument; run is parsed in parseArguments itself. A mistake goes through usage and ends the
 * parsing there, so only the first one is reported. Each parser fills in the default data folder
 * after its loop, and parseCommandLine then makes that folder absolute for whichever command was
 * read.
 */
#include "CommandLine.h"

#include "DeviceProfiles.h"

#include "device/DeviceTraces.h"
#include "platform/device/DeviceHub.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pavo::player {

namespace {

// The formats are registered before the hub is asked for their names, as the list is read from
// what the hub knows at that moment. The separator goes in front of each name but the first, so
// "a" and "b" give "a, b".
std::string deviceTraceFormats() {
    pavo::device::registerTraceFormats();
    std::string names;
    for (const std::string &name : pavo::hub::deviceHub().formatNames())
        names += (names.empty() ? "" : ", ") + name;
    return names.empty() ? "none yet" : names;
}

// Builds the result for a wrong command line: done is set, so the caller stops with status 2 and
// prints the error. The options stay at their defaults and hold nothing of what was read before
// the mistake.
ParsedCommandLine usage(const std::string &message) {
    ParsedCommandLine r;
    r.done = true;
    r.exitCode = kExitUsage;
    r.error = "pavo-player: " + message + "\nTry 'pavo-player --help'.\n";
    return r;
}

// Accepts a whole string that reads as a finite number from 1 to 1048576 and writes *into only
// then. "1.5" passes; "512M" fails because strtod leaves end on the M. The lower bound keeps 0 out
// of reach of the option, since in Options a limit of 0 stands for a quarter of the physical
// memory.
bool readMiB(const std::string &v, double *into) {
    char *end = nullptr;
    double m = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !std::isfinite(m) || m < 1 || m > 1048576) return false;
    *into = m;
    return true;
}

// Accepts fractions, such as "0.5", up to 86400 seconds, which is one day. Zero is refused because
// serveTimeout uses 0 for serving until stopped. A failed read leaves *into as it was.
bool readSeconds(const std::string &v, double *into) {
    char *end = nullptr;
    double t = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !std::isfinite(t) || t <= 0 || t > 86400) return false;
    *into = t;
    return true;
}

// Expects the command word in args[0] and reads from index 1. An empty list is fine too: the loop
// does not run and the defaults stand.
ParsedCommandLine parseServe(const std::vector<std::string> &args) {
    ParsedCommandLine r;
    Options &o = r.options;
    o.command = Command::serve;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--headless") {
            o.headless = true;
            continue;
        }
        // Unknown words are turned away before a value is looked for, so everything below this
        // test can count on an option that takes one. A word of two or more characters starting
        // with '-' is reported as an option, anything else, a lone "-" included, as a package.
        if (a != "--port" && a != "--timeout" && a != "--data-dir" && a != "--events" && a != "--frames" &&
            a != "--device" && a != "--local-network" && a != "--memory-limit" && a != "--device-trace")
            return usage(a.size() > 1 && a[0] == '-' ? "unknown option '" + a + "' for serve"
                                                     : "serve takes no package");
        // An empty value counts as a missing one, because an empty string in Options means that
        // the setting was not given. A value may start with '-': "--events --headless" names a
        // file called "--headless".
        if (i + 1 >= args.size() || args[i + 1].empty()) return usage("option '" + a + "' needs a value");
        // Steps over the value, so the loop does not read it as the next option.
        const std::string &v = args[++i];
        // The flag is needed because dataDir gets a default further down, after which the string
        // alone no longer shows whether the user chose it.
        if (a == "--data-dir") o.dataDir = v, o.dataDirGiven = true;
        if (a == "--local-network") o.localNetwork = v == "off" ? std::string() : v;
        if (a == "--events") o.eventsFile = v;
        // Traces add up in the order given, while a repeated single-valued option keeps its last
        // value.
        if (a == "--device-trace") o.deviceTraces.push_back(v);
        if (a == "--frames") o.framesDir = v;
        // The profile is looked up here only to refuse an unknown name early; Options carries the
        // name, not the profile.
        if (a == "--device") {
            if (!deviceProfileNamed(v)) return usage("unknown device profile '" + v + "'");
            o.device = v;
        }
        // The reader runs only when the option matches, thanks to the short circuit. The value
        // goes to serveTimeout; the timeout field belongs to run and keeps its default here.
        if (a == "--timeout" && !readSeconds(v, &o.serveTimeout))
            return usage("--timeout takes a number of seconds above 0");
        if (a == "--memory-limit" && !readMiB(v, &o.memoryLimitMiB))
            return usage("--memory-limit takes a number of MiB from 1 to 1048576");
        if (a == "--port") {
            char *end = nullptr;
            // "80x" leaves end on the x and is refused, as is a word without digits, where end
            // stays at the start. A number too large for a long comes back as the largest or
            // smallest long, so the range test catches it, and only a value that fits an int
            // reaches the cast.
            long port = std::strtol(v.c_str(), &end, 10);
            if (*end || port < 1 || port > 65535) return usage("--port takes a port number from 1 to 65535");
            o.port = int(port);
        }
    }
    // The environment is consulted only without --data-dir, so a given folder works even when
    // neither variable is set.
    if (o.dataDir.empty()) o.dataDir = defaultDataDir();
    if (o.dataDir.empty()) return usage("no data folder: set --data-dir, XDG_DATA_HOME or HOME");
    return r;
}

// open-url URL, install-url-handler [SCHEME...]; both take --data-dir.
ParsedCommandLine parseHandOff(const std::vector<std::string> &args) {
    ParsedCommandLine r;
    Options &o = r.options;
    // The caller has checked that args[0] is one of the two commands, so whatever is not open-url
    // is install-url-handler. This also decides what a plain word means below: the one URL, or one
    // more scheme.
    const bool open = args[0] == "open-url";
    o.command = open ? Command::openUrl : Command::installUrlHandler;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--data-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return usage("option '--data-dir' needs a value");
            o.dataDir = args[++i];
            o.dataDirGiven = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option '" + a + "' for " + args[0]);
        } else if (open) {
            // A non-empty url means that one was already taken, so a second plain word is an error
            // instead of replacing the first.
            if (!o.url.empty()) return usage("open-url takes one URL");
            o.url = a;
        } else {
            o.schemes.push_back(a);
        }
    }
    // Only open-url needs an argument. install-url-handler may go without schemes, as those named
    // here come on top of the installed apps' own.
    if (open && o.url.empty()) return usage("open-url needs a URL");
    if (o.dataDir.empty()) o.dataDir = defaultDataDir();
    if (o.dataDir.empty()) return usage("no data folder: set --data-dir, XDG_DATA_HOME or HOME");
    return r;
}

} // namespace

// Put together at each call, so the device list and the trace formats follow the tables they are
// read from. Asking for the text therefore also registers the trace formats, through
// deviceTraceFormats.
std::string helpText() {
    std::string devices;
    // Pads each name to 14 columns so the summaries line up: "phone" has 5 characters and gets 9
    // spaces. A profile name must not be longer than 14, because the subtraction is unsigned and
    // would wrap to a huge count.
    for (const NamedProfile &p : deviceProfiles())
        devices +=
            "  " + std::string(p.name) + std::string(14 - std::string(p.name).size(), ' ') + p.summary + "\n";
    return "Usage: pavo-player run PACKAGE [options]\n"
           "       pavo-player serve [--headless] [--port N] [--timeout SECONDS] [--data-dir DIR]\n"
           "                         [--events FILE] [--frames DIR] [--device PROFILE]\n"
           "                         [--local-network ADDRESS|off] [--memory-limit MIB]\n"
           "                         [--device-trace FILE]...\n"
           "       pavo-player open-url URL [--data-dir DIR]\n"
           "       pavo-player install-url-handler [SCHEME...] [--data-dir DIR]\n"
           "\n"
           "Runs the project package PACKAGE (a .pavoproject folder): opens its first\n"
           "window in a window on screen when a display is there, else headless, and\n"
           "ends when the app closes.\n"
           "\n"
           "serve (also pavo-player without a command) waits for projects from the\n"
           "desktop tool on 127.0.0.1 port N (default 2345), installs each one in the\n"
           "data folder and prints the installed apps each time they change; it runs\n"
           "until stopped (SIGINT, SIGTERM) or, with --timeout, for that many seconds.\n"
           "It also advertises itself on the local network (DNS-SD, \"_pavo-player._tcp\")\n"
           "and takes projects sent there on ADDRESS (default 0.0.0.0); 'off' keeps to\n"
           "the loopback channel, as does a machine without an avahi daemon.\n"
           "The apps list shows in a window when a display is there (Escape closes a\n"
           "running app), else headless; --events and --frames work as for run, on the\n"
           "real clock, with 'open NAME' to run an installed app and 'close' to close it.\n"
           "\n"
           "open-url hands URL to the player running on the data folder (run or serve)\n"
           "as another program's open-URL request: the running app's OpenUrl closure\n"
           "answers it, and a sign-in waiting for its redirect takes it. It fails when\n"
           "no player runs there. install-url-handler writes a desktop entry that runs\n"
           "open-url for the URL schemes the installed apps' sign-ins come back on (and\n"
           "each SCHEME named), and makes it their default handler with xdg-mime.\n"
           "Sign-in pages open with the command in $PAVO_BROWSER (one program, given the\n"
           "URL), else xdg-open.\n"
           "\n"
           "Options of run:\n"
           "  --headless          no window, even when a display is there; the run uses\n"
           "                      its own clock, which it moves on instead of waiting\n"
           "  --events FILE       scripted input (format below); the run ends at 'quit',\n"
           "                      or once the script is used up and the app has settled\n"
           "  --frames DIR        a numbered PNG (frame-00001.png, ...) each time the\n"
           "                      screen changes\n"
           "  --screenshot FILE   a PNG of the screen at exit\n"
           "  --timeout SECONDS   headless without --events: end after this much clock\n"
           "                      time (default 30); in every run, a script that holds\n"
           "                      the player this long (real time) is stopped\n"
           "  --memory-limit MIB  what a script may hold before its run is ended with a\n"
           "                      runtime error (default a quarter of physical memory)\n"
           "  --device-trace FILE what the simulated device senses, timed from the app's\n"
           "                      start (serve: from the start of serving); may be given\n"
           "                      more than once; formats: " +
           deviceTraceFormats() +
           "\n"
           "  --device PROFILE    the device to stand for (default phone):\n" +
           devices +
           "  --timings           at the end, how long each phase of the run took (the\n"
           "                      loading of libraries, construction, launch, opening the\n"
           "                      project, the run, the exit screenshot), on stderr\n" +
           "  --data-dir DIR      the data folder (default $XDG_DATA_HOME/pavo-player, else\n"
           "                      ~/.local/share/pavo-player); made when missing\n"
           "  -h, --help          this text\n"
           "\n"
           "Event script: one event per line, '#' starts a comment line; points are\n"
           "window points, NAME is the name of a project object whose view is shown.\n"
           "  tap X Y             touch down and up at a point\n"
           "  tap NAME            touch down and up in the middle of the named view\n"
           "  drag X1 Y1 X2 Y2    touch down, move and up\n"
           "  press X Y SECONDS   touch down, hold that long, and up\n"
           "  pinch X Y D1 D2     two fingers about a point, from D1 to D2 apart\n"
           "  twist X Y R DEG     two fingers R either side of a point, turned DEG\n"
           "  text \"...\"          type text (escapes \\\" \\\\ \\n \\t)\n"
           "  return, backspace   press a key\n"
           "  shake               shake the device\n"
           "  rotate portrait     turn the device (or: rotate landscape)\n"
           "  wait SECONDS        let time pass\n"
           "  await \"TEXT\" SECONDS  wait (real time, at most SECONDS) for a log line holding TEXT\n"
           "  screenshot FILE     write the screen as a PNG\n"
           "  dump NAME...        print each named view's text as NAME: text\n"
           "  close               close the app the way the close gesture does\n"
           "  double-tap X Y      two quick taps at a point\n"
           "  swipe-right [X Y]   a quick drag 120 points to the right (default: from\n"
           "                      the middle of the window's left third)\n"
           "  open NAME           serve only: run the installed app NAME from the list\n"
           "  quit                close the app and end the run\n"
           "  resign, activate    the player loses or regains the focus\n"
           "  background          the player is minimised (resigning first)\n"
           "  foreground          the player is restored (and becomes active)\n"
           "  memory-warning      the system runs short of memory\n"
           "  open-url URL        another program asks the player to open URL\n"
           "  device permission SERVICE ANSWER   what the user answers when the app\n"
           "                      asks (allow, deny, or the service's own choice)\n"
           "  device status SERVICE STATUS|none  the permission changes now\n"
           "  device sensor NAME on|off          the device has the sensor or not\n"
           "  device sample CHANNEL KEY=VALUE... the device senses this now\n"
           "  device trace FILE   a device trace, timed from now\n"
           "\n"
           "Closing an app: the close gesture chosen in the settings (closeAppGesture:\n"
           "1 pinch in, 2 double tap, 3 right swipe, 4 long press, 5 shake, the\n"
           "default) closes the running app, from an event script (pinch X Y D1 D2\n"
           "with D2 < D1, double-tap, swipe-right, press X Y 0.5 or longer, shake) or\n"
           "in a window: ctrl+wheel down or F4 pinches in about the pointer, a double\n"
           "click, a quick drag to the right (either button), holding a button down,\n"
           "F5 shakes; Escape closes whatever the setting. A script that holds the\n"
           "player (an endless loop) is stopped with a runtime error when the gesture\n"
           "comes, at --timeout, or on SIGINT or SIGTERM, which close the app (its\n"
           "\"WillTerminate\" runs when its script is not stuck) and end the player.\n"
           "\n"
           "Script log lines go to stdout, errors with their call stack to stderr.\n"
           "Exit status: 0 when the app ran and closed cleanly, 1 when the run failed\n"
           "(the reason is on stderr), 2 for a wrong command line or an event script\n"
           "with lines that cannot be read (each reported as FILE:LINE: reason).\n";
}

// A variable that is set but empty counts as unset. With XDG_DATA_HOME=/x the result is
// /x/pavo-player whatever HOME holds. The folder is only named here, not looked for or made, and
// callers must handle the empty result.
std::string defaultDataDir() {
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/pavo-player";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/pavo-player";
    return {};
}

namespace {
ParsedCommandLine parseArguments(const std::vector<std::string> &args) {
    // Help wins over everything else, wherever it stands: an unknown command followed by --help
    // still prints the text, and so does --help in the place of an option's value. The exit status
    // stays kExitClean.
    for (const std::string &a : args)
        if (a == "-h" || a == "--help") {
            ParsedCommandLine r;
            r.done = true;
            r.output = helpText();
            return r;
        }
    // The empty test has to come first, since the lines below read args[0].
    if (args.empty() || args[0] == "serve") return parseServe(args);
    // Options without a command are serve's.
    if (args[0].size() > 1 && args[0][0] == '-') {
        // parseServe skips index 0, so the command word is put in front; without it the first
        // option would be lost. "--port 99" is parsed as "serve --port 99".
        std::vector<std::string> withCommand{"serve"};
        withCommand.insert(withCommand.end(), args.begin(), args.end());
        return parseServe(withCommand);
    }
    if (args[0] == "open-url" || args[0] == "install-url-handler") return parseHandOff(args);
    if (args[0] != "run") return usage("unknown command '" + args[0] + "'");

    // From here on the command is run, which is already the default of Options::command and so is
    // not set.
    ParsedCommandLine r;
    Options &o = r.options;
    bool havePackage = false;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        // Captures i by reference, so a successful read also moves the loop past the value. On
        // failure neither i nor the target changes.
        auto value = [&](std::string &into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--timings") {
            o.timings = true;
        } else if (a == "--events" || a == "--frames" || a == "--screenshot" || a == "--device" ||
                   a == "--data-dir" || a == "--timeout" || a == "--memory-limit" || a == "--device-trace") {
            std::string v;
            if (!value(v)) return usage("option '" + a + "' needs a value");
            if (a == "--events") o.eventsFile = v;
            if (a == "--device-trace") o.deviceTraces.push_back(v);
            if (a == "--frames") o.framesDir = v;
            if (a == "--screenshot") o.screenshot = v;
            if (a == "--data-dir") o.dataDir = v, o.dataDirGiven = true;
            if (a == "--local-network") o.localNetwork = v == "off" ? std::string() : v;
            if (a == "--device") {
                if (!deviceProfileNamed(v)) return usage("unknown device profile '" + v + "'");
                o.device = v;
            }
            // For run the number goes to timeout, which starts at 30, and not to serveTimeout.
            if (a == "--timeout" && !readSeconds(v, &o.timeout))
                return usage("--timeout takes a number of seconds above 0");
            if (a == "--memory-limit" && !readMiB(v, &o.memoryLimitMiB))
                return usage("--memory-limit takes a number of MiB from 1 to 1048576");
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option '" + a + "'");
        } else if (!havePackage) {
            // Options may stand before or after the package, as the first plain word is taken
            // wherever it comes.
            o.package = a;
            havePackage = true;
        } else {
            return usage("more than one package given");
        }
    }
    if (!havePackage) return usage("run needs a PACKAGE");
    if (o.dataDir.empty()) o.dataDir = defaultDataDir();
    if (o.dataDir.empty()) return usage("no data folder: set --data-dir, XDG_DATA_HOME or HOME");
    return r;
}
} // namespace

// The folder is treated here, after parsing, so that the same rule holds for every command and for
// the default folder as well as a given one. Finished results, help and errors, pass through
// untouched.
ParsedCommandLine parseCommandLine(const std::vector<std::string> &args) {
    ParsedCommandLine r = parseArguments(args);
    // Made absolute once: file URLs are absolute, and the folder rules compare them with it.
    if (!r.done && !r.options.dataDir.empty()) {
        // With an error_code the call reports a failure instead of throwing, and the path then
        // stays as the user wrote it.
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(r.options.dataDir, ec);
        // Normalising works on the text alone and does not follow symbolic links: from /home/u,
        // "x/../data/" becomes /home/u/data/.
        if (!ec) r.options.dataDir = absolute.lexically_normal().string();
        // lexically_normal keeps a trailing slash, which would make the same folder compare as
        // different, so /home/u/data/ ends as /home/u/data. The size test leaves the root "/"
        // whole.
        if (r.options.dataDir.size() > 1 && r.options.dataDir.back() == '/') r.options.dataDir.pop_back();
    }
    return r;
}

} // namespace pavo::player
