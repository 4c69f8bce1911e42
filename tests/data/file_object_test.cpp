// The script file object: modes, sequential reads and writes, the results
// of failures, confinement, and writes that reach the file only whole.
#include "data/PAVOFile.h"
#include "file_fixture.h"

#include "platform/foundation/NSData.h"

namespace file_object_test {

namespace fs = std::filesystem;
using pavo_test::readFile;

// Each test works in one app's documents folder and opens files with that app's project passed in,
// so confinement is judged without a running app. Tests compare what the file object answers with
// the bytes on disk, before and after close.
class FileObjectTest : public pavo_test::FileFixture {
  protected:
    fs::path docs;
    void SetUp() override {
        FileFixture::SetUp();
        docs = folder(PAVODirectoryDocuments);
    }
    Ref<PAVOFile> open(const fs::path &path, NSInteger mode) {
        return PAVOFile::alloc()->initWithURLObject_mode(NSString::fromUTF8(path.string()), mode,
                                                         project.get());
    }
    // Looks only at the top level of the documents folder. A name starting with a dot counts as a
    // stray working file, so callers expect an empty list once the file is closed.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(docs))
            if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
        return out;
    }
};

// Mode 1 writes from offset 0 without truncating; the file changes only at close.
TEST_F(FileObjectTest, WriteModeOverwritesInPlaceAndPublishesAtClose) {
    write(docs / "ten.bin", "0123456789");
    Ref<PAVOFile> f = open(docs / "ten.bin", PAVOFileModeWrite);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->offset(), 0u);
    EXPECT_TRUE(f->writeString("abc"_ns));
    EXPECT_EQ(f->offset(), 3u);
    EXPECT_EQ(f->readData(), nullptr); // write-only
    // The write has succeeded and moved the offset, yet the disk still holds the old ten bytes
    // until close.
    EXPECT_EQ(readFile(docs / "ten.bin"), "0123456789");
    f->close();
    // Three bytes replace offsets 0 to 2, and the seven from offset 3 on survive.
    EXPECT_EQ(readFile(docs / "ten.bin"), "abc3456789");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(FileObjectTest, UpdateModeCreatesAndReadsBack) {
    Ref<PAVOFile> f = open(docs / "new.txt", PAVOFileModeUpdate);
    ASSERT_TRUE(f);
    EXPECT_TRUE(fs::exists(docs / "new.txt"));
    EXPECT_TRUE(f->writeString("abc"_ns));
    // The write left the offset at 3, so without this seek the read would start at the end and
    // give null.
    f->seekTo(0);
    EXPECT_EQ(f->readString()->utf8(), "abc");
    // At the end readData gives empty data while readString gives null, so callers must test the
    // two differently.
    EXPECT_EQ(f->readData()->length(), 0u); // at the end
    EXPECT_EQ(f->readString(), nullptr);
    EXPECT_EQ(f->readDataOfLength(0), nullptr);
    EXPECT_EQ(f->seekToEnd(), 3u);
    f->seekTo(1);
    // From offset 1 only two of the five bytes asked for remain; a short read returns those.
    EXPECT_EQ(f->readStringOfLength(5)->utf8(), "bc");
    f = nullptr; // going away closes
    EXPECT_EQ(readFile(docs / "new.txt"), "abc");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(FileObjectTest, ReadModeAndWhatFails) {
    // The explicit length keeps the embedded zero: 2 + 1 + 5 = 8 bytes. Without it the string
    // would stop at "hi".
    write(docs / "a.b.txt", std::string("hi\0there", 8));
    Ref<PAVOFile> f = open(docs / "a.b.txt", PAVOFileModeRead);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name()->utf8(), "a.b.txt");
    EXPECT_EQ(f->extension()->utf8(), "txt");
    EXPECT_EQ(f->path()->utf8(), (docs / "a.b.txt").string());
    EXPECT_EQ(f->error(), nullptr);
    EXPECT_FALSE(f->writeData(NSData::fromBytes("x")));
    EXPECT_EQ(f->readString()->utf8(), "hi"); // ends at the zero byte
    f->seekTo(0);
    // Data reads run past the zero byte, and asking for 100 gives the 8 there are.
    EXPECT_EQ(f->readDataOfLength(100)->length(), 8u);
    f->close();
    EXPECT_EQ(f->readData(), nullptr);
    EXPECT_EQ(f->offset(), 0u);
    EXPECT_EQ(f->seekToEnd(), 0u);
    // After close a write still answers true although nothing is stored, so the result proves
    // nothing; the size check below does.
    EXPECT_TRUE(f->writeString("ignored"_ns));
    EXPECT_EQ(readFile(docs / "a.b.txt").size(), 8u);

    // The last byte opens a multi-byte UTF-8 sequence that never completes, so the file opens but
    // yields no string.
    write(docs / "latin.txt", "caf\xE9");
    EXPECT_EQ(open(docs / "latin.txt", PAVOFileModeRead)->readString(), nullptr);
    EXPECT_EQ(open(docs / "missing.txt", PAVOFileModeRead), nullptr);
    // The file exists, so the mode alone causes the null; 0 to 2 are the modes accepted.
    EXPECT_EQ(open(docs / "a.b.txt", 3), nullptr);
    EXPECT_EQ(open(docs / "a.b.txt", -1), nullptr);
    EXPECT_EQ(open(docs, PAVOFileModeRead), nullptr); // a folder is no file
    // Write mode can create a file but not its missing parent folders.
    EXPECT_EQ(open(docs / "no" / "such" / "dir.txt", PAVOFileModeWrite), nullptr);
    EXPECT_EQ(PAVOFile::alloc()->initWithURLObject_mode(NSNumber::numberWithInt(1), 0, project.get()),
              nullptr);
}

