// GNOME's clipboard through its compositor's remote desktop, against a headless mutter with
// wl-copy and wl-paste as the other programs of the session, and a program of the session that
// poses as the compositor.
#include "platform/wayland/mutter_clipboard.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "platform/wayland/mutter.h"
#include "testsupport/helpers.h"
#include "testsupport/wayland_session.h"

namespace Pylonar::Platform::Wayland {
namespace {

constexpr const char* SessionIface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr int LeftShift = 42;

class MutterClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<Tests::WaylandSession>(640, 480, Tests::WaylandSession::Compositor::Mutter);
    if (!session_->Error().empty()) GTEST_SKIP() << "no mutter test session: " << session_->Error();
    session_->Enter();
    // A headless mutter's seat has no keyboard, and a Wayland program gets the clipboard only
    // with the keyboard's focus: the remote desktop's keyboard gives the seat one.
    std::string error;
    keyboard_ = OpenMutterRemoteDesktop(error);
    ASSERT_NE(keyboard_, nullptr) << error;
    ASSERT_TRUE(keyboard_->KeyCode(LeftShift, true));
    ASSERT_TRUE(keyboard_->KeyCode(LeftShift, false));
  }
  // What another program copies; it serves the clipboard until the test ends.
  void Copy(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"wl-copy", "--foreground"};
    argv.insert(argv.end(), args.begin(), args.end());
    copies_.push_back(session_->Run(argv));
    ASSERT_TRUE(copies_.back()->Started());
  }
  // What a Wayland program pastes.
  std::string Paste() {
    auto paste = session_->Run({"wl-paste"});
    return paste->WaitLine([](const std::string&) { return true; });
  }
  std::unique_ptr<Tests::WaylandSession> session_;
  std::unique_ptr<VirtualInput> keyboard_;
  std::vector<std::unique_ptr<Tests::SessionProgram>> copies_;
};

TEST_F(MutterClipboardTest, TextGoesBothWaysWithOtherPrograms) {
  // What was copied before the clipboard was opened is read.
  Copy({"--", "copied before"});
  std::string error;
  auto clip = MutterClipboard::Open(error);
  ASSERT_NE(clip, nullptr) << error;
  EXPECT_TRUE(Tests::WaitUntil([&] { return clip->ReadText() == std::string("copied before"); }));

  const std::string ours = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xED\x95\x9C\xEA\xB8\x80 \xE6\x97\xA5\xE6\x9C\xAC";
  ASSERT_TRUE(clip->WriteText(ours));
  EXPECT_EQ(clip->ReadText(), ours);
  EXPECT_EQ(Paste(), ours);

  // Another program takes the clipboard: its text is read, and the next text of ours wins.
  const std::string theirs = "from elsewhere \xE6\x97\xA5\xE6\x9C\xAC";
  Copy({"--", theirs});
  EXPECT_TRUE(Tests::WaitUntil([&] { return clip->ReadText() == theirs; })) << clip->ReadText().value_or("(none)");
  ASSERT_TRUE(clip->WriteText("ours again"));
  EXPECT_EQ(Paste(), "ours again");

  // A picture is no text.
  Copy({"--type", "image/png", "--", "not a picture"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return !clip->ReadText().has_value(); }));

  // What this program put last stays on the clipboard after its session ends.
  ASSERT_TRUE(clip->WriteText("kept"));
  clip.reset();
  EXPECT_EQ(Paste(), "kept");
}

// The owner's news and the requests to serve come from the compositor alone: another program
// that sends the session's signals with its path, as the compositor broadcasts them, is not
// heard.
TEST_F(MutterClipboardTest, AnotherProgramCannotPoseAsTheCompositor) {
  std::string error;
  auto clip = MutterClipboard::Open(error);
  ASSERT_NE(clip, nullptr) << error;
  sd_bus* forger = nullptr;
  ASSERT_GE(sd_bus_open_user(&forger), 0);
  std::string path;
  sd_bus_slot* slot = nullptr;
  ASSERT_GE(sd_bus_match_signal(
                forger, &slot, nullptr, nullptr, SessionIface, "SelectionOwnerChanged",
                [](sd_bus_message* m, void* user, sd_bus_error*) {
                  *static_cast<std::string*>(user) = sd_bus_message_get_path(m);
                  return 0;
                },
                &path),
            0);
  ASSERT_TRUE(clip->WriteText("ours"));
  ASSERT_TRUE(Tests::WaitUntil([&] {
    while (sd_bus_process(forger, nullptr) > 0) {
    }
    return !path.empty();
  }));
  // Another owner with a picture, and a transfer asked of this program.
  sd_bus_message* sig = nullptr;
  ASSERT_GE(sd_bus_message_new_signal(forger, &sig, path.c_str(), SessionIface, "SelectionOwnerChanged"), 0);
  ASSERT_GE(sd_bus_message_append(sig, "a{sv}", 2, "mime-types", "(as)", 1, "image/png", "session-is-owner", "b", 0), 0);
  ASSERT_GE(sd_bus_send(forger, sig, nullptr), 0);
  sd_bus_message_unref(sig);
  // The bus has routed the signal once it answers the forger's next call.
  ASSERT_GE(sd_bus_call_method(forger, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                               nullptr, nullptr, ""),
            0);
  EXPECT_EQ(clip->ReadText(), std::string("ours"));
  EXPECT_EQ(Paste(), "ours");
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(forger);
}

TEST(MutterClipboardAbsent, NoCompositorIsNoClipboard) {
  Tests::WaylandSession session(320, 240, Tests::WaylandSession::Compositor::Weston);
  if (!session.Error().empty()) GTEST_SKIP() << "no weston test session: " << session.Error();
  session.Enter();
  std::string error;
  EXPECT_EQ(MutterClipboard::Open(error), nullptr);
  EXPECT_NE(error.find("org.gnome.Mutter.RemoteDesktop"), std::string::npos) << error;
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
