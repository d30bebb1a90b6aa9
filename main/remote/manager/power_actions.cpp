#include "main/remote/manager/power_actions.h"

namespace Pylonar::Companion {

namespace Rules = PcManageRules;

std::string PowerActions::Label(const std::string& kind) { return Rules::PowerLabel(kind); }

bool PowerActions::AsksFirst(const std::string& kind) {
  return kind == Rules::SignOut || kind == Rules::Hibernate || kind == Rules::Restart || kind == Rules::ShutDown;
}

}  // namespace Pylonar::Companion
