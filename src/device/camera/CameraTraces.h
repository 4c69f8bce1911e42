// What feeds the simulated cameras, as device traces and event-script lines.
//
// An image or movie file given as a trace feeds a camera from the moment it
// is loaded: the front camera when its name starts with "front", else the
// back camera. A camera trace (a text file whose first line is
// "# camera trace", or whose name ends in ".camera") times its lines from
// its loading, one a line, '#' starting a comment:
//   SECONDS back FILE|none           the back camera sees FILE (none: bars)
//   SECONDS front FILE|none          the same for the front camera
//   SECONDS permission SERVICE ANSWER  what the user answers when asked
//                                    ("camera", "microphone"; allow, deny)
//   SECONDS status SERVICE STATUS|none the permission's status now
// Permission and status lines at 0 seconds hold as the trace loads, before
// the app first asks. A FILE that is not absolute is found beside the trace. Event scripts say
//   device camera back|front FILE|none
// with FILE relative to the working folder.
#pragma once

#include "platform/device/DeviceHub.h"

namespace pavo::device {

void registerCameraTraces(hub::DeviceHub &hub);

// The camera trace's lines into samples; `directory` resolves relative files.
bool parseCameraTrace(std::string_view text, const std::string &directory, std::vector<hub::Sample> &out,
                      std::string &error);

} // namespace pavo::device
