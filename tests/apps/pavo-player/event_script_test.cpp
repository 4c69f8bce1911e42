#include "EventScript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace event_script_test {

using pavo::player::EventScript;
using pavo::player::ScriptEvent;
using Kind = ScriptEvent::Kind;

TEST(EventScript, ReadsEveryEventKind) {
    const EventScript s = pavo::player::parseEventScript("# a comment\n"
                                                         "\n"
                                                         "tap 10 20.5\n"
                                                         "  tap   GoButton  \n"
                                                         "drag 1 2 3 4\n"
                                                         "text \"say \\\"hi\\\"\\n\\\\ \\tok\"\n"
                                                         "return\n"
                                                         "backspace\r\n"
                                                         "shake\n"
                                                         "rotate landscape\n"
                                                         "rotate portrait\n"
                                                         "wait 0.25\n"
                                                         "screenshot out/shot.png\n"
                                                         "dump Label Field\n"
                                                         "await \"web: DidFinish\" 30\n"
                                                         "quit\n");
    // The streamed message is evaluated only when the check fails, so errors[0] exists whenever it
    // is read.
    ASSERT_TRUE(s.errors.empty()) << s.errors[0].message;
    // Must be an ASSERT: it ends the test before the lines below index up to e[13].
    ASSERT_EQ(s.events.size(), 14u);
    const auto &e = s.events;
    EXPECT_EQ(e[0].kind, Kind::tap);
    EXPECT_EQ(e[0].line, 3);
    EXPECT_EQ(e[0].from, CGPointMake(10, 20.5));
    EXPECT_TRUE(e[0].target.empty());
    // A tap with one word goes to a named target and one with two numbers goes to a point. The
    // extra spaces before, between and after the words are dropped.
    EXPECT_EQ(e[1].target, "GoButton");
    EXPECT_EQ(e[2].kind, Kind::drag);
    EXPECT_EQ(e[2].from, CGPointMake(1, 2));
    EXPECT_EQ(e[2].to, CGPointMake(3, 4));
    EXPECT_EQ(e[3].text, "say \"hi\"\n\\ \tok");
    EXPECT_EQ(e[4].key, ScriptEvent::KeyName::returnKey);
    // This line ends in \r\n, so a carriage return must not become part of the word.
    EXPECT_EQ(e[5].key, ScriptEvent::KeyName::backspace);
    EXPECT_EQ(e[6].kind, Kind::shake);
    EXPECT_TRUE(e[7].landscape);
    EXPECT_FALSE(e[8].landscape);
    EXPECT_DOUBLE_EQ(e[9].seconds, 0.25);
    EXPECT_EQ(e[10].text, "out/shot.png");
    EXPECT_EQ(e[11].names, (std::vector<std::string>{"Label", "Field"}));
    EXPECT_EQ(e[12].kind, Kind::await);
    EXPECT_EQ(e[12].text, "web: DidFinish");
    EXPECT_DOUBLE_EQ(e[12].seconds, 30);
    EXPECT_EQ(e[13].kind, Kind::quit);
    EXPECT_EQ(e[13].line, 16);
}

TEST(EventScript, ReadsWhatTheSystemTellsTheApp) {
    const EventScript s = pavo::player::parseEventScript(
        "resign\nactivate\nbackground\nforeground\nmemory-warning\nopen-url pavo://x?a=1&b=2\n");
    ASSERT_TRUE(s.errors.empty()) << s.errors[0].message;
    std::vector<Kind> kinds;
    for (const ScriptEvent &e : s.events)
        kinds.push_back(e.kind);
    // Comparing the whole vector checks the count and the order of the events as well as their
    // kinds.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::resign, Kind::activate, Kind::background, Kind::foreground,
                                        Kind::memoryWarning, Kind::openUrl}));
    // The URL needs no quotes: its ?, = and & come through unchanged.
    EXPECT_EQ(s.events[5].target, "pavo://x?a=1&b=2");
}

TEST(EventScript, DeviceLinesKeepTheirWordsForTheDeviceHub) {
    const EventScript s = pavo::player::parseEventScript("device  sample heading \"trueHeading=3\"\n");
    ASSERT_TRUE(s.errors.empty()) << s.errors[0].message;
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].kind, Kind::device);
    // The words after "device" are split, unquoted and joined again with single spaces, so the
    // double space and the quotes are gone.
    EXPECT_EQ(s.events[0].text, "sample heading trueHeading=3");
}

