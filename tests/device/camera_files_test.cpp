// The files a camera makes, read back by independent peers: photos with
// their metadata as EXIF (Python PIL reads orientation, camera facts and the
// GPS entries), and movies of counted frames (ffprobe reads duration, size,
// frame count, codec, rotation and the sound track).
#include "device/camera/CameraFiles.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/ImageIO.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/media/MovieFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace camera_files_test {

namespace fs = std::filesystem;

// Returns a shell command's standard output as one string. The exit status is dropped and a failed
// popen gives an empty string, so a peer that cannot run shows up as missing keys in the caller's
// checks. The callers append 2>&1 so that error text is collected too.
std::string capture(const std::string &command) {
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // fread gives 0 at the end of the output, which ends the loop; a short last chunk is
        // appended by its own length n.
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// Splits text such as "size=64x48" into a map from "size" to "64x48". The cut is at the first '=',
// so a value may hold further ones. Lines without '=' are skipped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> keyValues(const std::string &text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

// A test card: four coloured quadrants, so a scaled or turned picture shows.
std::vector<uint8_t> card(int w, int h) {
    // The cast widens the product to size_t before it grows, here and in the index below.
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are packed without padding, so a row takes w * 4 bytes; callers pass that same
            // figure as the stride.
            uint8_t *p = &bgra[(size_t(y) * w + x) * 4];
            bool right = x >= w / 2, bottom = y >= h / 2;
            p[0] = bottom ? 220 : 20;            // blue
            p[1] = right ? 200 : 30;             // green
            // Red marks the top right and bottom left quadrants. In blue, green, red order the
            // card reads 20,30,40 at the top left, 20,200,230 at the top right, 220,30,230 at the
            // bottom left and 220,200,40 at the bottom right.
            p[2] = (right != bottom) ? 230 : 40; // red
            p[3] = 255;
        }
    return bgra;
}

// Gives a test its own scratch folder and the two outside readers, which both report through
// keyValues. A key the reader did not print is absent from the map, and looking it up with []
// yields an empty string and inserts it, so tests for absence use count().
class CameraFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process ID and the test's name keep test processes that run at the same time out of
        // one another's files.
        scratch = fs::temp_directory_path() /
                  ("pavo-camera-files-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process ID can come round again, so leftovers under the same name are cleared before
        // the folder is made.
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override { fs::remove_all(scratch); }

    // PIL's reading of a JPEG: one "key=value" line per EXIF entry asked for.
    std::map<std::string, std::string> pil(const std::vector<uint8_t> &jpeg) {
        fs::path file = scratch / "photo.jpg", py = scratch / "peer.py";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // Python opens the file. The script below is written the same way.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(jpeg.data()),
                                                    std::streamsize(jpeg.size()));
        // The script folds degrees, minutes and seconds into decimal degrees, prints the time
        // stamp as HH:MM:SS.ss and turns other numeric GPS values into floats, so an altitude of
        // 58 comes back as "58.0". Entries missing from the file print nothing.
        std::ofstream(py) << R"(import sys
from PIL import Image
im = Image.open(sys.argv[1]); im.load()
print("size=%dx%d" % im.size)
ex = im.getexif()
for tag, name in ((0x112, "Orientation"), (0x10F, "Make"), (0x110, "Model")):
    if tag in ex: print("%s=%s" % (name, ex[tag]))
sub = ex.get_ifd(0x8769)
for tag, name in ((0x829A, "ExposureTime"), (0x8827, "ISO"), (0x9003, "DateTimeOriginal"), (0xA434, "LensModel")):
    if tag in sub: print("%s=%s" % (name, sub[tag]))
gps = ex.get_ifd(0x8825)
names = {1: "LatitudeRef", 2: "Latitude", 3: "LongitudeRef", 4: "Longitude", 5: "AltitudeRef",
         6: "Altitude", 7: "TimeStamp", 29: "DateStamp"}
for tag, name in names.items():
    if tag in gps:
        v = gps[tag]
        if isinstance(v, tuple):
            v = float(v[0]) + float(v[1]) / 60 + float(v[2]) / 3600 if tag in (2, 4) else \
                "%02d:%02d:%05.2f" % tuple(float(x) for x in v)
        elif not isinstance(v, str) and not isinstance(v, bytes):
            v = float(v)
        print("%s=%s" % (name, v))
)";
        return keyValues(capture("/usr/bin/python3 '" + py.string() + "' '" + file.string() + "' 2>&1"));
    }

    // Asks for bare key=value lines: nw=1 drops the section headings. -count_frames makes ffprobe
    // decode the chosen stream, which is what fills nb_read_frames. Stream and format entries land
    // in one map, so a query should not ask for the same key from both.
    std::map<std::string, std::string> ffprobe(const fs::path &file, const std::string &entries,
                                                const std::string &stream = "v:0") {
        return keyValues(capture("ffprobe -v error -count_frames -select_streams " + stream +
                                 " -show_entries " + entries + " -of default=nw=1 '" + file.string() +
                                 "' 2>&1"));
    }

    fs::path scratch;
};

