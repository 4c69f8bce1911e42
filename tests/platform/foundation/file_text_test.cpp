// Whole-file reads refuse links and oversize files; atomic writes leave the
// old file in place when they fail and no temporary file behind.
#include "platform/foundation/FileText.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace file_text_test {

namespace fs = std::filesystem;
using pavo::foundation::readFileText;
using pavo::foundation::writeFileAtomically;

// Each case names a file, the text expected from it (null for a refusal) and the exact reason
// reported; a successful read leaves the reason empty.
TEST(FileText, ReadsPlainFilesUnderTheCapOnly) {
    fs::path dir = pavo_test::scratchDir("foundation", "files");
    std::ofstream(dir / "small") << "hello";
    // 3 << 20 is 3,145,728 bytes, above the cap of 2 << 20 (2,097,152) passed below.
    std::ofstream(dir / "big") << std::string(3 << 20, 'x');
    // The link leads to a file that is readable by itself, so the refusal must come from the link
    // and not from its target.
    fs::create_symlink(dir / "small", dir / "link");
    fs::create_directory(dir / "folder");
    struct Case {
        const char *name;
        const char *text;
        const char *why;
    } cases[] = {
        {"small", "hello", ""},
        {"big", nullptr, "larger than 2 MB"},
        {"link", nullptr, "not a plain file"},
        {"folder", nullptr, "not a plain file"},
        {"missing", nullptr, "cannot be read"},
    };
    for (const Case &c : cases) {
        std::string why;
        auto text = readFileText(dir / c.name, 2 << 20, &why);
        EXPECT_EQ(text.has_value(), c.text != nullptr) << c.name;
        if (c.text && text) EXPECT_EQ(*text, c.text);
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(FileText, AFailedWriteKeepsTheOldFile) {
    fs::path dir = pavo_test::scratchDir("foundation", "files");
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir / "store", "first", error, 0600)) << error;
    // The mask leaves the nine read, write and execute bits, which must equal the 0600 asked for.
    EXPECT_EQ(fs::status(dir / "store").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(writeFileAtomically(dir / "store", "second", error)) << error;
    EXPECT_EQ(pavo_test::readFile(dir / "store"), "second");

    // A folder where the file should be: the rename fails, the folder stays.
    fs::create_directories(dir / "taken" / "inside");
    EXPECT_FALSE(writeFileAtomically(dir / "taken", "third", error));
    // The message carries the last part of the path only.
    EXPECT_NE(error.find("cannot write taken"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    // The temporary file is the target name plus ".saving", and it must be gone after the failure
    // too.
    EXPECT_FALSE(fs::exists(dir / "taken.saving"));
}

} // namespace file_text_test
