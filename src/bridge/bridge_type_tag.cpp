/*
 * Translates between type encodings, live objects and native classes by way of small numeric tags,
 * and writes the bridge's log lines. An encoding becomes a tag in bridge_type_tag_from_encoding,
 * while bridge_id2type derives one from an object. bridge_type2class goes from tag to class, and
 * consults the object when the tag says only that it is an object. Tag 0 covers null, empty and
 * unrecognized input alike.
 */
#include "bridge/bridge.h"

#include "kit/PAVOGeometry.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<void (*)(const char *)> log_sink{nullptr};
}

void bridge_set_log_sink(void (*sink)(const char *line)) {
    log_sink = sink;
}

void bridge_log(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // The sink is loaded once, so the test and the call use the same pointer even if another
    // thread swaps it. A null sink sends lines to stderr. Text for a sink is cut at 1023
    // characters, while stderr gets it whole.
    if (auto sink = log_sink.load()) {
        char line[1024];
        vsnprintf(line, sizeof line, format, ap);
        sink(line);
    } else {
        vfprintf(stderr, format, ap);
        fputc('\n', stderr);
    }
    va_end(ap);
}

namespace {
struct prefix_entry {
    const char *name;
    bridge_type_tag tag;
};
// Compared in order over each name's own length, so a class whose name starts
// with a listed one takes its tag.
const prefix_entry kPrefixes[] = {
    {"NSString", 23},  {"NSMutableString", 23}, {"NSNumber", 22},     {"NSDecimalNumber", 22},
    {"NSArray", 24},   {"NSMutableArray", 24},  {"NSDictionary", 25}, {"NSMutableDictionary", 25},
    {"NSData", 27},    {"NSMutableData", 27},   {"NSDate", 26},       {"NSImage", 34},
    {"UIImage", 34},   {"PAVOImage", 34},       {"NSColor", 35},      {"UIColor", 35},
    {"PAVOColor", 35}, {"NSGradient", 36},      {"UIGradient", 36},   {"PAVOGradient", 36},
    {"NSFont", 39},    {"UIFont", 39},          {"PAVOFont", 39},     {"NSSound", 38},
    {"UISound", 38},   {"PAVOSound", 38},       {"PAVOMovie", 37},    {"PAVORect", 29},
    {"PAVOPoint", 28}, {"PAVOSize", 30},
};
// Adding or removing an entry stops the build until this count is changed too.
static_assert(sizeof(kPrefixes) / sizeof(kPrefixes[0]) == 30);

// Finds the class by its runtime name, so no C++ type is needed; a class that is not registered
// simply does not match.
bool named(NSObject *v, const char *cls) {
    Class c = pavo::objc::classNamed(cls);
    return c && v->isKindOfClass(c);
}
} // namespace

bridge_type_tag bridge_type_tag_from_encoding(const char *e) {
    if (!e || !*e) return 0;
    // Skips one leading qualifier, so r* is read as * and gives 15. The empty string must be ruled
    // out first, because strchr also matches the terminating zero.
    if (strchr("NORVnor", *e)) e++;
    switch (*e) {
    case 'v': return 1;
    case 'c': return 2;
    case 's': return 3;
    case 'i':
    case 'l': return 4;
    case 'q': return 5;
    case 'C': return 6;
    case 'S': return 7;
    case 'I':
    case 'L': return 8;
    case 'Q': return 9;
    case 'f': return 10;
    case 'd': return 11;
    case 'B': return 13;
    case '^':
        // A script closure or script object parameter takes a script object reference.
        if (strncmp(e, "^{brindle_closure_s", 19) == 0 || strncmp(e, "^{brindle_object_t", 18) == 0)
            return 40;
        return 14;
    case '*': return 15;
    case '#': return 18;
    case ':': return 19;
    case '@':
        // A quoted class name follows the at sign in a typed object encoding. @"NSMutableArray"
        // gives 24, while a plain @ or a name that matches no entry gives the general object tag
        // 17.
        if (e[1] == '"') {
            const char *name = e + 2;
            for (const prefix_entry &p : kPrefixes)
                if (strncmp(name, p.name, strlen(p.name)) == 0) return p.tag;
        }
        return 17;
    default: return 0;
    }
}

Class bridge_type2class(bridge_type_tag tag, NSObject *value) {
    // id2type never answers 16 or 17, so this ends after one step.
    while (tag == 16 || tag == 17)
        tag = bridge_id2type(value);
    const char *name = nullptr;
    // All these number tags share one class, so the exact width or signedness is lost on the way
    // from tag to class.
    if ((tag >= 2 && tag <= 13) || tag == 20 || tag == 21 || tag == 22) name = "NSNumber";
    switch (tag) {
    case 23: name = "NSString"; break;
    case 24: name = "NSArray"; break;
    case 25: name = "NSDictionary"; break;
    case 26: name = "NSDate"; break;
    // Tag 27 also stands for immutable data in bridge_id2type, so going from object to tag to
    // class can end at a different class than the object's own.
    case 27: name = "NSMutableData"; break;
    case 28: name = "PAVOPoint"; break;
    case 29: name = "PAVORect"; break;
    case 30: name = "PAVOSize"; break;
    case 31: name = "PAVOEdgeInsets"; break;
    case 32: name = "PAVOOffset"; break;
    case 34: name = "UIImage"; break;
    case 35: name = "UIColor"; break;
    case 36: name = "PAVOGradient"; break;
    case 37: name = "PAVOMovie"; break;
    case 38: name = "PAVOSound"; break;
    case 39: name = "UIFont"; break;
    default: break;
    }
    return name ? pavo::objc::classNamed(name) : nullptr;
}

bridge_type_tag bridge_id2type(NSObject *v) {
    if (!v) return 0;
    // Order matters: NSNumber is a kind of NSValue, so the NSValue test comes last and catches
    // only values without a tag of their own. NSNull gives 0, the same as a null pointer.
    if (dynamic_cast<NSNumber *>(v)) return 22;
    if (dynamic_cast<NSString *>(v)) return 23;
    if (dynamic_cast<NSArray *>(v)) return 24;
    if (dynamic_cast<NSDictionary *>(v)) return 25;
    if (dynamic_cast<NSNull *>(v)) return 0;
    if (dynamic_cast<NSData *>(v)) return 27;
    if (named(v, "UIImage")) return 34;
    if (named(v, "UIColor")) return 35;
    if (named(v, "PAVOGradient")) return 36;
    if (named(v, "UIFont")) return 39;
    if (dynamic_cast<PAVOPoint *>(v)) return 28;
    if (dynamic_cast<PAVOSize *>(v)) return 30;
    if (dynamic_cast<PAVORect *>(v)) return 29;
    if (dynamic_cast<PAVOOffset *>(v)) return 32;
    if (dynamic_cast<PAVOEdgeInsets *>(v)) return 31;
    if (dynamic_cast<NSValue *>(v)) return 33;
    // An object that passes none of the tests gets the same 0 as null, so this log line is the
    // only sign of the difference.
    bridge_log("PAVOApplication id2type missing %s class type case.", v->getClass()->name().c_str());
    return 0;
}
