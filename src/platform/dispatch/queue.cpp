/*
 * Runs blocks in order on serial queues and in parallel on concurrent ones. A serial queue lets
 * one drain at a time empty its list, either on its target queue or on a worker thread of its own;
 * concurrent queues share one thread pool. Each running block has a frame on a per-thread stack,
 * linked to the frames of any thread waiting for it in sync(). That chain is how sync() finds that
 * waiting would deadlock and runs the block in place. Blocks run outside the queue and pool locks,
 * so they may push more work.
 */
#include "platform/dispatch/queue.h"

#include "platform/dispatch/scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace pavo::dispatch {

namespace {

// The innermost frame of this thread. Frames live inside FrameScope objects, so they must be
// popped in reverse order of pushing.
thread_local const QueueFrame *t_top = nullptr;

std::mutex g_handlerMutex;
std::function<void(const std::string &)> g_handler; // the documented reporter hook

// Whether the context rooted at `f` (frames below it and the contexts of
// threads waiting on them) holds `q`.
bool contextHolds(const QueueFrame *f, const DispatchQueue *q) {
    for (; f; f = f->below) {
        if (f->queue == q) return true;
        // A waiter is the top frame of a thread blocked in sync() on this block. Whatever that
        // thread holds stays held until the block ends, so it counts as held here too.
        if (f->waiter && contextHolds(f->waiter, q)) return true;
    }
    return false;
}

} // namespace

// The answer is cached per thread, so each thread makes the system call once.
bool isMainThread() {
    // The process's initial thread has the process id as its thread id.
    thread_local const bool isMain = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
    return isMain;
}

void setUncaughtExceptionHandler(std::function<void(const std::string &)> handler) {
    std::lock_guard lk(g_handlerMutex);
    g_handler = std::move(handler);
}

