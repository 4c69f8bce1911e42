// How a still becomes the photo scripts receive, and how frames become a
// recording: the live filters' rules on stills (order, clipping, infinite
// outputs), orientation from the metadata, geotagging that keeps an
// existing GPS dictionary, and both ways of recording read back by ffprobe.
#include "device/camera/CameraFiles.h"
#include "device/camera/CameraMovieRecording.h"
#include "device/camera/CameraPhotoPipeline.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/device/DeviceHub.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGAffineTransform.h"
#include "platform/mapkit/CLLocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>

namespace camera_pipeline_test {

namespace fs = std::filesystem;
using pavo::capture::Frame;

// The probe's answer comes back as key=value lines, which become the map. -count_frames makes
// ffprobe decode the stream, so nb_read_frames is a real count and not the container's claim.
// Stderr is merged in, but a message without an equals sign is dropped, so a failed probe shows up
// as missing keys.
std::map<std::string, std::string> ffprobe(const fs::path &file, const std::string &stream,
                                           const std::string &entries) {
    std::string command = "ffprobe -v error -count_frames -select_streams " + stream + " -show_entries " +
                          entries + " -of default=nw=1 '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        ::pclose(p);
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    // The split is at the first '=', so a value may hold more of them. A key printed twice keeps
    // its last value, so ask for a name such as duration from either the stream or the format, not
    // both.
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// Missing, empty and "N/A" values (ffprobe's word for unknown) all become -1. No real duration is
// near that, so the comparison fails with a number where std::stod would have thrown.
double seconds(const std::map<std::string, std::string> &values, const char *key) {
    auto it = values.find(key);
    return it == values.end() || it->second.empty() || it->second == "N/A" ? -1 : std::stod(it->second);
}

// A frame of one colour (B, G, R bytes) at sensor time `at` seconds.
Frame solidFrame(int w, int h, uint8_t b, uint8_t g, uint8_t r, double at = 0) {
    // The cast comes before the multiplication so the byte count is worked out in size_t. The
    // buffer is shared with the returned frame, which keeps the pixels alive after this function
    // ends.
    auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels->size(); i += 4) {
        (*pixels)[i] = b;
        (*pixels)[i + 1] = g;
        (*pixels)[i + 2] = r;
        (*pixels)[i + 3] = 255;
    }
    Frame f;
    f.width = w;
    f.height = h;
    // Rows are packed with no padding, four bytes to a pixel: 160 wide gives a stride of 640.
    f.stride = size_t(w) * 4;
    f.pixels = pixels;
    // Seconds are rounded to the nearest nanosecond, not cut off. For example, 5 + 1/30 s becomes
    // 5033333333 ns.
    f.timestamp = pavo::dispatch::Nanos(int64_t(std::llround(at * 1e9)));
    return f;
}

Ref<CIFilter> filter(const char *name) {
    return CIFilter::filterWithName(NSString::fromUTF8(name).get());
}

// Gives a test an empty folder and a freshly reset device hub. The hub is reset on both sides
// because what one test delivers, such as a microphone tone, would otherwise still be there for
// the next.
class CameraPipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::hub::deviceHub().reset();
        // The process id and the test's name keep test processes running side by side out of each
        // other's files. The name can come up again when an id is reused, so leftovers are removed
        // before the folder is created.
        scratch = fs::temp_directory_path() /
                  ("pavo-camera-pipeline-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override {
        fs::remove_all(scratch);
        pavo::hub::deviceHub().reset();
    }
    fs::path scratch;
};

