/*
 * Exercises the gradient model without drawing it: editing colour stops, archiving, copying,
 * equality, the cached platform gradient, the description and the lookup from a value. Most tests
 * build a gradient through its setters and compare the stops in stored order. Those setters clamp
 * or refuse values out of range, so to see how such values are read the tests have a Python tool
 * write the archive and decode the result. That path needs a working Python and build directories
 * that can be written to.
 */
#include "views/PAVOGradient.h"

#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

Ref<PAVOGradient> newGradient() {
    return pavo::objc::cast<PAVOGradient>(PAVOGradient::alloc()->init());
}

// Returns the locations in stored order and does not sort them, since the order is what many tests
// check.
std::vector<double> locationsOf(const PAVOGradient *g) {
    std::vector<double> out;
    Ref<NSArray> locations = g->locations();
    for (const Ref<NSObject> &n : *locations)
        out.push_back(static_cast<NSNumber *>(n.get())->doubleValue());
    return out;
}

// The digits are red, green, blue, alpha: 0xFF0000FF is opaque red and 0x0000FF80 is blue at about
// half alpha.
Ref<UIColor> rgba(uint32_t hex) {
    return UIColor_PAVOKit::colorWithRGBAHex(hex);
}

// The reader accepts only classes named in its list. A failed read or an object of another class
// gives a null Ref, and the error is dropped, so callers check the result before using it.
Ref<PAVOGradient> unarchive(NSData *data) {
    Ref<NSError> error;
    Ref<NSObject> o = NSKeyedUnarchiver::unarchivedObject(data, {"PAVOGradient"}, &error);
    return Ref<PAVOGradient>(dynamic_cast<PAVOGradient *>(o.get()));
}

// A gradient archive written by the fixture tool's archiver, which stores what
// it is given (no clamping, no sorting).
Ref<NSData> toolArchive(const std::string &gradientJSON) {
    namespace fs = std::filesystem;
    // The running test's name becomes the directory, so tests running side by side do not
    // overwrite each other's script and archive.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(PAVO_BINARY_DIR) / "tests" / "views" / info->name();
    fs::create_directories(dir);
    fs::path script = dir / "archive.py", out = dir / "gradient.archive";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(script) << "import sys, json\n"
                             "sys.path.insert(0, '" PAVO_SOURCE_DIR "/tools/make-project')\n"
                             "import keyed_archive\n"
                             "value = {'$gradient': json.loads(sys.argv[1])}\n"
                             "open(sys.argv[2], 'wb').write(keyed_archive.archive(value))\n";
    // The JSON is passed inside single quotes on a shell command line, so it must not contain a
    // single quote itself. Double quotes and line breaks pass through.
    std::string cmd = PAVO_PYTHON " '" + script.string() + "' '" + gradientJSON + "' '" + out.string() + "'";
    // ASSERT_EQ cannot be used in a function that returns a value, so a failure is recorded here
    // and the function carries on.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // An archive may contain zero bytes, so the length comes from the string's size and not from a
    // terminator.
    std::string bytes = s.str();
    return NSData::dataWithBytes_length(bytes.data(), bytes.size());
}

TEST(Gradient, NewGradientIsLinearWithoutStops) {
    Ref<PAVOGradient> g = newGradient();
    EXPECT_EQ(g->gradientType(), 0);
    EXPECT_EQ(g->colorsAndLocations()->count(), 0u);
    EXPECT_EQ(g->minPosition().x, 0);
    EXPECT_EQ(g->maxPosition().y, 0);
    EXPECT_EQ(CGColorSpaceGetModel(g->colorSpace()), kCGColorSpaceModelRGB);
    // A missing platform gradient is a normal result, so code that draws has to expect null.
    EXPECT_EQ(g->CGGradient(), nullptr); // no stops: nothing to draw
}

