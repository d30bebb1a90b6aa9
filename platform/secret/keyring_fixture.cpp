// The test keyring.
#include "platform/secret/keyring_fixture.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testsupport/test_env.h"

namespace Pylonar::Tests {
namespace {

// Test programs that link this never reach the desktop's own keyring: until a test starts a
// keyring of its own, the session bus address points at a socket that does not exist.
class NoDesktopSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string address = "unix:path=" + (TestRoot() / "no-session-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
};
[[maybe_unused]] ::testing::Environment* const noDesktopSessionBus =
    ::testing::AddGlobalTestEnvironment(new NoDesktopSessionBus);

}  // namespace

std::string TestKeyring::Start() {
  if (!FindTool("dbus-run-session")) return "dbus-run-session is not installed";
  if (!FindTool("gnome-keyring-daemon")) return "gnome-keyring-daemon is not installed";
  dir_ = MakeTempDir("keyring-bus");
  busPath_ = dir_ / "bus";
  // A session bus of our own, without service activation: only what the test starts runs.
  WriteFile(dir_ / "session.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" + busPath_.string() + "</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  bus_ = ChildProcess({"dbus-run-session", "--config-file", (dir_ / "session.conf").string(), "--", "sleep", "600"});
  std::string address = "unix:path=" + busPath_.string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  if (!WaitUntil([&] { return std::filesystem::exists(busPath_); }, 10000)) return "the session bus did not start: " + bus_.Log();
  return StartDaemon();
}

std::string TestKeyring::StartDaemon() {
  std::string address = "unix:path=" + busPath_.string();
  daemon_ = ChildProcess({"sh", "-c", "printf '%s' 'test-password' | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
                         {{"DBUS_SESSION_BUS_ADDRESS", address}});
  // A keyring started earlier in this process may still be cached.
  secret_service_disconnect();
  bool up = WaitUntil([&] { return NameOwned(); }, 15000);
  if (!up) return "the keyring did not come up on its bus: " + daemon_.Log();
  // The login collection appears once the unlock password has been read.
  bool ready = WaitUntil([&] { return DefaultCollectionReady(); }, 15000);
  if (!ready) return "the keyring has no unlocked default collection (" + lastError_ + "): " + daemon_.Log();
  return {};
}

void TestKeyring::StopDaemon() {
  daemon_.Stop();
  // The shell that started the daemon ends first; the daemon leaves the bus a moment later
  // (on a busy machine long enough for the next ask to reach it). Gone means off the bus, and
  // libsecret's cached connection to it is dropped.
  WaitUntil([&] { return !NameOwned(); }, 15000);
  secret_service_disconnect();
}

void TestKeyring::Stop() {
  daemon_.Stop();
  bus_.Stop();
}

bool TestKeyring::LockAll() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &err);
  if (!service) {
    if (err) g_error_free(err);
    return false;
  }
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  gint n = secret_service_lock_sync(service, collections, nullptr, &locked, &err);
  g_list_free_full(collections, g_object_unref);
  g_list_free_full(locked, g_object_unref);
  g_object_unref(service);
  if (err) g_error_free(err);
  return n > 0;
}

bool TestKeyring::ClearProtectionKey() {
  static const SecretSchema schema = {
      "org.pylonar.UserProtection", SECRET_SCHEMA_NONE, {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  GError* err = nullptr;
  gboolean ok = secret_password_clear_sync(&schema, nullptr, &err, "purpose", "user-protection-key", nullptr);
  if (err) g_error_free(err);
  return ok;
}

bool TestKeyring::NameOwned() {
  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      ("unix:path=" + busPath_.string()).c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  bool owned = false;
  if (reply) {
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  }
  if (err) g_error_free(err);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

bool TestKeyring::DefaultCollectionReady() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &err);
  if (!service) {
    lastError_ = err ? err->message : "no service";
    if (err) g_error_free(err);
    secret_service_disconnect();
    return false;
  }
  SecretCollection* c = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  bool ok = c && !secret_collection_get_locked(c);
  lastError_ = !c ? (err ? err->message : "no default collection") : ok ? "" : "the default collection is locked";
  if (c) g_object_unref(c);
  if (err) g_error_free(err);
  g_object_unref(service);
  if (!ok) secret_service_disconnect();
  return ok;
}


}  // namespace Pylonar::Tests
