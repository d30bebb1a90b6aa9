/*
 * Keeps save trouble away from the games: a std::exception from reading, parsing or writing ends
 * in the log, and Load then gives nothing, on which SavedLog starts an empty log. Listeners guards
 * its callbacks with its own lock but runs them outside it.
 */
#include "main/play/bugs/game_file.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/storage.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Play::GameFile {

using Base::App;
using Base::Storage;

std::optional<nlohmann::json> Load(const std::filesystem::path& path, const std::string& game) {
  std::error_code ec;
  // The error_code overload does not throw; a check that fails answers false, so the save then
  // counts as missing.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::string problem;
  try {
    auto text = Sys::ReadWholeFile(path);
    if (!text) throw std::runtime_error("the file cannot be read");
    nlohmann::json root = ::Pylonar::Base::JsonFields::ReadOrThrow<nlohmann::json>(*text);
    if (root.is_object()) return root;
    // A document that is no object is no game either: it is kept like any other that fails,
    // before the next save replaces it.
    problem = "the save is no JSON object";
  } catch (const std::exception& e) {
    problem = e.what();
  }
  App::Log(game + ": the save did not load: " + problem);
  try {
    Storage::KeepDamagedCopy(path);
  } catch (const std::exception& e) {
    App::Log(game + ": the damaged save was not kept: " + e.what());
  }
  return std::nullopt;
}

void Write(const std::filesystem::path& path, const std::string& text, const std::string& game) {
  try {
    Storage::WriteFileAtomic(path, text);
  } catch (const std::exception& e) {
    App::Log(game + ": the save was not written: " + e.what());
  }
}

std::optional<int> IdOfName(const std::string& name) {
  std::string_view digits = Sys::TrimAscii(name);
  if (digits.empty()) return std::nullopt;
  // from_chars takes a minus but no plus, so "+7" needs this to give 7. A lone "+" leaves nothing,
  // hence the second test for empty below.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text must be used up: "12a" gives none, and so does 2147483648, which overflows int.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

int Listeners::Subscribe(std::function<void()> changed) {
  std::lock_guard g(lock_);
  // Ids count up from 1, so the map's order, in which Raise calls, is the order of subscribing.
  listeners_[++next_] = std::move(changed);
  return next_;
}

void Listeners::Unsubscribe(int id) {
  std::lock_guard g(lock_);
  listeners_.erase(id);
}

void Listeners::Raise() {
  std::vector<std::function<void()>> calls;
  {
    // Copied so that a listener can subscribe or unsubscribe while it runs without locking lock_
    // twice. One removed after the copy is still called this round.
    std::lock_guard g(lock_);
    for (const auto& [id, fn] : listeners_) calls.push_back(fn);
  }
  for (const auto& fn : calls) {
    try {
      fn();
    } catch (const std::exception& e) {
      App::Log(game_ + ": a listener failed: " + e.what());
    }
  }
}

}  // namespace Pylonar::Play::GameFile