TEST(Gradient, AddingStopsKeepsThemSortedAndAnswersTheirIndex) {
    // answers[i] is the index returned for add[i], as it was at that moment; later insertions can
    // shift the stop. In the first case 0.5 goes in at 0, then 0.0 also at 0, which pushes 0.5 to
    // 1, and 1.0 lands at 2.
    struct Case {
        std::vector<double> add;
        std::vector<NSInteger> answers;
        std::vector<double> order;
    };
    const Case cases[] = {
        {{0.5, 0.0, 1.0}, {0, 0, 2}, {0.0, 0.5, 1.0}},
        {{0.5, 0.5}, {0, 0}, {0.5, 0.5}},                     // a tie goes before the stop already there
        {{0.2, 1.5, -0.1}, {0, INT32_MIN, INT32_MIN}, {0.2}}, // out of [0, 1]: nothing added
    };
    for (const Case &c : cases) {
        Ref<PAVOGradient> g = newGradient();
        // INT32_MIN is the answer for a refused stop, so it can never be mistaken for an index.
        for (size_t i = 0; i < c.add.size(); ++i)
            EXPECT_EQ(g->addColorStopWithColor_atLocation(rgba(0xFF0000FF).get(), c.add[i]), c.answers[i]);
        EXPECT_EQ(locationsOf(g.get()), c.order);
    }
}

TEST(Gradient, TieInsertsTheNewStopFirst) {
    Ref<PAVOGradient> g = newGradient();
    g->addColorStopWithColor_atLocation(rgba(0xFF0000FF).get(), 0.5);
    g->addColorStopWithColor_atLocation(rgba(0x0000FFFF).get(), 0.5);
    EXPECT_TRUE(g->colors()->objectAtIndex(0)->isEqual(rgba(0x0000FFFF).get()));
    // A nil colour is stored as the clear colour.
    g->addColorStopWithColor_atLocation(nullptr, 1.0);
    // Index 2, because the two stops at 0.5 sort before the one at 1.0.
    EXPECT_TRUE(g->colors()->objectAtIndex(2)->isEqual(UIColor::clearColor().get()));
}

TEST(Gradient, MovingAStopResortsAndAnswersItsNewIndex) {
    Ref<PAVOGradient> g = newGradient();
    for (double l : {0.0, 0.5, 1.0})
        g->addColorStopWithColor_atLocation(rgba(0x00FF00FF).get(), l);
    // Gives the last stop a colour of its own, so that it can be recognised after the move.
    g->updateColorStopAtIndex_withColor(2, rgba(0x123456FF).get());
    // Moving 1.0 to 0.25 puts the stop between 0.0 and 0.5, so index 2 becomes 1. An index held
    // from before the call may now point at another stop, which is why the new one is returned.
    EXPECT_EQ(g->updateColorStopAtIndex_withLocation(2, 0.25), 1);
    EXPECT_EQ(locationsOf(g.get()), (std::vector<double>{0.0, 0.25, 0.5}));
    EXPECT_TRUE(g->colors()->objectAtIndex(1)->isEqual(rgba(0x123456FF).get()));

    // With three stops, 3 is the first index past the end. A bad index gets the same INT32_MIN as
    // a refused location.
    EXPECT_EQ(g->updateColorStopAtIndex_withLocation(3, 0.1), INT32_MIN);
    EXPECT_EQ(g->updateColorStopAtIndex_withLocation(-1, 0.1), INT32_MIN);
    // These calls return no answer; with an index out of range or a nil colour they leave the list
    // of locations as it was.
    g->updateColorStopAtIndex_withColor(5, rgba(0xFFFFFFFF).get());
    g->updateColorStopAtIndex_withColor(0, nullptr);
    g->removeColorStopAtIndex(7);
    g->removeColorStopAtIndex(-1);
    EXPECT_EQ(locationsOf(g.get()), (std::vector<double>{0.0, 0.25, 0.5}));
    g->removeColorStopAtIndex(0);
    EXPECT_EQ(locationsOf(g.get()), (std::vector<double>{0.25, 0.5}));
}

TEST(Gradient, CenterIsClampedBySetterOnly) {
    Ref<PAVOGradient> g = newGradient();
    // Each coordinate is held to [-1, 1] separately: 2 becomes 1 and -3 becomes -1.
    g->setCenter({2, -3});
    EXPECT_EQ(g->center().x, 1);
    EXPECT_EQ(g->center().y, -1);

    // Decoding does not go through the clamping setter, so a center from an archive can lie
    // outside [-1, 1].
    Ref<PAVOGradient> read = unarchive(toolArchive(R"({"center": [2, -3]})").get());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->center().x, 2);
    EXPECT_EQ(read->center().y, -3);
}

