// Position traces for the simulated device: NMEA 0183 logs (what a GPS
// receiver writes) and GPX files (what mapping tools export).
//
// Both turn into samples on the hub channel "location" (numbers latitude,
// longitude, and where the data has them altitude, accuracy (horizontal,
// metres), verticalAccuracy, speed (m/s), course (degrees), time (seconds
// since 1970 when the date is known)) and, for NMEA heading sentences, on
// "heading" (magneticHeading, trueHeading, headingAccuracy). A sample's time
// is relative to the trace's first timed record.
#pragma once

#include "platform/device/DeviceHub.h"

#include <string>
#include <string_view>
#include <vector>

namespace pavo::device {

// Sentences GGA, RMC, GLL, HDT and HDG (any talker); others are checked and
// skipped. Every sentence must carry a valid checksum; a fix a receiver
// marks invalid is skipped. Fails with "line N: reason".
bool parseNMEA(std::string_view text, std::vector<hub::Sample> &out, std::string &error);

// Points of tracks, routes and waypoints (trkpt, rtept, wpt) with their ele,
// time, and GPX 1.0 course and speed; a missing speed or course between two
// timed points is worked out from them. Points without any time are a second
// apart. Fails with "line N: reason".
bool parseGPX(std::string_view text, std::vector<hub::Sample> &out, std::string &error);

void registerLocationTraceFormats(hub::DeviceHub &hub);

} // namespace pavo::device
