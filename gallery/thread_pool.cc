#include "gallery/thread_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orv::parallel {
namespace {

// More threads than this are never kept, whatever a caller asks for.
constexpr std::size_t kMaxPoolThreads = 256;

struct Job {
  Job(detail::Body b, void* c, std::size_t n) : body(b), context(c), count(n) {}
  detail::Body body;
  void* context;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  // Pool threads that may still join, and those inside it; both guarded by
  // the pool's mutex.
  std::size_t seats = 0;
  std::size_t inside = 0;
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
    wake_.notify_all();
    gone_.wait(lock, [&] { return threads_ == 0; });
  }

  void run(Job& job, std::size_t helpers) {
    std::size_t seats = 0;
    {
      std::unique_lock lock(mutex_);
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
      if (seats > 0) queue_.push_back(&job);
    }
    if (seats > 1) {
      wake_.notify_all();
    } else if (seats == 1) {
      wake_.notify_one();
    }
    job.runItems();
    // Every item is taken: no helper may join any more, and those inside
    // finish the items they hold.
    std::unique_lock lock(mutex_);
    const auto queued = std::find(queue_.begin(), queue_.end(), &job);
    if (queued != queue_.end()) queue_.erase(queued);
    job.left.wait(lock, [&] { return job.inside == 0; });
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) {
        if (--threads_ == 0) gone_.notify_all();
        return;
      }
      Job* job = queue_.front();
      if (--job->seats == 0) queue_.pop_front();
      ++job->inside;
      lock.unlock();
      job->runItems();
      lock.lock();
      if (--job->inside == 0) job->left.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<Job*> queue_;
  std::size_t threads_ = 0;  // started and not yet stopped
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