// The filters run in order on a still; the result keeps the picture's
// extent when asked to, and always when it would have no bounds.
TEST_F(CameraPipeline, FiltersOnAStillAndTheirExtent) {
    Ref<CIImage> still = CIImage::imageWithCGImage(pavo::camera::imageOfFrame(solidFrame(40, 30, 0, 0, 200)));
    ASSERT_TRUE(still);
    // The blur row comes from 30 points added on every side: the origin moves from 0 to -30, the
    // width becomes 40 + 60 = 100 and the height 30 + 60 = 90. The clamp rows leave clips off and
    // still expect 40 x 30, because CIAffineClamp's output is infinite.
    struct Case {
        const char *what;
        std::vector<const char *> chain;
        bool clips;
        CGRect extent;
    } cases[] = {
        {"no filters", {}, false, {{0, 0}, {40, 30}}},
        {"a blur grows the picture", {"CIGaussianBlur"}, false, {{-30, -30}, {100, 90}}},
        {"clipped to the picture", {"CIGaussianBlur"}, true, {{0, 0}, {40, 30}}},
        {"an endless output is clipped anyway", {"CIAffineClamp"}, false, {{0, 0}, {40, 30}}},
        {"two in order", {"CIColorInvert", "CIAffineClamp"}, false, {{0, 0}, {40, 30}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Ref<NSObject>> chain;
        for (const char *name : c.chain)
            chain.push_back(filter(name));
        Ref<CIImage> out = pavo::camera::imageWithFilters(still.get(), NSArray::arrayWithVector(chain).get(), c.clips);
        ASSERT_TRUE(out);
        // Extents are compared as whole rectangles, origin included, so a result of the right size
        // that was shifted also fails.
        EXPECT_TRUE(CGRectEqualToRect(out->extent(), c.extent))
            << out->extent().origin.x << "," << out->extent().origin.y << " " << out->extent().size.width << "x"
            << out->extent().size.height;
    }
}

// A filtered photo takes its image orientation from the metadata's EXIF
// orientation, and its pixels went through the chain.
TEST_F(CameraPipeline, FilteredPhotoOrientationAndPixels) {
    // The arguments are blue, green, red, so this colour reads 0xC8140A as RGB.
    Frame frame = solidFrame(8, 6, 10, 20, 200);
    Ref<NSArray> invert = NSArray::arrayWithObjects({filter("CIColorInvert").get()});
    // UIImageOrientation numbers its cases differently from EXIF, so the mapping is a table and
    // not a cast. EXIF defines 1 to 8; 0 and 9 stand on either side of that range and must fall
    // back to Up.
    struct Case {
        int exif;
        UIImageOrientation orientation;
    } cases[] = {{1, UIImageOrientationUp},         {2, UIImageOrientationUpMirrored},
                 {3, UIImageOrientationDown},       {4, UIImageOrientationDownMirrored},
                 {5, UIImageOrientationLeftMirrored}, {6, UIImageOrientationRight},
                 {7, UIImageOrientationRightMirrored}, {8, UIImageOrientationLeft},
                 {0, UIImageOrientationUp},         {9, UIImageOrientationUp}};
    for (const Case &c : cases) {
        Ref<NSMutableDictionary> meta = NSMutableDictionary::dictionary();
        meta->setObject_forKey(NSNumber::numberWithInt(c.exif).get(), kCGImagePropertyOrientation);
        Ref<UIImage> photo = pavo::camera::filteredPhotoFromFrame(frame, invert.get(), true, meta.get(), nullptr);
        ASSERT_TRUE(photo) << c.exif;
        EXPECT_EQ(photo->imageOrientation(), c.orientation) << "EXIF " << c.exif;
        EXPECT_EQ(photo->scale(), 1.0);
    }
    // This time the metadata has no orientation at all, and a photo must still come out.
    Ref<NSMutableDictionary> meta = NSMutableDictionary::dictionary();
    Ref<UIImage> photo = pavo::camera::filteredPhotoFromFrame(frame, invert.get(), true, meta.get(), nullptr);
    ASSERT_TRUE(photo);
    EXPECT_EQ(CGImageGetWidth(photo->CGImage()), 8u);
    uint32_t argb = pavo::graphics::pixelAt(photo->CGImage(), 4, 3);
    // The mask drops alpha. Each channel is 255 minus the original: 200 gives 55 (0x37), 20 gives
    // 235 (0xEB) and 10 gives 245 (0xF5).
    EXPECT_EQ(argb & 0xFFFFFF, 0x37EBF5u) << std::hex << argb << ": the inverse of 0xC8140A";
    // A frame with no pixels gives a null photo, not an empty image.
    EXPECT_FALSE(pavo::camera::filteredPhotoFromFrame(Frame(), invert.get(), true, meta.get(), nullptr));
}

// The unfiltered photo is the file data decoded: the EXIF orientation the
// capture wrote becomes the image's, and the cropper sees the image.
TEST_F(CameraPipeline, PhotoFromFileDataKeepsTheCapturesOrientation) {
    pavo::capture::Photo still;
    still.frame = solidFrame(64, 48, 200, 100, 50);
    still.exifOrientation = 6;
    Ref<NSDictionary> meta = pavo::camera::metadataOfPhoto(still, nullptr, 1700000000);
    Ref<NSData> data = pavo::camera::fileDataOfPhoto(still, meta.get());
    ASSERT_TRUE(data);
    Ref<UIImage> photo = pavo::camera::photoFromFileData(data.get(), nullptr);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->imageOrientation(), UIImageOrientationRight);
    // The pixels stay as the sensor delivered them. Orientation 6 is a quarter turn, so a width of
    // 48 here would mean the picture had been turned as well as tagged.
    EXPECT_EQ(CGImageGetWidth(photo->CGImage()), 64u);
    int crops = 0;
    // The cropper gets the decoded image and its return value replaces the photo. It cuts the
    // middle square: (64 - 48) / 2 = 8 points off each side.
    Ref<UIImage> cropped = pavo::camera::photoFromFileData(data.get(), [&](NSObject *image) {
        ++crops;
        auto *ui = pavo::objc::cast<UIImage>(image);
        // A CGImage carries no orientation, so the crop has to pass on the one from the image it
        // was given, or the photo would come out unturned.
        return Ref<NSObject>(UIImage::imageWithCGImage_scale_orientation(
            CGImageCreateWithImageInRect(ui->CGImage(), CGRect{{8, 0}, {48, 48}}), 1.0, ui->imageOrientation()));
    });
    EXPECT_EQ(crops, 1);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(CGImageGetWidth(cropped->CGImage()), 48u);
    // Null file data and a photo without a frame both give null, so callers must test the result.
    EXPECT_FALSE(pavo::camera::photoFromFileData(nullptr, nullptr));
    EXPECT_FALSE(pavo::camera::fileDataOfPhoto(pavo::capture::Photo(), meta.get()));
}

// Geotagging adds the location's GPS dictionary to a copy; a dictionary
// that has one keeps it, and no location changes nothing.
TEST_F(CameraPipeline, GeotaggingKeepsAnExistingGpsDictionary) {
    // South is negative in a CLLocation, while the GPS dictionary holds an unsigned number and a
    // letter: -33.86 must become 33.86 with "S".
    Ref<CLLocation> sydney = CLLocation::alloc()->initWithLatitude_longitude(-33.86, 151.21);
    Ref<NSMutableDictionary> meta = NSMutableDictionary::dictionary();
    meta->setObject_forKey(NSNumber::numberWithInt(1).get(), kCGImagePropertyOrientation);
    Ref<NSDictionary> tagged = pavo::camera::metadataAddingLocation(meta.get(), sydney.get());
    auto *gps = pavo::objc::cast<NSDictionary>(tagged->objectForKey(kCGImagePropertyGPSDictionary));
    ASSERT_TRUE(gps);
    EXPECT_EQ(pavo::objc::cast<NSString>(gps->objectForKey(kCGImagePropertyGPSLatitudeRef))->utf8(), "S");
    EXPECT_DOUBLE_EQ(pavo::objc::cast<NSNumber>(gps->objectForKey(kCGImagePropertyGPSLatitude))->doubleValue(),
                     33.86);
    EXPECT_EQ(pavo::objc::cast<NSString>(gps->objectForKey(kCGImagePropertyGPSLongitudeRef))->utf8(), "E");
    EXPECT_FALSE(meta->objectForKey(kCGImagePropertyGPSDictionary)) << "the original is not changed";

    Ref<NSDictionary> mine = NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({"mine"_ns.get()}).get(), NSArray::arrayWithObjects({"Note"_ns.get()}).get());
    meta->setObject_forKey(mine.get(), kCGImagePropertyGPSDictionary);
    Ref<NSDictionary> kept = pavo::camera::metadataAddingLocation(meta.get(), sydney.get());
    // This compares pointers: the very same dictionary must come back, with nothing merged into it
    // from the location.
    EXPECT_EQ(kept->objectForKey(kCGImagePropertyGPSDictionary), mine.get());
    Ref<NSDictionary> none = pavo::camera::metadataAddingLocation(meta.get(), nullptr);
    EXPECT_EQ(none->count(), meta->count());
}

