// The terminal settings in an open SSH view against Debian's sshd on loopback, with the view's
// own terminal page (Qt WebEngine, offscreen): what the page runs with once it is ready, a
// changed setting taken by the open view, and a saved host's own choices laid over the settings.
#include <filesystem>

#include <QApplication>
#include <QImage>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/hosts/term_overrides.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/ssh/ui/term_look.h"
#include "main/ssh/ui/term_page.h"
#include "main/ssh/ui/term_page_test_app.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Ssh {
namespace {

using Base::Prefs;
using Hosts::Host;
using Tests::SshServer;

class SshViewLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pylonar::Tests::TermPageApp();
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    Prefs::SetNumber(TermLook::FontSizeKey, 13);
    Prefs::SetNumber(TermLook::ScrollbackKey, 20000);
    Prefs::SetBool(TermLook::CopyOnSelectKey, true);
    Prefs::SetString(TermLook::BellKey, TermLook::DefaultBell);
  }
  void TearDown() override {
    if (view_) view_->Close();
    view_.reset();
    Prefs::SetNumber(TermLook::FontSizeKey, 14);
    Prefs::SetNumber(TermLook::ScrollbackKey, 20000);
    Prefs::SetBool(TermLook::CopyOnSelectKey, true);
    Prefs::SetString(TermLook::BellKey, TermLook::DefaultBell);
  }

  bool Until(const std::function<bool()>& done, int ms = 20000) {
    return Pylonar::Tests::PumpUntil([&] {
      if (done()) return true;
      clock_->Advance(10);
      return false;
    }, ms);
  }
  Host LabHost() {
    Host h;
    h.Id = "look-host";
    h.Name = "lab";
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = Hosts::HostOs::LINUX;
    h.Address = "127.0.0.1";
    h.Port = server_.Port();
    h.User = server_.User();
    h.PrivateKey = server_.BootKey();
    return h;
  }
  // Opens the view with its own page; the page's ready message connects it.
  SshView& Open(const Host& h) {
    SshView::Neighbours d;
    d.ask = [](const KnownHosts::Question&) { return true; };
    d.terminalKeys = [] {
      return nlohmann::json::array({{{"id", "find"}, {"code", "KeyF"}, {"ctrl", true}, {"shift", true}, {"alt", false}, {"local", true}}});
    };
    view_ = std::make_unique<SshView>(h, [](const Host&, const std::function<bool()>&) { return std::string(); }, d);
    view_->resize(1000, 600);
    view_->show();
    EXPECT_TRUE(Until([&] { return view_->State() == UI::ISessionView::Connected; }, 30000));
    return *view_;
  }
  // What the page's terminal runs with now.
  QVariantMap Look() {
    auto got = std::make_shared<std::optional<QVariantMap>>();
    view_->Terminal().Page()->Query("window.pylonar.look()", [got](const QVariant& v) { *got = v.toMap(); });
    Until([&] { return got->has_value(); }, 5000);
    return got->value_or(QVariantMap());
  }
  bool LookHas(const char* key, double value) {
    return Until([&] { return Look().value(key).toDouble() == value; }, 10000);
  }
  std::string Screen() {
    auto text = std::make_shared<std::optional<std::string>>();
    view_->Terminal().Page()->Query("window.pylonar.transcript()", [text](const QVariant& v) { *text = v.toString().toStdString(); });
    Until([&] { return text->has_value(); }, 5000);
    return text->value_or("");
  }
  void Shot(const std::string& name) {
    QImage shot = view_->Terminal().Page()->View()->grab().toImage();
    std::filesystem::create_directories(PYLONAR_SHOTS);
    shot.save(QString::fromStdString(std::string(PYLONAR_SHOTS) + "/" + name + ".png"));
  }

  Pylonar::Tests::ScopedFakeClock clock_;
  SshServer server_;
  std::unique_ptr<SshView> view_;
};

TEST_F(SshViewLookTest, TheOpenViewRunsWithTheSettingsAndTakesAChangedFontSizeAndScrollback) {
  SshView& view = Open(LabHost());
  ASSERT_TRUE(LookHas("fontSize", 13)) << "the ready page never got the settings";
  QVariantMap before = Look();
  EXPECT_EQ(before.value("scrollback").toInt(), 20000);
  EXPECT_EQ(before.value("copyOnSelect").toBool(), true);
  ASSERT_EQ(before.value("keys").toList().size(), 1);
  EXPECT_EQ(before.value("keys").toList()[0].toMap().value("code").toString(), "KeyF");
  const int colsBefore = before.value("cols").toInt();
  Shot("ssh-look-font-13");

  // As the settings page does: store the values, then the open views re-apply.
  Prefs::SetNumber(TermLook::FontSizeKey, 24);
  Prefs::SetNumber(TermLook::ScrollbackKey, 1000);
  Prefs::SetBool(TermLook::CopyOnSelectKey, false);
  view.Terminal().ApplyLook();
  ASSERT_TRUE(LookHas("fontSize", 24));
  QVariantMap after = Look();
  EXPECT_EQ(after.value("scrollback").toInt(), 1000);
  EXPECT_EQ(after.value("copyOnSelect").toBool(), false);
  // The bigger letters fit fewer columns into the same view, and the shell learns it.
  EXPECT_LT(after.value("cols").toInt(), colsBefore * 2 / 3);
  Shot("ssh-look-font-24");

  // Only the last thousand lines above the screen stay.
  view.Terminal().OnInput("seq 1 3000\r");
  ASSERT_TRUE(Until([&] { return Screen().find("\n3000\n") != std::string::npos; })) << Screen();
  QVariantMap full = Look();
  EXPECT_EQ(full.value("lines").toInt(), full.value("rows").toInt() + 1000);
}

TEST_F(SshViewLookTest, AHostsOwnChoicesWinOverTheSettingsAndStayWhenTheSettingsChange) {
  Host h = LabHost();
  Hosts::TermOverridesEdit(h).SetScale(18);
  Hosts::TermOverridesEdit(h).SetThirdInt(3000);
  Hosts::TermOverridesEdit(h).SetChoice(3, "Visual");   // bell
  Hosts::TermOverridesEdit(h).SetChoice(4, "ControlH"); // backspace
  Hosts::TermOverridesEdit(h).SetChoice(6, "ContextMenu");
  SshView& view = Open(h);
  ASSERT_TRUE(LookHas("fontSize", 18));
  QVariantMap look = Look();
  EXPECT_EQ(look.value("scrollback").toInt(), 3000);
  EXPECT_EQ(look.value("bell").toString(), "visual");
  EXPECT_EQ(look.value("backspaceBs").toBool(), true);
  EXPECT_EQ(look.value("rightPaste").toBool(), false);

  Prefs::SetNumber(TermLook::FontSizeKey, 24);
  Prefs::SetNumber(TermLook::ScrollbackKey, 1000);
  Prefs::SetBool(TermLook::CopyOnSelectKey, false);
  view.Terminal().ApplyLook();
  // A setting the host leaves alone comes through; the host's own stay.
  ASSERT_TRUE(Until([&] { return Look().value("copyOnSelect") == QVariant(false); }, 10000));
  look = Look();
  EXPECT_EQ(look.value("fontSize").toDouble(), 18);
  EXPECT_EQ(look.value("scrollback").toInt(), 3000);
}

}  // namespace
}  // namespace Pylonar::Ssh
