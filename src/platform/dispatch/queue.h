// Dispatch queues: the main queue (drained by the main run loop), serial
// queues and concurrent queues over one shared pool.
//
// A serial queue runs one block at a time in submission order. Its blocks run
// either on its own worker thread or, when it has a target queue, as drains
// submitted to that target, so a queue aimed at the main queue runs on the main
// thread. Concurrent queues hand blocks to the pool as they come.
//
// Which queue a thread is "on" is a chain of frames kept per thread: the queue
// whose block runs, the frames below it, and the context of a thread blocked in
// sync() waiting for that block. dispatch_get_specific reads the top frame and
// its target chain; sync() reads the whole context to run inline instead of
// deadlocking when the caller already holds the queue.
#pragma once

#include "platform/dispatch/block.h"
#include "platform/dispatch/clock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pavo::dispatch {

class DispatchQueue;
using QueuePtr = std::shared_ptr<DispatchQueue>;

struct QueueFrame {
    const DispatchQueue *queue;
    const QueueFrame *below;  // the frame this one was pushed over on the same thread
    const QueueFrame *waiter; // the context of a thread blocked in sync() on this block, or null
};

// Pushes a frame for the length of a scope.
class FrameScope {
  public:
    FrameScope(const DispatchQueue *q, const QueueFrame *waiter = nullptr);
    ~FrameScope();
    FrameScope(const FrameScope &) = delete;
    FrameScope &operator=(const FrameScope &) = delete;

  private:
    QueueFrame frame_;
    bool pushed_;
};

struct QueueItem {
    Block block;
    const QueueFrame *waiter = nullptr; // set for sync() submissions
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
  public:
    enum class Kind { Main, Serial, Concurrent };

    static QueuePtr createSerial(std::string label, QueuePtr target = nullptr);
    static QueuePtr createConcurrent(std::string label);
    static const QueuePtr &main();
    static const QueuePtr &global();

    // The queue whose block runs on this thread; on the main thread outside any
    // block, the main queue; elsewhere null.
    static const DispatchQueue *current();
    static const QueueFrame *currentFrame();
    // The value under `key` on the current queue or, failing that, its targets.
    static void *currentSpecific(const void *key);

    virtual ~DispatchQueue();

    void async(Block block);
    // Runs `block` and returns once it has run. Runs inline when this thread's
    // context already holds this queue or the serial queue it drains on.
    void sync(Block block);
    void after(Nanos deadline, Block block);

    void setSpecific(const void *key, void *context, void (*destructor)(void *));
    void *specific(const void *key) const;

    // Serial queues only; a queue cannot target itself or a queue that targets it.
    bool setTarget(QueuePtr target);
    QueuePtr target() const;

    const std::string &label() const { return label_; }
    Kind kind() const { return kind_; }

    // Hands an item to the queue's executor. Used by queues that drain on this one.
    virtual void push(QueueItem item) = 0;

  protected:
    DispatchQueue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
    // Runs one item under this queue's frame; exceptions stop here and are reported.
    void runItem(QueueItem &item) const;

  private:
    bool contextHoldsExecutorOf() const;

    const Kind kind_;
    const std::string label_;
    mutable std::mutex specificsMutex_;
    struct Specific {
        void *context;
        void (*destructor)(void *);
    };
    std::map<const void *, Specific> specifics_;

  protected:
    mutable std::mutex targetMutex_;
    QueuePtr target_; // serial queues: where drains go; null for an own worker thread
};

// Where uncaught exceptions of blocks go (stderr unless replaced).
void setUncaughtExceptionHandler(std::function<void(const std::string &)> handler);
void reportUncaughtException(const char *where, std::exception_ptr e);

bool isMainThread();

// Serial queues that carry a simulated device's samples on their own threads.
// A host that moves the virtual clock waits for them first, so a sample given
// before a step has reached the main queue by the end of it, whatever the
// machine's load. Only for queues without a target.
void markSettling(const QueuePtr &q);
// Waits, up to `bound` of real time, until no queue marked settling holds a
// block; answers whether they settled.
bool waitForSettlingQueues(std::chrono::milliseconds bound);

} // namespace pavo::dispatch
