// The camera control in a running app, on the virtual clock, over the
// simulated cameras: the session's life and the permission questions,
// presets, device controls, the change of camera, tap to focus with its
// point conversions, the filtered preview and the focus box.
#include "../data/data_script_fixture.h"
#include "../support/render_compare.h"

#include "device/DeviceTraces.h"
#include "device/camera/CameraTraces.h"
#include "device/camera/PAVOCamera.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/SimulatedCapture.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/ImageIO.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIWindow.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace camera_test {

namespace fs = std::filesystem;
using pavo::capture::Position;
using pavo::capture::SimulatedCaptureDevice;
using pavo::capture::SimulatedCaptureProvider;

// Event handlers that push their name (and their one argument) onto "log".
std::string handler(const std::string &event, bool withArgument) {
    // The pieces join into one function body in which r1 holds the event's argument, so only a
    // two-parameter handler may read it. Each push calls log.push with two arguments, the list
    // itself in r4 and the value in r5, so r0 to r5 are in use and ntemp is 6. With an argument a
    // second push follows, so one event adds two entries to the list, the name and then the value.
    return "  .function " + event + " nparam=" + (withArgument ? "2" : "1") +
           " ntemp=6\n"
           "    LOADG r2, \"log\"\n    LOADK r3, \"push\"\n    LOAD r3, r2, r3\n"
           "    MOVE r4, r2\n    LOADK r5, \"" +
           event + "\"\n    CALL r3, r3, 2\n" +
           (withArgument ? "    LOADG r2, \"log\"\n    LOADK r3, \"push\"\n    LOAD r3, r2, r3\n"
                           "    MOVE r4, r2\n    MOVE r5, r1\n    CALL r3, r3, 2\n"
                         : "") +
           "    RET0\n  .end\n";
}

// Load and Ready add one entry each to the log and DeniedAuthorization adds two, which is why a
// refusal reads as "DeniedAuthorization,10" in the expected lists.
const std::string kCam = ".class Cam super=PAVOCamera\n" + handler("Load", false) + handler("Ready", false) +
                         handler("DeniedAuthorization", true) + ".end\n";

// main: log = [], c = Cam().
const std::string kMakeCamera = kCam +
                                ".function main nparam=1 ntemp=4\n  LOADK r1, []\n  STOREG r1, \"log\"\n"
                                "  LOADG r1, \"Cam\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"c\"\n"
                                "  RET r1\n.end\n";

// Counts a key's change notices.
class KeyWatcher : public NSObject {
    PAVO_OBJC_CLASS(KeyWatcher, NSObject)
  public:
    KeyWatcher() = default;
    static void registerClass(pavo::objc::ClassBuilder<KeyWatcher> &) {}
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *, NSDictionary *,
                                                        void *) override {
        // A notice delivered on another thread gets a suffix, so comparing an entry with the bare
        // key checks the thread as well as the key.
        heard.push_back(keyPath->utf8() + (pavo::dispatch::isMainThread() ? "" : "(off main)"));
    }
    // One entry for each notice, in order of delivery; the tests use its size as the number of
    // notices.
    std::vector<std::string> heard;
};
PAVO_OBJC_REGISTER(KeyWatcher)

class Camera : public data_test::DataScript {
  protected:
    // Shared with the capture layer, which gets the same pointer in SetUp. The tests keep it so
    // that back() and front() can reach the simulated devices behind the camera's back.
    std::shared_ptr<SimulatedCaptureProvider> provider;
    Ref<UIWindow> window;
    // A second hold on the object that the script keeps in its global "c". settle() uses it to
    // find the camera's queues, so it must stay set until those queues have been drained.
    Ref<PAVOCamera> camera;

    void SetUp() override {
        // The base fixture comes first because openProject and the script helpers belong to it.
        DataScript::SetUp();
        (void)PAVOCamera::class_();
        // Permissions, missing cameras and trace feeds live in a process-wide hub, so they are
        // cleared before and after each test to keep one test from deciding another's result.
        pavo::hub::deviceHub().reset();
        // The provider is new for each test and is installed before any camera exists, so source
        // pictures, capabilities and lock failures set on a device do not carry over.
        provider = std::make_shared<SimulatedCaptureProvider>();
        pavo::capture::setCaptureProvider(provider);
        openProject(R"({"objects": []})");
        window = UIWindow::alloc();
        // The window is larger than the 300 by 300 camera view.
        window->initWithFrame({{0, 0}, {375, 667}});
    }
    void TearDown() override {
        // Leaving the window stops the session. The settle that follows must run while camera is
        // still set, because settle() reaches the session, frame and filter queues through it. The
        // second settle, after the references are dropped, finds no camera and runs just the main
        // loop. The provider goes last, when no queued work should need a device.
        if (camera) camera->removeFromSuperview();
        settle();
        camera = nullptr;
        window = nullptr;
        settle();
        pavo::capture::setCaptureProvider(nullptr);
        provider = nullptr;
        pavo::hub::deviceHub().reset();
        DataScript::TearDown();
    }

    // A script camera of 300 by 300 points, not yet in a window.
    void makeCamera() {
        // The script stores a fresh list in "log" and a fresh object in "c" on every call, so
        // tests that loop over a table start each row with an empty log. An ASSERT in a helper
        // returns from the helper alone, hence the ASSERT_NO_FATAL_FAILURE around each call in the
        // tests.
        ASSERT_EQ(outcome(kMakeCamera), "Instance:Cam");
        camera = native<PAVOCamera>("c");
        ASSERT_TRUE(camera);
        camera->setFrame({{0, 0}, {300, 300}});
        // Laid out by hand because the view has no window yet, so its preview has a size before
        // the session starts.
        camera->layoutSubviews();
    }
    void show() {
        window->addSubview(camera.get());
        settle();
    }
    // Lets the camera's queues finish what they hold, and the main queue too.
    void settle() {
        // Work hops between queues: a permission answer arrives on the main queue, lets the setup
        // go on in the session queue, and that in turn posts Ready back to the main queue. One
        // round carries work over about one such hop, so a single pass would leave later steps
        // pending; four rounds cover the chains used here.
        for (int round = 0; round < 4; ++round) {
            if (camera) {
                // An empty block run with sync returns after the blocks queued ahead of it. The
                // null tests matter because a camera that was never started has no session.
                if (camera->sessionQueue()) camera->sessionQueue()->sync([] {});
                if (camera->session()) camera->session()->frameQueue()->sync([] {});
                if (camera->filterQueue()) camera->filterQueue()->sync([] {});
            }
            pavo::dispatch::RunLoop::main().runUntilIdle();
        }
    }
    void frames(double seconds) {
        // The rounding gives whole steps of 1/30 s: 0.1 s is 3 steps, 0.2 s is 6 and 0.8 s is 24.
        // Settling after each step lets a frame pass through the queues before the clock moves on,
        // so frames do not pile up behind a slow filter.
        for (int i = 0; i < int(std::lround(seconds * 30)); ++i) {
            pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(1.0 / 30));
            settle();
        }
    }
    std::string logged() { return describe(global("log")); }
    // These devices exist without a session, so a test can set them up, or check that they were
    // left alone, before the camera starts.
    SimulatedCaptureDevice &back() { return *provider->simulated(Position::Back); }
    SimulatedCaptureDevice &front() { return *provider->simulated(Position::Front); }
};

