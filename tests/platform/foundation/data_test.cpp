/*
 * Checks byte buffers, their Base64 text, file reading and writing, UUID text and error
 * descriptions. Bytes are compared as strings with an explicit length where they contain a zero
 * byte. The file tests share a fixture that gives each of them an empty directory and deletes it
 * afterwards. Failures are expected in two forms: ranges outside the data throw, while malformed
 * text and file trouble give a null or false result, for files with an NSError as well.
 */
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUUID.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

struct Base64Case {
    std::string bytes, text;
};

TEST(DataTest, Base64RoundTripsTheRfc4648Vectors) {
    // For "f", the bits 01100110 split into 011001 and 10 padded to 100000, or 25 and 32: "Zg" and
    // two pads. The last case needs its length spelled out, since a string built from the bare
    // literal would end at the zero byte. It also yields both '/' and '+'.
    const Base64Case cases[] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"},
                                {std::string("\0\xff\xfe", 3), "AP/+"}};
    for (auto &c : cases) {
        Ref<NSData> d = NSData::fromBytes(c.bytes);
        EXPECT_EQ(d->base64EncodedStringWithOptions(0)->utf8(), c.text);
        Ref<NSData> back = NSData::dataWithBase64EncodedString(NSString::fromUTF8(c.text));
        // Holds for the empty text too: it must decode to empty data and not to null, which is
        // kept for malformed input.
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->view(), c.bytes);
    }
}

TEST(DataTest, Base64RefusesMalformedTextUnlessAskedToIgnore) {
    // In order: a character outside the alphabet, a lone character whose six bits can't fill a
    // byte, padding in the middle, too much padding, and a full group followed by a lone
    // character.
    for (const char *bad : {"Zm9v!", "Z", "Zm9=v", "Zg===", "Zm9vY"})
        EXPECT_FALSE(NSData::dataWithBase64EncodedString(NSString::fromUTF8(bad))) << bad;
    // With the space and the star skipped, "Zm9vYmFy" remains.
    Ref<NSData> lenient =
        NSData::dataWithBase64EncodedString("Zm9v *YmFy"_ns, NSDataBase64DecodingIgnoreUnknownCharacters);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->view(), "foobar");
}

TEST(DataTest, Base64LineBreaksAtTheChosenLength) {
    Ref<NSData> d = NSData::fromBytes(std::string(60, 'x'));
    std::string text = d->base64EncodedStringWithOptions(NSDataBase64Encoding64CharacterLineLength |
                                                         NSDataBase64EncodingEndLineWithLineFeed)
                           ->utf8();
    // 60 bytes make 20 groups of four characters, so 80. One break after the first 64 makes 81;
    // the 16 characters of the last line get none.
    ASSERT_EQ(text.size(), 80u + 1);
    EXPECT_EQ(text[64], '\n');
    // Decoding skips the line ends it wrote.
    EXPECT_EQ(NSData::dataWithBase64EncodedString(NSString::fromUTF8(text))->view(), std::string(60, 'x'));
}

TEST(DataTest, RangesOutsideTheDataRaiseAndChangeNothing) {
    Ref<NSMutableData> d = NSMutableData::dataWithBytes_length("abcdef", 6);
    EXPECT_EQ(d->subdataWithRange(NSMakeRange(2, 3))->view(), "cde");
    EXPECT_THROW(d->subdataWithRange(NSMakeRange(4, 3)), NSException);
    EXPECT_THROW(d->subdataWithRange(NSMakeRange(~0ul, 2)), NSException); // location + length wraps
    // 5 + 2 reaches past the six bytes. The check must come before any byte is written, as the
    // unchanged view below shows.
    EXPECT_THROW(d->replaceBytesInRange_withBytes_length(NSMakeRange(5, 2), "xy", 2), NSException);
    EXPECT_EQ(d->view(), "abcdef");
    // Three bytes take the place of "bc", so the tail "def" shifts by one and the length grows to
    // 7.
    d->replaceBytesInRange_withBytes_length(NSMakeRange(1, 2), "XYZ", 3);
    EXPECT_EQ(d->view(), "aXYZdef");
    // Source and target are the same buffer, which may move as it grows. The bytes appended must
    // be the seven held before the call.
    d->appendData(d);
    EXPECT_EQ(d->view(), "aXYZdefaXYZdef");
}

TEST(DataTest, DescriptionGroupsFourBytes) {
    // A space separates groups of four bytes, and the short last group has none after it.
    EXPECT_EQ(NSData::fromBytes("\x01\x02\x03\x04\xab")->description()->utf8(), "<01020304 ab>");
    EXPECT_EQ(NSData::data()->description()->utf8(), "<>");
}

