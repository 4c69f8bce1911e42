// Carries files between our file classes and Python's modules for the peer
// test. Every file lies in the documents folder of the app whose package is
// named first (its data folder two levels up).
//
//   file_probe PACKAGE read json|xml|plist|csv FILE [OPTIONS-JSON]
//       reads FILE with the file data set and prints what it holds as JSON:
//       {"value": tree} or {"names": [...], "rows": [[...]], "encoding": n}
//   file_probe PACKAGE copy SOURCE DEST
//       reads SOURCE with the file object and writes DEST with another, in
//       pieces of 1000 bytes (mode 1), then closes it
#include "data/PAVOFile.h"
#include "data/PAVOFileDataSet.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "project/MKProject.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Messages go to stderr, so stdout carries nothing but the JSON. The returned 1 is passed straight
// up through read or copy and becomes the exit status of main.
int fail(const std::string &message) {
    std::fprintf(stderr, "file_probe: %s\n", message.c_str());
    return 1;
}

// Gives null when no options were passed. The dynamic_cast at each call in read keeps null as null
// and also turns a value of the wrong type into null, so in both cases the setter is skipped and
// the data set keeps its default.
NSObject *option(NSDictionary *options, const char *key) {
    return options ? options->objectForKey(NSString::fromUTF8(key).get()) : nullptr;
}

int read(MKProject *project, const std::string &kind, const std::string &path, const char *optionsText) {
    Ref<PAVOFileDataSet> set = PAVOFileDataSet::make(project, 0xFFFFFFFF);
    // 3 is what remains after the three comparisons, and it also picks the table form of the
    // output further down.
    NSInteger type = kind == "json" ? 0 : kind == "xml" ? 1 : kind == "plist" ? 2 : 3;
    set->setType(type);
    set->setFilePath(NSString::fromUTF8(path));
    Ref<NSDictionary> options;
    if (optionsText)
        options = dynamic_cast<NSDictionary *>(
            NSJSONSerialization::JSONObjectWithData_options(NSData::fromBytes(optionsText), 0).get());
    // Options are applied before run, so that the read sees them. A separator given as a number,
    // say, fails the cast and is ignored.
    if (auto *s = dynamic_cast<NSString *>(option(options.get(), "separator"))) set->setSeparator(s);
    if (auto *n = dynamic_cast<NSNumber *>(option(options.get(), "hasHeader")))
        set->setHasHeader(n->boolValue());
    if (auto *n = dynamic_cast<NSNumber *>(option(options.get(), "sanitizesFields")))
        set->setSanitizesFields(n->boolValue());
    if (auto *n = dynamic_cast<NSNumber *>(option(options.get(), "encoding")))
        set->setEncoding(n->unsignedLongLongValue());
    set->run();
    // Nothing else drives the main loop in this process, so it is turned here until the data set
    // stops running; the second call lets work still queued finish before the error and results
    // are looked at.
    pavo::dispatch::RunLoop::main().runUntil([&] { return !set->isRunning(); });
    pavo::dispatch::RunLoop::main().runUntilIdle();
    if (set->error()) return fail("read failed: " + set->errorMessage()->utf8());
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    if (type == 3) {
        Ref<NSMutableArray> names = NSMutableArray::array(), rows = NSMutableArray::array();
        // A column without a name is left out, so "names" can be shorter than the number of
        // columns.
        for (NSInteger c = 0; c < set->columns(); ++c)
            if (Ref<NSObject> name = set->nameForColumn(c)) names->addObject(name);
        // The local reference keeps the array alive for the whole loop.
        Ref<NSArray> lines = set->lines();
        for (const Ref<NSObject> &line : *lines)
            rows->addObject(line);
        out->setObject_forKey(names, "names"_ns);
        out->setObject_forKey(rows, "rows"_ns);
        out->setObject_forKey(NSNumber::numberWithUnsignedLongLong(set->encoding()), "encoding"_ns);
    } else {
        out->setObject_forKey(set->value(), "value"_ns);
    }
    Ref<NSError> error;
    Ref<NSData> json = NSJSONSerialization::dataWithJSONObject_options_error(out.get(), 0, &error);
    if (!json) return fail("cannot write JSON");
    // The length is passed explicitly because the bytes are not a terminated string; no newline
    // follows the JSON.
    std::fwrite(json->bytes(), 1, json->length(), stdout);
    return 0;
}

int copy(MKProject *project, const std::string &from, const std::string &to) {
    Ref<PAVOFile> in = PAVOFile::alloc()->initWithURLObject_mode(NSString::fromUTF8(from), 0, project);
    Ref<PAVOFile> out = PAVOFile::alloc()->initWithURLObject_mode(NSString::fromUTF8(to), 1, project);
    if (!in || !out) return fail("cannot open the files");
    // A null or empty piece ends the loop. With full pieces up to the end, 2500 bytes go over as
    // 1000, 1000 and 500, and a fourth read finds nothing.
    for (;;) {
        Ref<NSData> piece = in->readDataOfLength(1000);
        if (!piece || piece->length() == 0) break;
        if (!out->writeData(piece.get())) return fail("write failed");
    }
    out->close();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5)
        return fail("usage: file_probe PACKAGE read KIND FILE [OPTIONS] | PACKAGE copy SOURCE DEST");
    std::filesystem::path package = argv[1];
    // Three steps up from the package: /a/b/c/P gives /a. A trailing slash would use up one step
    // and give /a/b, so the package must be named without one.
    NSFileManager::setDataFolderPath(package.parent_path().parent_path().parent_path().string());
    Ref<MKProject> project = MKProject::alloc()->initWithPath(NSString::fromUTF8(package.string()));
    if (!project) return fail("cannot open the package");
    std::string verb = argv[2];
    // The options are the sixth entry of argv and may be absent, which read gets as null; copy
    // takes exactly two paths.
    if (verb == "read" && argc >= 5)
        return read(project.get(), argv[3], argv[4], argc > 5 ? argv[5] : nullptr);
    if (verb == "copy" && argc == 5) return copy(project.get(), argv[3], argv[4]);
    return fail("unknown command " + verb);
}
