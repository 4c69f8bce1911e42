// Sharing and printing: what the share sheet and the print dialog offer and
// leave in the share folder, which files they take, and the PDFs they make
// (read back by poppler's pdftotext and pdftoppm).
#include "../data/data_script_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOFileManager.h"
#include "device/sharing/PavoOSSharing.h"
#include "platform/dispatch/run_loop.h"
#include "platform/sharing/UIActivityViewController.h"
#include "platform/sharing/UIPrintInteractionController.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sharing_test {

namespace fs = std::filesystem;

class Sharing : public data_test::DataScript {
  protected:
    void SetUp() override {
        DataScript::SetUp();
        // An empty project is enough here, but one has to be open, since documents() asks it for
        // its folder.
        openProject(R"({"objects": []})");
        window = UIWindow::alloc();
        // Sheets are presented on the root controller, so a visible key window with one must exist
        // before anything is shown.
        window->initWithFrame({{0, 0}, {320, 480}});
        root = UIViewController::alloc();
        root->init();
        window->setRootViewController(root.get());
        window->makeKeyAndVisible();
        // The opener stands in for the desktop: it notes the path it would have opened, so a test
        // can see what was handed over and nothing is launched.
        pavo::sharing::setOpener([this](const std::string &path) { opened.push_back(path); });
    }
    void TearDown() override {
        settle();
        // The opener captured this fixture, so it is removed before the fixture goes away.
        // Settling first lets work still under way finish while it is in place.
        pavo::sharing::setOpener(nullptr);
        window = nullptr;
        root = nullptr;
        DataScript::TearDown();
    }
    // A second on the run loop gives a sheet the time to appear or go away.
    static void settle() { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(1)); }

    Ref<UIAlertController> sheet() {
        settle();
        // Null when nothing is presented, and also when what is presented is not an alert
        // controller, so a test can use the result for both outcomes.
        return pavo::objc::cast<UIAlertController>(Ref<NSObject>(root->presentedViewController()));
    }
    static std::vector<std::string> titles(UIAlertController *sheet) {
        std::vector<std::string> out;
        for (auto &a : sheet->actionList())
            out.push_back(a->title()->utf8());
        return out;
    }
    // Taps the sheet's button of that title and lets the dismissal end.
    void press(UIAlertController *sheet, const std::string &title) {
        for (auto &a : sheet->actionList())
            if (a->title()->utf8() == title) {
                // The function returns right after the press, which also leaves the loop before
                // the dismissal could affect the list being walked.
                sheet->pressAction(a.get());
                settle();
                return;
            }
        // A missing button is reported without ending the test; the checks that follow still run.
        ADD_FAILURE() << "no button " << title;
    }
    static std::vector<std::string> filesIn(const std::string &folder) {
        std::vector<std::string> out;
        for (auto &e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted. The order is by byte, which
        // puts capitals first: "notes.md" comes after "Text 1.txt".
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        // A file that cannot be opened yields an empty string, not an error, so a missing file
        // shows up as wrong content.
        s << in.rdbuf();
        return s.str();
    }
    static std::string pdfText(const std::string &pdf) {
        std::string txt = pdf + ".txt";
        // The text is written beside the PDF. The paths are wrapped in single quotes for the
        // shell, so spaces are fine but a path must not contain a single quote itself.
        std::string command = "pdftotext -layout '" + pdf + "' '" + txt + "' 2>/dev/null";
        // The marker contains none of the words the tests look for, so a failed conversion fails
        // those searches.
        if (std::system(command.c_str()) != 0) return "(pdftotext failed)";
        return read(txt);
    }
    std::string documents() {
        return PAVOFileManager::URLForDirectory_project(302, project.get())->path()->utf8();
    }

    Ref<UIWindow> window;
    Ref<UIViewController> root;
    std::vector<std::string> opened;
};

TEST_F(Sharing, TheSheetSavesEachItemKindIntoANewShareFolderAndOpensIt) {
    UIGraphicsBeginImageContextWithOptions({4, 4}, YES, 1);
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before it is shared.
    std::ofstream(fs::path(documents()) / "notes.md") << "# notes\n";
    Ref<PavoOSSharing> sharing = PavoOSSharing::alloc();
    sharing->init();
    sharing->setItems(NSArray::arrayWithObjects(
                          {"hello"_ns.get(), image.get(), NSURL::URLWithString("https://example.org/a"_ns).get(),
                           NSURL::fileURLWithPath(NSString::fromUTF8(documents() + "/notes.md")).get()})
                          .get());
    sharing->show();
    Ref<UIAlertController> s = sheet();
    ASSERT_TRUE(s);
    EXPECT_EQ(titles(s.get()), (std::vector<std::string>{"Save to Files", "Print", "Cancel"}));
    EXPECT_EQ(s->message()->utf8(), "4 items");
    press(s.get(), "Save to Files");
    // One save opens one path, the new folder, however many items went into it.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::path(opened[0]).parent_path(), fs::path(pavo::sharing::shareFolder()));
    // Made-up names carry the item's place in the list: the text is item 1, the image 2, the link
    // 3. The fourth item is a file and keeps its own name.
    EXPECT_EQ(filesIn(opened[0]),
              (std::vector<std::string>{"Image 2.png", "Link 3.desktop", "Text 1.txt", "notes.md"}));
    EXPECT_EQ(read(fs::path(opened[0]) / "Text 1.txt"), "hello");
    EXPECT_NE(read(fs::path(opened[0]) / "Link 3.desktop").find("URL=https://example.org/a"),
              std::string::npos);
    EXPECT_EQ(read(fs::path(opened[0]) / "notes.md"), "# notes\n");
}

