// Reading codes out of pictures, the camera's type table, the metadata
// objects and the built-in outline. The pictures are made by independent
// encoders (python3-qrcode, zint) into the test's scratch folder, so what the
// reader finds is checked against codes it never wrote.
#include "device/camera/PAVOCameraCodeTypes.h"
#include "device/camera/PAVORecognizedObject.h"
#include "device/camera/PAVORecognizedObjectView.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/graphics/ImageIO.h"
#include "platform/uikit/UIScreen.h"
#include "platform/vision/AVMetadataObject.h"
#include "platform/vision/CodeReader.h"
#include "support/render_compare.h"
#include "support/scratch_dir.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace code_recognition_test {

namespace fs = std::filesystem;
using pavo::vision::CodeKind;
using pavo::vision::CodeReader;
using pavo::vision::ReadCode;

// A rectangle in whole pixels of the finished picture. It takes in the quiet zone around the
// symbol, so a test that wants the symbol's own edges has to step inwards first, as the corner
// test does.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};

// Runs the picture maker over a JSON list of recipes; the placements it printed, by name.
std::map<std::string, Placement> makePictures(const fs::path &folder, const std::string &recipes) {
    fs::path recipeFile = folder / "recipes.json", listing = folder / "placed.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it. A named stream could still be holding the text in its
    // buffer when the script starts.
    std::ofstream(recipeFile) << recipes;
    // The script gets the picture folder as its argument, the recipes on standard input and its
    // output sent to the listing file. The single quotes keep a path with spaces in one piece.
    std::string command = std::string(PAVO_PYTHON) + " '" + PAVO_SOURCE_DIR + "/tests/device/code_images.py' '" +
                          folder.string() + "' < '" + recipeFile.string() + "' > '" + listing.string() + "'";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a map. After a failed run the code goes on with whatever the listing holds.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, Placement> placed;
    std::ifstream in(listing);
    std::string name;
    Placement p;
    // Five fields separated by white space make one record, so a picture's name cannot contain a
    // space. The loop ends at the end of the file or at the first record that does not parse, and
    // a repeated name keeps its last placement.
    while (in >> name >> p.x >> p.y >> p.width >> p.height)
        placed[name] = p;
    return placed;
}

// A null image means the file did not decode; width and height then stay 0.
struct Picture {
    CGImageRef image;
    int width = 0, height = 0;
};

// Decodes from memory: the file is read whole and its bytes go to the platform's own decoder, so
// the tests see pixels laid out as the rest of the program does.
Picture load(const fs::path &file) {
    std::string bytes = pavo_test::readFile(file);
    Picture picture;
    picture.image = pavo::graphics::decodeImage(bytes.data(), bytes.size()).image;
    if (picture.image) {
        picture.width = int(CGImageGetWidth(picture.image));
        picture.height = int(CGImageGetHeight(picture.image));
    }
    return picture;
}

// Our images keep premultiplied ARGB32 in native order: BGRA bytes here.
std::vector<ReadCode> readPicture(const Picture &picture, pavo::vision::CodeKinds kinds) {
    // An undecoded picture gives an empty list, the same answer as a picture without codes. A test
    // that expects nothing must therefore check the image itself first.
    if (!picture.image) return {};
    cairo_surface_t *surface = picture.image->surface();
    // Cairo asks for a flush before its pixel memory is read directly, so that pending drawing has
    // reached the buffer.
    cairo_surface_flush(surface);
    // The view points into the surface's own memory, so the picture has to stay alive until the
    // read is done. The stride comes from cairo because a row may be longer than width times four
    // bytes.
    pavo::vision::PixelView view{cairo_image_surface_get_data(surface), picture.width, picture.height,
                                 cairo_image_surface_get_stride(surface), pavo::vision::PixelLayout::bgra};
    return CodeReader(kinds).read(view);
}

// Shortens the case tables, where the same bit value serves both as a mask to ask with and as the
// type expected back.
uint64_t bit(CodeKind kind) {
    return pavo::vision::codeKindBit(kind);
}