TEST(Gradient, ArchiveRoundTripKeepsStopsKindAndPoints) {
    Ref<PAVOGradient> g = newGradient();
    g->addColorStopWithColor_atLocation(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 0.5).get(), 0.0);
    g->addColorStopWithColor_atLocation(rgba(0x0000FFFF).get(), 0.75);
    g->setGradientType(1);
    g->setCenter({0.25, -0.5});
    g->setMinPosition({0.5, 0.5});
    g->setMaxPosition({1, 0.5});
    // The points and locations used here are exact in binary, so plain equality is enough after
    // the round trip.
    Ref<NSData> data = NSKeyedArchiver::archivedDataWithRootObject(g.get());
    ASSERT_TRUE(data);
    Ref<PAVOGradient> back = unarchive(data.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->gradientType(), 1);
    EXPECT_EQ(back->center().x, 0.25);
    EXPECT_EQ(back->center().y, -0.5);
    EXPECT_EQ(back->minPosition().x, 0.5);
    EXPECT_EQ(back->maxPosition().x, 1);
    EXPECT_EQ(locationsOf(back.get()), (std::vector<double>{0.0, 0.75}));
    // Alpha 0.5 travels as the byte 0x80.
    double alpha = UIColor_PAVOKit::alpha(static_cast<UIColor *>(back->colors()->objectAtIndex(0)));
    // 0.5 * 255 is 127.5, stored as 128, and 128 / 255 is about 0.502. The expected value is
    // divided in single precision and then widened, because the same division in double would
    // differ in the last digits.
    EXPECT_DOUBLE_EQ(alpha, double(float(128) / 255.0f));
    EXPECT_FALSE(back->isEqual(g.get())); // the alpha is no longer exactly 0.5
    // The archived form is an array of dictionaries in which the colour is a hex string, RRGGBBAA.
    Ref<NSArray> archived = back->serializableColorsAndLocations();
    auto *first = static_cast<NSDictionary *>(archived->objectAtIndex(0));
    EXPECT_TRUE(first->objectForKey("COLOR_KEY"_ns.get())->isEqual("FF000080"_ns.get()));

    // An archive reader that does not allow the class refuses it.
    Ref<NSError> error;
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObject(data.get(), {}, &error));
}