// Builds a location with fixed accuracies of 5 and 3 metres; the tests vary only the position, the
// altitude and the time.
Ref<CLLocation> locationAt(double lat, double lon, double alt, double secondsSince1970) {
    return CLLocation::alloc()->initWithLatitude_longitude_altitude_horizontalAccuracy_verticalAccuracy_timestamp(
        lat, lon, alt, 5, 3, NSDate::dateWithTimeIntervalSince1970(secondsSince1970).get());
}

std::string text(NSDictionary *d, NSString *key) {
    auto *v = d ? pavo::objc::cast<NSString>(d->objectForKey(key)) : nullptr;
    return v ? v->utf8() : "<none>";
}

// NAN stands for a missing or non-numeric value. It equals nothing, so an EXPECT_EQ on it fails
// whatever number was expected.
double number(NSDictionary *d, NSString *key) {
    auto *v = d ? pavo::objc::cast<NSNumber>(d->objectForKey(key)) : nullptr;
    return v ? v->doubleValue() : NAN;
}

// The GPS dictionary holds the six entries: absolute values, hemisphere
// letters by sign (0 counts as north and east), the fix's time in UTC.
TEST_F(CameraFiles, GpsDictionaryFromALocation) {
    // The times pin the edges. 1700000000 is 80000 s into its UTC day, hence 22:13:20. 86399.999
    // must be cut to 59.99, as rounding would carry into the next day. -1.5 lies before 1970 and
    // must wrap to 23:59:58.50 of the previous day, not give a negative time.
    struct Case {
        double lat, lon, alt, at;
        double latitude;
        const char *latRef;
        double longitude;
        const char *lonRef;
        double altitude;
        const char *time;
    } cases[] = {
        {-33.86, 151.21, 58, 1700000000.25, 33.86, "S", 151.21, "E", 58, "22:13:20.25"},
        {48.8566, -2.3522, -12.5, 86399.999, 48.8566, "N", 2.3522, "W", 12.5, "23:59:59.99"},
        {0, 0, 0, 0, 0, "N", 0, "E", 0, "00:00:00.00"},
        {-0.5, -179.9, 4000, -1.5, 0.5, "S", 179.9, "W", 4000, "23:59:58.50"},
    };
    for (const Case &c : cases) {
        // The location is a temporary that lives until the end of this statement, long enough for
        // the call that takes its raw pointer.
        Ref<NSDictionary> gps = pavo::camera::gpsDictionaryForLocation(locationAt(c.lat, c.lon, c.alt, c.at).get());
        SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lon));
        ASSERT_TRUE(gps);
        EXPECT_EQ(gps->count(), 6u);
        // Exact comparison is sound here: dropping the sign of a double loses no digits.
        EXPECT_EQ(number(gps.get(), kCGImagePropertyGPSLatitude), c.latitude);
        EXPECT_EQ(text(gps.get(), kCGImagePropertyGPSLatitudeRef), c.latRef);
        EXPECT_EQ(number(gps.get(), kCGImagePropertyGPSLongitude), c.longitude);
        EXPECT_EQ(text(gps.get(), kCGImagePropertyGPSLongitudeRef), c.lonRef);
        EXPECT_EQ(number(gps.get(), kCGImagePropertyGPSAltitude), c.altitude);
        EXPECT_EQ(text(gps.get(), kCGImagePropertyGPSTimeStamp), c.time);
    }
    // No location gives no dictionary at all, rather than an empty one.
    EXPECT_FALSE(pavo::camera::gpsDictionaryForLocation(nullptr));
}

