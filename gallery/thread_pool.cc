#include "gallery/thread_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orv::parallel {
namespace {

// More threads than this are never kept, whatever a caller asks for.
constexpr std::size_t kMaxPoolThreads = 256;

// How long a thread waits for more work by polling before it sleeps.
// Waking a sleeping thread takes 20 to 40 us on the virtual machines this
// was measured on, and over 100 us for the last of 15 woken at once: a pool
// thread done with a fan-out polls this long for the next one (while fewer
// than all but one of the processors are polling), and the caller polls for
// its helpers' last items, so that fan-outs that follow each other closely
// (a batch of searches) do not pay it every time.
constexpr auto kPollTime = std::chrono::microseconds(50);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Polls until done() or kPollTime has passed; returns done().  It yields
// between rounds, so that on a processor with more threads than it can
// run, the thread polled for runs meanwhile.
template <class Done>
bool pollFor(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + kPollTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      pause();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::yield();
  }
}

// Locks mutex, polling for it a while first: many threads woken at once
// would otherwise queue on it, each sleeping and waking in turn.
std::unique_lock<std::mutex> lockSoon(std::mutex& mutex) {
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock.owns_lock() && !pollFor([&] { return lock.try_lock(); })) lock.lock();
  return lock;
}

struct Job {
  Job(detail::Body b, void* c, std::size_t n) : body(b), context(c), count(n) {}
  detail::Body body;
  void* context;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  // Pool threads that may still join, and those inside it; both changed
  // under the pool's mutex, inside also read without it while polling.
  std::size_t seats = 0;
  std::atomic<std::size_t> inside{0};
  std::condition_variable left;

  void runItems() {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      body(context, i);
    }
  }
};

class Pool {
 public:
  // Stops the threads and waits for them to leave, so that none runs code
  // of a library being unloaded.  In a child made by fork, which has no
  // thread of its parent, it does nothing.
  ~Pool() {
    if (owner_ != getpid()) return;
    std::unique_lock lock(mutex_);
    stop_ = true;
    post();
    gone_.wait(lock, [&] { return threads_ == 0; });
  }

  void run(Job& job, std::size_t helpers) {
    std::size_t seats = 0;
    {
      std::unique_lock lock = lockSoon(mutex_);
      while (threads_ < std::min(helpers, kMaxPoolThreads)) {
        try {
          std::thread([this] { serve(); }).detach();
        } catch (const std::system_error&) {
          break;  // fewer helpers: the caller and the others take their items
        }
        ++threads_;
      }
      seats = std::min(helpers, threads_);
      job.seats = seats;
      if (seats > 0) {
        queue_.push_back(&job);
        post();
      }
    }
    job.runItems();
    // Every item is taken: no helper may join any more, and those inside
    // finish the items they hold.
    {
      std::unique_lock lock = lockSoon(mutex_);
      const auto queued = std::find(queue_.begin(), queue_.end(), &job);
      if (queued != queue_.end()) queue_.erase(queued);
    }
    pollFor([&] { return job.inside.load(std::memory_order_acquire) == 0; });
    // Also once it is 0: the last helper notifies under the lock, and the
    // job must outlive that.
    std::unique_lock lock(mutex_);
    job.left.wait(lock, [&] { return job.inside.load(std::memory_order_relaxed) == 0; });
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Tells waiting threads that the queue or stop_ changed; under mutex_.
  void post() {
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_all();
  }

  void serve() {
    for (;;) {
      std::unique_lock lock = lockSoon(mutex_);
      if (stop_) {
        if (--threads_ == 0) gone_.notify_all();
        return;
      }
      if (queue_.empty()) {
        // Any job queued from now on changes posted_.
        const std::uint32_t seen = posted_.load(std::memory_order_relaxed);
        lock.unlock();
        auto posted = [&] { return posted_.load(std::memory_order_acquire) != seen; };
        bool soon = false;
        if (polling_.fetch_add(1, std::memory_order_relaxed) + 1 < availableCores()) {
          soon = pollFor(posted);
        }
        polling_.fetch_sub(1, std::memory_order_relaxed);
        if (!soon) posted_.wait(seen, std::memory_order_acquire);
        continue;
      }
      Job* job = queue_.front();
      if (--job->seats == 0) queue_.pop_front();
      job->inside.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      job->runItems();
      lock.lock();
      if (job->inside.fetch_sub(1, std::memory_order_release) == 1) job->left.notify_all();
    }
  }

  std::mutex mutex_;
  std::atomic<std::uint32_t> posted_{0};
  std::condition_variable gone_;
  std::deque<Job*> queue_;
  std::size_t threads_ = 0;              // started and not yet stopped
  std::atomic<std::size_t> polling_{0};  // pool threads polling for the next job
  bool stop_ = false;
  const pid_t owner_ = getpid();
};

// The pool of this process.  A child made by fork has none of its parent's
// threads: it starts a pool of its own and leaves the parent's copy alone.
// The atomic pointer is read without a lock, so that a fork while another
// thread is here cannot leave a child waiting on a lock.
Pool& pool() {
  static Pool first;
  static std::atomic<Pool*> current{&first};
  static std::atomic<pid_t> owner{getpid()};
  static std::mutex change;
  const pid_t self = getpid();
  if (owner.load() != self) {
    std::lock_guard lock(change);
    if (owner.load() != self) {
      // Kept until exit; a child of the child starts its own again.
      current.store(new Pool());
      owner.store(self);
    }
  }
  return *current.load();
}

}  // namespace

std::size_t availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t threadsOrDefault(long threads) {
  return threads > 0 ? static_cast<std::size_t>(threads) : availableCores();
}

namespace detail {

void forEach(std::size_t count, std::size_t threads, Body body, void* context) {
  if (threads == 0) threads = availableCores();
  const std::size_t helpers = std::min(threads, count) - (count > 0 ? 1 : 0);
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) body(context, i);
    return;
  }
  Job job(body, context, count);
  pool().run(job, helpers);
}

}  // namespace detail

std::size_t poolThreads() { return pool().size(); }

}  // namespace orv::parallel
