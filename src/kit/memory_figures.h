// The two figures behind the memory checker: the machine's physical memory and
// the process's footprint, both in bytes.
//
// The footprint is the memory the process owns and keeps dirty, resident or
// swapped: anonymous and shared-memory resident pages plus swapped pages, from
// /proc/self/status. Clean file-backed pages (mapped code, read-only data) can
// be dropped by the kernel at any time and do not count.
#pragma once

#include <string_view>

// Physical memory, read once and cached; 0 when the system does not say.
double physical_memory();
// The current footprint, read fresh on every call; 0 when it cannot be read.
double memory_footprint();

namespace pavo::kit {
// The footprint described by a /proc/<pid>/status text; 0 when the text lacks
// the fields or holds unusable numbers.
double footprintFromStatus(std::string_view status);
// MemTotal of a /proc/meminfo text in bytes; 0 when absent or unusable.
double memTotalFromMeminfo(std::string_view meminfo);
} // namespace pavo::kit
