// A player data folder with two installed apps, each a project package with
// its own UUID, for the file manager, the file object and the file data set.
#pragma once

#include "data/PAVOFileManager.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSFileManager.h"
#include "project/MKProject.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace pavo_test {

class FileFixture : public ::testing::Test {
  public:
    std::filesystem::path data;
    Ref<MKProject> project, other;
    std::string previousData;

    void SetUp() override { SetUpFiles(); }
    void TearDown() override { TearDownFiles(); }
    // Also for fixtures that hold this one as a member.
    void TestBody() override {}
    void SetUpFiles() {
        pavo::dispatch::useVirtualClock();
        data = scratchDir("data", "player");
        previousData = NSFileManager::dataFolderPath();
        NSFileManager::setDataFolderPath(data.string());
        project = openProject("App", "AAAA-1111");
        other = openProject("Other", "BBBB-2222");
    }
    void TearDownFiles() {
        pavo::dispatch::Scheduler::shared().cancelAll();
        pavo::dispatch::RunLoop::main().runUntilIdle();
        if (project) project->close();
        if (other) other->close();
        NSFileManager::setDataFolderPath(previousData);
    }

    // An installed app's package written by tools/make-project; `more` adds
    // members to the description ("objects", "assets").
    Ref<MKProject> openProject(const std::string &name, const std::string &uuid,
                               const std::string &more = "") {
        std::filesystem::path dir = data / "PAVO-Projects" / name;
        std::filesystem::create_directories(dir);
        std::filesystem::path package = dir / (name + ".pavoproject");
        std::string description = "{\"name\": \"" + name + "\", \"prefs\": {\"UUID\": \"" + uuid + "\"}" +
                                  (more.empty() ? "" : ", " + more) + "}";
        // Packages are built once per description and process, and copied for each test.
        std::filesystem::path built = std::filesystem::path(PAVO_BINARY_DIR) / "tests" / "data" / "packages" /
                                      std::to_string(getpid()) /
                                      std::to_string(std::hash<std::string>{}(description)) /
                                      (name + ".pavoproject");
        if (!std::filesystem::exists(built)) {
            std::filesystem::create_directories(built.parent_path());
            std::filesystem::path desc = built.parent_path() / "desc.json";
            std::ofstream(desc) << description;
            std::string cmd = "python3 '" PAVO_SOURCE_DIR "/tools/make-project/make-project' '" +
                              desc.string() + "' -o '" + built.string() + "' --force";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
        std::filesystem::remove_all(package);
        std::filesystem::copy(built, package, std::filesystem::copy_options::recursive);
        Ref<MKProject> p = MKProject::alloc()->initWithPath(NSString::fromUTF8(package.string()));
        EXPECT_TRUE(p);
        return p;
    }

    // The folder of a code for the app, made as the file manager makes it.
    std::filesystem::path folder(NSUInteger code, MKProject *p = nullptr) {
        Ref<NSURL> url = PAVOFileManager::URLForDirectory_project(code, p ? p : project.get());
        return url ? std::filesystem::path(url->path()->utf8()) : std::filesystem::path();
    }

    static void write(const std::filesystem::path &path, const std::string &bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static void runUntilIdle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
};

} // namespace pavo_test
