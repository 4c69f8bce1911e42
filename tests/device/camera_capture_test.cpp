// Photos and videos of the camera control as a script meets them, through
// the shipped bridge description, over a simulated back camera that shows a
// known scene: the order of closures and events, the failure texts, the
// photo's metadata with and without geotagging, cropping to what the
// preview shows, filtered photos, and both ways of recording read back by
// ffprobe. Frames come on the virtual clock.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_hash.h"
#include "data/PAVOFileManager.h"
#include "device/camera/CameraFiles.h"
#include "device/camera/PAVOCamera.h"
#include "device/camera/PAVOCameraCapture.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/SimulatedCapture.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/graphics/ImageIO.h"
#include "platform/mapkit/CLLocationManager.h"
#include "platform/uikit/UIImage.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace camera_capture_test {

namespace fs = std::filesystem;
using pavo::dispatch::RunLoop;

// Event handlers and closures that append their name to "log" and keep
// their arguments in globals named after them ("NewImage.0", ...).
std::string recorder(const std::string &name, int args) {
    std::string s = ".function " + name + " nparam=" + std::to_string(args + 1) + " ntemp=4\n";
    for (int i = 0; i < args; ++i)
        s += "  STOREG r" + std::to_string(i + 1) + ", \"" + name + "." + std::to_string(i) + "\"\n";
    int t = args + 1;
    s += "  LOADG r" + std::to_string(t) + ", \"log\"\n  LOADK r" + std::to_string(t + 1) + ", \"" + name +
         ";\"\n  ADD r" + std::to_string(t) + ", r" + std::to_string(t) + ", r" + std::to_string(t + 1) +
         "\n  STOREG r" + std::to_string(t) + ", \"log\"\n  RET0\n.end\n";
    return s;
}

// cam.<method>(ok, fail), then "called;" in the log.
std::string caller(const std::string &function, const std::string &method, const std::string &ok,
                   const std::string &fail, int okArgs) {
    return ".function " + function + " nparam=1 ntemp=8\n" + recorder(ok, okArgs) + recorder(fail, 1) +
           "  LOADG r1, \"cam\"\n  LOADK r2, \"" + method +
           "\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n  CLOSURE r4, @" + ok + "\n  CLOSURE r5, @" + fail +
           "\n  CALL r2, r2, 3\n  LOADG r1, \"log\"\n  LOADK r2, \"called;\"\n  ADD r1, r1, r2\n"
           "  STOREG r1, \"log\"\n  RET0\n.end\n";
}

const std::string kClasses = ".class Cam\n" + recorder("NewImage", 2) + recorder("NewVideo", 1) +
                             ".function DeniedAuthorization nparam=2 ntemp=4\n  LOADG r2, \"log\"\n  LOADK r3, \"Denied\"\n"
                             "  ADD r2, r2, r3\n  LOADK r3, \"\"\n  ADD r3, r3, r1\n  ADD r2, r2, r3\n"
                             "  LOADK r3, \";\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n" + ".end\n" +
                             caller("shoot", "capture", "took", "missed", 2) +
                             caller("record", "startRecording", "recorded", "unrecorded", 1) +
                             ".function halt nparam=1 ntemp=4\n  LOADG r1, \"cam\"\n  LOADK r2, \"stopRecording\"\n"
                             "  LOAD r2, r1, r2\n  MOVE r3, r1\n  CALL r2, r2, 1\n  RET0\n.end\n";

// A scene of four quadrants (red, green / blue, white), so turns and crops show.
std::vector<uint8_t> scenePNG(int w, int h) {
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = y < h / 2 ? (x < w / 2 ? 0xFFDC2020 : 0xFF20B040) : (x < w / 2 ? 0xFF2040DC : 0xFFFFFFFF);
            std::memcpy(&argb[(size_t(y) * w + x) * 4], &c, 4);
        }
    return pavo::graphics::encodePNG(pavo::graphics::imageFromARGB32(argb.data(), size_t(w), size_t(h), size_t(w) * 4));
}

