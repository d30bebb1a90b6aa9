#include "main/serve/desk/desk_mirror.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/sealing.h"

namespace Pylonar::Companion {

DeskMirror::DeskMirror(DeviceDeskNeighboursPtr neighbours, DeskSendFn send, DeskBudgetFn budget, std::string deviceName)
    : n_(std::move(neighbours)), send_(std::move(send)), budget_(std::move(budget)), deviceName_(std::move(deviceName)) {}

std::pair<int, int> DeskMirror::PictureSize(const MonitorRect& rect, int longest) {
  const double s = std::min(static_cast<double>(longest) / std::max(rect.width, rect.height), 1.0);
  return {std::max(1, static_cast<int>(rect.width * s)), std::max(1, static_cast<int>(rect.height * s))};
}

int64_t DeskMirror::Pause(size_t jpegBytes, int byteBudget) {
  return std::clamp<int64_t>(static_cast<int64_t>(jpegBytes) * 1000 / std::max(1, byteBudget), PauseMin, PauseMax);
}

MonitorRect DeskMirror::SelectedRect() const { return n_->screen ? n_->screen->SelectedRect(selected_) : MonitorRect{}; }

void DeskMirror::SendList() {
  const auto list = n_->screen ? n_->screen->Monitors() : std::vector<MonitorRect>{};
  const int sel = selected_;
  if (sel == -2 || sel >= static_cast<int>(list.size())) {
    auto primary = std::find_if(list.begin(), list.end(), [](const MonitorRect& r) { return r.primary; });
    selected_ = primary == list.end() ? 0 : static_cast<int>(primary - list.begin());
  }
  SendList(list);
}

void DeskMirror::Select(int index) {
  const auto list = n_->screen ? n_->screen->Monitors() : std::vector<MonitorRect>{};
  if (index < 0 || index >= static_cast<int>(list.size())) index = -1;
  selected_ = index;
  Base::App::Log("Companion host: " + deviceName_ + " selected monitor " +
                 (index < 0 ? std::string("all") : std::to_string(index + 1)));
  SendList(list);
  int size = 0;
  {
    std::lock_guard hold(lock_);
    if (on_) size = size_;
  }
  if (size) On(size);
}

void DeskMirror::SendList(const std::vector<MonitorRect>& list) {
  nlohmann::json entries = nlohmann::json::array();
  for (size_t i = 0; i < list.size(); ++i)
    entries.push_back({{"index", i}, {"x", list[i].x}, {"y", list[i].y}, {"width", list[i].width},
                       {"height", list[i].height}, {"primary", list[i].primary}});
  send_("monitors", {{"list", entries}, {"selected", selected_.load()}});
  const MonitorRect r = SelectedRect();
  send_("monitor-size", {{"width", r.width}, {"height", r.height}});
}

bool DeskMirror::Running() const {
  std::lock_guard hold(lock_);
  return on_;
}

void DeskMirror::On(int size) {
  Off();
  uint64_t generation;
  {
    std::lock_guard hold(lock_);
    on_ = true;
    size_ = size;
    lastSize_ = {0, 0};
    lastPicture_.clear();
    pause_ = PauseMin;
    generation = ++generation_;
  }
  ScheduleStep(generation, 0);
}

void DeskMirror::Off() {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard hold(lock_);
    ++generation_;
    on_ = false;
    timer = std::move(timer_);
  }
  if (timer) timer->Cancel();
}

void DeskMirror::Close() {
  closed_ = true;
  Off();
}

void DeskMirror::ScheduleStep(uint64_t generation, int64_t after) {
  std::weak_ptr<DeskMirror> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(after, 0, [weak, generation] {
    if (auto self = weak.lock()) self->Step(generation);
  });
  std::lock_guard hold(lock_);
  if (generation_ == generation) timer_ = std::move(timer);
}

// One picture, then the next step after the pause.
void DeskMirror::Step(uint64_t generation) {
  if (closed_ || generation_ != generation) return;
  try {
    const MonitorRect r = SelectedRect();
    int size;
    {
      std::lock_guard hold(lock_);
      size = size_;
    }
    if (r.width > 0 && r.height > 0) {
      const auto [pw, ph] = PictureSize(r, size);
      bool resized;
      {
        std::lock_guard hold(lock_);
        resized = lastSize_ != std::make_pair(pw, ph);
        if (resized) {
          lastSize_ = {pw, ph};
          lastPicture_.clear();
        }
      }
      if (resized) send_("mirror-size", {{"width", pw}, {"height", ph}});
      const DeskBudget b = budget_ ? budget_() : DeskBudget{};
      auto jpeg = n_->screen ? n_->screen->CaptureJpeg(r, pw, ph, std::min(b.imageQuality, QualityCap)) : std::nullopt;
      bool changed = false;
      if (jpeg) {
        std::lock_guard hold(lock_);
        changed = *jpeg != lastPicture_;
        if (changed) {
          lastPicture_ = *jpeg;
          pause_ = Pause(jpeg->size(), b.byteBudget);
        }
      }
      if (changed)
        send_("mirror-frame", {{"x", 0}, {"y", 0},
                               {"picture", Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()))}});
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: the mirror ended: ") + e.what());
    Off();
    return;
  }
  int64_t pause;
  {
    std::lock_guard hold(lock_);
    if (generation_ != generation) return;
    pause = pause_;
  }
  ScheduleStep(generation, pause);
}

}  // namespace Pylonar::Companion
