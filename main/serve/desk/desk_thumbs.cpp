/*
 * Sends a device the changed window pictures in a chain of one-shot timer turns. Set opens a new
 * generation with an empty digest map, Schedule arms one turn, and Step fetches on the UI thread,
 * sends, and arms the next turn with the same map. The generation, end time and timer share one
 * lock.
 */
#include "main/serve/desk/desk_thumbs.h"

#include "main/base/app.h"
#include "main/base/sealing.h"

namespace Pylonar::Companion {

DeskThumbs::DeskThumbs(DeviceDeskNeighboursPtr neighbours, DeskSendFn send)
    : n_(std::move(neighbours)), send_(std::move(send)) {}

bool DeskThumbs::Running() const {
  std::lock_guard lock(lock_);
  return timer_ != nullptr;
}

void DeskThumbs::Set(bool on) {
  std::unique_ptr<Sys::Timer> old;
  uint64_t generation;
  {
    std::lock_guard lock(lock_);
    generation = ++generation_;
    old = std::move(timer_);
    end_ = Sys::TickMs() + LifetimeMs;
  }
  // Step takes the same lock, so the old timer is cancelled after it is released.
  if (old) old->Cancel();
  if (!on || closed_) return;
  Schedule(generation, 0, std::make_shared<std::map<std::string, std::string>>());
}

void DeskThumbs::Close() {
  closed_ = true;
  Set(false);
}

void DeskThumbs::Schedule(uint64_t generation, int64_t after, std::shared_ptr<std::map<std::string, std::string>> cache) {
  std::weak_ptr<DeskThumbs> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(after, 0, DeskRuns::AsTask(n_, [weak, generation, cache] {
    if (auto self = weak.lock()) self->Step(generation, cache);
  }));
  std::lock_guard lock(lock_);
  // A Set that came in since this turn began has raised the generation; storing this timer then
  // would overwrite the newer chain's.
  if (generation_ == generation) timer_ = std::move(timer);
}

void DeskThumbs::Step(uint64_t generation, std::shared_ptr<std::map<std::string, std::string>> cache) {
  {
    std::lock_guard lock(lock_);
    if (closed_ || generation_ != generation) return;
    // Checked before fetching: with a 4 s period, turns run at 0 to 596 s and the one at 600 s
    // just clears the timer.
    if (Sys::TickMs() >= end_) {
      timer_.reset();
      return;
    }
  }
  try {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> list;
    if (auto window = n_->window) DeskRuns::WaitOnUi(*n_, [&] { list = window->Thumbnails(*cache); });
    for (const auto& [id, picture] : list)
      if (!picture.empty() && picture.size() < DeskWindow::ThumbnailLimit)
        send_("thumbnail", {{"id", id}, {"picture", Base::Sealing::Base64Encode(std::string_view(
                                                        reinterpret_cast<const char*>(picture.data()), picture.size()))}});
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: the thumbnails ended: ") + e.what());
    return;
  }
  Schedule(generation, PeriodMs, cache);
}

}  // namespace Pylonar::Companion
