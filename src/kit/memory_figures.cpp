/*
 * Reads memory figures as text from /proc and turns them into bytes. kilobyteField does the
 * parsing for both text functions, which replace a missing or unusable field with a default. The
 * two global functions supply the live text, though physical_memory asks sysconf first and reads
 * /proc/meminfo only if that fails.
 */
#include "kit/memory_figures.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace pavo::kit {

namespace {

// The value of a "Name:   1234 kB" line, in bytes.
std::optional<uint64_t> kilobyteField(std::string_view text, std::string_view name) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The size test keeps the index in range, and the colon test stops a name from matching a
        // longer field that begins with it.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':')
            continue;
        std::string_view rest = line.substr(name.size() + 1);
        size_t digits = rest.find_first_not_of(" \t");
        if (digits == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(digits);
        uint64_t kb = 0;
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
        // The first line with the name decides: a bad number there ends the search. For "1234 kB"
        // the result is 1263616.
        if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
        std::string_view unit = std::string_view(ptr, rest.data() + rest.size() - ptr);
        // A missing unit is accepted as kilobytes; other trailing text must contain kB.
        if (unit.find_first_not_of(" \t") != std::string_view::npos &&
            unit.find("kB") == std::string_view::npos)
            return std::nullopt;
        if (kb > UINT64_MAX / 1024) return std::nullopt;
        return kb * 1024;
    }
    return std::nullopt;
}

std::string readFile(const char *path) {
    std::ifstream in(path);
    // An unreadable file gives empty text, which the parsers report as 0.
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

double footprintFromStatus(std::string_view status) {
    auto anon = kilobyteField(status, "RssAnon");
    if (!anon) {
        // Kernels before 4.5 give only the whole resident size.
        auto rss = kilobyteField(status, "VmRSS");
        return rss ? static_cast<double>(*rss) : 0;
    }
    uint64_t total = *anon;
    // Absent extras add nothing: 1000 kB of RssAnon and 24 kB of VmSwap alone give 1048576 bytes.
    for (std::string_view extra : {"RssShmem", "VmSwap"})
        if (auto v = kilobyteField(status, extra)) total += *v;
    return static_cast<double>(total);
}

double memTotalFromMeminfo(std::string_view meminfo) {
    auto total = kilobyteField(meminfo, "MemTotal");
    return total ? static_cast<double>(*total) : 0;
}

} // namespace pavo::kit

double physical_memory() {
    // Atomic, not a plain variable: two threads may fill it at once.
    static std::atomic<double> cache{0};
    double bytes = cache.load(std::memory_order_relaxed);
    // Zero means not yet known, so a failed reading is tried again on the next call.
    if (bytes != 0) return bytes;
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot tell. Converting before multiplying keeps the product from
    // overflowing a long.
    if (pages > 0 && pageSize > 0)
        bytes = static_cast<double>(pages) * static_cast<double>(pageSize);
    else
        bytes = pavo::kit::memTotalFromMeminfo(pavo::kit::readFile("/proc/meminfo"));
    cache.store(bytes, std::memory_order_relaxed);
    return bytes;
}

double memory_footprint() {
    return pavo::kit::footprintFromStatus(pavo::kit::readFile("/proc/self/status"));
}
