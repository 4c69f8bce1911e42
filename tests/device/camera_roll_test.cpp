// The photo library as a data set, over the library folder the test fills:
// rows and columns, the thumbnail cycle, coalesced reruns, the library's
// changes and refused access, unreadable files, videos, and saves whose
// files Python PIL reads back with their EXIF. Events reach a script class
// through the shipped bridge description.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_value.h"
#include "data/PAVOFileManager.h"
#include "device/media/PAVOCameraRoll.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/graphics/ImageIO.h"
#include "platform/photos/PhotoStore.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIWindow.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace camera_roll_test {

namespace fs = std::filesystem;
using pavo::dispatch::RunLoop;

// Counts the listener codes a data set sends and the rows updated.
class Listener : public NSObject {
    PAVO_OBJC_CLASS(Listener, NSObject)
  public:
    Listener() = default;
    // Ties the selectors to the C++ methods. The names must match the ones SetUp passes to
    // addTarget_action_forEvent, colons included, or the events have nothing to call.
    static void registerClass(pavo::objc::ClassBuilder<Listener> &b) {
        b.method("finished:", &Listener::finished)
            .method("failed:", &Listener::failed)
            .method("updated:indexPath:", &Listener::updated);
    }
    void finished(NSObject *) { runs++; }
    void failed(NSObject *) { failures++; }
    // The second argument arrives as a plain object; anything but an index path is left out of the
    // list.
    void updated(NSObject *, NSObject *path) {
        if (auto *p = dynamic_cast<NSIndexPath *>(path)) updatedRows.push_back(p->row());
    }
    // These totals run for the whole test and are not reset between steps, so expectations count
    // from the end of SetUp.
    int runs = 0, failures = 0;
    std::vector<NSInteger> updatedRows;
};

PAVO_OBJC_REGISTER(Listener)

// The script side: each event appends its name to "log" and keeps its
// arguments in globals.
const char *kRollClass = R"(.class Roll
.function NewValue nparam=2 ntemp=4
  LOADG r2, "log"
  LOADK r3, "NewValue;"
  ADD r2, r2, r3
  STOREG r2, "log"
  RET0
.end
.function DidStart nparam=1 ntemp=4
  LOADG r2, "log"
  LOADK r3, "DidStart;"
  ADD r2, r2, r3
  STOREG r2, "log"
  RET0
.end
.function DidFinish nparam=1 ntemp=4
  LOADG r2, "log"
  LOADK r3, "DidFinish;"
  ADD r2, r2, r3
  STOREG r2, "log"
  RET0
.end
.function DidFail nparam=1 ntemp=4
  LOADG r2, "log"
  LOADK r3, "DidFail;"
  ADD r2, r2, r3
  STOREG r2, "log"
  RET0
.end
.function SavedImage nparam=4 ntemp=4
  STOREG r1, "savedImage"
  STOREG r2, "savedError"
  STOREG r3, "savedID"
  LOADG r4, "log"
  LOADK r5, "SavedImage;"
  ADD r4, r4, r5
  STOREG r4, "log"
  RET0
.end
.function SavedVideo nparam=3 ntemp=4
  STOREG r1, "videoPath"
  STOREG r2, "videoError"
  LOADG r4, "log"
  LOADK r5, "SavedVideo;"
  ADD r4, r4, r5
  STOREG r4, "log"
  RET0
.end
.function NewImage nparam=2 ntemp=4
  STOREG r1, "newImage"
  LOADG r2, "log"
  LOADK r3, "NewImage;"
  ADD r2, r2, r3
  STOREG r2, "log"
  RET0
.end
.function NewVideo nparam=2 ntemp=4
  STOREG r1, "newVideo"
  LOADG r2, "log"
  LOADK r3, "NewVideo;"
  ADD r2, r2, r3
  STOREG r2, "log"
  RET0
.end
.function DidCancel nparam=1 ntemp=4
  LOADG r2, "log"
  LOADK r3, "DidCancel;"
  ADD r2, r2, r3
  STOREG r2, "log"
  RET0
.end
.end
)";

