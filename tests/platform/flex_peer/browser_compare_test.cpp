// Every tree below is laid out by the engine and, written as HTML with CSS
// flexbox, by headless Chromium; each box must agree within half a point.
#include "support/flex_css.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace css = pavo::flex::css;
using pavo::flex::kUndefined;
using pavo::flex::Node;

namespace {

// Roots are block-level in a 1000-point-wide page, so they fill its width and
// take their content's height; the engine is given the same.
constexpr float kPageWidth = 1000;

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
};

std::string tempDir() {
    std::string base = std::filesystem::temp_directory_path() / "flex-peer-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    const char *made = mkdtemp(buf.data());
    return made ? made : "";
}

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Box {
    double x, y, w, h;
};

// Absolute boxes of the engine's layout, in document order.
void collect(const Node *n, double x, double y, std::vector<Box> &out) {
    const auto &l = n->layout();
    x += l.left;
    y += l.top;
    out.push_back({x, y, l.width, l.height});
    for (const Node *c : n->children())
        collect(c, x, y, out);
}

} // namespace

TEST(FlexBrowserCompare, EveryTreeMatchesChromiumWithinHalfAPoint) {
    ASSERT_GE(std::size(kTrees), 40u);
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty()) << "no temporary folder";
    std::ostringstream page;
    page << "<!DOCTYPE html><html><head><style>body{margin:0} .w{display:block; position:relative; width:"
         << kPageWidth << "px; margin-bottom:50px}</style></head><body>";
    for (size_t t = 0; t < std::size(kTrees); ++t) {
        int counter = 0;
        page << "<div class=\"w\" id=\"w" << t << "\">";
        css::html(css::parseTree(kTrees[t]), "t" + std::to_string(t) + "_", counter, page);
        page << "</div>";
    }
    // The script measures every box against its tree's wrapper and leaves the
    // numbers in the document, which --dump-dom prints.
    page << "<pre id=\"out\"></pre><script>"
            "let lines=[];document.querySelectorAll('[data-id]').forEach(e=>{"
            "const m=e.dataset.id.match(/t(\\d+)_(\\d+)/);"
            "const w=document.getElementById('w'+m[1]).getBoundingClientRect();"
            "const r=e.getBoundingClientRect();"
            "lines.push([m[1],m[2],r.left-w.left,r.top-w.top,r.width,r.height].join(' '));});"
            "document.getElementById('out').textContent='BEGIN\\n'+lines.join('\\n')+'\\nEND';"
            "</script></body></html>";
    const std::string htmlPath = dir + "/trees.html";
    std::ofstream(htmlPath) << page.str();

    const std::string out = dir + "/dom.txt", err = dir + "/stderr.txt";
    const std::string cmd =
        "timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
        "--no-first-run --disable-background-networking --disable-component-update "
        "--disable-sync --user-data-dir=" +
        dir + "/profile --dump-dom file://" + htmlPath + " > " + out + " 2> " + err;
    const int status = std::system(cmd.c_str());
    const std::string dom = readFile(out);
    const size_t begin = dom.find("BEGIN\n"), end = dom.find("\nEND");
    ASSERT_TRUE(status == 0 && begin != std::string::npos && end != std::string::npos)
        << "Chromium did not lay the page out (exit status " << status
        << "): " << readFile(err).substr(0, 2000);

    std::map<std::pair<int, int>, Box> browser;
    std::istringstream lines(dom.substr(begin + 6, end - begin - 6));
    int t, i;
    Box b;
    while (lines >> t >> i >> b.x >> b.y >> b.w >> b.h)
        browser[{t, i}] = b;

    int mismatches = 0;
    size_t compared = 0;
    for (size_t tree = 0; tree < std::size(kTrees); ++tree) {
        css::Tree built = css::build(kTrees[tree]);
        built.root()->calculateLayout(kPageWidth, kUndefined);
        std::vector<Box> ours;
        collect(built.root(), 0, 0, ours);
        for (size_t n = 0; n < ours.size(); ++n) {
            auto found = browser.find({int(tree), int(n)});
            ASSERT_NE(found, browser.end()) << "tree " << tree << " node " << n << " missing from the page";
            const Box &want = found->second, &got = ours[n];
            ++compared;
            // A hidden node has no box in the browser.
            if (want.w == 0 && want.h == 0 && got.w == 0 && got.h == 0) continue;
            if (std::fabs(want.x - got.x) > 0.5 || std::fabs(want.y - got.y) > 0.5 ||
                std::fabs(want.w - got.w) > 0.5 || std::fabs(want.h - got.h) > 0.5) {
                ++mismatches;
                ADD_FAILURE() << "tree " << tree << " node " << n << ": chromium (" << want.x << ", "
                              << want.y << ", " << want.w << ", " << want.h << ") engine (" << got.x << ", "
                              << got.y << ", " << got.w << ", " << got.h << ")\n  " << kTrees[tree];
            }
        }
    }
    EXPECT_EQ(compared, browser.size()) << "every box the page measured is compared";
    if (mismatches == 0) std::filesystem::remove_all(dir);
}
