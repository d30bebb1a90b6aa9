// The AI assistant page of the settings window (id `ai`): the stored service keys with the
// active one, and the limits of automatic runs and of the context sent. The values live in
// the AI key store, not in the settings. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::Ssh {
class AiKeyStore;
}

namespace Pylonar::UI {

class AiPage {
 public:
  static QWidget* Build(const SettingsPageContext& context);
  // The detail line of an entry: provider, tier, model and the key's last four characters
  // behind a mask (no tail for a key of four characters or fewer).
  static std::string Detail(const std::string& provider, const std::string& tier, const std::string& model,
                            const std::string& key);
  // Rebuilds the rows of the keys section.
  static void ShowKeys(QWidget* section, std::shared_ptr<Ssh::AiKeyStore> store, QWidget* dialog);
};

}  // namespace Pylonar::UI