// The transform of a filtered video turns the frame by quarter turns and
// puts it back onto the picture: 1280 x 720 turned once covers 720 x 1280.
TEST_F(CameraPipeline, FilteredVideoTransforms) {
    // Rotation is a count of quarter turns here. 7 lies outside 0 to 3 and means no turn; taken
    // modulo 4 it would be 3 and cover 720 x 1280.
    struct Case {
        int rotation;
        CGRect covered;
        CGPoint origin; // where the frame's top-left corner goes
    } cases[] = {
        {0, {{0, 0}, {1280, 720}}, {0, 0}},   {1, {{0, 0}, {720, 1280}}, {720, 0}},
        {2, {{0, 0}, {1280, 720}}, {1280, 720}}, {3, {{0, 0}, {720, 1280}}, {0, 1280}},
        {7, {{0, 0}, {1280, 720}}, {0, 0}},
    };
    for (const Case &c : cases) {
        CGAffineTransform t = pavo::camera::MovieRecording::transformForRotation(c.rotation, 1280, 720);
        CGRect r = CGRectApplyAffineTransform(CGRect{{0, 0}, {1280, 720}}, t);
        EXPECT_TRUE(CGRectEqualToRect(r, c.covered)) << c.rotation;
        // The covered rectangle is the same for no turn and a half turn, so the corner tells them
        // apart. One turn maps (x, y) to (720 - y, x), which sends (0, 0) to (720, 0).
        CGPoint o = CGPointApplyAffineTransform(CGPoint{0, 0}, t);
        EXPECT_NEAR(o.x, c.origin.x, 1e-9) << c.rotation;
        EXPECT_NEAR(o.y, c.origin.y, 1e-9) << c.rotation;
    }
}

