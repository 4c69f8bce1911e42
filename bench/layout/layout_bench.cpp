// Lays out generated trees of views with our engine and writes the same trees
// as JSON for the peers (bench/layout/compare runs them). Trees are nested
// rows and columns with wrap, grow and percent lengths, made from a fixed seed.
//
//   layout-bench VIEWS RUNS OUT.json
//
// prints: full <median ms> relayout <median ms> checksum <sum of boxes>
#include "platform/flex/FlexNode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace pavo::flex;

namespace {

// One view of a generated tree: what the three engines are given.
struct Shape {
    bool row = false, wrap = false;
    float grow = 0;
    float width = -1, height = -1; // points, -1 auto
    float widthPercent = -1;
    float padding = 0, margin = 0;
    std::vector<int> children;
};

// A 64-bit xorshift generator. Its state starts at a fixed nonzero value, and the shifts can never
// bring a nonzero state to zero, so the sequence doesn't stall and each call to generate draws the
// same numbers.
struct Rng {
    unsigned long long s = 0x9e3779b97f4a7c15ull;
    unsigned next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return unsigned(s >> 32);
    }
    // Both ends are included: range(4, 9) is 4 plus a remainder of 0 to 5. hi must not be below
    // lo, since hi = lo - 1 would divide by zero.
    int range(int lo, int hi) { return lo + int(next() % unsigned(hi - lo + 1)); }
};

// Grows the tree breadth first, so a child's index is always greater than its parent's. The root
// exists before the loop, so even a count of zero or less yields one shape.
std::vector<Shape> generate(int views) {
    Rng rng;
    std::vector<Shape> shapes(1);
    shapes[0].width = 1000;
    shapes[0].height = 1000;
    shapes[0].row = true;
    shapes[0].wrap = true;
    std::vector<int> queue{0};
    for (size_t q = 0; q < queue.size() && int(shapes.size()) < views; ++q) {
        const int parent = queue[q];
        // The cap makes the total land exactly on the requested count: with 10 views and a first
        // draw of 6, the root leaves 7 shapes and the next parent gets at most 3.
        const int count = std::min(rng.range(4, 9), views - int(shapes.size()));
        for (int i = 0; i < count; ++i) {
            Shape s;
            const int kind = rng.range(0, 5);
            s.row = !shapes[size_t(parent)].row;
            // Only rows wrap, and the draw is skipped for columns, so reordering this test would
            // shift every later random number and change the tree.
            s.wrap = s.row && rng.range(0, 1);
            s.padding = float(rng.range(0, 2));
            s.margin = float(rng.range(0, 1));
            if (kind == 0)
                s.grow = 1;
            else if (kind == 1)
                s.widthPercent = float(rng.range(10, 40));
            else if (kind == 2)
                s.width = float(rng.range(10, 60)), s.height = float(rng.range(10, 40));
            else if (kind == 3)
                s.grow = 1, s.height = float(rng.range(10, 30));
            else if (kind == 4)
                s.width = float(rng.range(20, 80));
            else
                s.widthPercent = float(rng.range(20, 50)), s.grow = 1;
            // The size before the push is the index the new shape will get, so both uses must come
            // before push_back.
            shapes[size_t(parent)].children.push_back(int(shapes.size()));
            queue.push_back(int(shapes.size()));
            shapes.push_back(s);
        }
    }
    return shapes;
}

// Negative lengths are left unset, which keeps them auto. Points and percent write the same width
// field; generate gives a shape at most one of them.
void apply(Node &n, const Shape &s) {
    n.set(&Style::flexDirection, s.row ? FlexDirection::Row : FlexDirection::Column);
    if (s.wrap) n.set(&Style::flexWrap, Wrap::Wrap);
    n.set(&Style::flexGrow, s.grow);
    if (s.width >= 0) n.set(&Style::width, Length::points(s.width));
    if (s.widthPercent >= 0) n.set(&Style::width, Length::percent(s.widthPercent));
    if (s.height >= 0) n.set(&Style::height, Length::points(s.height));
    n.setEdge(&Style::padding, Edge::All, Length::points(s.padding));
    n.setEdge(&Style::margin, Edge::All, Length::points(s.margin));
}

