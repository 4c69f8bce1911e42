// The script-facing image view made by the controls factory from a project:
// images by object ID and their rendering mode, animation images, keeping
// the image's size, URLs loaded from a loopback HTTP server (the URL winning
// over a later object ID, falling back to the stored image on failure, the
// downloader's cache), file URLs confined to the app's folders, and what a
// window shows.
#include "../project/project_images_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOFileManager.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProjectControls.h"
#include "support/scratch_dir.h"
#include "views/PAVOImageDownloader.h"
#include "views/PAVOImageView.h"

#include <boost/asio.hpp>

#include <atomic>
#include <fstream>
#include <thread>

// The project tests register the fixture's application class; this folder does it here.
PAVO_OBJC_REGISTER(ProjectImagesApplication)

namespace image_view_views_test {

using namespace project_test;
namespace asio = boost::asio;

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

std::string asset(const std::string &path, size_t w, size_t h, uint32_t argb) {
    return R"({"path": ")" + path + R"(", "data": ")" + solidPNGBase64(w, h, argb) + R"("})";
}
std::string logical(const std::string &ref, const std::string &file) {
    return R"({"ref": ")" + ref + R"(", "name": ")" + ref + R"(", "type": "LOGICAL_IMAGE", "parent": "assets",
      "children": [{"type": "IMAGE_VARIANT", "properties": {"PLATFORM": "1", "VARIANT": "@2x", "URL": "assets/)" +
           file + R"("}}]})";
}

// A small HTTP server on 127.0.0.1: "/red.png" and "/blue.png" answer PNGs,
// "/big" more bytes than the downloader takes, anything else 404. It counts
// the requests and keeps the last Accept header.
class LoopbackServer {
  public:
    LoopbackServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        files_["/red.png"] = base64Decoded(solidPNGBase64(6, 6, kRed));
        files_["/blue.png"] = base64Decoded(solidPNGBase64(6, 6, kBlue));
        files_["/big"] = std::string(4096, 'x');
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        asio::io_context poke;
        asio::ip::tcp::socket s(poke);
        boost::system::error_code ec;
        s.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }
    int requests() const { return requests_; }
    std::string lastAccept() {
        std::lock_guard g(lock_);
        return accept_;
    }

  private:
    static std::string base64Decoded(const std::string &b64) {
        Ref<NSData> d = NSData::alloc()->initWithBase64EncodedString_options(NSString::fromUTF8(b64), 0);
        return std::string(reinterpret_cast<const char *>(d->bytes()), d->length());
    }
    void serve() {
        while (!stopping_) {
            asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) break;
            asio::streambuf request;
            asio::read_until(socket, request, "\r\n\r\n", ec);
            std::string head(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
            std::string path = head.substr(4, head.find(' ', 4) - 4);
            {
                std::lock_guard g(lock_);
                auto at = head.find("Accept: ");
                accept_ = at == std::string::npos ? "" : head.substr(at + 8, head.find("\r\n", at) - at - 8);
            }
            ++requests_;
            auto it = files_.find(path);
            std::string body = it == files_.end() ? "no" : it->second;
            std::string reply =
                std::string(it == files_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            asio::write(socket, asio::buffer(reply), ec);
        }
    }
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::map<std::string, std::string> files_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::mutex lock_;
    std::string accept_;
};

class ImageViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The app's folders and the file beside them go to a data folder of the test's own.
        previousData = NSFileManager::dataFolderPath();
        NSFileManager::setDataFolderPath(pavo_test::scratchDir("views", "data").string());
        pkg = makePackage(
            R"({"assets": [)" + asset("r@2x.png", 4, 4, kRed) + "," + asset("g@2x.png", 8, 6, kGreen) + "," +
                asset("b@2x.png", 4, 4, kBlue) + R"(], "objects": [)" + logical("red", "r@2x.png") + "," +
                logical("green", "g@2x.png") + "," + logical("blue", "b@2x.png") + "," +
                R"({"ref": "view", "name": "Picture", "type": "UI_CONTROL", "parent": "navigationVariant",
                 "properties": {"CLASS": "PAVOImageView", "GMT_RECT": "{{10, 20}, {50, 40}}",
                                "contentMode": 1, "imageObjectID": {"$ref": "red"}}},
               {"ref": "bare", "name": "Bare", "type": "UI_CONTROL", "parent": "navigationVariant",
                 "properties": {"CLASS": "PAVOImageView"}}
            ]})",
            "imageview");
        p = open(pkg.path);
        ASSERT_TRUE(p);
        running = std::make_unique<RunningProject>(p.get());
        pavo::views::ImageDownloader::shared().clearCache();
    }
    void TearDown() override {
        running.reset();
        NSFileManager::setDataFolderPath(previousData);
    }
    Ref<PAVOImageView> make(const char *ref = "view") {
        Ref<NSObject> made = p->controls()->newInstanceOf_runtime(pkg.id(ref), nullptr);
        return Ref<PAVOImageView>(dynamic_cast<PAVOImageView *>(made.get()));
    }
    Ref<NSNumber> idOf(const char *ref) { return NSNumber::numberWithUnsignedInt(pkg.id(ref)); }
    // Runs the main queue until the view shows an image with this colour in its middle.
    void waitForColour(PAVOImageView *view, uint32_t argb) {
        pavo::dispatch::RunLoop::main().runUntil([&] {
            Ref<UIImage> shown = view->image();
            return shown && at(shown.get(), 1, 1) == argb;
        });
    }
    Package pkg;
    Ref<MKProject> p;
    std::unique_ptr<RunningProject> running;
    std::string previousData;
};

