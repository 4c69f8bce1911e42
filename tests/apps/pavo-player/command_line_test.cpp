/*
 * Checks how the player's argument list becomes either options to act on or a finished answer with
 * text and an exit code. Each test hands parseCommandLine a vector of words without the program's
 * name and looks at done first: when it is false the options count, when it is true the output or
 * the error does. Most tests touch only the parser and the values it returns. The last one also
 * changes the process environment, which the default data folder is worked out from, and puts it
 * back before it ends.
 */
#include "CommandLine.h"
#include "DeviceProfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace command_line_test {

using pavo::player::parseCommandLine;

TEST(CommandLine, HelpSaysAllOfItAndExitsCleanly) {
    // Help wins wherever it stands: the third list would be a complete run without its last word.
    // Only the first list names its type, and the braced lists after it convert to that.
    for (auto args : {std::vector<std::string>{"--help"}, {"-h"}, {"run", "x", "--help"}}) {
        auto r = parseCommandLine(args);
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.error.empty());
        for (const char *word : {"run PACKAGE", "--headless", "--events", "--frames", "--screenshot",
                                 "--timeout", "--device", "--data-dir", "--device-trace", "device permission",
                                 "tap NAME", "drag", "text", "rotate", "wait", "dump", "quit", "Exit status"})
            EXPECT_NE(r.output.find(word), std::string::npos) << word;
        // The names come from the profile table itself, so a profile added there must also appear
        // in the help text.
        for (const auto &p : pavo::player::deviceProfiles())
            EXPECT_NE(r.output.find(p.name), std::string::npos) << p.name;
    }
}

TEST(CommandLine, ReadsARun) {
    // Options follow the package in no special order. The repeated --device-trace adds to a list
    // in the order given, where the other options here hold one value.
    auto r = parseCommandLine(
        {"run",      "app.pavoproject", "--headless", "--events",       "ev.txt", "--frames",
         "f",        "--screenshot",    "s.png",      "--device",       "tablet", "--data-dir",
         "/tmp/d",   "--timeout",       "2.5",        "--memory-limit", "64",     "--device-trace",
         "walk.gpx", "--device-trace",  "motion.csv"});
    ASSERT_FALSE(r.done) << r.error;
    const auto &o = r.options;
    EXPECT_EQ(o.package, "app.pavoproject");
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.eventsFile, "ev.txt");
    EXPECT_EQ(o.framesDir, "f");
    EXPECT_EQ(o.screenshot, "s.png");
    EXPECT_EQ(o.device, "tablet");
    EXPECT_EQ(o.dataDir, "/tmp/d");
    EXPECT_DOUBLE_EQ(o.timeout, 2.5);
    EXPECT_DOUBLE_EQ(o.memoryLimitMiB, 64);
    EXPECT_EQ(o.deviceTraces, (std::vector<std::string>{"walk.gpx", "motion.csv"}));

    // The shortest valid run shows the defaults. It needs XDG_DATA_HOME or HOME in the
    // environment, since a run with no data folder to fall back on is refused.
    auto defaults = parseCommandLine({"run", "p"});
    ASSERT_FALSE(defaults.done);
    EXPECT_FALSE(defaults.options.headless);
    EXPECT_EQ(defaults.options.device, "phone");
    EXPECT_DOUBLE_EQ(defaults.options.timeout, 30);
    EXPECT_DOUBLE_EQ(defaults.options.memoryLimitMiB, 0);
    EXPECT_FALSE(defaults.options.dataDir.empty());
}

// Without a command the player serves, in a window unless --headless.
TEST(CommandLine, ServeTakesAPortATimeoutAndTheDataFolder) {
    // No words at all, the command by name, and an option standing first all mean serve.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"serve"}, {"--headless"}}) {
        auto r = parseCommandLine(args);
        ASSERT_FALSE(r.done) << r.error;
        EXPECT_EQ(r.options.command, pavo::player::Command::serve);
        EXPECT_EQ(r.options.port, 2345);
        // Serve keeps its time limit in serveTimeout, apart from the timeout of a run, whose
        // default is 30. Its default of 0 is a value that the option's own error message rules
        // out.
        EXPECT_DOUBLE_EQ(r.options.serveTimeout, 0);
        // The check for an empty list must come first, because args[0] does not exist in the first
        // case.
        EXPECT_EQ(r.options.headless, !args.empty() && args[0] == "--headless");
    }
    auto r = parseCommandLine({"serve", "--headless", "--port", "40123", "--timeout", "5", "--data-dir", "/d",
                               "--events", "e.txt", "--frames", "f", "--device", "tablet", "--memory-limit",
                               "512", "--device-trace", "t.nmea"});
    ASSERT_FALSE(r.done) << r.error;
    EXPECT_EQ(r.options.deviceTraces, (std::vector<std::string>{"t.nmea"}));
    EXPECT_EQ(r.options.eventsFile, "e.txt");
    EXPECT_EQ(r.options.framesDir, "f");
    EXPECT_EQ(r.options.device, "tablet");
    EXPECT_EQ(r.options.port, 40123);
    EXPECT_DOUBLE_EQ(r.options.serveTimeout, 5);
    EXPECT_EQ(r.options.dataDir, "/d");
    EXPECT_DOUBLE_EQ(r.options.memoryLimitMiB, 512);
    EXPECT_EQ(parseCommandLine({"run", "p"}).options.command, pavo::player::Command::run);
}

