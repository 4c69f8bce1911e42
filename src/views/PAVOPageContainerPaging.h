// The page container's bookkeeping as plain functions: which loaded pages
// go back to the reuse queue after a turn, and the steps of a programmatic
// page change. Kept apart from the container so the rules can be checked as
// tables.
//
// Reuse: every loaded page whose index is two or more away from the
// selected one (in 32-bit arithmetic, as the container keeps indexes) leaves
// the loaded pages, in ascending index order, for the end of the queue; the
// shown page and its direct neighbours stay ready.
//
// A jump: the target is the asked index when the row count is greater
// (compared unsigned), else 0; nothing happens when it is the current page.
// Going back (target at or below the current page) runs in the reverse
// direction. When a page is shown and the target is two or more pages away,
// the target's neighbour on the current page's side is shown first without
// animation, so that only one turn between adjacent pages is animated.
#pragma once

#include <cstdint>
#include <vector>

namespace pavo::views {

// The indexes among `loaded` that go to the reuse queue, ascending.
std::vector<int32_t> pagesToRequeue(const std::vector<int32_t> &loaded, uint32_t selectedIndex);

struct PageStep {
    int64_t index; // the page to show
    bool forward;  // the direction of the turn
    bool animated;
};

// The pages to show, in order, to go from `current` (the index of the page
// shown first, 0 when none is shown) to `asked`.
std::vector<PageStep> pageJumpSteps(uint32_t current, bool pageShown, uint32_t asked, uint64_t rowCount,
                                    bool animated);

} // namespace pavo::views