// A photo's metadata reaches the JPEG as EXIF that PIL reads: the
// orientation, the camera's facts and the GPS entries, and no altitude
// reference or date stamp, as the dictionary has none.
TEST_F(CameraFiles, PhotoMetadataReadsBackInPIL) {
    std::vector<uint8_t> pixels = card(64, 48);
    CGImageRef image = pavo::graphics::imageFromARGB32(pixels.data(), 64, 48, 64 * 4);
    pavo::camera::CaptureFacts facts;
    facts.width = 64;
    facts.height = 48;
    facts.exifOrientation = 6;
    facts.make = "Pavo";
    facts.model = "Simulated camera";
    facts.lensModel = "Back camera 4.2mm f/1.8";
    facts.exposureSeconds = 1.0 / 120;
    facts.iso = 100;
    facts.takenAt = 1700000000;
    Ref<NSDictionary> metadata = pavo::camera::captureMetadata(facts);
    // The GPS entry goes into a mutable copy, so metadata itself stays without GPS and is used
    // that way for the second JPEG below.
    Ref<NSMutableDictionary> withGps = NSMutableDictionary::dictionaryWithDictionary(metadata.get());
    withGps->setObject_forKey(
        pavo::camera::gpsDictionaryForLocation(locationAt(-33.86, 151.21, 58, 1700000000.25).get()).get(),
        kCGImagePropertyGPSDictionary);

    auto read = pil(pavo::camera::jpegWithMetadata(image, withGps.get(), 0.9));
    // The stored size stays 64x48 although orientation 6 means a quarter turn: the pixels are
    // written as they are and the turn is only recorded in the tag.
    EXPECT_EQ(read["size"], "64x48");
    EXPECT_EQ(read["Orientation"], "6");
    EXPECT_EQ(read["Make"], "Pavo");
    EXPECT_EQ(read["Model"], "Simulated camera");
    EXPECT_EQ(read["LensModel"], "Back camera 4.2mm f/1.8");
    // The full run of digits shows that the stored fraction still equals 1/120 to double
    // precision; one cut to millionths would print 0.008333.
    EXPECT_EQ(read["ExposureTime"], "0.008333333333333333");
    EXPECT_EQ(read["ISO"], "100");
    // Only the length is checked, 19 characters for "YYYY:MM:DD HH:MM:SS", so the test does not
    // depend on the time zone the text is written in.
    EXPECT_EQ(read["DateTimeOriginal"].size(), 19u) << read["DateTimeOriginal"];
    EXPECT_EQ(read["LatitudeRef"], "S");
    // std::stod throws on an empty string. Putting "0" in its place lets a missing entry fail the
    // comparison and the remaining checks still run.
    EXPECT_NEAR(std::stod(read["Latitude"].empty() ? "0" : read["Latitude"]), 33.86, 1e-6);
    EXPECT_EQ(read["LongitudeRef"], "E");
    EXPECT_NEAR(std::stod(read["Longitude"].empty() ? "0" : read["Longitude"]), 151.21, 1e-6);
    EXPECT_EQ(read["Altitude"], "58.0");
    EXPECT_EQ(read["TimeStamp"], "22:13:20.25");
    EXPECT_EQ(read.count("AltitudeRef"), 0u);
    EXPECT_EQ(read.count("DateStamp"), 0u);

    // Our own decoder turns the picture by the same orientation.
    std::vector<uint8_t> jpeg = pavo::camera::jpegWithMetadata(image, metadata.get(), 0.9);
    EXPECT_EQ(pavo::graphics::exifOrientationOfJPEG(jpeg.data(), jpeg.size()), 6);
    EXPECT_EQ(pavo::graphics::decodeImage(jpeg.data(), jpeg.size()).orientation, pavo::graphics::kOrientationRight);
}

