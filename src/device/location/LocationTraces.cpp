/*
 * Reads recorded positions from two kinds of text, NMEA sentences and GPX, into samples on the
 * "location" and "heading" channels, and registers both readers with the hub. NMEA goes line by
 * line into a reader that merges sentences sharing a time into one fix and writes it when the time
 * changes, so a last flush must follow the final line. GPX is streamed into a list of points
 * first, and a second pass gives them offsets and fills in missing speeds and courses. Both
 * parsers collect into a local vector and append to the caller's only on success.
 */
#include "device/location/LocationTraces.h"

#include "platform/foundation/XMLShape.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::device {

namespace {

using hub::Nanos;
using hub::Sample;

// A knot is 1852 metres an hour, so 10 knots come to about 5.14 m/s.
constexpr double kKnotsToMetresPerSecond = 1852.0 / 3600.0;
// Receivers give dilution of precision, not metres; a user equivalent range
// error of about 5 m turns one into the other, as phones report it.
constexpr double kRangeErrorMetres = 5.0;

std::string lineError(size_t line, const std::string &why) {
    return "line " + std::to_string(line) + ": " + why;
}

// The whole field must be a number: "12.5x" fails because the conversion has to stop exactly at
// the end. std::from_chars takes no leading plus, so that is dropped first, and it does accept
// "inf" and "nan", which the finite test turns away.
std::optional<double> number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A sample's offset; beyond about thirty years a trace's clock means nothing.
Nanos seconds(double s) {
    // The clamp has to come before the cast, because converting a double too large for the
    // target's count is undefined. Negative offsets become 0.
    s = std::clamp(s, 0.0, 1e9);
    return std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(s));
}

// ---- NMEA ----

