#include "main/serve/displays/display_state_files.h"

#include <date/date.h>

#include <fstream>
#include <sstream>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "platform/paths.h"

namespace Pylonar::Companion::Displays {

std::filesystem::path HostStateFolder() { return Sys::StateHome() / "Pylonar" / "host"; }

std::optional<nlohmann::ordered_json> ReadState(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto doc = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

bool WriteState(const std::filesystem::path& file, const nlohmann::ordered_json& doc) {
  try {
    Base::Storage::WriteFileAtomic(file, doc.dump(1, '\t'));
    return true;
  } catch (const std::exception& e) {
    Base::App::Log("host state: " + file.filename().string() + " not written: " + e.what());
    return false;
  }
}

std::string TimeText(int64_t unixMs) {
  return date::format("%FT%TZ", date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(unixMs)));
}

std::optional<int64_t> ParseTimeText(const std::string& text) {
  std::istringstream in(text);
  date::sys_time<std::chrono::milliseconds> t;
  in >> date::parse("%FT%TZ", t);
  if (in.fail()) return std::nullopt;
  return t.time_since_epoch().count();
}

}  // namespace Pylonar::Companion::Displays
