#include "main/ssh/session/term_feed.h"

#include "main/kit/ui_timer.h"

namespace Pylonar::Ssh {

TermFeed::TermFeed(std::shared_ptr<TermOutput> output, std::shared_ptr<std::atomic<bool>> alive)
    : output_(std::move(output)), alive_(std::move(alive)) {}

void TermFeed::Shell(const std::string& bytes) {
  if (auto batch = batch_->Add(bytes)) Post([batches = batch_, batch](TermOutput& o) { o.Write(batches->Take(batch)); });
}

void TermFeed::After(std::function<void(TermOutput&)> call) {
  batch_->Seal();
  Post(std::move(call));
}

void TermFeed::Status(const std::string& text, bool error) {
  std::string line = std::string(error ? ErrorPrefix : StatusPrefix) + text + StatusSuffix;
  After([line](TermOutput& o) { o.Status(line); });
}

void TermFeed::Clear() {
  After([](TermOutput& o) { o.Clear(); });
}

void TermFeed::Post(std::function<void(TermOutput&)> call) {
  std::weak_ptr<TermOutput> out = output_;
  UI::UiTimer::Post([alive = alive_, out, call = std::move(call)] {
    auto a = alive.lock();
    auto o = out.lock();
    if (a && o) call(*o);
  });
}

}  // namespace Pylonar::Ssh
