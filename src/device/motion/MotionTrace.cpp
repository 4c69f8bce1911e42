/*
 * Turns CSV text of sensor samples into hub::Sample records and offers that as a hub::TraceFormat:
 * one function recognises a file by its first line, another parses the whole text. The parser
 * takes one line at a time through splitRow, treats the first non-blank line as the header, and
 * checks later rows against that header and the table in sensorColumns(). Samples gather in a
 * local vector that reaches the caller only after the last line has passed, so a failed parse
 * leaves the output as it was. The first error ends the parse.
 */
#include "device/motion/MotionTrace.h"

#include "platform/dispatch/clock.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <utility>

// Named rather than anonymous: the family's files share one unity build.
namespace motion_trace_ops {

// Which value columns each sensor reads; the text columns are read as words.
const std::map<std::string, std::vector<std::string>> &sensorColumns() {
    // Built on the first call and shared afterwards, so iterators from separate calls belong to
    // the same map and may be compared.
    static const std::map<std::string, std::vector<std::string>> columns = {
        {"accelerometer", {"x", "y", "z"}},
        {"gyroscope", {"x", "y", "z"}},
        {"magnetometer", {"x", "y", "z"}},
        {"deviceMotion",
         {"roll", "pitch", "yaw", "rotationRateX", "rotationRateY", "rotationRateZ", "gravityX", "gravityY",
          "gravityZ", "userAccelerationX", "userAccelerationY", "userAccelerationZ", "magneticFieldX",
          "magneticFieldY", "magneticFieldZ", "accuracy"}},
        {"altimeter", {"relativeAltitude", "pressure"}},
        {"pedometer", {"numberOfSteps", "distance", "floorsAscended", "floorsDescended"}},
        {"activity", {"activity", "confidence"}},
    };
    return columns;
}

// The names come out in the map's sorted order, starting with "accelerometer, activity,
// altimeter".
std::string sensorList() {
    std::string out;
    for (auto &[name, columns] : sensorColumns())
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return std::string(s.substr(a, b - a));
}

// One CSV record; false on a quote left open.
bool splitRow(std::string_view line, std::vector<std::string> &cells) {
    cells.clear();
    std::string cell;
    // wasQuoted outlives the closing quote, so that blanks inside a quoted cell survive while a
    // plain cell is trimmed.
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // A doubled quote stands for one: "a""b" in quotes reads as a"b. The extra step of i
            // keeps the second quote from closing the cell.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && trim(cell).empty()) {
            // Only blanks may stand before an opening quote, and they are dropped. A quote after
            // other text, as in 5", is kept as an ordinary character.
            quoted = wasQuoted = true;
            cell.clear();
        } else if (c == ',') {
            cells.push_back(wasQuoted ? cell : trim(cell));
            cell.clear();
            wasQuoted = false;
        } else {
            cell += c;
        }
    }
    if (quoted) return false;
    // The last cell has no comma after it, so it is added here; a line ending in a comma thus gets
    // an empty last cell.
    cells.push_back(wasQuoted ? cell : trim(cell));
    return true;
}

bool readNumber(const std::string &text, double &out) {
    // Without this test strtod would stop at the terminator of an empty text and its 0 would pass
    // as a number.
    if (text.empty()) return false;
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "1.5g" fails. The finite test turns away "nan", "inf" and
    // overflows such as "1e999".
    return *end == '\0' && std::isfinite(out);
}

bool validActivity(const std::string &text) {
    static const std::set<std::string> kinds = {"stationary", "walking", "running",
                                                "automotive", "cycling", "unknown"};
    std::istringstream in(text);
    std::string word;
    while (std::getline(in, word, '+'))
        if (!kinds.count(word)) return false;
    // getline gives no empty word after a final "+", so "walking+" needs its own test; "+walking"
    // already fails on its empty first word. The empty test also guards back().
    return !text.empty() && text.back() != '+';
}

bool validConfidence(const std::string &text) {
    return text == "low" || text == "medium" || text == "high" || text == "0" || text == "1" || text == "2";
}

std::string lower(std::string s) {
    // The character goes through unsigned char because tolower is undefined for negative values,
    // which bytes above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string_view firstLine(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

} // namespace motion_trace_ops