// One row of the reading table. Several rows may name the same picture with different masks, which
// is how the rules for what a mask lets through are checked.
struct Case {
    const char *name;
    uint64_t mask;       // what the reader is asked for
    uint64_t type;       // the kind found, as the camera's bit value; 0 for nothing found
    const char *text;    // what it reads
    const char *comment; // the rule the case pins
};

// Makes all the pictures once and shares them between the tests of the suite, since starting the
// encoders for each test would be slow. The tests only read the shared folder and map, so their
// order does not matter.
class CodeRecognition : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Shards of this suite run side by side, each making its own pictures.
        folder_ = new fs::path(pavo_test::scratchDir("device", "code_recognition-" + std::to_string(getpid())));
        // Needs folder_ to be set already. Each name becomes a file name and the key the cases
        // use. The barcode data leaves out the check digit: 590123412345 is expected back as
        // 5901234123457, because 5+27+0+3+2+9+4+3+2+9+4+15 is 83 and 7 more makes 90.
        placed_ = new std::map<std::string, Placement>(makePictures(*folder_, R"([
  {"name": "qr_small", "maker": "qr", "data": "https://pavo.example/a?b=1", "box": 2},
  {"name": "qr_large", "maker": "qr", "data": "Pavo large", "box": 12},
  {"name": "qr_turned_30", "maker": "qr", "data": "turned thirty", "box": 5, "rotate": 30},
  {"name": "qr_turned_90", "maker": "qr", "data": "turned ninety", "box": 4, "rotate": 90},
  {"name": "qr_upside_down", "maker": "qr", "data": "upside down", "box": 4, "rotate": 180},
  {"name": "qr_damaged", "maker": "qr", "data": "still readable", "box": 6, "ecc": "H", "damage": 0.18},
  {"name": "qr_ruined", "maker": "qr", "data": "not readable", "box": 6, "ecc": "L", "damage": 0.45},
  {"name": "qr_noisy", "maker": "qr", "data": "noisy picture", "box": 5, "noise": 40},
  {"name": "qr_unicode", "maker": "qr", "data": "Grüße, 東京", "box": 4},
  {"name": "ean13", "maker": "zint", "zint": "EANX", "data": "590123412345", "box": 2},
  {"name": "ean13_turned", "maker": "zint", "zint": "EANX", "data": "400638133393", "box": 3, "rotate": 90},
  {"name": "upca", "maker": "zint", "zint": "UPCA", "data": "01234567890", "box": 2},
  {"name": "ean8", "maker": "zint", "zint": "EANX", "data": "9638507", "box": 2},
  {"name": "upce", "maker": "zint", "zint": "UPCE", "data": "0123456", "box": 3},
  {"name": "code128", "maker": "zint", "zint": "CODE128", "data": "Pavo-128 x", "box": 2},
  {"name": "code128_upside_down", "maker": "zint", "zint": "CODE128", "data": "UPSIDE-128", "box": 2, "rotate": 180},
  {"name": "code39", "maker": "zint", "zint": "CODE39", "data": "CODE39", "box": 2},
  {"name": "code39_checked", "maker": "zint", "zint": "CODE39", "vers": 1, "data": "PAVO 39", "box": 2},
  {"name": "code93", "maker": "zint", "zint": "CODE93", "data": "CODE93", "box": 2},
  {"name": "datamatrix", "maker": "zint", "zint": "DATAMATRIX", "data": "Data Matrix 1", "box": 4},
  {"name": "aztec", "maker": "zint", "zint": "AZTEC", "data": "Aztec code", "box": 4},
  {"name": "pdf417", "maker": "zint", "zint": "PDF417", "data": "PDF417 text", "box": 2},
  {"name": "i2of5", "maker": "zint", "zint": "C25INTER", "data": "12345678", "box": 2},
  {"name": "itf14", "maker": "zint", "zint": "ITF14", "data": "1234567890123", "box": 2},
  {"name": "ean13_wide", "maker": "zint", "zint": "EANX", "data": "590123412345", "box": 3,
   "canvas": [1080, 1440], "at": [200, 600]},
  {"name": "code128_wide", "maker": "zint", "zint": "CODE128", "data": "Wide 128", "box": 3,
   "canvas": [1080, 1440], "at": [150, 400]},
  {"name": "code39_wide_turned", "maker": "zint", "zint": "CODE39", "data": "WIDE39", "box": 3,
   "canvas": [1080, 1440], "at": [100, 900], "rotate": 90},
  {"name": "itf14_wide", "maker": "zint", "zint": "ITF14", "data": "1234567890123", "box": 3,
   "canvas": [1080, 1440], "at": [40, 500]},
  {"name": "placed_qr", "maker": "qr", "data": "placed", "box": 4, "canvas": [640, 480], "at": [200, 120]},
  {"name": "two_codes", "maker": "qr", "data": "left code", "box": 4, "canvas": [1100, 400], "at": [20, 60],
   "also": {"maker": "zint", "zint": "EANX", "data": "590123412345", "box": 2, "at": [460, 100]}}
])"));
    }
    // The folder must be removed before its path object is deleted, as the removal still reads the
    // path.
    static void TearDownTestSuite() {
        std::error_code ec;
        // The overload with an error code does not throw for a file system error, so a folder that
        // cannot be removed does not fail the suite.
        fs::remove_all(*folder_, ec);
        delete folder_;
        delete placed_;
    }
    static Picture picture(const std::string &name) { return load(*folder_ / (name + ".png")); }
    // A pointer, because the path is known only once the suite starts; it is valid from
    // SetUpTestSuite to TearDownTestSuite.
    static inline fs::path *folder_ = nullptr;
    static inline std::map<std::string, Placement> *placed_ = nullptr;
};

