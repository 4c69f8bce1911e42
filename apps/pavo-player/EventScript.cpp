/*
 * Turns the text of an event script into ScriptEvent records, with an error for each line it
 * cannot read. readEventScript loads a file under a size limit and hands its text to
 * parseEventScript, which goes line by line: split cuts the line into words, and parseLine chooses
 * a branch by the first word, passing verbs it has no branch for to parseLifeCycleLine. A problem
 * inside a line is thrown as a LineError and caught in the line loop, so one bad line does not
 * stop the lines after it.
 */
#include "EventScript.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

namespace pavo::player {

namespace {

// A script is typed by hand; anything this large is not one.
constexpr std::streamsize kMaxScriptBytes = 1 << 20;
// A wait past an hour of clock time is a mistake, not a test.
constexpr double kMaxWaitSeconds = 3600;

// Thrown by the helpers below and caught in parseEventScript, which adds the line number that the
// thrower does not know.
struct LineError {
    std::string message;
};

// Splits a line into words; a word starting with '"' runs to the closing
// quote, with escapes, and comes back without its quotes (quoted = true).
struct Word {
    std::string text;
    // Kept because the quotes are gone from the text: it lets a verb demand quoted text, and lets
    // "40" in quotes be a name where a bare 40 is a number.
    bool quoted = false;
};

std::vector<Word> split(const std::string &line) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < line.size()) {
        // A carriage return counts as a separator, so a file with CRLF line ends leaves no stray
        // character on its last word.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        Word w;
        // A quote opens quoted text only at the start of a word; inside a bare word it is an
        // ordinary character, so a"b stays one word.
        if (line[i] == '"') {
            w.quoted = true;
            i++;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    w.text += c;
                    continue;
                }
                // A backslash as the last character leaves closed false, so it is reported as a
                // missing closing quote.
                if (i >= line.size()) break;
                char e = line[i++];
                switch (e) {
                case 'n': w.text += '\n'; break;
                case 't': w.text += '\t'; break;
                case '"':
                case '\\': w.text += e; break;
                default: throw LineError{std::string("unknown escape \\") + e + " in text"};
                }
            }
            if (!closed) throw LineError{"text has no closing quote"};
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                w.text += line[i++];
        }
        words.push_back(std::move(w));
    }
    return words;
}

