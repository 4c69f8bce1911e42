/*
 * Turns picture files, camera trace texts and the "camera" command into hub samples that tell the
 * simulated cameras what to see and the device how to answer permission questions. Pictures travel
 * on the channels "camera.back" and "camera.front", and permission lines on "camera.permission".
 * Loading a trace collects timed samples for the hub, while the command delivers one at once.
 * Permission samples reach the hub's answers through one helper, either during loading or from a
 * subscription when their time comes.
 */
#include "device/camera/CameraTraces.h"

#include "platform/capture/CaptureDevice.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace pavo::device {

namespace {

namespace fs = std::filesystem;

// The name is lowercased first, so "IMG.JPG" matches ".jpg". The cast to unsigned char is needed
// because std::tolower is undefined for negative char values.
bool hasExtension(std::string_view name, std::initializer_list<const char *> extensions) {
    std::string lower(name);
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *e : extensions)
        if (lower.ends_with(e)) return true;
    return false;
}

bool isPictureFile(std::string_view name) {
    return hasExtension(name, {".png", ".jpg", ".jpeg", ".mp4", ".mov", ".m4v", ".mkv", ".webm", ".avi"});
}

// "none", an empty name and an absolute path pass through unchanged. Other names are joined to the
// directory, or to the working folder when it is empty: "../b.png" with "/t/a" gives "/t/b.png".
// The path is tidied as text, so a missing file goes unnoticed here.
std::string resolve(const std::string &file, const std::string &directory) {
    if (file == "none" || file.empty() || file.starts_with("/")) return file;
    fs::path base = directory.empty() ? fs::current_path() : fs::path(directory);
    return fs::absolute(base / file).lexically_normal().string();
}

// Leaves the sample's time alone; parseCameraTrace sets it afterwards.
hub::Sample feed(const std::string &position, const std::string &file) {
    hub::Sample s;
    s.channel = "camera." + position;
    s.texts["file"] = file;
    return s;
}

void applyPermission(hub::DeviceHub &hub, const hub::Sample &s) {
    std::string service = s.text("service");
    if (service.empty()) return;
    if (s.texts.count("answer")) hub.setPermissionAnswer(service, s.text("answer"));
    if (s.texts.count("status")) {
        std::string status = s.text("status");
        // The word "none" becomes an empty optional, not a status called "none".
        hub.setPermissionStatus(service,
                                status == "none" ? std::nullopt : std::optional<std::string>(status));
    }
}

} // namespace

// Samples are appended to `out` as lines are read, so after a failure the lines before the bad one
// are still in it.
bool parseCameraTrace(std::string_view text, const std::string &directory, std::vector<hub::Sample> &out,
                      std::string &error) {
    std::istringstream in{std::string(text)};
    int lineNumber = 0;
    hub::LoadStopCheck stop;
    for (std::string line; std::getline(in, line);) {
        if (stop()) {
            error = hub::loadStopped();
            return false;
        }
        ++lineNumber;
        // The cut comes before any parsing, so a file name cannot contain '#'. Lines left blank
        // are skipped but still counted, which keeps the numbers in error messages true to the
        // text.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string at;
        if (!(words >> at)) continue;
        auto fail = [&](const std::string &why) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        char *end = nullptr;
        double seconds = std::strtod(at.c_str(), &end);
        // The whole word must be a number: "1.5s" is refused because parsing stops at the 's'.
        // Writing the test as !(seconds >= 0) also refuses NaN.
        if (!end || *end || !(seconds >= 0) || seconds > 1e7) return fail("expected the seconds first");
        std::string verb;
        words >> verb;
        hub::Sample s;
        if (verb == "back" || verb == "front") {
            std::string rest;
            // The file is the rest of the line, so its name may hold spaces; trailing blanks,
            // including a carriage return, are trimmed below.
            std::getline(words >> std::ws, rest);
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
                rest.pop_back();
            if (rest.empty()) return fail("expected: SECONDS " + verb + " FILE");
            s = feed(verb, resolve(rest, directory));
        } else if (verb == "permission" || verb == "status") {
            std::string service, value, more;
            // Exactly two words must follow the verb; a third one fails the line.
            if (!(words >> service >> value) || (words >> more))
                return fail("expected: SECONDS " + verb + " SERVICE " +
                            (verb == "status" ? "STATUS" : "ANSWER"));
            s.channel = "camera.permission";
            s.texts["service"] = service;
            s.texts[verb == "permission" ? "answer" : "status"] = value;
        } else {
            return fail("expected back, front, permission or status, not \"" + verb + "\"");
        }
        if (out.size() >= hub::kMaxTraceSamples) return fail(hub::tooManySamples());
        s.at = dispatch::fromSeconds(seconds);
        out.push_back(std::move(s));
    }
    return true;
}

void registerCameraTraces(hub::DeviceHub &hub) {
    hub.registerTraceFormat(hub::TraceFormat{
        "camera picture", [](std::string_view name, std::string_view) { return isPictureFile(name); },
        nullptr,
        [](const std::string &path, std::string_view, std::vector<hub::Sample> &out, std::string &error) {
            // The sample carries a path and not the picture's bytes, so a picture given without a
            // path cannot be fed.
            if (path.empty()) {
                error = "a picture feeds a camera only from its file";
                return false;
            }
            std::string name = fs::path(path).filename().string();
            pavo::capture::preferSimulatedCameras();
            // The test is case-sensitive: "front1.png" feeds the front camera, "Front1.png" the
            // back one.
            out.push_back(feed(name.starts_with("front") ? "front" : "back", fs::absolute(path).string()));
            return true;
        }});
    hub.registerTraceFormat(hub::TraceFormat{
        "camera trace",
        [](std::string_view name, std::string_view head) {
            return name.ends_with(".camera") || head.starts_with("# camera trace");
        },
        nullptr,
        [&hub](const std::string &path, std::string_view text, std::vector<hub::Sample> &out,
               std::string &error) {
            // A trace given as text without a path leaves the directory empty, and resolve then
            // uses the working folder.
            std::string directory = path.empty() ? std::string() : fs::absolute(path).parent_path().string();
            if (!parseCameraTrace(text, directory, out, error)) return false;
            pavo::capture::preferSimulatedCameras();
            // What holds from the start holds before the app first asks.
            std::erase_if(out, [&hub](const hub::Sample &s) {
                // Applied samples are erased, so they are not delivered a second time. A
                // permission line at 0.5 seconds stays in the list and waits for the subscription
                // below.
                if (s.channel != "camera.permission" || s.at > dispatch::Nanos{0}) return false;
                applyPermission(hub, s);
                return true;
            });
            return true;
        }});
    // Permission lines change what the device answers when their time comes.
    static std::unique_ptr<hub::Subscription> permissions =
        hub.subscribe("camera.permission", [&hub](const hub::Sample &s) { applyPermission(hub, s); });
    hub.registerCommand("camera", [&hub](std::string_view rest, std::string &error) {
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
        // Without a blank, find_first_of gives npos and the minimum takes the whole text. "back my
        // cat.png" splits into "back" and "my cat.png".
        size_t cut = std::min(rest.size(), rest.find_first_of(" \t"));
        std::string position(rest.substr(0, cut));
        rest.remove_prefix(cut);
        while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
        if ((position != "back" && position != "front") || rest.empty()) {
            error = "expected: device camera back|front FILE|none";
            return false;
        }
        std::string file(rest);
        pavo::capture::preferSimulatedCameras();
        hub.deliver(feed(position, resolve(file, {})));
        return true;
    });
}

} // namespace pavo::device
