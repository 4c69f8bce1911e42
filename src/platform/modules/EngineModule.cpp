/*
 * Finds a module's shared object in a list of folders, loads it and looks up its entry symbol.
 * Results are kept by name for the life of the process, failures included, so a missing module is
 * not searched for again.
 */
#include "platform/modules/EngineModule.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#ifndef PAVO_BUILD_MODULE_DIR
#define PAVO_BUILD_MODULE_DIR ""
#endif

namespace pavo::modules {
namespace {

std::vector<std::filesystem::path> folders() {
    std::vector<std::filesystem::path> out;
    if (const char *dir = std::getenv("PAVO_MODULE_DIR"); dir && *dir) out.emplace_back(dir);
    std::error_code ec;
    // The link leads to the running executable. For /opt/app/bin/player the folders are
    // /opt/app/bin/modules and /opt/app/lib/pavo-player/modules; if it cannot be read, both are
    // left out.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        out.push_back(exe.parent_path() / "modules");
        out.push_back(exe.parent_path().parent_path() / "lib" / "pavo-player" / "modules");
    }
    if (*PAVO_BUILD_MODULE_DIR) out.emplace_back(PAVO_BUILD_MODULE_DIR);
    return out;
}

struct Loaded {
    void *handle = nullptr;
    std::string error;
};

} // namespace

void *moduleEntry(const std::string &name, const char *symbol, std::string &error) {
    static std::mutex mutex;
    static std::map<std::string, Loaded> loaded;
    // Held through loading, so two threads asking at once load a module once. Code that runs while
    // a module loads must not call back in, as the mutex is not recursive.
    std::lock_guard lock(mutex);
    auto [it, fresh] = loaded.try_emplace(name);
    Loaded &module = it->second;
    if (fresh) {
        const std::string file = "pavo-" + name + ".so";
        std::string tried;
        for (const std::filesystem::path &folder : folders()) {
            std::error_code ec;
            const std::filesystem::path path = folder / file;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            // Never unloaded: its threads and its libraries' state live as long as the process.
            module.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            // A file that fails to load does not end the search; the last such failure is the one
            // reported.
            if (module.handle) break;
            const char *why = dlerror();
            tried = path.string() + ": " + (why ? why : "cannot be loaded");
        }
        if (!module.handle) module.error = tried.empty() ? "the module " + file + " is not installed" : tried;
    }
    if (!module.handle) {
        error = module.error;
        return nullptr;
    }
    dlerror();
    void *entry = dlsym(module.handle, symbol);
    if (!entry) error = "the module " + name + " has no entry " + symbol;
    return entry;
}

} // namespace pavo::modules