// Every code comes back with its type and text, whatever its size, turn or
// damage; a kind outside the mask is never reported.
TEST_F(CodeRecognition, CodesOfEveryKindReadBackWithTheirTypesAndTexts) {
    const uint64_t all = pavo::vision::kAllCodeKinds;
    // Masks and types are sums of single bits: 129 is 128 + 1, EAN-13 and QR together. Where the
    // same picture appears twice, the mask decides the result. The code39_checked picture carries
    // B as its check character: P, A, V, O, space, 3 and 9 count 25+10+31+24+38+3+9 = 140, and 140
    // mod 43 is 11, the value of B.
    const std::vector<Case> cases = {
        {"qr_small", bit(CodeKind::qr), 1, "https://pavo.example/a?b=1", "two-pixel modules"},
        {"qr_large", all, 1, "Pavo large", "twelve-pixel modules"},
        {"qr_turned_30", bit(CodeKind::qr), 1, "turned thirty", "a code at an angle"},
        {"qr_turned_90", bit(CodeKind::qr), 1, "turned ninety", "a quarter turn"},
        {"qr_upside_down", bit(CodeKind::qr), 1, "upside down", "a half turn"},
        {"qr_damaged", bit(CodeKind::qr), 1, "still readable", "error correction mends a covered middle"},
        {"qr_ruined", bit(CodeKind::qr), 0, "", "beyond its error correction nothing is reported"},
        {"qr_noisy", bit(CodeKind::qr), 1, "noisy picture", "grey noise"},
        {"qr_unicode", bit(CodeKind::qr), 1, "Grüße, 東京", "text beyond ASCII arrives as UTF-8"},
        {"ean13", 129, 128, "5901234123457", "EAN-13 with its check digit"},
        {"ean13_turned", bit(CodeKind::ean13), 128, "4006381333931", "a barcode read across a quarter turn"},
        {"upca", bit(CodeKind::ean13), 128, "0012345678905", "a UPC-A reads as its EAN-13"},
        {"ean8", bit(CodeKind::ean8), 256, "96385074", "EAN-8"},
        {"upce", bit(CodeKind::upce), 4096, "01234565", "UPC-E in its eight digits"},
        {"code128", bit(CodeKind::code128), 4, "Pavo-128 x", "Code 128"},
        {"code128_upside_down", all, 4, "UPSIDE-128", "a barcode read backwards"},
        {"code39", bit(CodeKind::code39), 8, "CODE39", "Code 39"},
        {"code39_checked", bit(CodeKind::code39Mod43), 16, "PAVO 39", "mod 43: the check character is taken off"},
        {"code39_checked", bit(CodeKind::code39), 8, "PAVO 39B", "plain Code 39 keeps the check character"},
        {"code39", bit(CodeKind::code39Mod43), 0, "", "mod 43 alone refuses a code without a valid check"},
        {"code93", bit(CodeKind::code93), 32, "CODE93", "Code 93"},
        {"datamatrix", bit(CodeKind::dataMatrix), 64, "Data Matrix 1", "Data Matrix"},
        {"aztec", bit(CodeKind::aztec), 2, "Aztec code", "Aztec"},
        {"pdf417", bit(CodeKind::pdf417), 2048, "PDF417 text", "PDF417"},
        {"i2of5", bit(CodeKind::interleaved2of5), 512, "12345678", "Interleaved 2 of 5"},
        {"itf14", bit(CodeKind::itf14), 1024, "12345678901231", "fourteen digits with a GTIN check are ITF-14"},
        {"itf14", bit(CodeKind::interleaved2of5), 512, "12345678901231", "or Interleaved 2 of 5 when that is asked"},
        {"i2of5", bit(CodeKind::itf14), 0, "", "ITF-14 alone refuses other lengths"},
        {"ean13_wide", all, 128, "5901234123457", "a linear code over half the picture's width"},
        {"code128_wide", all, 4, "Wide 128", "read at full size and a third of it, reported once"},
        {"code39_wide_turned", all, 8, "WIDE39", "turned, in a picture the reader also shrinks"},
        {"itf14_wide", all, 1024, "12345678901231", "ITF-14 with its bearer bars, wide"},
        {"ean13", bit(CodeKind::qr), 0, "", "a kind outside the mask is not reported"},
        {"qr_large", 0, 0, "", "mask 0 reads nothing"},
        {"qr_large", uint64_t(1) << 13, 0, "", "bit 13 selects nothing"},
    };
    for (const Case &c : cases) {
        // The rows share the same assertions, so the trace is what tells which picture and rule a
        // failure belongs to.
        SCOPED_TRACE(std::string(c.name) + ": " + c.comment);
        Picture p = picture(c.name);
        // Without this check a picture that failed to decode would pass each row that expects
        // nothing, since readPicture returns an empty list for it. A failure here ends the test,
        // and the later rows do not run.
        ASSERT_TRUE(p.image);
        std::vector<ReadCode> codes = readPicture(p, c.mask);
        if (c.type == 0) {
            EXPECT_TRUE(codes.empty()) << "found " << codes.size();
            continue;
        }
        // Exactly one, so a symbol found at two sizes or reported under two kinds fails here. It
        // also guards the codes[0] below.
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(bit(codes[0].kind), c.type);
        // The text can be absent, so it is tested before it is dereferenced.
        ASSERT_TRUE(codes[0].text);
        EXPECT_EQ(*codes[0].text, c.text);
    }
}