TEST(Gradient, ArchiveKeepsTheArchivedOrderAndCopyDropsStopsOutOfRange) {
    Ref<PAVOGradient> read =
        unarchive(toolArchive(R"({"stops": [["00FF00", 1.2], ["FF0000", 0.0], ["0000FF", 0.5]], "type": 1,
                        "min": [0.1, 0.2], "max": [0.3, 0.4]})")
                      .get());
    ASSERT_TRUE(read);
    // Decoding keeps the stops as written: neither the 1.2 nor the unsorted order is corrected.
    EXPECT_EQ(locationsOf(read.get()), (std::vector<double>{1.2, 0.0, 0.5}));
    Ref<PAVOGradient> copy = pavo::objc::cast<PAVOGradient>(read->copy());
    // A copy is sorted and loses the stop at 1.2, so the copy of a decoded gradient need not equal
    // its source.
    EXPECT_EQ(locationsOf(copy.get()), (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(copy->gradientType(), 1);
    EXPECT_EQ(copy->minPosition().y, 0.2);
    EXPECT_EQ(copy->maxPosition().x, 0.3);
}

TEST(Gradient, EqualityNeedsTheSameStopsInTheSameOrder) {
    auto make = [](std::vector<std::pair<uint32_t, double>> stops) {
        Ref<PAVOGradient> g = newGradient();
        for (auto [c, l] : stops)
            g->addColorStopWithColor_atLocation(rgba(c).get(), l);
        return g;
    };
    Ref<PAVOGradient> a = make({{0xFF0000FF, 0.0}, {0x00FF00FF, 1.0}});
    Ref<PAVOGradient> b = make({{0x00FF00FF, 1.0}, {0xFF0000FF, 0.0}}); // sorted into the same order
    // Same locations as `a` with the colours swapped, so it differs in colour only.
    Ref<PAVOGradient> c = make({{0x00FF00FF, 0.0}, {0xFF0000FF, 1.0}});
    EXPECT_TRUE(a->isEqual(b.get()));
    // Equal gradients must have equal hashes, or hashed collections would fail to find them.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(c.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_FALSE(a->isEqual(rgba(0xFF0000FF).get()));
    // The stops still match; the end point alone makes the two unequal.
    b->setMaxPosition({1, 0});
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_TRUE(a->isEqual(a->copy().get()));
}

TEST(Gradient, PlatformGradientIsBuiltOnceUntilTheStopsChange) {
    Ref<PAVOGradient> g = newGradient();
    g->addColorStopWithColor_atLocation(rgba(0xFF0000FF).get(), 0.0);
    g->addColorStopWithColor_atLocation(rgba(0x0000FF80).get(), 1.0);
    CGGradientRef first = g->CGGradient();
    ASSERT_TRUE(first);
    // Compares identity, not content: the second call has to return the object built by the first.
    EXPECT_EQ(g->CGGradient(), first);
    // Kind and points are not part of the platform gradient, which carries only the stops, so
    // changing them keeps the cached object.
    g->setGradientType(1); // not a stop edit
    g->setMaxPosition({1, 1});
    EXPECT_EQ(g->CGGradient(), first);
    ASSERT_EQ(first->stops().size(), 2u);
    EXPECT_DOUBLE_EQ(first->stops()[1].location, 1.0);
    EXPECT_DOUBLE_EQ(first->stops()[1].color.b, 1.0);
    EXPECT_NEAR(first->stops()[1].color.a, 128 / 255.0, 1e-6);

    // A stop edit drops the cached object, and the next call builds a new one with the new colour.
    g->updateColorStopAtIndex_withColor(0, rgba(0x00FF00FF).get());
    CGGradientRef second = g->CGGradient();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_DOUBLE_EQ(second->stops()[0].color.g, 1.0);
    // Other layers read the same gradient by selector.
    auto *borrowed = pavo::objc::send<const ::CGGradient *>(g.get(), "CGGradient");
    // The selector route returns a plain pointer to the same cached object, not a second build.
    EXPECT_EQ(borrowed, second.get());
    EXPECT_EQ(pavo::objc::send<NSInteger>(g.get(), "gradientType"), 1);
}

TEST(Gradient, DescriptionNamesKindAndPositions) {
    Ref<PAVOGradient> g = newGradient();
    g->setMinPosition({0.5, 0.5});
    g->setMaxPosition({1, 0.5});
    std::string text = g->description()->utf8();
    // rfind with position 0 matches only at the start, so this is a prefix test; the printed
    // colour array after it is not compared.
    EXPECT_EQ(
        text.rfind("Linear gradient, min Position: {0.5, 0.5}, max Position: {1, 0.5}, colors array: ", 0),
        0u)
        << text;
    // The description calls 7 radial as well, although it is neither 0 (linear) nor 1 (radial).
    g->setGradientType(7);
    EXPECT_EQ(g->description()->utf8().rfind("Radial gradient", 0), 0u);
}

TEST(Gradient, ValueLookupWithoutProjectRaises) {
    Ref<PAVOGradient> g = newGradient();
    // A value that is already a gradient comes back as the same object, with no runtime needed; a
    // string gives null without raising.
    EXPECT_EQ(PAVOGradient::gradientWithValue_runtime(g.get(), nullptr), g);
    EXPECT_FALSE(PAVOGradient::gradientWithValue_runtime("gradient"_ns.get(), nullptr));
    // With no shared application and a null runtime there is no project to search, so the number,
    // taken as a favourite's ID, makes the lookup raise.
    UIApplication::setSharedApplication(nullptr);
    try {
        PAVOGradient::gradientWithValue_runtime(NSNumber::numberWithUnsignedInt(40).get(), nullptr);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below sees only the lookup's exception.
        FAIL() << "no exception";
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_EQ(e.reason(),
                  "Cannot get favourite gradient with ID [40]. No project associated with runtime ((null))");
    }
}

} // namespace
