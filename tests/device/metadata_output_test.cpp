// The metadata output over a running capture session: a simulated camera
// looks at a picture made by python3-qrcode, the output reads its frames on
// its own queue and reports to its delegate on the main queue.
#include "platform/capture/CaptureSession.h"
#include "platform/capture/SimulatedCapture.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "platform/vision/AVCaptureMetadataOutput.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace metadata_output_test {

namespace fs = std::filesystem;
using pavo::dispatch::fromSeconds;
using pavo::dispatch::RunLoop;

struct Report {
    std::vector<std::string> types, texts;
    std::vector<CGRect> bounds;
    bool onMain = false;
};

class ReportRecorder : public NSObject, public AVCaptureMetadataOutputObjectsDelegate {
    PAVO_OBJC_CLASS(ReportRecorder, NSObject)
  public:
    ReportRecorder() = default;
    static void registerClass(pavo::objc::ClassBuilder<ReportRecorder> &) {}
    void captureOutput_didOutputMetadataObjects_fromConnection(AVCaptureMetadataOutput *, NSArray *objects,
                                                               NSObject *) override {
        Report r;
        r.onMain = pavo::dispatch::DispatchQueue::current() == pavo::dispatch::DispatchQueue::main().get();
        for (NSUInteger i = 0; i < objects->count(); ++i) {
            auto *code = dynamic_cast<AVMetadataMachineReadableCodeObject *>(objects->objectAtIndex(i));
            if (!code) continue;
            r.types.push_back(code->type()->utf8());
            r.texts.push_back(code->stringValue() ? code->stringValue()->utf8() : "<none>");
            r.bounds.push_back(code->bounds());
        }
        reports.push_back(r);
    }
    std::vector<Report> reports;
};

PAVO_OBJC_REGISTER(ReportRecorder)

class MetadataOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
        folder = pavo_test::scratchDir("device", "metadata");
        // A QR code in the top-left quarter of a portrait scene.
        const std::string script =
            "import qrcode, sys\nfrom PIL import Image\n"
            "q = qrcode.make('seen by the camera', box_size=6, border=4).convert('L')\n"
            "scene = Image.new('L', (480, 640), 255)\nscene.paste(q, (10, 10))\nscene.save(sys.argv[1])\n";
        fs::path py = folder / "make.py";
        std::ofstream(py) << script;
        qr = folder / "qr.png";
        std::string command = std::string(PAVO_PYTHON) + " '" + py.string() + "' '" + qr.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);

        session = std::make_shared<pavo::capture::CaptureSession>();
        device = std::make_shared<pavo::capture::SimulatedCaptureDevice>(pavo::capture::Position::Back);
        std::string error;
        ASSERT_TRUE(device->setSource(qr.string(), error)) << error;
        ASSERT_TRUE(session->addInput(device));
        ASSERT_TRUE(session->setSessionPreset(pavo::capture::preset::k640x480));
        ASSERT_TRUE(session->addOutput(pavo::capture::OutputKind::Metadata));
        output = AVCaptureMetadataOutput::alloc();
        output->init();
        recorder = ReportRecorder::alloc();
        recorder->init();
    }
    void TearDown() override {
        output->detachFromSession();
        session->stopRunning();
        settle();
        pavo::dispatch::Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
    }
    // Frames are made on the session's queue and read on the output's.
    void settle() {
        session->frameQueue()->sync([] {});
        output->readingQueue()->sync([] {});
        RunLoop::main().runUntilIdle();
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            RunLoop::main().advance(fromSeconds(1.0 / 30));
            settle();
        }
    }
    Ref<NSArray> types(std::initializer_list<const char *> names) {
        std::vector<Ref<NSObject>> v;
        for (const char *n : names)
            v.push_back(NSString::fromUTF8(n));
        return NSArray::arrayWithVector(std::move(v));
    }

    fs::path folder, qr;
    std::shared_ptr<pavo::capture::CaptureSession> session;
    std::shared_ptr<pavo::capture::SimulatedCaptureDevice> device;
    Ref<AVCaptureMetadataOutput> output;
    Ref<ReportRecorder> recorder;
};

// Before it joins a session the output offers no types; then every code type.
TEST_F(MetadataOutput, OffersTheCodeTypesOnceInASessionAndKeepsOnlyThoseItCanRead) {
    EXPECT_EQ(output->availableMetadataObjectTypes()->count(), 0u);
    output->attachToSession(session);
    EXPECT_EQ(output->availableMetadataObjectTypes()->count(), 13u);
    output->setMetadataObjectTypes(types({"org.gs1.EAN-13", "face", "org.iso.QRCode"}).get());
    Ref<NSArray> kept = output->metadataObjectTypes();
    ASSERT_EQ(kept->count(), 2u);
    EXPECT_EQ(static_cast<NSString *>(kept->objectAtIndex(0))->utf8(), "org.iso.QRCode");
    EXPECT_EQ(static_cast<NSString *>(kept->objectAtIndex(1))->utf8(), "org.gs1.EAN-13");
}

// Each frame with the code is reported on the main queue; when the code
// leaves, one empty report follows and then silence; a code of a type not
// asked for is never reported.
TEST_F(MetadataOutput, ReportsFramesWithCodesThenOneEmptyReportWhenTheyLeave) {
    output->attachToSession(session);
    output->setMetadataObjectsDelegate_queue(recorder.get(), nullptr);
    output->setMetadataObjectTypes(types({"org.iso.QRCode"}).get());
    session->startRunning();
    frames(3);
    ASSERT_GE(recorder->reports.size(), 2u);
    for (const Report &r : recorder->reports) {
        EXPECT_TRUE(r.onMain);
        ASSERT_EQ(r.texts.size(), 1u);
        EXPECT_EQ(r.types[0], "org.iso.QRCode");
        EXPECT_EQ(r.texts[0], "seen by the camera");
        // The scene's top-left lies at the buffer's bottom-left (the sensor
        // is turned a quarter from the upright scene).
        const CGRect b = r.bounds[0];
        EXPECT_LT(b.origin.x + b.size.width, 0.6);
        EXPECT_GT(b.origin.y, 0.4);
        EXPECT_GT(b.size.width, 0.2);
    }

    std::string error;
    ASSERT_TRUE(device->setSource("", error)) << error;
    const size_t withCode = recorder->reports.size();
    frames(4);
    ASSERT_EQ(recorder->reports.size(), withCode + 1) << "one empty report, then nothing";
    EXPECT_TRUE(recorder->reports.back().texts.empty());

    ASSERT_TRUE(device->setSource(qr.string(), error)) << error;
    output->setMetadataObjectTypes(types({"org.gs1.EAN-13"}).get());
    frames(3);
    EXPECT_EQ(recorder->reports.size(), withCode + 1) << "a QR code is not an EAN-13";
}

// A delegate that is gone hears nothing, and nothing fails.
TEST_F(MetadataOutput, AReportForADelegateThatIsGoneIsDropped) {
    output->attachToSession(session);
    {
        Ref<ReportRecorder> shortLived = ReportRecorder::alloc();
        shortLived->init();
        output->setMetadataObjectsDelegate_queue(shortLived.get(), nullptr);
    }
    output->setMetadataObjectTypes(types({"org.iso.QRCode"}).get());
    session->startRunning();
    frames(2);
    output->detachFromSession();
    frames(2);
    EXPECT_TRUE(recorder->reports.empty());
}

} // namespace metadata_output_test
