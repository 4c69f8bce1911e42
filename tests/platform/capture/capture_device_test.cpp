/*
 * Exercises the camera layer with GoogleTest and no real camera: preset choice, simulated frames
 * and stills, scaling, permissions, feeds and the refusal of bad Video4Linux2 nodes. The fixture
 * puts the shared scheduler, main run loop and device hub into a known state around each test.
 * Tests then set up a device or provider, move virtual time or drain the run loop, and inspect
 * what the callbacks collected. Pixels are four bytes, blue first, which argbAt() returns as one
 * 0xAARRGGBB word.
 */
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/FrameSource.h"
#include "platform/capture/SimulatedCapture.h"
#include "platform/capture/V4L2Capture.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"

#include "platform/graphics/CGImage.h"
#include "platform/graphics/ImageIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace pavo::capture {
namespace {

using dispatch::fromSeconds;
using dispatch::RunLoop;

// Scheduler, run loop and hub are process-wide, so the same cleaning runs before and after each
// test; otherwise a timer or permission left by one test would show up in the next.
class CaptureDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // On the virtual clock a test's second passes through advance() instead of real waiting,
        // which makes frame counts exact.
        dispatch::useVirtualClock();
        // Timers are cancelled first, then work already queued is drained, and the hub is reset
        // last so that none of that work can alter the fresh state.
        dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        hub::deviceHub().reset();
    }
    void TearDown() override {
        dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        hub::deviceHub().reset();
    }
    // Moves time on by a span, not to a point: advance(1.0) twice ends two seconds after the
    // start.
    void advance(double seconds) { RunLoop::main().advance(fromSeconds(seconds)); }
};

// A 2x3 scene: each pixel's blue byte is its index, so positions can be read back.
std::vector<std::uint8_t> indexedScene(int w, int h) {
    // Filling with 0xFF leaves every pixel opaque; only the blue byte is overwritten below. An
    // index has to fit in that byte, so a scene of more than 256 pixels would repeat values.
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0xFF);
    for (int i = 0; i < w * h; ++i)
        px[std::size_t(i) * 4] = std::uint8_t(i);
    return px;
}

TEST_F(CaptureDeviceTest, PresetsPickTheFormatTheirNameSays) {
    struct Case {
        const char *preset;
        bool found;
        int width, height;
    } cases[] = {
        {preset::kPhoto, true, 1440, 1080},       {preset::kHigh, true, 1920, 1080},
        {preset::kMedium, true, 480, 360},        {preset::kLow, true, 192, 144},
        {preset::k352x288, true, 352, 288},       {preset::k640x480, true, 640, 480},
        {preset::k1280x720, true, 1280, 720},     {preset::k1920x1080, true, 1920, 1080},
        {preset::kiFrame960x540, true, 960, 540}, {preset::kiFrame1280x720, true, 1280, 720},
        {preset::k3840x2160, false, 0, 0},        {"no such preset", false, 0, 0},
    };
    for (const Case &c : cases) {
        Format f;
        EXPECT_EQ(pickFormatForPreset(simulatedFormats(), c.preset, f), c.found) << c.preset;
        // A refused preset has no dimensions worth comparing; the zeros in its row are only
        // fillers.
        if (!c.found) continue;
        EXPECT_EQ(f.width, c.width) << c.preset;
        EXPECT_EQ(f.height, c.height) << c.preset;
    }
    Format photo;
    ASSERT_TRUE(pickFormatForPreset(simulatedFormats(), preset::kPhoto, photo));
    EXPECT_EQ(photo.photoWidth, 4032); // stills larger than the stream
}

// The scene's right column, 1 3 5, becomes the buffer's top row and its left column, 0 2 4, the
// bottom row. The front camera gives the same rows reversed, 5 3 1 and 4 2 0.
TEST_F(CaptureDeviceTest, SensorBuffersLieAQuarterTurnAnticlockwiseAndTheFrontOnesMirrored) {
    // Scene 2 wide, 3 high: indexes 0 1 / 2 3 / 4 5. The buffer is 3 wide, 2 high.
    auto scene = indexedScene(2, 3);
    struct Case {
        Position position;
        int expect[6]; // buffer rows, top first
    } cases[] = {
        {Position::Back, {1, 3, 5, 0, 2, 4}},
        {Position::Front, {5, 3, 1, 4, 2, 0}},
    };
    for (const Case &c : cases) {
        Frame f = SimulatedCaptureDevice::sensorFrame(scene, 2, 3, c.position);
        // The size checks are fatal because the loop below reads pixels by position and needs a
        // 3x2 buffer.
        ASSERT_EQ(f.width, 3);
        ASSERT_EQ(f.height, 2);
        EXPECT_EQ(f.videoOrientation, 3);
        // i counts through the buffer row by row: i = 4 is column 1 of row 1, where the back
        // camera must show index 2. The mask keeps the blue byte, which holds the index.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(int(f.argbAt(i % 3, i / 3) & 0xFF), c.expect[i]) << int(c.position) << " at " << i;
    }
}

