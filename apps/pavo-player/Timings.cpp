#include "Timings.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pavo::player {
namespace {

double bootSeconds() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// When the kernel started the process, on the boot clock (to a clock tick).
double processStart() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends at the last ')'; start time is field 22.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!(rest >> ticks)) return -1;
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

struct Record {
    double start = -1; // the process's start
    double loaded = 0; // the first of our constructors
    double last = 0;   // the last phase's end
    std::vector<std::pair<const char *, double>> phases;
    long turns = 0;
};

Record &record() {
    static Record r;
    return r;
}

// Before every other constructor of ours: the libraries are mapped by then.
__attribute__((constructor(101))) void noteLoaded() {
    Record &r = record();
    r.loaded = r.last = bootSeconds();
    r.start = processStart();
}

} // namespace

void endPhase(const char *name) {
    Record &r = record();
    const double now = bootSeconds();
    r.phases.emplace_back(name, now - r.last);
    r.last = now;
}

void countTurn() {
    ++record().turns;
}

std::string timingsReport() {
    const Record &r = record();
    std::string out = "pavo-player: timings (ms)\n";
    char line[128];
    auto row = [&](const char *name, double seconds) {
        std::snprintf(line, sizeof line, "  %-24s %8.1f\n", name, seconds * 1000);
        out += line;
    };
    double begin = r.loaded;
    if (r.start >= 0 && r.start <= r.loaded) {
        row("load libraries", r.loaded - r.start);
        begin = r.start;
    }
    for (const auto &[name, seconds] : r.phases)
        row(name, seconds);
    row("total", r.last - begin);
    std::snprintf(line, sizeof line, "  %-24s %8ld\n", "run loop turns", r.turns);
    out += line;
    return out;
}

} // namespace pavo::player
