// Every tree below is laid out by the engine and, written as HTML with CSS
// flexbox, by headless Chromium; each box must agree within half a point. A
// hundred random trees join them on the same page (one browser start), and
// all but a few of those must agree as well.
#include "support/flex_chromium.h"
#include "support/flex_random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace css = pavo::flex::css;

namespace browser_compare_test {

const char *const kTrees[] = {
    // grow, shrink, basis
    "width:300px; height:100px; flex-direction:row [flex-grow:1] [width:50px] [flex-grow:2]",
    "height:300px [flex-grow:1] [height:50px] [flex-grow:3]",
    "width:200px; height:50px; flex-direction:row [width:150px; flex-shrink:1] [width:150px; flex-shrink:1]",
    "width:150px; height:50px; flex-direction:row [width:100px; flex-shrink:1] [width:200px; flex-shrink:1]",
    "width:400px; height:50px; flex-direction:row [flex-basis:50%] [flex-basis:100px; flex-grow:1]",
    "width:400px; height:50px; flex-direction:row [flex-grow:0.25] [flex-grow:0.25] [width:40px]",
    "width:300px; height:40px; flex-direction:row [flex-basis:60px; flex-grow:1; padding:0 20px] "
    "[flex-grow:1]",
    "width:200px; height:40px; flex-direction:row [flex-basis:150px; flex-shrink:2; padding-left:30px] "
    "[flex-basis:150px; flex-shrink:1]",
    // min / max, and their conflicts
    "width:200px; height:50px; flex-direction:row [width:150px; flex-shrink:1; min-width:120px] "
    "[width:150px; flex-shrink:1]",
    "width:300px; height:50px; flex-direction:row [flex-grow:1; max-width:50px] [flex-grow:1]",
    "width:300px [max-width:100px; height:20px] [min-width:400px; height:20px] [width:50px; min-width:80px; "
    "max-width:60px; height:10px]",
    "width:100px [height:50px; min-height:80px; max-height:60px] [height:10px; max-height:5px]",
    "width:100px; min-height:200px [flex-grow:1] [height:50px]",
    "width:100px; max-height:100px [height:80px] [height:80px]",
    "width:300px; height:60px; flex-direction:row [flex-grow:1; min-width:250px] [flex-grow:1; "
    "max-width:20px] "
    "[flex-grow:1]",
    // justify-content
    "width:300px; height:50px; flex-direction:row; justify-content:center [width:50px] [width:70px]",
    "width:100px; height:300px; justify-content:flex-end [height:50px] [height:70px]",
    "width:300px; height:50px; flex-direction:row; justify-content:space-between [width:50px] [width:50px] "
    "[width:50px]",
    "width:300px; height:50px; flex-direction:row; justify-content:space-around [width:50px] [width:50px]",
    "width:300px; height:50px; flex-direction:row; justify-content:space-evenly [width:50px] [width:50px]",
    "width:100px; height:50px; flex-direction:row; justify-content:center [width:150px]",
    // align-items, align-self
    "width:300px; height:100px; flex-direction:row; align-items:center [width:50px; height:20px] "
    "[width:50px; height:60px] [width:50px]",
    "width:300px; height:100px; flex-direction:row; align-items:flex-end [width:50px; height:20px] "
    "[width:50px; margin-bottom:10px; height:30px]",
    "width:300px; height:100px; flex-direction:row [width:50px] [width:50px; align-self:flex-start; "
    "height:30px] "
    "[width:50px; align-self:center; height:30px] [width:50px; align-self:flex-end; height:30px]",
    "width:300px; align-items:flex-start [flex-direction:row [width:40px; height:10px] [width:60px; "
    "height:20px]] "
    "[align-self:center [width:30px; height:10px]]",
    // wrap and align-content
    "width:200px; flex-direction:row; flex-wrap:wrap [width:80px; height:30px] [width:80px; height:40px] "
    "[width:80px; height:30px] [width:80px; height:20px] [width:80px; height:30px]",
    "width:200px; height:200px; flex-direction:row; flex-wrap:wrap; align-content:center [width:80px; "
    "height:30px] [width:80px; height:30px] [width:80px; height:30px]",
    "width:200px; height:200px; flex-direction:row; flex-wrap:wrap; align-content:stretch [width:80px] "
    "[width:80px; height:40px] [width:80px]",
    "width:200px; height:200px; flex-direction:row; flex-wrap:wrap; align-content:space-between "
    "[width:120px; "
    "height:30px] [width:120px; height:30px] [width:120px; height:30px]",
    "width:200px; height:200px; flex-direction:row; flex-wrap:wrap; align-content:space-around [width:120px; "
    "height:30px] [width:120px; height:30px]",
    "width:200px; height:200px; flex-direction:row; flex-wrap:wrap; align-content:flex-end; "
    "align-items:center "
    "[width:120px; height:30px] [width:120px; height:50px] [width:50px; height:10px]",
    "width:200px; height:150px; flex-direction:row; flex-wrap:wrap-reverse [width:120px; height:30px] "
    "[width:120px; height:40px] [width:50px; height:20px]",
    "width:300px; height:100px; flex-wrap:wrap [height:40px; width:50px] [height:40px; width:70px] "
    "[height:40px; width:50px] [height:40px]",
    "width:250px; flex-direction:row; flex-wrap:wrap [width:100px; height:20px; flex-grow:1] [width:100px; "
    "height:20px; flex-grow:1] [width:100px; height:20px; flex-grow:1]",
    // reversed directions, RTL, start and end
    "width:300px; height:60px; flex-direction:row-reverse; padding:5px 10px 5px 20px [width:50px; "
    "margin-right:10px] [width:70px; margin-left:5px]",
    "width:100px; height:300px; flex-direction:column-reverse; justify-content:center [height:50px] "
    "[height:30px; margin-bottom:10px]",
    "width:300px; height:60px; flex-direction:row; direction:rtl; padding-left:20px [width:50px; "
    "margin-right:10px] [width:70px]",
    "width:300px; height:60px; flex-direction:row; direction:rtl [width:50px; margin-inline-start:15px] "
    "[width:70px; margin-inline-end:25px]",
    "width:300px; direction:rtl; align-items:flex-start [width:50px; height:20px] [width:70px; height:10px; "
    "align-self:flex-end]",
    "width:300px; height:60px; flex-direction:row; padding-inline-start:30px; border-inline-end-width:4px "
    "[flex-grow:1]",
    // margins, padding, border
    "width:300px; height:50px; flex-direction:row [width:50px; margin-left:auto] [width:50px]",
    "width:300px; height:100px; flex-direction:row [width:50px; height:50px; margin:auto] [width:40px; "
    "margin-top:auto]",
    "width:400px; height:100px; flex-direction:row [width:100px; height:20px; margin-left:10%; "
    "margin-top:5%]",
    "width:300px; height:200px; padding:10px 20px; border-width:5px 1px 3px 7px [flex-grow:1] [height:30px; "
    "margin:4px 6px]",
    "width:400px [height:50px; padding:5%] [padding:10px 5px; border-width:2px [height:10px]]",
    // percent and auto lengths, nesting
    "width:400px; height:200px; flex-direction:row [width:25%; height:50%] [width:50%] [width:auto; "
    "flex-grow:1]",
    "width:400px; height:300px; flex-direction:row [width:50%; height:100% [width:50%; height:50%]]",
    "width:500px; height:200px; flex-direction:row [flex-grow:1 [flex-grow:1] [height:30px]] [width:100px; "
    "flex-direction:row [flex-grow:1] [flex-grow:1; margin:5px]] [flex-grow:2; flex-wrap:wrap; "
    "flex-direction:row [width:100px; height:20px] [width:100px; height:20px] [width:100px; height:20px]]",
    "width:300px [flex-direction:row; height:50px [flex-grow:1; padding:5px [flex-grow:1]] [width:30%]] "
    "[flex-direction:row; justify-content:space-between [width:20px; height:20px] [width:20px; height:40px]]",
    // absolute children
    "width:300px; height:200px; padding:10px; border-width:2px [position:absolute; left:10px; top:20px; "
    "width:50px; height:40px] [height:30px]",
    "width:300px; height:200px; border-width:3px 4px [position:absolute; right:10px; bottom:20px; "
    "width:50px; "
    "height:40px]",
    "width:300px; height:200px; padding:10px [position:absolute; left:10px; right:30px; top:5px; "
    "bottom:15px]",
    "width:300px; height:200px; flex-direction:row; justify-content:center; align-items:flex-end; "
    "padding:10px [position:absolute; width:50px; height:40px] [width:20px]",
    "width:300px; height:200px; padding:20px [position:absolute; left:10%; top:10%; width:50%; height:25%]",
    "width:300px; height:200px [position:absolute; left:10px; top:10px [width:60px; height:30px] "
    "[width:40px; height:10px]]",
    "width:300px; height:200px; direction:rtl; flex-direction:row [position:absolute; "
    "inset-inline-start:10px; "
    "top:0px; width:30px; height:30px]",
    // aspect ratio
    "width:300px; align-items:flex-start [width:100px; aspect-ratio:2] [height:30px; aspect-ratio:3]",
    "width:300px; height:100px; flex-direction:row; align-items:flex-start [height:40px; aspect-ratio:1.5] "
    "[width:60px; aspect-ratio:0.5]",
    "width:300px; height:100px; flex-direction:row [aspect-ratio:1.5] [width:20px]",
    // display, overflow, relative offsets
    "width:300px; height:50px; flex-direction:row [flex-grow:1] [display:none; width:100px] [flex-grow:1]",
    "width:300px; height:80px; flex-direction:row [width:100px; left:10px; top:5px] [width:100px; "
    "right:10px; "
    "bottom:5px] [width:50px; overflow:hidden [width:200px; height:10px]]",
    // overflowing lines: space-around and space-evenly fall back to safe center
    // (to the start of the axis, whichever way the items run), space-between
    // and stretch to flex-start; auto margins then take nothing
    "width:60px; height:40px; flex-direction:row; justify-content:space-around [width:100px] [width:20px]",
    "width:60px; height:40px; flex-direction:row-reverse; justify-content:space-evenly [width:100px] "
    "[width:20px]",
    "width:60px; height:40px; flex-direction:row; direction:rtl; justify-content:space-around [width:100px]",
    "width:60px; height:40px; flex-direction:column-reverse; justify-content:space-evenly [height:30px] "
    "[height:30px]",
    "width:60px; height:40px; flex-direction:row-reverse; justify-content:space-between [width:50px] "
    "[width:30px]",
    "width:60px; height:40px; flex-direction:row; flex-wrap:wrap; align-content:space-around [width:50px; "
    "height:30px] [width:50px; height:30px]",
    "width:60px; height:40px; flex-direction:row; flex-wrap:wrap-reverse; align-content:space-around "
    "[width:50px; height:30px] [width:50px; height:30px]",
    "width:60px; height:40px; flex-direction:row; flex-wrap:wrap-reverse; align-content:space-between "
    "[width:50px; height:30px] [width:50px; height:30px]",
    "width:60px; height:40px; flex-direction:column; flex-wrap:wrap-reverse; align-content:space-around "
    "[height:30px; width:40px] [height:30px; width:40px]",
    "width:60px; height:40px; flex-direction:row; justify-content:center [width:100px; margin-left:auto]",
    "width:60px; height:40px; flex-direction:row-reverse; justify-content:space-around [width:100px; "
    "margin-left:auto]",
    "width:60px; height:100px; justify-content:flex-end [height:150px; margin-bottom:auto]",
    // widths from the content: never below the min-content width; a row sums
    // its items' widths held at their flex bases where they cannot flex, a
    // wrapping row no less than its widest item
    "width:100px; align-items:flex-start [width:175px] [flex-direction:row [width:80px] [width:50px; "
    "flex-shrink:1]] [flex-direction:row; flex-wrap:wrap [width:70px] [width:50px]]",
    "width:300px; align-items:flex-start [flex-direction:row [flex-basis:30px] [width:50px; flex-basis:10px] "
    "[flex-basis:100px; flex-shrink:2] [flex-basis:30px; flex-grow:1 [width:80px]]]",
    "width:300px; align-items:flex-start [flex-direction:row; flex-wrap:wrap [flex-basis:100px "
    "[width:200px]] "
    "[width:30px]] [flex-direction:row [flex-direction:row; flex-wrap:wrap; flex-shrink:1 [width:60px] "
    "[width:60px]] [width:30px]]",
    "width:300px; align-items:flex-start [max-width:100px; flex-direction:row; flex-wrap:wrap [width:60px; "
    "height:20px] [width:70px; height:20px]]",
    // percentages: of a width found from the content (laid out again at it),
    // of definite flex bases and stretched items; a percentage basis of an
    // indefinite height is the content's; a percentage cross size never stretches
    "width:300px; align-items:flex-start [[width:50%] [width:80px]] [flex-direction:row [flex-basis:50%; "
    "width:40px] [width:80px]]",
    "width:300px; align-items:flex-start [flex-direction:row; flex-wrap:wrap [width:30%; height:20px] "
    "[margin:10px]]",
    "width:300px [height:100px [height:50%]] [flex-basis:60px; flex-grow:1 [height:50%]] [flex-basis:40%; "
    "height:80px]",
    "width:300px; flex-direction:row [[height:60px] [height:50%]] [height:50%; align-self:stretch]",
    // wrapping columns of indefinite height break at their own or maximum height
    "width:300px [flex-direction:column; flex-wrap:wrap; max-height:100px [width:50px; height:60px] "
    "[width:30px; height:60px]] [flex-direction:column; flex-wrap:wrap; height:35px; flex-basis:10% "
    "[height:60px] [height:20px]]",
};

// A fixed seed: the random set is the same on every run and every machine.
constexpr uint64_t kRandomSeed = 20240611;
// This is the number of trees drawn, and also the total printed in the summary line. It is not
// tied to the required number below, so the two have to change together: at a count of 90, a
// requirement of 95 could not be met.
constexpr int kRandomCount = 100;
// With 100 trees drawn, up to five may disagree before the random test fails.
constexpr int kRandomRequired = 95;

// Draws the random set as strings in the same notation as the table above, so both sets can go to
// the browser and the engine by the same route.
std::vector<std::string> randomTrees() {
    // One generator serves the whole loop, so every call to next() carries on from the last. Built
    // anew inside the loop, it would restart from the same seed each time.
    css::RandomTrees random(kRandomSeed);
    std::vector<std::string> trees;
    for (int i = 0; i < kRandomCount; ++i)
        trees.push_back(random.next());
    return trees;
}

// Chromium lays every tree of both sets out once, for the whole suite.
class FlexBrowserCompare : public ::testing::Test {
  protected:
    // Googletest calls this once, before the first test of the suite. Nothing is asserted here: a
    // failure is left in dir_ or browser_ for SetUp to report in each test.
    static void SetUpTestSuite() {
        // An empty path stands for failure, and the later steps test for it before they use the
        // folder.
        dir_ = css::makeTempDir("flex-peer");
        // The strings are kept because the random test later feeds the same ones to the engine and
        // quotes them in its report.
        random_ = randomTrees();
        // The order of this list is the only link between a tree and its boxes. Hand-written tree
        // t has index t on the page, and random tree i has index std::size(kTrees) + i. Anything
        // inserted between or before the two sets would make the tests compare boxes of different
        // trees.
        std::vector<std::string> all(std::begin(kTrees), std::end(kTrees));
        all.insert(all.end(), random_.begin(), random_.end());
        // Without a folder the browser is not started and browser_ keeps its initial state. SetUp
        // then stops each test before it can index browser_.trees.
        if (!dir_.empty()) browser_ = css::layOutInChromium(all, dir_);
    }
    // Runs once after the last test, when every TearDown has had its chance to set keepPage_, so
    // the decision to delete the folder takes in the whole suite.
    static void TearDownTestSuite() {
        // The page stays behind for a look when a tree disagreed.
        if (!keepPage_ && !dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // Googletest skips the body of a test whose SetUp fails fatally. The bodies rely on that: they
    // index the browser's trees without first asking whether the page was laid out.
    void SetUp() override {
        // The folder is checked first because without it Chromium was not run, so browser_ cannot
        // tell the reason.
        ASSERT_FALSE(dir_.empty()) << "no temporary folder";
        // The text of the error is streamed into the failure, so each test shows why the browser
        // gave no layout.
        ASSERT_TRUE(browser_.error.empty()) << browser_.error;
    }
    // This runs even when SetUp failed, so a browser error also keeps the page. HasFailure covers
    // fatal and non-fatal failures of the current test.
    void TearDown() override {
        // The flag is only ever raised. A later test that passes must not undo it, or the page for
        // the earlier failure would be deleted.
        if (HasFailure()) keepPage_ = true;
    }
    // Chromium's boxes for tree `t` of the page (the hand-written trees first).
    static const std::vector<css::Box> &browserBoxes(size_t t) { return browser_.trees[t]; }

    // The state is static because googletest makes a new fixture object for each test, while one
    // browser run has to serve them all. An empty dir_ means that no folder could be made.
    static inline std::string dir_;
    // Position i here matches page tree std::size(kTrees) + i, so the list must not be reordered
    // once the page has been laid out.
    static inline std::vector<std::string> random_;
    // Holds one list of boxes per tree in page order, or a non-empty error. Tests hold references
    // into it, so it must not change while they run.
    static inline css::BrowserLayout browser_;
    // Starts false, so a suite in which no test fails removes its folder.
    static inline bool keepPage_ = false;
};

// Every hand-written tree has to match, with no allowance for a few misses. Two counters run
// alongside the comparison: measured adds up the boxes the page reported, compared the engine
// boxes that had a partner there. The loop alone would not notice an engine list that is too
// short, and the counters close that gap.
TEST_F(FlexBrowserCompare, EveryTreeMatchesChromiumWithinHalfAPoint) {
    // A lower bound on the table, so that the test cannot pass by comparing few trees or none. It
    // is not the exact count, and adding trees needs no change here.
    ASSERT_GE(std::size(kTrees), 40u);
    size_t compared = 0, measured = 0;
    for (size_t tree = 0; tree < std::size(kTrees); ++tree) {
        // The engine reads the very string that went to the browser, so the two sides cannot drift
        // apart in what they describe.
        const std::vector<css::Box> ours = css::engineBoxes(kTrees[tree]);
        const std::vector<css::Box> &want = browserBoxes(tree);
        // The whole list is added before any node is compared, so boxes the engine never produced
        // are counted as well.
        measured += want.size();
        for (size_t n = 0; n < ours.size(); ++n) {
            // This has to be fatal, because the next check reads want[n], which would lie past the
            // end. It returns from the test, so the remaining trees and the final count go
            // unchecked in that run.
            ASSERT_LT(n, want.size()) << "tree " << tree << " node " << n << " missing from the page";
            ++compared;
            // A mismatch here is not fatal, so one run lists every box that differs, each with the
            // source of its tree. Both lists are matched by position alone, so they must number
            // the nodes of a tree in the same order.
            EXPECT_TRUE(css::agrees(want[n], ours[n]))
                << "tree " << tree << " node " << n << ": chromium " << css::describe(want[n]) << " engine "
                << css::describe(ours[n]) << "\n  " << kTrees[tree];
        }
    }
    // Catches an engine list shorter than the page's. If the page has four boxes and the engine
    // three, the inner loop ends without complaint, but this tree adds 3 to one counter and 4 to
    // the other.
    EXPECT_EQ(compared, measured) << "every box the page measured is compared";
}

// Trees nobody chose: all but a few agree box for box; the report names the others.
TEST_F(FlexBrowserCompare, RandomTreesMatchChromiumWithinHalfAPoint) {
    // Counts whole trees, not boxes: one box out of place makes its tree a miss.
    int agreeing = 0;
    // Gathers the disagreements instead of failing on each, since a few are allowed. The text is
    // shown only if the final check fails.
    std::ostringstream others;
    for (size_t i = 0; i < random_.size(); ++i) {
        const std::vector<css::Box> ours = css::engineBoxes(random_[i]);
        // Random trees follow the hand-written ones on the page, hence the offset. If the table
        // held 80 trees, random tree 3 would be page tree 83.
        const std::vector<css::Box> &want = browserBoxes(std::size(kTrees) + i);
        // A negative result means that the lists agree. Otherwise it is the index of the first
        // node where they part, which is why the type is signed.
        const long n = css::firstDisagreement(want, ours);
        if (n < 0) {
            ++agreeing;
            continue;
        }
        // When the lists differ in length, n can lie past the end of one of them, so each side is
        // checked and prints "none" in place of a box. The casts to size_t are sound here because
        // a negative n has already left through the continue.
        others << "random tree " << i << " node " << n << ": chromium "
               << (size_t(n) < want.size() ? css::describe(want[size_t(n)]) : "none") << " engine "
               << (size_t(n) < ours.size() ? css::describe(ours[size_t(n)]) : "none") << "\n  " << random_[i]
               << "\n";
    }
    // Printed on success too, so a fall from 100 to 96 is visible although the test still passes.
    std::printf("%d of %d random trees within 0.5 pt of Chromium\n", agreeing, kRandomCount);
    // With 95 agreeing the test passes. With 94 it fails, and the message lists the six others,
    // each with its first differing node and its source.
    EXPECT_GE(agreeing, kRandomRequired) << others.str();
}

} // namespace browser_compare_test
