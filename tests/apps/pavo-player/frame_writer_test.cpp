/*
 * Offers small drawn pictures to a frame writer and checks which of them become numbered PNG
 * files. The writer is opened first, then compares each offer with the frame before it and reports
 * whether it wrote one. One frame is decoded again to compare its pixels with the picture offered,
 * and the failure paths must return false with a message.
 */
#include "FrameWriter.h"

#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/ImageIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace frame_writer_test {

namespace fs = std::filesystem;

// A 4x3-point picture at scale 1: white with one red square at `red`.
CGImageRef picture(CGPoint red, CGSize size = {4, 3}) {
    // At scale 1 a point is a pixel, so the 1x1 red fill below changes exactly one pixel of the
    // white ground.
    CGContextRef c = pavo::graphics::createImageContext(size, true, 1);
    CGContextSetRGBFillColor(c, 1, 1, 1, 1);
    CGContextFillRect(c, {{0, 0}, size});
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, {red, {1, 1}});
    return CGBitmapContextCreateImage(c);
}

// Gives each test a folder named after it, so tests do not see each other's files. The folder is
// emptied beforehand but not created, and what a run wrote stays on disk afterwards.
class FrameWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(PAVO_BINARY_DIR) / "tests" / "frame-writer" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

TEST_F(FrameWriterTest, WritesAFrameOnlyWhenThePictureChanges) {
    pavo::player::FrameWriter writer((dir / "frames").string());
    std::string error;
    ASSERT_TRUE(writer.open(&error)) << error;
    EXPECT_TRUE(writer.offer(picture({0, 0}), &error));
    EXPECT_FALSE(writer.offer(picture({0, 0}), &error)) << "same pixels, no frame";
    EXPECT_TRUE(writer.offer(picture({1, 0}), &error)) << "one pixel moved";
    // 4x3 and 3x4 both hold 12 pixels, so a pixel count alone would not tell these two apart.
    EXPECT_TRUE(writer.offer(picture({1, 0}, {3, 4}), &error)) << "same square, new size";
    // Only the latest frame matters: a picture equal to an older one is written again.
    EXPECT_TRUE(writer.offer(picture({0, 0}), &error)) << "back to the first picture: still a change";
    EXPECT_FALSE(writer.offer(nullptr, &error));
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(writer.framesWritten(), 4);
    // From here files() lists the frames folder itself, and the exact match also rules out stray
    // files beside the four frames.
    dir /= "frames";
    EXPECT_EQ(files(), (std::vector<std::string>{"frame-00001.png", "frame-00002.png", "frame-00003.png",
                                                 "frame-00004.png"}));
    EXPECT_EQ(writer.lastPath(), (dir / "frame-00004.png").string());

    // The second frame holds the picture offered, red where the square moved.
    std::ifstream in(dir / "frame-00002.png", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto decoded = pavo::graphics::decodeImage(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.image);
    // Pixels are compared rather than file bytes, so the test does not depend on how the PNG was
    // compressed.
    EXPECT_EQ(pavo::player::pixelsOf(decoded.image), pavo::player::pixelsOf(picture({1, 0})));
}

TEST_F(FrameWriterTest, AFolderThatCannotBeMadeIsAnError) {
    fs::create_directories(dir);
    // A regular file stands where a folder is needed, so making anything beneath it fails whatever
    // the user's permissions.
    std::ofstream(dir / "file") << "x";
    pavo::player::FrameWriter writer((dir / "file" / "frames").string());
    std::string error;
    EXPECT_FALSE(writer.open(&error));
    EXPECT_NE(error.find("cannot make the frames folder"), std::string::npos);

    EXPECT_FALSE(pavo::player::writePNG(picture({0, 0}), (dir / "file" / "x.png").string(), &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
}

} // namespace frame_writer_test