TEST(DataTest, EqualityAndCopiesFollowTheBytes) {
    Ref<NSMutableData> m = NSMutableData::dataWithBytes_length("ab", 2);
    Ref<NSObject> frozen = m->copy();
    // Changes the original after the copy was taken; if the two shared bytes, the checks on frozen
    // below would fail.
    m->appendBytes_length("c", 1);
    EXPECT_TRUE(frozen->isEqual(NSData::fromBytes("ab")));
    EXPECT_EQ(frozen->hash(), NSData::fromBytes("ab")->hash());
    EXPECT_FALSE(frozen->isEqual(m));
    // Copying a mutable buffer must give an object that is not itself mutable.
    EXPECT_EQ(dynamic_cast<NSMutableData *>(frozen.get()), nullptr);
}

// Gives each test a directory of its own under the system's temporary one. The name holds the
// process id and the test name, so tests running at the same time don't meet.
class DataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("pavo-data-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left. A path that does not
        // exist is not an error here.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    Ref<NSString> path(const char *name) { return NSString::fromUTF8((dir / name).string()); }
    std::filesystem::path dir;
};

TEST_F(DataFileTest, WritesAndReadsBackBothWays) {
    Ref<NSData> d = NSData::fromBytes(std::string("bin\0ary", 7));
    // The second pass writes over the file of the first, so the atomic write is also tested on an
    // existing target.
    for (BOOL atomic : {NO, YES}) {
        ASSERT_TRUE(d->writeToFile_atomically(path("f.bin"), atomic));
        Ref<NSData> back = NSData::dataWithContentsOfFile(path("f.bin"));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqualToData(d));
    }
    // An atomic write leaves no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(DataFileTest, FailuresComeBackAsCocoaErrors) {
    Ref<NSError> error;
    EXPECT_FALSE(NSData::dataWithContentsOfFile_error(path("missing"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain()->utf8(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), NSFileNoSuchFileError);
    // The path names a directory, which exists but can't be read as a file.
    EXPECT_TRUE(NSData::dataWithContentsOfFile_error(NSString::fromUTF8(dir.string()), &error) == nullptr);

    Ref<NSData> d = NSData::fromBytes("new");
    ASSERT_TRUE(NSData::fromBytes("old")->writeToFile_atomically(path("keep"), YES));
    // The file exists, so this option must refuse, and "old" must still be there at the end of the
    // test.
    EXPECT_FALSE(d->writeToFile_options_error(path("keep"), NSDataWritingWithoutOverwriting, &error));
    EXPECT_EQ(error->code(), NSFileWriteFileExistsError);
    // The parent directories are missing, and the write must fail instead of creating them.
    EXPECT_FALSE(d->writeToFile_options_error(path("no/such/dir/f"), NSDataWritingAtomic, &error));
    EXPECT_EQ(NSData::dataWithContentsOfFile(path("keep"))->view(), "old");
}

TEST(UUIDTest, RandomUUIDsAreVersion4AndParseBack) {
    Ref<NSUUID> a = NSUUID::UUID(), b = NSUUID::UUID();
    EXPECT_FALSE(a->isEqual(b));
    std::string text = a->UUIDString()->utf8();
    ASSERT_EQ(text.size(), 36u);
    // Hyphens stand at 8, 13, 18 and 23, so index 14 opens the third group and holds the version.
    // Index 19 opens the fourth, whose top two bits are 10, hence 8, 9, A or B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    Ref<NSUUID> parsed = NSUUID::alloc()->initWithUUIDString(NSString::fromUTF8(text));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->isEqual(a));
    // Lower case is accepted on input, but the text always comes out in upper case.
    EXPECT_EQ(
        NSUUID::alloc()->initWithUUIDString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_ns)->UUIDString()->utf8(),
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Empty, without hyphens, with a G that is no hex digit, and with an underscore where a hyphen
    // belongs.
    for (const char *bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"})
        EXPECT_FALSE(NSUUID::alloc()->initWithUUIDString(NSString::fromUTF8(bad))) << bad;
}

TEST(ErrorTest, DescriptionComesFromTheDetailsOrTheGenericSentence) {
    // Without details the sentence is built from domain and code. The three escaped bytes in the
    // expected text are a curly apostrophe in UTF-8.
    Ref<NSError> plain = NSError::errorWithDomain_code_userInfo("Thing"_ns, 7, nullptr);
    EXPECT_EQ(plain->localizedDescription()->utf8(),
              "The operation couldn\xE2\x80\x99t be completed. (Thing error 7.)");
    Ref<NSError> told = NSError::make("FileDataSet"_ns, 2, "no file");
    EXPECT_EQ(told->localizedDescription()->utf8(), "no file");
    EXPECT_EQ(told->description()->utf8(), "Error Domain=FileDataSet Code=2 \"no file\"");
    EXPECT_TRUE(told->isEqual(NSError::make("FileDataSet"_ns, 2, "no file")));
}

} // namespace