TEST(EventScript, BadLinesAreReportedWithTheirNumbers) {
    // Each bad line gives one error naming its line; good lines around it still count.
    struct Case {
        const char *line;
        // Compared with the error as a whole string, so any change of wording in the parser has to
        // be made here too.
        const char *message;
    } cases[] = {
        {"tapp 1 2", "unknown event \"tapp\""},
        {"tap 1", "expected: tap X Y, or tap NAME"},
        {"tap 1 y", "Y must be a number, not \"y\""},
        {"tap 1 2 3", "expected: tap X Y, or tap NAME"},
        {"tap nan 2", "X must be a number, not \"nan\""},
        {"drag 1 2 3", "expected: drag X1 Y1 X2 Y2"},
        {"press 1 2", "expected: press X Y SECONDS"},
        {"press 1 2 -1", "SECONDS must be between 0 and 3600"},
        {"pinch 1 2 3", "expected: pinch X Y D1 D2"},
        {"pinch 1 2 3 -4", "D1 and D2 must not be negative"},
        {"twist 1 2 -3 4", "R must not be negative"},
        {"text hello", "expected: text \"...\""},
        {"text \"open", "text has no closing quote"},
        {"text \"a\\qb\"", "unknown escape \\q in text"},
        {"return now", "expected: return"},
        {"rotate sideways", "expected: rotate portrait, or rotate landscape"},
        {"wait", "expected: wait SECONDS"},
        {"wait -1", "SECONDS must be between 0 and 3600"},
        {"wait 1e9", "SECONDS must be between 0 and 3600"},
        {"screenshot", "expected: screenshot FILE"},
        {"await DidFinish 5", "expected: await \"TEXT\" SECONDS"},
        {"await \"\" 5", "expected: await \"TEXT\" SECONDS"},
        {"await \"x\"", "expected: await \"TEXT\" SECONDS"},
        {"await \"x\" 4000", "SECONDS must be between 0 and 3600"},
        {"dump", "expected: dump NAME..."},
        {"quit now", "expected: quit"},
        {"double-tap 1", "expected: double-tap X Y"},
        {"double-tap a 2", "X must be a number, not \"a\""},
        {"swipe-right 1", "expected: swipe-right, or swipe-right X Y"},
        {"\"tap\" 1 2", "a line starts with an event name"},
        {"device", "expected: device permission|status|sensor|sample|trace ..."},
    };
    for (const Case &c : cases) {
        const EventScript s = pavo::player::parseEventScript(std::string("shake\n") + c.line + "\nquit\n");
        ASSERT_EQ(s.errors.size(), 1u) << c.line;
        EXPECT_EQ(s.errors[0].line, 2) << c.line;
        EXPECT_EQ(s.errors[0].message, c.message) << c.line;
        EXPECT_EQ(s.events.size(), 2u) << c.line;
    }
    EXPECT_EQ(pavo::player::describe("ev.txt", {4, "unknown event \"x\""}), "ev.txt:4: unknown event \"x\"");
    EXPECT_EQ(pavo::player::describe("ev.txt", {0, "cannot read the file"}), "ev.txt: cannot read the file");
}

TEST(EventScript, FilesThatCannotBeReadAreOneError) {
    const EventScript missing = pavo::player::readEventScript("/nonexistent/events.txt");
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0].line, 0);

    // Each row below is 1023 '#' characters and a newline, 1024 bytes, and 1100 rows make
    // 1,126,400 bytes, just over the limit of 1,048,576. All rows are comments, so the size is the
    // only thing to report.
    auto path = std::filesystem::temp_directory_path() / "pavo_event_script_test_big.txt";
    {
        // The inner block closes the stream, which flushes it, before the file is read back.
        std::ofstream out(path);
        std::string line(1023, '#');
        for (int i = 0; i < 1100; i++)
            out << line << '\n';
    }
    const EventScript big = pavo::player::readEventScript(path.string());
    // Removed before the checks, since a failing ASSERT returns at once and would leave the file
    // behind.
    std::filesystem::remove(path);
    ASSERT_EQ(big.errors.size(), 1u);
    EXPECT_EQ(big.errors[0].message, "the file is larger than 1 MiB");
}

} // namespace event_script_test