// ---- creation ----

TEST_F(Camera, ANewCameraHasTheDocumentedDefaultsAndNoSession) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    EXPECT_EQ(camera->mirror(), 2u);
    EXPECT_EQ(camera->flash(), 0u);
    EXPECT_EQ(camera->position(), 0u);
    EXPECT_TRUE(camera->isVideoEnabled());
    EXPECT_TRUE(camera->autoFocusOnTap());
    EXPECT_TRUE(camera->autoExposureOnTap());
    EXPECT_TRUE(camera->clipsToOriginalExtent());
    EXPECT_EQ(camera->cameraQuality(), 0u);
    EXPECT_EQ(camera->effectiveScale(), 1.0);
    // The session is made by a start, not by creating the view, so every value above is read
    // without one.
    EXPECT_FALSE(camera->session());
    // Read through key-value coding, which hands back a boxed number; the cast shows that it is an
    // NSNumber and not some other object.
    Ref<NSObject> stored = camera->valueForKey("CLASS_TEMPLATE_ID"_ns.get());
    auto *id = dynamic_cast<NSNumber *>(stored.get());
    ASSERT_TRUE(id);
    // The comparison is made in 64 bits, so a value of -1 widened with its sign,
    // 0xFFFFFFFFFFFFFFFF, would fail here.
    EXPECT_EQ(id->unsignedLongLongValue(), 0xFFFFFFFFull);
    // Without a device numbers read 0, Booleans false and the durations NaN.
    EXPECT_TRUE(std::isnan(camera->exposureDuration()));
    // NaN does not compare equal even to itself, so these durations need isnan in place of
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(camera->minExposureDuration()));
    EXPECT_TRUE(std::isnan(camera->maxExposureDuration()));
    EXPECT_EQ(camera->ISO(), 0.f);
    EXPECT_EQ(camera->focusMode(), 0);
    EXPECT_FALSE(camera->isFocusPointOfInterestSupported());
    // Stored-only values and device writes before a start change nothing else.
    camera->setMaxScale(4);
    camera->setDisableRTPreview(YES);
    camera->setMirror(1);
    camera->setWhiteBalanceMode(1);
    camera->setFocusMode(1);
    // The 1 written above is not remembered: the getter reads the device, and without one it
    // answers 0.
    EXPECT_EQ(camera->whiteBalanceMode(), 0);
    EXPECT_FALSE(camera->updateFlashMode(1)) << "no session yet";
    // The simulated device still has its own mode 2, so the setFocusMode(1) above neither reached
    // it nor was saved for later.
    EXPECT_EQ(back().controls().focusMode, 2);
    // Unlike the device controls, mirror is a value of the view itself, so it is kept without a
    // session.
    EXPECT_EQ(camera->mirror(), 1u);
}

// ---- session and permissions ----

TEST_F(Camera, PermissionAnswersDecideWhetherTheSessionIsConfiguredAndStarted) {
    struct Case {
        const char *what;
        const char *cameraStatus; // null: not determined
        const char *cameraAnswer, *microphoneAnswer;
        bool videoEnabled;
        const char *log;
        bool running;
        // In the rows below 0 goes with a running session, 1 with a refused camera and the logged
        // code 10, and 3 with a refused microphone and the logged code 11.
        NSInteger setupResult;
    } cases[] = {
        {"asked and allowed", nullptr, "allow", "allow", true, "List:[Load,Ready]", true, 0},
        {"camera declined", nullptr, "deny", "allow", true, "List:[Load,DeniedAuthorization,10]", false, 1},
        {"microphone declined", nullptr, "allow", "deny", true, "List:[Load,DeniedAuthorization,11]", false,
         3},
        {"microphone declined, no video", nullptr, "allow", "deny", false, "List:[Load,Ready]", true, 0},
        {"already denied", "denied", "allow", "allow", true, "List:[Load,DeniedAuthorization,10]", false, 1},
        {"restricted", "restricted", "allow", "allow", true, "List:[Load,DeniedAuthorization,10]", false, 1},
        {"already authorised", "authorized", "deny", "deny", true, "List:[Load,Ready]", true, 0},
    };
    // The rows to note are the fourth and the last. With video off, a declined microphone does not
    // matter and the session runs without audio. With the camera already authorised, the two
    // "deny" answers change nothing, so a stored status outranks the answer prepared for the
    // question.
    for (const Case &c : cases) {
        auto &hub = pavo::hub::deviceHub();
        // Must come before the settings of the row, since it would wipe them; it also removes the
        // status and answers of the row before.
        hub.reset();
        hub.setPermissionStatus("camera",
                                c.cameraStatus ? std::optional<std::string>(c.cameraStatus) : std::nullopt);
        hub.setPermissionAnswer("camera", c.cameraAnswer);
        hub.setPermissionAnswer("microphone", c.microphoneAnswer);
        ASSERT_NO_FATAL_FAILURE(makeCamera());
        // Set before show(), because entering the window starts the setup, which looks at this
        // flag to decide about the microphone.
        camera->setVideoEnabled(c.videoEnabled);
        show();
        EXPECT_EQ(logged(), c.log) << c.what;
        EXPECT_EQ(bool(camera->isRunning()), c.running) << c.what;
        EXPECT_EQ(camera->setupResult(), c.setupResult) << c.what;
        EXPECT_EQ(bool(camera->sessionInitialized()), c.running)
            << c.what << ": configured only when allowed";
        // Audio is attached when the session was allowed and video is on, so the fourth row runs
        // with no audio input.
        EXPECT_EQ(camera->session()->hasAudioInput(), c.running && c.videoEnabled) << c.what;
        camera->removeFromSuperview();
        // Drained before the reference is dropped, since settle() cannot reach the queues of a
        // camera it no longer holds. Otherwise this row's work could run during the next one.
        settle();
        camera = nullptr;
    }
}

TEST_F(Camera, TheSetupWaitsForTheAnswerAndTwoStartsConfigureOnce) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    int devices = 0;
    // The hook is set before the view enters a window, so it would also catch a configuration that
    // came too early.
    camera->onDeviceChange = [&](PAVOCamera *, pavo::capture::CaptureDevice *) { ++devices; };
    window->addSubview(camera.get());
    // Entering the window has already asked for a start, so two setups are now waiting for one
    // answer.
    camera->start(); // a second start before the answer
    // The answer comes on the main queue; until then the session queue holds the setup.
    camera->sessionQueue()->sync([] {});
    // Load itself waits for the main queue too, so nothing has been heard yet.
    EXPECT_EQ(logged(), "List:[]");
    EXPECT_FALSE(camera->sessionInitialized());
    settle();
    // Both waiting setups finish and report Ready, but the second finds the session configured and
    // leaves it alone, so the device hook fires a single time.
    EXPECT_EQ(logged(), "List:[Load,Ready,Ready]") << "one Ready per setup that ran";
    EXPECT_EQ(devices, 1) << "configured once";
    EXPECT_TRUE(camera->isRunning());
}