namespace pavo::device {

// Looks at the first two cells only; unknown or repeated value columns are left for
// parseMotionTrace, which can name them in its message.
bool isMotionTrace(std::string_view head) {
    std::vector<std::string> cells;
    if (!motion_trace_ops::splitRow(motion_trace_ops::firstLine(head), cells) || cells.size() < 2)
        return false;
    return motion_trace_ops::lower(cells[0]) == "time" && motion_trace_ops::lower(cells[1]) == "sensor";
}

bool parseMotionTrace(std::string_view text, std::vector<hub::Sample> &out, std::string &error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The union of all sensors' columns serves the header check; whether a column fits the row's
    // own sensor is tested row by row.
    std::set<std::string> known;
    for (auto &[name, columns] : motion_trace_ops::sensorColumns())
        known.insert(columns.begin(), columns.end());

    std::vector<std::string> header, cells;
    std::vector<hub::Sample> samples;
    size_t lineNumber = 0, start = 0;
    auto fail = [&](const std::string &why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    hub::LoadStopCheck stop;
    // A final newline leaves start equal to the size, which gives one more empty line that is
    // skipped. Without a final newline, start ends one past the size and the loop stops.
    while (start <= text.size()) {
        if (stop()) {
            error = hub::loadStopped();
            return false;
        }
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // Lines are cut before quotes are read, so a quoted cell cannot run over a line break.
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        // Counted before blank lines are skipped, so messages give the line as an editor shows it.
        ++lineNumber;
        if (motion_trace_ops::trim(line).empty()) continue;
        if (!motion_trace_ops::splitRow(line, cells)) return fail("a quoted cell is not closed");
        if (header.empty()) {
            if (cells.size() < 2 || motion_trace_ops::lower(cells[0]) != "time" ||
                motion_trace_ops::lower(cells[1]) != "sensor")
                return fail("the header row must begin with the columns time,sensor");
            std::set<std::string> seen;
            for (size_t i = 2; i < cells.size(); ++i) {
                if (!known.count(cells[i])) return fail("unknown column \"" + cells[i] + "\"");
                // A repeated column would let the later cell overwrite the earlier one in the
                // sample, so it is refused.
                if (!seen.insert(cells[i]).second)
                    return fail("the column \"" + cells[i] + "\" appears twice");
            }
            // The header holds at least two cells from here on, which is why header.empty() can
            // mean that no header has been read yet.
            header = cells;
            continue;
        }
        // Equal sizes make header[i] valid for each cell index below.
        if (cells.size() != header.size())
            return fail("expected " + std::to_string(header.size()) + " cells, found " +
                        std::to_string(cells.size()));
        double seconds;
        if (!motion_trace_ops::readNumber(cells[0], seconds) || seconds < 0)
            return fail("the time \"" + cells[0] + "\" is not a number of seconds from the start");
        if (seconds > hub::kMaxTraceSeconds)
            return fail("the time " + cells[0] + " is more than " +
                        std::to_string(int64_t(hub::kMaxTraceSeconds)) + " seconds from the start");
        if (samples.size() == hub::kMaxTraceSamples) return fail(hub::tooManySamples());
        auto sensor = motion_trace_ops::sensorColumns().find(cells[1]);
        if (sensor == motion_trace_ops::sensorColumns().end())
            return fail("unknown sensor \"" + cells[1] + "\" (known: " + motion_trace_ops::sensorList() +
                        ")");
        const std::vector<std::string> &mine = sensor->second;
        hub::Sample sample;
        sample.channel = sensor->first;
        sample.at = dispatch::fromSeconds(seconds);
        for (size_t i = 2; i < cells.size(); ++i) {
            const std::string &column = header[i], &cell = cells[i];
            // An empty cell leaves no entry in the sample. This lets one file mix sensors: a
            // gyroscope row passes with an empty pressure cell but fails with 101.3 in it.
            if (cell.empty()) continue;
            if (std::find(mine.begin(), mine.end(), column) == mine.end())
                return fail("the column \"" + column + "\" is not a value of the " + sensor->first);
            if (column == "activity") {
                if (!motion_trace_ops::validActivity(cell)) return fail("unknown activity \"" + cell + "\"");
                sample.texts[column] = cell;
                continue;
            }
            if (column == "confidence") {
                if (!motion_trace_ops::validConfidence(cell))
                    return fail("the confidence must be low, medium, high or 0 to 2, not \"" + cell + "\"");
                sample.texts[column] = cell;
                double n;
                // A confidence of "1" is stored both as text and as the number 1; "high" is stored
                // as text only.
                if (motion_trace_ops::readNumber(cell, n)) sample.numbers[column] = n;
                continue;
            }
            double n;
            if (!motion_trace_ops::readNumber(cell, n))
                return fail("\"" + column + "\" must be a number, not \"" + cell + "\"");
            sample.numbers[column] = n;
        }
        samples.push_back(std::move(sample));
    }
    if (header.empty()) {
        lineNumber = 1;
        return fail("the header row must begin with the columns time,sensor");
    }
    out = std::move(samples);
    return true;
}

hub::TraceFormat motionTraceFormat() {
    hub::TraceFormat format;
    format.name = "motion CSV";
    // The first argument is ignored: the content alone decides.
    format.accepts = [](std::string_view, std::string_view head) { return isMotionTrace(head); };
    format.parse = [](std::string_view text, std::vector<hub::Sample> &out, std::string &error) {
        return parseMotionTrace(text, out, error);
    };
    return format;
}

} // namespace pavo::device