std::map<std::string, std::string> ffprobe(const std::string &file, const std::string &stream,
                                           const std::string &entries) {
    std::string command = "ffprobe -v error -count_frames -select_streams " + stream + " -show_entries " +
                          entries + " -of default=nw=1 '" + file + "' 2>&1";
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        ::pclose(p);
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

double number(const std::map<std::string, std::string> &values, const char *key) {
    auto it = values.find(key);
    return it == values.end() || it->second.empty() || it->second == "N/A" ? -1 : std::stod(it->second);
}

class CameraCapture : public data_test::DataScript {
  protected:
    void SetUp() override {
        DataScript::SetUp();
        pavo::hub::deviceHub().reset();
        openProject(R"({"objects": [
          {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation"},
          {"ref": "cam", "name": "Cam", "type": "UI_CONTROL", "parent": "win",
           "properties": {"CLASS": "PAVOCamera", "GMT_RECT": "{{0, 0}, {300, 300}}", "cameraQuality": 5}}]})");
        scene = fs::path(NSFileManager::dataFolderPath()) / "scene.png";
        std::vector<uint8_t> png = scenePNG(480, 640);
        std::ofstream(scene, std::ios::binary).write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
        pavo::hub::Sample feed;
        feed.channel = "camera.back";
        feed.texts["file"] = scene.string();
        pavo::hub::deviceHub().deliver(feed);
        provider = std::make_shared<pavo::capture::SimulatedCaptureProvider>();
        pavo::capture::setCaptureProvider(provider);
        locations = std::make_shared<pavo::location::SimulatedLocationProvider>();
        pavo::location::setProvider(locations);
        ASSERT_TRUE(run(data_test::program(kClasses, data_test::createInto(package.id("cam"), "Cam", "cam"))))
            << last_error();
        camera = native<PAVOCamera>("cam");
        ASSERT_TRUE(camera);
    }
    void TearDown() override {
        if (camera) camera->stop();
        settle();
        camera = nullptr;
        pavo::capture::setCaptureProvider(nullptr);
        pavo::location::setProvider(nullptr);
        pavo::hub::deviceHub().reset();
        DataScript::TearDown();
    }
    void settle() { RunLoop::main().runUntilIdle(); }
    void call(const char *function) {
        brindle_value_t f = global(function);
        ASSERT_TRUE(brindle_value_isclosure(f)) << function;
        ASSERT_TRUE(brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(f), brindle_value_from_null(), nullptr, 0))
            << last_error();
    }
    // Starts the camera and waits until frames flow.
    void startCamera() {
        camera->start();
        RunLoop::main().runUntil([&] { return camera->isRunning(); });
        advance(0.2);
    }
    void advance(double seconds) { RunLoop::main().advance(pavo::dispatch::fromSeconds(seconds)); }
    // Moves the clock frame by frame, each frame handled by `consumer` (the
    // movie output's or the filters' queue) before the next, so none is
    // skipped for a busy consumer.
    void film(double seconds, const pavo::dispatch::QueuePtr &consumer) {
        for (int i = 0; i < int(std::lround(seconds * 30)); ++i) {
            advance(1.0 / 30);
            camera->session()->frameQueue()->sync([] {});
            consumer->sync([] {});
            settle();
        }
    }
    void waitForLog(const std::string &part) {
        RunLoop::main().runUntil([&] { return log().find(part) != std::string::npos; });
    }
    template <class T> Ref<T> object(const char *name) {
        brindle_value_t g = global(name);
        if (!brindle_value_isinstance(g)) return nullptr;
        return Ref<T>(dynamic_cast<T *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(g)->xdata)));
    }
    bool isNull(const char *name) { return brindle_value_isnull(global(name)); }
    std::string text(const char *name) {
        brindle_value_t v = global(name);
        return brindle_value_isstring(v) ? brindle_test_text(v) : "<not text>";
    }
    // A member of a Map global, as text.
    std::string member(const char *map, const std::vector<std::string> &path) {
        brindle_value_t v = global(map);
        for (const std::string &key : path) {
            if (!brindle_value_ismap(v)) return "<none>";
            brindle_value_t *found =
                brindle_hash_lookup_cstring(BRINDLE_AS_MAP(v)->hash, key.c_str(), uint32_t(key.size()));
            if (!found) return "<none>";
            v = *found;
        }
        return describe(v);
    }

    fs::path scene;
    std::shared_ptr<pavo::capture::SimulatedCaptureProvider> provider;
    std::shared_ptr<pavo::location::SimulatedLocationProvider> locations;
    Ref<PAVOCamera> camera;
};

// Before the camera ever started there is no session: the failure closure
// gets error 12's text and "NewImage" fires with two nulls, before the call
// returns.
TEST_F(CameraCapture, APhotoBeforeAnySessionFailsAtOnce) {
    call("shoot");
    EXPECT_EQ(log(), "missed;NewImage;called;");
    EXPECT_EQ(text("missed.0"), "The operation couldn\xE2\x80\x99t be completed. (PAVOCameraErrorDomain error 12.)");
    EXPECT_TRUE(isNull("NewImage.0"));
    EXPECT_TRUE(isNull("NewImage.1"));
}

