#include "main/cloud/link_up/hub_run.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account.h"
#include "main/cloud/hub/clock_wait.h"
#include "main/cloud/hub/live_hub.h"
#include "main/cloud/link_up/background_work.h"

namespace Pylonar::Cloud {

HubRun::HubRun(Account& account, LiveHub& hub, BackgroundWork& work, Delivery deliver)
    : account_(account), hub_(hub), work_(work), deliver_(std::move(deliver)) {}

HubRun::~HubRun() { Close(); }

void HubRun::Start() {
  std::lock_guard lock(mu_);
  if (running_ || closed_) return;
  if (thread_.joinable()) thread_.join();
  stop_ = std::make_shared<StopFlag>();
  running_ = true;
  Base::App::Log("cloud: live hub started");
  thread_ = std::thread([this, stop = stop_, id = account_.Record().DeviceId()] {
    try {
      hub_.WatchHub(
          id, [this](const auto&, const auto& payload) { deliver_(payload); }, {}, *stop);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: live hub ended: ") + e.what());
    }
    account_.Activity().SetHubConnected(false);
  });
}

void HubRun::Stop() {
  std::thread old;
  {
    std::lock_guard lock(mu_);
    if (stop_) stop_->Request();
    old = std::move(thread_);
    if (running_.exchange(false)) Base::App::Log("cloud: live hub stopped");
  }
  if (old.joinable()) {
    if (old.get_id() == std::this_thread::get_id()) old.detach();
    else old.join();
  }
}

void HubRun::StopSoon() {
  // The state may change on the hub's own thread; the join happens on another.
  if (!running_) return;
  {
    std::lock_guard lock(mu_);
    if (stop_) stop_->Request();
  }
  work_.Run([this] { Stop(); });
}

void HubRun::Close() {
  closed_ = true;
  Stop();
}

void HubRun::SayOffline() {
  if (running_ && hub_.Current()) {
    if (!hub_.Say(GoingOfflineMessage)) Base::App::Log("cloud: the going-offline message was not sent");
  }
}

void HubRun::Suspend() {
  if (running_) hub_.Suspend();
}

void HubRun::Resume() {
  if (running_) hub_.Resume();
}

void HubRun::Drop(const std::string& reason) {
  if (!running_) return;
  Base::App::Log("cloud: hub connection dropped: " + reason);
  // Resuming aborts the current socket; the watch connects again.
  hub_.Resume();
}

std::map<std::string, std::string> HubRun::RecentNames() {
  std::map<std::string, std::string> out;
  if (!running_) return out;
  if (auto recent = hub_.RecentDevices()) {
    for (const auto& [id, entry] : *recent) out[id] = Base::JsonFields::Text(entry, "name");
  }
  return out;
}

}  // namespace Pylonar::Cloud