TEST_F(Camera, TheSessionRunsOnlyWhileTheCameraIsOnScreen) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    Ref<KeyWatcher> watcher = KeyWatcher::alloc();
    // Options 0 ask for no initial notice, so what the watcher hears are changes made from here
    // on.
    camera->addObserver_forKeyPath_options_context(watcher.get(), "running"_ns.get(),
                                                   NSKeyValueObservingOptions(0), nullptr);
    // The steps act on one camera and each starts from the state the step before left behind, so
    // their order is part of the test. The session needs both a window and a visible view: showing
    // the view again while it is out of its window must not start anything.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool running;
    } steps[] = {
        {"in a window", [&] { window->addSubview(camera.get()); }, true},
        {"hidden", [&] { camera->setHidden(YES); }, false},
        {"shown again", [&] { camera->setHidden(NO); }, true},
        {"out of its window", [&] { camera->removeFromSuperview(); }, false},
        {"hidden out of a window, then shown",
         [&] {
             camera->setHidden(YES);
             camera->setHidden(NO);
         },
         false},
        {"back in the window", [&] { window->addSubview(camera.get()); }, true},
    };
    for (const Step &s : steps) {
        s.act();
        settle();
        EXPECT_EQ(bool(camera->isRunning()), s.running) << s.what;
        // Checks the simulated device as well as the camera's own flag, so a flag that changed
        // without the stream following would be noticed.
        EXPECT_EQ(back().isStreaming(), s.running) << s.what;
    }
    // The three Ready entries come from the three steps that start the session: the first, the
    // third and the last.
    EXPECT_EQ(logged(), "List:[Load,Ready,Ready,Ready]") << "Load once, before the first Ready";
    for (const std::string &h : watcher->heard)
        EXPECT_EQ(h, "running");
    // Running changes in five of the six steps. Hiding and showing the view outside a window
    // leaves it false, so that step must send no notice.
    EXPECT_EQ(watcher->heard.size(), 5u);
    // The watcher is a local reference, so it is taken off the camera before it goes out of scope.
    camera->removeObserver_forKeyPath(watcher.get(), "running"_ns.get());
}

TEST_F(Camera, ACameraHiddenWhileTheQuestionIsOpenNeverRunsUnseen) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    window->addSubview(camera.get());
    // Nothing has settled since the view entered the window, so the start is still waiting when
    // the view is hidden. The answer then allows a session that is no longer wanted, and the state
    // has to be looked at again at that point.
    camera->setHidden(YES); // before the answer arrives
    settle();
    EXPECT_FALSE(camera->isRunning());
    EXPECT_FALSE(back().isStreaming());
    camera->removeFromSuperview();
    // Coming back into a window normally starts the session; here the hidden flag must still hold
    // it back.
    window->addSubview(camera.get());
    settle();
    EXPECT_FALSE(camera->isRunning()) << "still hidden";
}

TEST_F(Camera, APositionWithoutItsCameraTakesTheOtherOne) {
    struct Case {
        NSUInteger position;
        const char *missing;
        Position used;
        // The position read back after the start. A fallback rewrites it to the camera really
        // used, so 0 without a back camera becomes 1. A value such as 7, which names no camera,
        // uses the back one and is still read back as 7.
        NSUInteger after;
    } cases[] = {
        {0, "camera.back", Position::Front, 1},
        {1, "camera.front", Position::Back, 0},
        {0, nullptr, Position::Back, 0},
        {7, nullptr, Position::Back, 7},
    };
    for (const Case &c : cases) {
        // Makes the camera that the previous row took away available again; the second row relies
        // on the back camera being there.
        pavo::hub::deviceHub().reset();
        if (c.missing) pavo::hub::deviceHub().setAvailable(c.missing, false);
        ASSERT_NO_FATAL_FAILURE(makeCamera());
        // Written through key-value coding and before the session exists, so the value waits for
        // the first configuration, which is where the missing camera is noticed.
        camera->setValue_forKey(NSNumber::numberWithUnsignedInteger(c.position).get(), "position"_ns.get());
        show();
        // The lines below dereference the device, so a missing one has to end the test here.
        ASSERT_TRUE(camera->videoCaptureDevice()) << c.position;
        EXPECT_EQ(camera->videoCaptureDevice()->position(), c.used) << c.position;
        EXPECT_EQ(camera->position(), c.after) << c.position;
        camera->removeFromSuperview();
        settle();
        camera = nullptr;
    }
}

// ---- presets ----

TEST_F(Camera, QualitiesAskForTheirPresetsAndARunningSessionFollows) {
    // Qualities 0, 2 and 11 and the out-of-range 99 share the photo preset, so an unknown number
    // falls back to it and is not refused.
    struct Case {
        NSUInteger quality;
        const char *preset;
    } cases[] = {{0, "AVCaptureSessionPresetPhoto"},           {1, "AVCaptureSessionPresetHigh"},
                 {2, "AVCaptureSessionPresetPhoto"},           {3, "AVCaptureSessionPresetLow"},
                 {4, "AVCaptureSessionPreset352x288"},         {5, "AVCaptureSessionPreset640x480"},
                 {6, "AVCaptureSessionPreset1280x720"},        {7, "AVCaptureSessionPreset1920x1080"},
                 {8, "AVCaptureSessionPreset3840x2160"},       {9, "AVCaptureSessionPresetiFrame960x540"},
                 {10, "AVCaptureSessionPresetiFrame1280x720"}, {11, "AVCaptureSessionPresetPhoto"},
                 {99, "AVCaptureSessionPresetPhoto"}};
    for (const Case &c : cases)
        EXPECT_EQ(PAVOCamera::presetForQuality(c.quality), c.preset) << c.quality;

    ASSERT_NO_FATAL_FAILURE(makeCamera());
    camera->setCameraQuality(4); // before a session: waits for the first configuration
    show();
    EXPECT_EQ(back().activeFormat().width, 352);
    Ref<KeyWatcher> watcher = KeyWatcher::alloc();
    // The highest ISO belongs to the active format, so a change of preset can change it although
    // nobody wrote to it. That is why observers of the limit must be told.
    camera->addObserver_forKeyPath_options_context(watcher.get(), "maxISO"_ns.get(),
                                                   NSKeyValueObservingOptions(0), nullptr);
    camera->setCameraQuality(5);
    settle();
    EXPECT_EQ(back().activeFormat().width, 640);
    EXPECT_EQ(camera->session()->sessionPreset(), "AVCaptureSessionPreset640x480");
    // The vector has exactly one element, so a second notice for the same change would fail the
    // test, as would one heard off the main thread.
    EXPECT_EQ(watcher->heard, std::vector<std::string>{"maxISO"})
        << "limits announced again, on the main thread";
    // Quality 8 asks for 3840x2160. The session cannot take that, so it must keep the 640x480 set
    // before and not end up with no preset or a default one.
    camera->setCameraQuality(8); // the simulated camera has no 4K format
    settle();
    EXPECT_EQ(camera->session()->sessionPreset(), "AVCaptureSessionPreset640x480")
        << "the previous preset stays";
    camera->removeObserver_forKeyPath(watcher.get(), "maxISO"_ns.get());
}