// Filtered frames are timed by their count: 90 frames at 30 per second
// last 3 s even when some were not written (the writer was not ready).
TEST_F(CameraPipeline, FilteredRecordingCountsFrames) {
    pavo::camera::MovieRecording recording;
    pavo::camera::MovieRecording::Settings settings;
    settings.path = (scratch / "filtered.MOV").string();
    settings.way = pavo::camera::MovieRecording::Way::FilteredFrames;
    settings.width = 120;
    settings.height = 90;
    // The setting is in degrees, unlike the quarter turns that transformForRotation takes.
    settings.rotation = 90;
    std::string error;
    ASSERT_TRUE(recording.start(settings, error)) << error;
    CGImageRef picture = pavo::camera::imageOfFrame(solidFrame(160, 120, 30, 160, 30));
    // Frames 5, 15 and so on up to 85 arrive while the writer is not ready. That is nine of 90,
    // leaving 81 written, and each call still returns true because the frame was counted.
    for (int i = 0; i < 90; ++i)
        EXPECT_TRUE(recording.appendFilteredFrame(picture, 30, /*ready=*/i % 10 != 5));
    EXPECT_TRUE(recording.appendFilteredFrame(picture, 0)) << "without a rate: counted, not written";
    EXPECT_EQ(recording.frameNumber(), 91);
    EXPECT_EQ(recording.framesWritten(), 81);
    ASSERT_TRUE(recording.finish(error)) << error;
    EXPECT_FALSE(recording.appendFilteredFrame(picture, 30)) << "after the end";
    auto seen = ffprobe(settings.path, "v:0", "stream=codec_name,width,height,nb_read_frames:format=format_name,"
                                              "duration:stream_side_data=rotation");
    EXPECT_EQ(seen["codec_name"], "h264");
    // The rotation is stored beside the video and not applied to it, so the coded size stays 120 x
    // 90. The 160 x 120 pictures have been scaled down to it.
    EXPECT_EQ(seen["width"] + "x" + seen["height"], "120x90");
    EXPECT_EQ(seen["nb_read_frames"], "81");
    // 90 / 30 = 3 s; timing by written frames would give 81 / 30 = 2.7 s. The tolerance is a
    // little over one frame, 0.033 s.
    EXPECT_NEAR(seconds(seen, "duration"), 3.0, 0.04);
    // ffprobe counts the angle anticlockwise, so a clockwise turn of 90 reads as -90.
    EXPECT_EQ(seen["rotation"], "-90");
    EXPECT_TRUE(ffprobe(settings.path, "a", "stream=codec_name").empty()) << "no sound";
}

