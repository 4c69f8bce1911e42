// Scrolls the project's table over an in-memory data set of N rows from top
// to bottom, one frame of 1/60 s of virtual time at a time, each frame laying
// out and drawing the window, and prints the time per frame and the memory.
//
//   lists-bench [ROWS...]        (default: 100 100000)
//
// The scroll moves 600 points a frame (a fast flick: every frame shows new
// cells), and a short table is scrolled again until it has had as many
// frames as a long one would show in its first 2000, so both are timed over
// the same count. Memory is the resident set before the first frame, after
// the first pass, and at the end: it must not grow with the rows scrolled past.
#include "app/PAVOApplication.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOInMemoryDataSet.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "views/PAVOTableView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

uint32_t idOf(const std::string &ids, const std::string &ref) {
    std::smatch m;
    std::regex entry("\"" + ref + "\"\\s*:\\s*([0-9]+)");
    return std::regex_search(ids, m, entry) ? uint32_t(std::stoul(m[1])) : 0;
}

struct Result {
    long rows = 0;
    size_t frames = 0;
    double msPerFrame = 0, worstMs = 0;
    long kibBefore = 0, kibAfterPass = 0, kibEnd = 0;
    size_t cellsMade = 0;
};

Result scroll(MKProject *project, const std::string &ids, long rows) {
    Result r;
    r.rows = rows;
    Ref<PAVOInMemoryDataSet> data = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(rows, 2);
    for (long i = 0; i < rows; ++i) {
        data->setValue_forRow_column(NSString::fromUTF8("Record " + std::to_string(i)), i, 0);
        data->setValue_forRow_column(NSString::fromUTF8("detail of " + std::to_string(i)), i, 1);
    }
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    Ref<PAVOTableView> table = pavo::objc::cast<PAVOTableView>(PAVOTableView::alloc()->init());
    pavo::bridge::setObjectIDOf(table, idOf(ids, "list"));
    table->setFrame(window->bounds());
    const uint32_t cellID = idOf(ids, "cell");
    table->setValue_forKey(NSNumber::numberWithUnsignedInt(cellID), "CLASS_TEMPLATE_ID"_ns);
    Ref<NSObject> cell = project->controls()->newInstanceOf_runtime(cellID, nullptr);
    table->setCells(NSArray::arrayWithObjects({cell.get()}));
    window->addSubview(table);
    table->setDataSet(data);
    auto &loop = pavo::dispatch::RunLoop::main();
    loop.advance(pavo::dispatch::fromSeconds(0.5));
    CGImageRef warm = window->snapshotImage(0);

    const double step = 600;
    const size_t wantFrames = 2000;
    r.kibBefore = residentKiB();
    double total = 0;
    bool firstPass = true;
    while (r.frames < wantFrames) {
        const double bottom = std::max<double>(0, table->contentSize().height - table->bounds().size.height);
        for (double y = 0; y <= bottom && r.frames < wantFrames; y += step) {
            auto t0 = std::chrono::steady_clock::now();
            table->setContentOffset(CGPointMake(0, y));
            CGImageRef frame = window->snapshotImage(0);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            total += ms;
            r.worstMs = std::max(r.worstMs, ms);
            ++r.frames;
            loop.advance(pavo::dispatch::fromSeconds(1.0 / 60));
        }
        if (firstPass) r.kibAfterPass = residentKiB();
        firstPass = false;
        if (bottom <= 0) break;
    }
    r.kibEnd = residentKiB();
    r.msPerFrame = total / double(std::max<size_t>(1, r.frames));
    r.cellsMade = table->listContract().allocatedCount();
    table->removeFromSuperview();
    window->setHidden(YES);
    loop.runUntilIdle();
    return r;
}

} // namespace

int main(int argc, char **argv) {
    pavo::dispatch::useVirtualClock();
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::stol(argv[i]));
    if (sizes.empty()) sizes = {100, 100000};
    std::ifstream idsFile(LISTS_BENCH_IDS);
    std::stringstream ids;
    ids << idsFile.rdbuf();
    Ref<PAVOApplication> app = PAVOApplication::alloc();
    UIApplication::setSharedApplication(app);
    Ref<MKProject> project = MKProject::alloc()->initWithPath(NSString::fromUTF8(LISTS_BENCH_PACKAGE));
    if (!project) return std::fprintf(stderr, "cannot open %s\n", LISTS_BENCH_PACKAGE), 1;
    app->setProject(project);
    std::printf("%10s %8s %12s %10s %12s %12s %12s %6s\n", "rows", "frames", "ms/frame", "worst ms",
                "KiB before", "KiB 1 pass", "KiB end", "cells");
    for (long rows : sizes) {
        Result r = scroll(project, ids.str(), rows);
        std::printf("%10ld %8zu %12.3f %10.3f %12ld %12ld %12ld %6zu\n", r.rows, r.frames, r.msPerFrame,
                    r.worstMs, r.kibBefore, r.kibAfterPass, r.kibEnd, r.cellsMade);
    }
    app->setProject(nullptr);
    UIApplication::setSharedApplication(nullptr);
    return 0;
}
