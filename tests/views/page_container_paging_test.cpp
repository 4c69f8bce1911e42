// The page container's reuse queue and jumps as tables.
#include "views/PAVOPageContainerPaging.h"

#include <gtest/gtest.h>

#include <string>

namespace page_paging_test {

std::string stepsText(const std::vector<pavo::views::PageStep> &steps) {
    std::string out;
    for (const auto &s : steps)
        out += (out.empty() ? "" : " ") + std::to_string(s.index) + (s.forward ? ">" : "<") +
               (s.animated ? "a" : "");
    return out;
}

// Only the selected page and its direct neighbours stay loaded.
TEST(PageContainerPaging, PagesTwoAwayGoToTheQueue) {
    struct Case {
        std::vector<int32_t> loaded;
        uint32_t selected;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4}, 3, {0, 1}},
        {{4, 2, 3}, 3, {}},
        {{0, 1}, 0, {}},
        {{7, 0, 5}, 2, {0, 5, 7}},
        // Far indexes wrap in 32 bits as the container computes them.
        {{0}, 0x80000000u, {0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pavo::views::pagesToRequeue(c.loaded, c.selected), c.want) << c.selected;
}

// Adjacent pages turn at once; far jumps show the target's neighbour first
// without animation; out of range goes to page 0; the current page does nothing.
TEST(PageContainerPaging, JumpSteps) {
    struct Case {
        uint32_t current;
        bool shown;
        uint32_t asked;
        uint64_t rows;
        bool animated;
        const char *want;
    };
    const Case cases[] = {
        {0, true, 1, 5, true, "1>a"},    {0, true, 4, 5, false, "3> 4>"}, {4, true, 1, 5, true, "2< 1<a"},
        {3, true, 9, 5, false, "1< 0<"}, {2, true, 2, 5, true, ""},       {0, true, 9, 5, true, ""},
        {0, false, 4, 5, true, "4>a"},   {1, true, 0, 0, false, "0<"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stepsText(pavo::views::pageJumpSteps(c.current, c.shown, c.asked, c.rows, c.animated)),
                  c.want)
            << c.current << " to " << c.asked;
}

} // namespace page_paging_test
