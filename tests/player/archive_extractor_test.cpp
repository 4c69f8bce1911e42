#include "player/PVArchiveExtractor.h"

#include "player_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace archive_extractor_test {

using namespace player_test;
using pavo::player::ArchiveLimits;
using pavo::player::extractArchive;

// Bytes that do not compress, so a deflated entry spans many unpack calls.
std::string noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char &c : out)
        c = char(random());
    return out;
}

struct Outcome {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> tree;
};

// One archive unpacked both ways: from the bytes in memory and from a file,
// each into "out" of a folder of its own (whose whole tree is kept).
std::pair<Outcome, Outcome> unpackBothWays(const std::string &archive, const ArchiveLimits &limits = {}) {
    Outcome memory, file;
    const fs::path fromMemory = scratchDir("from-memory") / "out";
    memory.ok = extractArchive(reinterpret_cast<const uint8_t *>(archive.data()), archive.size(),
                               fromMemory.string(), limits, &memory.error);
    memory.tree = snapshot(fromMemory.parent_path());
    const fs::path dir = scratchDir("from-file");
    std::ofstream(dir / "a.zip", std::ios::binary) << archive;
    file.ok = extractArchive((dir / "a.zip").string(), (dir / "out").string(), limits, &file.error);
    file.tree = snapshot(dir);
    file.tree.erase("a.zip");
    return {memory, file};
}

// Large entries, stored and deflated, and nested folders come out whole, and
// the two readers agree byte for byte.
TEST(ArchiveExtractor, UnpacksLargeStoredAndDeflatedEntriesTheSameFromMemoryAndFromAFile) {
    const std::string big = noise(3 * 1024 * 1024 + 17, 1);
    const std::string text(2 * 1024 * 1024, 'a');
    const std::string archive = zipArchive({{"p.pavoproject/", "", S_IFDIR | 0755},
                                            {"p.pavoproject/assets/noise.bin", big},
                                            {"p.pavoproject/assets/stored.bin", big.substr(0, 700000), 0, 0},
                                            {"p.pavoproject/text.txt", text},
                                            {"p.pavoproject/empty", ""}});
    auto [memory, file] = unpackBothWays(archive);
    ASSERT_TRUE(memory.ok) << memory.error;
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(memory.tree.at("out/p.pavoproject/assets/noise.bin"), big);
    EXPECT_EQ(memory.tree.at("out/p.pavoproject/assets/stored.bin"), big.substr(0, 700000));
    EXPECT_EQ(memory.tree.at("out/p.pavoproject/text.txt"), text);
    EXPECT_EQ(memory.tree.at("out/p.pavoproject/empty"), "");
    EXPECT_EQ(memory.tree, file.tree);
}

// Damage and hostile entries are refused the same way by both readers; a
// damaged entry is caught by its checksum as it comes out.
TEST(ArchiveExtractor, RefusesDamageAndHostileEntriesFromMemoryAndFromAFile) {
    const std::string stored = noise(900000, 2);
    std::string flipped = zipArchive({{"p.pavoproject/data", stored, 0, 0}});
    const size_t at = flipped.find(stored.substr(1000, 64));
    ASSERT_NE(at, std::string::npos);
    flipped[at + 10] = char(flipped[at + 10] ^ 0x40);
    const std::string whole = zipArchive({{"p.pavoproject/data", noise(200000, 3)}});

    struct Case {
        const char *what;
        std::string archive;
        const char *reason; // part of the error
    } cases[] = {
        {"checksum", flipped, "damaged"},
        {"cut short", whole.substr(0, whole.size() - 30), ""},
        {"cut in the data", whole.substr(0, whole.size() / 2), ""},
        {"empty", "", "not a zip"},
        {"parent folder", zipArchive({{"p/../../evil", "x"}}), "outside"},
        {"absolute", zipArchive({{"/tmp/evil", "x"}}), "outside"},
        {"link", zipArchive({{"p/app", "/etc/passwd", S_IFLNK | 0777}}), "link"},
    };
    for (const Case &c : cases) {
        auto [memory, file] = unpackBothWays(c.archive);
        EXPECT_FALSE(memory.ok) << c.what;
        EXPECT_FALSE(file.ok) << c.what;
        EXPECT_NE(memory.error.find(c.reason), std::string::npos) << c.what << ": " << memory.error;
        EXPECT_EQ(memory.error, file.error) << c.what;
        for (const auto &[path, content] : memory.tree)
            EXPECT_EQ(path.rfind("out", 0), 0u) << c.what << ": " << path << " escaped";
    }

    ArchiveLimits small;
    small.maxTotalBytes = 100000;
    auto [memory, file] = unpackBothWays(whole, small);
    EXPECT_FALSE(memory.ok);
    EXPECT_NE(memory.error.find("more than 100000 bytes"), std::string::npos) << memory.error;
    EXPECT_EQ(memory.error, file.error);
}

// An archive that declares more than the limit (one entry, or several that
// add up) is refused before it writes a byte; a few kilobytes of zip never
// become megabytes on disk.
TEST(ArchiveExtractor, ABombIsRefusedBeforeAnythingIsWritten) {
    ArchiveLimits limits;
    limits.maxTotalBytes = 1 << 20;
    const std::string zeros(8 << 20, '\0');
    const std::string half(600 << 10, '\0');
    struct Case {
        const char *what;
        std::string archive;
    } cases[] = {
        {"one entry", zipArchive({{"p.pavoproject/app", "db"}, {"p.pavoproject/bomb", zeros}})},
        {"entries that add up", zipArchive({{"p.pavoproject/a", half}, {"p.pavoproject/b", half}})},
    };
    for (const Case &c : cases) {
        EXPECT_LT(c.archive.size(), size_t(64) << 10) << c.what;
        auto [memory, file] = unpackBothWays(c.archive, limits);
        EXPECT_FALSE(memory.ok) << c.what;
        EXPECT_FALSE(file.ok) << c.what;
        EXPECT_NE(memory.error.find("more than 1048576 bytes"), std::string::npos)
            << c.what << ": " << memory.error;
        EXPECT_EQ(memory.error, file.error) << c.what;
        EXPECT_EQ(memory.tree, (std::map<std::string, std::string>{{"out", "/"}})) << c.what;
        EXPECT_EQ(file.tree, (std::map<std::string, std::string>{{"out", "/"}})) << c.what;
    }
}

} // namespace archive_extractor_test
