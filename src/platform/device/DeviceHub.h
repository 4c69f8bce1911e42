// The simulated device behind every device service: one per process, on the
// one clock.
//
// The hub owns what a real device would answer: the samples its sensors and
// radios produce (from trace files, event-script verbs or tests), the answer
// the user gives when a permission prompt appears, each permission's current
// status, and which sensors exist. Providers stay thin: they subscribe to a
// channel and hear "this sample now", or ask "what does the user answer".
// The services' own rules (permission state machines, dictionaries,
// coalescing onto the main queue) live above, in the services.
//
// Channels are plain names chosen by the provider that reads them
// ("location", "heading", "accelerometer", "permission.location", ...).
// Each callback runs on the queue its subscriber chose (the main queue
// unless it named another), never under the hub's lock, in the order the
// samples were delivered. Samples a trace schedules become due through a
// main-queue timer, so on the virtual clock RunLoop::advance delivers them
// at their time.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::hub {

using dispatch::Nanos;

// What one trace may hold, whatever its format: a file larger than a person
// writes, a line that repeats a reading without end or a time decades away
// is refused with a message naming the file and line before it costs
// memory or timers.
inline constexpr std::size_t kMaxTraceBytes = std::size_t(16) << 20;
inline constexpr std::size_t kMaxTraceSamples = 50000;
inline constexpr std::size_t kMaxLineSamples = 1000;
// From the trace's start; about thirty years.
inline constexpr double kMaxTraceSeconds = 1e9;

// "the trace holds more than kMaxTraceSamples samples", for a format's
// reader to give, with its line, as soon as it passes the budget.
std::string tooManySamples();

// Asked while a trace is read: true once the front end is to end (a SIGTERM
// came), so a large trace does not hold the process until it is parsed.
// Readers ask through LoadStopCheck and fail with loadStopped(); nothing of
// a stopped trace is scheduled. Asked on the thread that loads.
void setLoadStop(std::function<bool()> stopRequested);
bool loadStopRequested();
std::string loadStopped();
inline constexpr std::size_t kStopCheckLines = 1024;

// Counts a reader's lines (or points) and asks every kStopCheckLines.
class LoadStopCheck {
  public:
    bool operator()() { return ++count_ % kStopCheckLines == 0 && loadStopRequested(); }

  private:
    std::size_t count_ = 0;
};

// One reading of a sensor or radio. A trace gives `at` relative to the
// trace's start; the hub turns it into clock time when it schedules it.
struct Sample {
    std::string channel;
    Nanos at{0};
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    std::vector<std::uint8_t> bytes;
    // Set by the hub as it delivers: 1, 2, ... in delivery order, so a
    // service can tell a sample it has handled from a new one.
    std::uint64_t sequence = 0;

    double number(const std::string &key, double fallback = 0) const;
    std::string text(const std::string &key, const std::string &fallback = {}) const;
};

// A trace format turns one file's text into samples, or fails with a message
// naming the line. `accepts` sees the file's name and its first bytes.
struct TraceFormat {
    std::string name;
    std::function<bool(std::string_view fileName, std::string_view head)> accepts;
    std::function<bool(std::string_view text, std::vector<Sample> &out, std::string &error)> parse;
    // Formats whose samples name other files (a camera's pictures) read the
    // trace's own path too; set instead of `parse`. The path is empty for a
    // trace given as text.
    std::function<bool(const std::string &path, std::string_view text, std::vector<Sample> &out,
                       std::string &error)>
        parseFile;
};

class Subscription;

class DeviceHub {
  public:
    using Callback = std::function<void(const Sample &)>;

    DeviceHub();
    ~DeviceHub();
    DeviceHub(const DeviceHub &) = delete;
    DeviceHub &operator=(const DeviceHub &) = delete;

    // Keeps `sample` as the channel's latest and queues it to each of the
    // channel's subscribers.
    void deliver(Sample sample);
    // Delivers `sample` once the clock reaches `when`.
    void deliverAt(Nanos when, Sample sample);
    // The channel's last delivered sample.
    std::optional<Sample> latest(const std::string &channel) const;

