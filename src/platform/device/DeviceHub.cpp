/*
 * Passes named-channel samples from traces, text commands and direct calls to subscribers, and
 * keeps the latest sample per channel along with permission and sensor settings. Whatever the
 * source, a sample ends in deliverTo, which numbers it, stores it as its channel's latest and
 * queues one block per matching subscriber. Traces are parsed by a registered format, checked as a
 * whole, then walked by main-queue timers. All of this lives in one State behind a single mutex,
 * which is released before callbacks, parsers or command handlers run so that they can call back
 * into the hub. Timers and subscriptions hold State weakly.
 */
#include "platform/device/DeviceHub.h"

#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pavo::hub {

// Carries no final period, so a caller can put the text inside a longer message; loadTraceFrom
// adds the period itself.
std::string tooManySamples() {
    return "the trace holds more than " + std::to_string(kMaxTraceSamples) + " samples";
}

namespace {
// Kept inside a function so that the stop test exists before its first use, even during static
// initialisation.
std::function<bool()> &loadStop() {
    static std::function<bool()> stop;
    return stop;
}
} // namespace

// An empty function clears the test, after which loadStopRequested answers false.
void setLoadStop(std::function<bool()> stopRequested) {
    loadStop() = std::move(stopRequested);
}

bool loadStopRequested() {
    return loadStop() && loadStop()();
}

std::string loadStopped() {
    return "the reading was stopped";
}

// A missing key gives the fallback; a key whose value was not numeric is found only through
// text().
double Sample::number(const std::string &key, double fallback) const {
    auto it = numbers.find(key);
    return it == numbers.end() ? fallback : it->second;
}

std::string Sample::text(const std::string &key, const std::string &fallback) const {
    auto it = texts.find(key);
    return it == texts.end() ? fallback : it->second;
}

struct DeviceHub::State {
    struct Subscriber {
        std::string channel;
        DeviceHub::Callback callback;
        dispatch::QueuePtr queue;
        // Held while the callback runs, so a subscription that ends on
        // another thread never sees a call after its destructor returns;
        // recursive so a callback may end its own subscription.
        std::recursive_mutex callMutex;
        // Guarded by callMutex, not by the hub's mutex: blocks already queued when a subscription
        // ends read it just before calling and then do nothing.
        bool alive = true;
    };

    mutable std::mutex m;
    std::uint64_t nextId = 1;
    // Shared by all channels and raised under the mutex, so sequence numbers order samples across
    // channels; reset() leaves it running.
    std::uint64_t nextSequence = 1;
    // Raised by reset(). Timers remember the value they were scheduled under and drop their
    // samples when it has changed.
    std::uint64_t generation = 0;
    // Keyed by rising id, so deliverTo visits subscribers in the order they subscribed.
    std::map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers;
    std::map<std::string, Sample> latest;
    // What the user would reply if asked, kept apart from statuses, which hold what is already
    // decided; setting an answer leaves the status alone.
    std::map<std::string, std::string> answers;
    std::map<std::string, std::string> statuses;
    // Holds only sensors that were set explicitly; isAvailable treats the others as present.
    std::map<std::string, bool> available;
    std::vector<TraceFormat> formats;
    std::map<std::string, DeviceHub::CommandHandler> commands;
};

DeviceHub::DeviceHub() : state_(std::make_shared<State>()) {}
DeviceHub::~DeviceHub() = default;

namespace {
void deliverTo(DeviceHub::State &state, Sample sample);
}

void DeviceHub::deliver(Sample sample) {
    deliverTo(*state_, std::move(sample));
}

namespace {
// Works on State instead of the hub, so a timer that has locked its weak pointer can deliver
// without a DeviceHub reference. Must be called without state.m held, since it locks that mutex
// itself.
void deliverTo(DeviceHub::State &state, Sample sample) {
    std::vector<std::shared_ptr<DeviceHub::State::Subscriber>> targets;
    {
        // Storing the latest sample and choosing the targets happen under one lock.
        // subscribeAfterLatest relies on this: a sample is either in the latest value it returns
        // or sent to its callback, not both and not neither.
        std::lock_guard lock(state.m);
        sample.sequence = state.nextSequence++;
        state.latest[sample.channel] = sample;
        for (auto &[id, sub] : state.subscribers)
            if (sub->channel == sample.channel) targets.push_back(sub);
    }
    // One immutable copy serves all the subscribers; the last block to finish frees it.
    auto shared = std::make_shared<const Sample>(std::move(sample));
    for (auto &sub : targets)
        dispatch_async(sub->queue, [sub, shared] {
            // Taken before alive is read, so a subscription ending on another thread either waits
            // for this call to finish or makes it not happen.
            std::lock_guard call(sub->callMutex);
            if (sub->alive) sub->callback(*shared);
        });
}
} // namespace

