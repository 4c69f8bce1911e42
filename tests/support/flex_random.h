// Random flex trees as flex_css.h text, the same for the same seed on every
// platform (integer arithmetic only), for comparing the engine with a
// browser on trees nobody chose by hand.
//
// Roots are containers with a fixed width (or the page's) and a fixed or
// content height; below them up to three levels of rows, columns and their
// reverses, single-line, wrapping and wrap-reverse, with grow, shrink and
// basis, point and percent sizes, min and max, margins (some auto), padding,
// and every justify-content, align-items, align-self and align-content value
// the engine has. Sizes are drawn so that lines often overflow their
// container in either axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pavo::flex::css {

class RandomTrees {
  public:
    explicit RandomTrees(uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 0x2545f4914f6cdd1dull) {
        if (state_ == 0) state_ = 1;
    }

    std::string next() { return node(0); }

  private:
    uint64_t state_;

    uint32_t bits() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return uint32_t(state_ >> 32);
    }
    int range(int lo, int hi) { return lo + int(bits() % uint32_t(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
    template <size_t N> const char *pick(const char *const (&options)[N]) {
        return options[range(0, int(N) - 1)];
    }

    static std::string px(int v) { return std::to_string(v) + "px"; }
    std::string edges(int most) {
        return px(range(0, most)) + " " + px(range(0, most)) + " " + px(range(0, most)) + " " +
               px(range(0, most));
    }
    // A size in points, a percentage or nothing (auto).
    std::string length(int pointChance, int percentChance, int lo, int hi) {
        static const char *const percents[] = {"10%", "25%", "30%", "50%", "75%", "100%"};
        const int r = range(0, 99);
        if (r < pointChance) return px(range(lo, hi));
        if (r < pointChance + percentChance) return pick(percents);
        return "";
    }

    std::string node(int depth) {
        static const char *const directions[] = {"row", "row-reverse", "column", "column-reverse"};
        static const char *const wraps[] = {"nowrap", "nowrap", "wrap", "wrap-reverse"};
        static const char *const justifies[] = {"flex-start",    "center",       "flex-end",
                                                "space-between", "space-around", "space-evenly"};
        static const char *const itemAligns[] = {"flex-start", "center", "flex-end", "stretch"};
        static const char *const selfAligns[] = {"auto", "flex-start", "center", "flex-end", "stretch"};
        static const char *const contentAligns[] = {"flex-start", "center",        "flex-end",
                                                    "stretch",    "space-between", "space-around"};
        static const char *const factors[] = {"1", "2", "0.5", "3"};
        static const char *const autoMargins[] = {"margin-left: auto", "margin-right: auto",
                                                  "margin-top: auto", "margin-bottom: auto", "margin: auto"};
        std::string css;
        auto add = [&css](const std::string &name, const std::string &value) {
            if (value.empty()) return;
            css += (css.empty() ? "" : "; ") + name + ": " + value;
        };
        const bool container = depth == 0 || (depth < 3 && chance(40));
        if (depth == 0) {
            if (chance(85)) add("width", px(range(120, 480)));
            if (chance(60)) add("height", px(range(60, 360)));
        } else {
            add("width", length(35, 15, 10, 180));
            add("height", length(35, 15, 10, 150));
            if (chance(30)) add("flex-grow", pick(factors));
            if (chance(35)) add("flex-shrink", pick(factors));
            if (chance(20)) add("flex-basis", chance(70) ? px(range(0, 150)) : length(0, 100, 0, 0));
            if (chance(12)) add("min-width", px(range(10, 120)));
            if (chance(12)) add("max-width", px(range(20, 160)));
            if (chance(12)) add("min-height", px(range(10, 100)));
            if (chance(12)) add("max-height", px(range(20, 140)));
            if (chance(25))
                add("margin", edges(12));
            else if (chance(10))
                css += (css.empty() ? "" : "; ") + std::string(pick(autoMargins));
            if (chance(20)) add("align-self", pick(selfAligns));
        }
        if (chance(25)) add("padding", edges(14));
        if (!container) return css;

        add("flex-direction", pick(directions));
        const std::string wrap = pick(wraps);
        add("flex-wrap", wrap);
        if (chance(60)) add("justify-content", pick(justifies));
        if (chance(50)) add("align-items", pick(itemAligns));
        if (wrap != "nowrap" && chance(75)) add("align-content", pick(contentAligns));
        const int children = range(1, depth == 0 ? 6 : 4);
        for (int i = 0; i < children; ++i)
            css += " [" + node(depth + 1) + "]";
        return css;
    }
};

} // namespace pavo::flex::css
