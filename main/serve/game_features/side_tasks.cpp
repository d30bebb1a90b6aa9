#include "main/serve/game_features/side_tasks.h"

#include <algorithm>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/games/game_library.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "main/serve/panels/pc_power.h"

namespace Pylonar::Companion {

ForegroundReport::ForegroundReport(std::function<std::string()> foreground, SendJson send, std::function<bool()> ended)
    : foreground_(std::move(foreground)), send_(std::move(send)), ended_(std::move(ended)) {}

void ForegroundReport::Start() {
  timer_ = Sys::GetClock().Schedule(PeriodMs, PeriodMs, [this] { Check(); });
}

void ForegroundReport::Check() {
  if (ended_ && ended_()) return;
  try {
    std::string t = foreground_();
    if (t.empty()) return;
    if (t != candidate_) {
      candidate_ = t;
      repeats_ = 0;
      return;
    }
    ++repeats_;
    if (t == sent_) return;
    send_({{"type", SideMessage::Foreground}, {"program", t}});
    Base::App::Log("Foreground program: " + t);
    sent_ = t;
  } catch (...) {
    // A failing pass is skipped; the next one tries again.
  }
}

TextProbe::TextProbe(Lookup lookup, SendJson send, Post post)
    : lookup_(std::move(lookup)), send_(std::move(send)), post_(std::move(post)) {}

void TextProbe::Request(int32_t x, int32_t y, const nlohmann::json& id, int32_t originY, int32_t height) {
  int32_t idle = 0;
  if (!ProbeBusy.compare_exchange_strong(idle, 1)) {
    send_({{"type", SideMessage::TextField}, {"id", id}, {"found", false}});
    return;
  }
  auto run = [this, x, y, id, originY, height] {
    try {
      FieldRect rect;
      bool found = lookup_(x, y, rect);
      nlohmann::json answer = {{"type", SideMessage::TextField}, {"id", id}, {"found", found}};
      if (found && height > 0) {
        auto fraction = [&](int32_t v) { return std::clamp(static_cast<double>(v - originY) / height, 0.0, 1.0); };
        answer["top"] = fraction(rect.top);
        answer["bottom"] = fraction(rect.bottom);
      }
      send_(answer);
    } catch (...) {
      // The answer is lost; the next probe may run.
    }
    ProbeBusy.exchange(0);
  };
  if (post_) post_(run);
  else std::thread(run).detach();
}

GameWatch::GameWatch(std::string gameId, std::string folder, std::function<bool(const std::string&)> isRunning,
                     SendJson send, std::function<bool()> ended)
    : id_(std::move(gameId)),
      folder_(std::move(folder)),
      isRunning_(std::move(isRunning)),
      send_(std::move(send)),
      ended_(std::move(ended)) {}

void GameWatch::Start() {
  startMs_ = Sys::TickMs();
  timer_ = Sys::GetClock().Schedule(PeriodMs, PeriodMs, [this] { Check(); });
}

void GameWatch::Check() {
  if (done_) return;
  if (ended_ && ended_()) {
    done_ = true;
    return;
  }
  try {
    if (isRunning_(folder_)) {
      ran_ = true;
      misses_ = 0;
    } else if (ran_) {
      if (++misses_ >= 2) {
        Base::App::Log("Launched game ended: " + id_);
        send_({{"type", SideMessage::GameEnded}, {"id", id_}});
        done_ = true;
      }
    } else if (Sys::TickMs() - startMs_ > GiveUpMs) {
      Base::App::Log("Launched game never ran: " + id_);
      done_ = true;
    }
  } catch (...) {
    // A failing pass is skipped.
  }
}

std::shared_ptr<void> StartSideTasks(const nlohmann::json& request, std::function<std::string()> foreground,
                                     SendJson send, std::function<bool()> ended) {
  struct Tasks {
    std::unique_ptr<ForegroundReport> report;
    std::unique_ptr<GameWatch> game;
  };
  auto tasks = std::make_shared<Tasks>();
  const auto it = request.find(ForegroundKey);
  if (it != request.end() && it->is_boolean() && it->get<bool>() && foreground) {
    tasks->report = std::make_unique<ForegroundReport>(std::move(foreground), send, ended);
    tasks->report->Start();
  }
  const auto game = request.find(GameKey);
  if (game != request.end() && game->is_string())
    if (const auto found = Games::GameLibrary::Find(game->get<std::string>()); found && found->Folder.size() >= 4) {
      tasks->game = std::make_unique<GameWatch>(found->Id, found->Folder, &Games::GameLibrary::IsRunning, send, ended);
      tasks->game->Start();
    }
  if (!tasks->report && !tasks->game) return nullptr;
  return tasks;
}

bool SleepAfterSession(std::function<void()> sleep) {
  try {
    auto refusal = PcManageRules::Check(PcManageRules::OpPower, Base::Prefs::GetBool(PcManage::ManagementKey, true),
                                        Base::Prefs::GetBool(PcManage::ExtraKey, false), PcPower::SessionLocked());
    if (refusal) {
      Base::App::Log("Sleep after the session refused: " + *refusal);
      return false;
    }
    Sys::GetClock().SleepMs(1500);
    Base::App::Log("Sleep after the session");
    if (sleep) sleep();
    else if (auto failed = PcPower::Do(PcManageRules::Sleep, 0, false, "viewer")) Base::App::Log("Sleep failed: " + *failed);
    return true;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Sleep failed: ") + e.what());
    return false;
  }
}

}  // namespace Pylonar::Companion