// ---- device controls ----

TEST_F(Camera, DeviceControlsReachTheDeviceOnlyWhenItCanTakeThem) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    show();
    // The capabilities are read, changed and written back, so whatever is not touched here, such
    // as the flash modes and the exposure limits, keeps the device's own values.
    pavo::capture::Capabilities caps = back().capabilities();
    // Bit n stands for mode n, so 0b101 allows modes 0 and 2 and leaves out mode 1, which the rows
    // below ask for.
    caps.focusModes = 0b101; // locked and continuous only
    caps.whiteBalanceModes = 0b101;
    back().setCapabilities(caps);
    // The rows run in order on one device and build on each other. The ISO of 100 kept in the
    // first row is expected again in the second, and the focus mode 0 set in the fourth is what
    // the failed lock in the last must leave in place. Moving or removing a row can change what a
    // later one should find.
    struct Case {
        const char *what;
        std::function<void()> act;
        std::function<bool()> holds;
    } cases[] = {
        {"ISO above the maximum leaves the ISO, mode custom", [&] { camera->setISO(5000); },
         [&] { return back().controls().iso == 100 && back().controls().exposureMode == 3; }},
        {"an exposure of 0.01 s keeps the ISO", [&] { camera->setExposureDuration(0.01); },
         [&] { return std::abs(camera->exposureDuration() - 0.01) < 1e-12 && camera->ISO() == 100.f; }},
        {"an unsupported focus mode changes nothing", [&] { camera->setFocusMode(1); },
         [&] { return camera->focusMode() == 2; }},
        {"a supported one is set", [&] { camera->setFocusMode(0); },
         [&] { return camera->focusMode() == 0; }},
        {"an unsupported white balance keeps the mode", [&] { camera->setWhiteBalanceMode(1); },
         [&] { return camera->whiteBalanceMode() == 2 && back().controls().whiteBalanceMode == 2; }},
        {"flash 5 applies off and stores 5", [&] { EXPECT_TRUE(camera->updateFlashMode(5)); },
         [&] { return camera->flash() == 5 && back().controls().flashMode == 0; }},
        {"a bias out of range is refused", [&] { camera->setExposureTargetBias(9); },
         [&] { return camera->exposureTargetBias() == 0.f; }},
        {"a bias in range is set", [&] { camera->setExposureTargetBias(-1.5f); },
         [&] { return camera->exposureTargetBias() == -1.5f; }},
        {"a failed lock keeps the value",
         [&] {
             // Mode 2 is among the allowed ones, so the failing lock is the one thing that can
             // keep the mode at 0. The failure is switched off again at once, because the flash
             // checks below need to lock the device.
             back().setLockFails(true);
             camera->setFocusMode(2);
             back().setLockFails(false);
         },
         [&] { return camera->focusMode() == 0; }},
    };
    for (const Case &c : cases) {
        c.act();
        EXPECT_TRUE(c.holds()) << c.what;
    }
    // The flash toggles 0, 1, 2, 0 on a device with every mode.
    std::vector<NSUInteger> flashes;
    // The table left 5 stored, so the flash is put back to 0 to give the toggles a known start.
    camera->updateFlashMode(0);
    for (int i = 0; i < 3; ++i)
        flashes.push_back(camera->toggleFlashMode());
    EXPECT_EQ(flashes, (std::vector<NSUInteger>{1, 2, 0}));
    // Errors of the guarded pattern go to the native hook only.
    int errors = 0;
    // Installed after the table has run, so the failed lock in its last row is not counted and the
    // one failure below gives exactly 1.
    camera->onError = [&](PAVOCamera *, NSError *) { ++errors; };
    back().setLockFails(true);
    EXPECT_FALSE(camera->updateFlashMode(1));
    back().setLockFails(false);
    EXPECT_EQ(errors, 1);
    // Under a second the text is a fraction made from the reciprocal, so 0.008 gives 1/125. From
    // one second up it is a decimal with one digit, and 1.0 itself already belongs to that side.
    for (const auto &[seconds, text] : std::vector<std::pair<double, std::string>>{
             {0.008, "1/125"}, {0.5, "1/2"}, {1.0, "1.0"}, {2.5, "2.5"}})
        EXPECT_EQ(PAVOCamera::exposureStringFromSeconds(seconds)->utf8(), text) << seconds;
}

TEST_F(Camera, AChangeOfCameraFiresReadyAndObserversReadTheNewDevice) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    EXPECT_EQ(camera->togglePosition(), 0u) << "no session: unchanged";
    show();
    pavo::capture::Controls c = front().controls();
    // Gives the front camera an ISO that the back one does not have, so reading 400 later proves
    // that the value comes from the new device.
    c.iso = 400;
    front().setControls(c);
    Ref<KeyWatcher> watcher = KeyWatcher::alloc();
    camera->addObserver_forKeyPath_options_context(watcher.get(), "ISO"_ns.get(),
                                                   NSKeyValueObservingOptions(0), nullptr);
    std::vector<float> seenISO;
    camera->onDeviceChange = [&](PAVOCamera *self, pavo::capture::CaptureDevice *) {
        seenISO.push_back(self->ISO());
    };
    // The answer is the new position and comes at once; the session itself changes over on its
    // queues, so the checks follow settle().
    EXPECT_EQ(camera->togglePosition(), 1u);
    settle();
    EXPECT_EQ(logged(), "List:[Load,Ready,Ready]");
    EXPECT_EQ(camera->videoCaptureDevice()->position(), Position::Front);
    EXPECT_EQ(camera->ISO(), 400.f);
    // Nobody set the ISO. The notice comes from the exchange of the device behind the key, and it
    // is sent once.
    EXPECT_EQ(watcher->heard, std::vector<std::string>{"ISO"});
    EXPECT_TRUE(camera->internalMirroring());
    EXPECT_TRUE(front().isStreaming());
    // The old device must stop as the new one starts, so a single camera streams at a time.
    EXPECT_FALSE(back().isStreaming());
    EXPECT_EQ(camera->flash(), 0u);
    // Position 2 switches to the back camera and answers 0.
    camera->setPosition(5);
    // The number is kept as given and is not brought into range. A toggle from it goes to the back
    // camera and stores 0, which the checks below confirm.
    EXPECT_EQ(camera->position(), 5u);
    EXPECT_EQ(camera->togglePosition(), 0u);
    settle();
    EXPECT_EQ(camera->videoCaptureDevice()->position(), Position::Back);
    // A camera the device lacks is ignored, position included.
    pavo::hub::deviceHub().setAvailable("camera.front", false);
    // With a session in place a request for a missing camera leaves the position alone, whereas
    // the first start of a new camera falls back and rewrites it.
    camera->setPosition(1);
    EXPECT_EQ(camera->position(), 0u);
    camera->removeObserver_forKeyPath(watcher.get(), "ISO"_ns.get());
}

