// The about page of the settings window (id `about`): name and version, web links, the notices
// of the open-source components, the data folder, and help: a problem report, a mail to
// support and the online help. UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

class AboutPage {
 public:
  static constexpr const char* SupportAddress = "support@pylonar.app";
  static constexpr const char* HelpAddress = "https://pylonar.app/help/";

  struct Notice {
    const char* component;
    const char* licence;
    const char* text;
  };
  static const std::vector<Notice>& Notices();
  struct Link {
    std::string label, address;
  };
  // The three web links for the language `code`.
  static std::vector<Link> Links(const std::string& code);

  static QWidget* Build(const SettingsPageContext& context);
  static void ShowNotices(QWidget* owner);

  // Percent-encoding of the UTF-8 bytes of `text`; letters, digits and -._~ stay.
  static std::string UriData(const std::string& text);
  // The mail link to support: subject with the version, body with the report's file name
  // (none when no report was written), the version and the system.
  static std::string SupportMail(const std::string& reportName, const std::string& version, const std::string& system);
  // Asks the desktop's file manager to show `file` selected (over the session bus); when no
  // file manager answers, opens the file's folder. False when neither worked.
  static bool ShowInFileManager(const std::filesystem::path& file);
};

}  // namespace Pylonar::UI