// Opens a project holding one PAVOCameraRoll, puts a script object and a native listener on its
// events, and fills the library behind it through the store. The script's log already has the run
// made at loading, while the listener is attached after that run and starts from zero.
class CameraRoll : public data_test::DataScript {
  protected:
    void SetUp() override {
        DataScript::SetUp();
        pavo::hub::deviceHub().reset();
        // Only photos are switched on in this design; tests that need videos call setShowVideo
        // themselves.
        openProject(R"({"objects": [
          {"ref": "roll", "name": "Roll", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": "PAVOCameraRoll", "showImages": true, "thumbsSize": "{100, 100}",
                          "contentMode": 1}}]})");
        ASSERT_TRUE(run(data_test::program(kRollClass, data_test::createInto(package.id("roll"), "Roll", "roll"))))
            << last_error();
        roll = native<PAVOCameraRoll>("roll");
        ASSERT_TRUE(roll);
        // The design's properties, written as the project loads, have run it once.
        settle();
        listener = Listener::alloc();
        listener->init();
        roll->addTarget_action_forEvent(listener.get(), SEL("finished:"), PAVODataSetEventRunFinished);
        roll->addTarget_action_forEvent(listener.get(), SEL("failed:"), PAVODataSetEventRunFailed);
        roll->addTarget_action_forEvent(listener.get(), SEL("updated:indexPath:"), PAVODataSetEventItemUpdated);
        store = PHPhotoLibrary::sharedPhotoLibrary()->store();
        ASSERT_TRUE(store);
        // The scratch folder lies in the data folder but outside the folders the app may save
        // from, which the video test relies on for its refusal.
        scratch = fs::path(NSFileManager::dataFolderPath()) / "scratch";
        fs::create_directories(scratch);
    }
    void TearDown() override {
        // Queued work is run down while the data set and the store still exist. Then the
        // references are dropped before the base fixture takes the project away.
        settle();
        roll = nullptr;
        listener = nullptr;
        store = nullptr;
        pavo::hub::deviceHub().reset();
        DataScript::TearDown();
    }
    // Runs what the main loop has queued. Answers made on another thread may not be queued yet, so
    // those need runUntil with a condition.
    static void settle() { RunLoop::main().runUntilIdle(); }
    // Until the image manager, working off the main thread, has answered.
    void waitForThumbnails(size_t count) {
        // The count is the total since SetUp, not the number of new answers: a second thumbnail is
        // awaited with 2.
        RunLoop::main().runUntil([&] { return listener->updatedRows.size() >= count; });
    }
    // Draws one opaque colour at scale 1, so points equal pixels and the JPEG is exactly w x h.
    // The image has to be taken before the context ends, and each begin needs its end or later
    // drawing lands in the wrong context.
    static std::vector<uint8_t> jpeg(int w, int h, double r, double g, double b) {
        UIGraphicsBeginImageContextWithOptions({CGFloat(w), CGFloat(h)}, YES, 1);
        CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), r, g, b, 1);
        CGContextFillRect(UIGraphicsGetCurrentContext(), {{0, 0}, {CGFloat(w), CGFloat(h)}});
        Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        return pavo::graphics::encodeJPEG(image->CGImage(), 0.9);
    }
    // The colour is about (230, 51, 26) in bytes, which the thumbnail check with PIL depends on.
    static Ref<UIImage> solid(CGFloat w, CGFloat h) {
        UIGraphicsBeginImageContextWithOptions({w, h}, YES, 1);
        CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), 0.9, 0.2, 0.1, 1);
        CGContextFillRect(UIGraphicsGetCurrentContext(), {{0, 0}, {w, h}});
        Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        return image;
    }
    // Goes straight to the store, past the data set, with the date in seconds since 1970. The
    // rerun it causes happens once the main loop turns, so call settle() before reading rows.
    std::string add(int w, int h, double created) {
        std::string error;
        std::string id = store->add(jpeg(w, h, 0.2, 0.4, 0.8), "jpg", created, &error);
        EXPECT_FALSE(id.empty()) << error;
        return id;
    }
    // A short video from ffmpeg; empty when ffmpeg cannot make one.
    fs::path movie(const std::string &name) {
        fs::path path = scratch / name;
        std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 1.2 "
                              "-pix_fmt yuv420p '" +
                              path.string() + "'";
        return std::system(command.c_str()) == 0 ? path : fs::path();
    }
    std::string text(NSInteger row, NSInteger column) {
        Ref<NSObject> v = roll->valueForRow_column(row, column);
        Ref<NSString> d = v ? v->description() : nullptr;
        return d ? d->utf8() : "<none>";
    }
    // Python PIL's reading of a file, by a script given as text.
    std::string pil(const std::string &script, const std::string &file) {
        // The script goes into a file, so its quotes need no escaping for the shell. Python's
        // errors land in the same output, and a non-zero exit adds "(failed) ", so an exact
        // comparison fails and shows the traceback.
        fs::path py = scratch / "peer.py", out = scratch / "peer.txt";
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before Python opens it.
        std::ofstream(py) << script;
        std::string command = "/usr/bin/python3 '" + py.string() + "' '" + file + "' > '" + out.string() + "' 2>&1";
        int rc = std::system(command.c_str());
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        return (rc == 0 ? "" : "(failed) ") + s.str();
    }

    Ref<PAVOCameraRoll> roll;
    Ref<Listener> listener;
    std::shared_ptr<pavo::photos::PhotoStore> store;
    fs::path scratch;
};

