// How much a piece of work raises the process's peak resident size: the
// kernel's high-water mark is reset first (/proc/self/clear_refs), so the
// answer is this work's peak over what was resident before, whatever ran
// earlier in the test process.
#pragma once

#include <fstream>
#include <string>

namespace pavo_test {

// A number in kB from /proc/self/status ("VmRSS:", "VmHWM:").
inline long statusKB(const std::string &key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// The work's peak growth in MiB; -1 when the kernel does not let the mark be reset.
template <class F> long peakGrowthMiB(F &&work) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset.flush()) return -1;
    }
    const long before = statusKB("VmRSS:");
    work();
    return (statusKB("VmHWM:") - before) / 1024;
}

} // namespace pavo_test