// A time already past is delivered as soon as the main queue gets to it. The sample becomes its
// channel's latest only when the timer fires, not when it is scheduled.
void DeviceHub::deliverAt(Nanos when, Sample sample) {
    std::uint64_t gen;
    {
        std::lock_guard lock(state_->m);
        gen = state_->generation;
    }
    Nanos delta = std::max(when - dispatch::now(), Nanos{0});
    // A weak pointer, so that a pending timer does not keep the hub's state alive.
    std::weak_ptr<State> weak = state_;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delta.count()), dispatch_get_main_queue(),
                   [weak, gen, sample = std::move(sample)]() mutable {
                       auto s = weak.lock();
                       if (!s) return;
                       {
                           std::lock_guard lock(s->m);
                           if (gen != s->generation) return;
                       }
                       deliverTo(*s, std::move(sample));
                   });
}

namespace {
// A trace's samples in time order and the next one due; a single timer at a
// time walks them, so a long trace holds its samples once and no timer each.
struct TraceRun {
    std::vector<Sample> samples;
    std::size_t next = 0;
    Nanos start{0};
    std::uint64_t generation = 0;
};

// Needs run->next to be a valid index: schedule() turns away empty traces, and the timer re-arms
// only while samples remain.
void runTrace(std::weak_ptr<DeviceHub::State> weak, std::shared_ptr<TraceRun> run) {
    // Each delay is measured from the run's start, not from the previous sample, so late timers do
    // not add up. With samples at 1 s and 3 s, if the first is handled at 1.2 s the next wait is
    // 1.8 s; a sample already overdue waits 0.
    Nanos delta = std::max(run->start + run->samples[run->next].at - dispatch::now(), Nanos{0});
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delta.count()), dispatch_get_main_queue(),
                   [weak = std::move(weak), run = std::move(run)]() mutable {
                       auto s = weak.lock();
                       if (!s) return;
                       {
                           std::lock_guard lock(s->m);
                           // Checked before every sample, so a reset in the middle of a trace ends
                           // the rest of the run, as no further timer is armed.
                           if (run->generation != s->generation) return;
                       }
                       deliverTo(*s, std::move(run->samples[run->next++]));
                       if (run->next < run->samples.size()) {
                           runTrace(std::move(weak), std::move(run));
                       } else {
                           run->samples = {};
                       }
                   });
}
} // namespace

void DeviceHub::schedule(std::vector<Sample> samples) {
    if (samples.empty()) return;
    auto run = std::make_shared<TraceRun>();
    // Stable, so samples with equal times keep the order the parser gave them: times 2, 1a, 1b
    // play as 1a, 1b, 2.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Sample &a, const Sample &b) { return a.at < b.at; });
    run->samples = std::move(samples);
    run->start = dispatch::now();
    {
        std::lock_guard lock(state_->m);
        run->generation = state_->generation;
    }
    runTrace(state_, std::move(run));
}

std::optional<Sample> DeviceHub::latest(const std::string &channel) const {
    std::lock_guard lock(state_->m);
    auto it = state_->latest.find(channel);
    if (it == state_->latest.end()) return std::nullopt;
    return it->second;
}

namespace {
std::shared_ptr<DeviceHub::State::Subscriber>
subscriber(const std::string &channel, DeviceHub::Callback callback, dispatch::QueuePtr queue) {
    auto sub = std::make_shared<DeviceHub::State::Subscriber>();
    sub->channel = channel;
    sub->callback = std::move(callback);
    // A null queue means the main queue, so deliverTo can dispatch without testing for one.
    sub->queue = queue ? std::move(queue) : dispatch_get_main_queue();
    return sub;
}
} // namespace

// Hears only samples delivered from now on. The callback lasts as long as the returned
// subscription, so dropping the result ends it at once.
std::unique_ptr<Subscription> DeviceHub::subscribe(const std::string &channel, Callback callback,
                                                   dispatch::QueuePtr queue) {
    auto sub = subscriber(channel, std::move(callback), std::move(queue));
    std::lock_guard lock(state_->m);
    std::uint64_t id = state_->nextId++;
    state_->subscribers.emplace(id, std::move(sub));
    return std::unique_ptr<Subscription>(new Subscription(state_, id));
}

