// A small pool of threads for work that waits on the disk more than it
// computes (flushing files, copying them), so that the waits overlap.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

class TaskPool {
 public:
  // `threads` threads; Submit waits while `backlog` tasks are queued.
  TaskPool(unsigned threads, std::size_t backlog) : backlog_(backlog > 0 ? backlog : 1) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; with none, Submit runs tasks itself
      }
    }
  }
  ~TaskPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Threads worth starting for `tasks` tasks, at most `most`: none for a
  // lone task, which Submit then runs on the calling thread.
  static unsigned ThreadsFor(std::size_t tasks, unsigned most) {
    return tasks < 2 ? 0 : static_cast<unsigned>(std::min<std::size_t>(most, tasks));
  }

  void Submit(std::function<void()> task) {
    if (threads_.empty()) {
      task();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < backlog_; });
    queue_.push_back(std::move(task));
    ++pending_;
    work_.notify_one();
  }

  // Returns once every task submitted so far has run.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Serve() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      task();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  const std::size_t backlog_;
  std::mutex mutex_;
  std::condition_variable work_, room_, idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t pending_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
