// The application's own reactions to events of the cloud account, the phone companion and the
// features: the received-files summary, the hub notices, the device approval notices, the
// local-data-cleared reaction and the RDP host status. Every member runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/cloud_sync.h"
#include "main/serve/neighbours/serve_services.h"
#include "main/ui/dialogs/account_dialogs.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/shell.h"
#include "main/ui/tools/tools.h"

namespace Pylonar {

class Reactions {
 public:
  static constexpr int64_t ReceivedDebounceMs = 1500;
  static constexpr int ReceivedNoticeMs = 8000;
  static constexpr int DriveMappedMs = 8000;
  static constexpr int DriveUnmappedMs = 4500;
  static constexpr int WarningMs = 9000;
  static constexpr int ApprovalStatusMs = 6000;
  // Hub notice shapes: kind member and values, their fields, notice kinds and key prefixes.
  static constexpr const char* KindMember = "kind";
  static constexpr const char* AccessRequestKind = "access-request";
  static constexpr const char* AccessResultKind = "access-result";
  static constexpr const char* GrantKinds[3] = {"grant-view", "grant-control", "grant-files"};
  static constexpr const char* DeviceMember = "deviceId";
  static constexpr const char* LongNameMember = "deviceName";
  static constexpr const char* ApprovedMember = "approved";
  static constexpr const char* StatusMember = "status";
  static constexpr const char* SameAccountStatus = "same-account";
  static constexpr const char* PlaceMember = "place";
  static constexpr const char* NumberMember = "number";
  static constexpr const char* RequestIdMember = "requestId";
  static constexpr const char* ExpiresMember = "expiresAt";
  static constexpr const char* HubNoticeKind = "hub";
  static constexpr const char* GrantNoticeKind = "grant";
  static constexpr const char* CloudNoticeKind = "cloud";
  static constexpr const char* CloudMessageKind = "cloud-message";
  static constexpr const char* ReviewAction = "review";
  static constexpr const char* OpenAction = "open";
  static constexpr const char* CloudMessageTarget = "account";
  static constexpr const char* AccessKeyPrefix = "hub-ask:";
  static constexpr const char* ResultKeyPrefix = "hub-result:";
  static constexpr const char* GrantKeyPrefix = "hub-grant:";
  static constexpr const char* GrantKeySeparator = "@";
  static constexpr const char* CloudToastKey = "cloudToast";
  static constexpr const char* StatusBlocked = "blocked";
  static constexpr const char* StatusExpired = "expired";

  struct Targets {
    UI::Shell* shell = nullptr;
    UI::Tray* tray = nullptr;
    Cloud::CloudSync* cloud = nullptr;
    UI::AccountDialogs* dialogs = nullptr;
    Companion::ServiceLink* service = nullptr;
  };
  explicit Reactions(Targets t) : t_(t) {}

  void FileReceived(const std::string& sender, const std::string& path);
  void OnHubNotice(const nlohmann::json& json);
  void OnDevicesChanged();
  void OnHubSaid(const std::string& id, bool flag);
  void OnApprovalStatus(const std::string& deviceId, const std::string& status);
  // which: 0 = fixed reason A, 1 = fixed reason B, 2 = the given text.
  void OnLocalDataCleared(bool signedOut, const std::string& reason);
  void OnCloudMessage(const std::string& text);
  void OnRdpStatus(bool running, const std::string& text);
  void OnDriveMapped(const std::string& name, const std::string& drive, const std::string& folder);
  void OnDriveUnmapped(const std::string& name);
  void OnDriveNeedsService(const std::string& code, const std::string& detail);
  void OnWarning(const std::string& text);

  // The account's time: local Unix ms plus the account's clock offset.
  int64_t AccountNow();
  size_t PendingAsks() const { return pendingAsks_.size(); }

 private:
  void ReceivedSummary();
  Targets t_;
  int32_t receivedCount_ = 0;
  std::string lastSender_, lastFolder_;
  std::unique_ptr<UI::UiTimer> receivedTimer_;
  std::map<std::string, std::pair<std::string, bool>> pendingAsks_;
  std::function<void()> rdpToastClose_;
};

}  // namespace Pylonar