// References outside the app's folders give no object, and nothing is made there.
TEST_F(FileObjectTest, RefusesFilesOutsideTheAppsFolders) {
    fs::path theirs = folder(PAVODirectoryDocuments, other.get());
    // The file must exist, so that the nulls below mean refusal and not absence.
    write(theirs / "secret.txt", "theirs");
    EXPECT_EQ(open(theirs / "secret.txt", PAVOFileModeRead), nullptr);
    EXPECT_EQ(open(theirs / "secret.txt", PAVOFileModeUpdate), nullptr);
    EXPECT_EQ(open(theirs / "new.txt", PAVOFileModeWrite), nullptr);
    // This path begins with the app's own folder, so comparing prefixes would pass it; only
    // resolving the ".." shows that it leaves.
    EXPECT_EQ(open(docs / ".." / "BBBB-2222" / "secret.txt", PAVOFileModeRead), nullptr);
    EXPECT_EQ(PAVOFile::alloc()->initWithURLObject_mode("file:///etc/passwd"_ns, 0, project.get()), nullptr);
    EXPECT_EQ(PAVOFile::alloc()->initWithURLObject_mode("../BBBB-2222/secret.txt"_ns, 0, project.get()),
              nullptr);
    // With no app running, the class operation reaches nothing at all.
    EXPECT_EQ(PAVOFile::open_mode(NSString::fromUTF8((docs / "x.txt").string()), PAVOFileModeWrite), nullptr);
    // A null result alone would not show that a refused write open created nothing.
    EXPECT_FALSE(fs::exists(theirs / "new.txt"));
    EXPECT_FALSE(fs::exists(docs / "x.txt"));
    // A relative name counts from the documents folder.
    Ref<PAVOFile> f =
        PAVOFile::alloc()->initWithURLObject_mode("rel.txt"_ns, PAVOFileModeWrite, project.get());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path()->utf8(), (docs / "rel.txt").string());
}

// The manager opens files with its own resolution.
TEST_F(FileObjectTest, TheManagerOpensRelativeToItsDirectory) {
    // The file is written to the caches only, so opening it by bare name proves the manager's
    // directory is the base.
    write(folder(PAVODirectoryCaches) / "c.txt", "cached");
    Ref<PAVOFileManager> m = PAVOFileManager::make(project.get(), 0xFFFFFFFF);
    m->setDirectory(PAVODirectoryCaches);
    Ref<PAVOFile> f = dynamic_cast<PAVOFile *>(m->open_mode("c.txt"_ns, PAVOFileModeRead).get());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->readString()->utf8(), "cached");
    EXPECT_EQ(m->open_mode("../../../BBBB-2222/x"_ns, PAVOFileModeWrite), nullptr);
}

} // namespace file_object_test