// The factory applies the stored keys: the image of the stored ID, in the
// default rendering mode (always original) and the view's content mode.
TEST_F(ImageViewTest, FactoryShowsTheStoredImage) {
    Ref<PAVOImageView> view = make();
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->image());
    EXPECT_EQ(at(view->image().get(), 1, 1), kRed);
    EXPECT_EQ(pavo::bridge::objectIDOf(view->image()), pkg.id("red"));
    EXPECT_EQ(view->frame().origin.x, 10);
    EXPECT_EQ(view->contentMode(), UIViewContentModeScaleAspectFit);
    EXPECT_TRUE(view->clipsToBounds());
    Ref<PAVOImageView> bare = make("bare");
    EXPECT_FALSE(bare->image());
    EXPECT_EQ(bare->frame().size.width, 100);
    // Text holding an ID is that ID; the rendering mode follows the key.
    view->setValue_forKey(NSString::fromUTF8(std::to_string(pkg.id("green"))), "imageObjectID"_ns);
    EXPECT_EQ(at(view->image().get(), 1, 1), kGreen);
    view->setValue_forKey(NSNumber::numberWithInteger(2), "contentRenderingMode"_ns);
    EXPECT_EQ(view->image()->renderingMode(), UIImageRenderingModeAlwaysTemplate);
    EXPECT_EQ(pavo::objc::cast<NSNumber>(view->valueForKey("contentRenderingMode"_ns))->integerValue(), 2);
}

// One resolving ID shows a still image, two or more animate (not while
// highlighted), none clears what the animation showed.
TEST_F(ImageViewTest, AnimationImagesByID) {
    Ref<PAVOImageView> view = make("bare");
    view->setValue_forKey(
        NSArray::arrayWithObjects({idOf("blue").get(), NSNumber::numberWithInt(99999).get()}),
        "animationImagesObjectIDs"_ns);
    EXPECT_TRUE(view->isShowingAnimatedImages());
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(at(view->image().get(), 1, 1), kBlue);
    view->setValue_forKey(NSArray::arrayWithObjects({idOf("blue").get(), idOf("red").get()}),
                          "animationImagesObjectIDs"_ns);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_FALSE(view->image());
    EXPECT_EQ(view->animationImages()->count(), 2u);
    view->setValue_forKey(NSArray::array(), "animationImagesObjectIDs"_ns);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_FALSE(view->isShowingAnimatedImages());
    view->setHighlighted(YES);
    view->setValue_forKey(NSArray::arrayWithObjects({idOf("blue").get(), idOf("red").get()}),
                          "animationImagesObjectIDs"_ns);
    EXPECT_FALSE(view->isAnimating());
    // The key spelled so is the one for highlighted frames.
    view->setValue_forKey(NSArray::arrayWithObjects({idOf("green").get(), idOf("red").get()}),
                          "highlightedAnimationImagesObjedtIDs"_ns);
    EXPECT_EQ(view->highlightedAnimationImages()->count(), 2u);
}

// Keep image size: frames take the image's size; an image of no width keeps the frame.
TEST_F(ImageViewTest, KeepImageSizeTakesTheImagesSize) {
    Ref<PAVOImageView> view = make();
    view->setValue_forKey(NSNumber::numberWithBool(YES), "keepImageSize"_ns);
    EXPECT_EQ(view->frame().size.width, 2); // 4 pixels at the screen's scale 2
    EXPECT_EQ(view->frame().origin.x, 10);
    view->setValue_forKey(idOf("green"), "imageObjectID"_ns);
    EXPECT_EQ(view->frame().size.width, 4);
    EXPECT_EQ(view->frame().size.height, 3);
    view->setImage(nullptr);
    view->setFrame(CGRect{{0, 0}, {70, 30}});
    EXPECT_EQ(view->frame().size.width, 70);
}

