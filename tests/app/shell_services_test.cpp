// The application's life-cycle services around a run: the language a project
// is told, memory warnings emptying the cache of URL responses, the device's
// orientation notifications from the start of a run to its close, and the
// close gesture beside an app's own recognizer of the same kind.
#include "shell_fixture.h"

#include "platform/foundation/NSLocale.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "support/scratch_dir.h"
#include "views/PAVOImageDownloader.h"

#include <fstream>

namespace shell_services_test {
using namespace shell_test;

// The target of an app's own recognizer.
class OwnTapTarget : public NSObject {
    PAVO_OBJC_CLASS(OwnTapTarget, NSObject)
  public:
    OwnTapTarget() = default;
    static void registerClass(pavo::objc::ClassBuilder<OwnTapTarget> &b) {
        b.method("tapped:", &OwnTapTarget::tapped);
    }
    void tapped(NSObject *) { ++taps; }
    int taps = 0;
};
PAVO_OBJC_REGISTER(OwnTapTarget)

// The bundle's localizations and the user's locale give the language.
TEST_F(ShellTest, TheLanguageIsTheBundlesFirstPreferredLocalization) {
    struct Case {
        std::vector<std::string> folders;
        const char *locale, *language;
    };
    const Case cases[] = {
        {{"de", "fr"}, "fr_CH", "fr"},             // the user's language, without its region
        {{"en", "pt", "pt-BR"}, "pt_BR", "pt-BR"}, // the whole tag first
        {{"de", "it"}, "ja_JP", "de"},             // none the user reads: the bundle's first
        {{"Base"}, "ja_JP", "en"},                 // none at all
    };
    Ref<NSLocale> before = NSLocale::currentLocale();
    const std::string bundleBefore = NSBundle::mainBundle()->bundlePath()->utf8();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        auto dir = pavo_test::scratchDir("app", std::string("bundle-") + c.locale);
        for (const std::string &f : c.folders)
            std::filesystem::create_directories(dir / (f + ".lproj"));
        NSBundle::setMainBundlePath(dir.string());
        NSLocale::setCurrentLocale(
            NSLocale::alloc()->initWithLocaleIdentifier(NSString::fromUTF8(c.locale)).get());
        EXPECT_EQ(app->language()->utf8(), c.language);
    }
    NSLocale::setCurrentLocale(before);
    NSBundle::setMainBundlePath(bundleBefore);
}

// A memory warning empties the image downloader's cache of responses.
TEST_F(ShellTest, AMemoryWarningEmptiesTheCacheOfURLResponses) {
    auto dir = pavo_test::scratchDir("app", "responses");
    std::ofstream(dir / "a.bin") << "not an image, but kept";
    auto &downloader = pavo::views::ImageDownloader::shared();
    downloader.clearCache();
    downloader.setExtraFileRoots({dir.string()});
    bool done = false;
    downloader.load(NSURL::fileURLWithPath(NSString::fromUTF8((dir / "a.bin").string())), true,
                    [&](Ref<UIImage>, const std::string &) { done = true; });
    pavo::dispatch::RunLoop::main().runUntil([&] { return done; });
    ASSERT_EQ(downloader.cachedEntries(), 1u);
    app->applicationDidReceiveMemoryWarning(app);
    EXPECT_EQ(downloader.cachedEntries(), 0u);
    downloader.setExtraFileRoots({});
}

// A run whose application hears "DeviceOrientationDidChange" has the device
// tell orientation changes until the run closes; one that does not, never.
TEST_F(ShellTest, OrientationNotificationsLastFromTheRunToItsClose) {
    UIDevice *device = UIDevice::currentDevice();
    run(packageDescription(vmcodeOf(firstLightProgram())));
    EXPECT_FALSE(device->isGeneratingDeviceOrientationNotifications());
    app->closeApp(nullptr);
    idle();
    run(packageDescription(vmcodeOf(firstLightProgram("", "", writer("DeviceOrientationDidChange")))));
    ASSERT_TRUE(app->isRunning());
    EXPECT_TRUE(device->isGeneratingDeviceOrientationNotifications());
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        "UIDeviceOrientationDidChangeNotification"_ns, device);
    idle();
    EXPECT_NE(events().find("DeviceOrientationDidChange"), std::string::npos) << events();
    app->closeApp(nullptr);
    idle();
    EXPECT_FALSE(device->isGeneratingDeviceOrientationNotifications());
}

// The close gesture sits on the window, above every screen of the app: an
// app's own double-tap recognizer on its view still hears a double tap.
TEST_F(ShellTest, AnAppsOwnRecognizerOfTheCloseGesturesKindStillWorks) {
    app->setCloseAppGesture(2);
    run(packageDescription(vmcodeOf(firstLightProgram())));
    ASSERT_TRUE(app->isRunning());
    Ref<OwnTapTarget> target = OwnTapTarget::alloc();
    Ref<UITapGestureRecognizer> own = UITapGestureRecognizer::alloc();
    own->initWithTarget_action(target, SEL("tapped:"));
    own->setNumberOfTapsRequired(2);
    shownWindow()->view()->addGestureRecognizer(own);
    const CGPoint at = shownWindow()->view()->convertPoint_toView({200, 400}, nullptr);
    for (int i = 0; i < 2; ++i) {
        pavo::uikit::sendTouch(app->window().get(), 0, pavo::uikit::TouchPhase::began, at);
        advance(0.02);
        pavo::uikit::sendTouch(app->window().get(), 0, pavo::uikit::TouchPhase::ended, at);
        advance(0.05);
    }
    idle();
    EXPECT_EQ(target->taps, 1);
    app->setCloseAppGesture(5);
}

} // namespace shell_services_test
