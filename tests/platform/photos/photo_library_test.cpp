// The photo library: what indexing finds in the folder, what saving writes
// (read back by ours and by Python PIL), thumbnails, access and the device's
// own additions.
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/ImageIO.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotoStore.h"
#include "platform/uikit/UIGraphics.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace photo_library_test {

namespace fs = std::filesystem;
using pavo::dispatch::RunLoop;

// Gives each test a data folder of its own, named from the process id and the test's name, so
// tests running side by side in several processes do not index each other's pictures. The device
// hub is reset on both sides of a test, so a permission set by one does not reach the next.
class PhotoLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::hub::deviceHub().reset();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        data = fs::temp_directory_path() / ("pavo-photos-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(data);
        fs::create_directories(data);
        NSFileManager::setDataFolderPath(data.string());
    }
    void TearDown() override {
        // Callbacks still queued have to run while the folder and the hub's state are there, so
        // this comes before the reset and the removal.
        settle();
        pavo::hub::deviceHub().reset();
        fs::remove_all(data);
    }
    // Saves and the device's additions answer through the main queue.
    static void settle() { RunLoop::main().runUntilIdle(); }
    // The scale of 1 makes a point one pixel, so solid(640, 480, ...) is saved as 640 x 480
    // pixels. The image has to be taken while the context is still current, before it is ended.
    static Ref<UIImage> solid(CGFloat w, CGFloat h, CGFloat r, CGFloat g, CGFloat b) {
        UIGraphicsBeginImageContextWithOptions({w, h}, YES, 1);
        CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), r, g, b, 1);
        CGContextFillRect(UIGraphicsGetCurrentContext(), {{0, 0}, {w, h}});
        Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        return image;
    }
    // Saves, waits and turns the callback into a string: the new identifier, "error: yes" or
    // "error: no" for a failure with or without an NSError, and "(none)" if the callback did not
    // run.
    std::string save(UIImage *image, NSDictionary *metadata) {
        std::string id = "(none)";
        PHPhotoLibrary::sharedPhotoLibrary()->saveImage(
            image, metadata, [&](BOOL ok, NSError *e, NSString *identifier) {
                id = ok && identifier ? identifier->utf8() : "error: " + std::string(e ? "yes" : "no");
            });
        // The callback writes to the local id by reference, so it must have run before this method
        // returns.
        settle();
        return id;
    }
    fs::path folder() const { return data / "Photos"; }

    fs::path data;
};