// ---- tap to focus ----

TEST_F(Camera, PointConversionsOfAnAspectFillPreview) {
    // The sensor's long side runs down the portrait view. Filling 300 points with the 1080 side
    // makes the picture 1920 * 300 / 1080 = 533.33 points tall, of which 116.67 are cut above and
    // below. The view's y therefore gives the point's x, (y + 116.67) / 533.33, which is 0.21875
    // at the top. The view's x gives its y, 1 - x / 300, so (40, 260) becomes (0.70625, 0.866667).
    const CGSize layer{300, 300}, aperture{1920, 1080};
    struct Case {
        CGPoint view, poi;
    } cases[] = {{{0, 0}, {0.21875, 1.0}},
                 {{150, 150}, {0.5, 0.5}},
                 {{300, 300}, {0.78125, 0.0}},
                 {{40, 260}, {0.70625, 0.866667}}};
    for (const Case &c : cases) {
        CGPoint q = PAVOCamera::convertToPointOfInterestFromViewCoordinates(c.view, layer, aperture);
        // The table holds 0.866667, rounded to six places, so this tolerance is wider than the one
        // for the way back, which starts from the unrounded point.
        EXPECT_NEAR(q.x, c.poi.x, 1e-5) << c.view.x << "," << c.view.y;
        EXPECT_NEAR(q.y, c.poi.y, 1e-5) << c.view.x << "," << c.view.y;
        CGPoint back = PAVOCamera::convertToViewCoordinatesFromPointOfInterest(q, layer, aperture);
        EXPECT_NEAR(back.x, c.view.x, 1e-9);
        EXPECT_NEAR(back.y, c.view.y, 1e-9);
    }
    // A tall view takes the other branch and still inverts.
    for (CGPoint p : {CGPoint{10, 20}, CGPoint{150, 400}}) {
        // At 300 by 600 the height decides the scale: 1080 * 600 / 1920 = 337.5 points of width,
        // so 18.75 are cut on the left and on the right and nothing above or below.
        CGPoint q = PAVOCamera::convertToPointOfInterestFromViewCoordinates(p, {300, 600}, aperture);
        CGPoint back = PAVOCamera::convertToViewCoordinatesFromPointOfInterest(q, {300, 600}, aperture);
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
    }
    // Without a video port.
    CGPoint none = PAVOCamera::convertToPointOfInterestFromViewCoordinates({12, 34}, layer, {0, 0});
    // An aperture of zero size gives no ratio to work with, so the answer is the centre of the
    // picture whatever point was passed in.
    EXPECT_EQ(none.x, 0.5);
    EXPECT_EQ(none.y, 0.5);
    // The opposite direction answers the view's origin in that case, so the two functions do not
    // invert each other without an aperture.
    CGPoint zero = PAVOCamera::convertToViewCoordinatesFromPointOfInterest({0.3, 0.3}, layer, {0, 0});
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.y, 0);
}

TEST_F(Camera, ATapFocusesAndMetersWhereTheDeviceCanAndShowsTheBox) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    // Gives the aperture that the conversion test uses, so a tap at the view's corner lands on the
    // same 0.21875.
    camera->setCameraQuality(7); // 1920x1080
    show();
    camera->addDefaultFocusBox();
    struct Case {
        const char *what;
        bool focusOnTap, exposureOnTap;
        // A mask with one bit per mode. 0b011 lacks bit 2, the continuous mode that a tap asks
        // for, so in the last row focusAtPoint must leave both the point and the mode as they
        // were.
        unsigned focusModes;
        bool focusMoves, exposureMoves, box;
    } cases[] = {
        {"both", true, true, 0b111, true, true, true},
        {"neither", false, false, 0b111, false, false, false},
        {"exposure only", false, true, 0b111, false, true, true},
        {"no continuous focus", true, false, 0b011, false, false, false},
    };
    for (const Case &c : cases) {
        pavo::capture::Capabilities caps = back().capabilities();
        caps.focusModes = c.focusModes;
        back().setCapabilities(caps);
        pavo::capture::Controls reset = back().controls();
        // Both points go back to the centre and both modes to 0 before each row, so a value of
        // 0.21875 or a mode of 2 afterwards can only come from that row's tap.
        reset.focusPoint = reset.exposurePoint = {0.5, 0.5};
        reset.focusMode = reset.exposureMode = 0;
        back().setControls(reset);
        // Taken out of the layer tree so that a box left by an earlier row cannot pass for one
        // shown by this row.
        camera->focusBoxLayer()->removeFromSuperlayer();
        camera->setAutoFocusOnTap(c.focusOnTap);
        camera->setAutoExposureOnTap(c.exposureOnTap);
        // What a tap at (0, 0) does.
        CGPoint q = camera->pointOfInterestForViewPoint({0, 0});
        EXPECT_NEAR(q.x, 0.21875, 1e-9);
        // The test carries out the steps of a tap itself. For the box a focus counts when the mask
        // has bit 2: 0b011 & 0b100 is 0, so the last row, with exposure off too, shows none. In
        // the third row exposure alone is enough.
        if (c.focusOnTap) camera->focusAtPoint(q);
        if (c.exposureOnTap) camera->exposureAtPoint(q);
        bool focuses = c.focusOnTap && (c.focusModes & 0b100);
        if (focuses || c.exposureOnTap) camera->showFocusBox({0, 0});
        pavo::capture::Controls now = back().controls();
        // Comparing the distance with the expected flag tests both directions: the point has to
        // move in some rows and has to stay at 0.5 in the others.
        EXPECT_EQ(std::abs(now.focusPoint.x - 0.21875) < 1e-9, c.focusMoves) << c.what;
        EXPECT_EQ(now.focusMode == 2, c.focusMoves) << c.what;
        EXPECT_EQ(std::abs(now.exposurePoint.x - 0.21875) < 1e-9, c.exposureMoves) << c.what;
        EXPECT_EQ(camera->focusBoxLayer()->superlayer() == camera->layer(), c.box) << c.what;
    }
}