// Gives the channel's current sample through `last` (empty when there is none) and subscribes
// under the same lock, so the caller can take a starting value without missing or repeating a
// sample that arrives in between.
std::unique_ptr<Subscription> DeviceHub::subscribeAfterLatest(const std::string &channel, Callback callback,
                                                              std::optional<Sample> &last,
                                                              dispatch::QueuePtr queue) {
    auto sub = subscriber(channel, std::move(callback), std::move(queue));
    std::lock_guard lock(state_->m);
    auto it = state_->latest.find(channel);
    last = it == state_->latest.end() ? std::nullopt : std::optional<Sample>(it->second);
    std::uint64_t id = state_->nextId++;
    state_->subscribers.emplace(id, std::move(sub));
    return std::unique_ptr<Subscription>(new Subscription(state_, id));
}

bool DeviceHub::hasSubscribers(const std::string &channel) const {
    std::lock_guard lock(state_->m);
    return std::any_of(state_->subscribers.begin(), state_->subscribers.end(),
                       [&](const auto &entry) { return entry.second->channel == channel; });
}

void DeviceHub::setPermissionAnswer(const std::string &service, std::string answer) {
    std::lock_guard lock(state_->m);
    state_->answers[service] = std::move(answer);
}

// A service with no answer set counts as "allow".
std::string DeviceHub::permissionAnswer(const std::string &service) const {
    std::lock_guard lock(state_->m);
    auto it = state_->answers.find(service);
    return it == state_->answers.end() ? "allow" : it->second;
}

// No value removes the status, making the service undecided again. The change is also sent as a
// sample on "permission." plus the service name, with an empty status text when removed.
void DeviceHub::setPermissionStatus(const std::string &service, std::optional<std::string> status) {
    {
        std::lock_guard lock(state_->m);
        if (status)
            state_->statuses[service] = *status;
        else
            state_->statuses.erase(service);
    }
    // Delivered after the status is stored, so a subscriber that asks permissionStatus() does not
    // find the old value. The lock's scope has to end first because deliver() takes the same
    // mutex.
    Sample change;
    change.channel = "permission." + service;
    change.texts["status"] = status.value_or("");
    deliver(std::move(change));
}

std::optional<std::string> DeviceHub::permissionStatus(const std::string &service) const {
    std::lock_guard lock(state_->m);
    auto it = state_->statuses.find(service);
    if (it == state_->statuses.end()) return std::nullopt;
    return it->second;
}

void DeviceHub::setAvailable(const std::string &sensor, bool available) {
    std::lock_guard lock(state_->m);
    state_->available[sensor] = available;
}

bool DeviceHub::isAvailable(const std::string &sensor) const {
    std::lock_guard lock(state_->m);
    auto it = state_->available.find(sensor);
    return it == state_->available.end() || it->second;
}

void DeviceHub::registerTraceFormat(TraceFormat format) {
    std::lock_guard lock(state_->m);
    // A format with a known name is replaced in place. Position matters, as loadTraceFrom uses the
    // first format that accepts a file.
    for (auto &existing : state_->formats)
        if (existing.name == format.name) {
            existing = std::move(format);
            return;
        }
    state_->formats.push_back(std::move(format));
}

std::vector<std::string> DeviceHub::formatNames() const {
    std::lock_guard lock(state_->m);
    std::vector<std::string> names;
    for (auto &format : state_->formats)
        names.push_back(format.name);
    return names;
}

namespace {
// The whole file, or false with `why` naming it. Opened without waiting, so a FIFO
// or a device given as a trace is refused instead of blocking the player.
bool readTraceFile(const std::string &path, std::string &text, std::string &why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = "Cannot read the device trace \"" + path + "\" (" + std::strerror(errno) + ").";
        return false;
    }
    // Closes the descriptor on every return below, including the error ones.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "The device trace \"" + path + "\" is not a regular file.";
        return false;
    }
    const std::string limit = std::to_string(kMaxTraceBytes >> 20) + " MiB";
    if (std::uintmax_t(st.st_size) > kMaxTraceBytes) {
        why = "The device trace \"" + path + "\" is larger than " + limit + ".";
        return false;
    }
    text.resize(std::size_t(st.st_size));
    std::size_t used = 0;
    // Reads until end of file instead of trusting the size from fstat. A 100-byte file gets a
    // 65536-byte buffer, reads 100 bytes, then reads 0 and is cut back to 100.
    for (;;) {
        // One byte past the limit tells a file that grew since its size was read.
        if (text.size() - used < 65536) text.resize(std::min(used + 65536, kMaxTraceBytes + 1));
        // The buffer is full only once it has reached the limit plus one byte, since otherwise the
        // line above has just made room. A file of exactly the limit therefore still passes: its
        // last read, into the one spare byte, returns 0.
        if (used == text.size()) {
            why = "The device trace \"" + path + "\" is larger than " + limit + ".";
            return false;
        }
        ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "Cannot read the device trace \"" + path + "\" (" + std::strerror(errno) + ").";
            return false;
        }
        if (n == 0) break;
        used += std::size_t(n);
    }
    text.resize(used);
    return true;
}
} // namespace

