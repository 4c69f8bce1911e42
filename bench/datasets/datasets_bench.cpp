// Reads one CSV or JSON file into the file data set and then every cell, as
// a list would, and prints the time from the run's start to the last cell and
// the process's peak resident memory. `compare` runs it beside Python.
//
//   datasets-bench csv|json|json-objects PACKAGE FILE
//
// A JSON file's cells are read as a list reads them: every row of the top
// array at every leaf key path of the first row's keys. json-objects reads
// the file with NSJSONSerialization instead and walks the objects, which is
// what the data set held before it kept a parsed tree.
//
// PACKAGE is an installed app's package (its data folder two levels up) and
// FILE lies in one of that app's folders.
#include "data/PAVOFileDataSet.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "project/MKProject.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Every leaf of a tree, counted and touched.
void walk(NSObject *value, uint64_t &leaves, uint64_t &bytes) {
    if (auto *list = dynamic_cast<NSArray *>(value)) {
        for (const Ref<NSObject> &o : *list)
            walk(o.get(), leaves, bytes);
    } else if (auto *dict = dynamic_cast<NSDictionary *>(value)) {
        dict->enumerateKeysAndObjectsUsingBlock(
            [&](NSObject *, NSObject *o, BOOL *) { walk(o, leaves, bytes); });
    } else if (auto *text = dynamic_cast<NSString *>(value)) {
        ++leaves;
        bytes += text->utf8().size();
    } else if (value) {
        ++leaves;
    }
}

// The key path of every leaf of a key skeleton ("geo.lat", "tags.[0]").
void leafPaths(NSObject *keys, const std::string &path, std::vector<Ref<NSString>> &out) {
    auto join = [&](const std::string &k) { return path.empty() ? k : path + "." + k; };
    if (auto *list = dynamic_cast<NSArray *>(keys)) {
        for (NSUInteger i = 0; i < list->count(); ++i)
            leafPaths(list->objectAtIndex(i), join("[" + std::to_string(i) + "]"), out);
    } else if (auto *dict = dynamic_cast<NSDictionary *>(keys)) {
        for (const auto &[k, v] : *dict)
            leafPaths(v.get(), join(static_cast<NSString *>(k.get())->utf8()), out);
    } else {
        out.push_back(NSString::fromUTF8(path));
    }
}

double cpuSeconds(const struct rusage &u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4 || (std::strcmp(argv[1], "csv") && std::strcmp(argv[1], "json") &&
                      std::strcmp(argv[1], "json-objects"))) {
        std::fprintf(stderr, "usage: datasets-bench csv|json|json-objects PACKAGE FILE\n");
        return 2;
    }
    bool csv = std::strcmp(argv[1], "csv") == 0;
    if (std::strcmp(argv[1], "json-objects") == 0) {
        auto start = std::chrono::steady_clock::now();
        Ref<NSData> data = NSData::dataWithContentsOfFile(NSString::fromUTF8(argv[3]));
        Ref<NSObject> tree = NSJSONSerialization::JSONObjectWithData_options(data.get(), 0);
        data = nullptr;
        if (!tree) return std::fprintf(stderr, "failed: not JSON\n"), 1;
        uint64_t cells = 0, bytes = 0;
        walk(tree.get(), cells, bytes);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("seconds %.3f cpu %.3f peak %lld cells %llu bytes %llu\n", seconds, cpuSeconds(usage),
                    (long long)usage.ru_maxrss * 1024, (unsigned long long)cells, (unsigned long long)bytes);
        return 0;
    }
    std::filesystem::path package = argv[2];
    NSFileManager::setDataFolderPath(package.parent_path().parent_path().parent_path().string());
    Ref<MKProject> project = MKProject::alloc()->initWithPath(NSString::fromUTF8(package.string()));
    if (!project) return std::fprintf(stderr, "cannot open %s\n", argv[2]), 1;

    Ref<PAVOFileDataSet> set = PAVOFileDataSet::make(project.get(), 0xFFFFFFFF);
    set->setType(csv ? PAVOFileDataSetTypeCSV : PAVOFileDataSetTypeJSON);
    set->setSanitizesFields(YES);
    set->setFilePath(NSString::fromUTF8(argv[3]));

    auto start = std::chrono::steady_clock::now();
    set->run();
    pavo::dispatch::RunLoop::main().runUntil([&] { return !set->isRunning(); });
    pavo::dispatch::RunLoop::main().runUntilIdle();
    if (set->error()) return std::fprintf(stderr, "failed: %s\n", set->errorMessage()->utf8().c_str()), 1;
    uint64_t cells = 0, bytes = 0;
    if (csv) {
        NSInteger rows = set->rows(), columns = set->columns();
        for (NSInteger r = 0; r < rows; ++r)
            for (NSInteger c = 0; c < columns; ++c)
                if (Ref<NSObject> v = set->valueForRow_column(r, c)) {
                    ++cells;
                    bytes += static_cast<NSString *>(v.get())->utf8().size();
                }
    } else {
        std::vector<Ref<NSString>> paths;
        leafPaths(set->currentKeysForBaseKeyPath(nullptr).get(), "", paths);
        NSInteger rows = set->rowsForBaseKeyPath(nullptr);
        for (NSInteger r = 0; r < rows; ++r)
            for (const Ref<NSString> &path : paths)
                if (Ref<NSObject> v = set->valueForBaseKeyPath_row_keyPath(nullptr, r, path.get())) {
                    ++cells;
                    if (auto *text = dynamic_cast<NSString *>(v.get())) bytes += text->utf8().size();
                }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.3f cpu %.3f peak %lld cells %llu bytes %llu\n", seconds, cpuSeconds(usage),
                (long long)usage.ru_maxrss * 1024, (unsigned long long)cells, (unsigned long long)bytes);
    return 0;
}