// Owns the nodes, held at the same indexes as their shapes, with the root at 0.
struct Built {
    std::vector<std::unique_ptr<Node>> nodes;
};

Built build(const std::vector<Shape> &shapes) {
    Built b;
    for (const Shape &s : shapes) {
        b.nodes.push_back(std::make_unique<Node>());
        apply(*b.nodes.back(), s);
    }
    // Linking needs a second pass because children sit at higher indexes than their parents and
    // must already exist.
    for (size_t i = 0; i < shapes.size(); ++i)
        for (int c : shapes[i].children)
            b.nodes[i]->insertChild(b.nodes[size_t(c)].get(), b.nodes[i]->childCount());
    return b;
}

// Flags come out as 0 or 1, auto lengths as -1, and children as indexes into the same array.
void writeJson(const std::vector<Shape> &shapes, const char *path) {
    std::ofstream out(path);
    out << "[";
    for (size_t i = 0; i < shapes.size(); ++i) {
        const Shape &s = shapes[i];
        out << (i ? "," : "") << "{\"row\":" << s.row << ",\"wrap\":" << s.wrap << ",\"grow\":" << s.grow
            << ",\"width\":" << s.width << ",\"widthPercent\":" << s.widthPercent
            << ",\"height\":" << s.height << ",\"padding\":" << s.padding << ",\"margin\":" << s.margin
            << ",\"children\":[";
        for (size_t c = 0; c < s.children.size(); ++c)
            out << (c ? "," : "") << s.children[c];
        out << "]}";
    }
    out << "]\n";
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Sorts its own copy. An even count gives the upper middle value, the third smallest of four; the
// list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Boxes are relative to their parent, so offsets add up on the way down: under a parent at (10,
// 0), a 20 by 8 child at (5, 3) adds 15 + 3 + 20 + 8 = 46.
double checksum(const Node *n, double x, double y) {
    const Layout &l = n->layout();
    x += l.left;
    y += l.top;
    double sum = x + y + l.width + l.height;
    for (const Node *c : n->children())
        sum += checksum(c, x, y);
    return sum;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: layout-bench VIEWS RUNS OUT.json\n");
        return 2;
    }
    const int views = std::atoi(argv[1]), runs = std::max(1, std::atoi(argv[2]));
    const std::vector<Shape> shapes = generate(views);
    writeJson(shapes, argv[3]);

    // The leaf that changes: the last view made, deep in the tree.
    const size_t leaf = shapes.size() - 1;
    std::vector<double> full, relayout;
    double sum = 0;
    for (int r = 0; r < runs; ++r) {
        // A fresh tree for each run, built before the clock starts, so the full timing covers a
        // first layout and no construction.
        Built b = build(shapes);
        auto t = std::chrono::steady_clock::now();
        b.nodes[0]->calculateLayout(kUndefined, kUndefined);
        full.push_back(msSince(t));
        // Taken before the leaf changes below, so the sum describes the tree as generated.
        sum = checksum(b.nodes[0].get(), 0, 0);
        for (int k = 0; k < 5; ++k) {
            // Successive heights differ, 11 to 15 in the first run and 12 to 16 in the second, so
            // each step after the first gives the engine a real change to lay out.
            b.nodes[leaf]->set(&Style::height, Length::points(float(11 + (k + r) % 7)));
            t = std::chrono::steady_clock::now();
            b.nodes[0]->calculateLayout(kUndefined, kUndefined);
            relayout.push_back(msSince(t));
        }
    }
    std::printf("views %zu full %.4f relayout %.4f checksum %.1f\n", shapes.size(), median(full),
                median(relayout), sum);
    return 0;
}