TEST_F(PhotoLibrary, ASavedImageKeepsItsPlaceAndDateAndPILReadsThem) {
    Ref<NSMutableDictionary> gps = NSMutableDictionary::dictionary();
    gps->setObject_forKey(NSNumber::numberWithDouble(48.8584), "Latitude"_ns.get());
    gps->setObject_forKey("N"_ns.get(), "LatitudeRef"_ns.get());
    gps->setObject_forKey(NSNumber::numberWithDouble(2.2945), "Longitude"_ns.get());
    gps->setObject_forKey("E"_ns.get(), "LongitudeRef"_ns.get());
    gps->setObject_forKey(NSNumber::numberWithDouble(35.5), "Altitude"_ns.get());
    Ref<NSMutableDictionary> exif = NSMutableDictionary::dictionary();
    exif->setObject_forKey("2024:05:06 07:08:09"_ns.get(), "DateTimeOriginal"_ns.get());
    Ref<NSMutableDictionary> metadata = NSMutableDictionary::dictionary();
    metadata->setObject_forKey(gps.get(), "{GPS}"_ns.get());
    metadata->setObject_forKey(exif.get(), "{Exif}"_ns.get());
    std::string id = save(solid(640, 480, 0.1, 0.6, 0.2).get(), metadata.get());
    ASSERT_EQ(id.find("error"), std::string::npos) << id;

    auto store = PHPhotoLibrary::sharedPhotoLibrary()->store();
    auto asset = store->asset(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->mediaType, pavo::photos::kMediaTypeImage);
    EXPECT_EQ(asset->pixelWidth, 640);
    EXPECT_EQ(asset->pixelHeight, 480);
    ASSERT_TRUE(asset->place);
    // The file keeps an angle as degrees, minutes and seconds, so what comes back is compared
    // within 1e-4 degrees: 48.8584 is 48 degrees, 51 minutes and 30.24 seconds.
    EXPECT_NEAR(asset->place->latitude, 48.8584, 1e-4);
    EXPECT_NEAR(asset->place->longitude, 2.2945, 1e-4);
    EXPECT_NEAR(asset->place->altitude, 35.5, 1e-6);

    // A thumbnail serves small requests: fill covers the size, fit fits it.
    auto fill = store->image(id, 100, 100, true);
    // Covering 100 x 100 takes the larger of the two scales, 100 / 480, so the width is 640 x 100
    // / 480 = 133.3, which becomes 133.
    EXPECT_EQ(fill.height, 100);
    EXPECT_EQ(fill.width, 133);
    auto fit = store->image(id, 100, 100, false);
    // Fitting takes the smaller scale, 100 / 640, which brings the height to 480 x 100 / 640 = 75.
    EXPECT_EQ(fit.width, 100);
    EXPECT_EQ(fit.height, 75);
    auto full = store->image(id, -1, -1, false);
    EXPECT_EQ(full.width, 640);
    // Row 37 of 75 and column 50 of 100 is the middle pixel. Green sits in bits 8 to 15 of the
    // ARGB word and was drawn as 0.6 x 255 = 153; the tolerance of 6 leaves room for JPEG loss.
    uint32_t centre = fit.argb[size_t(37) * 100 + 50];
    EXPECT_NEAR(int(centre >> 8 & 0xFF), 153, 6) << std::hex << centre; // green

    // The peer reads the file's EXIF as written.
    std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nex = im.getexif()\n"
        "gps = ex.get_ifd(0x8825)\nlat = gps[2]\nprint('%.4f %s %.4f %s %s' % (float(lat[0]) + "
        "float(lat[1]) / 60 + float(lat[2]) / 3600, gps[1], float(gps[4][0]) + float(gps[4][1]) / 60 "
        "+ float(gps[4][2]) / 3600, gps[3], ex.get_ifd(0x8769)[0x9003]))\n";
    fs::path py = data / "read.py";
    // The script looks up the GPS directory (0x8825) and the Exif one (0x8769) and adds degrees,
    // minutes / 60 and seconds / 3600 back into one number, so the expected line needs all three
    // parts of each angle to be right.
    std::ofstream(py) << script;
    std::string command = "/usr/bin/python3 '" + py.string() + "' '" + store->pathOf(*asset) + "' > '" +
                          (data / "out.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(data / "out.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "48.8584 N 2.2945 E 2024:05:06 07:08:09");
}

TEST_F(PhotoLibrary, ScanningFindsNewFilesDropsGoneOnesAndSkipsTheRest) {
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    ASSERT_TRUE(library);
    std::string a = save(solid(40, 30, 1, 0, 0).get(), nullptr);
    std::string b = save(solid(30, 40, 0, 0, 1).get(), nullptr);
    auto store = library->store();
    ASSERT_EQ(store->assets(0, true).size(), 2u);
    // A copy dropped into the folder, a file that only looks like a photo,
    // another kind of file and a link out of the folder.
    fs::copy_file(store->pathOf(*store->asset(a)), folder().string() + "/copied.JPG");
    std::ofstream(folder() / "broken.jpg") << "not a jpeg";
    std::ofstream(folder() / "notes.txt") << "x";
    fs::path outside = data / "outside.jpg";
    fs::copy_file(store->pathOf(*store->asset(a)), outside);
    fs::create_symlink(outside, folder() / "link.jpg");
    // The argument is the number of threads to scan on. The result says whether the index changed,
    // be it by a new file or by one that has gone.
    EXPECT_TRUE(store->scan(2));
    std::vector<std::string> files;
    for (auto &asset : store->assets(0, true))
        files.push_back(asset.file);
    EXPECT_EQ(files.size(), 3u);
    EXPECT_NE(std::find(files.begin(), files.end(), "copied.JPG"), files.end());
    fs::remove(store->pathOf(*store->asset(b)));
    EXPECT_TRUE(store->scan());
    EXPECT_FALSE(store->asset(b));
    EXPECT_FALSE(store->scan()) << "nothing new";
}