// Camera frames keep their sensor times, and the microphone's tone (as the
// hub last told it) runs beside them for as long.
TEST_F(CameraPipeline, CameraFrameRecordingWithSound) {
    // The tone must reach the hub before the recording starts, since the sound is made from the
    // last sample delivered.
    pavo::hub::Sample mic;
    mic.channel = "microphone";
    mic.numbers = {{"tone", 880}, {"level", -6}};
    pavo::hub::deviceHub().deliver(mic);
    pavo::camera::MovieRecording recording;
    pavo::camera::MovieRecording::Settings settings;
    settings.path = (scratch / "camera.MOV").string();
    settings.width = 160;
    settings.height = 120;
    settings.sound = true;
    std::string error;
    ASSERT_TRUE(recording.start(settings, error)) << error;
    for (int i = 0; i < 48; ++i) // 1.6 s at 30 per second, from sensor time 5 s
        EXPECT_TRUE(recording.appendCameraFrame(solidFrame(160, 120, 200, 40, 40, 5 + i / 30.0)));
    // The last accepted frame was at 5 + 47 / 30, about 6.57 s, so 5.01 s is refused. The count of
    // 48 below shows that it left nothing in the file.
    EXPECT_FALSE(recording.appendCameraFrame(solidFrame(160, 120, 0, 0, 0, 5.01))) << "a time going back";
    ASSERT_TRUE(recording.finish(error)) << error;
    auto video = ffprobe(settings.path, "v:0", "stream=nb_read_frames,duration:format=format_name");
    EXPECT_EQ(video["nb_read_frames"], "48");
    // The first frame's sensor time becomes the start of the movie; otherwise the 5 s offset would
    // show up in the length.
    EXPECT_NEAR(seconds(video, "duration"), 1.6, 0.04);
    auto sound = ffprobe(settings.path, "a:0", "stream=codec_name,sample_rate,duration");
    EXPECT_EQ(sound["codec_name"], "aac");
    EXPECT_EQ(sound["sample_rate"], "44100");
    EXPECT_NEAR(seconds(sound, "duration"), 1.6, 0.06);
    // A sine at -6 dBFS has an RMS level of -9 dB.
    std::string level;
    // ffmpeg writes its astats report to stderr, so that is merged into the pipe. The null output
    // means nothing is encoded or saved.
    std::string command = "ffmpeg -hide_banner -nostats -nostdin -i '" + settings.path +
                          "' -map 0:a -af astats=measure_overall=RMS_level:measure_perchannel=none -f null - 2>&1";
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            if (std::strstr(buffer, "RMS level dB")) level = std::strchr(buffer, ':') + 1;
        ::pclose(p);
    }
    // std::stod throws on an empty string, so a report without the level line has to stop the test
    // here.
    ASSERT_FALSE(level.empty());
    EXPECT_NEAR(std::stod(level), -9.03, 0.3);
}

} // namespace camera_pipeline_test