// A photo: the success closure, then "NewImage", both with the image and
// the metadata; the portrait connection turns the landscape still upright
// through the EXIF orientation.
TEST_F(CameraCapture, APhotoReachesTheClosureThenTheEvent) {
    startCamera();
    call("shoot");
    EXPECT_EQ(log(), "called;");
    waitForLog("NewImage;");
    EXPECT_EQ(log(), "called;took;NewImage;");
    Ref<UIImage> image = object<UIImage>("took.0");
    ASSERT_TRUE(image);
    EXPECT_EQ(image, object<UIImage>("NewImage.0"));
    EXPECT_EQ(CGImageGetWidth(image->CGImage()), 640u) << "the sensor's landscape buffer";
    EXPECT_EQ(CGImageGetHeight(image->CGImage()), 480u);
    EXPECT_EQ(image->imageOrientation(), UIImageOrientationRight);
    EXPECT_EQ(image->size().width, 480) << "shown upright";
    EXPECT_EQ(member("took.1", {"Orientation"}), "Int:6");
    EXPECT_EQ(member("took.1", {"{Exif}", "PixelXDimension"}), "Int:640");
    EXPECT_EQ(member("took.1", {"{GPS}"}), "<none>") << "geotagging is off";
    EXPECT_EQ(camera->inProgressPhotoCaptureCount(), 0u);
}

// Geotagging adds the last known location to the metadata.
TEST_F(CameraCapture, GeotaggedPhotoCarriesTheGpsDictionary) {
    locations->setAuthorizationStatus(kCLAuthorizationStatusAuthorizedWhenInUse);
    locations->moveTo(-33.86, 151.21);
    camera->setGeotag(YES);
    startCamera();
    ASSERT_TRUE(camera->locationManager());
    EXPECT_TRUE(camera->locationManager()->isUpdatingLocation());
    call("shoot");
    waitForLog("NewImage;");
    EXPECT_EQ(member("took.1", {"{GPS}", "LatitudeRef"}), "String:S");
    EXPECT_EQ(member("took.1", {"{GPS}", "Latitude"}), "Float:33.86");
    EXPECT_EQ(member("took.1", {"{GPS}", "LongitudeRef"}), "String:E");
    EXPECT_EQ(member("took.1", {"{GPS}", "Longitude"}), "Float:151.21");
    camera->setGeotag(NO);
    EXPECT_FALSE(camera->locationManager()->isUpdatingLocation()) << "turning geotagging off stops the updates";
}

// Location refused: "DeniedAuthorization" with 2 when the manager is made,
// then with 0 as the updates cannot start; a later grant starts them.
TEST_F(CameraCapture, RefusedLocationIsReported) {
    locations->setAuthorizationStatus(kCLAuthorizationStatusDenied);
    camera->setGeotag(YES);
    startCamera();
    settle();
    EXPECT_EQ(log(), "Denied2;Denied0;");
    ASSERT_TRUE(camera->locationManager());
    EXPECT_FALSE(camera->locationManager()->isUpdatingLocation());
    locations->setAuthorizationStatus(kCLAuthorizationStatusAuthorizedWhenInUse);
    settle();
    EXPECT_TRUE(camera->locationManager()->isUpdatingLocation());
}

// With exactSeenImage the photo is the part of the picture the preview
// shows: a square preview over a 4:3 stream keeps three quarters of the
// long side; a narrow one keeps the long side and cuts the short one.
TEST_F(CameraCapture, PhotosCroppedToThePreview) {
    struct Case {
        CGSize view;
        BOOL exact;
        size_t width, height; // of the delivered bitmap (sensor layout, 640 x 480)
    } cases[] = {
        {{300, 300}, NO, 640, 480},
        {{300, 300}, YES, 480, 480},
        {{150, 300}, YES, 640, 320},
        {{300, 150}, YES, 240, 480},
    };
    startCamera();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.view.width)) + "x" + std::to_string(int(c.view.height)) +
                     (c.exact ? " exact" : ""));
        camera->setFrame(CGRect{{0, 0}, c.view});
        camera->layoutSubviews();
        camera->setExactSeenImage(c.exact);
        brindle_vm_setvalue(vm, "log", brindle_string_to_value(vm, "", -1));
        call("shoot");
        waitForLog("NewImage;");
        Ref<UIImage> image = object<UIImage>("took.0");
        ASSERT_TRUE(image);
        EXPECT_EQ(CGImageGetWidth(image->CGImage()), c.width);
        EXPECT_EQ(CGImageGetHeight(image->CGImage()), c.height);
    }
}