// The stored thumbnail of a detailed photo is the one PIL's thumbnail()
// makes, to within a few levels, fine stripes (the top band) included; so
// are smaller pictures scaled from it.
TEST_F(PhotoLibrary, ThumbnailsMatchPILs) {
    // Stripes 2 pixels wide repeat every 6. At a longest side of 256 the picture shrinks by 1500 /
    // 256 = 5.86, so one period is about one output pixel, where a scaler that skips source pixels
    // shows false bands.
    std::string make =
        "import sys\nfrom PIL import Image, ImageDraw\nim = Image.new('RGB', (1500, 1000), (40, 90, 160))\n"
        "d = ImageDraw.Draw(im)\nfor k in range(40):\n"
        "    d.ellipse((k * 37, (k * 53) % 900, k * 37 + 160, (k * 53) % 900 + 120), "
        "fill=((k * 47) % 256, (k * 91) % 256, (k * 13) % 256))\n"
        "for x in range(0, 1500, 6):\n    d.line((x, 0, x, 80), fill=(255, 255, 255), width=2)\n"
        "im.save(sys.argv[1], quality=95)\n";
    // Prints three truths in a row: equal sizes, a mean difference under 5 in the worst channel,
    // and one under 8 in the top twelfth, about 83 of the 1000 source rows, which takes in the
    // 80-row striped band.
    std::string compare =
        "import sys\nfrom PIL import Image, ImageChops, ImageStat\n"
        "ours = Image.open(sys.argv[2]).convert('RGB')\nref = Image.open(sys.argv[1])\n"
        "ref.thumbnail((int(sys.argv[3]), int(sys.argv[3])))\nref = ref.convert('RGB')\n"
        "diff = ImageChops.difference(ours, ref)\n"
        "band = diff.crop((0, 0, diff.width, diff.height // 12))\n"
        "print(ours.size == ref.size, max(ImageStat.Stat(diff).mean) < 5, max(ImageStat.Stat(band).mean) < 8)\n";
    std::ofstream(data / "make.py") << make;
    std::ofstream(data / "compare.py") << compare;
    fs::create_directories(folder());
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (data / "make.py").string() + "' '" +
                           (folder() / "detail.jpg").string() + "'")
                              .c_str()),
              0);
    auto store = PHPhotoLibrary::sharedPhotoLibrary()->store();
    store->scan();
    auto assets = store->assets(0, false);
    ASSERT_EQ(assets.size(), 1u);
    // Compares one of our files with the source scaled by PIL to the given side. A script that
    // fails yields "(failed)", which cannot match the expected line.
    auto peer = [&](const std::string &ours, int side) {
        std::string command = "/usr/bin/python3 '" + (data / "compare.py").string() + "' '" +
                              (folder() / "detail.jpg").string() + "' '" + ours + "' " + std::to_string(side) +
                              " > '" + (data / "out.txt").string() + "'";
        if (std::system(command.c_str()) != 0) return std::string("(failed)");
        std::ifstream in(data / "out.txt");
        std::string line;
        std::getline(in, line);
        return line;
    };
    EXPECT_EQ(peer((folder() / ".thumbnails" / (assets[0].identifier + ".jpg")).string(), 256), "True True True")
        << "fine stripes neither alias nor vanish";
    // A 100-pixel picture scaled from the thumbnail, written as PNG.
    Ref<UIImage> small = imageFromPixels(store->image(assets[0].identifier, 100, 100, false));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size().width, 100);
    std::vector<uint8_t> png = pavo::graphics::encodePNG(small->CGImage());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the peer opens it. PNG adds no loss of its own to the comparison.
    std::ofstream(data / "small.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    EXPECT_EQ(peer((data / "small.png").string(), 100), "True True True");
}