// Values of the wrong kind or outside their tag's range are left out, and
// the rest of the file is still written.
TEST_F(CameraFiles, UnfitMetadataValuesAreLeftOut) {
    std::vector<uint8_t> pixels = card(16, 16);
    CGImageRef image = pavo::graphics::imageFromARGB32(pixels.data(), 16, 16, 16 * 4);
    // The names in absent and present are the keys printed by the script in pil(), not the
    // dictionary's own keys.
    struct Case {
        const char *what;
        Ref<NSDictionary> metadata;
        std::vector<std::string> absent, present;
    };
    Ref<NSMutableDictionary> tiff = NSMutableDictionary::dictionary();
    // The bytes C3 A9 are an accented letter in UTF-8, outside the 7-bit ASCII that EXIF text
    // allows; the model fails on its line break instead.
    tiff->setObject_forKey(NSString::fromUTF8("Caf\xC3\xA9").get(), "Make"_ns.get());
    tiff->setObject_forKey("Line\nbreak"_ns.get(), "Model"_ns.get());
    Ref<NSMutableDictionary> gps = NSMutableDictionary::dictionary();
    gps->setObject_forKey("X"_ns.get(), kCGImagePropertyGPSLatitudeRef);
    gps->setObject_forKey(NSNumber::numberWithDouble(NAN).get(), kCGImagePropertyGPSLatitude);
    gps->setObject_forKey("25:00:00.00"_ns.get(), kCGImagePropertyGPSTimeStamp);
    // The one fitting value among the GPS entries. It must survive, which shows that a bad
    // neighbour is dropped alone and does not take the whole GPS block with it.
    gps->setObject_forKey("W"_ns.get(), kCGImagePropertyGPSLongitudeRef);
    Ref<NSMutableDictionary> bad = NSMutableDictionary::dictionary();
    // EXIF orientations run from 1 to 8, so 9 is the first value above the range.
    bad->setObject_forKey(NSNumber::numberWithInt(9).get(), kCGImagePropertyOrientation);
    bad->setObject_forKey(tiff.get(), kCGImagePropertyTIFFDictionary);
    bad->setObject_forKey(gps.get(), kCGImagePropertyGPSDictionary);
    // Here the types are wrong rather than the values: text where a number belongs, and a number
    // where a dictionary belongs.
    Ref<NSMutableDictionary> wrongKinds = NSMutableDictionary::dictionary();
    wrongKinds->setObject_forKey("six"_ns.get(), kCGImagePropertyOrientation);
    wrongKinds->setObject_forKey(NSNumber::numberWithInt(3).get(), kCGImagePropertyGPSDictionary);
    Case cases[] = {
        {"out of range", bad, {"Orientation", "Make", "Model", "LatitudeRef", "Latitude", "TimeStamp"}, {"LongitudeRef"}},
        {"wrong kinds", wrongKinds, {"Orientation", "LatitudeRef"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto read = pil(pavo::camera::jpegWithMetadata(image, c.metadata.get(), 0.8));
        EXPECT_EQ(read["size"], "16x16");
        // The message's read[key] would insert the key, but gtest evaluates the streamed part only
        // after a failure, so it cannot disturb the count.
        for (const std::string &key : c.absent)
            EXPECT_EQ(read.count(key), 0u) << key << "=" << read[key];
        for (const std::string &key : c.present)
            EXPECT_EQ(read.count(key), 1u) << key;
    }
}

// Frames counted at 30 per second last their count over the rate, whatever
// their real spacing; ffprobe reads the size, the codec, each frame, the
// container and the turn a player applies.
TEST_F(CameraFiles, MoviesOfCountedFramesReadBackInFFprobe) {
    // A frame lasts step / timeScale seconds. 90 frames of 1/30 s give 3.0 s, and 15 frames of
    // 40/600 s give 1.0 s: the last starts at tick 560 and must last its full 40 ticks to reach
    // 600. ffprobe states the turn counterclockwise, so 90 reads as -90 and 270 as 90. With no
    // turn it prints no rotation, and the lookup gives an empty string.
    struct Case {
        const char *container;
        int frames, timeScale, step, rotation;
        const char *formatName;
        double duration; // the QuickTime header counts in milliseconds
        const char *rotationSeen;
    } cases[] = {
        {"mp4", 90, 30, 1, 0, "mov,mp4,m4a,3gp,3g2,mj2", 3.0, ""},
        {"mov", 15, 600, 40, 90, "mov,mp4,m4a,3gp,3g2,mj2", 1.0, "-90"},
        {"mov", 10, 30, 1, 270, "mov,mp4,m4a,3gp,3g2,mj2", 1.0 / 3, "90"},
    };
    // The source frames are twice the movie's 160 x 120 in both directions, so the writer has to
    // scale them.
    std::vector<uint8_t> pixels = card(320, 240);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.container) + " " + std::to_string(c.frames));
        fs::path file = scratch / (std::string("clip-") + std::to_string(c.frames) + "." + c.container);
        pavo::media::MovieFileWriter writer;
        pavo::media::MovieSettings settings;
        settings.path = file.string();
        settings.container = c.container;
        settings.width = 160;
        settings.height = 120;
        settings.timeScale = c.timeScale;
        settings.rotation = c.rotation;
        std::string error;
        ASSERT_TRUE(writer.open(settings, error)) << error;
        for (int i = 0; i < c.frames; ++i)
            ASSERT_TRUE(writer.appendFrame(pixels.data(), 320, 240, 320 * 4, int64_t(i) * c.step, error)) << error;
        // Time 0 was already used by the first frame. The refusal must leave the movie usable: the
        // count below is unchanged and finish still succeeds.
        EXPECT_FALSE(writer.appendFrame(pixels.data(), 320, 240, 320 * 4, 0, error)) << "a time going back";
        EXPECT_EQ(writer.framesWritten(), c.frames);
        // The movie has to be finished before ffprobe opens it.
        ASSERT_TRUE(writer.finish(error)) << error;
        auto seen = ffprobe(file, "stream=codec_name,width,height,nb_read_frames:format=duration,format_name:"
                                  "stream_side_data=rotation");
        EXPECT_EQ(seen["codec_name"], "h264");
        EXPECT_EQ(seen["width"], "160");
        EXPECT_EQ(seen["height"], "120");
        EXPECT_EQ(seen["nb_read_frames"], std::to_string(c.frames));
        EXPECT_EQ(seen["format_name"], c.formatName);
        EXPECT_NEAR(std::stod(seen["duration"].empty() ? "0" : seen["duration"]), c.duration, 0.001);
        EXPECT_EQ(seen["rotation"], c.rotationSeen);
    }
}

