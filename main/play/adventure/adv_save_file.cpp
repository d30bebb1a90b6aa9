/*
 * Keeps the adventure's save as one JSON document with the state, the recap and the other slots,
 * and the save's name in a small file of its own. Read also decides what the next Write does with
 * the file on disk: a document whose state was missing is set aside as a damaged copy, and
 * otherwise the old content becomes the backup. Names pass through CleanName on the way in and
 * out, so a file edited by hand obeys the same limits.
 */
#include "main/play/adventure/adv_save_file.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/storage.h"
#include "platform/files.h"

namespace Pylonar::Play {

using nlohmann::json;

AdvSaveFile::AdvSaveFile(const std::filesystem::path& dataFolder)
    : path_(dataFolder / FileName), backup_(dataFolder / (std::string(FileName) + BackupSuffix)), name_(dataFolder / NameFileName) {}

std::optional<AdvSaveFile::Document> AdvSaveFile::Read() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return std::nullopt;
  const auto text = Sys::ReadWholeFile(path_);
  if (!text) throw std::runtime_error("the save file cannot be read");
  const json root = ::Pylonar::Base::JsonFields::ReadOrThrow<json>(*text);
  if (!root.is_object()) throw std::runtime_error("the save file holds no object");
  Document doc;
  const auto st = root.find(StateKey);
  const bool stateOk = st != root.end() && st->is_object();
  // Without a state object the empty text is parsed instead, and recap and slots are still read
  // from the document.
  doc.State = AdvState::FromJson(stateOk ? st->dump() : std::string());
  const auto recap = root.find(RecapKey);
  doc.Recap = recap != root.end() ? AdvRecap::FromJson(*recap) : std::nullopt;
  const auto slots = root.find(SlotsKey);
  doc.Slots = slots != root.end() && slots->is_object() ? *slots : json::object();
  // Remembered for Write, so a file without a usable state doesn't replace the last backup.
  keepAside_ = !stateOk;
  return doc;
}

void AdvSaveFile::Write(const AdvState& state, const std::optional<AdvRecap>& recap, const json& slots) {
  // The state document keeps its member order; the splash and other devices read it too.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root[StateKey] = nlohmann::ordered_json::parse(state.ToJson());
  root[RecapKey] = recap ? recap->ToJson() : nlohmann::ordered_json(nullptr);
  root[SlotsKey] = nlohmann::ordered_json::parse(slots.dump());
  std::error_code ec;
  if (keepAside_) {
    // This has to come before the write at the end, which replaces the file at this path.
    Base::Storage::KeepDamagedCopy(path_);
    keepAside_ = false;
  } else if (std::filesystem::exists(path_, ec)) {
    // The backup is written like the save, whole or not at all.
    if (auto previous = Sys::ReadWholeFile(path_)) Base::Storage::WriteFileAtomic(backup_, *previous);
  }
  Base::Storage::WriteFileAtomic(path_, root.dump());
}

std::string AdvSaveFile::ReadName() const {
  const auto text = Sys::ReadWholeFile(name_);
  return text ? CleanName(*text) : std::string();
}

// Returns the name as stored, so the caller can show what ReadName would give later.
std::string AdvSaveFile::WriteName(const std::string& name) {
  const std::string clean = CleanName(name);
  if (clean.empty()) {
    std::error_code ec;
    std::filesystem::remove(name_, ec);
    // The name stays cleared for this run; say so, since it comes back at the next start.
    if (ec) Base::App::Log("Adventure: the save name file could not be removed: " + ec.message());
  } else {
    Base::Storage::WriteFileAtomic(name_, clean);
  }
  return clean;
}

std::string AdvSaveFile::CleanName(std::string name) {
  std::replace(name.begin(), name.end(), '\r', ' ');
  std::replace(name.begin(), name.end(), '\n', ' ');
  const auto first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  size_t chars = 0, at = 0;
  while (at < name.size() && chars < NameLength) {
    const auto c = static_cast<unsigned char>(name[at]);
    // The first byte of a UTF-8 character tells its length, so the limit counts characters, not
    // bytes: a Korean syllable takes three bytes but counts once.
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  // A character cut off at the end of the text can push the position past the size, hence the min.
  name = name.substr(0, std::min(at, name.size()));
  // The cut can fall right after a space inside the name, so the end is trimmed again.
  const auto last = name.find_last_not_of(" \t");
  return last == std::string::npos ? std::string() : name.substr(0, last + 1);
}

}  // namespace Pylonar::Play
