// Fixture packages for the project model tests, written by tools/make-project
// from a JSON description, each in a fresh folder under the build tree.
#pragma once

#include "platform/foundation/NSData.h"
#include "project/MKProject.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace project_test {

namespace fs = std::filesystem;

// Builds project packages on disk from JSON and opens them for the tests. The two package makers
// write a description into a scratch folder, run the Python tool through the shell and read back
// the ID file it wrote, so that tests can name objects by ref. The opened project's strings and
// arrays are then turned into standard types that gtest can compare and print. A failed tool run
// is recorded as a failure but does not stop the caller, which still has to check that the project
// opened.
inline fs::path scratchDir(const std::string &name) {
    return pavo_test::scratchDir("project", name);
}
using pavo_test::readFile;

// The result is fit only for a comparison with 0, as the form of other values depends on the
// platform. Callers quote paths themselves.
inline int run(const std::string &command) {
    return std::system(command.c_str());
}

struct Package {
    fs::path path;
    std::map<std::string, MKObjectID> ids;
    // An unknown ref records a failure and gives kMKNoObject, so the test goes on with an ID that
    // names nothing.
    MKObjectID id(const std::string &ref) const {
        auto it = ids.find(ref);
        EXPECT_NE(it, ids.end()) << "no object " << ref;
        return it == ids.end() ? kMKNoObject : it->second;
    }
};

// Writes the description next to the package and builds it.
inline Package makePackage(const std::string &description, const std::string &name = "test") {
    fs::path dir = scratchDir(name);
    fs::path desc = dir / "desc.json";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the tool reads it.
    std::ofstream(desc) << description;
    Package p;
    p.path = dir / (name + ".pavoproject");
    fs::path ids = dir / "ids.json";
    std::string cmd = PAVO_PYTHON " '" PAVO_SOURCE_DIR "/tools/make-project/make-project' '" + desc.string() +
                      "' -o '" + p.path.string() + "' --force --ids '" + ids.string() + "'";
    EXPECT_EQ(run(cmd), 0) << cmd;
    std::string text = readFile(ids);
    // Enough for a flat object of refs and whole numbers: "red": 42 gives the ref red and the ID
    // 42.
    std::regex entry("\"([^\"]+)\"\\s*:\\s*([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
        p.ids[(*it)[1]] = MKObjectID(std::stoul((*it)[2]));
    return p;
}

// The shared sample package, copied into this test's folder.
inline Package samplePackage() {
    std::string desc = readFile(PAVO_SOURCE_DIR "/tests/fixtures/sample-project/sample.json");
    fs::path dir = scratchDir("sample-src");
    // copy_file without options throws if the target exists, so the scratch folder must not still
    // hold these files.
    for (const char *f : {"program.json", "notes.txt"})
        fs::copy_file(fs::path(PAVO_SOURCE_DIR "/tests/fixtures/sample-project") / f, dir / f);
    fs::path descPath = dir / "sample.json";
    std::ofstream(descPath) << desc;
    Package p;
    p.path = dir / "Sample.pavoproject";
    fs::path ids = dir / "ids.json";
    std::string cmd = PAVO_PYTHON " '" PAVO_SOURCE_DIR "/tools/make-project/make-project' '" + descPath.string() +
                      "' -o '" + p.path.string() + "' --force --ids '" + ids.string() + "'";
    EXPECT_EQ(run(cmd), 0) << cmd;
    std::string text = readFile(ids);
    // Reads the ID file just as makePackage does; a change of its format concerns both.
    std::regex entry("\"([^\"]+)\"\\s*:\\s*([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
        p.ids[(*it)[1]] = MKObjectID(std::stoul((*it)[2]));
    return p;
}

inline Ref<MKProject> open(const fs::path &path) {
    return MKProject::alloc()->initWithPath(NSString::fromUTF8(path.string()));
}

inline std::string text(NSObject *value) {
    auto *s = dynamic_cast<NSString *>(value);
    return s ? s->utf8() : std::string("<not a string>");
}

// The text of each element, in order.
inline std::vector<std::string> texts(NSArray *list) {
    std::vector<std::string> out;
    if (list)
        for (const Ref<NSObject> &o : *list)
            out.push_back(text(o.get()));
    return out;
}

inline std::vector<MKObjectID> ids(NSArray *list) {
    // A null list gives an empty vector, so the result can't tell the two apart. The cast is
    // unchecked: each element must be an NSNumber.
    std::vector<MKObjectID> out;
    if (!list) return out;
    for (const Ref<NSObject> &item : *list)
        out.push_back(static_cast<NSNumber *>(item.get())->unsignedIntValue());
    return out;
}

// Python's sqlite3 as an independent reader: the first column of the first row.
inline std::string pythonQuery(const fs::path &db, const std::string &sql) {
    // For a database directly inside the package, two levels up is the folder around the package,
    // so the script and its output stay out of it.
    fs::path script = db.parent_path().parent_path() / "query.py";
    std::ofstream(script) << "import sqlite3, sys\n"
                             "c = sqlite3.connect(sys.argv[1])\n"
                             "r = c.execute(sys.argv[2]).fetchone()\n"
                             "print('' if r is None else r[0], end='')\n";
    fs::path out = db.parent_path().parent_path() / "query.out";
    // The SQL stands in double quotes for the shell. It may use single quotes for its own strings,
    // but no double quotes, dollar signs or backticks.
    std::string cmd =
        PAVO_PYTHON " '" + script.string() + "' '" + db.string() + "' \"" + sql + "\" > '" + out.string() + "'";
    EXPECT_EQ(run(cmd), 0) << cmd;
    // No row and a row with empty text both give an empty string, while an SQL NULL prints as
    // None.
    return readFile(out);
}

} // namespace project_test