// With filters the photo is the still's pixels through them, with the
// image orientation of its EXIF orientation.
TEST_F(CameraCapture, FilteredPhoto) {
    camera->setFilters(NSArray::arrayWithObjects({CIFilter::filterWithName("CIColorInvert"_ns.get()).get()}).get());
    startCamera();
    call("shoot");
    waitForLog("NewImage;");
    Ref<UIImage> image = object<UIImage>("took.0");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageOrientation(), UIImageOrientationRight);
    // The scene's white quadrant, inverted: black somewhere in the picture,
    // and no pure white left.
    bool black = false, white = false;
    for (size_t y = 0; y < CGImageGetHeight(image->CGImage()); y += 16)
        for (size_t x = 0; x < CGImageGetWidth(image->CGImage()); x += 16) {
            uint32_t p = pavo::graphics::pixelAt(image->CGImage(), x, y) & 0xFFFFFF;
            black |= p < 0x101010;
            white |= p > 0xF0F0F0;
        }
    EXPECT_TRUE(black);
    EXPECT_FALSE(white);
}

// A recording through the movie output: the path reaches the success
// closure, then "NewVideo"; the file is in the project's temporary folder,
// named by its start time, with the camera frames at their times, turned
// for the portrait connection, and the microphone's sound.
TEST_F(CameraCapture, RecordingThroughTheMovieOutput) {
    startCamera();
    call("record");
    EXPECT_EQ(log(), "called;");
    film(2.0, camera->captureState_->movieQueue);
    EXPECT_TRUE(camera->isRecording());
    call("halt");
    waitForLog("NewVideo;");
    EXPECT_EQ(log(), "called;recorded;NewVideo;");
    std::string path = text("recorded.0");
    EXPECT_EQ(text("NewVideo.0"), path);
    EXPECT_FALSE(camera->isRecording());
    Ref<NSURL> folder = PAVOFileManager::URLForDirectory_project(PAVODirectoryTemporary, project.get());
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder->path()->utf8()));
    EXPECT_TRUE(path.ends_with(".MOV")) << path;
    double named = std::stod(fs::path(path).stem().string());
    EXPECT_NEAR(named, NSDate::timeIntervalSinceReferenceDateNow(), 600)
        << "seconds since the reference date";
    auto video = ffprobe(path, "v:0",
                         "stream=codec_name,width,height,nb_read_frames,duration:"
                         "stream_side_data=rotation");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"] + "x" + video["height"], "640x480");
    EXPECT_EQ(video["rotation"], "-90");
    EXPECT_EQ(number(video, "nb_read_frames"), 60);
    EXPECT_NEAR(number(video, "duration"), 2.0, 0.04);
    EXPECT_EQ(ffprobe(path, "a:0", "stream=codec_name")["codec_name"], "aac");
}

// The preview layer's connection: none before the first start; then one
// object that follows the layer's orientation and the session's running.
TEST_F(CameraCapture, CaptureConnectionFollowsThePreviewLayer) {
    EXPECT_FALSE(camera->captureConnection());
    startCamera();
    Ref<AVCaptureConnection> connection = camera->captureConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection.get(), camera->captureConnection().get());
    EXPECT_TRUE(connection->isActive());
    EXPECT_TRUE(connection->isEnabled());
    EXPECT_FALSE(connection->isVideoMirrored()) << "the back camera";
    EXPECT_EQ(connection->videoOrientation(), camera->captureVideoPreviewLayer()->videoOrientation());
    connection->setVideoOrientation(3);
    EXPECT_EQ(camera->captureVideoPreviewLayer()->videoOrientation(), 3);
    connection->setVideoOrientation(7);
    EXPECT_EQ(connection->videoOrientation(), 3) << "not an orientation";
    camera->stop();
    settle();
    EXPECT_FALSE(connection->isActive());
}