TEST_F(CaptureDeviceTest, FramesArriveAtTheFormatsRateOnTheVirtualClockAndStopWhenAsked) {
    auto device = std::make_shared<SimulatedCaptureDevice>(Position::Back);
    Format small;
    ASSERT_TRUE(device->formatForPreset(preset::k352x288, small));
    ASSERT_TRUE(device->setActiveFormat(small));
    std::vector<Frame> frames;
    device->startStreaming(dispatch::DispatchQueue::main(), [&](const Frame &f) { frames.push_back(f); });
    // One second must yield 30 frames, which pins the format's rate at 30 a second.
    advance(1.0);
    EXPECT_EQ(frames.size(), 30u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].width, 352);
    EXPECT_EQ(frames[0].height, 288);
    EXPECT_LT(frames[0].timestamp, frames.back().timestamp);
    // Colour bars when nobody fed the camera. The portrait scene cuts the
    // landscape bars at both sides, so its left edge (the buffer's bottom
    // row) shows the second bar, yellow, and its right edge the seventh, blue.
    EXPECT_EQ(frames[0].argbAt(0, 287), 0xFFFFFF00u);
    EXPECT_EQ(frames[0].argbAt(0, 0), 0xFF0000FFu);
    device->stopStreaming();
    // A second more of virtual time would bring another 30 frames if a timer had outlived
    // stopStreaming().
    advance(1.0);
    EXPECT_EQ(frames.size(), 30u);
    EXPECT_FALSE(device->isStreaming());
}

TEST_F(CaptureDeviceTest, FillScalingKeepsTheAspectRatioAndCutsTheEdges) {
    // 4x2 source: left half red, right half blue; filling 2x2 keeps the middle.
    std::vector<std::uint8_t> src(4 * 2 * 4, 0xFF);
    // Red and blue mark the halves, while green carries the column number times ten: 0, 10, 20,
    // 30. Reading one green byte therefore tells which source column an output pixel came from.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint8_t *p = &src[(std::size_t(y) * 4 + x) * 4];
            p[0] = x < 2 ? 0 : 255;
            p[2] = x < 2 ? 255 : 0;
            p[1] = std::uint8_t(x * 10);
        }
    std::vector<std::uint8_t> out;
    // 16 is the source's row length in bytes, 4 pixels of 4 bytes. The height already fits, so the
    // scale is 1 and one column is cut from each side.
    ASSERT_TRUE(fillScaled(src.data(), 4, 2, 16, 2, 2, out));
    // Bytes 1 and 5 are the green values of the first two output pixels.
    EXPECT_EQ(out[1], 10); // column 1 of the source
    EXPECT_EQ(out[5], 20); // column 2
    EXPECT_FALSE(fillScaled(src.data(), 4, 2, 16, 0, 2, out));
    // Zoomed twice, the middle half of that: column 1 fills the picture; a
    // zoom below 1 counts as 1.
    ASSERT_TRUE(fillScaled(src.data(), 4, 2, 16, 2, 2, out, 2.0));
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[5], 10);
    ASSERT_TRUE(fillScaled(src.data(), 4, 2, 16, 2, 2, out, 0.5));
    EXPECT_EQ(out[5], 20);
}

