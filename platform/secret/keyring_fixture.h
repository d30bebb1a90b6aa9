// A real Secret Service for tests: gnome-keyring-daemon on a private session bus started by
// dbus-run-session, its login keyring unlocked with a test password. Start() points this
// process's DBUS_SESSION_BUS_ADDRESS at that bus.
#pragma once

#include <filesystem>
#include <string>

#include "testsupport/helpers.h"

namespace Pylonar::Tests {

class TestKeyring {
 public:
  // Empty when the keyring started; otherwise why not (for GTEST_SKIP).
  std::string Start();
  // Ends the keyring and its bus.
  void Stop();
  // Ends or starts only the keyring daemon; the bus stays (a keyring not started yet).
  void StopDaemon();
  std::string StartDaemon();
  // Locks every collection of the keyring, as a screen lock would.
  bool LockAll();
  // Removes our protection key from the keyring, as on another machine or account.
  bool ClearProtectionKey();

 private:
  bool NameOwned();
  bool DefaultCollectionReady();

  std::filesystem::path dir_;
  std::filesystem::path busPath_;
  std::string lastError_;
  ChildProcess bus_;
  ChildProcess daemon_;
};

}  // namespace Pylonar::Tests
