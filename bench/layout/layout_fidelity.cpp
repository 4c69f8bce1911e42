// How closely our engine follows headless Chromium on random flex trees:
// lays COUNT trees from SEED out in one Chromium page and with the engine,
// counts the trees whose every box agrees within half a point, and writes the
// trees with Chromium's boxes for the peers (bench/layout/compare --fidelity
// runs yoga-layout on them).
//
//   layout-fidelity SEED COUNT OUT.json
//
// prints: ours <trees within> of <COUNT> trees within 0.5 pt
#include "support/flex_chromium.h"
#include "support/flex_random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace css = pavo::flex::css;

namespace {

void writeJson(const std::vector<std::string> &trees, const css::BrowserLayout &browser, const char *path) {
    std::ofstream out(path);
    out << "{\"trees\":[";
    for (size_t t = 0; t < trees.size(); ++t)
        out << (t ? "," : "") << "\"" << trees[t] << "\"";
    out << "],\"chromium\":[";
    for (size_t t = 0; t < browser.trees.size(); ++t) {
        out << (t ? "," : "") << "[";
        for (size_t i = 0; i < browser.trees[t].size(); ++i) {
            const css::Box &b = browser.trees[t][i];
            out << (i ? "," : "") << "[" << b.x << "," << b.y << "," << b.w << "," << b.h << "]";
        }
        out << "]";
    }
    out << "]}\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: layout-fidelity SEED COUNT OUT.json\n");
        return 2;
    }
    css::RandomTrees random(std::strtoull(argv[1], nullptr, 10));
    const int count = std::max(1, std::atoi(argv[2]));
    std::vector<std::string> trees;
    for (int i = 0; i < count; ++i)
        trees.push_back(random.next());

    const std::string dir = css::makeTempDir("layout-fidelity");
    if (dir.empty()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const css::BrowserLayout browser = css::layOutInChromium(trees, dir);
    std::filesystem::remove_all(dir);
    if (!browser.error.empty()) {
        std::fprintf(stderr, "%s\n", browser.error.c_str());
        return 1;
    }
    int agreeing = 0;
    for (size_t t = 0; t < trees.size(); ++t)
        agreeing += css::firstDisagreement(browser.trees[t], css::engineBoxes(trees[t])) < 0;
    writeJson(trees, browser, argv[3]);
    std::printf("ours %d of %d trees within 0.5 pt\n", agreeing, count);
    return 0;
}