// Two codes of two kinds in one picture are both reported, each with corners
// around its own symbol.
TEST_F(CodeRecognition, TwoCodesInOnePictureAreBothFound) {
    Picture p = picture("two_codes");
    // 129 asks for QR (1) and EAN-13 (128) in a single read.
    std::vector<ReadCode> codes = readPicture(p, 129);
    ASSERT_EQ(codes.size(), 2u);
    // Keyed by type so the test does not depend on the order in which the reader reports the
    // codes.
    std::map<uint64_t, ReadCode> byType;
    for (const ReadCode &c : codes)
        byType[bit(c.kind)] = c;
    // Must come before the lookups below: operator[] would add an empty entry for an absent type,
    // and its text would then be dereferenced. Two codes of the same kind would share one key and
    // fail here too.
    ASSERT_TRUE(byType.count(1) && byType.count(128));
    EXPECT_EQ(*byType[1].text, "left code");
    EXPECT_EQ(*byType[128].text, "5901234123457");
    // The QR picture is pasted at x 20 and the barcode at x 460, so 400 falls between them. Corner
    // 1 is a symbol's right edge and corner 0 its left, so neither outline may reach across the
    // line.
    EXPECT_LT(byType[1].corners[1].x, 400) << "the QR code is on the left half";
    EXPECT_GT(byType[128].corners[0].x, 400) << "the EAN-13 on the right half";
}