// The table fixes the status numbers: 0 not determined, 1 restricted, 2 denied, 3 authorized. The
// prepared answer counts only from 0; a denied camera with the answer "allow" stays at 2, and an
// authorized one with "deny" stays at 3.
TEST_F(CaptureDeviceTest, PermissionsFollowTheHubAndThePromptIsAnsweredOnce) {
    SimulatedCaptureProvider provider;
    struct Case {
        const char *status; // before asking; null: not determined
        const char *answer;
        int before;
        bool granted;
        int after;
    } cases[] = {
        {nullptr, "allow", 0, true, 3},     {nullptr, "deny", 0, false, 2},
        {"denied", "allow", 2, false, 2},   {"restricted", "allow", 1, false, 1},
        {"authorized", "deny", 3, true, 3},
    };
    for (const Case &c : cases) {
        auto &hub = hub::deviceHub();
        hub.reset();
        hub.setPermissionStatus("camera", c.status ? std::optional<std::string>(c.status) : std::nullopt);
        hub.setPermissionAnswer("camera", c.answer);
        EXPECT_EQ(provider.authorizationStatus("camera"), c.before) << c.answer;
        int answers = 0;
        // Starts as the opposite of the expected result, so a callback that never ran cannot pass
        // for a right answer.
        bool granted = !c.granted;
        provider.requestAccess("camera", [&](bool g) {
            ++answers;
            granted = g;
        });
        EXPECT_EQ(answers, 0) << "the answer never arrives under the caller";
        // The answer is queued on the main run loop even when the status is already settled, so it
        // arrives only once the loop is drained.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(granted, c.granted) << c.answer;
        EXPECT_EQ(provider.authorizationStatus("camera"), c.after) << c.answer;
    }
}

TEST_F(CaptureDeviceTest, TheHubSaysWhichCamerasExistAndFeedsThem) {
    auto &hub = hub::deviceHub();
    SimulatedCaptureProvider provider;
    EXPECT_EQ(provider.videoDevices().size(), 2u);
    EXPECT_EQ(provider.defaultDevice()->position(), Position::Back);
    // Availability takes effect at once, with no run loop turn in between. The default is the back
    // camera, then the front one, then null when both are gone.
    hub.setAvailable("camera.back", false);
    EXPECT_EQ(provider.device(Position::Back), nullptr);
    EXPECT_EQ(provider.defaultDevice()->position(), Position::Front);
    hub.setAvailable("camera.front", false);
    EXPECT_EQ(provider.defaultDevice(), nullptr);

    hub::Sample feed;
    feed.channel = "camera.front";
    feed.texts["file"] = "/no/such/picture.png";
    hub.deliver(feed);
    // The feed is given a run loop turn to reach the camera before its source is checked.
    // simulated() still returns the front camera here, although the hub has marked it unavailable.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(provider.simulated(Position::Front)->source(), "") << "an unreadable feed keeps the scene";
}

// The stored picture stays landscape whatever the orientation; only the Exif value changes.
// Orientation 3 is how the sensor buffer already lies, so it gives 1, no turn. Orientation 1 gives
// 6, a quarter turn clockwise for display, and 2 gives 8, a quarter turn the other way.
TEST_F(CaptureDeviceTest, StillsComeAtTheFormatsPhotoSizeWithTheOrientationToTurnThemUpright) {
    auto device = std::make_shared<SimulatedCaptureDevice>(Position::Back);
    struct Case {
        bool highResolution;
        int videoOrientation;
        int width, height, exif;
    } cases[] = {{true, 1, 4032, 3024, 6},
                 {false, 1, 1440, 1080, 6},
                 {false, 3, 1440, 1080, 1},
                 {false, 2, 1440, 1080, 8}};
    for (const Case &c : cases) {
        PhotoRequest request;
        request.highResolution = c.highResolution;
        request.videoOrientation = c.videoOrientation;
        Photo got;
        bool done = false;
        device->capturePhoto(request, nullptr, [&](Photo p) {
            got = std::move(p);
            done = true;
        });
        // The photo is handed over through the run loop, so got and done are read only after
        // draining it.
        RunLoop::main().runUntilIdle();
        ASSERT_TRUE(done);
        EXPECT_TRUE(got.error.empty());
        EXPECT_EQ(got.frame.width, c.width);
        EXPECT_EQ(got.frame.height, c.height);
        EXPECT_EQ(got.exifOrientation, c.exif);
    }
}

