/*
 * Runs a CaptureSession fed by a simulated camera on a virtual clock, so frame counts are exact
 * and no test waits in real time. Each test attaches the device, changes presets, outputs or taps,
 * and moves time forward one frame at a time. After each step the frame queue and then the main
 * run loop are drained, so counters are settled when they are read.
 */
#include "platform/capture/CaptureSession.h"
#include "platform/capture/SimulatedCapture.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace pavo::capture {
namespace {

using dispatch::fromSeconds;
using dispatch::RunLoop;

class CaptureSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock, scheduler and main loop are shared by the whole process, so work left by an
        // earlier test is cleared before the session is made.
        dispatch::useVirtualClock();
        dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        session = std::make_shared<CaptureSession>();
        device = std::make_shared<SimulatedCaptureDevice>(Position::Back);
    }
    void TearDown() override {
        // Stopping comes before draining, so that no new frames are queued behind the drain.
        session->stopRunning();
        settle();
        dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
    }
    // Frames are made on the session's own queue: let it finish, then the main queue.
    void settle() {
        session->frameQueue()->sync([] {});
        RunLoop::main().runUntilIdle();
    }
    void advance(double seconds) {
        // One step per frame at 30 a second. Adding a half rounds instead of truncating: 0.5 s
        // gives 15 steps, and 1.0/30 gives exactly one even if the product falls just short of 1.
        for (int i = 0; i < int(seconds * 30 + 0.5); ++i) {
            RunLoop::main().advance(fromSeconds(1.0 / 30));
            settle();
        }
    }

    std::shared_ptr<CaptureSession> session;
    std::shared_ptr<SimulatedCaptureDevice> device;
};

TEST_F(CaptureSessionTest, PresetsTheDeviceCannotRunAreRefusedAndThePreviousOneStays) {
    ASSERT_TRUE(session->addInput(device));
    struct Case {
        const char *preset;
        bool accepted;
        const char *after;
        int width;
    } cases[] = {
        {preset::k640x480, true, preset::k640x480, 640},
        {preset::k3840x2160, false, preset::k640x480, 640},
        {"AVCaptureSessionPresetNone", false, preset::k640x480, 640},
        {preset::kPhoto, true, preset::kPhoto, 1440},
        {preset::kLow, true, preset::kLow, 192},
    };
    // The rows share one session and depend on their order: the two refusals expect the 640 set by
    // the first row.
    for (const Case &c : cases) {
        EXPECT_EQ(session->setSessionPreset(c.preset), c.accepted) << c.preset;
        EXPECT_EQ(session->sessionPreset(), c.after) << c.preset;
        EXPECT_EQ(device->activeFormat().width, c.width) << c.preset;
    }
    // Inside a configuration the preset applies at the commit.
    session->beginConfiguration();
    session->setSessionPreset(preset::k1280x720);
    // Still 192, the width of kLow from the last row of the table.
    EXPECT_EQ(device->activeFormat().width, 192);
    session->commitConfiguration();
    EXPECT_EQ(device->activeFormat().width, 1280);
}

TEST_F(CaptureSessionTest, OutputsAreOneOfEachKindAndMoviesExcludeFrameHandOut) {
    struct Step {
        bool add;
        OutputKind kind;
        bool ok;
    } steps[] = {
        {true, OutputKind::Photo, true},  {true, OutputKind::Photo, false},
        {true, OutputKind::Movie, true},  {true, OutputKind::VideoData, false},
        {false, OutputKind::Movie, true}, {true, OutputKind::VideoData, true},
        {true, OutputKind::Movie, false}, {true, OutputKind::Metadata, true},
    };
    // Order matters: VideoData is refused while Movie is present and accepted once it is removed,
    // after which Movie is refused in turn. Photo and Metadata sit beside either. A removal row's
    // `ok` is not read.
    for (const Step &s : steps) {
        if (s.add)
            EXPECT_EQ(session->addOutput(s.kind), s.ok) << int(s.kind);
        else
            session->removeOutput(s.kind);
    }
    EXPECT_TRUE(session->hasOutput(OutputKind::VideoData));
    EXPECT_FALSE(session->hasOutput(OutputKind::Movie));
}

TEST_F(CaptureSessionTest, RunningStreamsToEveryTapOnItsQueueAndReportsTheState) {
    ASSERT_TRUE(session->setSessionPreset(preset::k352x288));
    ASSERT_TRUE(session->addInput(device));
    std::vector<bool> states;
    session->setRunningObserver([&](bool running) { states.push_back(running); });
    int a = 0, b = 0;
    // A null queue delivers on the main thread, as the check inside shows.
    int tapA = session->addFrameTap(nullptr, [&](const Frame &f) {
        EXPECT_TRUE(dispatch::isMainThread());
        EXPECT_EQ(f.width, 352);
        ++a;
    });
    session->addFrameTap(nullptr, [&](const Frame &) { ++b; });
    session->startRunning();
    session->startRunning(); // once is enough
    EXPECT_TRUE(session->isRunning());
    advance(0.5);
    EXPECT_EQ(a, 15);
    EXPECT_EQ(b, 15);
    EXPECT_EQ(session->latestFrame().width, 352);
    session->removeFrameTap(tapA);
    advance(0.5);
    EXPECT_EQ(a, 15);
    EXPECT_EQ(b, 30);
    session->stopRunning();
    advance(0.5);
    EXPECT_EQ(b, 30);
    EXPECT_FALSE(device->isStreaming());
    // Two entries only: the repeated start reported nothing.
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(CaptureSessionTest, ASlowTapGetsTheLatestFrameInsteadOfAQueue) {
    ASSERT_TRUE(session->setSessionPreset(preset::k352x288));
    ASSERT_TRUE(session->addInput(device));
    // The tap's queue is held busy while a second of frames passes.
    auto tapQueue = dispatch::DispatchQueue::createSerial("slow tap");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The block copies the shared future and occupies the serial queue until the promise is set,
    // so no tap call can run before then.
    tapQueue->async([released] { released.wait(); });
    std::atomic<int> seen{0};
    session->addFrameTap(tapQueue, [&](const Frame &) { ++seen; });
    session->startRunning();
    advance(1.0);
    release.set_value();
    // Returns only after the blocks queued earlier have run, the waiting frame's included.
    tapQueue->sync([] {});
    EXPECT_EQ(seen.load(), 1) << "one frame waited; the others were skipped";
    EXPECT_EQ(session->framesSeen(), 30u);
    // Once free again it hears the next frame.
    advance(1.0 / 30);
    tapQueue->sync([] {});
    EXPECT_EQ(seen.load(), 2);
}

} // namespace
} // namespace pavo::capture
