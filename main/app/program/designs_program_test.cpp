// The camp design in the real program under Xvfb: chosen in the settings, its connecting scene
// shows in the looks page's preview of the connecting screen, the home screen dresses its
// heading and host cards in it, the saved-computers panel its buttons and entries, and dialogs
// stand on its board; the sky design opens the home
// screen with the sky of the hour. The screenshots are kept in the build folder.
#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/base/prefs.h"
#include "main/designs/art/sky_model.h"
#include "main/hosts/vault.h"
#include "main/kit/look.h"
#include "platform/process.h"

namespace Pylonar {
namespace {

using DesignsProgram = EnglishProgram;

// Pixels of the camp scene's ground and of the night tent's faces.
int CampPixels(const QImage& shot) {
  int n = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      QRgb c = shot.pixel(x, y) & 0xFFFFFF;
      n += c == 0x1A2418 || c == 0x6A3A4A || c == 0x4A2838;
    }
  return n;
}

TEST_F(DesignsProgram, TheChosenCampDesignShowsItsSceneInTheConnectingPreview) {
  Base::Prefs::SetString(UI::Look::DesignKey, "camp");
  Base::Prefs::Save();
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  auto r = Run({"--settings", "looks"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(WindowShown("^Settings$")) << AppLog();
  QRect g;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (g = WindowRect("^Settings$")).width() > 0; }, 10000));
  // The looks page has slid in once its preview buttons stand still.
  QImage before, now;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    before = now;
    now = QImage(QString::fromStdString(Shot("designs_looks_page"))).copy(g);
    return !before.isNull() && now == before;
  }, 20000));
  EXPECT_EQ(CampPixels(now), 0);
  Click(g.x() + 365, g.y() + 250);  // "Remote desktop connecting screen"
  ASSERT_TRUE(WindowShown("^Connecting screen preview$")) << AppLog();
  QImage shot = ShotUntil("designs_camp_connecting", [](const QImage& s) { return CampPixels(s) > 400; });
  EXPECT_GT(CampPixels(shot), 400) << "the camp scene's ground and tent";
  p.Stop();
}

// Pixels of the camp heading's wooden sign, of the host cards' night landscape, of the
// lanterns before the cards' titles, of the log ends the saved-computers panel's two flat
// buttons are cut as, and of the night stones ringing its entries' fires (every second pixel
// of every second row).
struct CampHome {
  int board = 0, scene = 0, lantern = 0, log = 0, stones = 0;
  bool Dressed() const { return scene > 200 && lantern > 12 && log > 80 && stones > 60; }
};
CampHome CampHomePixels(const QImage& shot) {
  CampHome n;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      QColor c = shot.pixelColor(x, y);
      // Warm wood: red well over blue, not grey.
      n.board += c.red() > 120 && c.red() > c.blue() + 60 && c.green() > c.blue() + 20;
      QRgb rgb = c.rgb() & 0xFFFFFF;
      n.scene += rgb == 0x1A2418 || rgb == 0x6A3A4A || rgb == 0x4A2838;
      n.lantern += rgb == 0xFFCF6A;
      n.log += rgb == 0xE6C48E;
      n.stones += rgb == 0x5A5650 || rgb == 0x6A665E || rgb == 0x4A4742;
    }
  return n;
}

// Pixels of the dark board's brown face.
int BoardPixels(const QImage& shot) {
  int n = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      QColor c = shot.pixelColor(x, y);
      n += c.red() >= 0x60 && c.red() <= 0x7C && c.green() >= 0x42 && c.green() <= 0x58 && c.blue() >= 0x26 &&
           c.blue() <= 0x36;
    }
  return n;
}

