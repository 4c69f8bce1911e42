// Flex trees laid out by headless Chromium and by the engine, box by box.
//
// Every tree (flex_css.h text) goes into one page, so one browser start
// measures them all: each root sits in a block wrapper of the page's width,
// a script measures every box against its tree's wrapper and leaves the
// numbers in the document, which --dump-dom prints. The engine lays the same
// root out in the same width with an unconstrained height.
#pragma once

#include "support/flex_css.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace pavo::flex::css {

// Roots are block-level in a page this wide: they fill it and take their content's height.
inline constexpr float kPageWidth = 1000;

struct Box {
    double x, y, w, h;
};

// A fresh folder under the system's temporary one; empty when none could be made.
inline std::string makeTempDir(const std::string &stem) {
    std::string base = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    const char *made = mkdtemp(buf.data());
    return made ? made : "";
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Boxes of every tree in document order (the root first), relative to the root's wrapper.
struct BrowserLayout {
    std::vector<std::vector<Box>> trees;
    std::string error; // set when the browser gave no numbers
};

inline BrowserLayout layOutInChromium(const std::vector<std::string> &trees, const std::string &dir) {
    std::ostringstream page;
    page << "<!DOCTYPE html><html><head><style>body{margin:0} .w{display:block; position:relative; width:"
         << kPageWidth << "px; margin-bottom:50px}</style></head><body>";
    for (size_t t = 0; t < trees.size(); ++t) {
        int counter = 0;
        page << "<div class=\"w\" id=\"w" << t << "\">";
        html(parseTree(trees[t]), "t" + std::to_string(t) + "_", counter, page);
        page << "</div>";
    }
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
    // The sandbox refuses to start as root.
    const std::string cmd = std::string("timeout 120 /usr/bin/chromium --headless") +
                            (geteuid() == 0 ? " --no-sandbox" : "") +
                            " --disable-gpu --disable-quic --no-first-run --disable-background-networking "
                            "--disable-component-update --disable-sync --user-data-dir=" +
                            dir + "/profile --dump-dom file://" + htmlPath + " > " + out + " 2> " + err;
    const int status = std::system(cmd.c_str());
    const std::string dom = readFile(out);
    const size_t begin = dom.find("BEGIN\n"), end = dom.find("\nEND");
    BrowserLayout result;
    if (status != 0 || begin == std::string::npos || end == std::string::npos) {
        result.error = "Chromium did not lay the page out (exit status " + std::to_string(status) +
                       "): " + readFile(err).substr(0, 2000);
        return result;
    }
    result.trees.resize(trees.size());
    std::istringstream lines(dom.substr(begin + 6, end - begin - 6));
    size_t t, i;
    Box b;
    while (lines >> t >> i >> b.x >> b.y >> b.w >> b.h) {
        if (t >= trees.size()) continue;
        auto &boxes = result.trees[t];
        if (boxes.size() <= i) boxes.resize(i + 1, Box{NAN, NAN, NAN, NAN});
        boxes[i] = b;
    }
    return result;
}

// Absolute boxes of the engine's layout, in document order.
inline void collectBoxes(const Node *n, double x, double y, std::vector<Box> &out) {
    const Layout &l = n->layout();
    x += l.left;
    y += l.top;
    out.push_back({x, y, l.width, l.height});
    for (const Node *c : n->children())
        collectBoxes(c, x, y, out);
}

// The engine's boxes for a tree laid out as the page lays out its roots.
inline std::vector<Box> engineBoxes(const std::string &text) {
    Tree tree = build(text);
    tree.root()->calculateLayout(kPageWidth, kUndefined);
    std::vector<Box> boxes;
    collectBoxes(tree.root(), 0, 0, boxes);
    return boxes;
}

inline bool agrees(const Box &want, const Box &got, double tolerance = 0.5) {
    // A hidden node has no box in the browser.
    if (want.w == 0 && want.h == 0 && got.w == 0 && got.h == 0) return true;
    return std::fabs(want.x - got.x) <= tolerance && std::fabs(want.y - got.y) <= tolerance &&
           std::fabs(want.w - got.w) <= tolerance && std::fabs(want.h - got.h) <= tolerance;
}

// The first node whose boxes disagree (a missing box disagrees), or -1 when all agree.
inline long firstDisagreement(const std::vector<Box> &want, const std::vector<Box> &got) {
    for (size_t n = 0; n < std::max(want.size(), got.size()); ++n)
        if (n >= want.size() || n >= got.size() || !agrees(want[n], got[n])) return long(n);
    return -1;
}

inline std::string describe(const Box &b) {
    std::ostringstream s;
    s << "(" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << ")";
    return s.str();
}

} // namespace pavo::flex::css