// Recordings are named by their start, in seconds since the reference date.
TEST_F(CameraFiles, RecordingFileNames) {
    EXPECT_EQ(pavo::camera::recordingFileName(100.5), "100.500000.MOV");
    // Six decimals are kept, so 0.0000004 s rounds away; a start that is not a number falls back
    // to 0.
    EXPECT_EQ(pavo::camera::recordingFileName(787654321.0000004), "787654321.000000.MOV");
    EXPECT_EQ(pavo::camera::recordingFileName(NAN), "0.000000.MOV");
}

// A movie with sound carries an AAC track beside the picture.
TEST_F(CameraFiles, MovieWithSoundHasBothTracks) {
    fs::path file = scratch / "sound.MOV";
    pavo::media::MovieFileWriter writer;
    pavo::media::MovieSettings settings;
    settings.path = file.string();
    settings.width = 64;
    settings.height = 48;
    settings.timeScale = 30;
    settings.audioSampleRate = 44100;
    settings.audioChannels = 1;
    std::string error;
    ASSERT_TRUE(writer.open(settings, error)) << error;
    std::vector<uint8_t> pixels = card(64, 48);
    // One video frame's worth of sound: 44100 / 30 = 1470 samples. Sixty of them make 88200
    // samples, or 2.0 s, the same length as the picture.
    std::vector<float> tone(44100 / 30);
    // Picture and sound are appended in turn, so the two tracks advance together. The sine's phase
    // counts samples from the start of the movie (block 1 begins at sample 1470), which keeps the
    // tone free of jumps between blocks.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(writer.appendFrame(pixels.data(), 64, 48, 64 * 4, i, error)) << error;
        for (size_t s = 0; s < tone.size(); ++s)
            tone[s] = 0.1f * std::sin(2 * M_PI * 440 * double(i * tone.size() + s) / 44100);
        ASSERT_TRUE(writer.appendAudio(tone.data(), tone.size(), error)) << error;
    }
    ASSERT_TRUE(writer.finish(error)) << error;
    auto sound = ffprobe(file, "stream=codec_name,sample_rate,channels,duration", "a:0");
    EXPECT_EQ(sound["codec_name"], "aac");
    EXPECT_EQ(sound["sample_rate"], "44100");
    EXPECT_EQ(sound["channels"], "1");
    // AAC is coded in packets of 1024 samples, about 23 ms at this rate, so the track's length
    // need not match 2.0 s exactly.
    EXPECT_NEAR(std::stod(sound["duration"].empty() ? "0" : sound["duration"]), 2.0, 0.05);
    // ffprobe() selects the first video stream by default, so this counts pictures, not sound
    // packets.
    EXPECT_EQ(ffprobe(file, "stream=nb_read_frames")["nb_read_frames"], "60");
}

