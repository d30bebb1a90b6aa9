#include "main/ui/tools/power/wake_schedules.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/base/guid.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Prefs;
using Json = nlohmann::json;

namespace {

constexpr const char* MissingText = "?";

}  // namespace

std::vector<WakeSchedules::Wake> WakeSchedules::Load() {
  std::vector<Wake> out;
  Json j = Json::parse(Prefs::GetString(SettingKey, "[]"), nullptr, false);
  if (!j.is_array()) return {};
  for (const auto& e : j) {
    if (!e.is_object()) continue;
    Wake w;
    auto text = [&e](const char* key) {
      auto it = e.find(key);
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string(MissingText);
    };
    w.Id = e.contains(IdKey) && e[IdKey].is_string() ? e[IdKey].get<std::string>() : std::string();
    w.HostId = text(HostKey);
    auto at = e.find(AtKey);
    if (at != e.end() && !at->is_null()) {
      if (!at->is_number_integer()) return {};
      w.AtMs = at->get<int64_t>();
    }
    if (w.Id.empty()) continue;
    out.push_back(std::move(w));
  }
  return out;
}

void WakeSchedules::Save(const std::vector<Wake>& list) {
  Json j = Json::array();
  for (const auto& w : list) j.push_back(Json{{IdKey, w.Id}, {HostKey, w.HostId}, {AtKey, w.AtMs}});
  Prefs::SetString(SettingKey, j.dump());
}

std::vector<WakeSchedules::Wake> WakeSchedules::Of(const std::string& hostId) {
  std::vector<Wake> out;
  for (auto& w : Load())
    if (w.HostId == hostId) out.push_back(std::move(w));
  std::stable_sort(out.begin(), out.end(), [](const Wake& a, const Wake& b) { return a.AtMs < b.AtMs; });
  return out;
}

QDateTime WakeSchedules::Add(const Hosts::Host& host, const QTime& time, const QDateTime& now) {
  const QDateTime local = now.toLocalTime();
  QDateTime target(local.date(), time);
  // The same clock time on the next calendar day (a daylight-saving change keeps the time).
  if (local >= target) target = QDateTime(local.date().addDays(1), time);
  auto list = Load();
  list.push_back({Base::NewGuid(), host.Id, target.toMSecsSinceEpoch()});
  Save(list);
  Base::App::Log("Wake scheduled: " + host.Title() + " at " + target.toString(Qt::ISODate).toStdString());
  return target;
}

void WakeSchedules::Remove(const std::string& id) {
  auto list = Load();
  list.erase(std::remove_if(list.begin(), list.end(), [&id](const Wake& w) { return w.Id == id; }), list.end());
  Save(list);
}

std::unique_ptr<UiTimer> WakeSchedules::Start(Neighbours neighbours) {
  auto h = std::make_shared<const Neighbours>(std::move(neighbours));
  auto timer = std::make_unique<UiTimer>();
  timer->Start(TickMs, TickMs, [h] { Tick(*h); });
  Tick(*h);
  return timer;
}

void WakeSchedules::Tick(const Neighbours& h) {
  const int64_t now = h.nowMs ? h.nowMs() : QDateTime::currentMSecsSinceEpoch();
  auto list = Load();
  std::vector<Wake> due, rest;
  for (const auto& w : list) (w.AtMs <= now ? due : rest).push_back(w);
  if (due.empty()) return;
  Save(rest);
  for (const auto& w : due) {
    auto host = h.findHost ? h.findHost(w.HostId) : std::nullopt;
    if (!host) {
      Base::App::Log("Wake schedule: the host is gone");
      continue;
    }
    if (now - w.AtMs > GraceMs) {
      Notify(h, *host, Lang::TrFormat("깨우지 못했습니다 ({0})", Lang::Tr("예약 시각이 지났습니다")));
      continue;
    }
    Hosts::Host target = *host;
    std::thread([target, h] {
      std::optional<std::string> error;
      try {
        if (h.send) h.send(target);
      } catch (const std::exception& e) {
        error = e.what();
      }
      Base::App::Log("Wake schedule: " + target.Title() + ": " + (error ? *error : std::string("sent")));
      auto report = [target, error, h] {
        if (!error) {
          if (h.nudge) h.nudge();
          Notify(h, target, Lang::Tr("매직 패킷을 보냈습니다"));
        } else {
          Notify(h, target, Lang::TrFormat("깨우지 못했습니다 ({0})", *error));
        }
      };
      if (h.post) h.post(report);
      else report();
    }).detach();
  }
}

void WakeSchedules::Notify(const Neighbours& h, const Hosts::Host& host, const std::string& text) {
  const std::string title = Lang::TrFormat("예약 깨우기: {0}", host.Title());
  if (Prefs::GetBool(ToastKey, true) && h.toast) h.toast(title, text, host);
  if (h.notice) h.notice(title, text, host.Id);
}

}  // namespace Pylonar::UI
