// The remote desktop page of the settings window (id `rdp`): the defaults of RDP sessions, the
// service's login protection with its blocks and failures, and route keeping. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "main/service_link/rdp_protect.h"
#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

class RdpPage {
 public:
  static constexpr const char* Id = "rdp";
  static QWidget* Build(const SettingsPageContext& context);
  // Appends the route-keeping section (it sends the person to the components page through
  // the context's opener when the service is missing).
  static void RouteKeepSection(QWidget* page, const SettingsPageContext& context);
  // Stores the route-keeping switch, applies it and tells the person through `services`.
  static void SetRouteKeep(const std::shared_ptr<SettingsServices>& services, bool on);
};

class ProtectSection {
 public:
  static constexpr int Attempts = 10;
  static constexpr int64_t RetryMs = 3000;
  static constexpr int64_t AfterRequestMs = 4000;
  static constexpr const char* SshPrefix = "ssh:";

  // Sends the person to the components page through the context's opener when the service is
  // missing.
  static void Build(QWidget* page, const SettingsPageContext& context);
  // The zero-based page clamped to the pages of `count` items, ten a page.
  static int ClampPage(int page, size_t count);
  // A user name as shown, and whether it is an SSH login.
  static std::pair<std::string, bool> User(const std::string& user);
  // The line of one failure and the text of one block.
  static QString FailLine(const ServiceLink::RdpProtect::Fail& fail);
  static QString BlockText(const ServiceLink::RdpProtect::Block& block);
  // The active blocks of a status at `nowS`.
  static std::vector<ServiceLink::RdpProtect::Block> Active(const ServiceLink::RdpProtect::Status& status, int64_t nowS);
};

}  // namespace Pylonar::UI