// An empty library, then photos: rows by creation date, the fixed columns,
// and the run's events reaching the script in order.
TEST_F(CameraRoll, RowsColumnsAndTheRunCycle) {
    EXPECT_EQ(roll->rows(), 0);
    EXPECT_EQ(roll->columns(), 15);
    EXPECT_EQ(log(), "DidStart;NewValue;DidFinish;") << "run once as the project loaded it";
    roll->run();
    settle();
    EXPECT_EQ(roll->rows(), 0);
    EXPECT_EQ(log(), "DidStart;NewValue;DidFinish;DidStart;NewValue;DidFinish;");
    // One, although the log shows two runs: the first came before the listener was attached.
    EXPECT_EQ(listener->runs, 1);

    // Two photos are added before the loop turns, and their changes are answered by one rerun,
    // taking the count from 1 to 2.
    std::string older = add(64, 48, 1.0e9), newer = add(40, 30, 1.5e9);
    settle(); // the library's change reruns the data set
    EXPECT_EQ(listener->runs, 2);
    ASSERT_EQ(roll->rows(), 2);
    EXPECT_EQ(text(0, 8), newer) << "newest first";
    EXPECT_EQ(text(1, 8), older);
    // Covers the edges as well as the values: column 15 is one past the last, row 2 is one past
    // the two photos, and column -1 is before the first. All of them give no value. Column 1 is
    // the row's own number, and columns 4 and 5 are the width and height in pixels.
    struct Cell {
        NSInteger row, column;
        std::string want;
    };
    for (const Cell &c : std::vector<Cell>{{-1, 0, "image"},
                                           {-1, 9, "location"},
                                           {-1, 14, "representsBurst"},
                                           {-1, 15, "<none>"},
                                           {0, 1, "0"},
                                           {1, 1, "1"},
                                           {0, 2, "1"},
                                           {1, 4, "64"},
                                           {1, 5, "48"},
                                           {0, 9, "<none>"},
                                           {0, 11, "0"},
                                           {0, 13, "<none>"},
                                           {2, 8, "<none>"},
                                           {0, -1, "<none>"},
                                           {0, 15, "<none>"}})
        EXPECT_EQ(text(c.row, c.column), c.want) << c.row << "," << c.column;
    // The Ref keeps the value alive; the cast pointer below does not own it.
    Ref<NSObject> held1 = roll->valueForRow_column(1, 6);
    auto *created = dynamic_cast<NSDate *>(held1.get());
    ASSERT_TRUE(created);
    EXPECT_DOUBLE_EQ(created->timeIntervalSince1970(), 1.0e9);

    // No run() is called here: writing the property is enough to rerun and reverse the order.
    roll->setAscending(YES);
    settle();
    EXPECT_EQ(text(0, 8), older);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// A thumbnail is none at first, arrives with code 3, is held one second,
// and is asked for again after that.
TEST_F(CameraRoll, ThumbnailsArriveOneRowAtATimeAndAreHeldOneSecond) {
    add(640, 480, 1.0e9);
    roll->run();
    settle();
    ASSERT_EQ(roll->rows(), 1);
    // Reading the cell is what asks for the thumbnail. This first read returns nothing, and the
    // answer comes later as an update of the row.
    EXPECT_FALSE(roll->valueForRow_column(0, 0));
    waitForThumbnails(1);
    EXPECT_EQ(listener->updatedRows, std::vector<NSInteger>{0});
    Ref<NSObject> held2 = roll->valueForRow_column(0, 0);
    auto *image = dynamic_cast<UIImage *>(held2.get());
    ASSERT_TRUE(image);
    // Filling scales by the larger ratio, 100 / 480, so 640 x 480 becomes 133.3 x 100. The part
    // outside the square is not cut off.
    EXPECT_EQ(image->size().width, 133) << "filled to 100 x 100";
    EXPECT_EQ(image->size().height, 100);
    EXPECT_EQ(roll->fetchedImages()->count(), 1u);

    // Moves the loop's clock just past the one second for which a thumbnail is held.
    RunLoop::main().advance(pavo::dispatch::fromSeconds(1.01));
    EXPECT_EQ(roll->fetchedImages()->count(), 0u);
    EXPECT_FALSE(roll->valueForRow_column(0, 0)) << "a new request";
    waitForThumbnails(2);
    EXPECT_TRUE(roll->valueForRow_column(0, 0));

    // Fit keeps the whole picture inside the size.
    roll->setContentMode(0);
    // The size can be written as a CGSize value as here, or as text like "{80, 60}" in the next
    // test.
    roll->setValue_forKey(NSValue::valueWithCGSize({50, 50}).get(), "thumbsSize"_ns.get());
    settle();
    EXPECT_EQ(roll->fetchedImages()->count(), 0u) << "a run empties the cache";
    EXPECT_FALSE(roll->valueForRow_column(0, 0));
    waitForThumbnails(3);
    Ref<NSObject> held3 = roll->valueForRow_column(0, 0);
    image = dynamic_cast<UIImage *>(held3.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 50);
    // Fitting scales by the smaller ratio, 50 / 640, and 480 becomes 37.5, rounded up to 38.
    EXPECT_EQ(image->size().height, 38);
}

// Property writes in one turn run once; both kinds off keeps the rows.
TEST_F(CameraRoll, WritesInOneTurnRerunOnceAndNoKindKeepsTheRows) {
    add(20, 20, 1.0e9);
    settle();
    ASSERT_EQ(listener->runs, 1) << "the library's change";
    // Three writes before the loop turns: the run count may go from 1 to 2 and no further.
    roll->setAscending(YES);
    roll->setContentMode(0);
    roll->setValue_forKey("{80, 60}"_ns.get(), "thumbsSize"_ns.get());
    settle();
    EXPECT_EQ(listener->runs, 2);
    EXPECT_EQ(roll->thumbsSize().width, 80);
    EXPECT_EQ(roll->thumbsSize().height, 60);
    // Another value leaves the size but still reruns; unknown keys are ignored.
    roll->setValue_forKey(NSNumber::numberWithInt(7).get(), "thumbsSize"_ns.get());
    // If the unknown key's write were the cause of a run of its own, the count below would be 4
    // and not 3.
    roll->setValue_forKey(NSNumber::numberWithInt(7).get(), "noSuchKey"_ns.get());
    settle();
    EXPECT_EQ(listener->runs, 3);
    EXPECT_EQ(roll->thumbsSize().width, 80);

    roll->setShowImages(NO);
    roll->setShowVideo(NO);
    // With no kind of asset to ask for, the run leaves the rows alone. That differs from refused
    // access, which empties them.
    roll->run();
    settle();
    EXPECT_EQ(roll->rows(), 1) << "the previous rows stay";
    EXPECT_FALSE(roll->open()) << "nothing to pick";

    // The design defaults: photos only, newest first, 100 x 100 filled.
    Ref<PAVOCameraRoll> fresh = PAVOCameraRoll::alloc();
    // A plain init leaves showImages off. The defaults take effect when defaultProperties() is
    // handed to the project initializer.
    fresh->init();
    EXPECT_FALSE(fresh->showImages());
    fresh->initWithProject_parent_properties(project.get(), nullptr, PAVOCameraRoll::defaultProperties().get());
    EXPECT_TRUE(fresh->showImages());
    EXPECT_FALSE(fresh->showVideo());
    EXPECT_FALSE(fresh->ascending());
    EXPECT_EQ(fresh->contentMode(), 1);
    EXPECT_EQ(fresh->thumbsSize().width, 100);
    EXPECT_EQ(fresh->thumbsSize().height, 100);
    // Asking twice is allowed: both calls return true.
    EXPECT_TRUE(fresh->runOnce());
    EXPECT_TRUE(fresh->runOnce());
    settle();
    EXPECT_EQ(fresh->rows(), 1);
}

// Files the device adds through the hub, an unreadable one skipped with a
// log line, and access refused and given back.
TEST_F(CameraRoll, TheDeviceAddsFilesAndRefusedAccessEmptiesTheRows) {
    roll->run();
    settle();
    fs::path photo = scratch / "beach.jpg";
    {
        // The stream below is a temporary, so the file is closed and complete before the hub is
        // told to add it.
        std::vector<uint8_t> bytes = jpeg(30, 20, 1, 1, 0);
        std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                       std::streamsize(bytes.size()));
    }
    std::string error;
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample photos add=" + photo.string(), error)) << error;
    settle();
    EXPECT_EQ(roll->rows(), 1);
    EXPECT_EQ(text(0, 4), "30");

    // A file that only looks like a photo stays out, with its reason logged once.
    std::ofstream(fs::path(store->folder()) / "broken.jpg") << "no JPEG at all";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample photos rescan=1", error)) << error;
    settle();
    // The second scan meets the same broken file again and must stay silent about it.
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample photos rescan=1", error)) << error;
    settle();
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Photos: skipped \"broken.jpg\""), std::string::npos) << logged;
    // The first and last places of the name are the same, so it occurs once in everything written
    // to stderr by both scans.
    EXPECT_EQ(logged.find("broken.jpg"), logged.rfind("broken.jpg")) << "logged once: " << logged;
    EXPECT_EQ(roll->rows(), 1);

    // Refused: the rerun finds nothing, and no event reports the refusal.
    int runs = listener->runs;
    pavo::hub::deviceHub().setPermissionStatus("photos", "denied");
    settle();
    // The test asks for at least one more run and does not fix how many a change of access causes.
    EXPECT_GT(listener->runs, runs) << "a change of access reruns";
    EXPECT_EQ(roll->rows(), 0);
    EXPECT_EQ(listener->failures, 0);
    EXPECT_EQ(log().find("DidFail"), std::string::npos) << log();
    // Saving under refused access does report: the script gets the message and a null id, and
    // error() is set, while the rerun above stayed quiet.
    roll->saveImageToCameraRoll_metadata(solid(8, 8).get(), nullptr);
    settle();
    EXPECT_EQ(brindle_test_text(global("savedError")), "The app may not add to the photo library.");
    EXPECT_TRUE(brindle_value_isnull(global("savedID")));
    ASSERT_TRUE(roll->error());
    pavo::hub::deviceHub().setPermissionStatus("photos", "authorized");
    settle();
    // The refusal hid the rows and did not touch the library, so the photo is back and the broken
    // file is still left out.
    EXPECT_EQ(roll->rows(), 1);
}

