// Open-URL requests from other programs (`pavo-player open-url URL`, the
// desktop's URL handler, a browser coming back from a sign-in page) reach the
// player that runs on the same data folder through a local socket:
// DATA/.sockets/open-url, the socket 0600 in a folder 0700, both the user's
// own, and each end checks that the other runs as the same user
// (SO_PEERCRED). A connection carries one line "OPEN URL" and gets one line
// back: "TAKEN" (the running app took the URL), "NOT-TAKEN" (the player got
// it, no app took it) or "ERROR reason". A few peers are served at once, and
// each must send its whole line within 5 s of connecting, so a slow peer
// holds up no other.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pavo::player {

// The longest URL a request may carry.
inline constexpr size_t kMaxOpenURLBytes = 8192;

class OpenUrlListener {
  public:
    // Runs on the main queue with the URL's text; answers whether the app
    // took it, or false with the reason in *error.
    using Handler = std::function<bool(const std::string &url, bool *taken, std::string *error)>;

    OpenUrlListener() = default;
    ~OpenUrlListener();
    OpenUrlListener(const OpenUrlListener &) = delete;
    OpenUrlListener &operator=(const OpenUrlListener &) = delete;

    // Listens in the data folder; false with the reason when the socket
    // cannot be made or another player already listens there.
    bool start(const std::string &dataDir, Handler handler, std::string *error);
    void stop();

  private:
    void serve();
    void answer(int connection);

    int dir_ = -1, listen_ = -1;
    int wake_[2] = {-1, -1};
    unsigned long long inode_ = 0; // of the socket this listener made, removed at stop
    std::vector<std::thread> workers_;
    std::atomic<bool> stopping_{false};
    Handler handler_;
    // Cleared at stop, so a request already on the main queue answers an error.
    std::shared_ptr<std::atomic<bool>> alive_;
};

// Hands the URL to the player of that data folder. Answers 0 when the player
// got it (*taken: the app took it), else 1 with the reason in *error (no
// player runs there, the socket is not the user's own, the player refused).
int sendOpenURL(const std::string &dataDir, const std::string &url, bool *taken, std::string *error);

} // namespace pavo::player