// The corners sit on the symbol inside its quiet zone, in picture pixels, and
// the metadata object normalises them and their bounds to the picture.
TEST_F(CodeRecognition, CornersAndBoundsFollowTheSymbolInThePicture) {
    Picture p = picture("placed_qr");
    std::vector<ReadCode> codes = readPicture(p, bit(CodeKind::qr));
    ASSERT_EQ(codes.size(), 1u);
    // Uses at() because operator[] would quietly add an all-zero placement for an unknown name,
    // while at() throws.
    const Placement &at = placed_->at("placed_qr");
    const double quiet = 4 * 4; // four modules of four pixels
    // The placement includes the quiet zone on each side, so 16 pixels come off every edge. A
    // placement starting at x 200, y 120 puts the symbol's own corner at 216, 136.
    const double left = at.x + quiet, top = at.y + quiet;
    const double right = at.x + at.width - quiet, bottom = at.y + at.height - quiet;
    const double near = 4.5; // within about a module
    const ReadCode &code = codes[0];
    // The corners run clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3
    // bottom left. Other checks in these tests rely on this order.
    EXPECT_NEAR(code.corners[0].x, left, near);
    EXPECT_NEAR(code.corners[0].y, top, near);
    EXPECT_NEAR(code.corners[1].x, right, near);
    EXPECT_NEAR(code.corners[1].y, top, near);
    EXPECT_NEAR(code.corners[2].x, right, near);
    EXPECT_NEAR(code.corners[2].y, bottom, near);
    EXPECT_NEAR(code.corners[3].x, left, near);
    EXPECT_NEAR(code.corners[3].y, bottom, near);

    // The picture's size is passed in because the code holds pixel corners and the object holds
    // fractions of the picture. The last argument is the time the object must hand back unchanged.
    Ref<AVMetadataMachineReadableCodeObject> object =
        AVMetadataMachineReadableCodeObject::objectWithCode(code, p.width, p.height, 1.5);
    EXPECT_EQ(object->type()->utf8(), "org.iso.QRCode");
    EXPECT_EQ(object->stringValue()->utf8(), "placed");
    EXPECT_DOUBLE_EQ(object->time(), 1.5);
    CGRect b = object->bounds();
    // Fractions of the 640 by 480 canvas: a left edge at pixel 216 becomes 216 / 640 = 0.3375. The
    // tolerance is divided in the same way, so it stays 4.5 pixels.
    EXPECT_NEAR(b.origin.x, left / 640, near / 640);
    EXPECT_NEAR(b.origin.y, top / 480, near / 480);
    // A width depends on two edges, each of which may be off by the tolerance, so the allowance
    // doubles.
    EXPECT_NEAR(b.size.width, (right - left) / 640, 2 * near / 640);
    EXPECT_NEAR(b.size.height, (bottom - top) / 480, 2 * near / 480);
    ASSERT_EQ(object->cornerPoints().size(), 4u);
    EXPECT_NEAR(object->cornerPoints()[2].x, right / 640, near / 640);
    // The same four points again, here as an array of dictionaries with the coordinates under
    // string keys.
    Ref<NSArray> corners = object->corners();
    ASSERT_EQ(corners->count(), 4u);
    EXPECT_NE(dynamic_cast<NSDictionary *>(corners->objectAtIndex(0))->objectForKey("X"_ns.get()), nullptr);
}

