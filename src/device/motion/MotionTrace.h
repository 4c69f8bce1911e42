// The motion trace: sensor samples in one CSV file, which `--device-trace`
// and the event-script line "device trace FILE" read like any trace.
//
// The first row names the columns: "time" and "sensor" first, then any of
// the value columns below, in any order. Each further row is one sample:
// the time in seconds from the trace's start, the sensor (the device hub
// channel it goes to), and the values of that sensor; a value of another
// sensor must stay empty, and an empty value counts as 0.
//
//   accelerometer, gyroscope, magnetometer   x, y, z (g, rad/s, microtesla)
//   deviceMotion    roll, pitch, yaw (rad), rotationRateX/Y/Z,
//                   gravityX/Y/Z, userAccelerationX/Y/Z (g),
//                   magneticFieldX/Y/Z, accuracy (-1 to 2)
//   altimeter       relativeAltitude (m), pressure (kPa)
//   pedometer       numberOfSteps, distance (m), floorsAscended,
//                   floorsDescended (the device's running totals)
//   activity        activity (stationary, walking, running, automotive,
//                   cycling or unknown, several joined by "+"),
//                   confidence (low, medium, high or 0 to 2)
//
// Cells may be quoted as CSV allows; blank lines are skipped. A row that
// breaks these rules fails the whole trace with a message naming its line.
#pragma once

#include "platform/device/DeviceHub.h"

#include <string>
#include <string_view>
#include <vector>

namespace pavo::device {

// Whether a file's first bytes are a motion trace's header.
bool isMotionTrace(std::string_view head);
bool parseMotionTrace(std::string_view text, std::vector<hub::Sample> &out, std::string &error);
hub::TraceFormat motionTraceFormat();

} // namespace pavo::device
