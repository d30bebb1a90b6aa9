// A stand-in for the desktop's network manager (header only; link libsystemd): a private bus
// that plays the system bus (DBUS_SYSTEM_BUS_ADDRESS points at it while this object lives) and
// python-dbusmock's network manager on it, with the manager's `Metered` property, which the
// test sets, and which the test can stop and start again.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

class NetworkManagerMock {
 public:
  static constexpr const char* Name = "org.freedesktop.NetworkManager";
  static constexpr const char* Path = "/org/freedesktop/NetworkManager";

  NetworkManagerMock() = default;
  NetworkManagerMock(const NetworkManagerMock&) = delete;
  NetworkManagerMock& operator=(const NetworkManagerMock&) = delete;
  ~NetworkManagerMock() {
    manager_.Stop();
    bus_.Stop();
    if (saved_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // The bus alone, with no manager on it. Empty when it is up, else why not (the test skips).
  std::string StartBus() {
    if (!FindTool("dbus-daemon")) return "needs dbus-daemon";
    if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) return "needs python3-dbusmock";
    dir_ = MakeTempDir("system-bus");
    const std::string address = "unix:path=" + (dir_ / "bus").string();
    if (const char* was = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = was;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    bus_ = ChildProcess({*FindTool("dbus-daemon"), "--session", "--nofork", "--nopidfile", "--address=" + address});
    // The socket appears at bind, a moment before the daemon listens: up once a connection
    // goes through.
    if (!WaitUntil([] { return Connection().bus != nullptr; }, 10000)) return "the private bus did not start: " + bus_.Log();
    return {};
  }

  // The manager, with `Metered` at `metered`. Empty when it answers, else why not.
  std::string StartManager(uint32_t metered) {
    manager_ = ChildProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "networkmanager"});
    Connection c;
    if (!WaitUntil([&] { return c.Call(Path, "org.freedesktop.DBus.Mock", "AddProperty", metered); }, 15000))
      return "the network manager stand-in did not start: " + manager_.Log();
    return {};
  }

  // The manager leaves the bus.
  void StopManager() { manager_.Stop(); }

  // Sets `Metered`; the manager announces the change.
  bool SetMetered(uint32_t value) { return Connection().Call(Path, "org.freedesktop.DBus.Properties", "Set", value); }

 private:
  struct Connection {
    Connection() {
      if (::sd_bus_open_system(&bus) < 0) bus = nullptr;
    }
    ~Connection() {
      if (bus != nullptr) ::sd_bus_flush_close_unref(bus);
    }
    // `Metered` of the manager's interface to `value`: the mock's AddProperty and the standard
    // Set take the same arguments (interface, name, value).
    bool Call(const char* path, const char* iface, const char* method, uint32_t value) {
      if (bus == nullptr) return false;
      sd_bus_error error{};  // SD_BUS_ERROR_NULL, without a compound literal
      int r = ::sd_bus_call_method(bus, Name, path, iface, method, &error, nullptr, "ssv", Name, "Metered", "u", value);
      ::sd_bus_error_free(&error);
      return r >= 0;
    }
    sd_bus* bus = nullptr;
  };

  std::filesystem::path dir_;
  std::optional<std::string> saved_;
  ChildProcess bus_, manager_;
};

}  // namespace Pylonar::Tests
