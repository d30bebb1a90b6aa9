#include "main/serve/displays/sound_safety.h"

#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/serve/displays/display_state_files.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/stream/screen_stream_native.h"
#include "platform/clock.h"

namespace Pylonar::Companion::Displays {

namespace {

constexpr const char* Device = "device";
constexpr const char* Active = "active";
constexpr const char* SavedAt = "savedAt";

SoundSafety::Output WithLibrary(SoundSafety::Output output) {
  if (!output.current) output.current = [](std::string* id) { return ScreenStreamNative::qva_default_out(id); };
  if (!output.restore)
    output.restore = [](const std::string& id) { return ScreenStreamNative::qva_restore_default_out(id); };
  return output;
}

void Log(const std::string& line) { Base::App::Log("sound output: " + line); }

bool ActiveRecord(const std::optional<nlohmann::ordered_json>& doc) {
  if (!doc) return false;
  auto it = doc->find(Active);
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

const char* CodeText(int32_t code) {
  switch (code) {
    case SoundSafety::MadeDefault: return "made the default again";
    case SoundSafety::AlreadyDefault: return "already the default";
    case SoundSafety::UserChoice: return "the user chose another device; left as it is";
    default: return "the change failed";
  }
}

}  // namespace

std::filesystem::path SoundSafety::StateFile() { return HostStateFolder() / FileName; }

SoundSafety::SoundSafety(PcDisplays& displays, Output output)
    : displays_(displays), output_(WithLibrary(std::move(output))) {}

bool SoundSafety::Running() const { return running_.load() != 0; }

void SoundSafety::Save(const std::string& reason) {
  try {
    std::lock_guard lock(mu_);
    if (ActiveRecord(ReadState(StateFile()))) return;  // the first saved device stays
    std::string id;
    if (!output_.current(&id)) return;
    while (!id.empty() && id.back() == '\0') id.pop_back();
    nlohmann::ordered_json doc = {{Device, id}, {Active, true}, {SavedAt, TimeText(Sys::UnixMs())}};
    if (WriteState(StateFile(), doc)) Log("saved " + id + " (" + reason + ")");
  } catch (const std::exception& e) {
    Log(std::string("saving failed: ") + e.what());
  }
}

void SoundSafety::CheckLater(const std::string& reason) {
  if (!ActiveRecord(ReadState(StateFile()))) return;
  if (displays_.Env().remoteSession()) return;
  if (running_.exchange(1) == 1) return;
  std::thread([this, keep = displays_.shared_from_this(), reason] { Loop(reason); }).detach();
}

void SoundSafety::Loop(const std::string& reason) {
  for (int attempt = 1;; ++attempt) {
    if (displays_.InUse() || Restore(reason) != Absent) break;
    Sys::GetClock().SleepMs(RetryMs);
    if (attempt == Attempts) {
      Log("the saved output did not come back; tried " + std::to_string(Attempts) + " times");
      break;
    }
  }
  running_.store(0);
}

int32_t SoundSafety::Restore(const std::string& reason) {
  try {
    std::lock_guard lock(mu_);
    auto doc = ReadState(StateFile());
    if (!ActiveRecord(doc)) return AlreadyDefault;
    std::string id;
    if (auto it = doc->find(Device); it != doc->end() && it->is_string()) id = it->get<std::string>();
    std::optional<int64_t> saved;
    if (auto it = doc->find(SavedAt); it != doc->end() && it->is_string()) saved = ParseTimeText(it->get<std::string>());
    auto clear = [&] {
      (*doc)[Active] = false;
      WriteState(StateFile(), *doc);
    };
    if (saved && Sys::UnixMs() - *saved > ExpiryMs) {
      clear();
      Log("the record of " + id + " expired (" + reason + ")");
      return AlreadyDefault;
    }
    const int32_t code = output_.restore(id);
    if (code != Absent) {
      clear();
      Log(id + ": " + CodeText(code) + " (" + reason + ")");
    }
    return code;
  } catch (const std::exception& e) {
    Log(std::string("restore failed: ") + e.what());
    return AlreadyDefault;
  }
}

}  // namespace Pylonar::Companion::Displays