int hexDigit(char c) {
    // Both letter cases are accepted, and -1 lets sentence() test the characters before it
    // combines them into a byte.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::vector<std::string_view> splitFields(std::string_view body) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // The loop runs one step past the end so that the last field is pushed too: "GPGLL,," gives
    // three fields, two of them empty. Even an empty body gives one empty field, which is why
    // sentence() may read f[0] unchecked. The views point into the body and live only as long as
    // its text.
    for (size_t i = 0; i <= body.size(); ++i)
        if (i == body.size() || body[i] == ',') {
            out.push_back(body.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// ddmm.mmmm (or dddmm.mmmm) and a hemisphere letter.
bool angle(std::string_view value, std::string_view hemisphere, bool latitude, double &out) {
    std::optional<double> raw = number(value);
    if (!raw || *raw < 0) return false;
    double degrees = std::floor(*raw / 100);
    double minutes = *raw - degrees * 100;
    // Minutes of 60 or more mean the text is not in this form: "4875.0" would be 48 degrees and 75
    // minutes.
    if (minutes >= 60) return false;
    // "4807.038" splits into 48 degrees and 7.038 minutes, which makes 48.1173.
    out = degrees + minutes / 60;
    if (hemisphere == (latitude ? "S" : "W"))
        out = -out;
    else if (hemisphere != (latitude ? "N" : "E"))
        return false;
    // The range can only be tested once the minutes are in: "9030.0" passes every step above and
    // is 90.5 degrees, too far for a latitude.
    return std::fabs(out) <= (latitude ? 90 : 180);
}

// hhmmss(.ss) as seconds of the day.
std::optional<double> timeOfDay(std::string_view value) {
    // The length is tested on the text because the number loses leading zeros: "12345" would
    // otherwise pass as 01:23:45.
    if (value.size() < 6) return std::nullopt;
    std::optional<double> raw = number(value);
    if (!raw || *raw < 0) return std::nullopt;
    // "123519.5" gives 12 hours, 35 minutes and 19.5 seconds, so the result is 45319.5. Seconds
    // may go up to just under 61, which leaves room for a leap second.
    double h = std::floor(*raw / 10000), m = std::floor((*raw - h * 10000) / 100),
           s = *raw - h * 10000 - m * 100;
    if (h > 23 || m > 59 || s >= 61) return std::nullopt;
    return h * 3600 + m * 60 + s;
}

// ddmmyy as seconds since 1970 at midnight UTC.
std::optional<double> dayStart(std::string_view value) {
    // std::stoi throws on text that is not a number and accepts signs and blanks, so all six
    // characters must be digits before it is called.
    if (value.size() != 6 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int d = std::stoi(std::string(value.substr(0, 2))), mo = std::stoi(std::string(value.substr(2, 2))),
        y = std::stoi(std::string(value.substr(4, 2)));
    if (d < 1 || d > 31 || mo < 1 || mo > 12) return std::nullopt;
    // Years 80 to 99 fall in the 1900s and 00 to 79 in the 2000s: "230394" is 23 March 1994.
    y += y < 80 ? 2000 : 1900;
    using namespace std::chrono;
    year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
    // The test of the day against 31 lets 31 February through; the calendar check catches it.
    if (!ymd.ok()) return std::nullopt;
    return double(sys_days(ymd).time_since_epoch().count()) * 86400.0;
}

// One position being gathered from the sentences that share its time.
struct Fix {
    // -1 means no fix is open. timeOfDay() never returns a negative value, so the first timed
    // sentence always differs from it and opens a fix.
    double timeOfDay = -1;
    // The line of the sentence that opened the fix, since flush() reports its errors only after
    // later lines have been read.
    size_t line = 0;
    std::optional<double> date;
    std::map<std::string, double> numbers;
};

class NMEAReader {
  public:
    // The vector is held by reference and must outlive the reader. Once a call returns false the
    // open fix may be half filled, so the caller has to stop there.
    explicit NMEAReader(std::vector<Sample> &out) : out_(out) {}

    bool sentence(std::string_view text, size_t line, std::string &error) {
        size_t star = text.rfind('*');
        // The text must not be empty here; parseNMEA() skips blank lines before calling.
        if (text.front() != '$' && text.front() != '!') {
            error = lineError(line, "not an NMEA sentence (it must start with \"$\")");
            return false;
        }
        if (star == std::string_view::npos) {
            error = lineError(line, "the sentence has no checksum");
            return false;
        }
        // The first character is known to be "$" or "!", so the star is at position 1 or later and
        // star - 1 cannot wrap around.
        std::string_view body = text.substr(1, star - 1), sum = text.substr(star + 1);
        if (sum.size() != 2 || hexDigit(sum[0]) < 0 || hexDigit(sum[1]) < 0) {
            error =
                lineError(line, "the checksum \"" + std::string(sum) + "\" is not two hexadecimal digits");
            return false;
        }
        unsigned computed = 0;
        // The checksum is the exclusive or of the characters between the opening sign and the
        // star, neither of them included.
        for (char c : body)
            computed ^= static_cast<unsigned char>(c);
        unsigned given = unsigned(hexDigit(sum[0]) * 16 + hexDigit(sum[1]));
        if (computed != given) {
            char why[96];
            std::snprintf(why, sizeof why, "checksum %02X does not match the sentence (its checksum is %02X)",
                          given, computed);
            error = lineError(line, why);
            return false;
        }
        std::vector<std::string_view> f = splitFields(body);
        // The checksum has matched by now, so a name too short to hold a type is passed over like
        // an unknown sentence instead of failing the log.
        if (f[0].size() < 3) return true;
        // Only the last three letters choose the handler, so "GPGGA" and "GNGGA" are read alike
        // whatever the talker.
        std::string_view type = f[0].substr(f[0].size() - 3);
        if (type == "GGA") return gga(f, line, error);
        if (type == "RMC") return rmc(f, line, error);
        if (type == "GLL") return gll(f, line, error);
        if (type == "HDT" || type == "HDG") return headingSentence(type, f, line, error);
        return true; // satellites, DOP and the rest say nothing a location needs
    }

    bool finish(std::string &error) { return flush(error); }

  private:
    // `at` is the index of the latitude value, followed by its hemisphere, the longitude and its
    // hemisphere. The caller must have checked the field count. Neither value is stored until both
    // have been read.
    bool position(const std::vector<std::string_view> &f, size_t at, size_t line, std::string &error) {
        double lat = 0, lon = 0;
        if (!angle(f[at], f[at + 1], true, lat)) {
            error =
                lineError(line, "bad latitude \"" + std::string(f[at]) + "," + std::string(f[at + 1]) + "\"");
            return false;
        }
        if (!angle(f[at + 2], f[at + 3], false, lon)) {
            error = lineError(line, "bad longitude \"" + std::string(f[at + 2]) + "," +
                                        std::string(f[at + 3]) + "\"");
            return false;
        }
        fix_.numbers["latitude"] = lat;
        fix_.numbers["longitude"] = lon;
        return true;
    }

    // Makes the open fix the one for this time. An equal time leaves it open, so an RMC adds speed
    // to what a GGA of the same second gave; a different time writes the old fix out first. The
    // times compare as numbers, so "123519" and "123519.00" match.
    bool at(std::string_view timeField, size_t line, std::string &error) {
        std::optional<double> t = timeOfDay(timeField);
        if (!t) {
            error = lineError(line, "bad time \"" + std::string(timeField) + "\"");
            return false;
        }
        if (*t != fix_.timeOfDay) {
            if (!flush(error)) return false;
            fix_ = Fix{};
            fix_.timeOfDay = *t;
            fix_.line = line;
        }
        return true;
    }

    // n counts the type in f[0], while the message counts only the data after it: a GGA of 8
    // pieces against n = 10 reports "7 fields, not 9".
    bool fieldCount(const std::vector<std::string_view> &f, size_t n, size_t line, std::string &error) {
        if (f.size() >= n) return true;
        error = lineError(line, std::string(f[0]) + " has " + std::to_string(f.size() - 1) + " fields, not " +
                                    std::to_string(n - 1));
        return false;
    }

    bool gga(const std::vector<std::string_view> &f, size_t line, std::string &error) {
        if (!fieldCount(f, 10, line, error)) return false;
        // Returning before at() leaves the open fix as it is, so a sentence without a fix neither
        // starts a new one nor closes the last.
        if (f[6].empty() || f[6] == "0") return true; // no fix
        if (!at(f[1], line, error) || !position(f, 2, line, error)) return false;
        // An empty field gives no number and leaves the key out. A dilution of 0.9 becomes 4.5 m.
        if (std::optional<double> hdop = number(f[8])) fix_.numbers["accuracy"] = *hdop * kRangeErrorMetres;
        if (std::optional<double> alt = number(f[9])) {
            fix_.numbers["altitude"] = *alt;
            // Vertical accuracy is taken as one and a half times the horizontal; with no dilution
            // given, it is 7.5 m.
            double h = fix_.numbers.count("accuracy") ? fix_.numbers["accuracy"] : kRangeErrorMetres;
            fix_.numbers["verticalAccuracy"] = h * 1.5;
        }
        return true;
    }

    bool rmc(const std::vector<std::string_view> &f, size_t line, std::string &error) {
        if (!fieldCount(f, 10, line, error)) return false;
        if (f[2] != "A") return true; // the receiver says the fix is void
        if (!at(f[1], line, error) || !position(f, 3, line, error)) return false;
        if (std::optional<double> knots = number(f[7]))
            fix_.numbers["speed"] = *knots * kKnotsToMetresPerSecond;
        // The remainder turns a course of 360 into 0.
        if (std::optional<double> course = number(f[8])) fix_.numbers["course"] = std::fmod(*course, 360.0);
        // A missing date is allowed, and flush() then goes by the time of day; a date that is
        // present but cannot be read is an error.
        if (!f[9].empty()) {
            fix_.date = dayStart(f[9]);
            if (!fix_.date) {
                error = lineError(line, "bad date \"" + std::string(f[9]) + "\"");
                return false;
            }
        }
        return true;
    }

    bool gll(const std::vector<std::string_view> &f, size_t line, std::string &error) {
        if (!fieldCount(f, 7, line, error)) return false;
        if (f[6] != "A") return true;
        // at() has to run before position(), because it may replace fix_ with an empty one and
        // would wipe a position already stored.
        return at(f[5], line, error) && position(f, 1, line, error);
    }

    bool headingSentence(std::string_view type, const std::vector<std::string_view> &f, size_t line,
                         std::string &error) {
        // The field count is tested here instead of through fieldCount(), so a sentence with no
        // fields is reported as a bad heading with an empty value.
        std::optional<double> value = f.size() > 1 ? number(f[1]) : std::nullopt;
        if (!value || *value < 0 || *value > 360) {
            error = lineError(line, "bad heading \"" + std::string(f.size() > 1 ? f[1] : "") + "\"");
            return false;
        }
        Sample s;
        s.channel = "heading";
        // No accuracy is read from the sentence, so each heading gets the same fixed one.
        s.numbers["headingAccuracy"] = 5;
        if (type == "HDT") {
            s.numbers["trueHeading"] = *value;
            // HDT gives the true heading alone, with no variation to work back from, so the same
            // value serves as the magnetic one.
            s.numbers["magneticHeading"] = *value;
        } else {
            double variation = 0;
            if (f.size() > 5)
                if (std::optional<double> v = number(f[4])) variation = f[5] == "W" ? -*v : *v;
            s.numbers["magneticHeading"] = *value;
            // West variation counts as negative: a magnetic heading of 10 with 15 W gives 10 - 15
            // + 360 = 355. Adding 360 before the remainder keeps small sums from coming out
            // negative.
            s.numbers["trueHeading"] = std::fmod(*value + variation + 360.0, 360.0);
        }
        // A heading has no time of its own: it belongs to the fix around it.
        if (out_.size() + pendingHeadings_.size() >= hub::kMaxTraceSamples) {
            error = lineError(line, hub::tooManySamples());
            return false;
        }
        pendingHeadings_.push_back(std::move(s));
        return true;
    }

    // Writes the open fix if it has a position, then the waiting headings with that fix's offset.
    // A heading is therefore tied to the fix read before it, or to offset 0 if none has been
    // written. On failure nothing is written and the state stays as it was at the error.
    bool flush(std::string &error) {
        if (fix_.timeOfDay >= 0 && fix_.numbers.count("latitude")) {
            // Times count from the first fix by the time of day (a log may
            // give its date only in later sentences): a later date moves on
            // by its days, and without one a time more than half a day
            // earlier than the last is the next day.
            // Dates span at most a century, so the days stay small; they
            // are counted in 64 bits and the seconds in doubles all the same.
            if (fix_.date && date_ && *fix_.date > *date_)
                days_ += std::llround((*fix_.date - *date_) / 86400);
            else if (lastTime_ && fix_.timeOfDay + double(days_) * 86400 < *lastTime_ - 43200)
                ++days_;
            // Stored only after the comparison above, which needs the date of the earlier fix. A
            // fix without a date leaves the last known one in place.
            if (fix_.date) date_ = fix_.date;
            // Suppose the last fix was at 23:59:50, or 86390, and an undated one follows at
            // 00:00:05. As 5 is less than 86390 - 43200, days_ has gone up to 1 and this gives
            // 86405, fifteen seconds later.
            double absolute = fix_.timeOfDay + double(days_) * 86400;
            // What is left here is a step back of half a day or less, or one that a later date did
            // not make up for. Equal times pass.
            if (lastTime_ && absolute < *lastTime_) {
                error = lineError(fix_.line, "the time runs backwards");
                return false;
            }
            if (firstTime_ && absolute - *firstTime_ > hub::kMaxTraceSeconds) {
                error = lineError(fix_.line, "the fix comes more than " +
                                                 std::to_string(int64_t(hub::kMaxTraceSeconds)) +
                                                 " seconds after the first");
                return false;
            }
            // Waiting headings count towards the limit, because they are written right after this
            // fix.
            if (out_.size() + pendingHeadings_.size() >= hub::kMaxTraceSamples) {
                error = lineError(fix_.line, hub::tooManySamples());
                return false;
            }
            // Set only after the checks have passed, so the fix that becomes the zero of the trace
            // is one that is written.
            if (!firstTime_) firstTime_ = absolute;
            lastTime_ = absolute;
            Sample s;
            s.channel = "location";
            s.at = seconds(std::max(0.0, absolute - *firstTime_));
            s.numbers = fix_.numbers;
            // Seconds since 1970, present only once some sentence has given a date; fixes written
            // before that carry just their offset.
            if (date_) s.numbers["time"] = *date_ + fix_.timeOfDay;
            lastAt_ = s.at;
            out_.push_back(std::move(s));
        }
        for (Sample &h : pendingHeadings_) {
            h.at = lastAt_;
            out_.push_back(std::move(h));
        }
        pendingHeadings_.clear();
        // With the latitude gone, a second flush() before the next fix finds nothing to write, so
        // no fix comes out twice.
        fix_.numbers.clear();
        return true;
    }

    std::vector<Sample> &out_;
    Fix fix_;
    // date_ is the midnight of the last dated fix, in seconds since 1970. The other two count from
    // midnight of the log's first day, with days_ added, and must not be mixed with it.
    std::optional<double> date_, firstTime_, lastTime_;
    int64_t days_ = 0;
    Nanos lastAt_{0};
    std::vector<Sample> pendingHeadings_;
};

// ---- GPX ----

// A GPX is read as it streams by, through the parser's callbacks: no
// document is built, so what a file costs beyond its points is the
// parser's window on it, however its bytes are spent.
constexpr size_t kGPXChunkBytes = size_t(1) << 20;
// A number or a time is a few dozen characters; longer texts are cut
// before they are kept or quoted back.
constexpr size_t kMaxGPXValueBytes = 256;

std::string trimmed(const std::string &text) {
    // If a character other than white space is found from the front, one is found from the back as
    // well, so only the first search needs testing.
    size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

bool isPoint(std::string_view name) {
    return name == "trkpt" || name == "rtept" || name == "wpt";
}

bool isPointValue(std::string_view name) {
    return name == "ele" || name == "time" || name == "course" || name == "speed" || name == "hdop" ||
           name == "vdop";
}

// An ISO 8601 date and time (GPX writes UTC, "Z" or an offset), as seconds since 1970.
std::optional<double> isoTime(const std::string &text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, used = 0;
    // %n is not counted among the five conversions and is reached only if the colon after the
    // minutes matched. For "2024-05-01T10:20" sscanf still returns 5 but `used` stays 0, which
    // rejects a time without seconds.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%n", &y, &mo, &d, &h, &mi, &used) != 5 || used == 0)
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(size_t(used));
    size_t secondsEnd = 0;
    while (secondsEnd < rest.size() &&
           (std::isdigit(static_cast<unsigned char>(rest[secondsEnd])) || rest[secondsEnd] == '.'))
        ++secondsEnd;
    // Seconds are read apart from the rest because they may have a fraction. Only digits and dots
    // get this far, so a sign cannot slip in, and an empty run gives no number.
    std::optional<double> s = number(rest.substr(0, secondsEnd));
    if (!s || *s >= 61) return std::nullopt;
    rest.remove_prefix(secondsEnd);
    double offset = 0;
    // A time with no zone is taken as UTC. Handling the empty case here also makes rest[0] valid
    // in the next test.
    if (rest == "Z" || rest.empty()) {
    } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && rest[3] == ':') {
        std::optional<double> oh = number(rest.substr(1, 2)), om = number(rest.substr(4, 2));
        if (!oh || !om) return std::nullopt;
        // The offset is how far local time is ahead, so it is subtracted at the end: 12:00 at
        // "+02:00" is 7200 s less, 10:00 UTC.
        offset = (*oh * 3600 + *om * 60) * (rest[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    using namespace std::chrono;
    year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
    if (!ymd.ok() || h > 23 || mi > 59) return std::nullopt;
    return double(sys_days(ymd).time_since_epoch().count()) * 86400.0 + h * 3600 + mi * 60 + *s - offset;
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

// The haversine formula on a sphere of the Earth's mean radius; one degree of latitude comes to
// about 111195 m. It stays accurate for the short steps between neighbouring track points.
double distanceMetres(double lat1, double lon1, double lat2, double lon2) {
    double dLat = radians(lat2 - lat1), dLon = radians(lon2 - lon1);
    double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
               std::cos(radians(lat1)) * std::cos(radians(lat2)) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 6371008.8 * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

double bearingDegrees(double lat1, double lon1, double lat2, double lon2) {
    double y = std::sin(radians(lon2 - lon1)) * std::cos(radians(lat2));
    double x = std::cos(radians(lat1)) * std::sin(radians(lat2)) -
               std::sin(radians(lat1)) * std::cos(radians(lat2)) * std::cos(radians(lon2 - lon1));
    // atan2 gives -180 to 180; the shift turns due west from -90 into 270, and the remainder
    // brings 360 and above back into range.
    return std::fmod(std::atan2(y, x) * 180 / std::numbers::pi + 360, 360);
}

struct Point {
    size_t line = 0;
    std::map<std::string, double> numbers;
    // Kept apart from the numbers because parseGPX() compares times between points before it
    // writes them; a point may have none.
    std::optional<double> time;
};

// What the callbacks gather: the points so far, the one open and the value
// of it being read, or the first error.
class GPXReader {
  public:
    explicit GPXReader(std::vector<Point> &points) : points_(points) {}

    // Serves for one call only, as neither the error nor the root flag is reset. On failure the
    // points read so far stay in the caller's vector.
    bool read(std::string_view text, std::string &error) {
        xmlSAXHandler sax{};
        // This mark makes libxml2 use the namespace-aware element callbacks and the structured
        // error callback set below; without it they would not be called.
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = [](void *self, const xmlChar *name, const xmlChar *, const xmlChar *,
                                int namespaces, const xmlChar **, int attributes, int,
                                const xmlChar **values) {
            static_cast<GPXReader *>(self)->start(reinterpret_cast<const char *>(name), namespaces,
                                                  attributes, values);
        };
        sax.endElementNs = [](void *self, const xmlChar *, const xmlChar *, const xmlChar *) {
            static_cast<GPXReader *>(self)->end();
        };
        sax.characters = [](void *self, const xmlChar *chars, int length) {
            static_cast<GPXReader *>(self)->characters(reinterpret_cast<const char *>(chars), length);
        };
        // Blank text and CDATA sections take the same path as plain text, so a value reads the
        // same however it is written.
        sax.ignorableWhitespace = sax.characters;
        sax.cdataBlock = sax.characters;
        // A trace is data only: with no document type there are no entities
        // to expand and no attribute defaults to multiply an element by.
        sax.internalSubset = [](void *self, const xmlChar *, const xmlChar *, const xmlChar *) {
            static_cast<GPXReader *>(self)->fail("a trace has no document type declaration");
        };
        sax.serror = [](void *self, xmlErrorPtr e) { static_cast<GPXReader *>(self)->parserError(e); };
        // The first few bytes let the parser work out the encoding as it is created; the loop
        // carries on after them.
        const int head = int(std::min<size_t>(text.size(), 4));
        ctxt_ = xmlCreatePushParserCtxt(&sax, this, text.data(), head, "trace.gpx");
        if (!ctxt_) {
            error = "the parser cannot start";
            return false;
        }
        // No network, no entity expansion, no lifting of the parser's own limits.
        xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        for (size_t at = size_t(head); error_.empty();) {
            // A stop (the player's SIGTERM) is heard between chunks.
            if (hub::loadStopRequested()) {
                error_ = hub::loadStopped();
                break;
            }
            // The callbacks run inside xmlParseChunk, so an error they set is seen by the loop
            // condition before another chunk is cut. The last chunk is flagged, which makes the
            // parser report elements left open.
            const size_t n = std::min(kGPXChunkBytes, text.size() - at);
            const bool last = at + n == text.size();
            xmlParseChunk(ctxt_, text.data() + at, int(n), last ? 1 : 0);
            at += n;
            if (last) break;
        }
        xmlFreeParserCtxt(ctxt_);
        ctxt_ = nullptr;
        if (error_.empty() && !sawRoot_) error_ = lineError(1, "the root element is not gpx");
        if (!error_.empty()) {
            error = error_;
            return false;
        }
        return true;
    }

  private:
    // Works only while read() holds a context, that is, from within the callbacks.
    size_t line() const { return size_t(std::max(xmlSAX2GetLineNumber(ctxt_), 1)); }

    // Only the first error is kept, so nothing raised while the parser winds down can replace it.
    // With `at` as 0 the current line is named; endValue() passes the line where the value opened
    // instead.
    void fail(const std::string &why, size_t at = 0) {
        if (!error_.empty()) return;
        error_ = lineError(at ? at : line(), why);
        xmlStopParser(ctxt_);
    }

    void parserError(xmlErrorPtr e) {
        // Warnings do not end the reading; errors and fatal errors do.
        if (!error_.empty() || !e || e->level < XML_ERR_ERROR) return;
        std::string why = e->message ? e->message : "not well-formed XML";
        // libxml2 ends its messages with a newline, which would break up the one-line error.
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        error_ = lineError(size_t(std::max(e->line, 0)), why);
        xmlStopParser(ctxt_);
    }

    std::string attribute(int count, const xmlChar **values, const char *name) const {
        for (int i = 0; i < count; ++i) {
            // libxml2 passes each attribute as five pointers: local name, prefix, namespace, and
            // the start and end of the value. The value has no terminating null, so its length
            // comes from the last two. A missing attribute gives an empty string, which number()
            // then refuses.
            const xmlChar **a = values + 5 * i;
            if (xmlStrcmp(a[0], reinterpret_cast<const xmlChar *>(name)) != 0) continue;
            std::string text(reinterpret_cast<const char *>(a[3]), size_t(a[4] - a[3]));
            return text;
        }
        return {};
    }

    void start(std::string_view name, int namespaces, int attributes, const xmlChar **values) {
        if (!error_.empty()) return;
        // The root is at depth 1, which leaves 0 free to mean "none open" in pointDepth_ and
        // valueDepth_.
        ++depth_;
        // The shape was checked before parsing; this holds whatever reaches here.
        if (size_t(namespaces) + size_t(attributes) > foundation::kMaxXMLAttributes)
            return fail("an element has more than " + std::to_string(foundation::kMaxXMLAttributes) +
                        " attributes");
        if (depth_ > foundation::kMaxXMLDepth)
            return fail("elements are nested more than " + std::to_string(foundation::kMaxXMLDepth) +
                        " deep");
        if (!sawRoot_) {
            sawRoot_ = true;
            if (name != "gpx") fail("the root element is not gpx");
            return;
        }
        if (pointDepth_) {
            // Only direct children of the point are read. With a trkpt at depth 4 its "speed" at
            // depth 5 counts, while one inside an extensions element, at depth 6, is ignored. A
            // point inside a point is ignored too.
            if (depth_ == pointDepth_ + 1 && isPointValue(name)) {
                valueDepth_ = depth_;
                valueName_ = name;
                valueLine_ = line();
                value_.clear();
            }
            return;
        }
        if (!isPoint(name)) return;
        if (points_.size() >= hub::kMaxTraceSamples) return fail(hub::tooManySamples());
        Point p;
        p.line = line();
        std::string latText = attribute(attributes, values, "lat"),
                    lonText = attribute(attributes, values, "lon");
        std::optional<double> lat = number(latText), lon = number(lonText);
        if (!lat || std::fabs(*lat) > 90) return fail("bad or missing lat \"" + quoted(latText) + "\"");
        if (!lon || std::fabs(*lon) > 180) return fail("bad or missing lon \"" + quoted(lonText) + "\"");
        p.numbers["latitude"] = *lat;
        p.numbers["longitude"] = *lon;
        // Stored as soon as it opens, so that endValue() can fill it in through back(). No other
        // point can be added until this one closes, since start() returns early while pointDepth_
        // is set.
        points_.push_back(std::move(p));
        pointDepth_ = depth_;
    }

    void characters(const char *chars, int length) {
        if (!valueDepth_ || value_.size() > kMaxGPXValueBytes) return;
        // The parser may deliver one text in several pieces, so they are joined. One byte more
        // than the limit is kept, 257 in all, so that endValue() can tell a cut text from one of
        // exactly 256.
        value_.append(chars, std::min(size_t(length), kMaxGPXValueBytes + 1 - value_.size()));
    }

    void end() {
        if (!error_.empty()) return;
        // The comparisons need the depth of the element that is closing, so depth_ goes down last.
        if (valueDepth_ && depth_ == valueDepth_) {
            valueDepth_ = 0;
            endValue();
        } else if (pointDepth_ && depth_ == pointDepth_) {
            pointDepth_ = 0;
        }
        if (depth_) --depth_;
    }

    void endValue() {
        Point &p = points_.back();
        const std::string text = trimmed(value_);
        // Past the cut it is no number or time, whatever its start says.
        if (value_.size() > kMaxGPXValueBytes)
            return fail("bad " + valueName_ + " \"" + quoted(text) + "\"", valueLine_);
        if (valueName_ == "time") {
            p.time = isoTime(text);
            if (!p.time) fail("bad time \"" + quoted(text) + "\"", valueLine_);
            return;
        }
        std::optional<double> value = number(text);
        if (!value) return fail("bad " + valueName_ + " \"" + quoted(text) + "\"", valueLine_);
        // Dilutions become metres, so an hdop of 2 gives an accuracy of 10. Speed and course keep
        // their own names. If an element is repeated within a point, the last one wins.
        if (valueName_ == "ele")
            p.numbers["altitude"] = *value;
        else if (valueName_ == "hdop")
            p.numbers["accuracy"] = *value * kRangeErrorMetres;
        else if (valueName_ == "vdop")
            p.numbers["verticalAccuracy"] = *value * kRangeErrorMetres;
        else
            p.numbers[valueName_] = *value;
    }

    static std::string quoted(const std::string &text) {
        return text.size() > kMaxGPXValueBytes ? text.substr(0, 64) + "..." : text;
    }

    // Owned by the caller. The context below is set only while read() runs.
    std::vector<Point> &points_;
    xmlParserCtxtPtr ctxt_ = nullptr;
    std::string error_;
    bool sawRoot_ = false;
    size_t depth_ = 0, pointDepth_ = 0, valueDepth_ = 0, valueLine_ = 0;
    std::string valueName_, value_;
};

} // namespace

// On failure `out` is left untouched, even if many lines had been read.
bool parseNMEA(std::string_view text, std::vector<Sample> &out, std::string &error) {
    std::vector<Sample> samples;
    NMEAReader reader(samples);
    size_t line = 0;
    hub::LoadStopCheck stop;
    while (!text.empty()) {
        if (stop()) {
            error = hub::loadStopped();
            return false;
        }
        size_t end = text.find('\n');
        std::string_view l = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank lines and "#" comments are skipped, so errors name the line as an
        // editor shows it.
        ++line;
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
            l.remove_suffix(1);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        if (l.empty() || l.front() == '#') continue;
        if (!reader.sentence(l, line, error)) return false;
    }
    // The last fix has no later time to push it out, so without this call it would be lost, along
    // with the headings that wait for it.
    if (!reader.finish(error)) return false;
    if (samples.empty()) {
        error = "the log holds no valid fix";
        return false;
    }
    out.insert(out.end(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
    return true;
}

bool parseGPX(std::string_view text, std::vector<Sample> &out, std::string &error) {
    if (text.size() > size_t(INT32_MAX)) {
        error = "the file is too large";
        return false;
    }
    size_t shapeLine = 0;
    std::string shapeWhy;
    if (!foundation::checkXMLShape(text, shapeLine, shapeWhy)) {
        error = lineError(shapeLine, shapeWhy);
        return false;
    }
    if (hub::loadStopRequested()) {
        error = hub::loadStopped();
        return false;
    }
    std::vector<Point> points;
    if (!GPXReader(points).read(text, error)) return false;
    if (points.empty()) {
        error = "the file holds no trkpt, rtept or wpt";
        return false;
    }
    // The first time found in the file, not necessarily on the first point, is the zero of the
    // trace.
    std::optional<double> first;
    for (const Point &p : points)
        if (p.time) {
            first = p.time;
            break;
        }
    std::vector<Sample> samples;
    double lastOffset = -1;
    const Point *previous = nullptr;
    for (size_t i = 0; i < points.size(); ++i) {
        Point &p = points[i];
        // A timed point counts from the first time, and an untimed one among them takes the offset
        // before it. If no point has a time, they are spaced a second apart. Times of none, 100,
        // none and 130 give 0, 0, 0 and 30; the opening -1 is raised to 0 below.
        double offset = first ? (p.time ? *p.time - *first : lastOffset) : double(i);
        if (first && p.time && offset < lastOffset) {
            error = lineError(p.line, "the time runs backwards");
            return false;
        }
        if (offset > hub::kMaxTraceSeconds) {
            error = lineError(p.line, "the point comes more than " +
                                          std::to_string(int64_t(hub::kMaxTraceSeconds)) +
                                          " seconds after the first");
            return false;
        }
        offset = std::max(offset, 0.0);
        // Speed and course are worked out only between two timed points with time passing between
        // them, which also rules out a division by zero. Values given in the file are kept. Thirty
        // metres in ten seconds gives 3 m/s.
        if (previous && previous->time && p.time && *p.time > *previous->time) {
            double lat1 = previous->numbers.at("latitude"), lon1 = previous->numbers.at("longitude");
            double lat2 = p.numbers.at("latitude"), lon2 = p.numbers.at("longitude");
            double d = distanceMetres(lat1, lon1, lat2, lon2);
            if (!p.numbers.count("speed")) p.numbers["speed"] = d / (*p.time - *previous->time);
            // Two points at the same place have no direction between them, so the course is left
            // out instead of coming out as north.
            if (!p.numbers.count("course") && d > 0)
                p.numbers["course"] = bearingDegrees(lat1, lon1, lat2, lon2);
        }
        Sample s;
        s.channel = "location";
        s.at = seconds(offset);
        s.numbers = p.numbers;
        if (p.time) s.numbers["time"] = *p.time;
        samples.push_back(std::move(s));
        lastOffset = offset;
        // The pointer stays valid because the vector of points does not grow in this loop.
        previous = &p;
    }
    out.insert(out.end(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
    return true;
}

namespace {

// Only the text is lowered, so the suffix must be given in lower case: "TRACK.GPX" ends with
// ".gpx". The cast matters because std::tolower is undefined for negative values.
bool endsWith(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Skips blank space and "#" lines just as parseNMEA() does, so a log that opens with remarks is
// still recognised by its first sentence. If the head ends within a remark, the result is empty.
std::string_view firstContent(std::string_view head) {
    size_t at = head.find_first_not_of(" \t\r\n");
    while (at != std::string_view::npos && head[at] == '#') {
        size_t nl = head.find('\n', at);
        if (nl == std::string_view::npos) return {};
        at = head.find_first_not_of(" \t\r\n", nl);
    }
    return at == std::string_view::npos ? std::string_view() : head.substr(at);
}

} // namespace

// Each format is recognised by its file name or by its content, so a renamed file can still be
// matched: NMEA by a first sentence starting with "$", GPX by a "<gpx" tag anywhere in the head.
void registerLocationTraceFormats(hub::DeviceHub &hub) {
    hub.registerTraceFormat(hub::TraceFormat{"NMEA 0183 (.nmea)",
                                             [](std::string_view name, std::string_view head) {
                                                 return endsWith(name, ".nmea") ||
                                                        firstContent(head).starts_with("$");
                                             },
                                             [](std::string_view text, std::vector<Sample> &out,
                                                std::string &error) { return parseNMEA(text, out, error); },
                                             {}});
    hub.registerTraceFormat(hub::TraceFormat{"GPX (.gpx)",
                                             [](std::string_view name, std::string_view head) {
                                                 return endsWith(name, ".gpx") ||
                                                        head.find("<gpx") != std::string_view::npos;
                                             },
                                             [](std::string_view text, std::vector<Sample> &out,
                                                std::string &error) { return parseGPX(text, out, error); },
                                             {}});
}

} // namespace pavo::device
