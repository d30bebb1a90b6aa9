/*
 * Keeps the game-features switch in the settings and follows the laptop lid on a separate thread.
 * Check decides the switch from Detect when nothing is stored, and Set changes it later and
 * announces that in the background. LidLoop listens for logind's property changes and rereads
 * LidClosed on start and after each matching signal. The result goes through LidState::Report into
 * LidValue, which is atomic so that readers need no lock.
 */
#include "main/serve/game_features/game_features.h"

#include <systemd/sd-bus.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_pause.h"
#include "main/serve/game_features/game_state_files.h"
#include "main/serve/input/local_input.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "platform/clock.h"

namespace Pylonar::Companion {
namespace {

// Signs of earlier game streaming in the settings.
constexpr const char* StreamGameKey = "StreamGame";
constexpr const char* StreamGameNameKey = "StreamGameName";
constexpr const char* StreamGamesListKey = "StreamGames";
constexpr const char* OverlayKeysKey = "GameOverlayKeys";
constexpr const char* OverlayKeysDefault = "Ctrl+Alt+G";
constexpr const char* ReplayFolder = "game-replays";

std::atomic<int32_t> LidValue{-1};
std::atomic<bool> LidStop{false};
std::thread LidThread;
// Guards starting and joining the thread, not the lid value.
std::mutex LidLock;

constexpr const char* LoginName = "org.freedesktop.login1";
constexpr const char* LoginPath = "/org/freedesktop/login1";
constexpr const char* LoginManager = "org.freedesktop.login1.Manager";

void ReadLid(sd_bus* bus) {
  // sd-bus writes a boolean property as an int, so a bool here would be too small. If the read
  // fails, the last reported value stands.
  int closed = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_get_property_trivial(bus, LoginName, LoginPath, LoginManager, "LidClosed", &error, 'b', &closed) >= 0)
    LidState::Report(!closed);
  sd_bus_error_free(&error);
}

// Takes only the interface name from the signal and asks for the lid again, so it need not parse
// which properties changed.
int OnProperties(sd_bus_message* message, void* user, sd_bus_error*) {
  const char* iface = nullptr;
  if (sd_bus_message_read(message, "s", &iface) >= 0 && iface && std::string(iface) == LoginManager)
    ReadLid(static_cast<sd_bus*>(user));
  return 0;
}

void LidLoop() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    Base::App::Log("Lid state: no system bus");
    return;
  }
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_match_signal(bus, &slot, LoginName, LoginPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                              OnProperties, bus);
  if (r < 0) Base::App::Log("Lid state: watch failed, error " + std::to_string(-r));
  // Read after the watch is set up, so a lid change in between still arrives as a signal. If the
  // watch failed, this is the only reading.
  ReadLid(bus);
  while (!LidStop && r >= 0) {
    int p = sd_bus_process(bus, nullptr);
    if (p < 0) break;
    // A positive result means work was done and more may be queued, so only 0 waits. The wait is
    // at most 200,000 microseconds, so an idle loop notices LidStop within about 0.2 seconds.
    if (p == 0) sd_bus_wait(bus, 200'000);
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
}

}  // namespace

bool GameFeatures::Enabled() { return Base::Prefs::GetBool(SettingKey, false); }

void GameFeatures::Set(bool value, std::function<void()> announce) {
  // Enabled reads false both for a stored off and for nothing stored, so the stored value is
  // checked too.
  if (Base::Prefs::CurrentValue(SettingKey) && Enabled() == value) return;
  Base::Prefs::SetBool(SettingKey, value);
  Base::App::Log(std::string("Game features ") + (value ? "on" : "off"));
  if (!announce) return;
  // The detached thread can outlive the caller, so announce must keep alive whatever it uses.
  std::thread([announce = std::move(announce)] {
    try {
      announce();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Game features: announcement failed: ") + e.what());
    }
  }).detach();
}

std::optional<std::string> GameFeatures::Detect() {
  std::error_code ec;
  auto replays = Base::Storage::DataFolder() / ReplayFolder;
  if (std::filesystem::is_directory(replays, ec) && !std::filesystem::is_empty(replays, ec)) return "saved replays";
  // The file's presence is enough: a record with active set to false still counts.
  if (HostState::Exists(FpsCap::CapStateFile)) return "frame-rate cap record";
  if (HostState::Exists(GamePause::PauseStateFile)) return "game pause record";
  if (!Base::Prefs::GetString(StreamGameKey, "").empty() || !Base::Prefs::GetString(StreamGameNameKey, "").empty())
    return "stream game chosen";
  // An empty list is the two characters "[]"; a list such as ["steam:1"] has 11.
  if (Base::Prefs::GetString(StreamGamesListKey, "[]").size() > 2) return "stream games listed";
  if (Base::Prefs::GetString(OverlayKeysKey, OverlayKeysDefault) != OverlayKeysDefault) return "overlay keys changed";
  return std::nullopt;
}

void GameFeatures::Check() {
  // Decided once: a value stored by any earlier run (or by the person) stays.
  if (Base::Prefs::Holds(SettingKey)) return;
  auto reason = Detect();
  // A choice that cannot be saved (a full disk, a read of the moment that failed) stays in
  // use for this run, as the settings keep it, and is written by the next save.
  try {
    Base::Prefs::SetBool(SettingKey, reason.has_value());
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Game features: kept for this run, not saved: ") + e.what());
  }
  if (reason) Base::App::Log("Game features on: " + *reason);
}

void LidState::Start() {
  std::lock_guard lock(LidLock);
  // A loop that ended by itself stays joinable, so Start does nothing until Stop has joined it.
  if (LidThread.joinable()) return;
  LidStop = false;
  LidThread = std::thread(LidLoop);
}

void LidState::Stop() {
  std::lock_guard lock(LidLock);
  // Set before the join, which would otherwise wait on a loop still running. The loop never takes
  // LidLock, so joining under it cannot deadlock.
  LidStop = true;
  if (LidThread.joinable()) LidThread.join();
}

void LidState::Report(bool open) {
  int32_t now = open ? 1 : 0;
  // The exchange returns the old value, so repeated reports log nothing; the first one always
  // logs, as it replaces -1.
  if (LidValue.exchange(now) != now) Base::App::Log(open ? "Lid open" : "Lid closed");
}

bool LidState::IsClosed() { return LidValue.load() == 0; }
int32_t LidState::Value() { return LidValue.load(); }

}  // namespace Pylonar::Companion