    // The callback hears, on `queue` (null: the main queue), every sample
    // delivered to `channel` while the returned subscription lives; it is
    // never called once the subscription's destructor has returned.
    [[nodiscard]] std::unique_ptr<Subscription> subscribe(const std::string &channel, Callback callback,
                                                          dispatch::QueuePtr queue = nullptr);
    // As subscribe, and `last` becomes the channel's latest sample, read under
    // the same lock: a service made after a sample arrived handles `last`
    // itself and then hears every later one, so nothing given to the device
    // before the service existed is lost.
    [[nodiscard]] std::unique_ptr<Subscription> subscribeAfterLatest(const std::string &channel,
                                                                     Callback callback,
                                                                     std::optional<Sample> &last,
                                                                     dispatch::QueuePtr queue = nullptr);
    bool hasSubscribers(const std::string &channel) const;

    // What the user answers when `service`'s permission prompt appears
    // ("allow", "deny", or a service's own choice such as "whenInUse"); the
    // default is "allow", as a person trying an app would answer.
    void setPermissionAnswer(const std::string &service, std::string answer);
    std::string permissionAnswer(const std::string &service) const;
    // The status the device reports before the app asks (none: not yet
    // determined). Setting it also delivers {"status": value} on the channel
    // "permission.<service>", so running services hear "permission is now
    // denied".
    void setPermissionStatus(const std::string &service, std::optional<std::string> status);
    std::optional<std::string> permissionStatus(const std::string &service) const;

    // Whether the device has `sensor`; every sensor exists unless set otherwise.
    void setAvailable(const std::string &sensor, bool available);
    bool isAvailable(const std::string &sensor) const;

    // Trace formats, chosen by the first whose `accepts` answers true.
    void registerTraceFormat(TraceFormat format);
    std::vector<std::string> formatNames() const;
    // Reads a trace file and schedules its samples from now on. Fails, with
    // a message naming the file and line, on a file it cannot read or parse,
    // one that is no regular file (a FIFO or a device is never waited on) or
    // one past the budgets above; nothing of a failed trace is scheduled. A
    // trace's samples wait on one timer, whatever their number.
    bool loadTrace(const std::string &path, std::string &error);
    bool loadTraceText(std::string_view fileName, std::string_view text, std::string &error);

    // One line of the device's input, as event scripts give it:
    //   permission SERVICE ANSWER     what the user answers when asked
    //   status SERVICE STATUS|none    the permission's status changes now
    //   sensor NAME on|off            the device has the sensor or not
    //   sample CHANNEL KEY=VALUE...   a sample now (VALUE a number, else a
    //                                 text; a number is also kept as
    //                                 written among the texts, so "01"
    //                                 stays "01"; bytes=HEX gives the raw
    //                                 bytes)
    //   trace FILE                    a trace file, timed from now
    //   VERB ...                      a verb a family registered
    // Fails with a message on a line it cannot read, changing nothing.
    bool command(std::string_view line, std::string &error);

    // A family's own input verb: `handler` gets the rest of the line after
    // the verb. The built-in verbs cannot be replaced.
    using CommandHandler = std::function<bool(std::string_view rest, std::string &error)>;
    void registerCommand(const std::string &verb, CommandHandler handler);

    // Back to a fresh device: subscriptions stay; latest samples, scheduled
    // samples, answers, statuses and availability go.
    void reset();

    struct State;

  private:
    bool loadTraceFrom(const std::string &path, std::string_view fileName, std::string_view text,
                       std::string &error);
    // A trace's samples, timed from now.
    void schedule(std::vector<Sample> samples);

    std::shared_ptr<State> state_;
};

class Subscription {
  public:
    ~Subscription();
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

  private:
    friend class DeviceHub;
    Subscription(std::weak_ptr<DeviceHub::State> state, std::uint64_t id);

    std::weak_ptr<DeviceHub::State> state_;
    std::uint64_t id_;
};

// The process's hub.
DeviceHub &deviceHub();

} // namespace pavo::hub