bool DeviceHub::loadTrace(const std::string &path, std::string &error) {
    std::string text;
    if (loadStopRequested()) {
        error = "Device trace \"" + path + "\": " + loadStopped();
        return false;
    }
    if (!readTraceFile(path, text, error)) return false;
    std::string name = path;
    // Formats are offered the bare file name, while parseFile still receives the full path.
    if (auto slash = name.find_last_of('/'); slash != std::string::npos) name = name.substr(slash + 1);
    if (!loadTraceFrom(path, name, text, error)) {
        error = "Device trace \"" + path + "\": " + error;
        return false;
    }
    return true;
}

// The path is passed on empty because the text did not come from a file, and errors come back
// without the prefix loadTrace adds.
bool DeviceHub::loadTraceText(std::string_view fileName, std::string_view text, std::string &error) {
    return loadTraceFrom({}, fileName, text, error);
}

// The first format that accepts the name and the first 4096 bytes decides: if its parse fails, the
// load fails and later formats are not tried. Samples are scheduled only after all of them pass
// the checks, so a refused trace delivers nothing.
bool DeviceHub::loadTraceFrom(const std::string &path, std::string_view fileName, std::string_view text,
                              std::string &error) {
    std::vector<TraceFormat> formats;
    {
        std::lock_guard lock(state_->m);
        // Copied so that accepts and the parsers run without the lock; a long parse then does not
        // hold up deliveries.
        formats = state_->formats;
    }
    std::string_view head = text.substr(0, 4096);
    for (auto &format : formats) {
        if (!format.accepts(fileName, head)) continue;
        std::vector<Sample> samples;
        std::string why;
        // parseFile wins when a format has both functions; a format with neither counts as a
        // failed parse.
        bool parsed = format.parseFile ? format.parseFile(path, text, samples, why)
                                       : format.parse && format.parse(text, samples, why);
        if (!parsed) {
            error = why.empty() ? "not a valid " + format.name + " trace." : why;
            return false;
        }
        // A stop requested during the parse discards the samples before anything is scheduled.
        if (loadStopRequested()) {
            error = loadStopped();
            return false;
        }
        if (samples.size() > kMaxTraceSamples) {
            error = tooManySamples() + ".";
            return false;
        }
        const Nanos latest = dispatch::fromSeconds(kMaxTraceSeconds);
        for (auto &sample : samples) {
            if (sample.at > latest) {
                error = "a sample comes more than " + std::to_string(std::int64_t(kMaxTraceSeconds)) +
                        " seconds after the trace's start.";
                return false;
            }
            // Times before the trace's start are moved to its start; the stable sort in schedule()
            // then keeps them in file order among the samples at 0.
            sample.at = std::max(sample.at, Nanos{0});
        }
        schedule(std::move(samples));
        return true;
    }
    error = "no trace format reads this file";
    for (std::size_t i = 0; i < formats.size(); ++i)
        error += (i ? ", " : " (known: ") + formats[i].name;
    error += formats.empty() ? "." : ").";
    return false;
}

namespace {
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The whole text must be a finite number: "1.5" passes, while "12ab", "nan" and "1e999" do not,
// and command() then keeps them as text only.
bool readNumber(const std::string &text, double &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(out);
}

// Appends to `out`, two digits a byte in either case: "0aFF" gives 10 and 255. Empty text succeeds
// with no bytes. On a bad digit the bytes before it stay in `out`, so callers must discard it on
// failure, as command() does by dropping its sample.
bool readHex(const std::string &text, std::vector<std::uint8_t> &out) {
    if (text.size() % 2) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}
} // namespace

