// The camera control's code recognition: the metadata output its first
// configuration makes, the mask and template rules, and the outlines of a
// report (frame, reuse by position, removal 0.4 s after the last report that
// placed them). The simulated back camera looks at pictures made by
// python3-qrcode; time is the virtual clock.
#include "device/camera/PAVOCamera.h"
#include "device/camera/PAVORecognizedObjectView.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/SimulatedCapture.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/DelayedPerform.h"
#include "platform/vision/AVCaptureMetadataOutput.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace camera_codes_test {

namespace fs = std::filesystem;
using pavo::dispatch::fromSeconds;
using pavo::dispatch::RunLoop;

class CameraCodes : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        pavo::hub::deviceHub().reset();
        provider = std::make_shared<pavo::capture::SimulatedCaptureProvider>();
        pavo::capture::setCaptureProvider(provider);
        folder = pavo_test::scratchDir("device", "camera_codes");
        // Portrait scenes: one QR code at the top left, two codes side by side.
        const std::string script = "import qrcode, sys\nfrom PIL import Image\n"
                                   "def code(t): return qrcode.make(t, box_size=5, border=4).convert('L')\n"
                                   "one = Image.new('L', (480, 640), 255)\none.paste(code('top left'), (10, 10))\n"
                                   "one.save(sys.argv[1] + '/one.png')\n"
                                   "two = Image.new('L', (480, 640), 255)\ntwo.paste(code('first'), (5, 200))\n"
                                   "two.paste(code('second'), (250, 200))\ntwo.save(sys.argv[1] + '/two.png')\n";
        std::ofstream(folder / "make.py") << script;
        std::string command =
            std::string(PAVO_PYTHON) + " '" + (folder / "make.py").string() + "' '" + folder.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override {
        if (camera) camera->stop();
        settle();
        camera = nullptr;
        settle();
        pavo::dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        pavo::capture::setCaptureProvider(nullptr);
    }
    void look(const std::string &picture) {
        std::string error;
        ASSERT_TRUE(provider->simulated(pavo::capture::Position::Back)
                        ->setSource(picture.empty() ? "" : (folder / picture).string(), error))
            << error;
    }
    Ref<PAVOCamera> makeCamera(uint64_t mask) {
        Ref<PAVOCamera> c = PAVOCamera::alloc();
        c->initWithFrame(CGRect{{0, 0}, {300, 400}});
        c->setVideoEnabled(NO);
        c->setCameraQuality(5); // 640 x 480 frames
        c->setMachineReadableObjectTypes(mask);
        return c;
    }
    // Every queue the camera's work passes through, then the main queue.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            RunLoop::main().runUntilIdle();
            if (!camera) continue;
            if (camera->sessionQueue()) camera->sessionQueue()->sync([] {});
            if (camera->session()) camera->session()->frameQueue()->sync([] {});
            if (Ref<AVCaptureMetadataOutput> output = camera->barcodeOutput()) output->readingQueue()->sync([] {});
            RunLoop::main().runUntilIdle();
        }
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            RunLoop::main().advance(fromSeconds(1.0 / 30));
            settle();
        }
    }
    void startCamera(uint64_t mask) {
        camera = makeCamera(mask);
        camera->start();
        camera->layoutIfNeeded(); // as a window would: the preview takes the camera's bounds
        settle();
    }
    std::vector<UIView *> shownOutlines() const {
        std::vector<UIView *> shown;
        Ref<NSArray> views = camera->recognizedObjetsViews();
        for (NSUInteger i = 0; i < views->count(); ++i) {
            auto *view = static_cast<UIView *>(views->objectAtIndex(i));
            if (view->superview() == camera.get()) shown.push_back(view);
        }
        return shown;
    }
    // A metadata object whose bounds show as `rect` in the camera's preview.
    Ref<AVMetadataMachineReadableCodeObject> objectShownAt(CGRect rect, const char *text) {
        CGPoint a = camera->pointOfInterestForViewPoint(rect.origin);
        CGPoint b = camera->pointOfInterestForViewPoint(
            CGPoint{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height});
        pavo::vision::ReadCode code;
        code.text = text;
        code.corners = {{{a.x * 1000, a.y * 1000}, {b.x * 1000, a.y * 1000}, {b.x * 1000, b.y * 1000},
                         {a.x * 1000, b.y * 1000}}};
        return AVMetadataMachineReadableCodeObject::objectWithCode(code, 1000, 1000, 0);
    }

    std::shared_ptr<pavo::capture::SimulatedCaptureProvider> provider;
    fs::path folder;
    Ref<PAVOCamera> camera;
};

// A code in view gets the built-in outline over it, in the preview's
// coordinates: the scene's top-left code shows at the top left.
TEST_F(CameraCodes, ACodeInViewIsOutlinedWhereThePreviewShowsIt) {
    look("one.png");
    startCamera(1);
    ASSERT_TRUE(camera->barcodeOutput());
    frames(3);
    std::vector<UIView *> shown = shownOutlines();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(dynamic_cast<PAVORecognizedObjectView *>(shown[0]), nullptr);
    // The scene (480 x 640) fills the 300 x 400 preview at 0.625: the
    // symbol (21 modules of 5 pixels inside a quiet zone of 20, from 10)
    // spans scene pixels 30 to 135, so 18.75 to 84.375 points; the outline
    // lies 2 points outside.
    CGRect f = shown[0]->frame();
    EXPECT_NEAR(f.origin.x, 16.75, 3);
    EXPECT_NEAR(f.origin.y, 16.75, 3);
    EXPECT_NEAR(f.size.width, 69.625, 4);
    EXPECT_NEAR(f.size.height, 69.625, 4);
    EXPECT_EQ(camera->subviews()->lastObject(), shown[0]) << "on top of the camera's subviews";
}

