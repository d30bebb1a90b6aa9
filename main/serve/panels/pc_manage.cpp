#include "main/serve/panels/pc_manage.h"

#include <mutex>
#include <set>
#include <thread>
#include <typeinfo>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/serve/panels/pc_apps.h"
#include "main/serve/panels/pc_audio.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "main/serve/panels/pc_monitors.h"
#include "main/serve/panels/pc_power.h"
#include "main/serve/panels/pc_procs.h"
#include "main/serve/panels/pc_stats.h"
#include "main/link/link.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;
namespace Rules = PcManageRules;

namespace {

constexpr const char* LogPrefix = "PC panel: ";
constexpr const char* PowerLogPrefix = "PC panel power: ";
constexpr const char* RouteLogPrefix = "PC panel change: ";
constexpr const char* ResetLogPrefix = "PC panel display reset";
constexpr const char* CancelWord = "cancel";

struct Seen {
  std::mutex lock;
  std::set<std::string> keys;
};
Seen& SeenSet() {
  static Seen seen;
  return seen;
}

void Send(const PcChannel& channel, const Json& answer) { Link::PylonarLink::SendJson(*channel, answer); }

std::string PeerName(const PcChannel& channel) { return channel ? channel->PeerName() : std::string(); }

Json Power(const PcNeighboursPtr& n, const PcChannel& channel, const Json& request) {
  const std::string action = request.value("action", std::string());
  const bool cancel = request.value("cancel", false);
  const int64_t delay = Base::JsonFields::Int64(request, "delay", 0);
  auto refusal = PcPower::Do(action, delay, cancel, PeerName(channel));
  Base::App::Log(std::string(PowerLogPrefix) + (cancel ? CancelWord : action) + Base::App::LogSeparator +
                 (refusal ? *refusal : PcKey::OkWord));
  if (refusal) return PcManage::Error(*refusal);
  PcManage::Notify(n, PeerName(channel), cancel ? Base::Lang::Tr("예약된 종료를 취소했습니다") : Rules::PowerLabel(action));
  return PcManage::Ok();
}

Json Stats(const PcNeighboursPtr& n, PcStats& stats, const Json& request) {
  Json answer = stats.Live(true);
  answer[PcKey::Kind] = PcKey::OkWord;
  answer["locked"] = n->Locked();
  answer["extra"] = Base::Prefs::GetBool(PcManage::ExtraKey, false);
  if (request.value("history", false)) answer["history"] = stats.HistoryRows();
  auto pending = PcPower::Pending();
  if (pending.active) answer["pending"] = Json{{"action", pending.action}, {"due", pending.dueUnixMs}};
  return answer;
}

void DisplayReset(const PcNeighboursPtr& n, const std::shared_ptr<PcMonitors>& monitors, const PcChannel& channel) {
  std::string peer = PeerName(channel);
  n->Background([n, monitors, channel, peer] {
    try {
      std::string reason = std::string(ResetLogPrefix) + (peer.empty() ? " (unnamed device)" : " (device)");
      const std::optional<std::string> status = n->RestoreDisplay(reason);
      monitors->Restore();
      Send(channel, status ? PcManage::Error(*status) : PcManage::Ok());
      Base::App::Log(std::string(ResetLogPrefix) + Base::App::LogSeparator + (status ? *status : PcKey::OkWord));
      if (!status) PcManage::Notify(n, peer, Base::Lang::Tr("화면 배치를 초기화했습니다"));
    } catch (const std::exception& e) {
      Base::App::Log(std::string(ResetLogPrefix) + Base::App::LogSeparator + e.what());
    }
  });
}

}  // namespace

Json PcManage::Ok() { return Json{{PcKey::Kind, PcKey::OkWord}, {PcKey::OkFlag, 1}}; }

Json PcManage::Error(const std::string& message, const std::optional<std::string>& code) {
  return Json{{PcKey::Kind, PcKey::ErrorWord}, {PcKey::Message, message}, {PcKey::Code, code ? *code : message}};
}

void PcManage::ResetSeen() {
  auto& seen = SeenSet();
  std::lock_guard lock(seen.lock);
  seen.keys.clear();
}

void PcManage::Notify(const PcNeighboursPtr& neighbours, const std::string& deviceName, const std::string& text) {
  std::string body = Base::Lang::TrFormat("{0}: {1}", deviceName, text);
  Base::Notices::Post(NoticeKind, Base::Lang::Tr("다른 기기가 이 PC를 바꿨습니다"), body, "", "", "");
  Base::Platform::RunOnUi([neighbours, body] {
    neighbours->Toast(body);
  });
}

