#pragma once
// Image passes over a full desktop are memory-bound; spreading them over the cores is what
// keeps a capture in the tens of milliseconds. They run on one fixed set of worker threads
// for the life of the process, and only there: every thread that allocates a pass's buffers
// keeps a malloc arena of its own, so threads made on every capture, or whichever pool
// thread happens to call, would each leave one behind, holding a pass's worth of memory.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vandrel::image {

inline unsigned default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

class WorkerPool {
 public:
  // `workers` threads; fewer when the system refuses to make more.
  explicit WorkerPool(unsigned workers) {
    // Workers never take a process signal: those belong to the threads that expect them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Out of threads: the callers run what the missing workers would have.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The pool of the image passes, started on first use. Never destroyed: a capture still
  // running on another thread while the process exits must not find it gone.
  static WorkerPool& shared() {
    static WorkerPool* pool = new WorkerPool(default_threads());
    return *pool;
  }

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Whether the calling thread is a worker of some pool (its tasks must not call run()).
  static bool on_worker() { return worker_flag(); }

  // Runs fn(i) for every i in [0, tasks) on the workers and returns once all have finished;
  // the caller only waits (it runs them itself when there are no workers). Several callers
  // may run at once: their tasks are handed out in turn. A task must not call run() itself.
  // The first exception a task throws is rethrown here.
  template <class F>
  void run(unsigned tasks, F&& fn) {
    run_alongside(tasks, std::forward<F>(fn), [] {});
  }

  // run(), with meanwhile() running on the calling thread once the tasks are queued, so the
  // caller's own work overlaps them instead of following them. meanwhile() may call run()
  // itself; its exception reaches the caller after the tasks have finished (the tasks' first).
  template <class F, class G>
  void run_alongside(unsigned tasks, F&& fn, G&& meanwhile) {
    if (tasks == 0 || threads_.empty()) {
      for (unsigned i = 0; i < tasks; ++i) fn(i);
      meanwhile();
      return;
    }
    Job job;
    job.tasks = tasks;
    job.context = &fn;
    job.call = [](void* context, unsigned i) { (*static_cast<std::remove_reference_t<F>*>(context))(i); };
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    // A worker goes on taking tasks until the queue is empty, so a job of few tasks needs
    // only that many awake: waking every worker for each small pass cost more than the pass.
    if (tasks >= threads_.size()) {
      wake_.notify_all();
    } else {
      for (unsigned i = 0; i < tasks; ++i) wake_.notify_one();
    }
    lock.unlock();
    std::exception_ptr own;
    try {
      meanwhile();
    } catch (...) {
      own = std::current_exception();
    }
    lock.lock();
    job.finished.wait(lock, [&] { return job.done == job.tasks; });
    if (job.error) std::rethrow_exception(job.error);
    if (own) std::rethrow_exception(own);
  }

 private:
  struct Job {
    unsigned tasks = 0;
    unsigned next = 0;  // the next task to hand out; guarded by the pool's mutex
    unsigned done = 0;
    void* context = nullptr;
    void (*call)(void*, unsigned) = nullptr;
    std::exception_ptr error;
    std::condition_variable finished;
  };

  // Takes the job's next task, runs it unlocked, and counts it done. Called with the lock held.
  void run_one(std::unique_lock<std::mutex>& lock, Job& job) {
    const unsigned i = job.next++;
    if (job.next == job.tasks) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    lock.unlock();
    std::exception_ptr error;
    try {
      job.call(job.context, i);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !job.error) job.error = error;
    // The caller may leave (and the job end) as soon as the count is complete.
    if (++job.done == job.tasks) job.finished.notify_all();
  }

  static bool& worker_flag() {
    thread_local bool flag = false;
    return flag;
  }

  void work() {
    worker_flag() = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      run_one(lock, *queue_.front());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Splits [0, count) into `bands` contiguous bands, as equal as integer division allows, and
// runs fn(begin, end, band_index) for each on the shared pool.
template <class F>
void parallel_bands(std::size_t count, unsigned bands, F&& fn) {
  bands = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(bands, count)));
  WorkerPool::shared().run(bands, [&](unsigned i) { fn(count * i / bands, count * (i + 1) / bands, i); });
}

}  // namespace vandrel::image
