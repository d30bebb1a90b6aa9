// Small account calls that windows outside the account use: the server popups as raw JSON and
// what the person did with one, the person's marketing consent, and the download link the
// updater asks for. While no account is signed in they send nothing and give their empty
// result.
//
// Every member may be called from any thread; all of them block.
#pragma once

#include <optional>
#include <string>

#include "main/cloud/cloud_account.h"

namespace Pylonar::Cloud {

class Account;

class ServiceExtras {
 public:
  static constexpr const char* PopupsPath = "/popups";
  static constexpr const char* PopupEventPath = "/popups/events";
  static constexpr const char* ConsentPath = "/consent/marketing";
  static constexpr const char* DownloadPrefix = "/download/";
  static constexpr const char* PopupIdKey = "popupId";
  static constexpr const char* EventKey = "event";
  static constexpr const char* OnKey = "on";
  static constexpr const char* AnsweredKey = "answered";
  static constexpr const char* SourceKey = "source";
  static constexpr const char* SourceMarker = "pc";
  static constexpr const char* LinkKey = "link";

  using MarketingFlags = CloudAccount::MarketingFlags;

  explicit ServiceExtras(Account* account);

  // The popup list as the service gives it; null when signed out, missing or on any failure.
  std::optional<std::string> PopupsJson();
  // Reports what the person did with a popup; request failures reach the caller.
  void PopupEvent(const std::string& popupId, const std::string& event);
  // (consent, answered); none when signed out, when the answer is no object or on any
  // failure. A consent the service does not have reads (false, false).
  std::optional<MarketingFlags> Marketing();
  // True when the service confirms the stored value.
  bool SetMarketing(bool consent);
  // The download link for `name`; null when signed out or without one. Request failures
  // reach the caller.
  std::optional<std::string> PcDownloadLink(const std::string& name);

 private:
  Account* account_;
};

}  // namespace Pylonar::Cloud