// Pictures the reader cannot take find nothing instead of failing.
TEST(CodeReader, PicturesWithoutPixelsOrWithShortRowsFindNothing) {
    // Room for 64 by 64 pixels of four bytes. The grey row of the table needs only a quarter of
    // it.
    std::vector<uint8_t> white(64 * 64 * 4, 255);
    struct Bad {
        pavo::vision::PixelView view;
        const char *comment;
    };
    // Each row comes up empty for its own reason. A row of 64 BGRA pixels takes 64 * 4 = 256
    // bytes, so a stride of 100 cannot hold it.
    const std::vector<Bad> bad = {
        {{nullptr, 64, 64, 0, pavo::vision::PixelLayout::bgra}, "no pixels"},
        {{white.data(), 0, 64, 0, pavo::vision::PixelLayout::bgra}, "no width"},
        {{white.data(), 64, -3, 0, pavo::vision::PixelLayout::bgra}, "a negative height"},
        {{white.data(), 64, 64, 100, pavo::vision::PixelLayout::bgra}, "rows shorter than their pixels"},
        {{white.data(), 64, 64, 0, pavo::vision::PixelLayout::gray}, "a white picture"},
    };
    for (const Bad &b : bad)
        EXPECT_TRUE(CodeReader().read(b.view).empty()) << b.comment;
}

// Tests the two check rules directly on strings, without pictures. The reader's answers for Code
// 39 mod 43 and ITF-14 in the table above turn on the same rules.
TEST(CodeReader, CheckCharactersOfCode39AndGTIN) {
    struct Check {
        const char *text;
        bool mod43, gtin;
    };
    // CODE39 counts 12+24+13+14+3+9 = 75, and 75 mod 43 is 32, the value of W, so CODE39W passes.
    // For 1234567890123 the digits weighted 3, 1, 3 and so on add up to 109, so the check digit is
    // 1 and the same number ending in 2 fails. An empty string or a lone character has nothing to
    // check and is refused.
    const std::vector<Check> checks = {
        {"PAVO 39B", true, false}, {"CODE39", false, false}, {"CODE39W", true, false}, {"PAVO 39W", false, false},
        {"12345678901231", false, true}, {"12345678901232", false, false}, {"5901234123457", false, true},
        {"", false, false}, {"A", false, false}, {"ab", false, false},
    };
    for (const Check &c : checks) {
        EXPECT_EQ(pavo::vision::hasCode39Mod43Check(c.text), c.mod43) << c.text;
        EXPECT_EQ(pavo::vision::hasGTINCheckDigit(c.text), c.gtin) << c.text;
    }
}