Json PcManage::Describe(PcNeighbours& neighbours, bool locked) {
  Json answer = Ok();
  answer["device"] = neighbours.DeviceName();
  answer["features"] = Rules::Features();
  answer["management"] = Base::Prefs::GetBool(ManagementKey, true);
  answer["extra"] = Base::Prefs::GetBool(ExtraKey, false);
  answer["locked"] = locked;
  answer["hibernate"] = PcPower::CanHibernate();
  answer["macs"] = PcStats::MacAddresses();
  return answer;
}

bool PcManage::Handle(const PcNeighboursPtr& neighbours, PcStats& stats, const std::shared_ptr<PcMonitors>& monitors,
                      const PcChannel& channel, const Json& request) {
  std::string operation;
  try {
    if (auto it = request.find(PcKey::Operation); it != request.end() && it->is_string()) operation = it->get<std::string>();
    const bool locked = neighbours->Locked();
    auto refusal = Rules::Check(operation, Base::Prefs::GetBool(ManagementKey, true),
                                Base::Prefs::GetBool(ExtraKey, false), locked);
    {
      auto& seen = SeenSet();
      std::unique_lock lock(seen.lock);
      std::string key = (channel ? channel->PeerId() : std::string()) + "\n" + operation;
      if (seen.keys.insert(key).second) {
        lock.unlock();
        std::string line = std::string(LogPrefix) + PeerName(channel) + Base::App::LogSeparator + operation;
        if (refusal) line += Base::App::LogSeparator + *refusal;
        Base::App::Log(line);
      }
    }
    if (refusal) {
      Send(channel, Error(*refusal));
      return true;
    }
    if (operation == Rules::OpDescribe) {
      Send(channel, Describe(*neighbours, locked));
    } else if (operation == Rules::OpPing) {
      Json answer = Ok();
      answer["ms"] = stats.PingMs();
      Send(channel, answer);
    } else if (operation == Rules::OpInfo) {
      Json answer = stats.Info();
      answer[PcKey::Kind] = PcKey::OkWord;
      answer["hibernate"] = PcPower::CanHibernate();
      Send(channel, answer);
    } else if (operation == Rules::OpStats) {
      Send(channel, Stats(neighbours, stats, request));
    } else if (operation == Rules::OpPower) {
      Send(channel, Power(neighbours, channel, request));
    } else if (operation == Rules::OpDisplayReset) {
      DisplayReset(neighbours, monitors, channel);
    } else if (!Route(neighbours, *monitors, channel, operation, request)) {
      Send(channel, Error(Rules::UnknownOperation));
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string(LogPrefix) + operation + Base::App::LogSeparator + typeid(e).name());
    try {
      Send(channel, Error(PcError::Generic, std::string(e.what())));
    } catch (const std::exception&) {
      // The link itself failed; its reader ends the session.
    }
  }
  return true;
}

bool PcManage::Route(const PcNeighboursPtr& neighbours, PcMonitors& monitors, const PcChannel& channel,
                     const std::string& operation,
                     const Json& request) {
  if (operation == Rules::OpShot) {
    PcShot::Capture(monitors, channel, request);
    return true;
  }
  const std::string requester = PeerName(channel);
  Json answer;
  bool changes = false;
  if (operation == Rules::OpAudio) answer = PcAudio::State(request);
  else if (operation == Rules::OpAudioSet) answer = PcAudio::Set(request);
  else if (operation == Rules::OpAudioDefault) answer = PcAudio::SetDefault(request), changes = true;
  else if (operation == Rules::OpMonitors) answer = monitors.List(neighbours);
  else if (operation == Rules::OpMonitor) answer = monitors.Act(neighbours, request, requester), changes = true;
  else if (operation == Rules::OpApps) answer = PcApps::List(*neighbours, request);
  else if (operation == Rules::OpPrograms) answer = PcApps::Programs(*neighbours, request);
  else if (operation == Rules::OpPin) answer = PcApps::AddPin(*neighbours, request), changes = true;
  else if (operation == Rules::OpUnpin) answer = PcApps::Unpin(request), changes = true;
  else if (operation == Rules::OpLaunch) answer = PcApps::Launch(*neighbours, request), changes = true;
  else if (operation == Rules::OpProcs) answer = PcProcs::List(request, neighbours->GpuByProcess());
  else if (operation == Rules::OpEnd) answer = PcProcs::End(neighbours, request, requester), changes = true;
  else return false;
  Send(channel, answer);
  if (changes) {
    std::string line = std::string(RouteLogPrefix) + operation + Base::App::LogSeparator + answer.value(PcKey::Kind, "");
    if (answer.contains(PcKey::Message)) line += Base::App::LogSeparator + answer[PcKey::Message].get<std::string>();
    Base::App::Log(line);
  }
  return true;
}

}  // namespace Pylonar::Companion