// What the writer refuses: unknown containers, time scales the encoder
// cannot count in, frames without pixels, writes after the end.
TEST_F(CameraFiles, MovieWriterRefusals) {
    // One writer serves the whole test: after three refused opens it must still accept a good one.
    // The settings carry over too, so a step changes only the field it is about and mends the one
    // before.
    pavo::media::MovieFileWriter writer;
    pavo::media::MovieSettings settings;
    settings.path = (scratch / "x.avi").string();
    std::string error;
    settings.container = "avi";
    EXPECT_FALSE(writer.open(settings, error));
    EXPECT_NE(error.find("container"), std::string::npos) << error;
    settings.container = "mov";
    settings.timeScale = 100000;
    EXPECT_FALSE(writer.open(settings, error));
    settings.timeScale = 30;
    settings.path = (scratch / "missing" / "x.MOV").string();
    EXPECT_FALSE(writer.open(settings, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    // A refused open must not create the missing folder on its way.
    EXPECT_FALSE(fs::exists(scratch / "missing"));
    settings.path = (scratch / "x.MOV").string();
    ASSERT_TRUE(writer.open(settings, error)) << error;
    EXPECT_FALSE(writer.appendFrame(nullptr, 4, 4, 16, 0, error));
    // Four pixels need 16 bytes a row and only 8 are declared. The buffer holds just 8 bytes in
    // all, so the refusal has to come before any pixel is read.
    std::vector<uint8_t> few(8);
    EXPECT_FALSE(writer.appendFrame(few.data(), 4, 4, 8, 0, error)) << "rows shorter than the width";
    EXPECT_FALSE(writer.appendAudio(nullptr, 0, error)) << "no sound track was asked for";
    // No frame was accepted, yet finishing an open movie still succeeds.
    ASSERT_TRUE(writer.finish(error)) << error;
    // This frame fits by itself: one pixel, a 4-byte row, a buffer that is large enough. Only the
    // finished state is left as a reason to refuse it.
    EXPECT_FALSE(writer.appendFrame(few.data(), 1, 1, 4, 1, error));
}

} // namespace camera_files_test