TEST_F(Camera, TheDevicesOwnFocusReportsMoveTheBoxOnTheMainThread) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    camera->setCameraQuality(7);
    show();
    camera->addDefaultFocusBox();
    Ref<KeyWatcher> watcher = KeyWatcher::alloc();
    camera->addObserver_forKeyPath_options_context(watcher.get(), "focusPointOfInterest"_ns.get(),
                                                   NSKeyValueObservingOptions(0), nullptr);
    pavo::capture::Controls c = back().controls();
    c.focusPoint = {0.5, 0.5};
    // The report is made on a thread of its own, as a device may do. Joining it first means that
    // whatever it queued is already waiting when settle() runs.
    std::thread reporter([&] { back().reportChange(c, "focusPointOfInterest"); });
    reporter.join();
    settle();
    EXPECT_EQ(watcher->heard, std::vector<std::string>{"focusPointOfInterest"});
    CALayer *box = camera->focusBoxLayer();
    // The test never calls showFocusBox, so the box is in the tree because of the report alone.
    ASSERT_EQ(box->superlayer(), camera->layer());
    // The point (0.5, 0.5) is the middle of the picture, and so the middle of the 300-point view,
    // at 150.
    EXPECT_NEAR(box->position().x, 150, 1e-9);
    EXPECT_NEAR(box->position().y, 150, 1e-9);
    camera->removeObserver_forKeyPath(watcher.get(), "focusPointOfInterest"_ns.get());
}

TEST_F(Camera, APhotoIsCroppedToWhatThePreviewShows) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    show(); // the photo format: 1440x1080 frames, a 300x300 preview
    std::vector<std::uint32_t> px(4032 * 3024, 0xFF808080u);
    CGImageRef bitmap = pavo::graphics::imageFromARGB32(reinterpret_cast<const std::uint8_t *>(px.data()),
                                                        4032, 3024, 4032 * 4);
    // The orientation changes how the picture is shown, not how its pixels lie: they stay 4032
    // wide and 3024 high. The crop therefore has to be taken along the stored width, which is the
    // vertical direction on screen.
    Ref<UIImage> photo = UIImage::imageWithCGImage_scale_orientation(bitmap, 1.0, UIImageOrientationRight);
    CGRect r = camera->captureVideoPreviewLayer()->metadataOutputRectOfInterestForRect(
        camera->captureVideoPreviewLayer()->bounds(), camera->cleanAperture());
    // The square preview shows 1080 of the 1440 units along the long side, which is 0.75, and
    // leaves half of the rest, 0.125, at either end. The short side is shown whole.
    EXPECT_NEAR(r.origin.x, 0.125, 1e-9);
    EXPECT_NEAR(r.origin.y, 0, 1e-9);
    EXPECT_NEAR(r.size.width, 0.75, 1e-9);
    EXPECT_NEAR(r.size.height, 1, 1e-9);
    // The method takes and returns a plain object, and the kind that goes in comes out: a UIImage
    // here and a CIImage further down.
    Ref<NSObject> cropped =
        camera->cropImage_usingPreviewLayer(photo.get(), camera->captureVideoPreviewLayer());
    auto *image = dynamic_cast<UIImage *>(cropped.get());
    ASSERT_TRUE(image);
    // 0.75 of 4032 is 3024, and the full height is 3024 as well, so the result is square like the
    // preview.
    EXPECT_EQ(CGImageGetWidth(image->CGImage()), 3024u);
    EXPECT_EQ(CGImageGetHeight(image->CGImage()), 3024u);
    EXPECT_EQ(image->imageOrientation(), UIImageOrientationRight);
    Ref<CIImage> ci = CIImage::imageWithCGImage(bitmap);
    Ref<NSObject> ciResult =
        camera->cropImage_usingPreviewLayer(ci.get(), camera->captureVideoPreviewLayer());
    auto *ciCropped = dynamic_cast<CIImage *>(ciResult.get());
    ASSERT_TRUE(ciCropped);
    // 0.125 of 4032 is 504. The cropped CIImage keeps its place in the original's coordinates, so
    // its origin is not moved to zero.
    EXPECT_EQ(ciCropped->extent().origin.x, 504);
    EXPECT_EQ(ciCropped->extent().size.width, 3024);
}

// ---- filters and the preview's geometry ----