// The outline's frame is the object's frame grown by 2 points a side.
TEST_F(CameraCodes, AnOutlineIsTheCodesFrameGrownByTwoPoints) {
    startCamera(1);
    Ref<NSArray> report = NSArray::arrayWithObjects({objectShownAt(CGRect{{100, 200}, {50, 50}}, "x").get()});
    camera->captureOutput_didOutputMetadataObjects_fromConnection(nullptr, report.get(), nullptr);
    std::vector<UIView *> shown = shownOutlines();
    ASSERT_EQ(shown.size(), 1u);
    CGRect f = shown[0]->frame();
    EXPECT_NEAR(f.origin.x, 98, 1e-6);
    EXPECT_NEAR(f.origin.y, 198, 1e-6);
    EXPECT_NEAR(f.size.width, 54, 1e-6);
    EXPECT_NEAR(f.size.height, 54, 1e-6);
}

// Two codes: two outlines; a code kept in view keeps its outline; once both
// have left, both outlines go 0.4 s after the last report that showed them.
TEST_F(CameraCodes, OutlinesStayWhileCodesAreSeenAndGoFourTenthsAfterTheLastReport) {
    look("two.png");
    startCamera(1);
    frames(2);
    ASSERT_EQ(shownOutlines().size(), 2u);
    frames(30); // a second of frames, each reporting both
    EXPECT_EQ(shownOutlines().size(), 2u);
    look("");
    frames(1);
    // The empty report came; the outlines wait out their 0.4 s.
    RunLoop::main().advance(fromSeconds(0.3));
    settle();
    EXPECT_EQ(shownOutlines().size(), 2u);
    RunLoop::main().advance(fromSeconds(0.15));
    settle();
    EXPECT_TRUE(shownOutlines().empty());
    EXPECT_EQ(camera->recognizedObjetsViews()->count(), 2u) << "kept for reuse";
}

// Views are reused by position: a report of one code after two reuses the
// first view and leaves the second to its removal.
TEST_F(CameraCodes, OutlineViewsAreReusedByPosition) {
    startCamera(1);
    Ref<NSArray> two = NSArray::arrayWithObjects({objectShownAt(CGRect{{10, 10}, {40, 40}}, "a").get(),
                                                   objectShownAt(CGRect{{200, 10}, {40, 40}}, "b").get()});
    camera->captureOutput_didOutputMetadataObjects_fromConnection(nullptr, two.get(), nullptr);
    Ref<NSArray> before = camera->recognizedObjetsViews();
    Ref<NSArray> one = NSArray::arrayWithObjects({objectShownAt(CGRect{{100, 300}, {40, 40}}, "c").get()});
    camera->captureOutput_didOutputMetadataObjects_fromConnection(nullptr, one.get(), nullptr);
    Ref<NSArray> after = camera->recognizedObjetsViews();
    ASSERT_EQ(after->count(), 2u);
    EXPECT_EQ(after->objectAtIndex(0), before->objectAtIndex(0));
    EXPECT_NEAR(static_cast<UIView *>(after->objectAtIndex(0))->frame().origin.y, 298, 1e-6);
}

// A new template removes every outline at once and forgets the views; an
// ID that names no custom view gives codes without outlines.
TEST_F(CameraCodes, ChangingTheTemplateRemovesEveryOutlineAtOnce) {
    look("two.png");
    startCamera(1);
    frames(2);
    ASSERT_EQ(shownOutlines().size(), 2u);
    std::vector<Ref<UIView>> old;
    Ref<NSArray> views = camera->recognizedObjetsViews();
    for (NSUInteger i = 0; i < views->count(); ++i)
        old.push_back(Ref<UIView>(static_cast<UIView *>(views->objectAtIndex(i))));
    camera->setRecognizedObjectsTemplateID(4242);
    EXPECT_EQ(camera->recognizedObjetsViews()->count(), 0u);
    for (const Ref<UIView> &v : old)
        EXPECT_EQ(v->superview(), nullptr);
    frames(3);
    EXPECT_EQ(camera->recognizedObjetsViews()->count(), 0u) << "no project names 4242 a custom view";
    camera->setRecognizedObjectsTemplateID(0);
    frames(2);
    EXPECT_EQ(shownOutlines().size(), 2u);
}

// The metadata output exists only when the mask was not 0 at the first
// configuration: a later mask only stores the value.
TEST_F(CameraCodes, TheMaskAtTheFirstConfigurationDecidesWhetherCodesAreEverRead) {
    struct Row {
        uint64_t atStart, later;
        bool hasOutput;
        size_t outlines;
        const char *comment;
    };
    const std::vector<Row> rows = {
        {1, 1, true, 1, "QR asked for"},
        {0, 1, false, 0, "mask 0 at configuration, 1 later: never"},
        {8192, 8192, true, 0, "bit 13 alone: an output that reads nothing"},
        {128, 128, true, 0, "EAN-13 alone does not read a QR code"},
        {128, 129, true, 1, "retyped while running"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.comment);
        look("one.png");
        startCamera(r.atStart);
        camera->setMachineReadableObjectTypes(r.later);
        EXPECT_EQ(camera->machineReadableObjectTypes(), r.later);
        EXPECT_EQ(bool(camera->barcodeOutput()), r.hasOutput);
        frames(3);
        EXPECT_EQ(shownOutlines().size(), r.outlines);
        camera->stop();
        settle();
        camera = nullptr;
        settle();
    }
}

} // namespace camera_codes_test
