#include "main/serve/panels/pc_apps.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_procs.h"
#include "platform/text.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* LogPrefix = "PC apps: ";

bool Blank(const std::string& s) { return Sys::TrimAscii(s).empty(); }

}  // namespace

std::vector<PcApps::Pin> PcApps::LoadPins() {
  std::string text = Base::Prefs::GetString(SettingKey, "");
  if (text.empty()) text = DefaultText;
  std::vector<Pin> pins;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_array()) return pins;
  for (const auto& e : j) {
    if (!e.is_object()) continue;
    namespace F = Base::JsonFields;
    Pin p{F::Text(e, "id"), F::Text(e, "name"), F::Text(e, "target"), F::Text(e, "process")};
    if (p.id.empty() || p.target.empty()) continue;
    pins.push_back(std::move(p));
  }
  return pins;
}

void PcApps::SavePins(const std::vector<Pin>& pins) {
  Json j = Json::array();
  for (const auto& p : pins) j.push_back(Json{{"id", p.id}, {"name", p.name}, {"target", p.target}, {"process", p.process}});
  Base::Prefs::SetString(SettingKey, j.dump());
  Base::Prefs::Save();
}

std::string PcApps::NewId() {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return Sys::Hex(bytes, sizeof bytes);
}

std::string PcApps::IconSource(const Pin& pin, const std::vector<PcProgram>& programs) {
  const std::string& t = pin.target;
  const std::string suffix = ShortcutSuffix;
  if (t.size() >= suffix.size() && Sys::AsciiIEquals(std::string_view(t).substr(t.size() - suffix.size()), suffix)) {
    for (const auto& p : programs)
      if (Sys::AsciiIEquals(p.shortcut, t)) return p.target.empty() ? t : p.target;
  }
  return t;
}

Json PcApps::List(PcNeighbours& neighbours, const Json& request) {
  const auto running = PcProcs::RunningNames();
  const bool icons = request.value("icons", false);
  const auto programs = icons ? neighbours.Programs() : std::vector<PcProgram>{};
  Json list = Json::array();
  for (const auto& pin : LoadPins()) {
    Json item{{"id", pin.id}, {"name", pin.name}};
    if (!pin.process.empty()) item["process"] = pin.process;
    item["running"] = !pin.process.empty() && running.count(Sys::AsciiLower(pin.process)) > 0;
    if (icons)
      if (auto png = neighbours.FileIcon(IconSource(pin, programs), 48); png && !png->empty()) item["icon"] = Base::Sealing::Base64Encode(*png);
    list.push_back(std::move(item));
  }
  Json answer = PcManage::Ok();
  answer[PcKey::List] = list;
  return answer;
}

Json PcApps::Programs(PcNeighbours& neighbours, const Json& request) {
  const std::string query = Sys::AsciiLower(Sys::TrimAscii(request.value("query", std::string())));
  Json list = Json::array();
  for (const auto& p : neighbours.Programs()) {
    if (list.size() >= 300) break;
    if (query.empty() || Sys::AsciiLower(p.name).find(query) != std::string::npos) list.push_back(p.name);
  }
  Json answer = PcManage::Ok();
  answer[PcKey::List] = list;
  return answer;
}

Json PcApps::AddPin(PcNeighbours& neighbours, const Json& request) {
  auto pins = LoadPins();
  if (pins.size() >= MaxPins) return PcManage::Error(TooMany);
  std::optional<Pin> pin;
  const std::string program = request.value("program", std::string());
  if (!program.empty()) {
    for (const auto& p : neighbours.Programs())
      if (p.name == program) {
        if (!p.name.empty()) pin = Pin{NewId(), p.name, p.shortcut, fs::path(p.target).filename().string()};
        break;
      }
  }
  if (!pin) {
    if (const auto pid = Base::JsonFields::Whole(request, "pid"); pid && *pid >= INT32_MIN && *pid <= INT32_MAX)
      if (auto path = PcProcs::ImagePath(static_cast<int32_t>(*pid))) {
        fs::path file(*path);
        pin = Pin{NewId(), file.stem().string(), *path, file.filename().string()};
      }
  }
  if (!pin) return PcManage::Error(PcError::NotFound);
  for (const auto& p : pins)
    if (Sys::AsciiIEquals(p.target, pin->target)) {
      Json answer = PcManage::Ok();
      answer[PcKey::Id] = p.id;
      return answer;
    }
  // Ids stay unique within the list.
  while (std::any_of(pins.begin(), pins.end(), [&](const Pin& p) { return p.id == pin->id; })) pin->id = NewId();
  pins.push_back(*pin);
  SavePins(pins);
  Json answer = PcManage::Ok();
  answer[PcKey::Id] = pin->id;
  return answer;
}

Json PcApps::Unpin(const Json& request) {
  const std::string id = request.value("id", std::string());
  auto pins = LoadPins();
  auto end = std::remove_if(pins.begin(), pins.end(), [&](const Pin& p) { return p.id == id; });
  if (end == pins.end()) return PcManage::Error(PcError::NotFound);
  pins.erase(end, pins.end());
  SavePins(pins);
  return PcManage::Ok();
}

Json PcApps::Launch(PcNeighbours& neighbours, const Json& request) {
  const std::string id = request.value("id", std::string());
  for (const auto& p : LoadPins()) {
    if (p.id != id) continue;
    if (Blank(p.target)) break;
    neighbours.Launch(p.target);
    Base::App::Log(std::string(LogPrefix) + "started " + p.name);
    return PcManage::Ok();
  }
  return PcManage::Error(PcError::NotFound);
}

std::tuple<bool, std::string, std::string> PcApps::LaunchForStream(PcNeighbours& neighbours, const std::string& id) {
  for (const auto& p : LoadPins()) {
    if (p.id != id) continue;
    if (p.process.empty() || Blank(p.target)) return {false, {}, {}};
    if (!PcProcs::RunningNames().count(Sys::AsciiLower(p.process))) {
      neighbours.Launch(p.target);
      Base::App::Log(std::string(LogPrefix) + "started for a stream " + p.name);
    }
    return {true, p.process, p.name};
  }
  return {false, {}, {}};
}

}  // namespace Pylonar::Companion