TEST_F(Camera, RotationCodesAndTheQuadFillTheViewLikeThePreviewLayer) {
    // The third number matters by itself: the pair 1 and 3 gives code 1 with position 1 and code 3
    // with position 2. An interface of 0 or a video orientation of 9 is not recognised and gives
    // 0, no turn.
    struct Case {
        NSInteger interface, video, position;
        int code;
    } cases[] = {{1, 3, 1, 1}, {1, 3, 2, 3}, {1, 1, 1, 0}, {3, 3, 2, 0}, {2, 4, 1, 1},
                 {4, 2, 2, 1}, {0, 3, 1, 0}, {1, 9, 1, 0}, {3, 1, 1, 3}, {3, 1, 2, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(PAVOCamera::rotationWithInterfaceOrientation_videoOrientation_cameraPosition(
                      c.interface, c.video, c.position),
                  c.code)
            << c.interface << "/" << c.video << "/" << c.position;
    // Rotation code 1 is a quarter turn, so the 1920 by 1080 picture stands 1080 wide and 1920
    // high. At the view's height of 600 it is 337.5 wide, and 337.5 / 300 gives the 1.125 for sx;
    // the height fits exactly, so sy is 1.
    auto g = PAVOCameraFilteredView::geometry({{0, 0}, {300, 600}}, 1920, 1080, false, 1);
    EXPECT_NEAR(g.sx, 1.125, 1e-12);
    EXPECT_NEAR(g.sy, 1, 1e-12);
    // The quad reaches past the edge at -1, and the part beyond it is what the view cuts off.
    EXPECT_EQ(g.vertices[0], -1.125f);
    EXPECT_EQ((std::vector<float>(g.texCoords.begin(), g.texCoords.end())),
              (std::vector<float>{1, 1, 1, 0, 0, 1, 0, 0}));
    // Mirroring shows in the sign of sx alone. Code 3 is a quarter turn too, so the size stays
    // 1.125.
    auto mirrored = PAVOCameraFilteredView::geometry({{0, 0}, {300, 600}}, 1920, 1080, true, 3);
    EXPECT_NEAR(mirrored.sx, -1.125, 1e-12);
    // A picture without a width has no proportions to fill with, so both scales fall back to 1.
    auto flat = PAVOCameraFilteredView::geometry({{0, 0}, {300, 600}}, 0, 1080, false, 1);
    EXPECT_EQ(flat.sx, 1);
    EXPECT_EQ(flat.sy, 1);
}

TEST_F(Camera, SettingFiltersSwapsTheOutputsAndEmptyingThemPutsThemBack) {
    using pavo::capture::OutputKind;
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    Ref<CIFilter> invert = CIFilter::filterWithName("CIColorInvert"_ns.get());
    ASSERT_TRUE(invert);
    camera->setCameraQuality(4);
    show();
    // The plain path is checked first, so that the checks after each change of filters compare
    // with a known start.
    EXPECT_TRUE(camera->session()->hasOutput(OutputKind::Movie));
    EXPECT_FALSE(camera->metalPreviewView());
    // The session is already running, so this has to exchange its outputs while it runs; the movie
    // output and the frame output are not attached together.
    camera->setFilters(NSArray::arrayWithObjects({invert.get()}).get());
    settle();
    EXPECT_TRUE(camera->session()->hasOutput(OutputKind::VideoData));
    EXPECT_FALSE(camera->session()->hasOutput(OutputKind::Movie));
    EXPECT_TRUE(camera->isRunning());
    ASSERT_TRUE(camera->metalPreviewView());
    EXPECT_EQ(camera->metalPreviewView()->superview(), camera->preview());
    // The plain preview leaves the layer tree while the filtered view stands in its place, so just
    // one of them is drawn.
    EXPECT_FALSE(camera->captureVideoPreviewLayer()->superlayer());
    frames(0.2);
    EXPECT_GT(camera->filteredFrames(), 0u);
    // A null array means the same as no filters and leads back to the plain path.
    camera->setFilters(nullptr);
    settle();
    EXPECT_FALSE(camera->session()->hasOutput(OutputKind::VideoData));
    EXPECT_TRUE(camera->session()->hasOutput(OutputKind::Movie));
    // The filtered view is kept after use and merely taken out of its superview, so the pointer is
    // still good here.
    EXPECT_FALSE(camera->metalPreviewView()->superview());
    EXPECT_EQ(camera->captureVideoPreviewLayer()->superlayer(), camera->preview()->layer());
    EXPECT_TRUE(camera->isRunning());
    // The count is not set back when the filters go, so the check compares it with its value
    // before the six steps and not with zero.
    std::uint64_t before = camera->filteredFrames();
    frames(0.2);
    EXPECT_EQ(camera->filteredFrames(), before) << "no frames through the chain on the plain path";
}

} // namespace camera_test

namespace camera_test {

// A portrait scene 300 by 400: red above, blue below, a white square at the
// top left and a yellow one at the bottom right, so turns and flips show.
std::string writeScene(const fs::path &dir) {
    // The scene has the 3 to 4 proportions of an upright 640x480 frame, 300 / 400 = 480 / 640, so
    // it fills the frame without being stretched or cut.
    const int w = 300, h = 400;
    std::vector<std::uint32_t> px(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t c = y < h / 2 ? 0xFFD02020u : 0xFF2040D0u;
            // The squares do not mirror onto each other. Flipped left to right, the white one,
            // centred at (70, 110), would move to (230, 110) and leave red behind, so sampling its
            // centre shows the flip.
            if (x >= 40 && x < 100 && y >= 80 && y < 140) c = 0xFFFFFFFFu;
            if (x >= 200 && x < 260 && y >= 260 && y < 320) c = 0xFFF0E020u;
            px[std::size_t(y) * w + x] = c;
        }
    auto image =
        pavo::graphics::imageFromARGB32(reinterpret_cast<const std::uint8_t *>(px.data()), w, h, w * 4);
    auto bytes = pavo::graphics::encodePNG(image);
    fs::create_directories(dir);
    std::string path = (dir / "scene.png").string();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the path is handed to a camera.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return path;
}

TEST_F(Camera, ThePreviewShowsTheSceneUprightAndTheFilteredViewShowsItFiltered) {
    std::string error;
    ASSERT_TRUE(back().setSource(writeScene(pavo_test::scratchDir("device", "camera")), error)) << error;
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    camera->setCameraQuality(5); // 640x480 frames: a 480 by 640 scene, cut to the square view
    show();
    frames(0.1);
    // At a scale of 1 a pixel of the picture is a point of the view, so the sampled positions can
    // be read as view coordinates.
    CGImageRef plain = pavo::test::renderView(camera.get(), 1);
    pavo::test::writePNG(plain, pavo::test::renderOutputDir() / "camera" / "plain-preview.png");
    // The 300x400 scene fills 300x400 of the view's width and is cut 50 points
    // above and below: red at the top, blue below, the white square at (40..100, 30..90).
    EXPECT_TRUE(pavo::test::pixelNear(plain, 150, 20, {0xD0, 0x20, 0x20, 255}, 12));
    EXPECT_TRUE(pavo::test::pixelNear(plain, 150, 280, {0x20, 0x40, 0xD0, 255}, 12));
    // The white square's centre in the scene is (70, 110); with 50 points cut off the top it lands
    // at (70, 60). The yellow one moves from (230, 290) to (230, 240) in the same way.
    EXPECT_TRUE(pavo::test::pixelNear(plain, 70, 60, {255, 255, 255, 255}, 12));
    EXPECT_TRUE(pavo::test::pixelNear(plain, 230, 240, {0xF0, 0xE0, 0x20, 255}, 12));

    Ref<CIFilter> invert = CIFilter::filterWithName("CIColorInvert"_ns.get());
    camera->setFilters(NSArray::arrayWithObjects({invert.get()}).get());
    settle();
    // The settle above exchanges the outputs; the filtered view then needs new frames before it
    // has something to show.
    frames(0.1);
    CGImageRef filtered = pavo::test::renderView(camera.get(), 1);
    EXPECT_TRUE(pavo::test::matchesRenderFixture(filtered, "camera/filtered-preview"));
    // Inverting takes each channel from 255, so the red D0 20 20 becomes 2F DF DF, white becomes
    // black and the yellow F0 E0 20 becomes 0F 1F DF.
    EXPECT_TRUE(pavo::test::pixelNear(filtered, 150, 20, {0x2F, 0xDF, 0xDF, 255}, 12));
    EXPECT_TRUE(pavo::test::pixelNear(filtered, 70, 60, {0, 0, 0, 255}, 12));
    EXPECT_TRUE(pavo::test::pixelNear(filtered, 230, 240, {0x0F, 0x1F, 0xDF, 255}, 12));
}

TEST_F(Camera, TheFrontCamerasFilteredPictureIsMirroredBackToTheScene) {
    std::string error;
    ASSERT_TRUE(front().setSource(writeScene(pavo_test::scratchDir("device", "camera-front")), error))
        << error;
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    camera->setCameraQuality(5);
    // Position and filters are both set before the session exists, so the first configuration has
    // to pick up the front camera and the filtered path together, with no plain path in between.
    camera->setPosition(1);
    Ref<CIFilter> invert = CIFilter::filterWithName("CIColorInvert"_ns.get());
    camera->setFilters(NSArray::arrayWithObjects({invert.get()}).get()); // no session yet: only stored
    show();
    EXPECT_TRUE(camera->hasFilterDataOutput()) << "the first start takes the filtered path";
    EXPECT_TRUE(camera->internalMirroring());
    // Code 3 belongs to the front camera here. Turn and mirroring work as a pair, and either of
    // them wrong would move the squares sampled below.
    EXPECT_EQ(camera->internalRotation(), 3);
    frames(0.1);
    CGImageRef shot = pavo::test::renderView(camera.get(), 1);
    pavo::test::writePNG(shot, pavo::test::renderOutputDir() / "camera" / "front-filtered.png");
    // Black is the inverted white square, at the same place as in the test of the back camera.
    EXPECT_TRUE(pavo::test::pixelNear(shot, 70, 60, {0, 0, 0, 255}, 12))
        << "the white square stays at the top left";
    EXPECT_TRUE(pavo::test::pixelNear(shot, 230, 240, {0x0F, 0x1F, 0xDF, 255}, 12));
}

TEST_F(Camera, TheDefaultFocusBoxFlashesAtTheTapAndFades) {
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    camera->setCameraQuality(4);
    show();
    frames(0.1); // colour bars behind the box
    camera->addDefaultFocusBox();
    // The box is centred on the tap, so its left edge lies at 200 - 35 = 165 and the sample at 166
    // falls just inside it, on the border.
    camera->showFocusBox({200, 100});
    CGImageRef lit = pavo::test::renderView(camera.get(), 1);
    EXPECT_TRUE(pavo::test::matchesRenderFixture(lit, "camera/focus-box"));
    // The yellow border at the box's left edge, 35 points left of the tap.
    EXPECT_TRUE(pavo::test::pixelNear(lit, 166, 100, {255, 255, 0, 255}, 40));
    // 24 steps of 1/30 s bring the clock to 0.8 s, a little past the end of the fade.
    frames(0.8);
    CGImageRef faded = pavo::test::renderView(camera.get(), 1);
    EXPECT_FALSE(pavo::test::pixelNear(faded, 166, 100, {255, 255, 0, 255}, 40)) << "gone after 0.75 s";
    // Fading does not detach the layer, so being in the tree does not mean that the box can be
    // seen.
    EXPECT_EQ(camera->focusBoxLayer()->superlayer(), camera->layer()) << "it stays in the tree, invisible";
}

} // namespace camera_test

namespace camera_test {

std::string seconds(pavo::dispatch::Nanos at) {
    std::ostringstream out;
    // The stream's default format drops trailing zeros, so times read "0", "1.5" and "2" as in the
    // expected lines.
    out << pavo::dispatch::toSeconds(at);
    return out.str();
}

TEST(CameraTraces, LinesBecomeTimedFeedsAndPermissionSamples) {
    struct Case {
        const char *text;
        bool ok;
        std::vector<std::string> want; // "SECONDS CHANNEL key=value"
        const char *error;
    } cases[] = {
        {"# camera trace\n0 back scene.png\n1.5 front /abs/face.mp4  # a comment\n2 back none\n", true,
         {"0 camera.back file=/traces/scene.png", "1.5 camera.front file=/abs/face.mp4", "2 camera.back file=none"},
         ""},
        {"0 permission camera deny\n3 status microphone denied\n", true,
         {"0 camera.permission answer=deny", "3 camera.permission status=denied"}, ""},
        {"0 back sub/../pictures/a b.png\n", true, {"0 camera.back file=/traces/pictures/a b.png"}, ""},
        {"soon back x.png\n", false, {}, "line 1: expected the seconds first"},
        {"1 side x.png\n", false, {}, "line 1: expected back, front, permission or status, not \"side\""},
        {"1 back\n", false, {}, "line 1: expected: SECONDS back FILE"},
        {"\n\n1 permission camera\n", false, {}, "line 3: expected: SECONDS permission SERVICE ANSWER"},
    };
    for (const Case &c : cases) {
        std::vector<pavo::hub::Sample> out;
        std::string error;
        EXPECT_EQ(pavo::device::parseCameraTrace(c.text, "/traces", out, error), c.ok) << c.text;
        // The expected text is empty for the good rows, so a success that left a message behind
        // would fail too.
        EXPECT_EQ(error, c.error) << c.text;
        std::vector<std::string> got;
        for (const auto &s : out) {
            std::string line = seconds(s.at) + " " + s.channel;
            // The keys are looked up in a fixed order, so the built line does not depend on how a
            // sample stores its texts.
            for (const char *key : {"file", "answer", "status"})
                if (s.texts.count(key)) line += std::string(" ") + key + "=" + s.text(key);
            got.push_back(line);
        }
        // After a failure the samples are not compared, so the table makes no promise about what a
        // broken trace leaves in the list.
        if (c.ok) EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST_F(Camera, TracesAndDeviceLinesFeedTheCamerasAndAnswerTheQuestions) {
    // Has to come before the first loadTrace, which depends on these formats to read a picture or
    // a .camera file.
    pavo::device::registerTraceFormats();
    auto &hub = pavo::hub::deviceHub();
    fs::path dir = pavo_test::scratchDir("device", "camera-traces");
    std::string scene = writeScene(dir);
    // The copy's name is what directs it to the front camera. Overwriting lets the test run again
    // in a folder that still holds the file.
    fs::copy_file(scene, dir / "front-face.png", fs::copy_options::overwrite_existing);
    // The relative scene.png is looked up beside the trace file, so the back camera later reports
    // the full path that writeScene returned.
    std::ofstream(dir / "denied.camera") << "0 permission camera deny\n0.5 back scene.png\n";
    std::string error;
    // A picture feeds a camera by its name; a camera trace's 0 s answers hold at once.
    ASSERT_TRUE(hub.loadTrace((dir / "front-face.png").string(), error)) << error;
    ASSERT_TRUE(hub.loadTrace((dir / "denied.camera").string(), error)) << error;
    // The clock has not moved since the trace was loaded, so the answer given for 0 s was applied
    // during loading.
    EXPECT_EQ(hub.permissionAnswer("camera"), "deny");
    // Goes past the 0.5 s entry, so the picture for the back camera is due.
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(0.6));
    EXPECT_EQ(front().source(), (dir / "front-face.png").string());
    EXPECT_EQ(back().source(), scene);
    // The event-script verb, and its refusals.
    ASSERT_TRUE(hub.command("camera back none", error)) << error;
    // The command is carried out through the main loop, so the source is read after the loop has
    // run.
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(back().source(), "");
    EXPECT_FALSE(hub.command("camera side x.png", error));
    EXPECT_EQ(error, "expected: device camera back|front FILE|none");
    EXPECT_FALSE(hub.command("bogus", error));
    // The exact wording is left open; the message must only name the verb that could have been
    // used.
    EXPECT_NE(error.find("camera"), std::string::npos) << "the family's verb is listed: " << error;
    // A camera made now hears the refusal the trace set up.
    ASSERT_NO_FATAL_FAILURE(makeCamera());
    show();
    // The refusal from the trace takes the same route as one set directly on the hub, with the
    // same code 10.
    EXPECT_EQ(logged(), "List:[Load,DeniedAuthorization,10]");
}

} // namespace camera_test