TEST_F(PhotoLibrary, OrderKindsAccessAndTheDevicesOwnAdditions) {
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    std::string first = save(solid(10, 10, 1, 1, 1).get(), nullptr);
    auto store = library->store();
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(store->pathOf(*store->asset(first)), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string error;
    // The same bytes with dates either side of the first picture's own. Equal content is not
    // merged, so the library then holds three, newest first: newer, first, older.
    std::string older = store->add(bytes, "jpg", 1000, &error);
    std::string newer = store->add(bytes, "jpg", 2e9, &error);
    Ref<PHFetchResult> desc = library->fetchAssets(PHAssetMediaTypeImage, NO);
    ASSERT_EQ(desc->count(), 3u);
    EXPECT_EQ(desc->objectAtIndex(0)->localIdentifier()->utf8(), newer);
    EXPECT_EQ(desc->objectAtIndex(2)->localIdentifier()->utf8(), older);
    EXPECT_EQ(library->fetchAssets(PHAssetMediaTypeVideo, NO)->count(), 0u);
    // Bytes that are no picture and an extension that is no photo's are both refused with an empty
    // identifier.
    EXPECT_TRUE(store->add({1, 2, 3}, "jpg", 0, &error).empty());
    EXPECT_TRUE(store->add(bytes, "exe", 0, &error).empty());

    // With access denied the fetch finds nothing although the files are still there, and a save
    // fails with an NSError. The nullopt below lifts the denial again.
    pavo::hub::deviceHub().setPermissionStatus("photos", "denied");
    EXPECT_EQ(library->fetchAssets(0, NO)->count(), 0u);
    EXPECT_EQ(save(solid(5, 5, 0, 0, 0).get(), nullptr), "error: yes");
    pavo::hub::deviceHub().setPermissionStatus("photos", std::nullopt);

    // The device adds a photo: the library grows and its observers hear it.
    struct Observer : NSObject, PHPhotoLibraryChangeObserver {
        int heard = 0;
        void photoLibraryDidChange(NSObject *) override { heard++; }
    };
    Ref<Observer> observer = Ref<Observer>::adopt(new Observer);
    library->registerChangeObserver(observer.get());
    fs::path dropped = data / "dropped.jpg";
    fs::copy_file(store->pathOf(*store->asset(first)), dropped);
    std::string line = "sample photos add=" + dropped.string();
    ASSERT_TRUE(pavo::hub::deviceHub().command(line, error)) << error;
    settle();
    // The three from before and the dropped one; a count of 4 also shows that the denied save left
    // nothing behind.
    EXPECT_EQ(library->fetchAssets(0, NO)->count(), 4u);
    EXPECT_GE(observer->heard, 1);
    library->unregisterChangeObserver(observer.get());
}

TEST_F(PhotoLibrary, AVideoHasItsSizeAndDuration) {
    fs::path movie = data / "clip.mp4";
    std::string command =
        "ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 1.5 -pix_fmt yuv420p '" +
        movie.string() + "'";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make a test video";
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    EXPECT_TRUE(PHPhotoLibrary::videoAtPathIsCompatible(NSString::fromUTF8(movie.string())));
    EXPECT_FALSE(PHPhotoLibrary::videoAtPathIsCompatible(NSString::fromUTF8((data / "none.mp4").string())));
    std::string id;
    library->saveVideoAtPath(
        NSString::fromUTF8(movie.string()),
        [&](BOOL ok, NSError *, NSString *identifier) { id = ok ? identifier->utf8() : "error"; });
    settle();
    auto asset = library->store()->asset(id);
    ASSERT_TRUE(asset) << id;
    EXPECT_EQ(asset->mediaType, pavo::photos::kMediaTypeVideo);
    EXPECT_EQ(asset->pixelWidth, 160);
    EXPECT_EQ(asset->pixelHeight, 120);
    // The clip has 10 frames a second, so the tolerance is half a frame.
    EXPECT_NEAR(asset->duration, 1.5, 0.05);
}

// A photo's header is believed only up to the pixel budget: a small PNG
// claiming 8193 x 8193 pixels (a few kB of deflated zeros) is skipped, with
// a line naming it and its size, before its pixels are allocated.
TEST_F(PhotoLibrary, APhotoClaimingTooManyPixelsIsSkippedBeforeItIsDecoded) {
    // Asked for first because this also makes the Photos folder, which SetUp does not and in which
    // the file below is opened.
    auto store = PHPhotoLibrary::sharedPhotoLibrary()->store();
    ASSERT_TRUE(store);
    // One pixel more than 8192 each way: 8192 x 8192 is the limit of 67108864, and 8193 x 8193 =
    // 67125249 just passes it.
    const int side = 8193;
    {
        std::FILE *f = std::fopen((folder() / "huge.png").c_str(), "wb");
        ASSERT_TRUE(f);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        // One bit a pixel, rounded up to whole bytes: (8193 + 7) / 8 = 1025, where 8193 / 8 would
        // give 1024 and leave the last pixel past the end of the row.
        std::vector<png_byte> row((side + 7) / 8, 0);
        for (int y = 0; y < side; ++y)
            png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    ASSERT_LT(fs::file_size(folder() / "huge.png"), 100000u);
    testing::internal::CaptureStderr();
    // At 4 bytes a pixel a decode would take 256 MiB, so a growth under 64 shows that the pixels
    // were not allocated.
    long grew = pavo_test::peakGrowthMiB([&] { store->scan(2); });
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store->assets(0, true).empty());
    EXPECT_NE(said.find("Photos: skipped \"huge.png\": its 8193 x 8193 pixels are more than the 67108864 a "
                        "photo may have"),
              std::string::npos)
        << said;
    // A failed measurement gives a negative number, which the upper bound alone would let pass.
    EXPECT_GE(grew, 0) << "the peak could not be measured";
    EXPECT_LT(grew, 64) << "MiB";
}

// Pictures decode on every core, but all decodes together hold no more than
// the largest picture's pixels (256 MiB): six of 96 MiB each, scanned on six
// threads, are all found while at most two are decoded at once. Under
// AddressSanitizer freed blocks stay resident in its quarantine, so the
// scan is measured in a run of this test of its own without one.
TEST_F(PhotoLibrary, AScanOfLargePicturesHoldsTheDecodeBudgetAtMost) {
    const char *const kMeasuring = "PAVO_PHOTOS_SCAN_MEASURED";
    // The test has two roles. Without the variable it is the parent: it starts this same binary
    // for this one test with the variable set, checks the outcome and returns. With it set it is
    // the child, which goes on to make the pictures and measure.
    if (!std::getenv(kMeasuring)) {
        const char *asan = std::getenv("ASAN_OPTIONS");
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unsharded, or the child's shard could hold nothing and pass.
        const std::string command =
            "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE "
            "-u GTEST_OUTPUT " +
            std::string(kMeasuring) + "=1 ASAN_OPTIONS='" + (asan ? asan : "") + ":quarantine_size_mb=0' '" +
            fs::read_symlink("/proc/self/exe").string() + "' --gtest_filter=" + test->test_suite_name() +
            "." + test->name() + " 2>&1";
        std::string said;
        // The output is read to its end before pclose, which waits for the child and returns its
        // status; a child blocked on a full pipe would not finish. If popen fails, said stays
        // empty and the check below fails.
        if (std::FILE *child = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
                said.append(buffer, n);
            EXPECT_EQ(::pclose(child), 0) << said;
        }
        // An exit status of 0 is not enough, because a filter that matches no test also ends with
        // 0.
        EXPECT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << said;
        return;
    }
    auto store = PHPhotoLibrary::sharedPhotoLibrary()->store();
    ASSERT_TRUE(store);
    // 6144 x 4096 pixels at 4 bytes are 96 MiB. Two make 192, a third would make 288 and pass the
    // 256 MiB budget, so on six threads some decodes have to wait.
    const int width = 6144, height = 4096, count = 6;
    for (int i = 0; i < count; ++i) {
        std::FILE *f = std::fopen((folder() / ("large" + std::to_string(i) + ".png")).c_str(), "wb");
        ASSERT_TRUE(f);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        std::vector<png_byte> row(width / 8, png_byte(i % 2 ? 0xFF : 0x00));
        for (int y = 0; y < height; ++y)
            png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    long grew = pavo_test::peakGrowthMiB([&] { store->scan(count); });
    std::vector<pavo::photos::Asset> found = store->assets(0, true);
    // A picture that finds the budget taken has to be waited for, not skipped, or fewer than six
    // would be listed.
    ASSERT_EQ(found.size(), size_t(count));
    for (const pavo::photos::Asset &a : found) {
        EXPECT_EQ(a.pixelWidth, width) << a.file;
        EXPECT_EQ(a.pixelHeight, height) << a.file;
    }
    EXPECT_GE(grew, 0) << "the peak could not be measured";
    // Two decodes of 96 MiB and what six threads keep; all six at once take 650.
    EXPECT_LT(grew, 400) << "MiB";
}

// A progressive JPEG keeps every coefficient while it decodes, even for a
// small thumbnail: one whose coefficients alone pass the whole decode budget
// is skipped with a line saying so, before they are allocated.
TEST_F(PhotoLibrary, AProgressiveJPEGPastTheDecodeBudgetIsSkipped) {
    auto store = PHPhotoLibrary::sharedPhotoLibrary()->store();
    ASSERT_TRUE(store);
    const int side = 8192; // the most pixels a photo may have, with 384 MiB of coefficients
    {
        std::FILE *f = std::fopen((folder() / "progressive.jpg").c_str(), "wb");
        ASSERT_TRUE(f);
        jpeg_compress_struct info{};
        jpeg_error_mgr error{};
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, f);
        info.image_width = info.image_height = side;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults depend on the input colour space, so that has to be set before; the
        // sampling factors and the progression change the defaults and have to come after.
        jpeg_set_defaults(&info);
        // libjpeg's defaults keep the colour components at half size each way, which would come to
        // 192 MiB and fit the budget. With factors of 1 all three stay full size: 8192 x 8192 x 3
        // coefficients of 2 bytes are 384 MiB.
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        jpeg_simple_progression(&info);
        jpeg_start_compress(&info, TRUE);
        std::vector<JSAMPLE> row(size_t(side) * 3, 128);
        JSAMPROW rows[1] = {row.data()};
        while (info.next_scanline < info.image_height)
            jpeg_write_scanlines(&info, rows, 1);
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        std::fclose(f);
    }
    testing::internal::CaptureStderr();
    long grew = pavo_test::peakGrowthMiB([&] { store->scan(1); });
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store->assets(0, true).empty());
    // The 8192 x 8192 pixels are exactly the limit, so the pixel check lets the picture through
    // and this message comes from the decode budget.
    EXPECT_NE(
        said.find("Photos: skipped \"progressive.jpg\": decoding it needs 388 MiB, more than the 256 MiB "
                  "all decodes may hold at once"),
        std::string::npos)
        << said;
    EXPECT_LT(grew, 64) << "MiB";
}