void reportUncaughtException(const char *where, std::exception_ptr e) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        what = ex.what();
    } catch (...) {
    }
    std::string message = std::string("uncaught exception in a block on queue '") + where + "': " + what;
    std::function<void(const std::string &)> handler;
    {
        std::lock_guard lk(g_handlerMutex);
        // The handler is copied and called after the lock is released, so it may install another
        // handler without deadlocking.
        handler = g_handler;
    }
    if (handler)
        handler(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

// The thread's top points into this scope for exactly as long as it lives; the destructor pops it.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
// A null queue pushes nothing, which lets sync() declare a scope unconditionally and have it take
// effect only when needed.
FrameScope::FrameScope(const DispatchQueue *q, const QueueFrame *waiter)
    : frame_{q, t_top, waiter}, pushed_(q != nullptr) {
    if (pushed_) t_top = &frame_;
}
#pragma GCC diagnostic pop

FrameScope::~FrameScope() {
    if (pushed_) t_top = frame_.below;
}

// ---- serial queues ----

namespace {

// Blocks queued or running on queues marked settling.
struct Settling {
    std::mutex m;
    std::condition_variable cv;
    size_t inFlight = 0;
};

Settling &settling() {
    static Settling *s = new Settling; // outlives queues torn down at exit
    return *s;
}

void settled(size_t n) {
    if (n == 0) return;
    Settling &s = settling();
    {
        std::lock_guard lk(s.m);
        // Blocks pushed before their queue was marked were not counted, yet are reported here when
        // they finish. The clamp keeps the unsigned count from wrapping: 1 taken from 0 leaves 0.
        s.inFlight -= std::min(n, s.inFlight);
    }
    s.cv.notify_all();
}

// A queue that runs one block at a time. push() appends and, if no drain is due, calls kick(),
// which arranges for drain() to run on the target or on the worker thread.
class SerialQueue final : public DispatchQueue {
  public:
    SerialQueue(std::string label, QueuePtr target) : DispatchQueue(Kind::Serial, std::move(label)) {
        target_ = std::move(target);
    }
    ~SerialQueue() override;
    void push(QueueItem item) override;
    std::atomic<bool> settles{false};

  private:
    // The hand-over to the worker thread: the queue to drain next.
    struct Worker {
        std::mutex m;
        std::condition_variable cv;
        // A strong reference, so the queue cannot be destroyed between the hand-over and its
        // drain.
        QueuePtr pending;
        bool closing = false;
    };
    void kick();
    void drain(size_t limit);
    static void workerMain(std::shared_ptr<Worker> w);

    std::mutex m_;
    std::deque<QueueItem> items_;
    bool running_ = false; // a drain is scheduled or running; only one at a time
    std::mutex threadMutex_;
    // Shared with the thread, which may still be using it after the queue is gone if the
    // destructor had to detach.
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
};

SerialQueue::~SerialQueue() {
    // Blocks still queued will not run, so they leave the count; otherwise waitForSettlingQueues
    // would wait for them until its bound.
    if (settles) settled(items_.size());
    if (!worker_) return;
    {
        std::lock_guard lk(worker_->m);
        worker_->closing = true;
    }
    worker_->cv.notify_all();
    // The last reference may go away inside a block this very worker runs.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void SerialQueue::push(QueueItem item) {
    // Counted before the item can be seen by a drain, so a fast drain cannot report it finished
    // first.
    if (settles) {
        std::lock_guard lk(settling().m);
        ++settling().inFlight;
    }
    {
        std::lock_guard lk(m_);
        items_.push_back(std::move(item));
        // The drain already due will find this item, because running_ is cleared under the same
        // lock that finds the list empty.
        if (running_) return;
        running_ = true;
    }
    kick();
}

void SerialQueue::kick() {
    if (QueuePtr t = target()) {
        // The captured reference keeps the queue alive while its batch waits on the target.
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        // Batches keep a busy queue from starving others on the same target.
        t->push(QueueItem{[self] { self->drain(32); }});
        return;
    }
    std::shared_ptr<Worker> w;
    {
        std::lock_guard lk(threadMutex_);
        // The thread starts at the first kick without a target, so a queue that has had a target
        // throughout costs no thread.
        if (!worker_) {
            worker_ = std::make_shared<Worker>();
            thread_ = std::thread(workerMain, worker_);
        }
        w = worker_;
    }
    {
        std::lock_guard lk(w->m);
        // Nothing unread is overwritten: running_ admits one drain at a time, and the worker takes
        // pending before it starts draining.
        w->pending = shared_from_this();
    }
    w->cv.notify_one();
}

// Runs up to `limit` blocks, then goes to the back of the target's line. With 40 blocks queued and
// a limit of 32, the first batch runs 32 and kicks, and the second runs the other 8.
void SerialQueue::drain(size_t limit) {
    for (size_t n = 0;; ++n) {
        QueueItem item;
        {
            std::lock_guard lk(m_);
            if (items_.empty()) {
                // Must happen under the lock that saw the list empty. Otherwise a push in between
                // would find running_ still true, skip its kick and leave its block stranded.
                running_ = false;
                return;
            }
            // Tested after emptiness, so exactly 32 blocks end the drain without a needless extra
            // batch.
            if (n == limit) break;
            item = std::move(items_.front());
            items_.pop_front();
        }
        runItem(item);
        if (settles) settled(1);
    }
    // running_ stays true across this hand-over, so a push meanwhile cannot start a second drain
    // and break the order.
    kick();
}

void SerialQueue::workerMain(std::shared_ptr<Worker> w) {
    for (;;) {
        QueuePtr q;
        {
            std::unique_lock lk(w->m);
            w->cv.wait(lk, [&] { return w->pending || w->closing; });
            // Pending work is looked at before closing, so a queue already handed over is still
            // drained.
            if (!w->pending) return;
            q = std::move(w->pending);
        }
        // The cast holds because kick() is what fills pending, with its own queue. The thread
        // serves this queue alone, so the drain has no batch limit.
        static_cast<SerialQueue *>(q.get())->drain(SIZE_MAX);
        q.reset(); // may run ~SerialQueue here, which marks the worker closing
    }
}

// ---- concurrent queues over one pool ----

class ConcurrentQueue final : public DispatchQueue {
  public:
    explicit ConcurrentQueue(std::string label) : DispatchQueue(Kind::Concurrent, std::move(label)) {}
    void push(QueueItem item) override;

  private:
    struct Task {
        // Keeps the queue alive until its block has run, even if the caller has dropped its
        // handle.
        std::shared_ptr<const ConcurrentQueue> owner;
        QueueItem item;
    };
    class Pool {
      public:
        ~Pool();
        void push(Task t);

      private:
        void threadMain();
        std::mutex m_;
        std::condition_variable cv_;
        std::deque<Task> tasks_;
        std::vector<std::thread> threads_;
        // Threads inside the wait, including those notified but not yet awake.
        size_t idle_ = 0;
        bool stopping_ = false;
    };
    static Pool &pool();
};

ConcurrentQueue::Pool::~Pool() {
    {
        std::lock_guard lk(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Threads leave only once the task list is empty, so this also waits for blocks already
    // queued.
    for (auto &t : threads_)
        t.join();
}

void ConcurrentQueue::Pool::push(Task t) {
    std::lock_guard lk(m_);
    tasks_.push_back(std::move(t));
    // Threads start on demand up to a bound; blocks that block keep only their own thread.
    // Idle threads already woken for earlier tasks count as busy: compare with the backlog.
    size_t limit = std::max<size_t>(4, std::thread::hardware_concurrency());
    // With one idle thread, a first push makes the backlog 1 and wakes it. A second push before it
    // wakes makes the backlog 2, more than idle_, and starts another thread; waking alone would
    // leave two tasks to one thread.
    if (tasks_.size() > idle_ && threads_.size() < limit)
        threads_.emplace_back([this] { threadMain(); });
    else
        cv_.notify_one();
}

void ConcurrentQueue::Pool::threadMain() {
    std::unique_lock lk(m_);
    for (;;) {
        ++idle_;
        cv_.wait(lk, [&] { return stopping_ || !tasks_.empty(); });
        --idle_;
        // An empty list here means the pool is stopping; while tasks remain, a stopping pool keeps
        // running them.
        if (tasks_.empty()) return;
        Task t = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        t.owner->runItem(t.item);
        // The block and its queue reference are released before the lock is retaken, since
        // destroying what they hold may push to this pool.
        t = Task{};
        lk.lock();
    }
}

ConcurrentQueue::Pool &ConcurrentQueue::pool() {
    static Pool instance;
    return instance;
}

void ConcurrentQueue::push(QueueItem item) {
    pool().push(Task{std::static_pointer_cast<const ConcurrentQueue>(shared_from_this()), std::move(item)});
}

} // namespace

// ---- DispatchQueue ----

DispatchQueue::~DispatchQueue() {
    for (auto &[key, s] : specifics_)
        if (s.destructor) s.destructor(s.context);
}

void markSettling(const QueuePtr &q) {
    // The kind test also guards the cast: the counter exists in SerialQueue, so other kinds are
    // ignored.
    if (q && q->kind() == DispatchQueue::Kind::Serial) static_cast<SerialQueue &>(*q).settles = true;
}

bool waitForSettlingQueues(std::chrono::milliseconds bound) {
    Settling &s = settling();
    std::unique_lock lk(s.m);
    return s.cv.wait_for(lk, bound, [&] { return s.inFlight == 0; });
}

QueuePtr DispatchQueue::createSerial(std::string label, QueuePtr target) {
    auto q = std::make_shared<SerialQueue>(std::move(label), nullptr);
    // Goes through setTarget so that a target given at creation passes the same checks as a later
    // one.
    if (target) q->setTarget(std::move(target));
    return q;
}

QueuePtr DispatchQueue::createConcurrent(std::string label) {
    return std::make_shared<ConcurrentQueue>(std::move(label));
}

const QueuePtr &DispatchQueue::global() {
    static const QueuePtr instance = std::make_shared<ConcurrentQueue>("com.pavo.global");
    return instance;
}

const QueueFrame *DispatchQueue::currentFrame() {
    return t_top;
}

const DispatchQueue *DispatchQueue::current() {
    if (t_top) return t_top->queue;
    // Outside any block the main thread counts as being on the main queue; other threads are on
    // none.
    return isMainThread() ? main().get() : nullptr;
}

// Looks on the current queue first, then along its targets, and answers the first non-null value,
// so a queue's own value hides its target's.
void *DispatchQueue::currentSpecific(const void *key) {
    const DispatchQueue *q = current();
    QueuePtr hold; // keeps each target alive while we look at it
    while (q) {
        if (void *v = q->specific(key)) return v;
        hold = q->target();
        q = hold.get();
    }
    return nullptr;
}

// A null context removes the key. A replaced or removed value has its destructor run: setting a
// key twice destroys the first context during the second call.
void DispatchQueue::setSpecific(const void *key, void *context, void (*destructor)(void *)) {
    if (!key) return;
    Specific old{nullptr, nullptr};
    {
        std::lock_guard lk(specificsMutex_);
        auto it = specifics_.find(key);
        if (it != specifics_.end()) {
            old = it->second;
            if (context)
                it->second = Specific{context, destructor};
            else
                specifics_.erase(it);
        } else if (context) {
            specifics_.emplace(key, Specific{context, destructor});
        }
    }
    // Run after the lock is released, so the destructor may itself read or set specifics on this
    // queue.
    if (old.destructor) old.destructor(old.context);
}

void *DispatchQueue::specific(const void *key) const {
    std::lock_guard lk(specificsMutex_);
    auto it = specifics_.find(key);
    return it == specifics_.end() ? nullptr : it->second.context;
}

bool DispatchQueue::setTarget(QueuePtr target) {
    if (kind_ != Kind::Serial) return false;
    // A cycle would make the walks along targets endless. If A targets B, giving B the target A
    // meets B on the way and is refused. A null target passes and returns the queue to its own
    // worker.
    for (QueuePtr t = target; t; t = t->target())
        if (t.get() == this) return false;
    std::lock_guard lk(targetMutex_);
    target_ = std::move(target);
    return true;
}

QueuePtr DispatchQueue::target() const {
    std::lock_guard lk(targetMutex_);
    return target_;
}

void DispatchQueue::runItem(QueueItem &item) const {
    // The frame marks this queue as held while the block runs, and is popped even when the block
    // throws.
    FrameScope frame(this, item.waiter);
    try {
        item.block();
    } catch (...) {
        // The exception stops here, so the drain or pool thread goes on to the next block.
        reportUncaughtException(label_.c_str(), std::current_exception());
    }
}

void DispatchQueue::async(Block block) {
    if (block) push(QueueItem{std::move(block)});
}

// Tells whether this thread's context already holds a queue that this one needs in order to run.
// If A targets B and a block on B syncs to A, A's drain could not start until that block ended, so
// the answer is true. Concurrent queues are passed over, as they do not run one block at a time.
bool DispatchQueue::contextHoldsExecutorOf() const {
    QueuePtr hold;
    for (const DispatchQueue *q = this; q;) {
        if (q->kind_ != Kind::Concurrent) {
            if (contextHolds(t_top, q)) return true;
            if (q->kind_ == Kind::Main && isMainThread()) return true;
        }
        hold = q->target();
        q = hold.get();
    }
    return false;
}

void DispatchQueue::sync(Block block) {
    if (!block) return;
    // The main thread outside any block is on the main queue; a waiter's context must say so.
    FrameScope implicitMain(isMainThread() && !t_top ? main().get() : nullptr);
    // Runs in place on the calling thread: a concurrent queue has no order to keep, and a serial
    // queue held by this context would wait for itself.
    if (kind_ == Kind::Concurrent || contextHoldsExecutorOf()) {
        QueueItem item{std::move(block)};
        runItem(item);
        return;
    }
    struct Latch {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } latch;
    // A destructor does the signalling, so the waiter is released even if the block throws. It
    // notifies while holding the lock because the latch is on the waiter's stack and may vanish as
    // soon as the waiter can proceed.
    struct Signal {
        Latch &l;
        ~Signal() {
            std::lock_guard lk(l.m);
            l.done = true;
            l.cv.notify_all();
        }
    };
    // Capturing by reference works because this call does not return before the block is done. The
    // caller's top frame goes along as the waiter: if a block on A syncs to B and that block syncs
    // to A, the link shows A as held and the inner block runs in place.
    push(QueueItem{[&latch, &block] {
                       Signal s{latch};
                       block();
                   },
                   t_top});
    std::unique_lock lk(latch.m);
    latch.cv.wait(lk, [&] { return latch.done; });
}

void DispatchQueue::after(Nanos deadline, Block block) {
    if (!block) return;
    // A deadline already reached skips the scheduler; a negative delay turned into 0 by
    // fromSeconds lands here.
    if (deadline <= now()) {
        async(std::move(block));
        return;
    }
    // The handler holds the queue until it fires, and moves the block out, so it can hand the
    // block over once.
    Scheduler::shared().add(
        deadline, Nanos(0), Nanos(0),
        [self = shared_from_this(), b = std::move(block)](uint64_t) mutable { self->async(std::move(b)); });
}

} // namespace pavo::dispatch
