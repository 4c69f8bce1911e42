// Screenshots: the view (or a controller's view) drawn at the main screen's
// scale into "PavoShot_<seconds>.png" in the documents folder, which the
// tests point at a temporary folder, with the virtual clock giving the time;
// objects without a view and failures to draw or write answer NO.
#include "bridge/NSObject_PAVORuntime.h"

#include "platform/dispatch/clock.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>

namespace fs = std::filesystem;

// Answers `view` with nothing.
class ShotViewless : public NSObject {
    // The macro names the class and its parent for the runtime, and PAVO_OBJC_REGISTER below must
    // name the same class.
    PAVO_OBJC_CLASS(ShotViewless, NSObject)
  public:
    ShotViewless() = default;
    // Registration makes the C++ method reachable under the name "view". The object therefore does
    // answer "view", but with null, which is a different case from a plain NSObject in the last
    // test.
    static void registerClass(pavo::objc::ClassBuilder<ShotViewless> &b) {
        b.method("view", &ShotViewless::view);
    }
    Ref<NSObject> view() { return nullptr; }
};
PAVO_OBJC_REGISTER(ShotViewless)

namespace {
using K = NSObject_PAVORuntime;

// Gives each test an empty documents folder of its own, a fixed time and a screen scale of 2, so
// that file names and pixel sizes can be compared exactly.
class Screenshot : public testing::Test {
  protected:
    void SetUp() override {
        // Saved before the first assertion, because googletest runs TearDown even when SetUp fails
        // and TearDown writes this value back.
        previousFolder_ = NSFileManager::dataFolderPath();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/pavo-shot-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
        NSFileManager::setDataFolderPath(folder_.string());
        pavo::dispatch::VirtualClock &clock = pavo::dispatch::useVirtualClock();
        // The fraction .6 is deliberate: the name is rounded to whole seconds, giving 1700000001,
        // where cutting the fraction off would give 1700000000.
        clock.set(pavo::dispatch::fromSeconds(1700000000.6));
    }
    // The folder setting is put back before the temporary folder disappears. The error_code
    // overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        NSFileManager::setDataFolderPath(previousFolder_);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Directory order is unspecified, so compare the answer with a list only where at most one
    // file is expected, as the tests below do.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The name the clock gives now (1700000001 unless another test moved the clock on).
    static std::string expectedName() {
        // "%.0f" rounds to the nearest second, so the name can lie up to half a second ahead of
        // the clock.
        return NSString::stringWithFormat("PavoShot_%.0f.png",
                                          pavo::dispatch::toSeconds(pavo::dispatch::now()))
            ->utf8();
    }