// A playlist saved as a movie names another file (here one outside the
// library): the scanner opens only movies that hold their own media, and
// text taken for a raw stream without a picture size is no video either.
TEST_F(PhotoLibrary, APlaylistInTheLibraryOpensNoOtherFile) {
    // A playable clip, so a scanner that followed the playlist would list it as a video and the
    // comparison below would fail.
    fs::path secret = data / "secret.mp4";
    std::string command =
        "ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 1.5 -pix_fmt yuv420p '" +
        secret.string() + "'";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make a test video";
    auto store = PHPhotoLibrary::sharedPhotoLibrary()->store();
    ASSERT_TRUE(store);
    std::ofstream(folder() / "list.mp4")
        << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.5,\nfile:" << secret.string() << "\n#EXT-X-ENDLIST\n";
    std::ofstream(folder() / "plain.m4v") << "#EXTM3U\n#EXTINF:1.5,\n" << secret.string() << "\n";
    // The same clip inside the library is accepted, so what keeps list.mp4 out is its being a
    // playlist.
    fs::copy_file(secret, folder() / "own.mp4");
    testing::internal::CaptureStderr();
    store->scan(1);
    std::string said = testing::internal::GetCapturedStderr();
    std::vector<std::string> files;
    for (auto &asset : store->assets(0, true))
        files.push_back(asset.file);
    EXPECT_EQ(files, std::vector<std::string>{"own.mp4"});
    EXPECT_NE(said.find("skipped \"list.mp4\""), std::string::npos) << said;
}

} // namespace photo_library_test