// Videos: their rows, opening one (its file URL) and saving one; a file that
// is no video, or one outside the app's folders, is refused naming its path.
TEST_F(CameraRoll, VideosAreRowsOpenAsURLsAndSaveFromTheAppsFolders) {
    fs::path clip = movie("clip.mp4");
    if (clip.empty()) GTEST_SKIP() << "ffmpeg cannot make a test video";
    std::string error;
    std::string videoID = store->addFile(clip.string(), &error);
    ASSERT_FALSE(videoID.empty()) << error;
    add(10, 10, 1.0e9);
    roll->setShowVideo(YES);
    roll->run();
    settle();
    ASSERT_EQ(roll->rows(), 2);
    // The order depends on the clip's creation date, so the row is found by its id.
    NSInteger videoRow = text(0, 8) == videoID ? 0 : 1;
    EXPECT_EQ(text(videoRow, 2), "2");
    EXPECT_EQ(text(videoRow, 4), "160");
    Ref<NSObject> held4 = roll->valueForRow_column(videoRow, 10);
    auto *duration = dynamic_cast<NSNumber *>(held4.get());
    ASSERT_TRUE(duration);
    EXPECT_NEAR(duration->doubleValue(), 1.2, 0.05);
    EXPECT_FALSE(roll->valueForRow_column(videoRow, 0)) << "a video has no thumbnail";

    roll->openAsset(videoRow);
    // Row 5 is past the two rows. The URL expected below is still that of the first call.
    roll->openAsset(5); // no such row: nothing
    settle();
    EXPECT_EQ(brindle_test_text(global("newVideo")), "file://" + store->pathOf(*store->asset(videoID)));

    // Saving: a text file and a path outside the app are refused at once.
    fs::path documents = PAVOFileManager::URLForDirectory_project(302, project.get())->path()->utf8();
    std::ofstream(documents / "notes.mp4") << "just text";
    // The globals are read with no settle() in between, so the refusal has to reach the script
    // during the call itself.
    roll->saveVideoToCameraRoll(NSString::fromUTF8((documents / "notes.mp4").string()).get());
    EXPECT_TRUE(brindle_value_isnull(global("videoPath")));
    EXPECT_EQ(brindle_test_text(global("videoError")),
              "Video at path " + (documents / "notes.mp4").string() + " is not compatible with saved photo album");
    // This is a real video, refused for where it lies. The copy made below has the same bytes and
    // is accepted from the documents folder.
    roll->saveVideoToCameraRoll(NSString::fromUTF8(clip.string()).get());
    EXPECT_NE(brindle_test_text(global("videoError")).find(clip.string()), std::string::npos);
    fs::copy_file(clip, documents / "clip.mp4");
    roll->saveVideoToCameraRoll(NSString::fromUTF8((documents / "clip.mp4").string()).get());
    settle();
    EXPECT_EQ(brindle_test_text(global("videoPath")), (documents / "clip.mp4").string());
    EXPECT_TRUE(brindle_value_isnull(global("videoError")));
    // The clip added at the start, the photo and the saved copy; the two refused saves added
    // nothing.
    EXPECT_EQ(roll->rows(), 3);
}

