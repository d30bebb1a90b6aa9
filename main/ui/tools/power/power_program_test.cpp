// The real program under Xvfb with openbox: a saved computer's menu in the saved-computers panel
// opens its power dialog, and the shortcut keys open the shortcuts dialog. The screenshots stay
// in the build folder.
#include <signal.h>

#include <QImage>
#include <set>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ui/home/program_on_xvfb.h"
#include "platform/process.h"

namespace Pylonar {
namespace {

class PowerInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  void SetUp() override {
    if (!StartDisplay()) GTEST_SKIP() << Why();
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Hosts::Vault vault;
    Hosts::Host h;
    h.Name = "Office PC";
    h.Address = "192.0.2.44";
    h.Os = Hosts::HostOs::WINDOWS;
    h.Protocol = Hosts::Protocol::RDP;
    h.WakeMac = "00:11:22:33:44:55";
    h.Favourite = true;
    vault.Put(h);
  }
  // Distinct colours inside a window's rectangle.
  static size_t Colours(const QImage& shot, const QRect& r) {
    std::set<QRgb> colours;
    for (int y = r.top(); y < r.bottom(); y += 2)
      for (int x = r.left(); x < r.right(); x += 2)
        if (shot.rect().contains(x, y)) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    return colours.size();
  }
  QRect Geometry(const std::string& title) {
    const auto p = Tests::PlaceOfWindow(title, env_);
    return p ? QRect(p->x, p->y, p->width, p->height) : QRect(0, 0, 0, 0);
  }
};

TEST_F(PowerInTheProgram, TheHostMenuOpensThePowerDialog) {
  StartProgram();
  // The pinned card in the panel, then the menu's fifth entry (connect, edit, pin, several,
  // power).
  X({"mousemove", "160", "330"});
  X({"click", "3"});
  Shot("power-host-menu");
  for (int i = 0; i < 5; ++i) Keys("Down");
  Keys("Return");
  const std::string title = "^Power of Office PC$";
  ASSERT_TRUE(Shown(title)) << program_.Log();
  Settle();
  const QRect g = Geometry(title);
  EXPECT_GE(g.width(), 500);
  EXPECT_GE(g.height(), 300);
  QImage shot = Shot("power-dialog");
  EXPECT_GT(Colours(shot, g), 40u) << "the dialog looks empty";
  Keys("Escape");
  ASSERT_TRUE(Gone(title));
  EndProgram();
}

TEST_F(PowerInTheProgram, TheShortcutKeyOpensTheShortcutsDialog) {
  StartProgram();
  Keys("ctrl+slash");
  const std::string title = "^Keyboard shortcuts$";
  ASSERT_TRUE(Shown(title)) << program_.Log();
  Settle();
  const QRect g = Geometry(title);
  EXPECT_GE(g.width(), 620);
  QImage shot = Shot("shortcuts-dialog");
  EXPECT_GT(Colours(shot, g), 40u) << "the dialog looks empty";
  Keys("Escape");
  ASSERT_TRUE(Gone(title));
  EndProgram();
}

}  // namespace
}  // namespace Pylonar