std::filesystem::path scratch(const std::string &name) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files. Repeated calls with one name give the same path, which the still feed test relies on
    // when it compares source().
    auto dir = std::filesystem::temp_directory_path() / ("pavo-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

// Red over its top half, green below: which half a frame shows tells how it lies.
std::string writeTwoHalvesPNG() {
    std::vector<std::uint32_t> px(40 * 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x)
            px[std::size_t(y) * 40 + x] = y < 30 ? 0xFFFF0000u : 0xFF00FF00u;
    // 160 is the row length in bytes, 40 pixels of 4. Viewing the words as bytes gives blue,
    // green, red, alpha on a little-endian machine.
    auto image = graphics::imageFromARGB32(reinterpret_cast<const std::uint8_t *>(px.data()), 40, 60, 160);
    auto bytes = graphics::encodePNG(image);
    std::string path = scratch("halves.png").string();
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return path;
}

TEST_F(CaptureDeviceTest, AStillFeedShowsItsSceneUprightAfterTheSensorsQuarterTurn) {
    auto device = std::make_shared<SimulatedCaptureDevice>(Position::Back);
    std::string error;
    ASSERT_TRUE(device->setSource(writeTwoHalvesPNG(), error)) << error;
    Format f;
    ASSERT_TRUE(device->formatForPreset(preset::k640x480, f));
    device->setActiveFormat(f);
    std::vector<Frame> frames;
    device->startStreaming(nullptr, [&](const Frame &fr) { frames.push_back(fr); });
    advance(0.1);
    ASSERT_FALSE(frames.empty());
    // The scene's top (red) lies at the buffer's left, its bottom (green) at the right.
    EXPECT_EQ(frames[0].argbAt(10, 240), 0xFFFF0000u);
    // Columns 10 and 630 lie near opposite ends of the 640 wide buffer, far from the colour
    // boundary in its middle.
    EXPECT_EQ(frames[0].argbAt(630, 240), 0xFF00FF00u);
    EXPECT_EQ(frames[0].pixels, frames.back().pixels) << "a still is turned once";
    for (const char *bad : {"relative/picture.png", "/no/such/file.png"}) {
        EXPECT_FALSE(device->setSource(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // Both refused paths must leave the earlier picture in place as the source.
    EXPECT_EQ(device->source(), scratch("halves.png").string());
}

TEST_F(CaptureDeviceTest, AMovieFeedPlaysAtTheClocksPaceAndLoops) {
    std::string movie = scratch("red-blue.mkv").string();
    // Builds a one second movie, half a second of red and then half of blue, at 30 frames a
    // second. ffv1 is lossless, so the codec itself does not shift the colours. The test needs
    // ffmpeg on the path and fails without it.
    std::string command =
        "ffmpeg -v error -y -nostdin -f lavfi -i color=c=red:s=64x48:r=30:d=0.5 -f lavfi -i "
        "color=c=blue:s=64x48:r=30:d=0.5 -filter_complex concat=n=2:v=1:a=0 -c:v ffv1 '" +
        movie + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto device = std::make_shared<SimulatedCaptureDevice>(Position::Back);
    std::string error;
    ASSERT_TRUE(device->setSource(movie, error)) << error;
    Format f;
    ASSERT_TRUE(device->formatForPreset(preset::k352x288, f));
    device->setActiveFormat(f);
    std::vector<std::uint32_t> colours;
    // Keeps just the centre pixel of each 352x288 frame, enough to tell red from blue.
    device->startStreaming(nullptr, [&](const Frame &fr) { colours.push_back(fr.argbAt(176, 144)); });
    struct Step {
        // Times sit in the middle of each colour, so a frame early or late changes nothing. At
        // 1.25 the one second movie has started again and is 0.25 in, hence red.
        double until;
        std::uint32_t colour;
    } steps[] = {{0.25, 0xFFFF0000u}, {0.75, 0xFF0000FFu}, {1.25, 0xFFFF0000u}};
    double now = 0;
    for (const Step &s : steps) {
        // The steps are absolute times but advance() takes a span, so the spans are 0.25, 0.5 and
        // 0.5.
        advance(s.until - now);
        now = s.until;
        ASSERT_FALSE(colours.empty());
        std::uint32_t c = colours.back();
        // Decoding and scaling round the colour a little.
        EXPECT_NEAR(int((c >> 16) & 0xFF), int((s.colour >> 16) & 0xFF), 4) << s.until;
        EXPECT_NEAR(int(c & 0xFF), int(s.colour & 0xFF), 4) << s.until;
    }
}

// The two nodes fail at different points: /dev/null exists but is no video device, while the other
// path does not exist and reports the system's own error text. The reason is searched for within
// the message, so other words may surround it.
TEST_F(CaptureDeviceTest, NodesThatAreNoWebcamAreRefusedWithTheirReason) {
    struct Case {
        const char *node, *reason;
    } cases[] = {{"/dev/null", "not a Video4Linux2 device"},
                 {"/no/such/video0", "No such file or directory"}};
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(V4L2CaptureDevice::open(c.node, error)) << c.node;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_FALSE(V4L2CaptureProvider::openAll("/dev/null"));
}

} // namespace
} // namespace pavo::capture
