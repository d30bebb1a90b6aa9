#include "main/serve/game_features/game_state_files.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "main/base/storage.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace Pylonar::Companion {

std::filesystem::path HostState::HostStateFolder() { return Sys::StateHome() / "pylonar" / "host-state"; }

std::optional<nlohmann::json> HostState::Read(const std::string& fileName) {
  std::ifstream in(HostStateFolder() / fileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

void HostState::Write(const std::string& fileName, const nlohmann::json& object) {
  std::error_code ec;
  std::filesystem::create_directories(HostStateFolder(), ec);
  Base::Storage::WriteFileAtomic(HostStateFolder() / fileName, object.dump());
}

bool HostState::Exists(const std::string& fileName) {
  std::error_code ec;
  return std::filesystem::exists(HostStateFolder() / fileName, ec);
}

void HostState::Remove(const std::string& fileName) {
  std::error_code ec;
  std::filesystem::remove(HostStateFolder() / fileName, ec);
}

std::string HostState::LocalTimeText() {
  std::time_t now = static_cast<std::time_t>(Sys::UnixMs() / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace Pylonar::Companion
