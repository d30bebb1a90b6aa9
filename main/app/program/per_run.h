// Objects of one run of the program, made on first use from the run's data folder. A test
// program runs the program many times in one process: StartAnotherRun has each of them made
// again on its next use. None is destroyed before the process ends (not even with the statics
// at exit), as timers, threads and posted steps of its run may still reach it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Pylonar {

namespace PerRunDetail {
void Enlist(std::function<void()> startAnother);
// Keeps an object to the end of the process (past the destruction of statics).
void KeepToTheEnd(std::shared_ptr<void> object);
}

// The next use of every per-run object makes a new one. A test seam: only a test program that
// runs the program many times calls it.
void StartAnotherRun();

template <class T>
class PerRun {
 public:
  explicit PerRun(std::function<std::shared_ptr<T>()> make) : make_(std::move(make)) {
    PerRunDetail::Enlist([this] { StartAnother(); });
  }
  ~PerRun() {
    PerRunDetail::KeepToTheEnd(std::move(current_));
    for (auto& r : replaced_) PerRunDetail::KeepToTheEnd(std::move(r));
  }
  PerRun(const PerRun&) = delete;
  PerRun& operator=(const PerRun&) = delete;

  std::shared_ptr<T> Get() {
    std::lock_guard lock(mu_);
    if (!current_) current_ = make_();
    return current_;
  }

 private:
  void StartAnother() {
    std::lock_guard lock(mu_);
    if (current_) replaced_.push_back(std::move(current_));
    current_ = nullptr;
  }
  std::function<std::shared_ptr<T>()> make_;
  std::mutex mu_;
  std::shared_ptr<T> current_;
  std::vector<std::shared_ptr<T>> replaced_;
};

}  // namespace Pylonar