// Runs one line of input without the leading "device" that the messages show. Words are split at
// white space with no quoting, so a value or file name cannot contain a space. False means `error`
// was set here or left to the trace loader or the registered handler.
bool DeviceHub::command(std::string_view line, std::string &error) {
    std::vector<std::string> w = words(line);
    if (w.empty()) {
        error = "expected: device permission|status|sensor|sample|trace ...";
        return false;
    }
    const std::string &verb = w[0];
    if (verb == "permission") {
        if (w.size() != 3) {
            error = "expected: device permission SERVICE ANSWER";
            return false;
        }
        setPermissionAnswer(w[1], w[2]);
        return true;
    }
    if (verb == "status") {
        if (w.size() != 3) {
            error = "expected: device status SERVICE STATUS, or device status SERVICE none";
            return false;
        }
        // The word "none" clears the status, so it cannot be stored as a status itself.
        setPermissionStatus(w[1], w[2] == "none" ? std::nullopt : std::optional<std::string>(w[2]));
        return true;
    }
    if (verb == "sensor") {
        if (w.size() != 3 || (w[2] != "on" && w[2] != "off")) {
            error = "expected: device sensor NAME on, or device sensor NAME off";
            return false;
        }
        setAvailable(w[1], w[2] == "on");
        return true;
    }
    if (verb == "sample") {
        if (w.size() < 2) {
            error = "expected: device sample CHANNEL KEY=VALUE...";
            return false;
        }
        Sample sample;
        sample.channel = w[1];
        for (std::size_t i = 2; i < w.size(); ++i) {
            auto eq = w[i].find('=');
            // Only the first "=" splits, so "a=b=c" is key a with value "b=c". An empty key is
            // refused but an empty value is kept as text.
            if (eq == std::string::npos || eq == 0) {
                error = "expected KEY=VALUE, not \"" + w[i] + "\"";
                return false;
            }
            std::string key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
            double n;
            if (key == "bytes") {
                if (!readHex(value, sample.bytes)) {
                    error = "bytes must be hexadecimal, two digits a byte";
                    return false;
                }
            } else if (readNumber(value, n)) {
                sample.numbers[key] = n;
                // As written too: codes such as "01" are texts to their readers.
                sample.texts[key] = value;
            } else {
                sample.texts[key] = value;
            }
        }
        deliver(std::move(sample));
        return true;
    }
    if (verb == "trace") {
        if (w.size() != 2) {
            error = "expected: device trace FILE";
            return false;
        }
        return loadTrace(w[1], error);
    }
    // The handler is copied out and called after the lock is released, so it may use the hub or
    // register commands itself.
    CommandHandler handler;
    {
        std::lock_guard lock(state_->m);
        auto it = state_->commands.find(verb);
        if (it != state_->commands.end()) handler = it->second;
    }
    if (handler) {
        // The handler gets the raw remainder, not the split words, so its spacing survives: for a
        // verb "foo", the line "foo a  b" passes on " a  b", leading space included.
        std::string_view rest = line.substr(std::min(line.size(), line.find(verb) + verb.size()));
        return handler(rest, error);
    }
    error = "unknown device input \"" + verb + "\" (permission, status, sensor, sample, trace";
    {
        std::lock_guard lock(state_->m);
        for (const auto &[name, h] : state_->commands)
            error += ", " + name;
    }
    error += ")";
    return false;
}

// Registering a known verb again replaces its handler. Built-in verbs are ignored without notice,
// since command() tests those first and would not reach the handler.
void DeviceHub::registerCommand(const std::string &verb, CommandHandler handler) {
    static const char *const builtIn[] = {"permission", "status", "sensor", "sample", "trace"};
    for (const char *b : builtIn)
        if (verb == b) return;
    std::lock_guard lock(state_->m);
    state_->commands[verb] = std::move(handler);
}

// Returns samples and settings to their defaults and cancels pending timed samples and traces
// through the generation. Subscribers, trace formats and commands stay registered. Cleared
// statuses are not announced on the permission channels.
void DeviceHub::reset() {
    std::lock_guard lock(state_->m);
    ++state_->generation;
    state_->latest.clear();
    state_->answers.clear();
    state_->statuses.clear();
    state_->available.clear();
}

Subscription::Subscription(std::weak_ptr<DeviceHub::State> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

// Removes the subscriber so new samples skip it, then waits for a callback running on another
// thread. Does nothing when the hub's state is already gone.
Subscription::~Subscription() {
    auto state = state_.lock();
    if (!state) return;
    std::shared_ptr<DeviceHub::State::Subscriber> sub;
    {
        std::lock_guard lock(state->m);
        auto it = state->subscribers.find(id_);
        if (it == state->subscribers.end()) return;
        sub = it->second;
        state->subscribers.erase(it);
    }
    // The hub's mutex must be free by now: a running callback holds callMutex and may be waiting
    // for the hub's mutex, so holding both here could deadlock.
    std::lock_guard call(sub->callMutex);
    sub->alive = false;
}

DeviceHub &deviceHub() {
    // Never destroyed: providers may still end subscriptions during exit.
    static DeviceHub *hub = new DeviceHub;
    return *hub;
}

} // namespace pavo::hub