TEST_F(DesignsProgram, TheCampDesignDressesTheHomeScreenAndDialogs) {
  for (bool camp : {false, true}) {
    SCOPED_TRACE(camp ? "camp" : "standard");
    Base::Prefs::SetString(UI::Look::DesignKey, camp ? "camp" : "default");
    Base::Prefs::Save();
    {
      Hosts::Vault vault;
      if (vault.Hosts().empty()) {
        Hosts::Host rdp, ssh;
        rdp.Name = "Office";
        rdp.Address = "127.0.0.1";
        ssh.Name = "Shell box";
        ssh.Address = "127.0.0.1";
        ssh.Protocol = Hosts::Protocol::SSH;
        vault.Put(rdp);
        vault.Put(ssh);
      }
    }
    Tests::ChildProcess p = Start({});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
    QRect g;
    ASSERT_TRUE(Tests::WaitUntil([&] { return (g = WindowRect("^Pylonar$")).width() > 0; }, 10000));
    QImage shot = ShotUntil(camp ? "designs_camp_home" : "designs_standard_home", [&](const QImage& s) {
      return !camp || CampHomePixels(s.copy(g)).Dressed();
    }).copy(g);
    CampHome n = CampHomePixels(shot);
    if (camp) {
      EXPECT_GT(n.scene, 200) << "the cards' landscapes";
      EXPECT_GT(n.board, 150) << "the heading's sign and the tags";
      EXPECT_GT(n.lantern, 12) << "a lantern before each card's title";
      EXPECT_GT(n.log, 80) << "the panel's multi-connect and view buttons as log ends";
      EXPECT_GT(n.stones, 60) << "the stone rings of the panel's entries";
    } else {
      EXPECT_EQ(n.scene, 0);
      EXPECT_LT(n.board, 50);
      EXPECT_EQ(n.lantern + n.log + n.stones, 0);
    }
    p.Stop();
    // Started to add a new computer: in the camp design the host editor's frame is a board.
    p = Start({"--add-host"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WindowShown("^New computer$")) << AppLog();
    QRect d;
    ASSERT_TRUE(Tests::WaitUntil([&] { return (d = WindowRect("^New computer$")).width() > 0; }, 10000));
    QImage dialog = ShotUntil(camp ? "designs_camp_dialog" : "designs_standard_dialog", [&](const QImage& s) {
      return !camp || BoardPixels(s.copy(d)) > 2000;
    }).copy(d);
    if (camp) EXPECT_GT(BoardPixels(dialog), 2000) << "the dialog's board";
    else EXPECT_EQ(BoardPixels(dialog), 0);
    p.Stop();
  }
}

// Pixels of the sky band's top edge: the top of the dark sky of this minute or the one before.
int SkyTopPixels(const QImage& shot) {
  double hour = Designs::SkyModel::HourNow();
  QColor tops[] = {QColor::fromRgba(Designs::SkyModel::SkyAt(hour, false).Top),
                   QColor::fromRgba(Designs::SkyModel::SkyAt(hour - 1 / 60.0 < 0 ? hour : hour - 1 / 60.0, false).Top)};
  int n = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); x += 2) {
      QColor c = shot.pixelColor(x, y);
      for (const QColor& t : tops)
        if (std::abs(c.red() - t.red()) <= 3 && std::abs(c.green() - t.green()) <= 3 && std::abs(c.blue() - t.blue()) <= 3) {
          ++n;
          break;
        }
    }
  return n;
}

TEST_F(DesignsProgram, TheSkyDesignOpensTheHomeScreenWithTheSkyOfTheHour) {
  for (bool sky : {false, true}) {
    SCOPED_TRACE(sky ? "sky" : "standard");
    Base::Prefs::SetString(UI::Look::DesignKey, sky ? "sky" : "default");
    Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
    Base::Prefs::Save();
    Tests::ChildProcess p = Start({});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
    QRect g;
    ASSERT_TRUE(Tests::WaitUntil([&] { return (g = WindowRect("^Pylonar$")).width() > 0; }, 10000));
    QImage shot = ShotUntil(sky ? "designs_sky_home" : "designs_standard_sky_home", [&](const QImage& s) {
      return !sky || SkyTopPixels(s.copy(g)) > 150;
    }).copy(g);
    if (sky) EXPECT_GT(SkyTopPixels(shot), 150) << "the sky band across the home screen";
    else EXPECT_LT(SkyTopPixels(shot), 20);
    p.Stop();
  }
}

}  // namespace
}  // namespace Pylonar