// Text that names no image is a URL: it loads, asking for images; a bare
// word has no scheme and shows the stored project image at once.
TEST_F(ImageViewTest, TextThatIsNoImageIDLoadsAsAURL) {
    LoopbackServer server;
    Ref<PAVOImageView> view = make();
    view->setValue_forKey(NSString::fromUTF8(server.url("/blue.png")), "imageObjectID"_ns);
    EXPECT_FALSE(view->image()); // nothing until the load answers
    waitForColour(view, kBlue);
    EXPECT_EQ(server.lastAccept(), "image/*");
    EXPECT_FALSE(view->url()); // loading text does not set the URL
    view->setValue_forKey("bareword"_ns, "imageObjectID"_ns);
    ASSERT_TRUE(view->image());
    EXPECT_EQ(at(view->image().get(), 1, 1), kRed);
}

// A set URL wins over a later object ID once it has loaded again; a failing
// URL (404, too large, refused scheme) falls back to the stored image.
TEST_F(ImageViewTest, TheURLWinsAndFailuresFallBackToTheStoredImage) {
    LoopbackServer server;
    Ref<PAVOImageView> view = make();
    view->setPath(NSString::fromUTF8(server.url("/blue.png")));
    waitForColour(view, kBlue);
    view->setValue_forKey(idOf("green"), "imageObjectID"_ns);
    EXPECT_EQ(at(view->image().get(), 1, 1), kGreen); // until the URL has loaded again
    waitForColour(view, kBlue);
    EXPECT_EQ(view->path()->utf8(), server.url("/blue.png"));

    pavo::views::ImageDownloader::shared().setMaxBytes(1024);
    for (std::string bad : {server.url("/missing.png"), server.url("/big"),
                            std::string("ftp://127.0.0.1/x.png"), std::string("file:///etc/hostname")}) {
        view->setImage(nullptr);
        view->setPath(NSString::fromUTF8(bad));
        waitForColour(view, kRed);
    }
    pavo::views::ImageDownloader::shared().setMaxBytes(32u << 20);
}

// With the cache a URL loads once; without it, every load goes to the server.
TEST_F(ImageViewTest, TheDownloadersCacheAnswersWhenAllowed) {
    LoopbackServer server;
    Ref<PAVOImageView> view = make("bare");
    view->setUseCache(YES);
    view->setPath(NSString::fromUTF8(server.url("/red.png")));
    waitForColour(view, kRed);
    Ref<PAVOImageView> second = make("bare");
    second->setUseCache(YES);
    second->setPath(NSString::fromUTF8(server.url("/red.png")));
    waitForColour(second, kRed);
    EXPECT_EQ(server.requests(), 1);
    second->setUseCache(NO); // reloads, past the cache
    second->setImage(nullptr);
    waitForColour(second, kRed);
    EXPECT_EQ(server.requests(), 2);
}

// File URLs read inside the app's own folders only (its package and its
// per-app documents): a path that climbs out with "..", a file elsewhere on
// the machine and one in the player's data folder beside the apps are refused.
TEST_F(ImageViewTest, FileURLsStayInsideTheAppsFolders) {
    Ref<PAVOImageView> view = make("bare");
    std::string inside = pkg.path.string() + "/assets/b@2x.png";
    view->setPath(NSString::fromUTF8("file://" + inside));
    waitForColour(view, kBlue);
    auto loads = [](const std::string &path) {
        bool done = false, loaded = false;
        pavo::views::ImageDownloader::shared().load(NSURL::fileURLWithPath(NSString::fromUTF8(path)), false,
                                                    [&](Ref<UIImage> image, const std::string &error) {
                                                        done = true;
                                                        loaded = image && error.empty();
                                                    });
        pavo::dispatch::RunLoop::main().runUntil([&] { return done; });
        return loaded;
    };
    const auto copy = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::path outside = pkg.path.parent_path() / "outside.png";
    std::filesystem::copy_file(inside, outside, copy);
    EXPECT_FALSE(loads(pkg.path.string() + "/assets/../../outside.png"));
    EXPECT_FALSE(loads(outside.string()));
    std::filesystem::path beside =
        std::filesystem::path(NSFileManager::dataFolderPath()) / "beside-the-apps.png";
    std::filesystem::copy_file(inside, beside, copy);
    EXPECT_FALSE(loads(beside.string()));
    Ref<NSURL> documents = PAVOFileManager::URLForDirectory_project(PAVODirectoryDocuments, p.get());
    ASSERT_TRUE(documents);
    std::filesystem::path own = std::filesystem::path(documents->path()->utf8()) / "own.png";
    std::filesystem::copy_file(inside, own, copy);
    EXPECT_TRUE(loads(own.string()));
}

