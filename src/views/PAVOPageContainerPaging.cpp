/*
 * Works out, on plain integers, which loaded pages lie too far from the selection and which turns
 * a jump takes.
 */
#include "views/PAVOPageContainerPaging.h"

#include <algorithm>
#include <cstdlib>

namespace pavo::views {

std::vector<int32_t> pagesToRequeue(const std::vector<int32_t> &loaded, uint32_t selectedIndex) {
    std::vector<int32_t> out;
    for (int32_t index : loaded) {
        // The distance as the container computes it: on 32-bit integers.
        const int32_t distance = int32_t(uint32_t(index) - selectedIndex);
        // The subtraction wraps, so index 0 against selection 4294967295 is distance 1 and stays
        // loaded.
        if (distance >= 2 || distance <= -2) out.push_back(index);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<PageStep> pageJumpSteps(uint32_t current, bool pageShown, uint32_t asked, uint64_t rowCount,
                                    bool animated) {
    std::vector<PageStep> steps;
    const uint32_t target = rowCount > asked ? asked : 0;
    if (target == current) return steps;
    const bool forward = target > current;
    const uint32_t distance = forward ? target - current : current - target;
    // Going from 1 to 4 of 6 rows shows 3 unanimated, then 4; asking for 9 targets 0.
    if (pageShown && distance >= 2)
        steps.push_back({forward ? int64_t(target) - 1 : int64_t(target) + 1, forward, false});
    steps.push_back({int64_t(target), forward, animated});
    return steps;
}

} // namespace pavo::views