// A recording with nothing to record from fails: the failure closure gets
// the output's error and "NewVideo" fires with null, and no file is left
// behind, whichever way the recording would have gone.
class RecordingWithoutASession : public CameraCapture {
  protected:
    void expectFailedRecording() {
        ASSERT_FALSE(camera->isRunning());
        brindle_vm_setvalue(vm, "log", brindle_string_to_value(vm, "", -1));
        call("record");
        waitForLog("NewVideo;");
        EXPECT_EQ(log(), "called;unrecorded;NewVideo;");
        EXPECT_EQ(text("unrecorded.0"), "Cannot record: the camera is not running");
        EXPECT_TRUE(isNull("NewVideo.0"));
        EXPECT_FALSE(camera->isRecording());
        Ref<NSURL> folder = PAVOFileManager::URLForDirectory_project(PAVODirectoryTemporary, project.get());
        std::error_code ec;
        if (folder)
            for (const auto &entry : fs::directory_iterator(folder->path()->utf8(), ec))
                EXPECT_NE(entry.path().extension(), ".MOV") << entry.path();
    }
};

TEST_F(RecordingWithoutASession, NeverStartedOrHiddenWithOrWithoutFilters) {
    {
        SCOPED_TRACE("never started");
        expectFailedRecording();
    }
    startCamera();
    camera->setHidden(YES);
    settle();
    {
        SCOPED_TRACE("hidden");
        expectFailedRecording();
    }
    camera->setFilters(
        NSArray::arrayWithObjects({CIFilter::filterWithName("CIColorInvert"_ns.get()).get()}).get());
    {
        SCOPED_TRACE("hidden, with filters");
        expectFailedRecording();
    }
}

TEST_F(RecordingWithoutASession, MicrophoneRefused) {
    pavo::hub::deviceHub().setPermissionAnswer("microphone", "deny");
    camera->start();
    settle();
    expectFailedRecording();
}

// A recording with filters: the filtered frames timed by their count, in an
// MPEG-4 file without sound.
TEST_F(CameraCapture, RecordingThroughTheFilters) {
    camera->setCameraQuality(4);
    camera->setFilters(NSArray::arrayWithObjects({CIFilter::filterWithName("CIColorInvert"_ns.get()).get()}).get());
    startCamera();
    film(0.2, camera->filterQueue());
    call("record");
    film(1.0, camera->filterQueue());
    EXPECT_TRUE(camera->isRecording());
    call("halt");
    waitForLog("NewVideo;");
    EXPECT_EQ(log(), "called;recorded;NewVideo;");
    std::string path = text("recorded.0");
    auto video = ffprobe(path, "v:0", "stream=codec_name,nb_read_frames:format=format_name,duration");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(number(video, "nb_read_frames"), 30);
    EXPECT_NEAR(number(video, "duration"), 1.0, 0.04) << "the count over the rate";
    EXPECT_TRUE(ffprobe(path, "a", "stream=codec_name").empty()) << "no sound";
    EXPECT_FALSE(camera->isRecording());
}

// Recording refused while video is disabled: error 13 to the native hook
// only; no closure runs and no event fires. Stopping with nothing running
// changes nothing.
TEST_F(CameraCapture, RecordingWithVideoDisabled) {
    std::vector<NSInteger> errors;
    camera->onError = [&](PAVOCamera *, NSError *error) { errors.push_back(error->code()); };
    camera->setVideoEnabled(NO);
    startCamera();
    call("record");
    advance(0.5);
    call("halt");
    settle();
    EXPECT_EQ(log(), "called;");
    EXPECT_EQ(errors, std::vector<NSInteger>{13});
    camera->setVideoEnabled(YES);
    camera->stopRecording();
    settle();
    EXPECT_EQ(log(), "called;");
    EXPECT_FALSE(camera->isRecording());
}

// Flash mode 1 lights the torch while a recording runs, on both paths.
TEST_F(CameraCapture, TorchFollowsTheRecordingWithFlashOn) {
    camera->setCameraQuality(4);
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "movie output");
        if (filtered) {
            camera->stop();
            settle();
            camera->setFilters(
                NSArray::arrayWithObjects({CIFilter::filterWithName("CIColorInvert"_ns.get()).get()}).get());
        }
        startCamera();
        if (camera->flash() != 1) ASSERT_EQ(camera->toggleFlashMode(), 1u);
        brindle_vm_setvalue(vm, "log", brindle_string_to_value(vm, "", -1));
        call("record");
        film(0.2, filtered ? camera->filterQueue() : camera->captureState_->movieQueue);
        EXPECT_EQ(camera->videoCaptureDevice()->controls().torchMode, 1);
        call("halt");
        waitForLog("NewVideo;");
        EXPECT_EQ(camera->videoCaptureDevice()->controls().torchMode, 0);
    }
}

} // namespace camera_capture_test