// A window shows the image view's picture at the profile's scale, fitted.
TEST_F(ImageViewTest, AWindowShowsTheFittedPicture) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {80, 80}});
    window->setBackgroundColor(UIColor::whiteColor());
    window->setHidden(NO);
    Ref<PAVOImageView> view = make();
    view->setValue_forKey(idOf("green"), "imageObjectID"_ns); // 4 x 3 points
    window->addSubview(view);
    CGImageRef shot = window->snapshotImage(2);
    ASSERT_TRUE(shot);
    std::filesystem::create_directories(PAVO_BINARY_DIR "/render-results");
    std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
    std::ofstream(PAVO_BINARY_DIR "/render-results/pavo_image_view.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    // The 50 x 40 frame at (10, 20) holds a 4:3 picture fitted: 50 x 37.5, centred.
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 35, 2 * 40), kGreen);
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 35, 41), 0xFFFFFFFFu); // the row above the picture
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 5, 2 * 40), 0xFFFFFFFFu);
}

// A filter chain draws its output in the view's place, fitted like the
// image; `image` still answers the picture the chain starts from, and an
// empty chain brings the plain picture back.
TEST_F(ImageViewTest, FiltersDrawTheirOutputInsteadOfThePicture) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {80, 80}});
    window->setBackgroundColor(UIColor::whiteColor());
    window->setHidden(NO);
    Ref<PAVOImageView> view = make();
    view->setValue_forKey(idOf("green"), "imageObjectID"_ns);
    window->addSubview(view);
    Ref<UIImage> picture = view->image();
    ASSERT_TRUE(picture);
    const uint32_t inverted = 0xFF000000u | (~kGreen & 0x00FFFFFFu);

    Ref<CIFilter> invert = CIFilter::filterWithName("CIColorInvert"_ns);
    view->setValue_forKey(NSArray::arrayWithObjects({invert}), "filters"_ns);
    ASSERT_TRUE(view->filterView());
    EXPECT_EQ(view->image().get(), picture.get());
    CGImageRef shot = window->snapshotImage(2);
    ASSERT_TRUE(shot);
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 35, 2 * 40), inverted);
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 35, 41), 0xFFFFFFFFu); // still fitted: the row above
    Ref<UIImage> rendered = view->renderedImage();
    ASSERT_TRUE(rendered);
    EXPECT_EQ(pavo::graphics::pixelAt(rendered->CGImage(), 0, 0), inverted);

    // A new picture goes through the chain too.
    view->setValue_forKey(idOf("green"), "imageObjectID"_ns);
    EXPECT_EQ(pavo::graphics::pixelAt(window->snapshotImage(2), 2 * 35, 2 * 40), inverted);

    view->setValue_forKey(NSArray::array(), "filters"_ns);
    EXPECT_FALSE(view->filterView());
    EXPECT_EQ(pavo::graphics::pixelAt(window->snapshotImage(2), 2 * 35, 2 * 40), kGreen);
}

// A new content mode redraws the picture, plain or filtered: filling the
// frame, the row above the fitted picture turns green too.
TEST_F(ImageViewTest, ANewContentModeRedrawsThePicture) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {80, 80}});
    window->setBackgroundColor(UIColor::whiteColor());
    window->setHidden(NO);
    const uint32_t inverted = 0xFF000000u | (~kGreen & 0x00FFFFFFu);
    for (bool filtered : {false, true}) {
        Ref<PAVOImageView> view = make();
        view->setValue_forKey(idOf("green"), "imageObjectID"_ns);
        if (filtered)
            view->setValue_forKey(NSArray::arrayWithObjects({CIFilter::filterWithName("CIColorInvert"_ns)}),
                                  "filters"_ns);
        window->addSubview(view);
        const uint32_t shown = filtered ? inverted : kGreen;
        EXPECT_EQ(pavo::graphics::pixelAt(window->snapshotImage(2), 2 * 35, 41), 0xFFFFFFFFu) << filtered;
        view->setValue_forKey(NSNumber::numberWithInt(UIViewContentModeScaleToFill), "contentMode"_ns);
        EXPECT_EQ(pavo::graphics::pixelAt(window->snapshotImage(2), 2 * 35, 41), shown) << filtered;
        view->setValue_forKey(NSNumber::numberWithInt(UIViewContentModeScaleAspectFit), "contentMode"_ns);
        EXPECT_EQ(pavo::graphics::pixelAt(window->snapshotImage(2), 2 * 35, 41), 0xFFFFFFFFu) << filtered;
        view->removeFromSuperview();
    }
}

} // namespace image_view_views_test