// The camera's table: bit i is entry i, in the platform's order, limited to
// what the output offers; a type's bit value is its position's bit.
TEST(CameraCodeTypes, MasksSelectTableEntriesInOrderAmongTheAvailableOnes) {
    // Written out by hand so that a reordered table is caught. The position is the meaning: EAN-13
    // stands at index 7, hence 1 << 7 = 128, and moving an entry would change what existing masks
    // select.
    const std::vector<std::string> table = {
        "org.iso.QRCode",  "org.iso.Aztec",  "org.iso.Code128",          "org.iso.Code39",
        "org.iso.Code39Mod43", "com.intermec.Code93", "org.iso.DataMatrix", "org.gs1.EAN-13",
        "org.gs1.EAN-8",   "org.ansi.Interleaved2of5", "org.gs1.ITF14", "org.iso.PDF417",
        "org.gs1.UPC-E"};
    // ASSERT, because the loop below indexes the camera's table by this list's length and would
    // run past the end of a shorter one.
    ASSERT_EQ(pavo::camera::codeTypeTable().size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(pavo::camera::codeTypeTable()[i]->utf8(), table[i]);
        // The opposite direction of the mapping: from a type's name back to its bit.
        EXPECT_EQ(pavo::camera::machineReadableObjectTypeFromStringType(NSString::fromUTF8(table[i]).get()),
                  uint64_t(1) << i);
    }

    // Copies the names into plain strings so that rows compare by content and failures print
    // readably. The cast is unchecked, so the array must hold strings only.
    auto names = [](NSArray *types) {
        std::vector<std::string> out;
        for (NSUInteger i = 0; i < types->count(); ++i)
            out.push_back(static_cast<NSString *>(types->objectAtIndex(i))->utf8());
        return out;
    };
    Ref<NSArray> everything = pavo::vision::codeMetadataObjectTypes();
    // Listed with EAN-13 before QR, against the table's order, and with a type that is no code at
    // all. The result must follow the table and not this list.
    Ref<NSArray> some = NSArray::arrayWithObjects({"org.gs1.EAN-13"_ns.get(), "face"_ns.get(),
                                                   "org.iso.QRCode"_ns.get()});
    // Holds the available types as a bare pointer, so the arrays made above must outlive the rows.
    struct Row {
        uint64_t mask;
        NSArray *available;
        std::vector<std::string> chosen;
        const char *comment;
    };
    // 129 | 2 is 131, asking for QR, Aztec and EAN-13; the shorter list has no Aztec, so two names
    // remain. The table fills bits 0 to 12, so 8192, which is 1 << 13, chooses nothing, and the
    // all-ones mask gives just the whole table.
    const std::vector<Row> rows = {
        {1, everything.get(), {"org.iso.QRCode"}, "QR alone"},
        {129, everything.get(), {"org.iso.QRCode", "org.gs1.EAN-13"}, "table order"},
        {129 | 2, some.get(), {"org.iso.QRCode", "org.gs1.EAN-13"}, "types the output lacks are left out"},
        {8192, everything.get(), {}, "bit 13 selects nothing"},
        {~uint64_t(0), everything.get(), table, "every bit"},
        {0, everything.get(), {}, "no bits"},
        {1, nullptr, {}, "no available types"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(names(pavo::camera::arrayForMachineReadableObjectTypes(r.mask, r.available).get()), r.chosen)
            << r.comment;

    // An unknown name and a null pointer both map to 0, the mask that selects nothing, so the
    // caller gets a harmless value to combine with others.
    EXPECT_EQ(pavo::camera::machineReadableObjectTypeFromStringType("face"_ns.get()), 0u);
    EXPECT_EQ(pavo::camera::machineReadableObjectTypeFromStringType(nullptr), 0u);
}

TEST(RecognizedObject, CarriesTypeFrameAndTextAndDescribesThem) {
    Ref<PAVORecognizedObject> object =
        PAVORecognizedObject::objectWithType_frame_value(128, CGRect{{100, 200}, {50, 50}}, "5901234123457"_ns.get());
    EXPECT_EQ(object->type(), 128u);
    EXPECT_EQ(object->frame().origin.y, 200);
    EXPECT_EQ(object->value()->utf8(), "5901234123457");
    EXPECT_NE(object->description()->utf8().find("type 128"), std::string::npos);
    // A code without text is a valid object: value() stays null and the description has to spell
    // that out instead of following the pointer.
    Ref<PAVORecognizedObject> textless =
        PAVORecognizedObject::objectWithType_frame_value(1, CGRect{}, nullptr);
    EXPECT_EQ(textless->value(), nullptr);
    EXPECT_NE(textless->description()->utf8().find("value nil"), std::string::npos);
}

// The outline: four corner brackets 4 points wide in the line colour, arms a
// fifth of the side, nothing between them; not opaque, with a shadow.
TEST(RecognizedObjectView, DrawsFourCornerBracketsAsStored) {
    // Declared before any view is made and kept to the end of the test, so all the drawing below
    // happens under the same device settings.
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<UIView> backdrop = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {120, 120}});
    // An opaque mid grey, about 89 of 255, far from amber. Where the outline draws nothing this
    // grey shows through, which is what the negative checks below rely on.
    backdrop->setBackgroundColor(UIColor::colorWithWhite_alpha(0.35, 1));
    Ref<PAVORecognizedObjectView> outline = PAVORecognizedObjectView::alloc();
    outline->initWithFrame(CGRect{{10, 10}, {100, 100}});
    backdrop->addSubview(outline.get());

    EXPECT_FALSE(outline->isOpaque());
    EXPECT_FLOAT_EQ(outline->layer()->shadowOpacity(), 0.8f);
    EXPECT_EQ(outline->layer()->shadowOffset().width, 0);
    EXPECT_EQ(outline->layer()->shadowOffset().height, 0);
    // The default arm length as a share of the side: 100 points * 0.2 gives arms of 20 points, or
    // 40 pixels at scale 2.
    EXPECT_DOUBLE_EQ(outline->sizeMultiplier(), 0.2);

    CGImageRef image = pavo::test::renderView(backdrop.get(), 2);
    // The pixel checks below need a picture, so the test stops here without one.
    ASSERT_TRUE(image);
    using pavo::test::pixelNear;
    const pavo::test::RGBA8 amber{255, 204, 0, 255};
    // Scale 2: the view's (x, y) is pixel (20 + 2x, 20 + 2y); the stroke is
    // centred on the edge, so half of it (2 points) lies inside.
    EXPECT_TRUE(pixelNear(image, 20 + 2, 20 + 2, amber)) << "top-left corner";
    // Pixel 36 is 18 points along, just short of the 20-point end of the arm, and pixel 1 lies
    // within the inner half of the stroke.
    EXPECT_TRUE(pixelNear(image, 20 + 36, 20 + 1, amber)) << "top-left arm, 18 points along";
    EXPECT_TRUE(pixelNear(image, 20 + 198, 20 + 198, amber)) << "bottom-right corner";
    // Pixel 160 is 80 points down, where an arm of 20 points rising from the bottom at 100 ends,
    // so a shorter arm would fail here.
    EXPECT_TRUE(pixelNear(image, 20 + 1, 20 + 160, amber)) << "bottom-left arm, going up";
    // At 50 points the sample is well clear of both arms, which end at 20 and begin again at 80.
    // The wide tolerance makes this check stricter, since even a colour loosely like amber fails
    // it.
    EXPECT_FALSE(pixelNear(image, 20 + 100, 20 + 1, amber, 40)) << "nothing in the middle of the top edge";
    EXPECT_FALSE(pixelNear(image, 20 + 100, 20 + 100, amber, 40)) << "nor inside";
    // Compares the whole picture with a stored one, which covers what single samples do not, such
    // as the shadow.
    EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "recognized_object_outline", {4, 0.01}));

    // A new frame redraws at the new size; a new colour and arm length too.
    outline->setFrame(CGRect{{10, 10}, {50, 100}});
    // A green of 0.5 comes to 127.5 of 255, so the checks below expect 128 with a small tolerance.
    outline->setLineColor(UIColor::colorWithRed_green_blue_alpha(0, 0.5, 1, 1));
    // Half of the new 50-point width makes each top arm 25 points, or 50 pixels, so the two meet
    // in the middle.
    outline->setSizeMultiplier(0.5);
    // Nothing asks the view to redraw between the setters and this render, so each setter has to
    // make the old drawing stale by itself.
    CGImageRef redrawn = pavo::test::renderView(backdrop.get(), 2);
    // Pixel 98 is 49 points across, inside the right edge of the 50-point frame. At the old width
    // of 100 it would fall in the gap between the arms.
    EXPECT_TRUE(pixelNear(redrawn, 20 + 98, 20 + 2, {0, 128, 255, 255}, 4)) << "top-right corner at the new width";
    // Pixel 48 is 24 points along, inside the 25-point arm. With the old multiplier the arm would
    // stop at 50 * 0.2 = 10 points, or pixel 20, so this fails unless the new value is used.
    EXPECT_TRUE(pixelNear(redrawn, 20 + 48, 20 + 1, {0, 128, 255, 255}, 4)) << "arms now half the width";
}

} // namespace code_recognition_test