TEST_F(Sharing, ExclusionsNothingToShowAndFilesOutsideTheApp) {
    Ref<PavoOSSharing> sharing = PavoOSSharing::alloc();
    sharing->init();
    sharing->addExcludedType(16);
    // A type of 16 is ignored: not even an empty list is created. The two accepted below give a
    // count of 2.
    EXPECT_FALSE(sharing->excludedTypes());
    sharing->addExcludedType(13);
    sharing->addExcludedType(5);
    ASSERT_TRUE(sharing->excludedTypes());
    EXPECT_EQ(sharing->excludedTypes()->count(), 2u);
    sharing->show(); // no items
    EXPECT_FALSE(sheet());
    sharing->setItems(NSArray::arrayWithObjects({"x"_ns.get()}).get());
    sharing->show();
    Ref<UIAlertController> s = sheet();
    ASSERT_TRUE(s);
    // The excluded types take Print off the sheet, while saving to files remains.
    EXPECT_EQ(titles(s.get()), (std::vector<std::string>{"Save to Files", "Cancel"})) << "print excluded";
    press(s.get(), "Cancel");
    EXPECT_TRUE(opened.empty());

    // A path outside the app's folders is never handed to the desktop.
    fs::path outside = fs::temp_directory_path() / ("pavo-share-outside-" + std::to_string(getpid()));
    std::ofstream(outside) << "secret";
    // Both spellings are tried, the plain path and the file URL, since each has to be recognised
    // as a file outside the app.
    PavoOSSharing::shareURL(NSString::fromUTF8(outside.string()));
    PavoOSSharing::shareURL(NSString::fromUTF8("file://" + outside.string()));
    EXPECT_FALSE(sheet());
    PavoOSSharing::shareObject(nullptr);
    EXPECT_FALSE(sheet());
    fs::remove(outside);
    // A web address is shared as it is.
    PavoOSSharing::shareURL("https://example.org/b"_ns);
    ASSERT_TRUE(sheet());
    EXPECT_FALSE(PAVOAppStore::requestReview());
}

TEST_F(Sharing, PrintsBecomePDFsAndTheSecondHoldsOnlyItsOwnContent) {
    Ref<PavoOSSharing> sharing = PavoOSSharing::alloc();
    sharing->init();
    sharing->printText("The first job, about aardvarks."_ns);
    Ref<UIAlertController> dialog = sheet();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(titles(dialog.get()).back(), "Cancel");
    press(dialog.get(), "Save as PDF");
    // Printing hands over the PDF itself, unlike saving, which opens a folder.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::path(opened[0]).extension(), ".pdf");
    EXPECT_NE(pdfText(opened[0]).find("aardvarks"), std::string::npos);
    // Kept to compare with the controller after the second job. Because one controller serves all
    // jobs, the content of the earlier one must be replaced, which the search for "aardvarks"
    // below checks.
    Ref<UIPrintInteractionController> first = sharing->printer();

    sharing->printMarkupText("<h1>Zebras</h1><p>stripes &amp; more</p>"_ns);
    // The temporary Ref lives until the end of the statement, so the sheet stays alive while
    // press() works on the raw pointer.
    press(sheet().get(), "Save as PDF");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(sharing->printer().get(), first.get()) << "one print controller";
    std::string text = pdfText(opened[1]);
    EXPECT_NE(text.find("Zebras"), std::string::npos) << text;
    // The markup is interpreted: the entity &amp; is printed as a plain ampersand, and the tags do
    // not appear as text.
    EXPECT_NE(text.find("stripes & more"), std::string::npos) << text;
    EXPECT_EQ(text.find("aardvarks"), std::string::npos) << "nothing of the earlier job";
    EXPECT_EQ(text.find("<h1>"), std::string::npos);

    // Cancelling prints nothing; an object that is no asset, nor a file
    // outside the app, opens no dialog.
    sharing->printText("never"_ns);
    press(sheet().get(), "Cancel");
    EXPECT_EQ(opened.size(), 2u);
    sharing->printItem(NSObject::alloc()->init().get());
    EXPECT_FALSE(sheet());
    sharing->printFile("/etc/hostname"_ns);
    EXPECT_FALSE(sheet());
}

