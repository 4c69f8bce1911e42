// Launch images: the entry of the package's Info.plist for a device type and
// an orientation, and its file by resolution suffix.
#include "project_fixture.h"

#include "platform/uikit/UIGraphics.h"
#include "project/MKProjectLaunchImage.h"

using namespace project_test;

namespace {
// A PNG of `width` pixels by one.
std::string pngBytes(int width) {
    // The scale of 1 makes points equal pixels, so the PNG is exactly `width` pixels wide. The
    // tests rely on this to recognise a file by its width.
    UIGraphicsBeginImageContextWithOptions(CGSize{double(width), 1}, YES, 1);
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    // A failed encoding becomes an empty string, so a null pointer never reaches the std::string
    // constructor.
    Ref<NSData> png = UIImagePNGRepresentation(image);
    return png ? std::string(reinterpret_cast<const char *>(png->bytes()), png->length()) : std::string();
}

// One dictionary of the UILaunchImages array. The arguments go into the XML unescaped, so they
// must not contain "<" or "&".
std::string entry(const char *orientation, const char *size, const char *name) {
    return std::string("<dict><key>UILaunchImageOrientation</key><string>") + orientation +
           "</string><key>UILaunchImageSize</key><string>" + size +
           "</string><key>UILaunchImageName</key><string>" + name + "</string></dict>";
}

// Replaces any Info.plist written before, since the stream truncates the file. The temporary
// stream closes at the end of the statement, so the text is on disk before the next lookup.
void writeInfo(const fs::path &package, const std::string &entries) {
    std::ofstream(package / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                             "version=\"1.0\"><dict><key>UILaunchImages</key><array>"
                                          << entries << "</array></dict></plist>\n";
}
} // namespace

class ProjectLaunchImage : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage("{}");
        p = open(pkg.path);
        ASSERT_TRUE(p);
        launch = p->launchImage();
    }
    // Each file's width tells which one was read.
    void writeImage(const std::string &name, int width) { std::ofstream(pkg.path / name) << pngBytes(width); }
    // Gives the pixel width of the image found, or 0 for none, a width no test file has. The size
    // is in points, so it is multiplied by the scale: three pixels read at @3x are 1 point, and 1
    // * 3 gives 3 again.
    int widthFound(NSInteger device, NSInteger orientation) const {
        Ref<UIImage> image = launch->launchImageForDeviceType_orientation(device, orientation);
        return image ? int(image->size().width * image->scale()) : 0;
    }
    Package pkg;
    Ref<MKProject> p;
    // A plain pointer obtained from the project, which the fixture keeps alive through `p` for as
    // long as the test runs.
    MKProjectLaunchImage *launch = nullptr;
};

TEST_F(ProjectLaunchImage, EntryByOrientationAndSizeThenFileBySuffix) {
    EXPECT_EQ(widthFound(7, 3), 0) << "no Info.plist";
    // The order of the entries matters, because the later of two matches wins. "Turned" comes
    // after "Default-Landscape" and has the same orientation with the sides swapped. If swapped
    // sides counted as a match, device 7 in landscape would find its 7 pixel file instead of the 3
    // pixel one.
    writeInfo(pkg.path, entry("Landscape", "{414, 736}", "Default-Landscape") +
                            entry("Portrait", "{414, 736}", "Default-Portrait") +
                            entry("Landscape", "{736, 414}", "Turned") +
                            entry("Portrait", "{320, 480}", "Small") +
                            entry("Portrait", "{320, 480}", "SmallLater"));
    writeImage("Default-Landscape@3x.png", 3);
    writeImage("Default-Landscape@2x.png", 2);
    writeImage("Default-Portrait.png", 5);
    writeImage("Turned@3x.png", 7);
    writeImage("SmallLater.png", 9);

    struct Case {
        NSInteger device, orientation;
        int width;
    } cases[] = {
        {7, 3, 3},                        // the landscape entry, at the device's own suffix
        {7, 4, 3},  {7, 0, 3}, {7, 1, 5}, // portrait: no @3x or @2x file, so the plain one
        {7, 2, 5},                        // upside down looks for "Portrait" too
        {1, 1, 9},                        // the later of two matching entries
        {15, 1, 9},                       // codes past the table use the smallest phone's size
        {3, 1, 0},                        // no entry of that size
    };
    for (const Case &c : cases)
        EXPECT_EQ(widthFound(c.device, c.orientation), c.width) << c.device << " " << c.orientation;

    // The lookup goes back to the disk on each call, so removing a file changes the next answer
    // without reopening the project.
    fs::remove(pkg.path / "Default-Landscape@3x.png");
    EXPECT_EQ(widthFound(7, 3), 2) << "only the @2x file is left";
    Ref<UIImage> image = launch->launchImageForDeviceType_orientationString(7, "Landscape"_ns);
    ASSERT_TRUE(image);
    // The scale follows the suffix of the file that was read, here @2x, and not the @3x that the
    // device looks for first.
    EXPECT_EQ(image->scale(), 2);
    // No plain "Default-Landscape.png" was written, so the suffixes are exhausted. The search does
    // not move on to another entry such as "Default-Portrait".
    fs::remove(pkg.path / "Default-Landscape@2x.png");
    EXPECT_EQ(widthFound(7, 3), 0);
    EXPECT_FALSE(launch->launchImageForDeviceType_orientationString(7, "landscape"_ns));

    EXPECT_EQ(MKProjectLaunchImage::imageExtension()->utf8(), "png");
    EXPECT_EQ(launch->urlForFileName("Info.plist"_ns)->path()->utf8(), (pkg.path / "Info.plist").string());
}

TEST_F(ProjectLaunchImage, DamagedDescriptionsGiveNoImage) {
    // These fail at successive depths: text that does not parse, a root that is an array instead
    // of a dictionary, and a UILaunchImages value that is a string instead of an array.
    for (const char *info :
         {"not a plist", "<plist version=\"1.0\"><array/></plist>",
          "<plist version=\"1.0\"><dict><key>UILaunchImages</key><string>x</string></dict></plist>"}) {
        std::ofstream(pkg.path / "Info.plist") << info;
        EXPECT_FALSE(launch->launchImageForDeviceType_orientation(7, 1)) << info;
    }
    // Here the array itself is valid but starts with an element that is no dictionary and an entry
    // whose size cannot be read. The third entry does fit device 7 in portrait, so the lookup can
    // get as far as its file.
    writeInfo(pkg.path, "<string>odd</string>" + entry("Portrait", "not a size", "X") +
                            entry("Portrait", "{414, 736}", "Broken"));
    // The file carries the suffix tried first for device 7 and is the only one named "Broken", so
    // undecodable content ends in nil with nothing to fall back on.
    std::ofstream(pkg.path / "Broken@3x.png") << "not a png";
    EXPECT_FALSE(launch->launchImageForDeviceType_orientation(7, 1));
}
