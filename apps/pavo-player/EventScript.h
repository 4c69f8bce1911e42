// Scripted input for a reproducible run (`--events FILE`).
//
// One event per line; blank lines and lines starting with '#' are skipped,
// and words are separated by spaces. Points are in window points.
//   tap X Y | tap NAME           a touch down and up at a point, or at the
//                                middle of the view made for the project
//                                object named NAME
//   drag X1 Y1 X2 Y2             a touch moved from one point to another
//   press X Y SECONDS            a touch held down that long, then lifted
//   pinch X Y D1 D2              two fingers about a point on a level line,
//                                moved from D1 to D2 points apart
//   twist X Y R DEGREES          two fingers R points either side of a point,
//                                turned by DEGREES (clockwise positive)
//   text "..."                   typed text ("\"", "\\", "\n" and "\t" escapes)
//   return | backspace           keys
//   shake                        the device is shaken
//   rotate portrait|landscape    the device turns
//   wait SECONDS                 time passes (clock time of the run)
//   await "TEXT" SECONDS         waits, at most SECONDS of real time, until
//                                the app has printed a log line holding
//                                TEXT (work from other threads, such as a
//                                web page's, goes on; the run's clock
//                                stands still); the run fails without one
//   screenshot FILE              the screen as a PNG
//   dump NAME...                 prints each named view's text
//   quit                         closes the app and ends the run
//   open NAME                    serve: runs the installed app named NAME
//                                from the apps list
//   close                        closes the running app the way the close
//                                gesture does (serve: back to the list)
// What the system tells the app (the player's window losing the focus,
// minimised, restored, short of memory, another program's open-URL request):
//   resign | activate            the player loses or regains the focus
//                                (the app's WillResignActive, DidBecomeActive)
//   background                   minimised: WillResignActive when active,
//                                then DidEnterBackground
//   foreground                   restored: WillEnterForeground, then
//                                DidBecomeActive
//   memory-warning               DidReceiveMemoryWarning
//   open-url URL                 the app's OpenUrl (from the background, it
//                                comes to the foreground first); prints
//                                "open-url: taken" or "open-url: not taken"
// What the simulated device senses and answers (see pavo::hub::DeviceHub::command):
//   device permission SERVICE ANSWER | device status SERVICE STATUS|none |
//   device sensor NAME on|off | device sample CHANNEL KEY=VALUE... |
//   device trace FILE
// Close gestures (which one closes the app is the stored closeAppGesture):
//   double-tap X Y               two taps in quick succession at a point
//   swipe-right [X Y]            a quick drag 120 points to the right, from
//                                a point or the middle of the window's left
//                                third
#pragma once

#include "platform/foundation/CGGeometry.h"

#include <string>
#include <vector>

namespace pavo::player {

struct ScriptEvent {
    enum class Kind {
        tap,
        drag,
        text,
        key,
        shake,
        rotate,
        wait,
        screenshot,
        dump,
        quit,
        open,
        close,
        press,
        pinch,
        twist,
        // life cycle
        resign,
        activate,
        background,
        foreground,
        memoryWarning,
        openUrl,
        // close gestures
        doubleTap,
        swipeRight,
        // waits
        await,
        // the simulated device's input
        device,
    };
    enum class KeyName { returnKey, backspace };

    Kind kind = Kind::quit;
    int line = 0;                   // 1-based line in the file
    CGPoint from{}, to{};           // tap (from), drag
    std::string target;             // tap by name (empty for a point); open's app name; open-url's URL
    std::string text;               // text, screenshot's file, await's text, device's line
    std::vector<std::string> names; // dump
    KeyName key = KeyName::returnKey;
    bool landscape = false;       // rotate
    double seconds = 0;           // wait, press, await
    double first = 0, second = 0; // pinch D1 D2, twist R DEGREES
    bool at = false;              // swipe-right: from a given point (else the window's left third)
};

struct ScriptError {
    int line = 0; // 0: the file as a whole
    std::string message;
};

struct EventScript {
    std::vector<ScriptEvent> events;
    // One for every line that could not be read; empty when all were.
    std::vector<ScriptError> errors;
};

// "FILE:LINE: message", or "FILE: message" for the file as a whole.
std::string describe(const std::string &path, const ScriptError &error);

EventScript parseEventScript(const std::string &text);

// Reads and parses a file; a file that cannot be read is one error.
EventScript readEventScript(const std::string &path);

} // namespace pavo::player
