// Runs tests/peers/rooksql-server beside a test: started under Debian's
// interpreter, its port (and test CA) read from its first lines, stopped by
// closing its standard input.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace pavo_test {

class RookSQLServer {
  public:
    // With a folder, the server makes a test CA and certificate there and speaks TLS.
    explicit RookSQLServer(const std::string &tls_dir = "") {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::string script = std::string(PAVO_SOURCE_DIR) + "/tests/peers/rooksql-server/server.py";
            if (tls_dir.empty())
                execl(PAVO_PYTHON, PAVO_PYTHON, script.c_str(), (char *)nullptr);
            else
                execl(PAVO_PYTHON, PAVO_PYTHON, script.c_str(), "--tls-dir", tls_dir.c_str(),
                      (char *)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        FILE *lines = fdopen(out[0], "r");
        char line[4096];
        while (lines && fgets(line, sizeof line, lines)) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (l.rfind("CA ", 0) == 0) ca_ = l.substr(3);
            if (l.rfind("PORT ", 0) == 0) {
                port_ = std::stoi(l.substr(5));
                break;
            }
        }
        if (lines) fclose(lines);
    }
    ~RookSQLServer() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    const std::string &ca() const { return ca_; }
    // Ends the server at once, as a crash would: its connections drop.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    std::string ca_;
};

} // namespace pavo_test
