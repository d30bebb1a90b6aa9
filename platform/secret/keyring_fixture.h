// A real Secret Service for tests: gnome-keyring-daemon on a private session bus started by
// dbus-run-session, its login keyring unlocked with a test password.
#pragma once

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

class TestKeyring {
 public:
  // Empty when the keyring started; otherwise why not (for GTEST_SKIP).
  std::string Start() {
    if (!FindTool("dbus-run-session")) return "dbus-run-session is not installed";
    if (!FindTool("gnome-keyring-daemon")) return "gnome-keyring-daemon is not installed";
    dir_ = MakeTempDir("keyring-bus");
    busPath_ = dir_ / "bus";
    WriteFile(dir_ / "session.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" + busPath_.string() + "</listen>"
              "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = ChildProcess({"dbus-run-session", "--config-file", (dir_ / "session.conf").string(), "--", "sh", "-c",
                            "printf '%s' 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets"});
    std::string address = "unix:path=" + busPath_.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    bool up = WaitUntil([&] { return NameOwned(); }, 15000);
    if (!up) return "the keyring did not come up on its bus: " + daemon_.Log();
    // The login collection appears once the unlock password has been read.
    bool ready = WaitUntil([&] { return DefaultCollectionReady(); }, 15000);
    if (!ready) return "the keyring has no unlocked default collection: " + daemon_.Log();
    return {};
  }

  // Ends the keyring (the bus goes with it).
  void Stop() { daemon_.Stop(); }

  // Locks every collection of the keyring, as a screen lock would.
  bool LockAll() {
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

  // Removes our protection key from the keyring, as on another machine or account.
  bool ClearProtectionKey() {
    static const SecretSchema schema = {
        "org.pylonar.UserProtection", SECRET_SCHEMA_NONE, {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    GError* err = nullptr;
    gboolean ok = secret_password_clear_sync(&schema, nullptr, &err, "purpose", "user-protection-key", nullptr);
    if (err) g_error_free(err);
    return ok;
  }

 private:
  bool NameOwned() {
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

  bool DefaultCollectionReady() {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &err);
    if (!service) {
      if (err) g_error_free(err);
      return false;
    }
    SecretCollection* c = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    bool ok = c && !secret_collection_get_locked(c);
    if (c) g_object_unref(c);
    if (err) g_error_free(err);
    g_object_unref(service);
    return ok;
  }

  std::filesystem::path dir_;
  std::filesystem::path busPath_;
  ChildProcess daemon_;
};

}  // namespace Pylonar::Tests