// A project asset prints from its file, found with its extension (an
// asset's name has none), and from where the project stores it when the
// file's name is not the asset's.
TEST_F(Sharing, AProjectAssetPrintsFromItsFile) {
    // This replaces the empty project from SetUp. Both assets are declared with an audio type
    // although their files hold text, so the declared type does not decide whether an asset can be
    // printed.
    openProject(R"({"assets": [{"path": "notes.txt", "text": "Printed from an asset"},
                               {"path": "leaflet-v2.txt", "text": "The leaflet, second edition"}],
      "objects": [
        {"id": 300, "name": "notes", "type": "RSRC_AUDIO", "parent": "assets", "properties": {"URL": "assets/notes.txt"}},
        {"id": 301, "name": "Leaflet", "type": "RSRC_AUDIO", "parent": "assets",
         "properties": {"URL": "assets/leaflet-v2.txt"}}]})");
    Ref<PavoOSSharing> sharing = PavoOSSharing::alloc();
    sharing->init();
    struct Case {
        uint32_t id;
        const char *text;
    };
    // Asset 300 has the same name as its file apart from the extension. Asset 301 is called
    // Leaflet but stored as leaflet-v2.txt, so a search by name would miss it and only its URL
    // leads to the file.
    for (const Case c : {Case{300, "Printed from an asset"}, Case{301, "The leaflet, second edition"}}) {
        Ref<NSObject> asset = NSObject::alloc()->init();
        // A plain object with the asset's id is enough to be printed as that asset; without an id
        // it is refused, as the test above shows.
        pavo::bridge::setObjectIDOf(asset.get(), c.id);
        size_t before = opened.size();
        sharing->printItem(asset.get());
        Ref<UIAlertController> dialog = sheet();
        ASSERT_TRUE(dialog) << c.id;
        press(dialog.get(), "Save as PDF");
        ASSERT_EQ(opened.size(), before + 1) << c.id;
        EXPECT_NE(pdfText(opened.back()).find(c.text), std::string::npos) << c.id;
    }
}

TEST_F(Sharing, ALongTextRunsOverPagesAndAnImageFillsItsPage) {
    std::string text;
    for (int i = 1; i <= 120; i++)
        text += "Line " + std::to_string(i) + "\n";
    fs::path pdf = pavo::sharing::shareFolder() + "/long.pdf";
    // Nothing has been saved in this test, so the share folder may not exist yet and the renderer
    // is given one to write into.
    fs::create_directories(pdf.parent_path());
    std::string error;
    Ref<UISimpleTextPrintFormatter> f = UISimpleTextPrintFormatter::alloc();
    f->initWithText(NSString::fromUTF8(text));
    ASSERT_TRUE(pavo::sharing::renderPDF(nullptr, nullptr, f.get(), pdf.string(), &error)) << error;
    std::string all = pdfText(pdf.string());
    EXPECT_NE(all.find("Line 1\n"), std::string::npos);
    EXPECT_NE(all.find("Line 120"), std::string::npos);
    EXPECT_NE(all.find('\f'), std::string::npos) << "more than one page";

    // At scale 2 the image has 400 x 200 pixels but is still 200 x 100 points, so a size taken
    // from the pixels would come out twice as large on the page.
    UIGraphicsBeginImageContextWithOptions({200, 100}, YES, 2);
    CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), 1, 0, 0, 1);
    CGContextFillRect(UIGraphicsGetCurrentContext(), {{0, 0}, {200, 100}});
    Ref<UIImage> red = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    fs::path imagePDF = pdf.parent_path() / "image.pdf";
    ASSERT_TRUE(pavo::sharing::renderPDF(red.get(), nullptr, nullptr, imagePDF.string(), &error)) << error;
    // Page 1 at 10 pixels an inch: 85 x 110; the 200-point image starts at
    // the top margin (5 px) and is centred.
    std::string command = "pdftoppm -r 10 -png -singlefile '" + imagePDF.string() + "' '" +
                          (pdf.parent_path() / "image").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Ref<UIImage> page =
        UIImage::imageWithContentsOfFile(NSString::fromUTF8((pdf.parent_path() / "image.png").string()));
    ASSERT_TRUE(page);
    // A page 8.5 inches wide at 10 pixels an inch gives 85.
    EXPECT_EQ(page->CGImage()->width(), 85u);

    // An object of no printable kind is refused with a message, and no empty or partial PDF is
    // left behind.
    EXPECT_FALSE(pavo::sharing::renderPDF(NSObject::alloc()->init().get(), nullptr, nullptr,
                                          (pdf.parent_path() / "none.pdf").string(), &error));
    EXPECT_EQ(error, "The item cannot be printed.");
    EXPECT_FALSE(fs::exists(pdf.parent_path() / "none.pdf"));
}

} // namespace sharing_test