    fs::path folder_;
    std::string previousFolder_;
    // As a member it is built before SetUp and lives until after TearDown, so the scale holds for
    // the whole test. At scale 2 a view of 30 by 20 points gives 60 by 40 pixels.
    pavo::uikit::ScopedDeviceProfile profile_{[] {
        pavo::uikit::DeviceProfile p;
        p.scale = 2;
        return p;
    }()};
};

Ref<UIView> colouredView(CGRect frame, Ref<UIColor> colour) {
    Ref<UIView> v = UIView::alloc();
    v->initWithFrame(frame);
    v->setBackgroundColor(colour.get());
    return v;
}

struct picture {
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // premultiplied, top row first
    // The caller must keep x below width and y below height, as nothing is checked here. In a
    // picture 60 wide, (5, 35) starts at byte (35 * 60 + 5) * 4 = 8420. The answer holds ints so
    // that a failed comparison prints numbers, not characters.
    std::array<int, 4> at(size_t x, size_t y) const {
        const uint8_t *p = &rgba[(y * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// A file that is absent or cannot be decoded gives a picture of size 0 with no bytes, so tests
// must check for that before calling at().
picture readPNG(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    picture out;
    pavo::graphics::DecodedImage d = pavo::graphics::decodeImage(bytes.data(), bytes.size());
    if (!d.image) return out;
    out.width = CGImageGetWidth(d.image);
    out.height = CGImageGetHeight(d.image);
    // The context draws straight into this buffer, so it must have its full size before the
    // context is made and must not be resized afterwards.
    out.rgba.resize(out.width * out.height * 4);
    // Rows of width * 4 bytes without padding, in the order red, green, blue, alpha, are what at()
    // counts on.
    CGContextRef ctx = CGBitmapContextCreate(out.rgba.data(), out.width, out.height, 8, out.width * 4,
                                             CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast);
    // The target rectangle equals the image's own pixel size, so no scaling blends neighbouring
    // pixels and colours can be compared exactly.
    CGContextDrawImage(ctx, CGRectMake(0, 0, double(out.width), double(out.height)), d.image);
    CGBitmapContextGetData(ctx);
    return out;
}

TEST_F(Screenshot, ViewWritesAPNGOfItsPixelSize) {
    // The origin (40, 50) is not zero on purpose: the view's place in its parent must not shift or
    // enlarge the picture.
    Ref<UIView> view = colouredView(CGRectMake(40, 50, 30, 20), UIColor::redColor());
    // The blue child covers the lower half, points 10 to 20, which become pixel rows 20 to 39. Row
    // 5 is therefore red and row 35 blue, which also shows that the picture is not upside down.
    view->addSubview(colouredView(CGRectMake(0, 10, 30, 10), UIColor::blueColor()).get());

    // Sent by selector, so this also covers the method's registration; the other tests call
    // K::screenshot directly.
    EXPECT_TRUE(pavo::objc::send<bool>(view.get(), SEL("screenshot")));
    const std::string name = expectedName();
    EXPECT_EQ(name, "PavoShot_1700000001.png");
    ASSERT_EQ(files(), std::vector<std::string>{name});

    picture p = readPNG(folder_ / name);
    EXPECT_EQ(p.width, 60u);
    EXPECT_EQ(p.height, 40u);
    // Fatal, because at() would otherwise index an empty vector.
    ASSERT_FALSE(p.rgba.empty());
    EXPECT_EQ(p.at(5, 5), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(p.at(5, 35), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST_F(Screenshot, ControllerGivesItsView) {
    Ref<UIViewController> controller = UIViewController::alloc();
    controller->init();
    controller->setView(colouredView(CGRectMake(0, 0, 8, 4), UIColor::greenColor()).get());
    EXPECT_TRUE(K::screenshot(controller.get()));
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(files().size(), 1u);
    picture p = readPNG(folder_ / files().front());
    EXPECT_EQ(p.width, 16u);
    EXPECT_EQ(p.height, 8u);
}

TEST_F(Screenshot, NoViewNoPictureOrNoFolderAnswersNo) {
    EXPECT_FALSE(K::screenshot(NSObject::alloc().get()));
    EXPECT_FALSE(K::screenshot(ShotViewless::alloc().get()));
    // An empty rectangle leaves no pixels to draw.
    EXPECT_FALSE(K::screenshot(colouredView(CGRectZero, UIColor::redColor()).get()));
    EXPECT_TRUE(files().empty());

    // A documents folder that cannot be made (a file stands in its way).
    const fs::path blocked = folder_ / "blocked";
    // The unnamed stream is closed at the end of this statement, so the file is on disk before the
    // folder setting points at it.
    std::ofstream(blocked) << "x";
    NSFileManager::setDataFolderPath(blocked.string());
    EXPECT_FALSE(K::screenshot(colouredView(CGRectMake(0, 0, 4, 4), UIColor::redColor()).get()));
    NSFileManager::setDataFolderPath(folder_.string());
    // Only the blocking file is left, so the failed attempt wrote nothing beside it.
    EXPECT_EQ(files(), std::vector<std::string>{"blocked"});
}
} // namespace
