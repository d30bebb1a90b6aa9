// The person's leave for GNOME's own services, kept in a file of the configuration folder that
// the program and the stream library both read; and the screen cast against a service of the
// test's own on a private bus, where another program forges the stream's signals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/wayland/fake_portal.h"
#include "platform/wayland/mutter.h"
#include "testsupport/test_env.h"

namespace Pylonar::Platform::Wayland {
namespace {

TEST(CompositorUnattended, KeptInAPrivateFileAndOnlyAnExactYesAllows) {
  const std::filesystem::path dir = Tests::MakeTempDir("unattended");
  Tests::ScopedEnv config("XDG_CONFIG_HOME", dir.c_str());
  const std::filesystem::path file = dir / "pylonar" / "compositor-unattended";
  EXPECT_FALSE(UnattendedAccess());
  ASSERT_TRUE(SaveUnattendedAccess(true));
  EXPECT_TRUE(UnattendedAccess());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another program's or a hand's edit allows nothing but the saved answer.
  for (const char* text : {"0\n", "11\n", "1 \n", "yes\n", ""}) {
    std::ofstream(file) << text;
    EXPECT_FALSE(UnattendedAccess()) << text;
  }
  std::ofstream(file) << "1\n";
  EXPECT_TRUE(UnattendedAccess());
  ASSERT_TRUE(SaveUnattendedAccess(false));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(UnattendedAccess());
}

// GNOME's screen-cast service as far as a cast of one monitor needs it. At Start another
// program first sends the caller a stream node and a Closed of its own.
class FakeMutter {
 public:
  explicit FakeMutter(const std::string& address) {
    bus_ = Connect(address);
    forger_ = Connect(address);
    ok_ = bus_ && forger_ && sd_bus_request_name(bus_, "org.gnome.Mutter.ScreenCast", 0) >= 0 &&
          sd_bus_add_fallback(bus_, nullptr, "/org/gnome/Mutter", &FakeMutter::Handle, this) >= 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 50000);
      }
    });
  }
  ~FakeMutter() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    sd_bus_flush_close_unref(forger_);
  }
  bool Ok() const { return ok_; }

 private:
  static sd_bus* Connect(const std::string& address) {
    sd_bus* b = nullptr;
    sd_bus_new(&b);
    sd_bus_set_address(b, address.c_str());
    sd_bus_set_bus_client(b, 1);
    if (sd_bus_start(b) < 0) {
      sd_bus_unref(b);
      return nullptr;
    }
    return b;
  }
  static int Handle(sd_bus_message* m, void* user, sd_bus_error*) { return static_cast<FakeMutter*>(user)->Call(m); }

  static void Signal(sd_bus* bus, const char* path, const char* iface, const char* member, const char* to,
                     const uint32_t* node) {
    sd_bus_message* sig = nullptr;
    sd_bus_message_new_signal(bus, &sig, path, iface, member);
    if (to) sd_bus_message_set_destination(sig, to);
    if (node) sd_bus_message_append(sig, "u", *node);
    sd_bus_send(bus, sig, nullptr);
    sd_bus_message_unref(sig);
    sd_bus_flush(bus);
  }

  int Call(sd_bus_message* m) {
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0) return 0;
    const std::string member = sd_bus_message_get_member(m);
    if (member == "Get") {
      const char *iface = nullptr, *name = nullptr;
      sd_bus_message_read(m, "ss", &iface, &name);
      if (std::string(iface) == "org.gnome.Mutter.ScreenCast" && std::string(name) == "Version")
        return sd_bus_reply_method_return(m, "v", "i", 4);
      if (std::string(name) == "Parameters")
        return sd_bus_reply_method_return(m, "v", "a{sv}", 2, "position", "(ii)", 0, 0, "size", "(ii)", 800, 600);
      return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownProperty", "%s", name);
    }
    if (member == "CreateSession") return sd_bus_reply_method_return(m, "o", Session);
    if (member == "RecordMonitor") return sd_bus_reply_method_return(m, "o", Stream);
    if (member == "Start") {
      sd_bus_reply_method_return(m, "");
      const char* caller = sd_bus_message_get_sender(m);
      const uint32_t forged = 666, real = 42;
      Signal(forger_, Stream, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", caller, &forged);
      Signal(forger_, Session, "org.gnome.Mutter.ScreenCast.Session", "Closed", caller, nullptr);
      // The bus has routed the forger's signals once it answers the forger's next call.
      sd_bus_call_method(forger_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                         nullptr, nullptr, "");
      Signal(bus_, Stream, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", nullptr, &real);
      return 1;
    }
    return sd_bus_reply_method_return(m, "");  // Stop
  }

  static constexpr const char* Session = "/org/gnome/Mutter/ScreenCast/Session/u1";
  static constexpr const char* Stream = "/org/gnome/Mutter/ScreenCast/Stream/u1";
  sd_bus* bus_ = nullptr;
  sd_bus* forger_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using MutterCastTest = Tests::PortalBusTest;

TEST_F(MutterCastTest, TheStreamAndItsEndComeOnlyFromTheService) {
  FakeMutter mutter(address_);
  ASSERT_TRUE(mutter.Ok());
  const MutterOffer offer = QueryMutterOffer();
  EXPECT_TRUE(offer.screenCast);
  EXPECT_FALSE(offer.remoteDesktop);
  std::string error;
  auto cast = OpenMutterCast({}, error);
  ASSERT_NE(cast, nullptr) << error;
  ASSERT_EQ(cast->Streams().size(), 1u);
  const CastStream& s = cast->Streams().front();
  EXPECT_EQ(s.node, 42u);
  EXPECT_EQ(std::vector<int32_t>({s.x, s.y, s.width, s.height}), std::vector<int32_t>({0, 0, 800, 600}));
  // No remote desktop on this bus: no input through it.
  EXPECT_EQ(OpenMutterRemoteDesktop(error), nullptr);
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