// Gives the value only when the whole bare word is a finite number. strtod stops at the first
// character it cannot use, so 12px leaves end at the p and is refused, and 1e999 overflows to
// infinity and is refused too.
std::optional<double> number(const Word &w) {
    // The empty check matters: strtod reads nothing from an empty string, returns 0 and leaves end
    // on the terminator, which would pass as a number.
    if (w.quoted || w.text.empty()) return std::nullopt;
    char *end = nullptr;
    double v = std::strtod(w.text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

double needNumber(const Word &w, const char *what) {
    auto v = number(w);
    if (!v) throw LineError{std::string(what) + " must be a number, not \"" + w.text + "\""};
    return *v;
}

// The count includes the verb itself, so drag with its four coordinates expects 5.
void expectCount(const std::vector<Word> &words, size_t count, const char *usage) {
    if (words.size() != count) throw LineError{std::string("expected: ") + usage};
}

// What the system tells the app; false when the verb is none of these.
bool parseLifeCycleLine(const std::vector<Word> &words, ScriptEvent &e) {
    using Kind = ScriptEvent::Kind;
    const std::string &verb = words[0].text;
    static const std::pair<const char *, Kind> plain[] = {{"resign", Kind::resign},
                                                          {"activate", Kind::activate},
                                                          {"background", Kind::background},
                                                          {"foreground", Kind::foreground},
                                                          {"memory-warning", Kind::memoryWarning}};
    for (const auto &[name, kind] : plain)
        if (verb == name) {
            // Once the name matches, a wrong word count throws instead of returning false;
            // otherwise "resign now" would be reported as an unknown event.
            e.kind = kind;
            expectCount(words, 1, name);
            return true;
        }
    // The caller turns this false into the unknown event error, and e is still untouched here.
    if (verb != "open-url") return false;
    e.kind = Kind::openUrl;
    if (words.size() != 2 || words[1].text.empty()) throw LineError{"expected: open-url URL"};
    e.target = words[1].text;
    return true;
}

// Needs at least one word. Sets the kind and the fields its verb uses, and the rest keep their
// defaults; the line number is filled in by parseEventScript. A throw part way discards the
// half-filled event.
ScriptEvent parseLine(const std::vector<Word> &words) {
    using Kind = ScriptEvent::Kind;
    ScriptEvent e;
    const std::string &verb = words[0].text;
    // Checked before any comparison, because a quoted "tap" has the same text as a bare one and
    // would match.
    if (words[0].quoted) throw LineError{"a line starts with an event name"};
    if (verb == "tap") {
        e.kind = Kind::tap;
        if (words.size() == 2) {
            // A single bare number is taken as a point missing its Y, not as a name. An object
            // really named 40 can be reached by quoting it, since number() refuses quoted words.
            if (number(words[1])) throw LineError{"expected: tap X Y, or tap NAME"};
            e.target = words[1].text;
        } else {
            expectCount(words, 3, "tap X Y, or tap NAME");
            e.from = {needNumber(words[1], "X"), needNumber(words[2], "Y")};
        }
    } else if (verb == "drag") {
        e.kind = Kind::drag;
        expectCount(words, 5, "drag X1 Y1 X2 Y2");
        e.from = {needNumber(words[1], "X1"), needNumber(words[2], "Y1")};
        e.to = {needNumber(words[3], "X2"), needNumber(words[4], "Y2")};
    } else if (verb == "press") {
        e.kind = Kind::press;
        expectCount(words, 4, "press X Y SECONDS");
        e.from = {needNumber(words[1], "X"), needNumber(words[2], "Y")};
        e.seconds = needNumber(words[3], "SECONDS");
        // needNumber has already refused NaN and infinity, so these two comparisons cover the
        // whole range; 0 and 3600 themselves are allowed.
        if (e.seconds < 0 || e.seconds > kMaxWaitSeconds)
            throw LineError{"SECONDS must be between 0 and 3600"};
    } else if (verb == "pinch" || verb == "twist") {
        const bool pinch = verb == "pinch";
        e.kind = pinch ? Kind::pinch : Kind::twist;
        expectCount(words, 5, pinch ? "pinch X Y D1 D2" : "twist X Y R DEGREES");
        e.from = {needNumber(words[1], "X"), needNumber(words[2], "Y")};
        e.first = needNumber(words[3], pinch ? "D1" : "R");
        e.second = needNumber(words[4], pinch ? "D2" : "DEGREES");
        // For twist only the radius is checked, as a negative DEGREES is a turn the other way. For
        // pinch both values are distances, and 0 is allowed.
        if (e.first < 0 || (pinch && e.second < 0))
            throw LineError{pinch ? "D1 and D2 must not be negative" : "R must not be negative"};
    } else if (verb == "text") {
        e.kind = Kind::text;
        // The quotes are required even for one word, but the text between them may be empty,
        // unlike the text of await.
        if (words.size() != 2 || !words[1].quoted) throw LineError{"expected: text \"...\""};
        e.text = words[1].text;
    } else if (verb == "return" || verb == "backspace") {
        e.kind = Kind::key;
        expectCount(words, 1, verb == "return" ? "return" : "backspace");
        e.key = verb == "return" ? ScriptEvent::KeyName::returnKey : ScriptEvent::KeyName::backspace;
    } else if (verb == "shake") {
        e.kind = Kind::shake;
        expectCount(words, 1, "shake");
    } else if (verb == "rotate") {
        e.kind = Kind::rotate;
        expectCount(words, 2, "rotate portrait, or rotate landscape");
        if (words[1].text != "portrait" && words[1].text != "landscape")
            throw LineError{"expected: rotate portrait, or rotate landscape"};
        e.landscape = words[1].text == "landscape";
    } else if (verb == "wait") {
        e.kind = Kind::wait;
        expectCount(words, 2, "wait SECONDS");
        e.seconds = needNumber(words[1], "SECONDS");
        if (e.seconds < 0 || e.seconds > kMaxWaitSeconds)
            throw LineError{"SECONDS must be between 0 and 3600"};
    } else if (verb == "await") {
        e.kind = Kind::await;
        if (words.size() != 3 || !words[1].quoted || words[1].text.empty())
            throw LineError{"expected: await \"TEXT\" SECONDS"};
        e.text = words[1].text;
        e.seconds = needNumber(words[2], "SECONDS");
        if (e.seconds < 0 || e.seconds > kMaxWaitSeconds)
            throw LineError{"SECONDS must be between 0 and 3600"};
    } else if (verb == "screenshot") {
        e.kind = Kind::screenshot;
        expectCount(words, 2, "screenshot FILE");
        e.text = words[1].text;
        if (e.text.empty()) throw LineError{"expected: screenshot FILE"};
    } else if (verb == "dump") {
        e.kind = Kind::dump;
        if (words.size() < 2) throw LineError{"expected: dump NAME..."};
        for (size_t i = 1; i < words.size(); i++)
            e.names.push_back(words[i].text);
    } else if (verb == "open") {
        e.kind = Kind::open;
        if (words.size() != 2 || words[1].text.empty()) throw LineError{"expected: open NAME"};
        e.target = words[1].text;
    } else if (verb == "close") {
        e.kind = Kind::close;
        expectCount(words, 1, "close");
    } else if (verb == "double-tap") {
        // Close gestures.
        e.kind = Kind::doubleTap;
        expectCount(words, 3, "double-tap X Y");
        e.from = {needNumber(words[1], "X"), needNumber(words[2], "Y")};
    } else if (verb == "swipe-right") {
        e.kind = Kind::swipeRight;
        if (words.size() != 1 && words.size() != 3)
            throw LineError{"expected: swipe-right, or swipe-right X Y"};
        // Without a point, from stays at its default and at stays false; at is what tells that
        // case from a point given as 0 0.
        if (words.size() == 3) {
            e.from = {needNumber(words[1], "X"), needNumber(words[2], "Y")};
            e.at = true;
        }
    } else if (verb == "quit") {
        e.kind = Kind::quit;
        expectCount(words, 1, "quit");
    } else if (verb == "device") {
        // Read by the device hub when it plays, which knows its own verbs.
        e.kind = Kind::device;
        if (words.size() < 2) throw LineError{"expected: device permission|status|sensor|sample|trace ..."};
        // Rebuilds the line without the verb, with one space between words however many were
        // typed: "device sensor NAME on" gives "sensor NAME on".
        for (size_t i = 1; i < words.size(); i++)
            e.text += (i > 1 ? " " : "") + words[i].text;
    } else if (!parseLifeCycleLine(words, e)) {
        throw LineError{"unknown event \"" + verb + "\""};
    }
    return e;
}

} // namespace

EventScript parseEventScript(const std::string &text) {
    EventScript script;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before anything can skip or fail, so blank and comment lines count and the
        // number matches what an editor shows.
        number++;
        try {
            std::vector<Word> words = split(line);
            // The empty test has to come first, since words[0] is read next. A bare word holds at
            // least one character, so text[0] exists.
            if (words.empty() || (!words[0].quoted && words[0].text[0] == '#')) continue;
            ScriptEvent e = parseLine(words);
            e.line = number;
            script.events.push_back(std::move(e));
        } catch (const LineError &error) {
            // The first problem ends the work on its line, so a line gives either one event or one
            // error, never both.
            script.errors.push_back({number, error.message});
        }
    }
    return script;
}

std::string describe(const std::string &path, const ScriptError &error) {
    if (error.line > 0) return path + ":" + std::to_string(error.line) + ": " + error.message;
    return path + ": " + error.message;
}

EventScript readEventScript(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return EventScript{{}, {{0, "cannot read the file"}}};
    // One byte more than the limit is asked for, so an oversized file shows itself without its
    // size being looked up: a file of exactly 1048576 bytes passes, and one that fills all 1048577
    // is refused.
    std::string text(kMaxScriptBytes + 1, '\0');
    in.read(text.data(), kMaxScriptBytes + 1);
    if (in.gcount() > kMaxScriptBytes) return EventScript{{}, {{0, "the file is larger than 1 MiB"}}};
    // Cuts off the zero bytes that a shorter file left unfilled; they would otherwise be parsed as
    // part of the last line.
    text.resize(size_t(in.gcount()));
    return parseEventScript(text);
}

} // namespace pavo::player
