#include "kit/UIDevice_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "platform/foundation/NSArray.h"

#include <limits>
#include <mutex>

namespace {
// a * b + c, saturated to the 64-bit range.
int64_t scaledSum(int64_t a, int64_t b, int64_t c) {
    int64_t product, sum;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (__builtin_add_overflow(product, c, &sum))
        return c < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return sum;
}
} // namespace

uint64_t pavo::kit::deviceTypeFor(uint64_t family, CGFloat longSide, bool retina) {
    if (family == kDeviceFamilyTablet) {
        if (longSide == 1366) return 8;
        if (longSide == 1112) return 9;
        if (longSide == 1194) return 14;
        return retina ? 10 : 4;
    }
    if (family == kDeviceFamilyPhone) {
        if (longSide == 896) return retina ? 12 : 13;
        if (longSide == 812) return 11;
        if (longSide == 736) return 7;
        if (longSide == 667) return 6;
        if (longSide == 568) return 3;
        return retina ? 2 : 1;
    }
    return 0;
}

int64_t pavo::kit::numericSystemVersionOf(const NSString *version) {
    if (!version) return 0;
    Ref<NSArray> parts = version->componentsSeparatedByString("."_ns.get());
    int64_t part[3] = {0, 0, 0};
    for (NSUInteger i = 0; i < 3 && i < parts->count(); ++i)
        part[i] = static_cast<NSString *>(parts->objectAtIndex(i))->longLongValue();
    int64_t result = scaledSum(part[2], 10, 0);
    result = scaledSum(part[1], 100, result);
    return scaledSum(part[0], 10000, result);
}
