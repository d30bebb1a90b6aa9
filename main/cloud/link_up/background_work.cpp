#include "main/cloud/link_up/background_work.h"

#include <exception>
#include <string>

#include "main/base/app.h"

namespace Pylonar::Cloud {

BackgroundWork::~BackgroundWork() { Close(); }

void BackgroundWork::Run(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  // Threads that ended are joined here, so the list holds only running ones.
  std::erase_if(jobs_, [](Job& j) {
    if (!j.done->load()) return false;
    j.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([w = std::move(work), done] {
    try {
      w();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: background call failed: ") + e.what());
    }
    *done = true;
  });
  jobs_.push_back({std::move(t), done});
}

void BackgroundWork::Close() {
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    jobs.swap(jobs_);
  }
  for (auto& j : jobs) {
    if (j.thread.joinable()) j.thread.join();
  }
}

}  // namespace Pylonar::Cloud