TEST(CommandLine, WrongCommandLinesExitWithUsage) {
    struct Case {
        // A part of the expected error, not the whole: the loop below searches for it, so the
        // wording around it may change.
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"serve", "p"}, "serve takes no package"},
        {{"serve", "--screenshot", "e"}, "unknown option '--screenshot' for serve"},
        {{"serve", "--device", "toaster"}, "unknown device profile 'toaster'"},
        {{"serve", "--port", "0"}, "--port takes a port number from 1 to 65535"},
        {{"--port", "70000"}, "--port takes a port number from 1 to 65535"},
        {{"serve", "--timeout", "-1"}, "--timeout takes a number of seconds above 0"},
        {{"play", "p"}, "unknown command 'play'"},
        {{"run"}, "run needs a PACKAGE"},
        {{"run", "a", "b"}, "more than one package given"},
        {{"run", "p", "--bogus"}, "unknown option '--bogus'"},
        {{"run", "p", "--events"}, "option '--events' needs a value"},
        {{"run", "p", "--device", "toaster"}, "unknown device profile 'toaster'"},
        {{"run", "p", "--timeout", "0"}, "--timeout takes a number of seconds above 0"},
        {{"run", "p", "--timeout", "soon"}, "--timeout takes a number of seconds above 0"},
        {{"open-url"}, "open-url needs a URL"},
        {{"open-url", "a://x", "b://y"}, "open-url takes one URL"},
        {{"open-url", "a://x", "--headless"}, "unknown option '--headless' for open-url"},
        {{"install-url-handler", "--data-dir"}, "option '--data-dir' needs a value"},
        {{"run", "p", "--memory-limit", "0.5"}, "--memory-limit takes a number of MiB from 1 to 1048576"},
        {{"serve", "--memory-limit", "lots"}, "--memory-limit takes a number of MiB from 1 to 1048576"},
    };
    // Every refusal must be done, carry the usage exit code and point to --help, whatever its
    // cause. The port cases lie on both sides of the range: 0 is just below 1, and 70000 is above
    // 65535.
    for (const Case &c : cases) {
        auto r = parseCommandLine(c.args);
        EXPECT_TRUE(r.done) << c.says;
        EXPECT_EQ(r.exitCode, pavo::player::kExitUsage) << c.says;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("--help"), std::string::npos);
    }
}

TEST(CommandLine, ReadsTheHandOffsToARunningPlayer) {
    auto open = parseCommandLine({"open-url", "pavo://back?code=1", "--data-dir", "/d"});
    ASSERT_FALSE(open.done) << open.error;
    EXPECT_EQ(open.options.command, pavo::player::Command::openUrl);
    EXPECT_EQ(open.options.url, "pavo://back?code=1");
    EXPECT_EQ(open.options.dataDir, "/d");
    // The words after this command are collected as schemes in their order, where open-url refuses
    // a second word.
    auto install = parseCommandLine({"install-url-handler", "one", "two"});
    ASSERT_FALSE(install.done) << install.error;
    EXPECT_EQ(install.options.command, pavo::player::Command::installUrlHandler);
    EXPECT_EQ(install.options.schemes, (std::vector<std::string>{"one", "two"}));
    // Tells a folder that was asked for from one filled in by default; no --data-dir was given
    // here.
    EXPECT_FALSE(install.options.dataDirGiven);
}

TEST(CommandLine, TheDataFolderDefaultsToTheUsersDataHome) {
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    // Copies are taken because setenv and unsetenv may invalidate the pointers getenv returned.
    // From here on the pointers serve only to tell whether a variable was set.
    std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(pavo::player::defaultDataDir(), "/data/home/pavo-player");
    // With XDG_DATA_HOME gone the folder is built from HOME, with .local/share in between. The
    // earlier check had HOME as the environment gave it, so it shows that XDG_DATA_HOME goes
    // first.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(pavo::player::defaultDataDir(), "/home/u/.local/share/pavo-player");
    unsetenv("HOME");
    EXPECT_EQ(pavo::player::defaultDataDir(), "");
    EXPECT_TRUE(parseCommandLine({"run", "p"}).done) << "no folder at all is a usage error";
    // Both variables are unset by now, so one that was missing at the start needs nothing. The
    // checks above are EXPECTs, which do not leave the test on failure, so these lines are still
    // reached.
    if (xdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    if (home) setenv("HOME", savedHome.c_str(), 1);
}

} // namespace command_line_test
