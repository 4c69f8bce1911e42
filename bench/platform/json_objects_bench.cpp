// Reads a JSON file into Foundation objects with NSJSONSerialization and
// walks every leaf, as a script that loads a REST answer or a data file does:
//   json-objects-bench FILE
// prints "seconds S cpu C peak BYTES cells N bytes B" (time from the read
// of the file to the last leaf; peak resident memory of the process).
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSString.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

// Every leaf of a tree, counted and touched.
void walk(NSObject *value, uint64_t &leaves, uint64_t &bytes) {
    if (auto *list = dynamic_cast<NSArray *>(value)) {
        for (NSUInteger i = 0, n = list->count(); i < n; ++i)
            walk(list->objectAtIndex(i), leaves, bytes);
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

double cpuSeconds(const struct rusage &u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: json-objects-bench FILE\n"), 2;
    const auto start = std::chrono::steady_clock::now();
    Ref<NSData> data = NSData::dataWithContentsOfFile(NSString::fromUTF8(argv[1]));
    if (!data) return std::fprintf(stderr, "cannot read %s\n", argv[1]), 1;
    Ref<NSObject> tree = NSJSONSerialization::JSONObjectWithData_options(data.get(), 0);
    data = nullptr;
    if (!tree) return std::fprintf(stderr, "failed: not JSON\n"), 1;
    uint64_t cells = 0, bytes = 0;
    walk(tree.get(), cells, bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.3f cpu %.3f peak %lld cells %llu bytes %llu\n", seconds, cpuSeconds(usage),
                (long long)usage.ru_maxrss * 1024, (unsigned long long)cells, (unsigned long long)bytes);
    return 0;
}
