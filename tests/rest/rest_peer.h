// The Python peer of the REST tests (rest_server.py under Debian's
// interpreter) on a free port of 127.0.0.1, for the life of a test suite;
// and helpers that run requests to their end on the virtual clock.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSString.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace rest_test {

class PythonPeer {
  public:
    // A peer script of this folder and its arguments.
    explicit PythonPeer(const std::string &name = "rest_server.py",
                        const std::vector<std::string> &args = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = std::string(PAVO_SOURCE_DIR) + "/tests/rest/" + name;
        std::vector<const char *> argv = {"/usr/bin/python3", script.c_str()};
        for (const std::string &arg : args)
            argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        // The first line is the port.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        firstLine_ = line;
        port_ = line.empty() ? 0 : std::stoi(line);
    }
    ~PythonPeer() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    int port() const { return port_; }
    // What the peer printed first (its port, or its ports).
    const std::string &firstLine() const { return firstLine_; }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    int port_ = 0;
    std::string firstLine_;
};

inline Ref<NSObject> parseJSON(const std::string &text) {
    return NSJSONSerialization::JSONObjectWithData_options_error(NSData::fromBytes(text).get(), 0, nullptr);
}

inline std::string jsonText(NSObject *value) {
    if (!value) return "nil";
    Ref<NSData> bytes = NSJSONSerialization::dataWithJSONObject_options_error(
        value, NSJSONWritingFragmentsAllowed | NSJSONWritingSortedKeys, nullptr);
    if (!bytes) return "<" + value->description()->utf8() + ">";
    return std::string(bytes->view());
}

} // namespace rest_test
