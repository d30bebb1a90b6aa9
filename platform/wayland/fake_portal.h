// A desktop portal of the test's own on a private session bus, for the code that talks to the
// portal's remote desktop and screen cast: it answers as the test tells it and keeps a line for
// each call it got.
#pragma once

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

// A variable of this process's environment set until the end of the scope (a session type, a
// display that is not there).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";

class FakePortal {
 public:
  struct Script {
    uint32_t version = 2, offered = 7, granted = 3;
    std::map<std::string, uint32_t> codes;  // a method's answer code (0 when not given)
    // Before Start's answer another program sends us an answer of its own.
    bool forge = false;
  };

  FakePortal(const std::string& address, Script script) : script_(std::move(script)) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    // The portal before this one in a test may have closed its connection a moment ago, and
    // the bus gives its name free only once it has read that close: ask until the name is ours.
    ok_ = sd_bus_start(bus_) >= 0 &&
          WaitUntil([&] { return sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) >= 0; }) &&
          sd_bus_add_object(bus_, nullptr, PortalPath, &FakePortal::Handle, this) >= 0 &&
          sd_bus_add_fallback(bus_, nullptr, "/org/freedesktop/portal/desktop/session", &FakePortal::Handle, this) >= 0;
    if (script_.forge) {
      sd_bus_new(&forger_);
      sd_bus_set_address(forger_, address.c_str());
      sd_bus_set_bus_client(forger_, 1);
      ok_ = ok_ && sd_bus_start(forger_) >= 0;
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 50000);
      }
    });
  }
  ~FakePortal() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    if (forger_) sd_bus_flush_close_unref(forger_);
  }
  bool Ok() const { return ok_; }
  std::vector<std::string> Calls() {
    std::lock_guard hold(mu_);
    return calls_;
  }

 private:
  static int Handle(sd_bus_message* m, void* user, sd_bus_error*) {
    return static_cast<FakePortal*>(user)->Call(m);
  }

  void Record(std::string line) {
    std::lock_guard hold(mu_);
    calls_.push_back(std::move(line));
  }

  // The rest of the message's basic arguments, and the keys of its options as key=value.
  static std::string Arguments(sd_bus_message* m, std::string* handle) {
    std::string out;
    char type = 0;
    const char* contents = nullptr;
    while (sd_bus_message_peek_type(m, &type, &contents) > 0) {
      if (type == 'a') {
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
          const char* key = nullptr;
          sd_bus_message_read(m, "s", &key);
          sd_bus_message_peek_type(m, &type, &contents);
          std::string value;
          if (strcmp(contents, "u") == 0) {
            uint32_t v = 0;
            sd_bus_message_read(m, "v", "u", &v);
            value = std::to_string(v);
          } else if (strcmp(contents, "b") == 0) {
            int v = 0;
            sd_bus_message_read(m, "v", "b", &v);
            value = std::to_string(v);
          } else if (strcmp(contents, "s") == 0) {
            const char* v = nullptr;
            sd_bus_message_read(m, "v", "s", &v);
            value = v;
          } else {
            sd_bus_message_skip(m, "v");
          }
          if (strcmp(key, "handle_token") == 0) *handle = value;
          else if (strcmp(key, "session_handle_token") != 0) out += std::string(" ") + key + "=" + value;
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
      } else if (type == 'o' || type == 's') {
        const char* v = nullptr;
        sd_bus_message_read_basic(m, type, &v);
      } else if (type == 'u') {
        uint32_t v = 0;
        sd_bus_message_read_basic(m, type, &v);
        out += " " + std::to_string(v);
      } else if (type == 'i') {
        int32_t v = 0;
        sd_bus_message_read_basic(m, type, &v);
        out += " " + std::to_string(v);
      } else if (type == 'd') {
        double v = 0;
        sd_bus_message_read_basic(m, type, &v);
        out += " " + std::to_string(static_cast<int>(v));
      } else {
        sd_bus_message_skip(m, nullptr);
      }
    }
    return out;
  }

  int Call(sd_bus_message* m) {
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0) return 0;
    const std::string iface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    if (iface == "org.freedesktop.DBus.Properties" && member == "Get") {
      const char* of = nullptr;
      const char* name = nullptr;
      sd_bus_message_read(m, "ss", &of, &name);
      const std::string key = std::string(of) + "." + name;
      const std::map<std::string, uint32_t> props = {
          {"org.freedesktop.portal.RemoteDesktop.AvailableDeviceTypes", script_.offered},
          {"org.freedesktop.portal.RemoteDesktop.version", script_.version},
          {"org.freedesktop.portal.ScreenCast.AvailableSourceTypes", 3},
          {"org.freedesktop.portal.ScreenCast.AvailableCursorModes", 7},
          {"org.freedesktop.portal.ScreenCast.version", 4}};
      const auto it = props.find(key);
      if (it == props.end())
        return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownProperty", "%s", key.c_str());
      return sd_bus_reply_method_return(m, "v", "u", it->second);
    }
    if (member == "Close") {
      Record("Close");
      return sd_bus_reply_method_return(m, "");
    }
    std::string handle;
    const std::string args = Arguments(m, &handle);
    Record(member + args);
    if (member.rfind("Notify", 0) == 0) return sd_bus_reply_method_return(m, "");

    std::string sender = sd_bus_message_get_sender(m) + 1;
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string request = std::string(PortalPath) + "/request/" + sender + "/" + handle;
    sd_bus_reply_method_return(m, "o", request.c_str());
    const auto code = script_.codes.find(member);
    if (member == "Start" && forger_) {
      // Sent to us alone, so past the bus's match on the portal's name; ordered before the
      // portal's own answer (the bus has routed it once it answers the forger's next call).
      Answer(forger_, request, 0, member, sd_bus_message_get_sender(m), 666);
      sd_bus_call_method(forger_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                         nullptr, nullptr, "");
    }
    Answer(bus_, request, code == script_.codes.end() ? 0 : code->second, member, nullptr, 51);
    return 1;
  }

  void Answer(sd_bus* bus, const std::string& request, uint32_t code, const std::string& member, const char* to,
              uint32_t firstNode) {
    sd_bus_message* sig = nullptr;
    sd_bus_message_new_signal(bus, &sig, request.c_str(), "org.freedesktop.portal.Request", "Response");
    if (to) sd_bus_message_set_destination(sig, to);
    sd_bus_message_append(sig, "u", code);
    sd_bus_message_open_container(sig, 'a', "{sv}");
    if (member == "CreateSession")
      sd_bus_message_append(sig, "{sv}", "session_handle", "o", "/org/freedesktop/portal/desktop/session/1_1/s");
    if (member == "Start") {
      sd_bus_message_append(sig, "{sv}", "devices", "u", script_.granted);
      sd_bus_message_append(sig, "{sv}", "restore_token", "s", "next");
      sd_bus_message_open_container(sig, 'e', "sv");
      sd_bus_message_append(sig, "s", "streams");
      sd_bus_message_open_container(sig, 'v', "a(ua{sv})");
      sd_bus_message_append(sig, "a(ua{sv})", 2, firstNode, 2, "position", "(ii)", 0, 0, "size", "(ii)", 1280, 720,
                            firstNode + 1, 2, "position", "(ii)", 1280, 0, "size", "(ii)", 800, 600);
      sd_bus_message_close_container(sig);
      sd_bus_message_close_container(sig);
    }
    sd_bus_message_close_container(sig);
    sd_bus_send(bus, sig, nullptr);
    sd_bus_message_unref(sig);
    sd_bus_flush(bus);
  }

  Script script_;
  sd_bus* bus_ = nullptr;
  sd_bus* forger_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// A private session bus (DBUS_SESSION_BUS_ADDRESS while the test runs) for a fake portal.
class PortalBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("dbus-daemon");
    dir_ = MakeTempDir("portal-bus");
    address_ = "unix:path=" + (dir_ / "bus").string();
    saved_ = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    bus_ = ChildProcess({*FindTool("dbus-daemon"), "--session", "--nofork", "--address=" + address_});
    // The socket's file is there from its bind, before the daemon listens: wait for the bus to
    // greet a client.
    ASSERT_TRUE(WaitUntil([&] { return BusAnswers(); })) << "no private bus: " << bus_.Log();
  }
  bool BusAnswers() const {
    sd_bus* b = nullptr;
    if (sd_bus_new(&b) < 0) return false;
    const char* unique = nullptr;
    const bool up = sd_bus_set_address(b, address_.c_str()) >= 0 && sd_bus_set_bus_client(b, 1) >= 0 &&
                    sd_bus_start(b) >= 0 && sd_bus_get_unique_name(b, &unique) >= 0;
    sd_bus_flush_close_unref(b);
    return up;
  }
  void TearDown() override {
    if (saved_.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
  }
  std::unique_ptr<FakePortal> Portal(FakePortal::Script script) {
    auto p = std::make_unique<FakePortal>(address_, std::move(script));
    EXPECT_TRUE(p->Ok());
    return p;
  }

  std::filesystem::path dir_;
  std::string address_, saved_;
  ChildProcess bus_;
};

}  // namespace Pylonar::Tests