// A saved image keeps its place and date as EXIF, which PIL reads; its row
// has the place as a location dictionary; opening it gives the full image.
TEST_F(CameraRoll, SavedImagesKeepTheirMetadataAndPILReadsThemAndTheirThumbnails) {
    roll->run();
    settle();
    roll->saveImageToCameraRoll_metadata(solid(320, 200).get(), nullptr);
    settle();
    EXPECT_EQ(log().find("SavedImage;") != std::string::npos, true) << log();
    EXPECT_TRUE(brindle_value_isnull(global("savedError")));
    std::string plainID = brindle_test_text(global("savedID"));
    EXPECT_TRUE(store->asset(plainID)) << plainID;
    EXPECT_TRUE(brindle_value_isinstance(global("savedImage")));
    // Checked first because back() on an empty list is undefined.
    EXPECT_NE(capture->lines().size(), 0u);
    EXPECT_EQ(capture->lines().back(),
              "[[PHPhotoLibrary sharedPhotoLibrary] performChanges:completionHandler:] ends with success (null)");

    // The latitude is given as negative and also marked "S". The file must hold 33.8568 S and the
    // row must read -33.8568, so the sign may be applied once and not twice.
    Ref<NSMutableDictionary> gps = NSMutableDictionary::dictionary();
    gps->setObject_forKey(NSNumber::numberWithDouble(-33.8568).get(), "Latitude"_ns.get());
    gps->setObject_forKey("S"_ns.get(), "LatitudeRef"_ns.get());
    gps->setObject_forKey(NSNumber::numberWithDouble(151.2153).get(), "Longitude"_ns.get());
    gps->setObject_forKey("E"_ns.get(), "LongitudeRef"_ns.get());
    Ref<NSMutableDictionary> exif = NSMutableDictionary::dictionary();
    exif->setObject_forKey("2023:02:03 04:05:06"_ns.get(), "DateTimeOriginal"_ns.get());
    Ref<NSMutableDictionary> metadata = NSMutableDictionary::dictionary();
    metadata->setObject_forKey(gps.get(), "{GPS}"_ns.get());
    metadata->setObject_forKey(exif.get(), "{Exif}"_ns.get());
    roll->saveImageToCameraRoll_metadata(solid(640, 400).get(), metadata.get());
    settle();
    std::string placedID = brindle_test_text(global("savedID"));
    auto placed = store->asset(placedID);
    ASSERT_TRUE(placed) << placedID;
    EXPECT_EQ(roll->rows(), 2);

    // EXIF keeps a latitude as degrees, minutes and seconds, which the script adds up: 33 + 51 /
    // 60 + 24.48 / 3600 = 33.8568. Tag 0x8825 leads to the GPS block and 0x8769 to the Exif block,
    // where 0x9003 is the original date.
    std::string line = pil("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                           "ex = im.getexif()\ngps = ex.get_ifd(0x8825)\n"
                           "lat = sum(float(v) / 60 ** i for i, v in enumerate(gps[2]))\n"
                           "print('%s %dx%d %.4f%s %s' % (im.format, im.width, im.height, lat, gps[1],"
                           " ex.get_ifd(0x8769)[0x9003]))\n",
                           store->pathOf(*placed));
    EXPECT_EQ(line, "JPEG 640x400 33.8568S 2023:02:03 04:05:06\n");
    // The stored thumbnail: a JPEG whose longer side is 256, the same colour.
    fs::path thumb = fs::path(store->folder()) / ".thumbnails" / (placedID + ".jpg");
    // 640 x 400 scaled by 256 / 640 gives 256 x 160. The colour is tested by ranges because JPEG
    // does not keep exact values.
    line = pil("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
               "r, g, b = im.getpixel((im.width // 2, im.height // 2))\n"
               "print(im.width, im.height, r > 200 and g < 80 and b < 60)\n",
               thumb.string());
    EXPECT_EQ(line, "256 160 True\n");

    // The two saves may sort either way, so the row comes from the id, and 1 - row below is the
    // photo without a place.
    NSInteger row = text(0, 8) == placedID ? 0 : 1;
    Ref<NSObject> held5 = roll->valueForRow_column(row, 9);
    auto *location = dynamic_cast<NSDictionary *>(held5.get());
    ASSERT_TRUE(location);
    auto *coordinate = dynamic_cast<NSDictionary *>(location->objectForKey("coordinate"_ns.get()));
    ASSERT_TRUE(coordinate);
    EXPECT_NEAR(dynamic_cast<NSNumber *>(coordinate->objectForKey("latitude"_ns.get()))->doubleValue(),
                -33.8568, 1e-4);
    EXPECT_TRUE(dynamic_cast<NSString *>(location->objectForKey("timestamp"_ns.get()))) << "text";
    EXPECT_FALSE(location->objectForKey("floor"_ns.get()));
    EXPECT_FALSE(roll->valueForRow_column(1 - row, 9)) << "no place";

    roll->openAsset(row);
    // The full image is loaded asynchronously, so the test waits for the event's name in the log
    // before it reads the global.
    RunLoop::main().runUntil([&] { return log().find("NewImage;") != std::string::npos; });
    auto *opened = dynamic_cast<UIImage *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(global("newImage"))->xdata));
    ASSERT_TRUE(opened);
    // The stored thumbnail is 256 wide, so 640 shows that the original file was opened.
    EXPECT_EQ(opened->size().width, 640) << "full size";
}

// The picker shows over the app; a pick fires "NewImage", cancel "DidCancel".
TEST_F(CameraRoll, ThePickerPicksAndCancels) {
    add(50, 40, 1.0e9);
    // The picker is presented on the root view controller of the key window, so the test has to
    // set one up before open().
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame({{0, 0}, {375, 667}});
    Ref<UIViewController> root = UIViewController::alloc();
    root->init();
    window->setRootViewController(root.get());
    window->makeKeyAndVisible();
    roll->setSourceType(1);
    EXPECT_FALSE(roll->open()) << "no camera here";
    roll->setSourceType(0);
    ASSERT_TRUE(roll->open());
    // Moves the loop's clock on so that the presentation can finish; the same wait follows the
    // dismissals below.
    RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
    auto *picker = dynamic_cast<UIImagePickerController *>(root->presentedViewController().get());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->shownCount(), 1u);
    picker->pickAssetAtIndex(0);
    RunLoop::main().runUntil([&] { return log().find("NewImage;") != std::string::npos; });
    RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
    EXPECT_FALSE(root->presentedViewController()) << "dismissed";

    ASSERT_TRUE(roll->open());
    RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
    // The picker is looked up again: the earlier pointer does not own its object, and that picker
    // has been dismissed.
    picker = dynamic_cast<UIImagePickerController *>(root->presentedViewController().get());
    ASSERT_TRUE(picker);
    picker->cancel();
    RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
    EXPECT_NE(log().find("DidCancel;"), std::string::npos) << log();
    EXPECT_FALSE(root->presentedViewController());
}

} // namespace camera_roll_test
